// Per-thread records, their list, and the biased locks' slow side.
#include "kernel/threads.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#if defined(__linux__)
#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace qcore {

constinit thread_local ThreadRecord tThread QCORE_THREAD_RECORD;

BiasedLock gMemoryLock{BiasedLockId::Memory};
BiasedLock gHandleLock{BiasedLockId::Handles};

namespace {

BiasedLock* const kBiasedLocks[kBiasedLockCount] = {&gMemoryLock, &gHandleLock};

// The list of running threads' records and the totals of ended threads.
SpinLock gListLock;
ThreadRecord* gListed = nullptr;
Counts gEnded;

void AddInto(Counts& sum, const ThreadRecord& thread) {
    for (int i = 0; i < kernel_testing::kServiceCount; ++i)
        sum.calls[i] += thread.calls[i].load(std::memory_order_relaxed);
    sum.allocations += thread.allocations.load(std::memory_order_relaxed);
}

// Ends the thread's part in the kernel when the thread ends.
struct ThreadEnd {
    ~ThreadEnd() {
        ThreadRecord& me = tThread;
        for (BiasedLock* lock : kBiasedLocks) lock->Disown(me);
        std::lock_guard<SpinLock> hold(gListLock);
        AddInto(gEnded, me);
        for (ThreadRecord** link = &gListed; *link; link = &(*link)->next) {
            if (*link == &me) {
                *link = me.next;
                break;
            }
        }
        me.phase = ThreadPhase::Ended;
    }
};

// Puts the calling thread on the list (true), or says it has ended.
bool List() {
    ThreadRecord& me = tThread;
    if (me.phase == ThreadPhase::Ended) return false;
    // Constructed here, on the thread's first call, and destroyed when the
    // thread ends.
    thread_local ThreadEnd end;
    (void)end;
    std::lock_guard<SpinLock> hold(gListLock);
    me.next = gListed;
    gListed = &me;
    me.phase = ThreadPhase::Listed;
    return true;
}

#if defined(__linux__) && defined(__NR_membarrier)
long Membarrier(int command) { return ::syscall(__NR_membarrier, command, 0, 0); }

// Whether the process may use the expedited barrier (it registers once).
bool FenceReady() {
    static const bool ready = [] {
        const long commands = Membarrier(MEMBARRIER_CMD_QUERY);
        return commands > 0 && (commands & MEMBARRIER_CMD_PRIVATE_EXPEDITED) &&
               Membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) == 0;
    }();
    return ready;
}

// Every running thread of the process passes a full memory barrier.
void ProcessFence() {
    if (Membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0) return;
    // Registration outlives fork and is only lost with exec, which ends
    // this process image; should the barrier still be refused, the slower
    // one of all processes does the same.
    if (Membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) == 0 &&
        Membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0)
        return;
    if (Membarrier(MEMBARRIER_CMD_GLOBAL) == 0) return;
    std::fprintf(stderr, "qcore: the process-wide memory barrier failed\n");
    std::abort();
}
#else
bool FenceReady() { return false; }
void ProcessFence() {}
#endif

// More than this many takes in a row are never needed to become the owner.
constexpr uint32_t kMostNeeded = 1u << 18;

// A test's fixed number of takes in a row, or 0.
std::atomic<uint32_t> gFixedStreak{0};

}  // namespace

void CountCallUnlisted(kernel_testing::Service service) {
    if (List()) {
        Bump(tThread.calls[static_cast<int>(service)]);
        return;
    }
    std::lock_guard<SpinLock> hold(gListLock);
    gEnded.calls[static_cast<int>(service)] += 1;
}

void CountAllocationUnlisted() {
    if (List()) {
        Bump(tThread.allocations);
        return;
    }
    std::lock_guard<SpinLock> hold(gListLock);
    gEnded.allocations += 1;
}

Counts SumCounts() {
    std::lock_guard<SpinLock> hold(gListLock);
    Counts sum = gEnded;
    for (const ThreadRecord* thread = gListed; thread; thread = thread->next) AddInto(sum, *thread);
    return sum;
}

void BiasedLock::EnterSlow(ThreadRecord& me) {
    spin_.lock();
    ThreadRecord* owner = owner_.load(std::memory_order_relaxed);
    if (owner != nullptr && owner != &me) {
        owner_.store(nullptr, std::memory_order_relaxed);
        ProcessFence();
        // The old owner either was inside, and its flag shows it now, or
        // will see that it is no longer the owner.
        while (owner->inside[id_].load(std::memory_order_acquire)) std::this_thread::yield();
        needed_ = needed_ < kMostNeeded ? needed_ * 2 : kMostNeeded;
        lastTaker_ = nullptr;
    }
    if (lastTaker_ == &me) {
        ++streak_;
    } else {
        lastTaker_ = &me;
        streak_ = 1;
    }
    const uint32_t fixed = gFixedStreak.load(std::memory_order_relaxed);
    if (streak_ >= (fixed ? fixed : needed_) && owner_.load(std::memory_order_relaxed) == nullptr &&
        me.phase == ThreadPhase::Listed && FenceReady())
        owner_.store(&me, std::memory_order_relaxed);
}

void BiasedLock::Disown(ThreadRecord& thread) {
    std::lock_guard<SpinLock> hold(spin_);
    if (owner_.load(std::memory_order_relaxed) == &thread)
        owner_.store(nullptr, std::memory_order_relaxed);
    if (lastTaker_ == &thread) lastTaker_ = nullptr;
}

}  // namespace qcore

namespace kernel_testing {

void SetOwnerStreak(uint32_t takes) { qcore::gFixedStreak.store(takes); }

}  // namespace kernel_testing
