// DllMain keeps the module handle of process attach; the load-time
// constructor delivers the library's own load address.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdint>

#include "front/module_handle.h"
#include "qfax/qfax.h"

namespace {

// Compares the stored module handle with the base address that dladdr reports for the object
// containing DllMain, where null means that the lookup failed.
void* OwnLoadAddress() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&DllMain), &info) == 0) return nullptr;
    return info.dli_fbase;
}

TEST(DllMain, AttachedAtLoadWithTheLibrarysOwnHandle) {
    // Without this check two null pointers would pass as equal below.
    ASSERT_NE(OwnLoadAddress(), nullptr);
    EXPECT_EQ(qfax::front::ModuleHandle(), OwnLoadAddress());
}

TEST(DllMain, StoresTheHandleOnlyOnAttachAndAlwaysAnswersOne) {
    void* const original = qfax::front::ModuleHandle();
    int marker = 0;
    struct Case {
        uint32_t reason;
        bool stores;
    };
    const Case cases[] = {{0, false}, {2, false}, {3, false}, {7, false}, {1, true}};
    for (const Case& c : cases) {
        void* const before = qfax::front::ModuleHandle();
        EXPECT_EQ(DllMain(&marker, c.reason, nullptr), 1) << "reason " << c.reason;
        EXPECT_EQ(qfax::front::ModuleHandle(), c.stores ? &marker : before)
            << "reason " << c.reason;
    }
    // The handle outlives this test, so the original goes back through another attach call;
    // otherwise it would keep pointing at the local marker.
    EXPECT_EQ(DllMain(original, 1, nullptr), 1);
    EXPECT_EQ(qfax::front::ModuleHandle(), original);
}

}  // namespace
