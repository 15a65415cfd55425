// CCITT encoder: turns packed 1-bit rows into T.4 / T.6 coded bytes and hands
// them to the kernel's file-writing service.
//
// A saving driver owns one EncoderState per coded stream (a file, a memory
// block, one strip or tile): zero it, EncoderOpen, one line encoder call per
// row, EncoderClose (also after a failed open). The format code selects the
// framing:
//   66   Group 3 1D, opening EOL, byte-aligned EOL after every line, two closing EOLs
//   67   Group 3 with tag bits, K = 4 (lines 0, 4, 8, ... 1D), framed as 66
//   117  EOL, tag 1, one 1D line, EOL, tag 0, then 2D lines without EOLs, two EOLs
//   162  1D lines each padded to a byte boundary, no EOLs
//   any other: Group 4, 2D lines only, ended by two EOLs
// Line encoder per row: EncodeGroup3Line for 66, 67, 162 and the first two
// rows of 117 (switch to EncodeTwoDimLine once lineCount >= 2); every other
// code EncodeTwoDimLine.
//
// Rows: ceil(width / 8) bytes, most significant bit first, 1 = black; bits
// beyond the width are ignored. Widths of 0 or less must not be passed.
#pragma once

#include <cstdint>

namespace qfax {

// Encoder flags (bits of EncoderState::flags).
inline constexpr uint32_t kEncoderLsbFirst = 1;  // every coded byte least significant bit first
inline constexpr uint32_t kEncoderBytePadding =
    2;  // final padding ends at a byte, not a 16-bit unit

// Size of the output buffer and the fill level above which a line starts by
// writing it out.
inline constexpr uint32_t kOutputBufferBytes = 200000;
inline constexpr uint32_t kWriteOutThreshold = 184000;

// The state of one coded stream. Provided zeroed by its owner.
struct EncoderState {
    int32_t formatCode;
    uint32_t lineCount;      // lines begun by EncodeGroup3Line for 67 and 117
    uint32_t flags;          // kEncoderLsbFirst, kEncoderBytePadding
    int32_t width;           // pixels per row
    int32_t* referenceLine;  // ChangeList of the previous line
    int32_t* codingLine;     // ChangeList of the line being coded
    int32_t output;          // kernel file handle
    uint8_t* outputBuffer;   // kOutputBufferBytes coded bytes not yet written
    uint32_t accumulator;    // pending bits in bits 16 upward, earliest highest
    uint32_t freeBits;       // bits still free in the current 16-bit unit, 1..16
    uint32_t pendingBytes;   // bytes in outputBuffer not yet written
    int32_t totalBytes;      // bytes handed to KernelWriteFile since open
    void* owner;             // the caller's request record or null; not read
};

// Allocates the line and output blocks and starts the stream. Returns 0 when
// ready, 1 when a block could not be allocated (call EncoderClose anyway: it
// frees what was obtained and writes nothing).
int32_t EncoderOpen(void* owner, EncoderState* state, int32_t formatCode, int32_t width,
                    uint32_t flags, int32_t output);

// Ends the coded data by format code, writes everything still pending and
// frees the blocks. totalBytes then holds the stream's size. Safe on a state
// whose open failed and when called again.
void EncoderClose(EncoderState* state);

// Codes one row for the Group 3 format codes (66, 67, 117, 162).
void EncodeGroup3Line(EncoderState* state, const uint8_t* row);

// Codes one row as a two-dimensional line against the previous one (no EOL,
// tag bit or fill bits). Group 4 rows and rows of 117 from the third on.
void EncodeTwoDimLine(EncoderState* state, const uint8_t* row);

}  // namespace qfax
