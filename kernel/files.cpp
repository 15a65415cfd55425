// Files and memory files. Both live in one handle table: a file's handle is
// kFileBase + its slot, a memory file is known by kMemoryBase + slot (for
// closing) and kStreamBase + slot (for reading, writing and seeking). The
// table is locked only to add or remove an entry, never to find one nor
// during I/O.
#ifndef _FILE_OFFSET_BITS
#define _FILE_OFFSET_BITS 64
#endif

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <string>
#endif

#include "kernel/internal.h"
#include "qfax/kernel.h"

namespace qcore {
namespace {

constexpr int32_t kFileBase = 16;
constexpr int32_t kMemoryBase = 0x20000000;
constexpr int32_t kStreamBase = 0x40000000;
constexpr int32_t kMaxSlots = 0x1000000;

enum class Kind { File, MemoryRead, MemoryWrite };

struct Entry {
    Kind kind = Kind::File;
    int fd = -1;
    // Memory files.
    uint8_t* block = nullptr;
    uint64_t blockSize = 0;
    int64_t position = 0;
    uint64_t extent = 0;  // the size all writes so far needed
};

// The table's slots live in chunks that are made once and never move or go
// away, so an open costs no heap entry and a lookup takes no lock: it reads
// the chunk pointer and the slot's live flag. Free slots form a list through
// the slots themselves, the last freed taken first. Adding and removing
// take gHandleLock, a biased lock: the thread that does most of the opening
// and closing pays no atomic operation for it.
constexpr int32_t kChunkBits = 8;
constexpr int32_t kChunkSlots = 1 << kChunkBits;
constexpr int32_t kChunkCount = kMaxSlots / kChunkSlots;

struct Slot {
    std::atomic<bool> live{false};
    int32_t nextFree = -1;
    Entry entry;
};

std::atomic<Slot*> gChunks[kChunkCount] = {};
int32_t gSlotsMade = 0;  // slots handed out at least once
int32_t gFreeHead = -1;  // the free list
int64_t gOpenFiles = 0;
int64_t gOpenMemoryFiles = 0;

inline Slot* SlotAt(int32_t slot) {
    Slot* chunk = gChunks[slot >> kChunkBits].load(std::memory_order_acquire);
    return chunk ? chunk + (slot & (kChunkSlots - 1)) : nullptr;
}

// The entry's fields come one by one (and are stored one by one): an Entry
// built by the caller and copied in whole would be read back by wide loads
// that wait for its narrow stores to reach the cache.
int32_t AddEntry(Kind kind, int fd, uint8_t* block, uint64_t blockSize) {
    BiasedLock::Guard lock(gHandleLock);
    int32_t slot;
    Slot* place;
    if (gFreeHead >= 0) {
        slot = gFreeHead;
        place = SlotAt(slot);
        gFreeHead = place->nextFree;
    } else {
        if (gSlotsMade >= kMaxSlots) return -1;
        slot = gSlotsMade;
        std::atomic<Slot*>& chunk = gChunks[slot >> kChunkBits];
        if (!chunk.load(std::memory_order_relaxed)) {
            Slot* made = new (std::nothrow) Slot[kChunkSlots];
            if (!made) return -1;
            chunk.store(made, std::memory_order_release);
        }
        ++gSlotsMade;
        place = SlotAt(slot);
    }
    place->nextFree = -1;
    Entry& entry = place->entry;
    entry.kind = kind;
    entry.fd = fd;
    entry.block = block;
    entry.blockSize = blockSize;
    entry.position = 0;
    entry.extent = 0;
    place->live.store(true, std::memory_order_release);
    (kind == Kind::File ? gOpenFiles : gOpenMemoryFiles) += 1;
    return slot;
}

// The entry behind a handle of the given base, or null.
Entry* Find(int32_t handle, int32_t base) {
    if (handle < base || handle - base >= kMaxSlots) return nullptr;
    Slot* place = SlotAt(handle - base);
    if (!place || !place->live.load(std::memory_order_acquire)) return nullptr;
    return &place->entry;
}

// An entry that reads, writes and seeks: a file or a memory file's stream.
Entry* FindStream(int32_t handle) {
    Entry* entry = Find(handle, kFileBase);
    if (entry && entry->kind == Kind::File && handle < kMemoryBase) return entry;
    entry = Find(handle, kStreamBase);
    if (entry && entry->kind != Kind::File) return entry;
    return nullptr;
}

// Takes the entry out of the table when its kind fits: false when it does
// not, or when there is none. `keep` reads what the caller needs of the
// entry while the slot is still its own.
template <typename Keep>
bool Remove(int32_t handle, int32_t base, bool memory, Keep keep) {
    if (handle < base || handle - base >= kMaxSlots) return false;
    const int32_t slot = handle - base;
    BiasedLock::Guard lock(gHandleLock);
    Slot* place = slot < gSlotsMade ? SlotAt(slot) : nullptr;
    if (!place || !place->live.load(std::memory_order_relaxed)) return false;
    if ((place->entry.kind != Kind::File) != memory) return false;
    keep(place->entry);
    place->live.store(false, std::memory_order_release);
    place->nextFree = gFreeHead;
    gFreeHead = slot;
    (memory ? gOpenMemoryFiles : gOpenFiles) -= 1;
    return true;
}

constexpr int32_t kKnownFlags = 0x3 | KERNEL_OPEN_APPEND | KERNEL_OPEN_CREATE |
                                KERNEL_OPEN_TRUNCATE | KERNEL_OPEN_EXCLUSIVE | KERNEL_OPEN_TEXT |
                                KERNEL_OPEN_BINARY;
constexpr int32_t kKnownPermissions = KERNEL_PERMISSION_READ | KERNEL_PERMISSION_WRITE;

// The POSIX flags for the Windows-numbered ones, or -1 when they are refused.
int MapOpenFlags(int32_t flags) {
    if (flags & ~kKnownFlags) return -1;
    int posix;
    switch (flags & 0x3) {
        case KERNEL_OPEN_READ:
            posix = O_RDONLY;
            break;
        case KERNEL_OPEN_WRITE:
            posix = O_WRONLY;
            break;
        case KERNEL_OPEN_READ_WRITE:
            posix = O_RDWR;
            break;
        default:
            return -1;
    }
    // Truncating needs write access.
    if ((flags & KERNEL_OPEN_TRUNCATE) && (flags & 0x3) == KERNEL_OPEN_READ) return -1;
    if (flags & KERNEL_OPEN_APPEND) posix |= O_APPEND;
    if (flags & KERNEL_OPEN_CREATE) {
        posix |= O_CREAT;
        // Exclusive applies only to creation.
        if (flags & KERNEL_OPEN_EXCLUSIVE) posix |= O_EXCL;
    }
    if (flags & KERNEL_OPEN_TRUNCATE) posix |= O_TRUNC;
#if defined(O_CLOEXEC)
    posix |= O_CLOEXEC;
#elif defined(O_NOINHERIT)
    posix |= O_NOINHERIT;  // the same for processes that Windows starts
#endif
#ifdef O_BINARY
    // Windows opens in text mode unless told otherwise; files are bytes.
    posix |= O_BINARY;
#endif
    return posix;
}

// The C library's open of a UTF-8 name. On Windows the narrow open reads
// the name in the ANSI code page, so the name goes to the wide open in UTF-16;
// a name that is not valid UTF-8 opens nothing.
int OpenPath(const char* name, int flags, mode_t mode) {
#if defined(_WIN32)
    int units = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, nullptr, 0);
    std::wstring wide(units > 0 ? static_cast<size_t>(units) : 0, L'\0');
    if (units <= 0 || ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, wide.data(),
                                            units) != units) {
        errno = EINVAL;  // not EINTR: the caller must not retry
        return -1;
    }
    return ::_wopen(wide.c_str(), flags, static_cast<int>(mode));
#else
    return ::open(name, flags, mode);
#endif
}

