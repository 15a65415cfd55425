// The encoder's coded output writer and row scan, shared by the two line
// encoders.
//
// Coded bits form one stream, first bit first. They gather in an
// accumulator and leave it 16 bits at a time as two bytes of outputBuffer.
// The state keeps them in its 32-bit form (pending bits in bits 16 upward,
// the earliest highest); the line encoders keep them in a local OutputCursor,
// 64 bits wide, while they code a line and store them back before they return
// or call each other.
#pragma once

#include <cstdint>
#include <cstring>

#include "encoder/code_tables.h"
#include "encoder/encoder.h"

namespace qfax {

struct OutputCursor {
    uint64_t bits;   // pending bits from bit 63 down, zeros below them
    uint32_t count;  // pending bits: 0..15 between codes
    uint32_t pendingBytes;
    uint8_t* buffer;
    EncoderState* state;
};

// The state keeps the pending bits in bits 16 upward of its accumulator, the
// earliest highest, and the bits still free in the current 16-bit unit.
inline OutputCursor LoadCursor(EncoderState* state) {
    const uint32_t count = state->freeBits < 16 ? 16 - state->freeBits : 0;
    const uint64_t bits =
        count == 0 ? 0 : static_cast<uint64_t>(state->accumulator >> 16) << (64 - count);
    return OutputCursor{bits, count, state->pendingBytes, state->outputBuffer, state};
}

inline void StoreCursor(const OutputCursor& out) {
    out.state->accumulator =
        out.count == 0 ? 0 : static_cast<uint32_t>(out.bits >> (64 - out.count)) << 16;
    out.state->freeBits = 16 - out.count;
    out.state->pendingBytes = out.pendingBytes;
}

// Bits still free in the current 16-bit unit, 1..16.
inline uint32_t FreeBits(const OutputCursor& out) { return 16 - out.count; }

// Hands the first `count` bytes of outputBuffer to the kernel, bit-reversed
// first when the stream is least significant bit first.
void WriteOut(EncoderState* state, uint32_t count);

// Writes out a full buffer inside a line so that the next 16-bit unit has
// room; returns the new pendingBytes (0). Only very wide, busy rows get here.
uint32_t WriteOutWithinLine(EncoderState* state, uint32_t pendingBytes);

// Stores the first 16 pending bits (count >= 16) as the next two bytes.
inline void StoreUnit(OutputCursor& out) {
    if (out.pendingBytes > kOutputBufferBytes - 2) [[unlikely]]
        out.pendingBytes = WriteOutWithinLine(out.state, out.pendingBytes);
    out.buffer[out.pendingBytes] = static_cast<uint8_t>(out.bits >> 56);
    out.buffer[out.pendingBytes + 1] = static_cast<uint8_t>(out.bits >> 48);
    out.pendingBytes += 2;
    out.bits <<= 16;
    out.count -= 16;
}

// Appends a code; a 16-bit unit leaves as two bytes once it is full. While
// 8 bytes of the buffer are free the pending bits are stored every time and
// the unit counted only when full, so no branch depends on the code lengths;
// the bytes stored past the full units are overwritten later.
inline void AppendCode(OutputCursor& out, CodeWord code) {
    out.bits |= static_cast<uint64_t>(code & 0xFFFFu) << (48 - out.count);
    out.count += code >> 16;
    if (out.pendingBytes <= kOutputBufferBytes - 8) [[likely]] {
        const uint64_t big = __builtin_bswap64(out.bits);
        std::memcpy(out.buffer + out.pendingBytes, &big, sizeof big);
        const uint32_t full = out.count >> 4;  // 1 when the unit is full
        out.pendingBytes += 2 * full;
        out.bits <<= 16 * full;
        out.count -= 16 * full;
    } else if (out.count >= 16) {
        StoreUnit(out);
    }
}

// Appends up to 24 bits at once: `field` holds them left-aligned in its low
// 24 bits, `length` counts them. Between codes fewer than 16 bits are
// pending, so at most two full units leave here.
inline void AppendField24(OutputCursor& out, uint32_t field, uint32_t length) {
    out.bits |= static_cast<uint64_t>(field) << (40 - out.count);
    out.count += length;
    if (out.pendingBytes <= kOutputBufferBytes - 8) [[likely]] {
        const uint64_t big = __builtin_bswap64(out.bits);
        std::memcpy(out.buffer + out.pendingBytes, &big, sizeof big);
        const uint32_t full = out.count >> 4;  // units now full: 0, 1 or 2
        out.pendingBytes += 2 * full;
        out.bits <<= 16 * full;
        out.count -= 16 * full;
    } else {
        while (out.count >= 16) StoreUnit(out);
    }
}

// Appends up to 48 bits at once: `field` holds them left-aligned (from bit
// 63 down), `length` counts them. Between codes fewer than 16 bits are
// pending, so at most three full units leave here.
inline void AppendField48(OutputCursor& out, uint64_t field, uint32_t length) {
    out.bits |= field >> out.count;
    out.count += length;
    if (out.pendingBytes <= kOutputBufferBytes - 8) [[likely]] {
        const uint64_t big = __builtin_bswap64(out.bits);
        std::memcpy(out.buffer + out.pendingBytes, &big, sizeof big);
        const uint32_t full = out.count >> 4;  // units now full: 0 to 3
        out.pendingBytes += 2 * full;
        out.bits <<= 16 * full;
        out.count -= 16 * full;
    } else {
        while (out.count >= 16) StoreUnit(out);
    }
}

// n zero bits, 0..7.
inline void AppendZeroBits(OutputCursor& out, uint32_t n) { AppendCode(out, n << 16); }

// Writes out the buffer when more than kWriteOutThreshold bytes are pending;
// run once at the start of every line. Pending accumulator bits stay.
inline void FlushIfFull(OutputCursor& out) {
    if (out.pendingBytes > kWriteOutThreshold) {
        WriteOut(out.state, out.pendingBytes);
        out.pendingBytes = 0;
    }
}

// Codes a run of `colour` (0 white, 1 black): 2560 codes while the run is at
// least 2560, then a make-up code when it is at least 64, then the
// terminating code.
inline void CodeRun(OutputCursor& out, uint32_t run, uint32_t colour) {
    while (run >= 2560) [[unlikely]] {
            AppendCode(out, kMakeUp2560Code);
            run -= 2560;
        }
    if (run >= 64) {
        AppendCode(out, MakeUpCodesByColour[colour][run >> 6]);
        run &= 63;
    }
    AppendCode(out, TerminatingCodesByColour[colour][run]);
}

// Fills codingLine with the row's ChangeList: for every pixel whose colour
// differs from the one before it (the pixel before the first counting as
// white), width minus its position; then three zeros.
void ScanRow(EncoderState* state, const uint8_t* row);

// Entries each line block holds for a row of `width` pixels.
inline constexpr uint32_t LineEntries(int32_t width) {
    return width > 99997 ? static_cast<uint32_t>(width) + 3 : 100000;
}

}  // namespace qfax
