// Memory: blocks from the C heap, each behind a small header that holds its
// size (for the live-byte accounting). Large freed blocks may be kept for
// reuse by a later request of the same size, since the codec takes and
// returns the same few large buffers on every call.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kernel/internal.h"
#include "qfax/kernel.h"

#if defined(__SANITIZE_ADDRESS__)
#define QCORE_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer)
#define QCORE_SANITIZED 1
#endif
#endif

namespace qcore {

std::atomic<int64_t> gLiveAllocations{0};
std::atomic<int64_t> gLiveBytes{0};
std::atomic<int64_t> gPeakLiveBytes{0};

namespace {

constexpr uint32_t kLiveMagic = 0x51434F52;   // a block handed out
constexpr uint32_t kFreedMagic = 0x46524545;  // a block given back

// Keeps the block 16-byte aligned behind it.
struct alignas(16) BlockHeader {
    uint64_t size;
    uint32_t magic;
    uint32_t reserved;
};
static_assert(sizeof(BlockHeader) == 16);

// Reuse: a handful of freed blocks of at least kReuseMinimum bytes.
constexpr uint64_t kReuseMinimum = 64 * 1024;
constexpr int kReuseSlots = 12;
constexpr uint64_t kReuseMaxBytes = 32ull * 1024 * 1024;

// The cache and the live-allocation accounting share gMemoryLock, a biased
// lock: the thread that makes most of the allocations takes a cached block
// or gives one back, and keeps the live bytes and their high-water mark
// exact, with no atomic operation. Inside the lock the counters are read
// and written plainly (relaxed). The sizes sit beside the blocks (0 for an
// empty slot), so a lookup reads one cache line rather than the header of
// every cached block.
struct ReuseCache {
    uint64_t sizes[kReuseSlots] = {};
    BlockHeader* blocks[kReuseSlots] = {};
    uint64_t bytes = 0;
};
ReuseCache gCache;
#ifdef QCORE_SANITIZED
std::atomic<bool> gReuse{false};
#else
std::atomic<bool> gReuse{true};
#endif
std::atomic<bool> gPoison{false};

// Both called with gMemoryLock held.
// Only blocks of kReuseMinimum bytes or more are cached, so a size of 0
// never matches.
BlockHeader* TakeFromCache(uint64_t size) {
    for (int i = 0; i < kReuseSlots; ++i) {
        if (gCache.sizes[i] == size) {
            BlockHeader* header = gCache.blocks[i];
            gCache.sizes[i] = 0;
            gCache.blocks[i] = nullptr;
            gCache.bytes -= size;
            return header;
        }
    }
    return nullptr;
}

bool PutInCache(BlockHeader* header) {
    if (gCache.bytes + header->size > kReuseMaxBytes) return false;
    for (int i = 0; i < kReuseSlots; ++i) {
        if (gCache.sizes[i] == 0) {
            gCache.sizes[i] = header->size;
            gCache.blocks[i] = header;
            gCache.bytes += header->size;
            return true;
        }
    }
    return false;
}

void DropCache() {
    BiasedLock::Guard lock(gMemoryLock);
    for (int i = 0; i < kReuseSlots; ++i) {
        std::free(gCache.blocks[i]);
        gCache.blocks[i] = nullptr;
        gCache.sizes[i] = 0;
    }
    gCache.bytes = 0;
}

// Both called with gMemoryLock held.
void NoteFreed(int64_t bytes) {
    gLiveAllocations.store(gLiveAllocations.load(std::memory_order_relaxed) - 1,
                           std::memory_order_relaxed);
    gLiveBytes.store(gLiveBytes.load(std::memory_order_relaxed) - bytes, std::memory_order_relaxed);
}

void NoteLive(int64_t bytes) {
    gLiveAllocations.store(gLiveAllocations.load(std::memory_order_relaxed) + 1,
                           std::memory_order_relaxed);
    const int64_t now = gLiveBytes.load(std::memory_order_relaxed) + bytes;
    gLiveBytes.store(now, std::memory_order_relaxed);
    if (now > gPeakLiveBytes.load(std::memory_order_relaxed))
        gPeakLiveBytes.store(now, std::memory_order_relaxed);
}

// Gives out a block: its header is filled in.
inline void* HandOut(BlockHeader* header, uint64_t size) {
    header->size = size;
    header->magic = kLiveMagic;
    if (gPoison.load(std::memory_order_relaxed)) [[unlikely]]
        std::memset(header + 1, 0xA5, size);
    return header + 1;
}

// An allocation with the instrumentation on, or of a block the cache has
// not kept.
__attribute__((noinline)) void* AllocateUncached(uint64_t size) {
    if (gInstrumented.load(std::memory_order_relaxed) && AllocationShouldFail()) return nullptr;
    if (size > SIZE_MAX - sizeof(BlockHeader)) return nullptr;
    BlockHeader* header = nullptr;
    if (size >= kReuseMinimum && gReuse.load(std::memory_order_relaxed)) {
        BiasedLock::Guard lock(gMemoryLock);
        header = TakeFromCache(size);
        if (header) NoteLive(static_cast<int64_t>(size));
    }
    if (!header) {
        header = static_cast<BlockHeader*>(std::malloc(sizeof(BlockHeader) + size));
        if (!header) return nullptr;
        BiasedLock::Guard lock(gMemoryLock);
        NoteLive(static_cast<int64_t>(size));
    }
    return HandOut(header, size);
}

// A free that does not end in the cache, or with the instrumentation on.
__attribute__((noinline)) void FreeUncached(BlockHeader* header) {
    const bool reuse = header->size >= kReuseMinimum && gReuse.load(std::memory_order_relaxed);
    {
        BiasedLock::Guard lock(gMemoryLock);
        NoteFreed(static_cast<int64_t>(header->size));
        if (reuse && PutInCache(header)) return;
    }
    std::free(header);
}

// The bodies of AllocateBlock and FreeBlock, inlined into KernelAllocMemory
// and KernelFreeMemory as well. The common case, a block of the codec's few
// sizes from the cache or back into it, makes no other call.
__attribute__((always_inline)) inline void* AllocateBlockHere(uint64_t size) {
    CountAllocation();
    if (size >= kReuseMinimum && gReuse.load(std::memory_order_relaxed) &&
        !gInstrumented.load(std::memory_order_relaxed)) [[likely]] {
        BlockHeader* header;
        {
            BiasedLock::Guard lock(gMemoryLock);
            header = TakeFromCache(size);
            if (header) NoteLive(static_cast<int64_t>(size));
        }
        if (header) [[likely]]
            return HandOut(header, size);
    }
    return AllocateUncached(size);
}

__attribute__((always_inline)) inline void FreeBlockHere(void* block) {
    if (!block) return;
    BlockHeader* header = static_cast<BlockHeader*>(block) - 1;
    if (header->magic != kLiveMagic) [[unlikely]] {
        // Freeing twice, or a block that never came from here, would corrupt
        // the heap later in some unrelated place: stop at the cause.
        std::fprintf(stderr, "qcore: freeing %p, which is not a live kernel block\n", block);
        std::abort();
    }
    header->magic = kFreedMagic;
    if (header->size >= kReuseMinimum && gReuse.load(std::memory_order_relaxed)) [[likely]] {
        BiasedLock::Guard lock(gMemoryLock);
        if (PutInCache(header)) [[likely]] {
            NoteFreed(static_cast<int64_t>(header->size));
            return;
        }
    }
    FreeUncached(header);
}

}  // namespace

void* AllocateBlock(uint64_t size) { return AllocateBlockHere(size); }
void FreeBlock(void* block) { FreeBlockHere(block); }

}  // namespace qcore

