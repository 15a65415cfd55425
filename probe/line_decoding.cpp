#include "probe/line_decoding.h"

#include <array>
#include <utility>

#include "decoder/decode_tables.h"

namespace qfax::probe {
namespace {

constexpr int32_t kNoCode = -1;  // eight zeros where a run's first code is due
constexpr int32_t kBadRun = -2;
constexpr int32_t kCutRun = -3;

// One run: make-up codes, then a terminating code; at most `limit` pixels.
[[gnu::always_inline]] inline int32_t TakeRun(BitSource& s, Bits& b, bool black, int64_t limit) {
    int64_t run = 0;
    for (bool first = true;; first = false) {
        const uint32_t e = black ? BlackRunTable[b.v >> (64 - kBlackIndexBits)]
                                 : WhiteRunTable[b.v >> (64 - kWhiteIndexBits)];
        const int64_t length = e >> 12;
        if (length == 0) {
            if (first) return kNoCode;
            return b.avail < 12 ? kCutRun : kBadRun;
        }
        if (length > b.avail) return kCutRun;
        Drop(s, b, length);
        run += e & 0xFFF;
        if (run > limit) return kBadRun;
        if ((e & 0xFFF) < 64) return static_cast<int32_t>(run);
    }
}

// Two-dimensional mode codes by their first seven bits.
enum Mode : uint8_t { kPass, kHorizontal, kV0, kVR1, kVR2, kVR3, kVL1, kVL2, kVL3, kOther };

struct ModeCode {
    uint8_t mode;
    uint8_t length;
};

consteval ModeCode ModeOf(unsigned top7) {
    if (top7 & 0x40) return {kV0, 1};
    if ((top7 >> 4) == 3) return {kVR1, 3};
    if ((top7 >> 4) == 2) return {kVL1, 3};
    if ((top7 >> 4) == 1) return {kHorizontal, 3};
    if ((top7 >> 3) == 1) return {kPass, 4};
    if ((top7 >> 1) == 3) return {kVR2, 6};
    if ((top7 >> 1) == 2) return {kVL2, 6};
    if (top7 == 3) return {kVR3, 7};
    if (top7 == 2) return {kVL3, 7};
    return {kOther, 7};
}

template <unsigned... I>
consteval auto MakeModeTable(std::integer_sequence<unsigned, I...>) {
    return std::array<ModeCode, sizeof...(I)>{ModeOf(I)...};
}
constexpr auto kModeTable = MakeModeTable(std::make_integer_sequence<unsigned, 128>{});

// Pixels right of b1 that each vertical mode places a1 (positions grow to
// the right, distances to the end shrink).
constexpr int32_t kVerticalOffset[] = {0, 0, 0, 1, 2, 3, -1, -2, -3, 0};

// Notes a change at distance `at` from the end, placed from an element at
// distance `basis` (see Reach).
inline void NoteChange(Reach& r, int64_t basis, int64_t at, int32_t width) {
    if (basis > kEndRelativeMargin) {
        if (at <= kEndRelativeMargin) {
            r.crossed = true;
        } else if (width - at > r.nearest) {
            r.nearest = static_cast<int32_t>(width - at);
        }
    } else if (at > r.farthest) {
        r.farthest = static_cast<int32_t>(at);
    }
}

template <bool kReach>
LineResult TwoDimLine(BitSource& s, Bits& b, const ChangeEntry* reference, ChangeEntry* line,
                      int32_t width, int32_t& count, Reach* reach) {
    int64_t a0 = int64_t{width} + 1;  // distance of a0: one before the first pixel
    uint32_t colour = 0;              // of a0: 0 white, 1 black
    int32_t n = 0;
    uint32_t j = 0;  // index of b1 in reference
    LineResult result = LineResult::Ok;
    for (;;) {
        // b1: the first element right of a0 whose colour is opposite to
        // a0's; elements at even indices start black runs.
        while (j > 0 && reference[j - 1] < a0) --j;
        while (reference[j] >= a0) ++j;
        j += (j & 1) ^ colour;
        const ModeCode code = kModeTable[b.v >> 57];
        if (code.length > b.avail) {
            result = LineResult::Cut;
            break;
        }
        if (code.mode >= kV0 && code.mode != kOther) {
            const int64_t a1 = int64_t{reference[j]} - kVerticalOffset[code.mode];
            if constexpr (kReach) NoteChange(*reach, reference[j], a1, width);
            if (a1 >= a0 || a1 < 0) {
                result = LineResult::Bad;
                break;
            }
            Drop(s, b, code.length);
            if (a1 == 0) break;
            line[n++] = static_cast<ChangeEntry>(a1);
            a0 = a1;
            colour ^= 1;
            continue;
        }
        if (code.mode == kOther) {
            result = b.avail < 12 ? LineResult::Cut : LineResult::Bad;
            break;
        }
        Drop(s, b, code.length);
        if (code.mode == kPass) {
            const int64_t b2 = reference[j + 1];
            if (b2 <= 0) {
                result = LineResult::Bad;
                break;
            }
            a0 = b2;
            continue;
        }
        // Horizontal mode: two runs, in a0's colour and then the other.
        const int64_t start = a0 > width ? width : a0;
        const int32_t first = TakeRun(s, b, colour != 0, start);
        if (first < 0) {
            result = first == kCutRun ? LineResult::Cut : LineResult::Bad;
            break;
        }
        const int64_t a1 = start - first;
        if constexpr (kReach) NoteChange(*reach, start, a1, width);
        const int32_t second = TakeRun(s, b, colour == 0, a1);
        if (second < 0) {
            result = second == kCutRun ? LineResult::Cut : LineResult::Bad;
            break;
        }
        const int64_t a2 = a1 - second;
        if constexpr (kReach) NoteChange(*reach, start, a2, width);
        if (a1 > 0) {
            if (n > 0 && a1 >= line[n - 1]) {
                result = LineResult::Bad;
                break;
            }
            line[n++] = static_cast<ChangeEntry>(a1);
        }
        if (a2 == 0) break;
        if (a2 >= a1) {
            result = LineResult::Bad;
            break;
        }
        line[n++] = static_cast<ChangeEntry>(a2);
        a0 = a2;
    }
    count = n;
    codes::SetAllWhite(line + n);
    return result;
}

// Adds the change at the end of a run of `run` pixels from `position`.
inline void AppendRun(ChangeEntry* line, int32_t& n, int32_t end, int64_t& position, int64_t run) {
    position += run;
    const int64_t at = end - position;
    if (run == 0 && n > 0 && line[n - 1] == at) {
        --n;  // a zero-length run: the two changes cancel
    } else {
        line[n++] = static_cast<ChangeEntry>(at);
    }
}

}  // namespace

LineResult DecodeOneDimLine(BitSource& s, ChangeEntry* line, int32_t& count, int32_t& sum,
                            int32_t end) {
    int32_t n = 0;
    int64_t position = 0;
    bool black = false;
    bool any = false;
    Bits b = BitsAt(s);
    for (;;) {
        if (!black && b.avail >= kPairIndexBits) {
            // A white and a black terminating code within the next bits:
            // both runs from one lookup.
            const uint32_t e = WhiteBlackPairTable[b.v >> (64 - kPairIndexBits)];
            const int64_t white = e & 0xFFF;
            const int64_t blackRun = (e >> 16) & 0xFF;
            if ((e >> kPairShift) != 0 && position + white + blackRun <= end) {
                Drop(s, b, e >> kPairShift);
                AppendRun(line, n, end, position, white);
                AppendRun(line, n, end, position, blackRun);
                any = true;
                continue;
            }
        }
        const int32_t run = TakeRun(s, b, black, end - position);
        if (run == kNoCode) break;
        if (run == kBadRun) return LineResult::Bad;
        if (run == kCutRun) return LineResult::Cut;
        AppendRun(line, n, end, position, run);
        any = true;
        black = !black;
    }
    if (!any || position == 0) return LineResult::Bad;
    if (n > 0 && line[n - 1] == end - position) --n;  // the end of the line is no change
    count = n;
    sum = static_cast<int32_t>(position);
    return LineResult::Ok;
}

LineResult DecodeTwoDimLine(BitSource& s, Bits& b, const ChangeEntry* reference, ChangeEntry* line,
                            int32_t width, int32_t& count, Reach* reach) {
    return reach != nullptr ? TwoDimLine<true>(s, b, reference, line, width, count, reach)
                            : TwoDimLine<false>(s, b, reference, line, width, count, nullptr);
}

}  // namespace qfax::probe