int32_t OpenFile(const char* name, int32_t openFlags, int32_t permission) {
    if (!name || (permission & ~kKnownPermissions)) return -1;
    int flags = MapOpenFlags(openFlags);
    if (flags < 0) return -1;
    // A created file stays readable by its owner even with the write
    // permission alone.
    mode_t mode = (permission & KERNEL_PERMISSION_WRITE) ? 0666 : 0444;
    int fd;
    do {
        fd = OpenPath(name, flags, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    struct stat info;
    if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        ::close(fd);
        return -1;
    }
    int32_t slot = AddEntry(Kind::File, fd, nullptr, 0);
    if (slot < 0) {
        ::close(fd);
        return -1;
    }
    return kFileBase + slot;
}

// Moves `count` bytes through read or write, going on after interruptions and
// partial transfers; stops early at end of file. Returns the bytes moved, or
// -1 when a failure came before any byte.
template <typename Transfer, typename Bytes>
int32_t TransferFd(Transfer transfer, int fd, Bytes* bytes, int32_t count) {
    int32_t done = 0;
    while (done < count) {
        ssize_t moved = transfer(fd, bytes + done, static_cast<size_t>(count - done));
        if (moved < 0) {
            if (errno == EINTR) continue;
            return done > 0 ? done : -1;
        }
        if (moved == 0) break;
        done += static_cast<int32_t>(moved);
    }
    return done;
}

int32_t ReadFd(int fd, uint8_t* buffer, int32_t count) {
    return TransferFd(::read, fd, buffer, count);
}

int32_t WriteFd(int fd, const uint8_t* bytes, int32_t count) {
    return TransferFd(::write, fd, bytes, count);
}

// Copies count bytes. On x86-64, by 16-byte loads and stores: this
// machine's memcpy (rep movsb at these sizes) left a decode that reads the
// copied coded bytes next 2-5% slower, more than the copy itself takes.
inline void CopyOut(uint8_t* to, const uint8_t* from, uint64_t count) {
#if defined(__SSE2__)
    uint64_t i = 0;
    for (; i + 32 <= count; i += 32) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i + 16));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), a);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i + 16), b);
    }
    std::memcpy(to + i, from + i, count - i);