using namespace qcore;

namespace {

__attribute__((noinline)) void* AllocMemory(uint32_t size) {
    Call call = Enter(Service::AllocMemory, size);
    if (call.forced) return Leave(call, static_cast<void*>(nullptr));
    return Leave(call, AllocateBlockHere(size));
}

__attribute__((noinline)) int32_t FreeMemory(void* block) {
    Call call = Enter(Service::FreeMemory, block);
    if (call.forced) return Leave(call, call.forcedResult());
    FreeBlockHere(block);
    return Leave(call, int32_t{1});
}

// Whether a call may take the owner's short way: a block of the codec's
// sizes, taken from the cache or given back to it with no instrumentation
// on, by a thread on the list (which is counted there).
inline bool ShortWay(const ThreadRecord& me, uint64_t size) {
    return me.phase == ThreadPhase::Listed && size >= kReuseMinimum &&
           gReuse.load(std::memory_order_relaxed) &&
           !gInstrumented.load(std::memory_order_relaxed) &&
           !gPoison.load(std::memory_order_relaxed);
}

}  // namespace

// The two services take a short way for the codec's usual call when the
// calling thread owns the allocator's lock: no function call on it, so the
// service saves no registers. Everything else takes the full way (which
// counts the call itself).
extern "C" QCORE_EXPORT void* QFAX_KERNEL_CALL KernelAllocMemory(uint32_t size) {
    ThreadRecord& me = tThread;
    if (ShortWay(me, size)) [[likely]] {
        if (std::atomic<bool>* inside = gMemoryLock.EnterIfOwner(me)) [[likely]] {
            BlockHeader* header = TakeFromCache(size);
            if (header) NoteLive(static_cast<int64_t>(size));
            BiasedLock::LeaveAsOwner(inside);
            if (header) [[likely]] {
                Bump(me.calls[static_cast<int>(Service::AllocMemory)]);
                Bump(me.allocations);
                header->size = size;
                header->magic = kLiveMagic;
                return header + 1;
            }
        }
    }
    return AllocMemory(size);
}

extern "C" QCORE_EXPORT int32_t QFAX_KERNEL_CALL KernelFreeMemory(void* block) {
    ThreadRecord& me = tThread;
    BlockHeader* header = block ? static_cast<BlockHeader*>(block) - 1 : nullptr;
    if (header && header->magic == kLiveMagic && ShortWay(me, header->size)) [[likely]] {
        if (std::atomic<bool>* inside = gMemoryLock.EnterIfOwner(me)) [[likely]] {
            const bool kept = PutInCache(header);
            if (kept) {
                header->magic = kFreedMagic;
                NoteFreed(static_cast<int64_t>(header->size));
            }
            BiasedLock::LeaveAsOwner(inside);
            if (kept) [[likely]] {
                Bump(me.calls[static_cast<int>(Service::FreeMemory)]);
                return 1;
            }
        }
    }
    return FreeMemory(block);
}

namespace kernel_testing {

int64_t LiveAllocations() { return gLiveAllocations.load(); }
int64_t LiveBytes() { return gLiveBytes.load(); }
int64_t PeakLiveBytes() { return gPeakLiveBytes.load(); }
void ResetPeakLiveBytes() {
    BiasedLock::Guard lock(gMemoryLock);
    gPeakLiveBytes.store(gLiveBytes.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

bool OwnsAllocatorLock() { return gMemoryLock.OwnedBy(tThread); }

void SetBlockReuse(bool on) {
    gReuse.store(on);
    if (!on) DropCache();
}

void SetPoisonNewBlocks(bool on) { gPoison.store(on); }

}  // namespace kernel_testing
