#include "probe/group3_scan.h"

#include <cstring>

#include "qfax/status.h"

namespace qfax::probe {
namespace {

// Group 3 data of fewer lines must open with an EOL and end with an RTC.
constexpr int32_t kFewLines = 4;

// A Group 3 reading is taken only with at least kGroup3MinEols EOLs in the
// window: four lines each beside an EOL, or an opening EOL, a line and the
// EOL after it, and the EOL that ends the page.
constexpr int32_t kGroup3MinEols = 3;

constexpr int32_t RoundUp8(int32_t v) { return (v + 7) & ~7; }

// A one-dimensional line of `sum` pixels fits a stream of `width` when it is
// as long, or longer within the same whole byte (the decoder grows the width
// to such a line). A shorter line is damage: the decoder completes it with
// the colour that follows its last run.
constexpr bool FitsWidth(int32_t sum, int32_t width) {
    return sum >= width && sum <= RoundUp8(width);
}

// The most common line sum; 0 without any.
int32_t VotedWidth(const Group3Scan& g) {
    // Most often every line has the same sum.
    int32_t same = 0;
    while (same < g.sumCount && g.sums[same] == g.sums[0]) ++same;
    if (same == g.sumCount) return g.sumCount > 0 ? g.sums[0] : 0;
    int32_t best = 0;
    int32_t bestVotes = 0;
    for (int32_t i = 0; i < g.sumCount; ++i) {
        int32_t votes = 0;
        for (int32_t k = 0; k < g.sumCount; ++k) votes += g.sums[k] == g.sums[i];
        if (votes > bestVotes || (votes == bestVotes && g.sums[i] < best)) {
            best = g.sums[i];
            bestVotes = votes;
        }
    }
    return best;
}

// Whether a scan of untagged lines without a width went as the scan at
// `width` goes: every line decoded, each of exactly `width` pixels (so the
// width never grows and no line runs past it), none cut off.
bool SameAtWidth(const Group3Scan& free, int32_t width) {
    if (free.format != QFAX_FORMAT_G3_1D || free.bad != 0 || free.stop == Stop::Truncated ||
        free.sumCount >= kSumSamples) {
        return false;
    }
    for (int32_t i = 0; i < free.sumCount; ++i) {
        if (free.sums[i] != width) return false;
    }
    return true;
}

void RunScan(const Coded& coded, LineWork& work, bool lsbFirst, Group3Scan& g,
             Candidates& candidates) {
    BitSource s = coded.Source(lsbFirst);
    g.maxBits = candidates.budget->BitsLeft();
    ScanGroup3(s, work, g);
    candidates.budget->Charge(s.bit, g.good + g.bad);
}

}  // namespace

void ScanGroup3(BitSource& s, LineWork& work, Group3Scan& g) {
    const bool tagged = g.format == QFAX_FORMAT_G3_2D;
    int32_t width = g.width;
    bool haveReference = false;  // a line to code two-dimensional lines against
    bool afterEol = false;
    switch (TakeEol(s)) {
        case EolCheck::Ended:
            g.stop = Stop::DataEnd;
            return;
        case EolCheck::Eol:
            afterEol = true;
            g.leadingEol = true;
            ++g.eols;
            break;
        case EolCheck::NotEol:
            break;
    }
    for (;;) {
        bool oneDim = true;
        if (afterEol && tagged) {
            // An EOL right after an EOL, without its tag bit, ends the page
            // as well (some writers end 67 data with plain EOLs). Before the
            // first line it is damage: the decoder takes the first of its
            // zeros as the tag bit.
            const EolCheck plain = TakeEol(s);
            if (plain == EolCheck::Ended) {
                g.stop = Stop::DataEnd;
                break;
            }
            if (plain == EolCheck::Eol) {
                ++g.eols;
                g.stop = g.good + g.bad > 0 ? Stop::EndOfPage : Stop::Damage;
                break;
            }
            const uint64_t v = Peek(s);
            if (BitsLeft(s) <= 0) {
                g.stop = Stop::DataEnd;
                break;
            }
            oneDim = (v >> 63) != 0;
            s.bit += 1;
        }
        const EolCheck next = TakeEol(s);
        if (next == EolCheck::Ended) {
            g.stop = Stop::DataEnd;
            break;
        }
        if (next == EolCheck::Eol) {  // no line between two EOLs
            ++g.eols;
            afterEol = true;
            if (g.good + g.bad > 0) {
                g.stop = Stop::EndOfPage;
                break;
            }
            continue;  // EOLs before the first line
        }
        if (g.good + g.bad >= g.maxLines) {
            g.stop = Stop::LineCap;
            break;
        }
        if (s.bit >= g.maxBits) {
            g.stop = Stop::Spent;
            break;
        }
        LineResult r;
        int32_t count = 0;
        int32_t sum = 0;
        bool skipped = false;
        const int32_t end = width > 0 ? RoundUp8(width) : kMaxWidth;
        if (oneDim) {
            r = DecodeOneDimLine(s, work.coding, count, sum, end);
        } else if (width == 0) {
            skipped = true;
            r = LineResult::Bad;
        } else if (!haveReference) {
            r = LineResult::Bad;
        } else {
            Bits b = BitsAt(s);
            r = DecodeTwoDimLine(s, b, work.reference, work.coding, width, count);
            sum = width;
        }
        if (r == LineResult::Cut) {
            g.stop = Stop::Truncated;
            break;
        }
        bool ok = r == LineResult::Ok;
        if (ok && oneDim) {
            if (width == 0) {
                if (g.sumCount < kSumSamples) g.sums[g.sumCount++] = sum;
            } else if (!FitsWidth(sum, width) || (sum > width && g.good + g.bad > 0)) {
                // A line that grows the width after the first line is damage
                // too: the lines above it fall short of the width it grows to.
                ok = false;
            } else {
                if (sum > width) width = sum;
                MoveLineEnd(work.coding, count, end - width);
                codes::SetAllWhite(work.coding + count);
            }
        }
        if (r == LineResult::Ok) {
            // The line must end where an EOL or the end of the data follows.
            const EolCheck after = TakeEol(s);
            if (after == EolCheck::Ended) {
                if (!g.windowCut) {
                    if (g.good + g.bad == 0) g.firstGood = ok;
                    ++(ok ? g.good : g.bad);
                    if (ok && !oneDim) ++g.twoDimLines;
                }
                g.stop = Stop::DataEnd;
                break;
            }
            if (after == EolCheck::Eol) {
                ++g.eols;
                if (g.good + g.bad == 0) g.firstGood = ok;
                ++(ok ? g.good : g.bad);
                if (ok && !oneDim) ++g.twoDimLines;
                haveReference = ok && width > 0;
                if (haveReference) work.Swap();
                afterEol = true;
                continue;
            }
        }
        // Damage (or a line passed over): on to the next EOL. When the first
        // line is damaged the stream is not taken: no need to read on.
        if (!skipped) ++g.bad;
        if (!skipped && g.good == 0 && !g.throughDamage) {
            g.stop = Stop::Damage;
            break;
        }
        if (g.bad * 8 > g.good + 16 && !g.throughDamage) {  // beyond what a stream may have
            g.stop = Stop::Damage;
            break;
        }
        haveReference = false;
        if (!FindEol(s)) {
            g.stop = Stop::DataEnd;
            break;
        }
        ++g.eols;
        afterEol = true;
    }
    g.widthFound = width;
}

// Whether the window holds kGroup3MinEols places where eleven or more zeros
// end in a 1. Every EOL a Group 3 scan counts is one of them, so with fewer
// no reading in this bit order can be taken, and none need be decoded (on
// Group 4 data a Group 3 reading is one long line through the window).
//
// Eleven zeros hold two zero nibbles side by side at a nibble boundary, so
// only the words that show such a pair are searched bit by bit. A search
// never goes back over bits an earlier one passed, and zeros that run to
// the end of the window end the whole search.
bool HasGroup3Eols(const Window& w, bool lsbFirst) {
    BitSource s = WindowSource(w, lsbFirst);
    const uint64_t total = uint64_t{w.size} * 8;
    const uint8_t* bytes = w.bytes[lsbFirst ? 1 : 0];
    uint64_t position = 0;  // every EOL that begins before it has been found
    int32_t found = 0;
    const auto search = [&](uint64_t from, uint64_t limit) {
        s.bit = from > position ? from : position;
        while (found < kGroup3MinEols && FindEol(s, limit)) ++found;
        if (s.bit > position) position = s.bit;
        return s.bit + 12 <= total;  // false: no EOL can follow
    };
    uint32_t i = 0;
    for (; i + 8 <= w.size && found < kGroup3MinEols; i += 7) {
        uint64_t x;
        std::memcpy(&x, bytes + i, sizeof x);
        x = __builtin_bswap64(x);  // the stream's first bit on top
        // Bit 4k of y: nibble k of x is not zero.
        uint64_t y = x | (x >> 1);
        y |= y >> 2;
        const uint64_t zero = ~y & 0x1111111111111111ull;
        if ((zero & (zero >> 4)) == 0) continue;
        const uint64_t from = uint64_t{i} * 8 > 8 ? uint64_t{i} * 8 - 8 : 0;
        if (!search(from, uint64_t{i + 8} * 8)) return found >= kGroup3MinEols;
    }
    if (found < kGroup3MinEols) {
        search(uint64_t{i} * 8 > 8 ? uint64_t{i} * 8 - 8 : 0, ~uint64_t{0});
    }
    return found >= kGroup3MinEols;
}

void TryGroup3(const Coded& coded, LineWork& work, const Known& known, int32_t format,
               bool lsbFirst, int32_t maxLines, Candidates& candidates) {
    if (candidates.budget->Spent()) return;
    const bool cut = coded.Cut();
    int32_t width = known.width;
    Group3Scan free;
    Group3Scan fixed;
    Group3Scan* chosen = &fixed;
    if (width < 0) {
        free.format = format;
        free.maxLines = maxLines;
        free.windowCut = cut;
        RunScan(coded, work, lsbFirst, free, candidates);
        width = VotedWidth(free);
        if (width <= 0) return;
        if (SameAtWidth(free, width)) {
            free.widthFound = width;
            chosen = &free;
        }
    }
    if (chosen == &fixed) {
        fixed.format = format;
        fixed.width = width;
        fixed.maxLines = maxLines;
        fixed.windowCut = cut;
        RunScan(coded, work, lsbFirst, fixed, candidates);
    }
    const Group3Scan& scan = *chosen;
    // Lines that decode, each beside an EOL of its own, from the first on,
    // with few damaged ones among them. A line cut off by the end of the
    // data (not of the window) counts as damage here.
    const bool truncated = scan.stop == Stop::Truncated && !cut;
    // A stream of a few lines must also open with an EOL and end with two.
    if (scan.good < kFewLines && (!scan.leadingEol || scan.stop != Stop::EndOfPage)) return;
    if (!scan.firstGood || scan.eols < scan.good ||
        (scan.bad + (truncated ? 1 : 0)) * 8 > scan.good) {
        return;
    }
    if (scan.widthFound < 1 || scan.widthFound > kMaxWidth) return;
    Finding f;
    f.format = format;
    f.lsbFirst = lsbFirst;
    f.width = known.width > 0 ? known.width : scan.widthFound;  // a width given stays
    const bool reachedEnd = scan.stop == Stop::EndOfPage ||
                            (!cut && scan.stop != Stop::LineCap && scan.stop != Stop::Spent);
    f.rank = reachedEnd ? 3 : 2;
    f.lines = scan.good + scan.bad;
    f.bad = scan.bad;
    f.twoDimLines = scan.twoDimLines;
    f.stop = scan.stop;
    f.preference = lsbFirst ? 1 : 0;
    f.complete = reachedEnd;
    f.damaged = scan.bad > 0 || truncated;
    f.full = scan.stop == Stop::LineCap;
    Offer(candidates, f);
}

}  // namespace qfax::probe
