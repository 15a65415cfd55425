// The probe's line decoders: one-dimensional lines (runs) and
// two-dimensional lines (modes against the line above). Any code that does
// not fit the line is damage.
#pragma once

#include <cstdint>

#include "probe/coded_bits.h"

namespace qfax::probe {

inline constexpr int32_t kMaxWidth = 199999;             // the widths the loaders take
inline constexpr uint32_t kLineEntries = kMaxWidth + 8;  // changes of one line plus sentinels
inline constexpr int32_t kEndRelativeMargin = 4096;      // positions this near the open width are
                                                         // relative to the end of the line

enum class LineResult { Ok, Bad, Cut };  // Cut: the data ended inside the line

// DataEnd: the data ended between lines; Truncated: inside a line.
enum class Stop { EndOfPage, DataEnd, Truncated, Damage, LineCap };

// Two change lists: positions of the changing elements of a line, left to
// right, then three sentinels equal to the width.
struct LineWork {
    int32_t* reference;
    int32_t* coding;
};

// What a decode at the largest width shows of the decodes at other widths.
// Its changes fall in two kinds: those placed from the start of the line
// (`nearest` the end is the rightmost), and those placed from the end of the
// line, at most kEndRelativeMargin before it (`farthest` is the most pixels
// before the end). A decode at a width past nearest + farthest meets the
// same codes and finds every change at the same place, or at the same
// distance from the end, so it stops alike, unless a change placed from the
// start reached the end zone (`crossed`).
struct Reach {
    int32_t nearest = -1;
    int32_t farthest = 0;
    bool crossed = false;
};

// A one-dimensional line: runs until eight zeros (fill or an EOL) or the end
// of the data. `sum` receives the line's length; `limit` caps it.
LineResult DecodeOneDimLine(BitSource& s, int32_t* line, int32_t& count, int32_t& sum,
                            int32_t limit);

// A two-dimensional line of `width` pixels against `reference` (changes,
// then three sentinels). Any code that does not fit the line is damage.
// `count` receives the changes decoded, also when the line is damaged.
// With kReach the changes are noted in `reach` (width the largest).
template <bool kReach = false>
LineResult DecodeTwoDimLine(BitSource& s, const int32_t* reference, int32_t* line, int32_t width,
                            int32_t& count, Reach* reach = nullptr);

extern template LineResult DecodeTwoDimLine<false>(BitSource&, const int32_t*, int32_t*, int32_t,
                                                   int32_t&, Reach*);
extern template LineResult DecodeTwoDimLine<true>(BitSource&, const int32_t*, int32_t*, int32_t,
                                                  int32_t&, Reach*);

}  // namespace qfax::probe
