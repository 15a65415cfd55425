// Shared inside the stand-in kernel: the hook every service passes through
// (counting, faults, logging), and the internal allocator.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "kernel/kernel_testing.h"
#include "kernel/threads.h"

namespace qcore {

using kernel_testing::Service;

// Result of every refused call.
inline constexpr int32_t kFail = -1;

// Set while any fault or the log is on: services then take the slow path.
extern std::atomic<bool> gInstrumented;

struct Call {
    // The arguments are captured only on the slow path, which sets all six:
    // a plain call does not clear them.
    explicit Call(Service s) : service(s) {}
    Service service;
    // Set on the slow path only: the calls of this service numbered there so
    // far, this one included (faults count from that number).
    uint64_t number = 0;
    bool slow = false;
    bool forced = false;
    int32_t forcedResult = 0;
    int32_t transferLimit = -1;  // below 0: no limit
    int argCount = 0;
    intptr_t args[6];
};

template <typename T>
inline intptr_t AsArg(T value) {
    if constexpr (std::is_pointer_v<T>)
        return reinterpret_cast<intptr_t>(value);
    else
        return static_cast<intptr_t>(value);
}

// The slow path of Enter: numbers the call, applies the faults (may throw).
void EnterSlow(Call& call);
// Appends the call to the log when logging is on.
void LogCall(const Call& call, int64_t result, bool threw = false);

// Counts the call; with instrumentation on, applies the faults set for the
// service (throwing before anything is done) and captures the arguments.
template <typename... A>
inline Call Enter(Service service, A... args) {
    Call call(service);
    CountCall(service);
    if (gInstrumented.load(std::memory_order_relaxed)) [[unlikely]] {
        call.slow = true;
        intptr_t values[] = {AsArg(args)..., 0};
        call.argCount = static_cast<int>(sizeof...(args));
        for (int i = 0; i < 6; ++i) call.args[i] = i < call.argCount ? values[i] : 0;
        EnterSlow(call);
    }
    return call;
}

// Logs and hands back the result.
template <typename R>
inline R Leave(const Call& call, R result) {
    if (call.slow) [[unlikely]]
        LogCall(call, static_cast<int64_t>(AsArg(result)));
    return result;
}

// With instrumentation on: numbers the allocation and says whether it is
// made to fail.
bool AllocationShouldFail();

// Allocation behind KernelAllocMemory and the bitmap pixels: counted as a
// live allocation, subject to the allocation faults. Null on failure.
void* AllocateBlock(uint64_t size);
// Frees a block of AllocateBlock; null does nothing.
void FreeBlock(void* block);

// Handles of the table, for the counts.
int64_t CountOpenFiles();
int64_t CountOpenMemoryFiles();

}  // namespace qcore
