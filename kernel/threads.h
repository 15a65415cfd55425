// Per-thread state of the stand-in kernel, and the locks built on it.
//
// Every thread that calls the kernel has a record in its own storage: its
// call counters, which only that thread writes (plain stores, no atomic
// read-modify-write) and which a test's read sums over all threads; and,
// for each biased lock, the flag that says the thread is inside it as its
// owner. The records of running threads are on one list. When a thread
// ends, its counts join the totals of ended threads, it gives up any lock
// it owns and it leaves the list; a call it makes after that (from another
// thread-local object's destructor) is counted straight into those totals.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "kernel/kernel_testing.h"

#if defined(__ELF__) && !defined(QCORE_DYNAMIC_TLS)
// The record sits at a fixed offset from the thread pointer: one load
// finds it, with no call to the dynamic linker's lookup. A kernel that a
// process loads while it runs (the Python module's, through dlopen) is
// built with QCORE_DYNAMIC_TLS: the static block it would need is more than
// the dynamic linker keeps free for such libraries.
#define QCORE_THREAD_RECORD __attribute__((tls_model("initial-exec")))
#else
#define QCORE_THREAD_RECORD
#endif

namespace qcore {

// A lock for a few instructions at a time: one atomic exchange to take it,
// a plain store to give it back.
class SpinLock {
  public:
    void lock() {
        while (flag_.test_and_set(std::memory_order_acquire)) {
            while (flag_.test(std::memory_order_relaxed)) std::this_thread::yield();
        }
    }
    void unlock() { flag_.clear(std::memory_order_release); }

  private:
    std::atomic_flag flag_ = ATOMIC_FLAG_INIT;
};

// The biased locks, each with its flag in every thread's record.
enum class BiasedLockId : int { Memory, Handles };
inline constexpr int kBiasedLockCount = 2;

// What the kernel counts, per thread and in the totals of ended threads.
struct Counts {
    uint64_t calls[kernel_testing::kServiceCount] = {};
    uint64_t allocations = 0;  // attempts, the bitmaps' pixels included
};

enum class ThreadPhase : uint8_t { New, Listed, Ended };

struct ThreadRecord {
    // Written only by the thread itself; read by others when they sum.
    std::atomic<uint64_t> calls[kernel_testing::kServiceCount] = {};
    std::atomic<uint64_t> allocations{0};
    std::atomic<bool> inside[kBiasedLockCount] = {};
    ThreadPhase phase = ThreadPhase::New;  // the thread's own
    ThreadRecord* next = nullptr;          // the list, under its lock
};

extern constinit thread_local ThreadRecord tThread QCORE_THREAD_RECORD;

// Adds one to a counter that only the calling thread writes.
inline void Bump(std::atomic<uint64_t>& counter) {
    counter.store(counter.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

// The counting of a thread that is not on the list: it is put there, or,
// when it has ended, the count goes to the ended threads' totals.
void CountCallUnlisted(kernel_testing::Service service);
void CountAllocationUnlisted();

inline void CountCall(kernel_testing::Service service) {
    ThreadRecord& me = tThread;
    if (me.phase == ThreadPhase::Listed) [[likely]]
        Bump(me.calls[static_cast<int>(service)]);
    else
        CountCallUnlisted(service);
}

inline void CountAllocation() {
    ThreadRecord& me = tThread;
    if (me.phase == ThreadPhase::Listed) [[likely]]
        Bump(me.allocations);
    else
        CountAllocationUnlisted();
}

// The counts of every thread, running or ended, since the process began.
Counts SumCounts();

// A lock whose owner, the thread that has taken it many times in a row
// with no other thread taking it in between, takes and gives it back with
// plain stores only: it sets its flag, checks that it is still the owner
// and goes in. Any other thread takes the spin lock and, when there is an
// owner, revokes the bias: it clears the owner, makes every running thread
// of the process pass a full memory barrier (the operating system's
// process-wide barrier) and waits for the old owner's flag to drop. The
// barrier makes the owner's pair of a store (its flag) and a load (the
// owner) and the revoker's pair of a store (the owner) and a load (the
// flag) see each other, which each side's own code would need a
// serialising instruction for. Each revocation doubles the run of takes a
// thread needs to become the owner again, so threads that share the lock
// all the time end up on the spin lock. Where the system has no such
// barrier there is never an owner.
class BiasedLock {
  public:
    explicit constexpr BiasedLock(BiasedLockId id) : id_(static_cast<int>(id)) {}
    BiasedLock(const BiasedLock&) = delete;
    BiasedLock& operator=(const BiasedLock&) = delete;

    class Guard {
      public:
        explicit Guard(BiasedLock& lock) : lock_(lock), flag_(lock.Enter()) {}
        ~Guard() { lock_.Leave(flag_); }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;

      private:
        BiasedLock& lock_;
        std::atomic<bool>* flag_;  // the owner's flag, or null: the spin lock is held
    };

    // The owner's way in alone: when the calling thread owns the lock it is
    // now inside, and this is its flag for LeaveAsOwner; otherwise null, and
    // nothing is held.
    std::atomic<bool>* EnterIfOwner(ThreadRecord& me) {
        if (owner_.load(std::memory_order_relaxed) != &me) return nullptr;
        std::atomic<bool>& inside = me.inside[id_];
        inside.store(true, std::memory_order_relaxed);
        // Orders the two for the compiler; the revoker's process-wide
        // barrier orders them for the processor.
        std::atomic_signal_fence(std::memory_order_seq_cst);
        if (owner_.load(std::memory_order_relaxed) == &me) [[likely]]
            return &inside;
        inside.store(false, std::memory_order_release);
        return nullptr;
    }
    static void LeaveAsOwner(std::atomic<bool>* flag) {
        flag->store(false, std::memory_order_release);
    }

    // For a thread that ends: it stops being the owner.
    void Disown(ThreadRecord& thread);
    bool OwnedBy(const ThreadRecord& thread) const {
        return owner_.load(std::memory_order_relaxed) == &thread;
    }

  private:
    std::atomic<bool>* Enter() {
        ThreadRecord& me = tThread;
        if (std::atomic<bool>* inside = EnterIfOwner(me)) [[likely]]
            return inside;
        EnterSlow(me);
        return nullptr;
    }
    void Leave(std::atomic<bool>* flag) {
        if (flag) [[likely]]
            LeaveAsOwner(flag);
        else
            spin_.unlock();
    }
    void EnterSlow(ThreadRecord& me);

    const int id_;
    std::atomic<ThreadRecord*> owner_{nullptr};
    SpinLock spin_;
    // Under spin_: who took it last, how many times in a row, and how many
    // a thread needs to become the owner.
    ThreadRecord* lastTaker_ = nullptr;
    uint32_t streak_ = 0;
    uint32_t needed_ = 64;
};

extern BiasedLock gMemoryLock;
extern BiasedLock gHandleLock;

}  // namespace qcore
