// Group 3 readings (66, 67): lines between EOLs. A first scan decodes the
// one-dimensional lines without a width and takes the most common sum of
// runs as the width; a second decodes every line at that width
// (two-dimensional lines of 67 against the line above) and checks that each
// ends where an EOL or the end of the data follows. The tag bit after each
// EOL is what tells 67 from 66: read the other way the lines do not decode.
#pragma once

#include <cstdint>

#include "probe/coded_bits.h"
#include "probe/decision.h"
#include "probe/line_decoding.h"

namespace qfax::probe {

inline constexpr int32_t kSumSamples = 512;  // line sums the width is voted from

// A Group 3 scan. width 0: the one-dimensional lines are decoded without a
// width and their sums collected; two-dimensional lines are passed over.
struct Group3Scan {
    int32_t format = 66;
    int32_t width = 0;
    int32_t maxLines = kMaxPageLines;
    uint64_t maxBits = ~uint64_t{0};  // a line that starts past them is not read
    bool windowCut = false;           // the data stops at the window, not at its end
    bool throughDamage = false;       // count every line to the end of the page, damaged or not
    int32_t good = 0;
    int32_t bad = 0;
    int32_t twoDimLines = 0;  // good lines after a tag bit 0
    int32_t eols = 0;
    int32_t widthFound = 0;
    bool firstGood = false;   // the line at the start of the data decoded cleanly
    bool leadingEol = false;  // the data opens with an EOL
    Stop stop = Stop::DataEnd;
    int32_t sumCount = 0;
    int32_t sums[kSumSamples];
};

void ScanGroup3(BitSource& s, LineWork& work, Group3Scan& g);

// Whether the window holds enough EOLs for a Group 3 reading in this bit order.
bool HasGroup3Eols(const Window& w, bool lsbFirst);

// Offers the reading of `coded` as `format` (66 or 67) in one bit order.
void TryGroup3(const Coded& coded, LineWork& work, const Known& known, int32_t format,
               bool lsbFirst, int32_t maxLines, Candidates& candidates);

}  // namespace qfax::probe
