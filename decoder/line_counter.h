// Counting pass over Group 4 data: follows the changing elements of every
// line, as DecodeTwoDimLines does, but writes no RunLines. It stops at the
// end of block, at the end of the data, at a line cap, or at the first code
// that the line decoder would only get past by repairing the line (damage,
// extension codes, an EOL inside a line, elements past the line end).
#pragma once

#include <cstdint>

#include "decoder/decoder.h"

namespace qfax {

enum class CountEnd : int32_t {
    EndOfBlock = 0,  // the EOFB (lines before it counted, a started line too)
    EndOfData = 1,   // the data ended (only complete lines counted)
    LineCap = 2,     // maxLines lines counted
    Refused = 3,     // a code the count does not vouch for
};

struct LineCount {
    int32_t lines;  // complete lines before the stop
    CountEnd end;
    uint64_t bitsRead;  // coded bits consumed from the start of the data
};

// Counts the lines of an open Group 4 state (DecoderOpen with format 68)
// from its position on. The state is left wherever the count stopped.
LineCount CountTwoDimLines(DecoderState* state, int32_t maxLines);

}  // namespace qfax