#else
    std::memcpy(to, from, count);
#endif
}

int32_t ReadMemory(Entry& entry, uint8_t* buffer, int32_t count) {
    uint64_t end = entry.kind == Kind::MemoryRead
                       ? entry.blockSize
                       : (entry.extent < entry.blockSize ? entry.extent : entry.blockSize);
    uint64_t position = static_cast<uint64_t>(entry.position);
    if (position >= end) return 0;
    uint64_t take = end - position;
    if (take > static_cast<uint64_t>(count)) take = static_cast<uint64_t>(count);
    CopyOut(buffer, entry.block + position, take);
    entry.position += static_cast<int64_t>(take);
    return static_cast<int32_t>(take);
}

// Stores what fits in the block; the position and the needed size move on
// by the whole count, as they would in a file without an end.
int32_t WriteMemory(Entry& entry, const uint8_t* bytes, int32_t count) {
    if (entry.kind != Kind::MemoryWrite) return -1;
    uint64_t position = static_cast<uint64_t>(entry.position);
    // Bytes skipped by a seek past the end read as zeros, as in a file.
    if (position > entry.extent && entry.extent < entry.blockSize) {
        uint64_t gapEnd = position < entry.blockSize ? position : entry.blockSize;
        std::memset(entry.block + entry.extent, 0, gapEnd - entry.extent);
    }
    uint64_t stored = 0;
    if (position < entry.blockSize) {
        stored = entry.blockSize - position;
        if (stored > static_cast<uint64_t>(count)) stored = static_cast<uint64_t>(count);
        std::memcpy(entry.block + position, bytes, stored);
    }
    uint64_t end = position + static_cast<uint64_t>(count);
    if (end > entry.extent) entry.extent = end;
    entry.position = static_cast<int64_t>(end);
    return static_cast<int32_t>(stored);
}

