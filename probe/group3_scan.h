// Group 3 readings (66, 67): lines sit between EOLs (eleven or more zeros,
// then a 1). A first pass decodes the one-dimensional lines without a width
// and takes the most common sum of runs as the width; a second pass decodes
// every line at that width (two-dimensional lines of 67 against the line
// above) and checks that each ends where an EOL or the end of the data
// follows. The tag bit after each EOL is what tells 67 from 66: read the
// other way the lines do not decode.
#pragma once

#include <cstdint>

#include "probe/coded_bits.h"
#include "probe/decision.h"
#include "probe/line_decoding.h"
#include "probe/probe.h"

namespace qfax::probe {

inline constexpr int32_t kSumSamples = 512;  // line sums the width is voted from

// A Group 3 scan. width 0: the one-dimensional lines are decoded without a
// width and their sums collected; two-dimensional lines are passed over.
struct Group3Scan {
    int32_t format = 66;
    int32_t width = 0;
    int32_t maxLines = kProbeMaxLines;
    bool windowCut = false;  // the data stops at the window, not at its end
    int32_t good = 0;
    int32_t bad = 0;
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

void TryGroup3(const Window& w, LineWork& work, const Known& known, int32_t format, bool lsbFirst,
               int32_t maxLines, Finding& best);

}  // namespace qfax::probe
