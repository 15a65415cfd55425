// The instrumentation state: counters, faults and the call log.
#include <cinttypes>
#include <cstdio>
#include <mutex>

#include "kernel/internal.h"

namespace qcore {

// Decides, for calls that reach EnterSlow and AllocationShouldFail, whether a test has asked for a
// throw, a forced result, a shortened transfer or a failed allocation, and keeps an optional log
// of calls. The setters in kernel_testing store a Fault under gFaultMutex and then recompute this
// flag, which is true while logging is on or some fault is set. EnterSlow numbers the call,
// matches it against the faults and parks its arguments per thread; LogCall must follow on the
// same thread to pair them with the result. Call totals come separately from the per-thread
// counters, less the baseline that Reset takes.
std::atomic<bool> gInstrumented{false};

namespace {

struct Fault {
    bool set = false;
    uint64_t base = 0;  // counter value when the fault was set
    uint64_t nth = 0;   // 0: every call
    bool onward = false;
    int32_t value = 0;
};

// Numbers are compared relative to the base. With base 10 and nth 3, call 13 hits; with onward
// set, 14 and later hit too.
bool Hits(const Fault& fault, uint64_t number) {
    if (!fault.set) return false;
    uint64_t relative = number - fault.base;
    if (fault.nth == 0) return true;
    return relative == fault.nth || (fault.onward && relative > fault.nth);
}

Fault SetFault(uint64_t base, uint64_t nth, bool onward, int32_t value) {
    return Fault{true, base, nth, onward, value};
}

// The faults and the numbering of calls while instrumentation is on: every
// call then comes here, and a fault counts the calls from the number its
// service had when the fault was set.
std::mutex gFaultMutex;
// Reset leaves these running. That does no harm, because each fault remembers its own base and
// only differences are used.
uint64_t gNumbered[kernel_testing::kServiceCount] = {};
uint64_t gNumberedAllocations = 0;
Fault gThrow[kernel_testing::kServiceCount];
Fault gForce[kernel_testing::kServiceCount];
Fault gLimit[kernel_testing::kServiceCount];
Fault gOpenFault;
Fault gAllocFault;
uint64_t gOpenCount = 0;  // opens seen on the slow path

std::atomic<bool> gLogging{false};
// What Reset() leaves the counts at: they are read as counts since then.
std::mutex gBaseMutex;
Counts gBase;

std::atomic<uint64_t> gThrown{0};
std::atomic<uint64_t> gForced{0};
std::atomic<uint64_t> gFailedAllocations{0};

std::mutex gLogMutex;
std::vector<kernel_testing::CallRecord> gLog;

// The arguments of the thread's call in flight, kept by EnterSlow for the
// log (services do not call one another, so there is one at a time).
struct PendingCall {
    Service service = Service::OpenFile;
    int argCount = 0;
    intptr_t args[6] = {};
};
thread_local PendingCall tPending;

// Relies on EnterSlow having filled tPending on this thread for the same call. The record,
// including its copy of the file name, is built before gLogMutex is taken, so the lock covers only
// the append.
void Log(int64_t result, bool threw) {
    if (!gLogging.load(std::memory_order_relaxed)) return;
    const PendingCall& pending = tPending;
    const Service service = pending.service;
    kernel_testing::CallRecord record{service, pending.argCount, {}, result, threw, {}};
    for (int i = 0; i < 6; ++i) record.args[i] = pending.args[i];
    if (service == Service::OpenFile && pending.args[0])
        record.text = reinterpret_cast<const char*>(pending.args[0]);
    std::lock_guard<std::mutex> lock(gLogMutex);
    gLog.push_back(std::move(record));
}

// Call with gFaultMutex held. A fault whose nth call has passed still counts as set, so
// instrumentation stays on until the fault is replaced or Reset clears it.
bool AnyFault() {
    for (int i = 0; i < kernel_testing::kServiceCount; ++i)
        if (gThrow[i].set || gForce[i].set || gLimit[i].set) return true;
    return gOpenFault.set || gAllocFault.set;
}

// Call with gFaultMutex held.
void UpdateInstrumented() {
    gInstrumented.store(gLogging.load() || AnyFault(), std::memory_order_relaxed);
}

// Indexed by the Service value, so the order must match the enum; an entry left off the end would
// be a null pointer.
constexpr const char* kNames[kernel_testing::kServiceCount] = {
    "KernelOpenFile",
    "KernelCloseFile",
    "KernelReadFile",
    "KernelSeekFile",
    "KernelWriteFile",
    "KernelAllocMemory",
    "KernelFreeMemory",
    "KernelOpenMemoryFile",
    "KernelCloseMemoryFile",
    "KernelAssignPalette",
    "KernelReleasePaletteObject",
    "KernelSetupBitmapRecord",
    "KernelAllocBitmapPixels",
    "KernelBeginRowAccess",
    "KernelEndRowAccess",
    "KernelFreeBitmapPixels",
    "KernelConvertRunLines",
    "KernelExpandRunLines",
    "KernelPackedToRuns",
    "KernelPutRunSegment",
    "KernelGetRowRuns",
};

}  // namespace

// At most one fault acts on a call, in this order: throw, failed open, forced result, transfer
// limit.
Call EnterSlow(Service service, const intptr_t* args, int argCount) {
    Call call;
    call.slow = true;
    PendingCall& pending = tPending;
    pending.service = service;
    pending.argCount = argCount;
    // Unused slots are zeroed so that no argument of an earlier call shows up in the log.
    for (int i = 0; i < 6; ++i) pending.args[i] = i < argCount ? args[i] : 0;
    const int index = static_cast<int>(service);
    bool throwIt = false;
    uint64_t thrownCall = 0;
    {
        std::lock_guard<std::mutex> lock(gFaultMutex);
        const uint64_t number = ++gNumbered[index];
        if (Hits(gThrow[index], number)) {
            throwIt = true;
            // The exception reports the call's number since the fault was set: call 13 with base
            // 10 gives 3.
            thrownCall = number - gThrow[index].base;
        } else {
            if (service == Service::OpenFile || service == Service::OpenMemoryFile) {
                // Both opening services share this count, so FailOpen numbers them as one
                // sequence. An open that throws does not advance it.
                ++gOpenCount;
                if (Hits(gOpenFault, gOpenCount)) {
                    call.forced = true;
                    call.value = kFail;
                }
            }
            if (!call.forced && Hits(gForce[index], number)) {
                call.forced = true;
                call.value = gForce[index].value;
            }
            // A limit fills in the value but leaves forced false, so it is a cap rather than a
            // result and does not add to gForced.
            if (!call.forced && Hits(gLimit[index], number)) call.value = gLimit[index].value;
        }
    }
    // Thrown only after gFaultMutex is released, so logging and building the exception do not hold
    // up other threads. The log entry carries result 0 and the threw mark.
    if (throwIt) {
        gThrown.fetch_add(1);
        Log(0, true);
        throw kernel_testing::KernelTestException(service, thrownCall);
    }
    if (call.forced) gForced.fetch_add(1);
    return call;
}

void LogCall(int64_t result) { Log(result, false); }

bool AllocationShouldFail() {
    std::lock_guard<std::mutex> lock(gFaultMutex);
    // The number advances even when no fault is set.
    if (!Hits(gAllocFault, ++gNumberedAllocations)) return false;
    gFailedAllocations.fetch_add(1);
    return true;
}

}  // namespace qcore

