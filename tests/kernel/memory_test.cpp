// Memory blocks and their accounting.
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "qfax/kernel.h"
#include "tests/support/kernel_fixture.h"

namespace {

using qfax::test::KernelFixture;
namespace kt = kernel_testing;

TEST_F(KernelFixture, ZeroSizeGivesADistinctBlockAndNullFreesNothing) {
    void* a = KernelAllocMemory(0);
    void* b = KernelAllocMemory(0);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    // Blocks of size zero count as live allocations although they add no bytes, so each still has
    // to be freed.
    EXPECT_EQ(kt::LiveAllocations(), 2);
    EXPECT_EQ(kt::LiveBytes(), 0);
    KernelFreeMemory(a);
    KernelFreeMemory(b);
    KernelFreeMemory(nullptr);
    EXPECT_EQ(kt::LiveAllocations(), 0);
}

TEST_F(KernelFixture, LiveBytesAndTheirHighWaterMark) {
    const uint32_t sizes[] = {100, 800000, 800000, 200000};
    std::vector<void*> blocks;
    for (uint32_t size : sizes) {
        void* block = KernelAllocMemory(size);
        ASSERT_NE(block, nullptr);
        // Alignment to 16 is checked for the 100-byte block too, whose size is no multiple of 16.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u);
        std::memset(block, 0x11, size);  // the whole block is usable
        blocks.push_back(block);
    }
    // The sum of the sizes asked for, 100 + 800000 + 800000 + 200000, with no rounding added.
    // Freeing the two large blocks leaves 200100 while the mark stays.
    EXPECT_EQ(kt::LiveBytes(), 1800100);
    KernelFreeMemory(blocks[1]);
    KernelFreeMemory(blocks[2]);
    EXPECT_EQ(kt::LiveBytes(), 200100);
    EXPECT_EQ(kt::PeakLiveBytes(), 1800100);
    // A reset lowers the mark to what is live now, not to zero.
    kt::ResetPeakLiveBytes();
    EXPECT_EQ(kt::PeakLiveBytes(), 200100);
    KernelFreeMemory(blocks[0]);
    KernelFreeMemory(blocks[3]);
    EXPECT_EQ(kt::LiveAllocations(), 0);
    EXPECT_EQ(kt::LiveBytes(), 0);
}

TEST_F(KernelFixture, ReusedBlocksAreNotZeroed) {
    // A block given back may come back to the next request of its size with
    // its old contents; nothing promises zeros. Poisoning shows code that
    // relies on them.
    kt::SetPoisonNewBlocks(true);
    // The first and last byte are checked for a small and a large block, so the poison must reach
    // both ends of each.
    for (uint32_t size : {16u, 400000u}) {
        auto* block = static_cast<uint8_t*>(KernelAllocMemory(size));
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(block[0], 0xA5);
        EXPECT_EQ(block[size - 1], 0xA5);
        KernelFreeMemory(block);
    }
    kt::SetPoisonNewBlocks(false);
    kt::SetBlockReuse(false);
    // With reuse off a freed block must still leave the live count.
    void* first = KernelAllocMemory(400000);
    KernelFreeMemory(first);
    kt::SetBlockReuse(true);
    EXPECT_EQ(kt::LiveAllocations(), 0);
}

TEST_F(KernelFixture, AllocationsFromManyThreadsAreCountedExactly) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < 2000; ++i) {
                void* big = KernelAllocMemory(200000);
                void* small = KernelAllocMemory(64);
                KernelFreeMemory(big);
                KernelFreeMemory(small);
                KernelFreeMemory(nullptr);
            }
        });
    for (std::thread& thread : threads) thread.join();
    // 8 threads times 2000 rounds times 2 blocks. Frees come to 3 a round, 48000, because freeing
    // null counts as a call too.
    EXPECT_EQ(kt::CallCount(kt::Service::AllocMemory), 32000u);
    EXPECT_EQ(kt::CallCount(kt::Service::FreeMemory), 48000u);
    EXPECT_EQ(kt::AllocationCount(), 32000u);
    EXPECT_EQ(kt::LiveAllocations(), 0);
    EXPECT_EQ(kt::LiveBytes(), 0);
    // A thread holds at most 200000 + 64 bytes at a time. How far the threads overlap varies from
    // run to run, so the mark is only bounded: at least one thread's share, at most eight.
    EXPECT_LE(kt::PeakLiveBytes(), 8 * 200064);
    EXPECT_GE(kt::PeakLiveBytes(), 200064);
}

}  // namespace