int32_t SeekTarget(int64_t base, int32_t offset) {
    int64_t target = base + offset;
    return (target < 0 || target > INT32_MAX) ? -1 : static_cast<int32_t>(target);
}

int32_t SeekFd(int fd, int32_t offset, int32_t origin) {
    off_t current = ::lseek(fd, 0, SEEK_CUR);
    if (current < 0) return -1;
    int64_t base;
    if (origin == 0) {
        base = 0;
    } else if (origin == 1) {
        base = current;
    } else {
        struct stat info;
        if (::fstat(fd, &info) != 0) return -1;
        base = info.st_size;
    }
    int32_t target = SeekTarget(base, offset);
    if (target < 0) return -1;
    return ::lseek(fd, target, SEEK_SET) == target ? target : -1;
}

int32_t SeekMemory(Entry& entry, int32_t offset, int32_t origin) {
    int64_t base =
        origin == 0 ? 0
        : origin == 1
            ? entry.position
            : static_cast<int64_t>(entry.kind == Kind::MemoryRead ? entry.blockSize : entry.extent);
    int32_t target = SeekTarget(base, offset);
    if (target >= 0) entry.position = target;
    return target;
}

}  // namespace

int64_t CountOpenFiles() {
    BiasedLock::Guard lock(gHandleLock);
    return gOpenFiles;
}

int64_t CountOpenMemoryFiles() {
    BiasedLock::Guard lock(gHandleLock);
    return gOpenMemoryFiles;
}

}  // namespace qcore

using namespace qcore;

extern "C" QCORE_EXPORT int32_t QFAX_KERNEL_CALL KernelOpenFile(const char* name, int32_t openFlags,
                                                                int32_t permission) {
    Call call = Enter(Service::OpenFile, name, openFlags, permission);
    if (call.forced) return Leave(call, call.forcedResult());
    return Leave(call, OpenFile(name, openFlags, permission));
}

extern "C" QCORE_EXPORT int32_t QFAX_KERNEL_CALL KernelCloseFile(int32_t handle) {
    Call call = Enter(Service::CloseFile, handle);
    if (call.forced) return Leave(call, call.forcedResult());
    if (handle >= kMemoryBase) return Leave(call, int32_t{-1});
    int fd = -1;
    if (!Remove(handle, kFileBase, false, [&](const Entry& entry) { fd = entry.fd; }))
        return Leave(call, int32_t{-1});
    // The descriptor is released whatever close reports; retrying would
    // risk closing a descriptor another thread has just been given.
    int result = ::close(fd);
    return Leave(call, int32_t{result == 0 ? 1 : -1});
}

extern "C" QCORE_EXPORT int32_t QFAX_KERNEL_CALL KernelReadFile(int32_t handle, void* buffer,
                                                                int32_t count) {
    Call call = Enter(Service::ReadFile, handle, buffer, count);
    if (call.forced) return Leave(call, call.forcedResult());
    if (count < 0 || (count > 0 && !buffer)) return Leave(call, int32_t{-1});
    Entry* entry = FindStream(handle);
    if (!entry) return Leave(call, int32_t{-1});
    if (call.transferLimit() >= 0 && count > call.transferLimit()) count = call.transferLimit();
    if (count == 0) return Leave(call, int32_t{0});
    uint8_t* out = static_cast<uint8_t*>(buffer);
    int32_t got =
        entry->kind == Kind::File ? ReadFd(entry->fd, out, count) : ReadMemory(*entry, out, count);
    return Leave(call, got);
}