namespace kernel_testing {

using namespace qcore;

const char* ServiceName(Service service) {
    int index = static_cast<int>(service);
    return index >= 0 && index < kServiceCount ? kNames[index] : "?";
}

const char* KernelTestException::what() const noexcept {
    return "kernel service made to throw by the test instrumentation";
}

// Lock order is gFaultMutex first, then gBaseMutex or gLogMutex; code that nests them must keep
// it.
void Reset() {
    std::lock_guard<std::mutex> lock(gFaultMutex);
    for (int i = 0; i < kServiceCount; ++i) {
        gThrow[i] = Fault{};
        gForce[i] = Fault{};
        gLimit[i] = Fault{};
    }
    gOpenFault = Fault{};
    gAllocFault = Fault{};
    gOpenCount = 0;
    gThrown.store(0);
    gForced.store(0);
    gFailedAllocations.store(0);
    {
        std::lock_guard<std::mutex> baseLock(gBaseMutex);
        // The per-thread counters are written only by their own threads, so they cannot be zeroed
        // from here. Their sum is remembered instead and subtracted later: a sum of 120 over a
        // base of 100 reads as 20.
        gBase = SumCounts();
    }
    gLogging.store(false);
    {
        std::lock_guard<std::mutex> logLock(gLogMutex);
        gLog.clear();
    }
    ResetPeakLiveBytes();
    // Comes after the faults and logging are cleared, since the flag is worked out from them.
    UpdateInstrumented();
}

namespace {

Counts CountsSinceReset() {
    Counts counts = SumCounts();
    std::lock_guard<std::mutex> lock(gBaseMutex);
    for (int i = 0; i < kServiceCount; ++i) counts.calls[i] -= gBase.calls[i];
    counts.allocations -= gBase.allocations;
    return counts;
}

}  // namespace

uint64_t CallCount(Service service) {
    int index = static_cast<int>(service);
    return index >= 0 && index < kServiceCount ? CountsSinceReset().calls[index] : 0;
}

uint64_t TotalCallCount() {
    const Counts counts = CountsSinceReset();
    uint64_t total = 0;
    for (int i = 0; i < kServiceCount; ++i) total += counts.calls[i];
    return total;
}

// Turning logging off keeps the records gathered so far; Reset is what empties the log.
void SetLogging(bool on) {
    std::lock_guard<std::mutex> lock(gFaultMutex);
    gLogging.store(on);
    UpdateInstrumented();
}

std::vector<CallRecord> CallLog() {
    std::lock_guard<std::mutex> lock(gLogMutex);
    return gLog;
}

std::string FormatCall(const CallRecord& record) {
    std::string out = ServiceName(record.service);
    out += '(';
    char buffer[64];
    for (int i = 0; i < record.argCount && i < 6; ++i) {
        if (i) out += ", ";
        // An open without recorded text falls through and prints its first argument as a number.
        // With text a.bmp, a second argument 2 and result 5, the name is followed by ("a.bmp", 2)
        // = 5.
        if (i == 0 && record.service == Service::OpenFile && !record.text.empty()) {
            out += '"' + record.text + '"';
            continue;
        }
        std::snprintf(buffer, sizeof buffer, "%" PRIdPTR, record.args[i]);
        out += buffer;
    }
    out += ')';
    if (record.threw) {
        out += " threw";
    } else {
        std::snprintf(buffer, sizeof buffer, " = %" PRId64, record.result);
        out += buffer;
    }
    return out;
}

void FailAllocation(uint64_t nth, bool onward) {
    std::lock_guard<std::mutex> lock(gFaultMutex);
    // The current number becomes the base, so nth counts from now: after 5 numbered allocations,
    // nth 2 fails the 7th. A new fault replaces the previous one.
    gAllocFault = SetFault(gNumberedAllocations, nth, onward, 0);
    UpdateInstrumented();
}

uint64_t AllocationCount() { return CountsSinceReset().allocations; }
uint64_t FailedAllocationCount() { return gFailedAllocations.load(); }

// An out-of-range service is ignored, which keeps the array index valid.
void ForceResult(Service service, int32_t result, uint64_t nth, bool onward) {
    int index = static_cast<int>(service);
    if (index < 0 || index >= kServiceCount) return;
    std::lock_guard<std::mutex> lock(gFaultMutex);
    gForce[index] = SetFault(gNumbered[index], nth, onward, result);
    UpdateInstrumented();
}

void ThrowOn(Service service, uint64_t nth, bool onward) {
    int index = static_cast<int>(service);
    if (index < 0 || index >= kServiceCount) return;
    std::lock_guard<std::mutex> lock(gFaultMutex);
    gThrow[index] = SetFault(gNumbered[index], nth, onward, 0);
    UpdateInstrumented();
}

void LimitTransfer(Service service, int32_t maxBytes, uint64_t nth, bool onward) {
    if (service != Service::ReadFile && service != Service::WriteFile) return;
    int index = static_cast<int>(service);
    std::lock_guard<std::mutex> lock(gFaultMutex);
    // A negative limit is stored as 0.
    gLimit[index] = SetFault(gNumbered[index], nth, onward, maxBytes < 0 ? 0 : maxBytes);
    UpdateInstrumented();
}

void FailOpen(uint64_t nth, bool onward) {
    std::lock_guard<std::mutex> lock(gFaultMutex);
    gOpenFault = SetFault(gOpenCount, nth, onward, kFail);
    UpdateInstrumented();
}

uint64_t ThrownCount() { return gThrown.load(); }
// Includes opens failed through FailOpen, but not calls that were only limited.
uint64_t ForcedCount() { return gForced.load(); }

// Current totals, with no baseline from Reset subtracted.
int64_t OpenHandles() { return CountOpenFiles() + CountOpenMemoryFiles(); }
int64_t OpenFiles() { return CountOpenFiles(); }
int64_t OpenMemoryFiles() { return CountOpenMemoryFiles(); }

}  // namespace kernel_testing
