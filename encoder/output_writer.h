// The encoder's coded output writer and row scan, shared by the two line
// encoders.
//
// Coded bits form one stream, first bit first. They gather in a 32-bit
// accumulator (pending bits in bits 16 upward, the earliest highest) and
// leave it 16 bits at a time as two bytes of outputBuffer. The line encoders
// keep the writer's fields in a local OutputCursor while they code a line and
// store them back before they return or call each other.
#pragma once

#include <cstdint>

#include "encoder/code_tables.h"
#include "encoder/encoder.h"

namespace qfax {

struct OutputCursor {
  uint32_t accumulator;
  uint32_t freeBits;
  uint32_t pendingBytes;
  uint8_t* buffer;
  EncoderState* state;
};

inline OutputCursor LoadCursor(EncoderState* state) {
  return OutputCursor{state->accumulator, state->freeBits, state->pendingBytes,
                      state->outputBuffer, state};
}

inline void StoreCursor(const OutputCursor& out) {
  out.state->accumulator = out.accumulator;
  out.state->freeBits = out.freeBits;
  out.state->pendingBytes = out.pendingBytes;
}

// Hands the first `count` bytes of outputBuffer to the kernel, bit-reversed
// first when the stream is least significant bit first.
void WriteOut(EncoderState* state, uint32_t count);

// Writes out a full buffer inside a line so that the next 16-bit unit has
// room; returns the new pendingBytes (0). Only very wide, busy rows get here.
uint32_t WriteOutWithinLine(EncoderState* state, uint32_t pendingBytes);

// Stores the accumulator's top 16 bits as the next two bytes.
inline void StoreUnit(OutputCursor& out) {
  if (out.pendingBytes > kOutputBufferBytes - 2) [[unlikely]]
    out.pendingBytes = WriteOutWithinLine(out.state, out.pendingBytes);
  out.buffer[out.pendingBytes] = static_cast<uint8_t>(out.accumulator >> 24);
  out.buffer[out.pendingBytes + 1] = static_cast<uint8_t>(out.accumulator >> 16);
  out.pendingBytes += 2;
}

inline void AppendCode(OutputCursor& out, CodeWord code) {
  const uint32_t length = code >> 16;
  out.accumulator |= code & 0xFFFFu;
  if (length < out.freeBits) {
    out.accumulator <<= length;
    out.freeBits -= length;
    return;
  }
  const uint32_t free = out.freeBits;
  out.accumulator <<= free;
  StoreUnit(out);
  out.accumulator <<= length - free;
  out.freeBits = free + 16 - length;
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
