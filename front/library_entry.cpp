// Library entry: DllMain keeps the module handle given at process attach.
// On platforms without an attach notification a load-time constructor
// delivers it, with the library's own load address as the handle.
#include <atomic>

#include "front/module_handle.h"
#include "qfax/qfax.h"

#if !defined(_WIN32)
#include <dlfcn.h>
#endif

namespace {

constexpr uint32_t kProcessAttach = 1;

std::atomic<void*> moduleHandle{nullptr};

}  // namespace

void* qfax::front::ModuleHandle() { return moduleHandle.load(std::memory_order_acquire); }

extern "C" QFAX_EXPORT int32_t QFAX_CALL DllMain(void* module, uint32_t reason, void* reserved) {
    (void)reserved;
    if (reason == kProcessAttach) moduleHandle.store(module, std::memory_order_release);
    return 1;
}

#if !defined(_WIN32)
namespace {

// The address asked about is this function's own: an exported name such as
// DllMain could be bound to another module's definition of it.
__attribute__((constructor)) void AttachAtLoad() {
    Dl_info info{};
    void* self = nullptr;
    if (dladdr(reinterpret_cast<void*>(&AttachAtLoad), &info) != 0) self = info.dli_fbase;
    DllMain(self, kProcessAttach, nullptr);
}

}  // namespace
#endif
