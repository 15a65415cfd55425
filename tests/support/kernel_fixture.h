// Helpers for tests that watch the stand-in kernel: a fixture that resets
// its instrumentation and checks that a test leaves nothing allocated or
// open, and sweeps that run a piece of code once for every allocation that
// could fail and for every service call that could throw.
//
//   class LoadTest : public qfax::test::KernelFixture {};
//   TEST_F(LoadTest, EveryAllocationFailureIsReported) {
//       int made = qfax::test::SweepAllocationFailures(
//           [&] { return LoadSample(); },
//           [](const qfax::test::FaultRun &run) { EXPECT_EQ(run.result, -1); });
//       EXPECT_GT(made, 0);
//   }
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kernel/kernel_testing.h"

namespace qfax::test {

// What the kernel holds at one moment.
struct KernelLive {
    int64_t allocations = 0;
    int64_t handles = 0;
};
KernelLive KernelLiveNow();

// Adds a test failure naming `what` when the kernel holds more (or fewer)
// allocations or handles than it did at `before`.
void ExpectNothingLeft(const KernelLive& before, const std::string& what);

// Resets the instrumentation before and after each test and fails a test
// that leaves an allocation or a handle behind.
class KernelFixture : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
    KernelLive atStart_;
};

// One run of a sweep.
struct FaultRun {
    bool allocationFails = true;  // false: a service call threw
    kernel_testing::Service service = kernel_testing::Service::AllocMemory;
    uint64_t nth = 0;      // which allocation, or which call of service, failed or threw
    int32_t result = 0;    // what the run returned (0 when an exception escaped)
    bool escaped = false;  // the kernel's exception came out of the run
};

using FaultCheck = std::function<void(const FaultRun&)>;

// Runs `run` with allocation n failing, for n = 1, 2, ... until a run makes
// every allocation it asks for (at most `limit` runs). After each failing
// run it checks that nothing was left allocated or open and calls `check`.
// Returns the number of allocations of the run that succeeded, or -1 when
// the limit was reached.
int SweepAllocationFailures(const std::function<int32_t()>& run, const FaultCheck& check = {},
                            int limit = 2000);

// Runs `run` once as it is to count the calls of each service, then once
// for each call that throws in turn: for each service in `services` (empty:
// every service but the releasing ones, KernelFreeMemory, KernelCloseFile,
// KernelCloseMemoryFile, KernelEndRowAccess, KernelFreeBitmapPixels and
// KernelReleasePaletteObject, whose throwing must leave something behind),
// its calls 1 to perService and its last call. After each run: nothing left
// allocated or open, and `check`. Returns the number of runs that threw.
int SweepServiceExceptions(const std::function<int32_t()>& run, const FaultCheck& check = {},
                           const std::vector<kernel_testing::Service>& services = {},
                           uint64_t perService = 3);

// The services that release what another one took (KernelFreeMemory,
// KernelCloseFile, ...): one of them throwing leaves its resource behind.
bool IsReleaseService(kernel_testing::Service service);

// Readable name of a fault run, for SCOPED_TRACE and messages.
std::string Describe(const FaultRun& run);

}  // namespace qfax::test
