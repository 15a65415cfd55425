// Group 4 readings (68): no EOLs until the EOFB. Each candidate width decodes
// the first lines from an all-white reference line; a wrong width soon meets
// a code that does not fit. Candidates: the standard fax widths, then,
// narrowest first, the widths at which a decode at the largest width placed
// a changing element further right than any before it failed (the true width
// is among them when a line is coded up to its end), and one past the
// rightmost element.
#pragma once

#include <cstdint>

#include "probe/coded_bits.h"
#include "probe/decision.h"
#include "probe/line_decoding.h"

namespace qfax::probe {

inline constexpr int32_t kRecordSlots = 64;  // rightmost-so-far positions kept

// Changing elements placed further right than any before them, the most
// recent kRecordSlots of them, each with the line it was placed on.
struct Records {
    int32_t highest = -1;
    int32_t count = 0;  // all records seen; the last kRecordSlots are kept
    int32_t slots[kRecordSlots];
    int32_t lines[kRecordSlots];
};

struct Group4Scan {
    int32_t width = 0;
    int32_t maxLines = kMaxPageLines;
    uint64_t maxBits = ~uint64_t{0};  // a line that starts past them is not read
    int32_t lines = 0;
    Stop stop = Stop::DataEnd;
    Records* records = nullptr;  // noted when given
    Reach* reach = nullptr;      // noted when given
};

void ScanGroup4(BitSource& s, LineWork& work, Group4Scan& g);

// Offers the Group 4 readings of `coded` in one bit order.
void TryGroup4(const Coded& coded, LineWork& work, const Known& known, bool lsbFirst,
               int32_t maxLines, Candidates& candidates);

}  // namespace qfax::probe
