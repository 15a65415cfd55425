// The kernel's accounting across threads: the counts of running and ended
// threads, blocks that change threads, and the allocator lock's owner
// losing the lock to another thread.
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "qfax/kernel.h"
#include "tests/support/kernel_fixture.h"

namespace {

using qfax::test::KernelFixture;
namespace kt = kernel_testing;
using kt::Service;

// Large enough to go through the reuse cache.
constexpr uint32_t kCached = 100000;

// Fills the first and last 8 bytes of a block with a tag, and checks them:
// two threads handed the same block overwrite each other's tags.
void Stamp(void* block, uint32_t size, uint64_t tag) {
    auto* bytes = static_cast<uint8_t*>(block);
    std::memcpy(bytes, &tag, 8);
    std::memcpy(bytes + size - 8, &tag, 8);
}

bool HasStamp(const void* block, uint32_t size, uint64_t tag) {
    const auto* bytes = static_cast<const uint8_t*>(block);
    uint64_t first, last;
    std::memcpy(&first, bytes, 8);
    std::memcpy(&last, bytes + size - 8, 8);
    return first == tag && last == tag;
}

// Takes and gives back blocks until this thread owns the allocator's lock;
// false when it never does (the system has no process-wide barrier). Adds
// the blocks it took to `taken`.
bool BecomeOwner(std::atomic<uint64_t>& taken) {
    uint64_t made = 0;
    for (; made < (1 << 20) && !kt::OwnsAllocatorLock(); ++made)
        KernelFreeMemory(KernelAllocMemory(16));
    taken += made;
    return kt::OwnsAllocatorLock();
}

#if defined(__linux__)
constexpr bool kOwnersExpected = true;
#else
constexpr bool kOwnersExpected = false;
#endif

TEST_F(KernelFixture, BlocksOfAnEndedThreadAreFreedElsewhereAndItsCallsStayCounted) {
    std::vector<void*> blocks;
    std::thread maker([&] {
        for (uint32_t size : {kCached, 64u, kCached, 300000u, 0u})
            blocks.push_back(KernelAllocMemory(size));
        KernelFreeMemory(nullptr);
    });
    maker.join();
    EXPECT_EQ(kt::LiveAllocations(), 5);
    EXPECT_EQ(kt::LiveBytes(), 2 * kCached + 64 + 300000);
    for (void* block : blocks) EXPECT_EQ(KernelFreeMemory(block), 1);
    EXPECT_EQ(kt::LiveAllocations(), 0);
    EXPECT_EQ(kt::LiveBytes(), 0);
    EXPECT_EQ(kt::CallCount(Service::AllocMemory), 5u);
    EXPECT_EQ(kt::CallCount(Service::FreeMemory), 6u);
    EXPECT_EQ(kt::AllocationCount(), 5u);
    EXPECT_EQ(kt::PeakLiveBytes(), 2 * kCached + 64 + 300000);
    kt::Reset();
    EXPECT_EQ(kt::TotalCallCount(), 0u);
    EXPECT_EQ(kt::AllocationCount(), 0u);
}

// Frees its block when the thread's objects are destroyed, which for one
// made before the thread's first kernel call is after the kernel has ended
// the thread's part.
struct HeldToTheEnd {
    void* block = nullptr;
    ~HeldToTheEnd() { KernelFreeMemory(block); }
};

TEST_F(KernelFixture, ACallFromAThreadsLastDestructorIsCounted) {
    std::thread thread([] {
        thread_local HeldToTheEnd held;
        held.block = KernelAllocMemory(kCached);
        EXPECT_TRUE(held.block != nullptr);
    });
    thread.join();
    EXPECT_EQ(kt::LiveAllocations(), 0);
    EXPECT_EQ(kt::CallCount(Service::AllocMemory), 1u);
    EXPECT_EQ(kt::CallCount(Service::FreeMemory), 1u);
}

TEST_F(KernelFixture, TheOwnerLosesTheLockToAnotherThreadAndThePeakStaysExact) {
    // The worker becomes the owner and holds a block; this thread then takes
    // the lock from it for a block of its own: the peak is the two together.
    std::atomic<int> step{0};
    std::atomic<uint64_t> taken{0};
    void* held = nullptr;
    bool owned = false, ownedAfter = true;
    std::thread worker([&] {
        owned = BecomeOwner(taken);
        held = KernelAllocMemory(300000);
        step = 1;
        while (step.load() != 2) std::this_thread::yield();
        ownedAfter = kt::OwnsAllocatorLock();
        KernelFreeMemory(held);
    });
    while (step.load() != 1) std::this_thread::yield();
    const int64_t before = kt::LiveBytes() - 300000;
    void* mine = KernelAllocMemory(200000);
    ASSERT_NE(mine, nullptr);
    KernelFreeMemory(mine);
    step = 2;
    worker.join();
    EXPECT_EQ(owned, kOwnersExpected);
    EXPECT_FALSE(ownedAfter);
    EXPECT_EQ(kt::PeakLiveBytes() - before, 500000);
    EXPECT_EQ(kt::LiveAllocations(), 0);
    EXPECT_EQ(kt::CallCount(Service::AllocMemory), taken.load() + 2);
    EXPECT_EQ(kt::CallCount(Service::FreeMemory), taken.load() + 2);
}

TEST_F(KernelFixture, AllocationFaultsReachTheOwner) {
    std::atomic<int> step{0};
    std::atomic<uint64_t> taken{0};
    std::vector<bool> failed;
    std::thread worker([&] {
        EXPECT_EQ(BecomeOwner(taken), kOwnersExpected);
        step = 1;
        while (step.load() != 2) std::this_thread::yield();
        for (int i = 0; i < 5; ++i) {
            void* block = KernelAllocMemory(kCached);
            failed.push_back(block == nullptr);
            KernelFreeMemory(block);
        }
    });
    while (step.load() != 1) std::this_thread::yield();
    kt::FailAllocation(3);
    step = 2;
    worker.join();
    EXPECT_EQ(failed, (std::vector<bool>{false, false, true, false, false}));
    EXPECT_EQ(kt::FailedAllocationCount(), 1u);
    EXPECT_EQ(kt::LiveAllocations(), 0);
}

TEST_F(KernelFixture, AnOwnerRevokedInTheMiddleOfItsWorkLosesNoUpdate) {
    // One thread takes and gives back blocks all the time, and becomes the
    // owner again a few takes after each time it lost the lock; this thread
    // takes the lock from it again and again while it is busy. Were either
    // to go in while the other is inside, the live counts would lose an
    // update, or one block would go to both and lose a tag.
    constexpr int kRevocations = 1500;
    kt::SetOwnerStreak(8);
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> ownerTurns{0}, taken{0};
    std::atomic<int> shared{0};
    std::thread owner([&] {
        uint64_t made = 0;
        bool owned = false;
        while (!stop.load(std::memory_order_relaxed)) {
            void* block = KernelAllocMemory(kCached);
            Stamp(block, kCached, 0x1111);
            if (!HasStamp(block, kCached, 0x1111)) ++shared;
            KernelFreeMemory(block);
            ++made;
            const bool owns = kt::OwnsAllocatorLock();
            if (owns && !owned) ++ownerTurns;
            owned = owns;
        }
        taken += made;
    });
    int revoked = 0;
    for (int i = 0; i < kRevocations; ++i) {
        // Wait for the owner's next turn (at most a while where there are
        // no owners).
        const uint64_t turns = ownerTurns.load();
        for (int spins = 0; ownerTurns.load() == turns && spins < 100000; ++spins)
            std::this_thread::yield();
        revoked += ownerTurns.load() != turns;
        void* block = KernelAllocMemory(kCached);
        Stamp(block, kCached, 0x2222);
        if (!HasStamp(block, kCached, 0x2222)) ++shared;
        KernelFreeMemory(block);
    }
    stop = true;
    owner.join();
    kt::SetOwnerStreak(0);
    EXPECT_EQ(shared.load(), 0);
    EXPECT_GT(revoked, kOwnersExpected ? kRevocations / 2 : -1);
    EXPECT_EQ(kt::LiveAllocations(), 0);
    EXPECT_EQ(kt::LiveBytes(), 0);
    EXPECT_LE(kt::PeakLiveBytes(), 2 * kCached);
    EXPECT_EQ(kt::CallCount(Service::AllocMemory), taken.load() + kRevocations);
    EXPECT_EQ(kt::CallCount(Service::FreeMemory), taken.load() + kRevocations);
}

}  // namespace
