// Geometry and buffer sizes of the tiled loader and saver. Everything that
// comes from the caller's geometry is computed in 64 bits.
#pragma once

#include <cstdint>

#include "qfax/kernel.h"

namespace qfax::tiled {

// Widest tile both directions take: below this.
inline constexpr uint32_t kTileWidthLimit = 200000;

// Joined rows go to the callback in batches of this many 16-bit units
// divided by (width + 3), so that a batch of the longest lines fits.
inline constexpr int64_t kJoinedBatchUnits = 200000;

// The line buffer holds one decoder call's real maximum (400044 bytes) and a
// joined batch: 2 x max(width + 3, 201000) bytes.
inline constexpr int64_t kLineBufferMinUnits = 201000;

constexpr int64_t CeilDiv(int64_t value, int64_t divisor) {
    return value <= 0 ? 0 : (value + divisor - 1) / divisor;
}

// Bytes of one row of a tile: (tileWidth + 7) / 8.
constexpr int64_t TileRowBytes(uint32_t tileWidth) {
    return (static_cast<int64_t>(tileWidth) + 7) / 8;
}

constexpr int64_t LineBufferBytes(int64_t width) {
    const int64_t units = width + 3 > kLineBufferMinUnits ? width + 3 : kLineBufferMinUnits;
    return 2 * units;
}

// A block of `bytes` from the kernel; null when the size is beyond what the
// kernel's 32-bit size can ask for, or when the kernel has no memory.
inline void* AllocBlock(int64_t bytes) {
    if (bytes < 0 || bytes > static_cast<int64_t>(UINT32_MAX)) return nullptr;
    return KernelAllocMemory(static_cast<uint32_t>(bytes));
}

}  // namespace qfax::tiled
