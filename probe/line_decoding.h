// The probe's line decoders: every line the probe reads goes through these
// two, one-dimensional (runs) and two-dimensional (modes against the line
// above). Lines are change lists in the codec's one layout (codes/run_line.h:
// each changing element as its distance to the end of the line, then three
// zeros). Any code that does not fit the line is damage.
#pragma once

#include <cstdint>

#include "codes/run_line.h"
#include "probe/coded_bits.h"

namespace qfax::probe {

using codes::ChangeEntry;

inline constexpr int32_t kMaxWidth = 199999;  // the widths the loaders take
// Change entries of one line: one per pixel and the closing zeros.
inline constexpr uint32_t kLineEntries = codes::MaxChangeListEntries(kMaxWidth);

// Changes placed this near the end of a line are taken as placed from its end
// (see Reach).
inline constexpr int32_t kEndRelativeMargin = 4096;

enum class LineResult { Ok, Bad, Cut };  // Cut: the data ended inside the line

// How a scan of lines ended. DataEnd: the data ended between lines;
// Truncated: inside a line; Spent: the scan read all the bits it was allowed.
enum class Stop { EndOfPage, DataEnd, Truncated, Damage, LineCap, Spent };

// The line above (`reference`) and the line being decoded (`coding`).
struct LineWork {
    ChangeEntry* reference;
    ChangeEntry* coding;

    void Swap() {
        ChangeEntry* done = coding;
        coding = reference;
        reference = done;
    }
};

// What a decode at the largest width shows of the decodes at other widths.
// Its changes fall in two kinds: those placed from the start of the line
// (`nearest` the end is the rightmost position), and those placed from the
// end of the line, at most kEndRelativeMargin before it (`farthest` is the
// most pixels before the end). A decode at a width past nearest + farthest
// meets the same codes and finds every change at the same place, or at the
// same distance from the end, so it stops alike, unless a change placed from
// the start reached the end zone (`crossed`).
struct Reach {
    int32_t nearest = -1;
    int32_t farthest = 0;
    bool crossed = false;
};

// The decoders' view of the coded bits: the next bits in `v`, first in bit
// 63, `avail` of them real (fewer only at the end of the data). Every
// consume goes through Drop, which keeps the source's position.
struct Bits {
    uint64_t v;
    int64_t avail;
};

[[gnu::always_inline]] inline void Fill(BitSource& s, Bits& b) {
    b.v = Peek(s);
    const int64_t left = BitsLeft(s);
    b.avail = left < 56 ? left : 56;
}

[[gnu::always_inline]] inline Bits BitsAt(BitSource& s) {
    Bits b;
    Fill(s, b);
    return b;
}

[[gnu::always_inline]] inline void Drop(BitSource& s, Bits& b, int64_t n) {
    s.bit += static_cast<uint64_t>(n);
    b.v <<= n;
    b.avail -= n;
    if (b.avail < 32) Fill(s, b);
}

// A one-dimensional line: runs until eight zeros (fill or an EOL) or the end
// of the data. `sum` receives the line's length, at most `end`; `line` its
// changes as distances to `end`, the line's own end left out, not closed.
LineResult DecodeOneDimLine(BitSource& s, ChangeEntry* line, int32_t& count, int32_t& sum,
                            int32_t end);

// Moves the end of a line's changes `by` pixels nearer.
inline void MoveLineEnd(ChangeEntry* line, int32_t count, int32_t by) {
    for (int32_t i = 0; i < count; ++i) line[i] -= by;
}

// A two-dimensional line of `width` pixels against `reference` (a closed
// change list), from the bits `b` holds (those at the source's position; on
// return, those after the line). `line` receives the changes decoded,
// closed, also when the line is damaged; `count` their number. With `reach`
// the changes are noted in it (width the largest).
LineResult DecodeTwoDimLine(BitSource& s, Bits& b, const ChangeEntry* reference, ChangeEntry* line,
                            int32_t width, int32_t& count, Reach* reach = nullptr);

}  // namespace qfax::probe
