// Test instrumentation of the stand-in kernel: call counters and a call log,
// injected faults (failing allocations, failing or short reads and writes,
// failing opens, forced results, services that throw), and the accounting of
// live allocations and open handles. Only tests and test tools include this
// header; the codec never does.
//
// Faults count calls from the moment they are set: ThrowOn(Service::ReadFile, 2)
// makes the second KernelReadFile after that point throw. Reset() clears every
// fault, the counters and the log; it leaves live allocations and open handles
// alone (those are real state, not counters).
//
// Everything here may be called from any thread, but faults are meant to be
// set while no kernel call is running.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "qfax/platform.h"

namespace kernel_testing {

enum class Service : int {
    OpenFile,
    CloseFile,
    ReadFile,
    SeekFile,
    WriteFile,
    AllocMemory,
    FreeMemory,
    OpenMemoryFile,
    CloseMemoryFile,
    AssignPalette,
    ReleasePaletteObject,
    SetupBitmapRecord,
    AllocBitmapPixels,
    BeginRowAccess,
    EndRowAccess,
    FreeBitmapPixels,
    ConvertRunLines,
    ExpandRunLines,
    PackedToRuns,
    PutRunSegment,
    GetRowRuns,
};
inline constexpr int kServiceCount = static_cast<int>(Service::GetRowRuns) + 1;

// The exported name of a service ("KernelReadFile").
QCORE_EXPORT const char* ServiceName(Service service);

// What ThrowOn makes a service throw.
struct QCORE_EXPORT KernelTestException : std::exception {
    Service service;
    uint64_t call;  // which call of the service since the fault was set, from 1
    KernelTestException(Service s, uint64_t n) : service(s), call(n) {}
    const char* what() const noexcept override;
};

// One logged call. Pointers are logged as their addresses; for
// KernelOpenFile the name is also kept in text.
struct CallRecord {
    Service service;
    int argCount;
    intptr_t args[6];
    int64_t result;  // a returned pointer as its address
    bool threw;
    std::string text;
};

QCORE_EXPORT void Reset();

// Calls of a service since the last Reset().
QCORE_EXPORT uint64_t CallCount(Service service);
QCORE_EXPORT uint64_t TotalCallCount();

// The call log is kept only while logging is on (off after Reset()).
QCORE_EXPORT void SetLogging(bool on);
QCORE_EXPORT std::vector<CallRecord> CallLog();
// "KernelReadFile(16, 0x7f.., 200000) = 200000"
QCORE_EXPORT std::string FormatCall(const CallRecord& record);

// Allocations are the blocks of KernelAllocMemory and the pixel memory of
// KernelAllocBitmapPixels. The nth of them from now fails (null, or -1 from
// KernelAllocBitmapPixels); with onward every later one fails too.
QCORE_EXPORT void FailAllocation(uint64_t nth, bool onward = false);
QCORE_EXPORT uint64_t AllocationCount();        // attempts since Reset()
QCORE_EXPORT uint64_t FailedAllocationCount();  // failed by FailAllocation since Reset()

// For nth 0 every call from now on, otherwise the nth call from now (and
// every later one with onward):
// - ForceResult: the service does nothing and returns result. For
//   KernelAllocMemory any forced result means a null block.
// - ThrowOn: the service throws KernelTestException before it does anything.
// - LimitTransfer (KernelReadFile, KernelWriteFile only): the service moves at
//   most maxBytes of the count it is given, a short read or write.
QCORE_EXPORT void ForceResult(Service service, int32_t result, uint64_t nth = 0,
                              bool onward = false);
QCORE_EXPORT void ThrowOn(Service service, uint64_t nth = 0, bool onward = false);
QCORE_EXPORT void LimitTransfer(Service service, int32_t maxBytes, uint64_t nth = 0,
                                bool onward = false);
// KernelOpenFile and KernelOpenMemoryFile fail with -1 (nth counted over both).
QCORE_EXPORT void FailOpen(uint64_t nth = 0, bool onward = false);
QCORE_EXPORT uint64_t ThrownCount();
QCORE_EXPORT uint64_t ForcedCount();  // forced results and failed opens

// Live state.
QCORE_EXPORT int64_t LiveAllocations();
QCORE_EXPORT int64_t LiveBytes();
// The most live bytes at once since the last Reset() or ResetPeakLiveBytes().
QCORE_EXPORT int64_t PeakLiveBytes();
QCORE_EXPORT void ResetPeakLiveBytes();
QCORE_EXPORT int64_t OpenHandles();  // files and memory files
QCORE_EXPORT int64_t OpenFiles();
QCORE_EXPORT int64_t OpenMemoryFiles();

// Whether the calling thread owns the allocator's lock: having taken it
// many times in a row with no other thread in between, it takes it with no
// atomic operation until another thread takes it. Never where the system
// has no process-wide memory barrier.
QCORE_EXPORT bool OwnsAllocatorLock();
// The takes in a row that make a thread the owner of one of the kernel's
// biased locks (the allocator's, the handle table's): fixed at `takes`, or
// for 0 (the default) 64 at first and twice as many after each time an
// owner lost the lock. Reset() leaves it alone.
QCORE_EXPORT void SetOwnerStreak(uint32_t takes);

// Freed blocks of the same size may be kept for reuse (on by default, off
// in sanitizer builds so that use after free is caught). A reused block
// holds old contents.
QCORE_EXPORT void SetBlockReuse(bool on);
// Fill every new block with 0xA5, so that code relying on zeroed blocks
// shows itself (off by default).
QCORE_EXPORT void SetPoisonNewBlocks(bool on);
// The way run expansion turns flips into colours: the fastest the processor
// has (the default), at most the 128-bit carry-less multiply, or the
// portable shifts. Every way writes the same rows.
enum class RunExpansionWay { Fastest, TwoWords, Portable };
QCORE_EXPORT void SetRunExpansionWay(RunExpansionWay way);

}  // namespace kernel_testing
