/*
 * Measures what the kernel holds around a piece of code and repeats that code with one fault at a
 * time. Both sweeps go through the same cycle: Reset, set a fault, RunOnce, read the fault
 * counter, Reset again, then ExpectNothingLeft and the caller's check. A run whose fault did not
 * strike gets neither check. The instrumentation is shared state, so a sweep also resets whatever
 * the test had set up in it before.
 */
#include "tests/support/kernel_fixture.h"

#include <algorithm>

namespace qfax::test {

using kernel_testing::Service;

KernelLive KernelLiveNow() {
    return KernelLive{kernel_testing::LiveAllocations(), kernel_testing::OpenHandles()};
}

void ExpectNothingLeft(const KernelLive& before, const std::string& what) {
    KernelLive now = KernelLiveNow();
    EXPECT_EQ(now.allocations, before.allocations) << "live kernel allocations after " << what;
    EXPECT_EQ(now.handles, before.handles) << "open kernel handles after " << what;
}

void KernelFixture::SetUp() {
    kernel_testing::Reset();
    atStart_ = KernelLiveNow();
}

void KernelFixture::TearDown() {
    kernel_testing::Reset();
    ExpectNothingLeft(atStart_, "the test");
}

std::string Describe(const FaultRun& run) {
    std::string text = run.allocationFails ? "allocation " + std::to_string(run.nth) + " failing"
                                           : std::string(kernel_testing::ServiceName(run.service)) +
                                                 " call " + std::to_string(run.nth) + " throwing";
    return text + ", result " + std::to_string(run.result) + (run.escaped ? " (escaped)" : "");
}

namespace {

// Runs once with the fault already set; fills result and escaped.
void RunOnce(const std::function<int32_t()>& run, FaultRun& outcome) {
    try {
        outcome.result = run();
    } catch (const kernel_testing::KernelTestException&) {
        outcome.escaped = true;
    }
}

}  // namespace

// A service not listed here is swept by default, so a new releasing service has to be added to the
// list.
bool IsReleaseService(Service service) {
    switch (service) {
        case Service::FreeMemory:
        case Service::CloseFile:
        case Service::CloseMemoryFile:
        case Service::EndRowAccess:
        case Service::FreeBitmapPixels:
        case Service::ReleasePaletteObject:
            return true;
        default:
            return false;
    }
}

int SweepAllocationFailures(const std::function<int32_t()>& run, const FaultCheck& check,
                            int limit) {
    for (int n = 1; n <= limit; ++n) {
        kernel_testing::Reset();
        KernelLive before = KernelLiveNow();
        kernel_testing::FailAllocation(static_cast<uint64_t>(n));
        FaultRun outcome;
        outcome.nth = static_cast<uint64_t>(n);
        RunOnce(run, outcome);
        bool failed = kernel_testing::FailedAllocationCount() > 0;
        kernel_testing::Reset();
        // The nth allocation was never asked for, so the sweep is complete. With 3 allocations,
        // runs 1 to 3 fail and run 4 returns 3.
        if (!failed) return n - 1;
        // The trace lasts to the end of the loop body, so failures raised in check name the fault
        // too.
        SCOPED_TRACE(Describe(outcome));
        EXPECT_FALSE(outcome.escaped);
        ExpectNothingLeft(before, Describe(outcome));
        if (check) check(outcome);
    }
    ADD_FAILURE() << "allocation sweep did not finish within " << limit << " runs";
    return -1;
}

int SweepServiceExceptions(const std::function<int32_t()>& run, const FaultCheck& check,
                           const std::vector<Service>& services, uint64_t perService) {
    // A clean run counts the calls of every service.
    kernel_testing::Reset();
    // One baseline serves all the later runs, unlike SweepAllocationFailures, which takes a new
    // one each time. Something the clean run leaves behind can thus be reported again.
    KernelLive before = KernelLiveNow();
    FaultRun clean;
    RunOnce(run, clean);
    EXPECT_FALSE(clean.escaped) << "the run threw without any fault set";
    // The counts are copied before Reset, while they still describe the clean run.
    uint64_t counts[kernel_testing::kServiceCount];
    for (int i = 0; i < kernel_testing::kServiceCount; ++i)
        counts[i] = kernel_testing::CallCount(static_cast<Service>(i));
    kernel_testing::Reset();
    ExpectNothingLeft(before, "the run without faults");

    std::vector<Service> chosen = services;
    if (chosen.empty())
        for (int i = 0; i < kernel_testing::kServiceCount; ++i)
            if (!IsReleaseService(static_cast<Service>(i)))
                chosen.push_back(static_cast<Service>(i));

    int thrown = 0;
    for (Service service : chosen) {
        uint64_t count = counts[static_cast<int>(service)];
        std::vector<uint64_t> calls;
        // With perService 3, a service called 10 times gets calls 1, 2, 3 and 10; one called 3
        // times gets 1, 2 and 3, and one not called at all is skipped.
        for (uint64_t k = 1; k <= std::min(count, perService); ++k) calls.push_back(k);
        if (count > perService) calls.push_back(count);
        for (uint64_t k : calls) {
            kernel_testing::Reset();
            kernel_testing::ThrowOn(service, k);
            FaultRun outcome;
            outcome.allocationFails = false;
            outcome.service = service;
            outcome.nth = k;
            RunOnce(run, outcome);
            bool threw = kernel_testing::ThrownCount() > 0;
            kernel_testing::Reset();
            if (!threw) continue;  // the run took another path this time
            ++thrown;
            SCOPED_TRACE(Describe(outcome));
            ExpectNothingLeft(before, Describe(outcome));
            if (check) check(outcome);
        }
    }
    return thrown;
}

}  // namespace qfax::test
