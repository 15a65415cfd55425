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

// What a service needs to know of its call: whether the instrumentation
// saw it (then it is logged), and the fault set for it. It comes back from
// Enter in registers, so a plain call keeps nothing of it in memory.
// One word: the compiler keeps it in a register rather than on the stack.
struct Call {
    bool slow = false;
    bool forced = false;
    // A forced call returns its value; any other call of a read or write
    // moves at most that many bytes (below 0: no limit).
    int32_t value = -1;
    int32_t forcedResult() const { return value; }
    int32_t transferLimit() const { return value; }
};
static_assert(sizeof(Call) <= 8);

template <typename T>
inline intptr_t AsArg(T value) {
    if constexpr (std::is_pointer_v<T>)
        return reinterpret_cast<intptr_t>(value);
    else
        return static_cast<intptr_t>(value);
}

// The slow path of Enter: numbers the call, keeps its arguments for the
// log, and applies the faults set for the service (a throw comes before
// anything is done).
Call EnterSlow(Service service, const intptr_t* args, int argCount);
// Appends the thread's call in flight, with its result, to the log when
// logging is on.
void LogCall(int64_t result);

// Counts the call; with instrumentation on, takes the slow path.
template <typename... A>
inline Call Enter(Service service, A... args) {
    CountCall(service);
    if (gInstrumented.load(std::memory_order_relaxed)) [[unlikely]] {
        const intptr_t values[] = {AsArg(args)..., 0};
        return EnterSlow(service, values, static_cast<int>(sizeof...(args)));
    }
    return Call{};
}

// Logs and hands back the result.
template <typename R>
inline R Leave(const Call& call, R result) {
    if (call.slow) [[unlikely]]
        LogCall(static_cast<int64_t>(AsArg(result)));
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
