// The kernel's test instrumentation and the sweep helpers built on it.
#include <algorithm>
#include <cstring>
#include <vector>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "qfax/kernel.h"
#include "tests/support/kernel_fixture.h"

namespace {

using qfax::test::FaultRun;
using qfax::test::KernelFixture;
namespace kt = kernel_testing;
using kt::Service;

// A small job in the manner of a loading driver: three blocks, a memory
// stream read to its end, every exit releasing what it took, exceptions
// turned into -149.
int32_t Job(const std::vector<uint8_t>& data) {
    // Starts as nulls so that the release loop at the end can run over all three entries, however
    // far the allocation got.
    void* blocks[3] = {};
    // -1 marks the memory file as not opened, and the release at the end relies on it.
    int32_t memory = -1, file = -1;
    int32_t result = 1;
    try {
        // Taken by reference so that each block lands in the array at once and is released even if
        // a later call throws.
        for (void*& block : blocks) {
            block = KernelAllocMemory(1000);
            if (!block) {
                result = -1;
                break;
            }
        }
        if (result == 1) {
            result = KernelOpenMemoryFile(&memory, &file, KERNEL_MEMORY_READ,
                                          reinterpret_cast<intptr_t>(data.data()),
                                          static_cast<intptr_t>(data.size()));
            if (result == 1) {
                // Reads the stream in pieces of up to 1000 bytes, each overwriting the last in the
                // first block. For 2500 bytes that takes four calls, the fourth returning 0 and
                // ending the loop.
                while (KernelReadFile(file, blocks[0], 1000) > 0) {}
            }
        }
    } catch (...) {
        // Control then goes on to the same releases as a normal exit. Those stand outside the try
        // block, so an exception thrown by a release itself would leave Job.
        result = -149;
    }
    for (void* block : blocks) KernelFreeMemory(block);
    if (memory != -1) KernelCloseMemoryFile(memory, nullptr, nullptr);
    return result;
}

class InstrumentationTest : public KernelFixture {};

TEST_F(InstrumentationTest, CountsAndLogsCalls) {
    kt::SetLogging(true);
    std::vector<uint8_t> data(2500, 7);
    EXPECT_EQ(Job(data), 1);
    EXPECT_EQ(kt::CallCount(Service::AllocMemory), 3u);
    EXPECT_EQ(kt::CallCount(Service::FreeMemory), 3u);
    EXPECT_EQ(kt::CallCount(Service::ReadFile), 4u);  // 1000, 1000, 500, then 0
    // 3 allocations, 1 open, 4 reads, 3 frees and 1 close.
    EXPECT_EQ(kt::TotalCallCount(), 12u);
    std::vector<kt::CallRecord> log = kt::CallLog();
    ASSERT_EQ(log.size(), 12u);
    // Records stand in call order: 0 to 2 are the allocations, 3 the open, 4 to 7 the reads, 8 to
    // 10 the frees and 11 the close. Index 6 is thus the read that returned 500.
    EXPECT_EQ(log[0].service, Service::AllocMemory);
    EXPECT_EQ(log[0].args[0], 1000);
    EXPECT_NE(log[0].result, 0);
    const kt::CallRecord& lastRead = log[7];
    EXPECT_EQ(lastRead.service, Service::ReadFile);
    EXPECT_EQ(lastRead.result, 0);
    // The middle of the text holds the handle and a buffer address, which differ between runs, so
    // only the start and the end are compared.
    EXPECT_EQ(kt::FormatCall(log[6]).substr(0, 15), "KernelReadFile(");
    EXPECT_NE(kt::FormatCall(log[6]).find(", 1000) = 500"), std::string::npos);
    kt::Reset();
    EXPECT_EQ(kt::TotalCallCount(), 0u);
    EXPECT_TRUE(kt::CallLog().empty());
    Job(data);
    EXPECT_TRUE(kt::CallLog().empty());  // logging ends with a reset
}

// A call that fails is logged too, with its result. The name appears as quoted text and the
// numbers in decimal, so 0x100 reads 256.
TEST_F(InstrumentationTest, OpenFileNameIsLogged) {
    kt::SetLogging(true);
    KernelOpenFile("/nonexistent/qcore-test", 0, 0x100);
    std::vector<kt::CallRecord> log = kt::CallLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(kt::FormatCall(log[0]), "KernelOpenFile(\"/nonexistent/qcore-test\", 0, 256) = -1");
}

// Describes which allocations fail: number nth, counted from 1, and with onward also those after
// it. An nth of 0 fails every allocation.
struct AllocationFault {
    uint64_t nth;
    bool onward;
    std::vector<bool> fails;  // for five allocations in a row
};

class AllocationFaultTest : public KernelFixture,
                            public ::testing::WithParamInterface<AllocationFault> {};

TEST_P(AllocationFaultTest, FailsTheChosenAllocations) {
    const AllocationFault& c = GetParam();
    // Made before the fault is set, so it does not count towards nth, though AllocationCount
    // includes it.
    KernelFreeMemory(KernelAllocMemory(8));  // counted from the moment the fault is set
    kt::FailAllocation(c.nth, c.onward);
    std::vector<void*> blocks;
    for (size_t i = 0; i < c.fails.size(); ++i) {
        // The third allocation is a bitmap's pixels: counted like the rest.
        if (i == 2) {
            KernelBitmap bitmap;
            KernelSetupBitmapRecord(&bitmap, 164, 8, 8, 1);
            int32_t result = KernelAllocBitmapPixels(&bitmap, 0x201);
            EXPECT_EQ(result != 1, c.fails[i]) << "allocation " << i + 1;
            // Runs whether or not the pixels were allocated, so freeing after a failed allocation
            // is exercised as well.
            KernelFreeBitmapPixels(&bitmap);
            continue;
        }
        void* block = KernelAllocMemory(8);
        EXPECT_EQ(block == nullptr, c.fails[i]) << "allocation " << i + 1;
        blocks.push_back(block);
    }
    for (void* block : blocks) KernelFreeMemory(block);
    // The one allocation before the fault plus the five of the loop; failed attempts are counted
    // like successful ones.
    EXPECT_EQ(kt::AllocationCount(), 6u);
    EXPECT_EQ(kt::FailedAllocationCount(),
              static_cast<uint64_t>(std::count(c.fails.begin(), c.fails.end(), true)));
}

// {2, true} fails allocations 2 to 5, while {3, false} fails only the bitmap's. {9, false} lies
// beyond the five that are made, so nothing fails.
INSTANTIATE_TEST_SUITE_P(
    Cases, AllocationFaultTest,
    ::testing::Values(AllocationFault{1, false, {true, false, false, false, false}},
                      AllocationFault{3, false, {false, false, true, false, false}},
                      AllocationFault{2, true, {false, true, true, true, true}},
                      AllocationFault{0, false, {true, true, true, true, true}},
                      AllocationFault{9, false, {false, false, false, false, false}}));

TEST_F(InstrumentationTest, ForcedResultsReplaceTheWork) {
    uint8_t row[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    uint8_t line[16];
    std::memset(line, 0xCC, sizeof line);
    kt::ForceResult(Service::PackedToRuns, -7);
    EXPECT_EQ(KernelPackedToRuns(line, row, 0, 32), -7);
    // The filler is still there, so the forced call returned its value without writing any output.
    EXPECT_EQ(line[0], 0xCC);

    const uint8_t runs[] = {1, 0, 0, 0, 32, 0};
    kt::ForceResult(Service::ExpandRunLines, 0, 2);  // only the second call
    EXPECT_EQ(KernelExpandRunLines(runs, row, 32, 1), 1);
    // The first, real call changed the row, so it is filled again. If the forced call did any
    // work, row[0] would become 0, as it does after the third call.
    std::memset(row, 0xFF, 4);
    EXPECT_EQ(KernelExpandRunLines(runs, row, 32, 1), 0);
    EXPECT_EQ(row[0], 0xFF);
    EXPECT_EQ(KernelExpandRunLines(runs, row, 32, 1), 1);
    EXPECT_EQ(row[0], 0);

    KernelBitmap bitmap;
    KernelSetupBitmapRecord(&bitmap, 164, 8, 8, 1);
    kt::ForceResult(Service::AllocBitmapPixels, -1);
    EXPECT_EQ(KernelAllocBitmapPixels(&bitmap, 0x201), -1);
    // A forced failure leaves the bitmap as a real one should: no flags set and, as checked next,
    // no memory held.
    EXPECT_EQ(bitmap.bitmapFlags, 0u);
    EXPECT_EQ(kt::LiveAllocations(), 0);
    // One forced call for each of the three services; the two real KernelExpandRunLines calls do
    // not count.
    EXPECT_EQ(kt::ForcedCount(), 3u);
}

TEST_F(InstrumentationTest, ShortAndFailingTransfers) {
    std::vector<uint8_t> data(100, 3);
    uint8_t block[100];
    int32_t memory = 0, file = 0;
    ASSERT_EQ(KernelOpenMemoryFile(&memory, &file, KERNEL_MEMORY_READ,
                                   reinterpret_cast<intptr_t>(data.data()), 100),
              1);
    kt::LimitTransfer(Service::ReadFile, 7, 1, true);  // from the first read on
    EXPECT_EQ(KernelReadFile(file, block, 50), 7);
    // Moving by 0 from the current position only reports it: the stream advanced by the 7 bytes
    // delivered, not by the 50 requested.
    EXPECT_EQ(KernelSeekFile(file, 0, 1), 7);
    // The 2 counts from this moment, not from the start of the test: the next read is still the
    // limited one and the read after it fails.
    kt::ForceResult(Service::ReadFile, -1, 2);
    EXPECT_EQ(KernelReadFile(file, block, 50), 7);
    EXPECT_EQ(KernelReadFile(file, block, 50), -1);
    // Two limited reads of 7 bytes each give 14.
    EXPECT_EQ(KernelSeekFile(file, 0, 1), 14);  // a failed read moves nothing
    KernelCloseMemoryFile(memory, nullptr, nullptr);

    // For writing, the last two arguments change places: the size comes first and the address of
    // the block second.
    ASSERT_EQ(KernelOpenMemoryFile(&memory, &file, KERNEL_MEMORY_WRITE, 100,
                                   reinterpret_cast<intptr_t>(block)),
              1);
    kt::LimitTransfer(Service::WriteFile, 0);
    EXPECT_EQ(KernelWriteFile(file, data.data(), 10), 0);
    uint32_t finalSize = 0;
    KernelCloseMemoryFile(memory, &finalSize, nullptr);
    // The reported size is the 100 given at the open, not the number of bytes written, which is 0
    // here.
    EXPECT_EQ(finalSize, 100u);
}

TEST_F(InstrumentationTest, FailOpenCountsBothKindsOfOpen) {
    uint8_t block[4] = {};
    int32_t memory = 0, file = 0;
    // Both kinds of open share one counter: the memory file is the first open and succeeds, the
    // file is the second and fails, and the third open works again.
    kt::FailOpen(2);
    EXPECT_EQ(KernelOpenMemoryFile(&memory, &file, KERNEL_MEMORY_READ,
                                   reinterpret_cast<intptr_t>(block), 4),
              1);
    EXPECT_EQ(kt::OpenMemoryFiles(), 1);
    EXPECT_EQ(KernelOpenFile("/dev/null", 0, 0x100), -1);
    EXPECT_EQ(kt::OpenFiles(), 0);
    int32_t handle = KernelOpenFile("/dev/null", 0, 0x100);
    EXPECT_NE(handle, -1);
    EXPECT_EQ(kt::OpenHandles(), 2);
    KernelCloseFile(handle);
    KernelCloseMemoryFile(memory, nullptr, nullptr);
}

TEST_F(InstrumentationTest, ThrowsOnTheChosenCallBeforeDoingAnything) {
    kt::ThrowOn(Service::AllocMemory, 2);
    void* first = KernelAllocMemory(10);
    try {
        KernelAllocMemory(10);
        // Reached only if the call above returned normally, so a missing exception fails the test.
        ADD_FAILURE() << "no exception";
    } catch (const kt::KernelTestException& e) {
        EXPECT_EQ(e.service, Service::AllocMemory);
        EXPECT_EQ(e.call, 2u);
    }
    // Only the first block is live: the call that threw had allocated nothing.
    EXPECT_EQ(kt::LiveAllocations(), 1);
    void* third = KernelAllocMemory(10);
    EXPECT_NE(third, nullptr);
    KernelFreeMemory(first);
    KernelFreeMemory(third);
    EXPECT_EQ(kt::ThrownCount(), 1u);
    // The exception is an ordinary std::exception for code that catches those.
    kt::ThrowOn(Service::ReleasePaletteObject);
    // Without a call number the fault applies to repeated calls, so a second call throws as well,
    // until Reset clears it.
    EXPECT_THROW(KernelReleasePaletteObject(0), std::exception);
    EXPECT_THROW(KernelReleasePaletteObject(0), std::exception);
    kt::Reset();
    EXPECT_EQ(KernelReleasePaletteObject(0), 1);
}

TEST_F(InstrumentationTest, AllocationSweepVisitsEveryAllocation) {
    std::vector<uint8_t> data(2500, 7);
    std::vector<uint64_t> seen;
    // Runs Job again with the first, second and third allocation failing in turn and hands each
    // outcome to the second function. The return value is the number of failures made.
    int made = qfax::test::SweepAllocationFailures([&] { return Job(data); },
                                                   [&](const FaultRun& run) {
                                                       // A failed allocation makes Job return -1; the -149
                                                       // of its catch block would mean that something threw
                                                       // instead.
                                                       EXPECT_EQ(run.result, -1);
                                                       seen.push_back(run.nth);
                                                   });
    EXPECT_EQ(made, 3);
    EXPECT_EQ(seen, (std::vector<uint64_t>{1, 2, 3}));
}

TEST_F(InstrumentationTest, ExceptionSweepThrowsFromEachService) {
    std::vector<uint8_t> data(2500, 7);
    std::vector<std::string> seen;
    // The last argument, 2, limits the calls tried for each service to the first two and the last.
    // Job's four reads therefore give #1, #2 and #4, while its three allocations are all covered.
    int thrown = qfax::test::SweepServiceExceptions(
        [&] { return Job(data); },
        [&](const FaultRun& run) {
            EXPECT_EQ(run.result, -149);
            seen.push_back(std::string(kt::ServiceName(run.service)) + "#" +
                           std::to_string(run.nth));
        },
        {}, 2);
    // Three allocations, one open, four reads (the first two and the last).
    EXPECT_EQ(seen,
              (std::vector<std::string>{"KernelReadFile#1", "KernelReadFile#2", "KernelReadFile#4",
                                        "KernelAllocMemory#1", "KernelAllocMemory#2",
                                        "KernelAllocMemory#3", "KernelOpenMemoryFile#1"}));
    // Three throws in reads, three in allocations and one in the open.
    EXPECT_EQ(thrown, 7);
}

TEST_F(InstrumentationTest, LeftoversAreReported) {
    // A snapshot to compare with, so that what counts as left over is the difference made by the
    // step and not the total.
    qfax::test::KernelLive before = qfax::test::KernelLiveNow();
    void* block = KernelAllocMemory(4);
    // Passes only if the statement produces exactly one non-fatal failure containing this text, so
    // the expected report does not fail the test itself.
    EXPECT_NONFATAL_FAILURE(qfax::test::ExpectNothingLeft(before, "a leaky step"),
                            "live kernel allocations after a leaky step");
    KernelFreeMemory(block);
    // An allocation sweep over a job that leaks on failure reports it.
    std::vector<void*> kept;
    // When the first allocation fails, nothing is held and the exit is correct. When the second
    // fails, the first block stays allocated and its address goes into kept, so the sweep has
    // exactly one leak to report.
    auto leaky = [&kept] {
        void* a = KernelAllocMemory(4);
        if (!a) return -1;
        void* b = KernelAllocMemory(4);
        if (!b) {
            kept.push_back(a);  // not freed: the fault under test
            return -1;
        }
        KernelFreeMemory(a);
        KernelFreeMemory(b);
        return 1;
    };
    EXPECT_NONFATAL_FAILURE(qfax::test::SweepAllocationFailures(leaky), "live kernel allocations");
    EXPECT_EQ(kept.size(), 1u);
    // Frees the block the leaking run left behind, so that this test itself ends with nothing
    // allocated.
    for (void* block : kept) KernelFreeMemory(block);
}

}  // namespace
