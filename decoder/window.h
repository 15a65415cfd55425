// The line decoders' working copy of the reader's bit window: 64 bits wide,
// held in locals for a whole call and stored back into the state (in its
// 32-bit form) on every way out.
#pragma once

#include <cstdint>

#include "decoder/decoder.h"

namespace qfax {

struct Window {
    uint64_t bits;     // next coded bits, first in bit 63; bits past `count` are
                       // zero or the true bits that follow
    int64_t count;     // real bits at the top of `bits`; below 0 once a consume
                       // has passed the last bit of the coded data
    int64_t position;  // next byte of the input buffer to enter the window
    int64_t fastEnd;   // last position from which 8 bytes may be taken directly
};

// Consumers keep at least this many real bits in the window while data lasts.
inline constexpr int64_t kWindowLow = 32;

// Takes the state's window (filling it when short). The state must be open.
Window LoadWindow(DecoderState* state);
// Stores the window back into the state's fields.
void StoreWindow(DecoderState* state, const Window& window);
// Tops the window up to kWindowLow bits or more, refilling the input buffer
// as needed; at the end of the data it adds nothing. count stays below 0 when
// it was. In place: the decoders keep the window's fields in registers, and a
// window passed and returned by value goes through the stack in pieces of a
// size that the loads after them cannot take from the store queue.
void FillWindow(DecoderState* state, Window& window);
int64_t WindowFastEnd(const DecoderState* state);
// Refills the input, keeping every byte from the window's position on, until
// `bytes` bytes (no more than a read holds) are buffered from there or the
// source has ended. The window's position follows its bytes.
void BufferAhead(DecoderState* state, Window& window, uint32_t bytes);
// The first bit of the input the buffer and its history hold, as a bit of
// the buffer (0 or below: DecoderState::history).
int64_t FirstInputBit(const DecoderState* state);
// The n (1 to 25) bits of the input from bit `at` of the buffer on (below 0:
// in the history), the first of them the most significant; bits outside the
// history and the buffered data read as zeros.
uint32_t InputBitsAt(const DecoderState* state, int64_t at, int n);

}  // namespace qfax