extern "C" QCORE_EXPORT int32_t QFAX_KERNEL_CALL KernelWriteFile(int32_t handle, const void* bytes,
                                                                 int32_t count) {
    Call call = Enter(Service::WriteFile, handle, bytes, count);
    if (call.forced) return Leave(call, call.forcedResult());
    if (count < 0 || (count > 0 && !bytes)) return Leave(call, int32_t{-1});
    Entry* entry = FindStream(handle);
    if (!entry) return Leave(call, int32_t{-1});
    if (call.transferLimit() >= 0 && count > call.transferLimit()) count = call.transferLimit();
    if (count == 0) return Leave(call, int32_t{0});
    const uint8_t* in = static_cast<const uint8_t*>(bytes);
    int32_t put =
        entry->kind == Kind::File ? WriteFd(entry->fd, in, count) : WriteMemory(*entry, in, count);
    return Leave(call, put);
}

extern "C" QCORE_EXPORT int32_t QFAX_KERNEL_CALL KernelSeekFile(int32_t handle, int32_t offset,
                                                                int32_t origin) {
    Call call = Enter(Service::SeekFile, handle, offset, origin);
    if (call.forced) return Leave(call, call.forcedResult());
    if (origin < 0 || origin > 2) return Leave(call, int32_t{-1});
    Entry* entry = FindStream(handle);
    if (!entry) return Leave(call, int32_t{-1});
    int32_t position = entry->kind == Kind::File ? SeekFd(entry->fd, offset, origin)
                                                 : SeekMemory(*entry, offset, origin);
    return Leave(call, position);
}

extern "C" QCORE_EXPORT int32_t QFAX_KERNEL_CALL KernelOpenMemoryFile(int32_t* memoryHandle,
                                                                      int32_t* fileHandle,
                                                                      int32_t mode, intptr_t first,
                                                                      intptr_t second) {
    Call call = Enter(Service::OpenMemoryFile, memoryHandle, fileHandle, mode, first, second);
    if (memoryHandle) *memoryHandle = -1;
    if (fileHandle) *fileHandle = -1;
    if (call.forced) return Leave(call, call.forcedResult());
    if (!memoryHandle || !fileHandle || (mode != KERNEL_MEMORY_READ && mode != KERNEL_MEMORY_WRITE))
        return Leave(call, int32_t{-1});
    intptr_t address = mode == KERNEL_MEMORY_READ ? first : second;
    intptr_t size = mode == KERNEL_MEMORY_READ ? second : first;
    if (size < 0 || static_cast<uint64_t>(size) > UINT32_MAX || (size > 0 && address == 0))
        return Leave(call, int32_t{-1});
    int32_t slot = AddEntry(mode == KERNEL_MEMORY_READ ? Kind::MemoryRead : Kind::MemoryWrite, -1,
                            reinterpret_cast<uint8_t*>(address), static_cast<uint64_t>(size));
    if (slot < 0) return Leave(call, int32_t{-1});
    *memoryHandle = kMemoryBase + slot;
    *fileHandle = kStreamBase + slot;
    return Leave(call, int32_t{1});
}

extern "C" QCORE_EXPORT int32_t QFAX_KERNEL_CALL KernelCloseMemoryFile(int32_t memoryHandle,
                                                                       uint32_t* finalSize,
                                                                       void** block) {
    Call call = Enter(Service::CloseMemoryFile, memoryHandle, finalSize, block);
    if (call.forced) return Leave(call, call.forcedResult());
    if (memoryHandle >= kStreamBase) return Leave(call, int32_t{-1});
    uint64_t size = 0;
    const auto keep = [&](const Entry& entry) {
        size = entry.blockSize;
        if (entry.kind == Kind::MemoryWrite && entry.extent > size) size = entry.extent;
    };
    if (!Remove(memoryHandle, kMemoryBase, true, keep)) return Leave(call, int32_t{-1});
    if (size > UINT32_MAX) size = UINT32_MAX;
    if (finalSize) *finalSize = static_cast<uint32_t>(size);
    // The block stays where the caller put it: *block is left as it was.
    return Leave(call, static_cast<int32_t>(size > INT32_MAX ? INT32_MAX : size));
}
