// CCITT decoder: reads T.4 / T.6 coded bytes through a bit window and turns
// them into decoded lines (RunLines, codes/run_line.h).
//
// A loading driver owns one DecoderState per decoding run: zero it once,
// DecoderOpen (again for every strip or tile: the blocks are kept), then as
// many line-decoder calls as it needs lines, and finally DecoderClose(state, 1).
// The format code selects the line decoder:
//   66, 67, 117, 162  DecodeGroup3Lines
//   any other         DecodeTwoDimLines (Group 4)
//
// Output: each call writes complete RunLines one after another into `out`
// and returns how many. One call writes at most kMaxCallUnits 16-bit units,
// so every output buffer must hold kMinOutputBytes bytes. Damaged or short
// data never fails: the state stops (stopReason), the next call writes white
// lines, and the request's status word receives -62.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qfax/records.h"

namespace qfax {

// Why decoding stopped (DecoderState::stopReason).
enum DecoderStop : int32_t {
    StopNone = 0,         // decoding may go on
    StopInvalidCode = 1,  // an invalid code, or a line with far too many changes
    StopEndOfData = 2,    // a code ran past the last byte of the coded data
};

// How the next Group 3 line begins (DecoderState::lineStart). In the
// EOL-framed formats 66 and 67 every line after the first begins at an EOL
// (eleven zero bits or more and a 1, in the stream as it stands: a code
// before it may have taken some of its zero bits). Bits met where one is due
// (what is left of a damaged line that reached the width early or ran past
// it, junk) are skipped up to the next EOL, so that every later line keeps
// its row. Other formats, and 66 whose lines come without EOLs
// (DecoderState::linesWithoutEols), stay at LineStartFree.
enum LineStart : int32_t {
    LineStartFree = 0,          // the first line: it may begin with or without an EOL
    LineStartEolTaken = 1,      // the line before ended at an EOL, already consumed
    LineStartEolDue = 2,        // a one-dimensional line ended at the width: an EOL must
                                // come first, and one with a zero bit flipped will do
    LineStartEolDueStrict = 3,  // a two-dimensional line ended, or a damaged one: an
                                // EOL must come first, a whole one
};

inline constexpr uint32_t kDecoderMaxWidth = 200000;
inline constexpr uint32_t kInputBufferBytes = 200000;  // coded bytes held at once
inline constexpr uint32_t kLargeReadBytes = 200000;
inline constexpr uint32_t kSmallReadBytes = 2048;
// Coded bytes kept from before the input buffer (DecoderState::history): more
// than a window's worth (8 bytes) and the few bits before it.
inline constexpr uint32_t kHistoryBytes = 16;

// Entries of each change list. One line may append at most width +
// kLineEntrySlack entries (the closing zeros come on top); an append past that
// stops the state with StopInvalidCode. The rest is room for the decoder's
// loads of eight and more entries at once near the end of a list.
inline constexpr uint32_t kLineEntrySlack = 16;
inline constexpr uint32_t kChangeListEntries = kDecoderMaxWidth + kLineEntrySlack + 16;

// 16-bit output units (a line's count takes 2) a call starts with.
inline constexpr int32_t kCallBudgetUnits = 199998;
// The most units one call can write, and the output buffer size that follows.
// A line takes at most width + 25 units: width + 16 capped entries and the
// closing zero give width + 17 runs, a run above 65534 adds two units per
// piece (6 at most within 200000 pixels), and the count takes 2. A call goes
// on only while width + 2 units or more are left, and its first line starts
// with 199998 of them; so a single line of width 200000 is the most.
inline constexpr uint32_t kMaxCallUnits = kDecoderMaxWidth + 25;
inline constexpr size_t kMinOutputBytes = 2 * static_cast<size_t>(kMaxCallUnits);

// The state of one decoding run. Provided zeroed by its owner.
struct DecoderState {
    int32_t formatCode;        // 66, 67, 117, 162: Group 3 variants; anything else Group 4
    uint32_t tagWord;          // top bit 1: next Group 3 line one-dimensional, 0: two-dimensional
    int32_t lsbFirst;          // bit 0 set: coded bytes hold their first bit in bit 0
    uint32_t width;            // pixels per line; Group 3 lines may enlarge it to the byte
    int32_t* referenceLine;    // ChangeList of the previous line (kChangeListEntries)
    int32_t* codingLine;       // ChangeList being built (kChangeListEntries)
    int32_t source;            // kernel handle the coded bytes are read from
    uint8_t* inputBuffer;      // kInputBufferBytes coded bytes, first bit most significant
    uint32_t bitWindow;        // next coded bits, first bit in bit 31
    int32_t bitCount;          // valid bits of bitWindow beyond its top 16 (1..16)
    uint32_t bufferedBytes;    // valid bytes at the start of inputBuffer
    uint32_t readPosition;     // offset of the next byte to enter the window
    int32_t stopReason;        // DecoderStop; owners may set it back to StopNone
    uint32_t readSize;         // largest single read
    uint32_t totalRead;        // bytes obtained from the source since DecoderOpen
    uint32_t byteLimit;        // 0: no limit; else the most bytes read in total
    uint32_t refillThreshold;  // refill once readPosition is beyond this offset
    LoadRequest* request;      // receives -62 in its status word; may be null
    // Reader bookkeeping.
    int32_t sourceEnded;  // the source has nothing more: bufferedBytes is the real end
    uint32_t dirtyEnd;    // bytes of inputBuffer from bufferedBytes up to here are zero
    // The coded bytes just before inputBuffer's first (the last ones a refill
    // moved out), ending at history[kHistoryBytes - 1]; historyBytes of them
    // are real. The line decoders look back at them for the zero bits of an
    // EOL that a code before it took.
    uint8_t history[kHistoryBytes];
    uint32_t historyBytes;
    // Group 3 line framing.
    int32_t lineStart;  // LineStart of the next line
    // Nonzero: format 66 lines follow one another with no EOLs between them
    // (QFAX_FAXFLAG_NO_EOLS), so no line waits for an EOL. Set by the owner;
    // DecoderOpen leaves it as it is.
    int32_t linesWithoutEols;
};

// Opens (or reopens) the state on `file`, positioned at the coded data.
// Returns 1; -11 when width > 200000 (as unsigned; the state is untouched);
// -1 when a block cannot be allocated. An empty source gives 1 with
// stopReason StopEndOfData. smallSteps nonzero: reads of at most 2048 bytes.
int32_t DecoderOpen(LoadRequest* request, DecoderState* state, int32_t formatCode, uint32_t width,
                    int32_t lsbFirst, int32_t file, int32_t smallSteps, uint32_t byteLimit);

// release nonzero: frees the blocks. 0: keeps them for the next DecoderOpen.
void DecoderClose(DecoderState* state, int32_t release);

// Reader operations on the state's window. RefillInput compacts the buffer
// and reads more; it returns false when no unread byte is left and the
// source has nothing more. ConsumeBits (1 <= n <= 16) and AlignToByte return
// false, with stopReason StopEndOfData, when they would pass the last bit of
// the coded data.
bool RefillInput(DecoderState* state);
bool ConsumeBits(DecoderState* state, int32_t n);
bool AlignToByte(DecoderState* state);

// Line decoders: write up to linesWanted (>= 1) complete RunLines to `out`
// and return how many.
int32_t DecodeTwoDimLines(DecoderState* state, void* out, int32_t linesWanted);
int32_t DecodeGroup3Lines(DecoderState* state, void* out, int32_t linesWanted);

// Writes one all-white RunLine of `length` pixels at `out` (split into pieces
// above 65534) and returns the position after it.
uint8_t* EmitRun(uint32_t length, uint8_t* out);

// 16-bit units EmitRun writes for `length`.
uint32_t EmitRunUnits(uint32_t length);

// The line decoders come in two builds of the same source: one for every
// x86-64 processor and one that also uses BMI1, BMI2, LZCNT and MOVBE, chosen
// when the processor has them. Tests compare the two.
namespace decoder_testing {
// on: the plain build whatever the processor has.
void SetPlainLineDecoders(bool on);
// Whether this processor runs the wider build.
bool WideLineDecodersAvailable();
// off: the plain build, taking strings of vertical codes one code at a time
// (on by default: strings at once, in the build the processor runs).
void SetVerticalStrings(bool on);
// off: every Group 3 call goes through the Group 3 decoder, also one that
// begins with an EOL before a two-dimensional line (on by default: such a
// line goes straight to the two-dimensional decoder).
void SetGroup3Shortcut(bool on);
}  // namespace decoder_testing

}  // namespace qfax
