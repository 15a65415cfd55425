// Probe of a headerless fax stream.
//
// The decision looks at the first kProbeWindowBytes coded bytes, in both bit
// orders:
//   Group 3 (66, 67): lines sit between EOLs (eleven or more zeros, then a 1).
//     A first pass decodes the one-dimensional lines without a width and takes
//     the most common sum of runs as the width; a second pass decodes every
//     line at that width (two-dimensional lines of 67 against the line above)
//     and checks that each ends where an EOL or the end of the data follows.
//     The tag bit after each EOL is what tells 67 from 66: read the other way
//     the lines do not decode.
//   Group 4 (68): no EOLs until the EOFB. Each candidate width decodes the
//     first lines from an all-white reference line; a wrong width soon meets
//     a code that does not fit. Candidates: the standard fax widths, then,
//     narrowest first, the widths at which a decode at the largest width
//     placed a changing element further right than any before it failed (the
//     true width is among them when a line is coded up to its end), and one
//     past the rightmost element.
// The best decode wins: one that reaches an RTC, EOFB or the end of the data
// over one that only fills what it may decode, then more lines, then fewer
// damaged lines, then a standard width, then the order of the standard
// widths. Each candidate decodes at most kDecisionLines lines. Then the lines
// are counted to the end of the page: Group 3 by its EOLs, Group 4 by the
// decoder's counting pass up to the EOFB (no output written). When the pass
// meets damage after the lines the decision saw, inside the window, the
// decision is made again on lines up to past it; whatever the pass does not
// vouch for is counted by the strict decoder.
//
// Everything is bounded: the window for the decision, kProbeMaxLines lines
// for the count, every loop consuming coded bits.
#include "drivers/raw_probe.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <utility>

#include "codes/bit_reverse.h"
#include "decoder/decode_tables.h"
#include "decoder/decoder.h"
#include "decoder/line_counter.h"
#include "qfax/kernel.h"
#include "qfax/status.h"

namespace qfax::drivers {
namespace {

constexpr int32_t kMaxWidth = 199999;             // the widths the loaders take
constexpr uint32_t kSlackBytes = 16;              // zero bytes kept after the data
constexpr uint32_t kKeepBehindBytes = 8;          // bytes a refill keeps behind the position
constexpr uint32_t kHeadBytes = 4096;             // read first, to size the block to small streams
constexpr uint32_t kLineEntries = kMaxWidth + 8;  // changes of one line plus sentinels
constexpr int32_t kSumSamples = 512;              // line sums the width is voted from
constexpr int32_t kRecordSlots = 64;              // rightmost-so-far positions kept
constexpr int32_t kEndRelativeMargin = 4096;      // positions this near the open width are
                                                  // relative to the end of the line

// Group 4 decodes that stop at the window without EOFB or damage need this
// many lines to count; a stream that ends without EOFB needs kCleanEndLines;
// damage counts only after kLateDamageLines clean lines.
constexpr int32_t kWindowLines = 32;
// Group 3 data of fewer lines must open with an EOL and end with an RTC.
constexpr int32_t kFewLines = 4;
// Lines each candidate decodes for the decision; more only when the count
// shows that the first choice was wrong.
constexpr int32_t kDecisionLines = 128;
constexpr int32_t kCleanEndLines = 8;
constexpr int32_t kLateDamageLines = 64;
// Lines of the decode at the largest width made before the standard widths.
constexpr int32_t kOpenFirstLines = 32;

// Standard fax widths, most common first: the order breaks ties.
constexpr int32_t kStandardWidths[] = {1728, 2048, 2432, 3456, 4096, 4864,
                                       1216, 864,  2592, 5120, 2560, 1024};
constexpr int32_t kStandardCount = sizeof kStandardWidths / sizeof kStandardWidths[0];

constexpr int32_t RoundUp8(int32_t v) { return (v + 7) & ~7; }

constexpr bool IsStandardWidth(int32_t width) {
    for (const int32_t standard : kStandardWidths) {
        if (standard == width) return true;
    }
    return false;
}

// ---- Coded bits ----

// Coded bytes, first bit most significant, followed by kSlackBytes zeros.
// `bit` counts from the first byte of the stream; `origin` is the stream bit
// at bytes[0]. With `more` set the file may hold further bytes, which come in
// (bit-reversed when lsbFirst) as the position nears the end of the buffer.
struct BitSource {
    uint8_t* bytes;
    uint32_t size;
    uint32_t capacity;
    uint64_t origin;
    uint64_t bit;
    int32_t file;
    bool lsbFirst;
    bool more;
};

void ReverseBytes(uint8_t* bytes, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) bytes[i] = codes::BitReverseTable[bytes[i]];
}

// Reads until `bytes` holds `capacity` bytes or the file has nothing more.
uint32_t ReadInto(int32_t file, uint8_t* bytes, uint32_t have, uint32_t capacity, bool& more) {
    while (have < capacity) {
        const uint32_t wanted = capacity - have;
        int32_t got = KernelReadFile(file, bytes + have, static_cast<int32_t>(wanted));
        if (got <= 0) {
            more = false;
            break;
        }
        if (static_cast<uint32_t>(got) > wanted) got = static_cast<int32_t>(wanted);
        have += static_cast<uint32_t>(got);
    }
    return have;
}

void Refill(BitSource& s) {
    const uint64_t at = (s.bit - s.origin) >> 3;
    uint32_t from = at > kKeepBehindBytes ? static_cast<uint32_t>(at - kKeepBehindBytes) : 0;
    if (from > s.size) from = s.size;
    const uint32_t kept = s.size - from;
    std::memmove(s.bytes, s.bytes + from, kept);
    s.origin += static_cast<uint64_t>(from) * 8;
    const uint32_t have = ReadInto(s.file, s.bytes, kept, s.capacity, s.more);
    if (s.lsbFirst) ReverseBytes(s.bytes + kept, have - kept);
    s.size = have;
    std::memset(s.bytes + s.size, 0, kSlackBytes);
}

// The next 64 bits; at least the top 56 are the stream's (zeros past its end).
inline uint64_t Peek(BitSource& s) {
    if (s.more && ((s.bit - s.origin) >> 3) + kSlackBytes > s.size) Refill(s);
    const uint64_t rel = s.bit - s.origin;
    if ((rel >> 3) >= s.size) return 0;
    uint64_t v;
    std::memcpy(&v, s.bytes + (rel >> 3), sizeof v);
    return __builtin_bswap64(v) << (rel & 7);
}

// Bits left, counted after a Peek; a large number while the file may go on.
inline int64_t BitsLeft(const BitSource& s) {
    if (s.more) return int64_t{1} << 40;
    return static_cast<int64_t>(s.size) * 8 - static_cast<int64_t>(s.bit - s.origin);
}

inline uint64_t TopBits(int64_t count) {
    return count >= 64 ? ~uint64_t{0} : ~(~uint64_t{0} >> count);
}

// Consumes zeros up to the next 1 (left unconsumed) and returns how many;
// `ended` when the data ran out first.
int64_t SkipZeros(BitSource& s, bool& ended) {
    int64_t zeros = 0;
    for (;;) {
        const uint64_t v = Peek(s);
        const int64_t left = BitsLeft(s) < 56 ? BitsLeft(s) : 56;
        if (left <= 0) {
            ended = true;
            return zeros;
        }
        const uint64_t top = v & TopBits(left);
        if (top != 0) {
            const int lead = __builtin_clzll(top);
            s.bit += static_cast<uint64_t>(lead);
            ended = false;
            return zeros + lead;
        }
        s.bit += static_cast<uint64_t>(left);
        zeros += left;
    }
}

enum class EolCheck { Eol, NotEol, Ended };

// An EOL here (any fill before it included) is consumed; otherwise the
// position stays (unless the data ended in zeros).
EolCheck TakeEol(BitSource& s) {
    {
        // Most often a 1 comes within the next bits: no need to move.
        const uint64_t v = Peek(s);
        const int64_t left = BitsLeft(s) < 56 ? BitsLeft(s) : 56;
        const uint64_t top = left > 0 ? v & TopBits(left) : 0;
        if (top != 0) {
            const int lead = __builtin_clzll(top);
            if (lead < 11) return EolCheck::NotEol;
            s.bit += static_cast<uint64_t>(lead) + 1;
            return EolCheck::Eol;
        }
    }
    const uint64_t mark = s.bit;
    bool ended = false;
    const int64_t zeros = SkipZeros(s, ended);
    if (ended) return EolCheck::Ended;
    if (zeros >= 11) {
        s.bit += 1;
        return EolCheck::Eol;
    }
    s.bit = mark;  // at most ten bits back: still in the buffer
    return EolCheck::NotEol;
}

// Moves past the next EOL; false when the data ends first, or when no EOL
// begins before stream bit `limit`.
bool FindEol(BitSource& s, uint64_t limit = ~uint64_t{0}) {
    for (;;) {
        if (s.bit >= limit) return false;
        const uint64_t v = Peek(s);
        const int64_t left = BitsLeft(s) < 56 ? BitsLeft(s) : 56;
        if (left < 12) return false;
        // Bit i of t: the eleven bits from i downwards are all zero.
        const uint64_t z = ~v & TopBits(left);
        uint64_t t = z & (z << 1);
        t &= t << 2;
        t &= t << 4;
        t &= t << 3;
        if (t == 0) {
            s.bit += static_cast<uint64_t>(left - 10);
            continue;
        }
        s.bit += static_cast<uint64_t>(__builtin_clzll(t));
        bool ended = false;
        SkipZeros(s, ended);
        if (ended) return false;
        s.bit += 1;
        return true;
    }
}

// ---- Lines ----

enum class LineResult { Ok, Bad, Cut };  // Cut: the data ended inside the line

// Two change lists: positions of the changing elements of a line, left to
// right, then three sentinels equal to the width.
struct LineWork {
    int32_t* reference;
    int32_t* coding;
};

constexpr int32_t kNoCode = -1;  // eight zeros where a run's first code is due
constexpr int32_t kBadRun = -2;
constexpr int32_t kCutRun = -3;

// The line decoders' view of the coded bits: the next bits in `v`, first
// in bit 63, `avail` of them real (fewer only at the end of the data).
// Every consume goes through Drop, which keeps the source's position.
struct Bits {
    uint64_t v;
    int64_t avail;
};

inline void Fill(BitSource& s, Bits& b) {
    b.v = Peek(s);
    const int64_t left = BitsLeft(s);
    b.avail = left < 56 ? left : 56;
}

inline Bits BitsAt(BitSource& s) {
    Bits b;
    Fill(s, b);
    return b;
}

inline void Drop(BitSource& s, Bits& b, int64_t n) {
    s.bit += static_cast<uint64_t>(n);
    b.v <<= n;
    b.avail -= n;
    if (b.avail < 32) Fill(s, b);
}

// One run: make-up codes, then a terminating code.
inline int32_t TakeRun(BitSource& s, Bits& b, bool black, int64_t limit) {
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

// A one-dimensional line: runs until eight zeros (fill or an EOL) or the end
// of the data. `sum` receives the line's length; `limit` caps it.
LineResult DecodeOneDimLine(BitSource& s, int32_t* line, int32_t& count, int32_t& sum,
                            int32_t limit) {
    int32_t n = 0;
    int64_t position = 0;
    bool black = false;
    bool any = false;
    Bits b = BitsAt(s);
    for (;;) {
        const int32_t run = TakeRun(s, b, black, limit - position);
        if (run == kNoCode) break;
        if (run == kBadRun) return LineResult::Bad;
        if (run == kCutRun) return LineResult::Cut;
        position += run;
        if (run == 0 && n > 0 && line[n - 1] == position) {
            --n;  // a zero-length run: the two changes cancel
        } else {
            line[n++] = static_cast<int32_t>(position);
        }
        any = true;
        black = !black;
    }
    if (!any || position == 0) return LineResult::Bad;
    if (n > 0 && line[n - 1] == position) --n;  // the end of the line is no change
    count = n;
    sum = static_cast<int32_t>(position);
    return LineResult::Ok;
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

constexpr int32_t kVerticalOffset[] = {0, 0, 0, 1, 2, 3, -1, -2, -3, 0};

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

inline void NoteFromStart(Reach& r, int64_t at, int64_t zone) {
    if (at >= zone) {
        r.crossed = true;
    } else if (at > r.nearest) {
        r.nearest = static_cast<int32_t>(at);
    }
}

inline void NoteFromEnd(Reach& r, int64_t at, int32_t width) {
    if (width - at > r.farthest) r.farthest = static_cast<int32_t>(width - at);
}

// A two-dimensional line of `width` pixels against `reference` (changes,
// then three sentinels). Any code that does not fit the line is damage.
// `count` receives the changes decoded, also when the line is damaged.
// With kReach the changes are noted in `reach` (width the largest).
template <bool kReach = false>
LineResult DecodeTwoDimLine(BitSource& s, const int32_t* reference, int32_t* line, int32_t width,
                            int32_t& count, Reach* reach = nullptr) {
    const int64_t zone = static_cast<int64_t>(width) - kEndRelativeMargin;
    int64_t a0 = -1;
    uint32_t colour = 0;  // of a0: 0 white, 1 black
    int32_t n = 0;
    uint32_t j = 0;  // index of b1 in reference
    LineResult result = LineResult::Ok;
    Bits b = BitsAt(s);
    for (;;) {
        // b1: the first element right of a0 whose colour is opposite to
        // a0's; elements at even indices start black runs.
        while (j > 0 && reference[j - 1] > a0) --j;
        while (reference[j] <= a0) ++j;
        j += (j & 1) ^ colour;
        const ModeCode code = kModeTable[b.v >> 57];
        if (code.length > b.avail) {
            result = LineResult::Cut;
            break;
        }
        if (code.mode >= kV0 && code.mode != kOther) {
            const int64_t a1 = reference[j] + kVerticalOffset[code.mode];
            if constexpr (kReach) {
                if (reference[j] < zone) {
                    NoteFromStart(*reach, a1, zone);
                } else {
                    NoteFromEnd(*reach, a1, width);
                }
            }
            if (a1 <= a0 || a1 > width) {
                result = LineResult::Bad;
                break;
            }
            Drop(s, b, code.length);
            if (a1 == width) break;
            line[n++] = static_cast<int32_t>(a1);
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
            if (b2 >= width) {
                result = LineResult::Bad;
                break;
            }
            a0 = b2;
            continue;
        }
        // Horizontal mode: two runs, in a0's colour and then the other.
        const int64_t start = a0 < 0 ? 0 : a0;
        const int32_t first = TakeRun(s, b, colour != 0, width - start);
        if (first < 0) {
            result = first == kCutRun ? LineResult::Cut : LineResult::Bad;
            break;
        }
        const int64_t a1 = start + first;
        if constexpr (kReach) {
            if (start < zone) {
                NoteFromStart(*reach, a1, zone);
            } else {
                NoteFromEnd(*reach, a1, width);
            }
        }
        const int32_t second = TakeRun(s, b, colour == 0, width - a1);
        if (second < 0) {
            result = second == kCutRun ? LineResult::Cut : LineResult::Bad;
            break;
        }
        const int64_t a2 = a1 + second;
        if constexpr (kReach) {
            if (start < zone) {
                NoteFromStart(*reach, a2, zone);
            } else {
                NoteFromEnd(*reach, a2, width);
            }
        }
        if (a1 < width) {
            if (n > 0 && a1 <= line[n - 1]) {
                result = LineResult::Bad;
                break;
            }
            line[n++] = static_cast<int32_t>(a1);
        }
        if (a2 == width) break;
        if (a2 <= a1) {
            result = LineResult::Bad;
            break;
        }
        line[n++] = static_cast<int32_t>(a2);
        a0 = a2;
    }
    count = n;
    line[n] = line[n + 1] = line[n + 2] = width;
    return result;
}

// ---- Streams ----

// DataEnd: the data ended between lines; Truncated: inside a line.
enum class Stop { EndOfPage, DataEnd, Truncated, Damage, LineCap };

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

// A one-dimensional line of `sum` pixels fits a stream of `width` when it is
// as long, or within the same whole byte (the decoder takes such a line).
constexpr bool FitsWidth(int32_t sum, int32_t width) {
    if (sum == width) return true;
    return sum > width ? sum <= RoundUp8(width) : RoundUp8(sum) >= width;
}

void ScanGroup3(BitSource& s, LineWork& work, Group3Scan& g) {
    const bool tagged = g.format == QFAX_FORMAT_G3_2D;
    int32_t width = g.width;
    int32_t referenceCount = -1;  // -1: no line to code two-dimensional lines against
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
            // as well (some writers end 67 data with plain EOLs).
            const EolCheck plain = TakeEol(s);
            if (plain == EolCheck::Ended) {
                g.stop = Stop::DataEnd;
                break;
            }
            if (plain == EolCheck::Eol) {
                ++g.eols;
                if (g.good + g.bad > 0) {
                    g.stop = Stop::EndOfPage;
                    break;
                }
                continue;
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
        LineResult r;
        int32_t count = 0;
        int32_t sum = 0;
        bool skipped = false;
        if (oneDim) {
            r = DecodeOneDimLine(s, work.coding, count, sum,
                                 width > 0 ? RoundUp8(width) : kMaxWidth);
        } else if (width == 0) {
            skipped = true;
            r = LineResult::Bad;
        } else if (referenceCount < 0) {
            r = LineResult::Bad;
        } else {
            int32_t* ref = work.reference;
            ref[referenceCount] = ref[referenceCount + 1] = ref[referenceCount + 2] = width;
            r = DecodeTwoDimLine(s, ref, work.coding, width, count);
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
            } else if (!FitsWidth(sum, width)) {
                ok = false;
            } else if (sum > width) {
                width = sum;
            }
        }
        if (r == LineResult::Ok) {
            // The line must end where an EOL or the end of the data follows.
            const EolCheck after = TakeEol(s);
            if (after == EolCheck::Ended) {
                if (!g.windowCut) {
                    if (g.good + g.bad == 0) g.firstGood = ok;
                    ++(ok ? g.good : g.bad);
                }
                g.stop = Stop::DataEnd;
                break;
            }
            if (after == EolCheck::Eol) {
                ++g.eols;
                if (g.good + g.bad == 0) g.firstGood = ok;
                ++(ok ? g.good : g.bad);
                if (ok) {
                    int32_t* done = work.coding;
                    work.coding = work.reference;
                    work.reference = done;
                    referenceCount = count;
                } else {
                    referenceCount = -1;
                }
                afterEol = true;
                continue;
            }
        }
        // Damage (or a line passed over): on to the next EOL. When the first
        // line is damaged the stream is not taken: no need to read on.
        if (!skipped) ++g.bad;
        if (!skipped && g.good == 0) {
            g.stop = Stop::Damage;
            break;
        }
        if (g.bad * 8 > g.good + 16) {  // beyond what a recognised stream may have
            g.stop = Stop::Damage;
            break;
        }
        referenceCount = -1;
        if (!FindEol(s)) {
            g.stop = Stop::DataEnd;
            break;
        }
        ++g.eols;
        afterEol = true;
    }
    g.widthFound = width;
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

// Lines of a Group 3 page counted by their EOLs: every stretch between two
// EOLs that holds coded bits is a line; two EOLs in a row end the page.
int32_t CountGroup3Lines(BitSource& s, bool tagged, int32_t maxLines) {
    int32_t lines = 0;
    EolCheck first = TakeEol(s);
    if (first == EolCheck::Ended) return 0;
    bool afterEol = first == EolCheck::Eol;
    for (;;) {
        if (afterEol && tagged) {
            const EolCheck plain = TakeEol(s);
            if (plain == EolCheck::Ended) return lines;
            if (plain == EolCheck::Eol) {
                if (lines > 0) return lines;
                continue;
            }
            Peek(s);
            if (BitsLeft(s) <= 0) return lines;
            s.bit += 1;
        }
        const EolCheck next = TakeEol(s);
        if (next == EolCheck::Ended) return lines;
        if (next == EolCheck::Eol) {
            if (lines > 0) return lines;
            afterEol = true;
            continue;
        }
        if (++lines >= maxLines) return lines;
        if (!FindEol(s)) return lines;
        afterEol = true;
    }
}

// Changing elements placed further right than any before them, the most
// recent kRecordSlots of them.
struct Records {
    int32_t highest = -1;
    int32_t count = 0;  // all records seen; the last kRecordSlots are kept
    int32_t slots[kRecordSlots];
};

void NoteRecords(Records& r, const int32_t* line, int32_t count, int32_t width) {
    for (int32_t i = 0; i < count; ++i) {
        const int32_t at = line[i];
        if (at <= r.highest) continue;
        if (at >= width - kEndRelativeMargin) break;
        r.highest = at;
        r.slots[r.count % kRecordSlots] = at;
        ++r.count;
    }
}

struct Group4Scan {
    int32_t width = 0;
    int32_t maxLines = kProbeMaxLines;
    int32_t lines = 0;
    Stop stop = Stop::DataEnd;
    Records* records = nullptr;  // noted when given
    Reach* reach = nullptr;      // noted when given
};

void ScanGroup4(BitSource& s, LineWork& work, Group4Scan& g) {
    const int32_t width = g.width;
    int32_t* ref = work.reference;
    ref[0] = ref[1] = ref[2] = width;  // an all-white line above the first
    for (;;) {
        const uint64_t v = Peek(s);
        if (BitsLeft(s) <= 0) {
            g.stop = Stop::DataEnd;
            return;
        }
        if ((v >> 57) == 0) {
            // EOFB, padding to the end of the data, or damage.
            if ((v >> 40) == 0x001001 && BitsLeft(s) >= 24) {
                s.bit += 24;
                g.stop = Stop::EndOfPage;
                return;
            }
            bool ended = false;
            SkipZeros(s, ended);
            g.stop = ended ? Stop::DataEnd : Stop::Damage;
            return;
        }
        if (g.lines >= g.maxLines) {
            g.stop = Stop::LineCap;
            return;
        }
        int32_t count = 0;
        const LineResult r =
            g.reach != nullptr
                ? DecodeTwoDimLine<true>(s, work.reference, work.coding, width, count, g.reach)
                : DecodeTwoDimLine(s, work.reference, work.coding, width, count);
        if (g.records != nullptr) NoteRecords(*g.records, work.coding, count, width);
        if (r != LineResult::Ok) {
            g.stop = r == LineResult::Cut ? Stop::Truncated : Stop::Damage;
            return;
        }
        ++g.lines;
        int32_t* done = work.coding;
        work.coding = work.reference;
        work.reference = done;
    }
}

// ---- The decision ----

struct Finding {
    int32_t format = 0;  // 0: nothing recognised
    bool lsbFirst = false;
    int32_t width = 0;
    int32_t rank = 0;  // 3: reached an RTC, EOFB or the end of the data;
                       // 2: filled the window; 1: damage after many lines
    int32_t lines = 0;
    int32_t bad = 0;
    int32_t preference = 0;  // lower wins a tie
    bool complete = false;   // `lines` is the page's height
    bool full = false;       // decoded every line it was allowed
};

bool Better(const Finding& a, const Finding& b) {
    if (b.format == 0) return a.format != 0;
    if (a.rank != b.rank) return a.rank > b.rank;
    const int64_t sa = static_cast<int64_t>(a.lines) - 8 * static_cast<int64_t>(a.bad);
    const int64_t sb = static_cast<int64_t>(b.lines) - 8 * static_cast<int64_t>(b.bad);
    if (sa != sb) return sa > sb;
    // Equally good decodes (a line or two of 66 read as 67 or the other way
    // round can both fit): a standard width, then a whole number of bytes.
    const bool standardA = IsStandardWidth(a.width), standardB = IsStandardWidth(b.width);
    if (standardA != standardB) return standardA;
    if ((a.width % 8 == 0) != (b.width % 8 == 0)) return a.width % 8 == 0;
    // Then the tagged reading: it accounts for the bit after each EOL.
    if (a.format != b.format && (a.format == QFAX_FORMAT_G3_2D || b.format == QFAX_FORMAT_G3_2D)) {
        return a.format == QFAX_FORMAT_G3_2D;
    }
    return a.preference < b.preference;
}

// What the caller gives; -1 (or 0 for the format) where it is to be found.
struct Known {
    int32_t format;
    int32_t width;
    int32_t order;  // -1 both, 0 first bit most significant, 1 least
};

struct Window {
    uint8_t* bytes[2];  // as read, and bit-reversed
    uint32_t size;
    bool cut;  // the file may go on past the window
};

BitSource WindowSource(const Window& w, bool lsbFirst) {
    return BitSource{w.bytes[lsbFirst ? 1 : 0], w.size, w.size, 0, 0, -1, lsbFirst, false};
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

void TryGroup3(const Window& w, LineWork& work, const Known& known, int32_t format, bool lsbFirst,
               int32_t maxLines, Finding& best) {
    int32_t width = known.width;
    Group3Scan free;
    Group3Scan fixed;
    Group3Scan* chosen = &fixed;
    if (width < 0) {
        BitSource s = WindowSource(w, lsbFirst);
        free.format = format;
        free.maxLines = maxLines;
        free.windowCut = w.cut;
        ScanGroup3(s, work, free);
        width = VotedWidth(free);
        if (width <= 0) return;
        if (SameAtWidth(free, width)) {
            free.widthFound = width;
            chosen = &free;
        }
    }
    if (chosen == &fixed) {
        BitSource s = WindowSource(w, lsbFirst);
        fixed.format = format;
        fixed.width = width;
        fixed.maxLines = maxLines;
        fixed.windowCut = w.cut;
        ScanGroup3(s, work, fixed);
    }
    const Group3Scan& scan = *chosen;
    // Lines that decode, each beside an EOL of its own, from the first on,
    // with few damaged ones among them.
    // A line cut off by the end of the data (not of the window) counts as
    // damage here.
    const bool truncated = scan.stop == Stop::Truncated && !w.cut;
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
    f.width = scan.widthFound;
    const bool reachedEnd = scan.stop == Stop::EndOfPage || (!w.cut && scan.stop != Stop::LineCap);
    f.rank = reachedEnd ? 3 : 2;
    f.lines = scan.good + scan.bad;
    f.bad = scan.bad;
    f.preference = lsbFirst ? 1 : 0;
    f.complete = reachedEnd;
    if (Better(f, best)) best = f;
}

// Ranks a Group 4 decode of the window at `width`.
void RankGroup4(const Window& w, const Group4Scan& scan, int32_t width, bool lsbFirst,
                int32_t preference, Finding& best) {
    Finding f;
    f.format = QFAX_FORMAT_G4;
    f.lsbFirst = lsbFirst;
    f.width = width;
    f.lines = scan.lines;
    f.preference = preference * 2 + (lsbFirst ? 1 : 0);
    if (scan.stop == Stop::EndOfPage && scan.lines >= 1) {
        f.rank = 3;
        f.complete = true;
    } else if (scan.stop == Stop::DataEnd && !w.cut && scan.lines >= kCleanEndLines) {
        f.rank = 3;
        f.complete = true;
    } else if (((scan.stop == Stop::DataEnd || scan.stop == Stop::Truncated) && w.cut) ||
               scan.stop == Stop::LineCap) {
        if (scan.lines < kWindowLines) return;
        f.rank = 2;
        f.full = scan.stop == Stop::LineCap;
    } else if ((scan.stop == Stop::Damage || scan.stop == Stop::Truncated) &&
               scan.lines >= kLateDamageLines) {
        f.rank = 1;
    } else {
        return;
    }
    if (Better(f, best)) best = f;
}

// The decode of the window at the largest width, with the changes it placed
// (see Reach) and its records. `complete` when it decoded as many lines as
// the candidates may.
struct OpenDecode {
    Group4Scan scan;
    Records records;
    Reach reach;
    bool complete = false;
};

void DecodeOpen(const Window& w, LineWork& work, bool lsbFirst, int32_t maxLines, int32_t cap,
                OpenDecode& open) {
    open.scan = Group4Scan{};
    open.records = Records{};
    open.reach = Reach{};
    open.scan.width = kMaxWidth;
    open.scan.maxLines = cap < maxLines ? cap : maxLines;
    open.scan.records = &open.records;
    open.scan.reach = &open.reach;
    BitSource s = WindowSource(w, lsbFirst);
    ScanGroup4(s, work, open.scan);
    open.complete = open.scan.stop != Stop::LineCap || open.scan.maxLines == maxLines;
}

// Whether the decode at `width` would go as the open decode went: the same
// lines, stopped in the same way (damage on the same line; a stream cut
// inside a line ranks as damage does when the window is the whole stream).
bool OpenStandsFor(const Window& w, const OpenDecode& open, int32_t width) {
    return open.complete && !open.reach.crossed &&
           width > static_cast<int64_t>(open.reach.nearest) + open.reach.farthest &&
           (open.scan.stop != Stop::Truncated || !w.cut);
}

// Ranks the decode of the window at `width`, taken from `open` where it
// stands for it.
void TryGroup4Width(const Window& w, LineWork& work, const OpenDecode* open, int32_t width,
                    bool lsbFirst, int32_t preference, int32_t maxLines, Finding& best) {
    if (open != nullptr && OpenStandsFor(w, *open, width)) {
        RankGroup4(w, open->scan, width, lsbFirst, preference, best);
        return;
    }
    BitSource s = WindowSource(w, lsbFirst);
    Group4Scan scan;
    scan.width = width;
    scan.maxLines = maxLines;
    ScanGroup4(s, work, scan);
    RankGroup4(w, scan, width, lsbFirst, preference, best);
}

// Once a candidate has decoded all it could (to the end of the page, or
// every line allowed), later candidates can at best tie and lose on order.
bool Settled(const Finding& best) {
    return best.format == QFAX_FORMAT_G4 && (best.rank == 3 || best.full);
}

void TryGroup4(const Window& w, LineWork& work, const Known& known, bool lsbFirst, int32_t maxLines,
               Finding& best) {
    if (known.width > 0) {
        TryGroup4Width(w, work, nullptr, known.width, lsbFirst, 0, maxLines, best);
        return;
    }
    // On a stream that ends within the first read, a decode at the largest
    // width comes first, of its first lines: on such short or soon failing
    // data it stands for the standard widths past its reach (on longer data
    // the first standard width mostly settles it). The widths it stands for
    // rank alike but for their order: only the first of them can win.
    OpenDecode open;
    const bool openFirst = !w.cut && w.size <= kHeadBytes;
    if (openFirst) DecodeOpen(w, work, lsbFirst, maxLines, kOpenFirstLines, open);
    bool openRanked = false;
    for (int32_t i = 0; i < kStandardCount && !Settled(best); ++i) {
        const int32_t width = kStandardWidths[i];
        if (openFirst && OpenStandsFor(w, open, width)) {
            if (openRanked) continue;
            openRanked = true;
        }
        TryGroup4Width(w, work, openFirst ? &open : nullptr, width, lsbFirst, i, maxLines, best);
    }
    if (Settled(best)) return;
    // The whole decode at the largest width: where the lines reach furthest
    // right. Where it fails, a line of the true width ended at one of the
    // last positions that went further right than any before.
    if (!openFirst || !open.complete) DecodeOpen(w, work, lsbFirst, maxLines, maxLines, open);
    const Records& records = open.records;
    const bool failed = open.scan.stop == Stop::Damage || open.scan.stop == Stop::Truncated;
    if (failed) {
        // Narrowest first: a width below the true one ends a line early and
        // soon fails, while positions past it come from the failing decode.
        const int32_t kept = records.count < kRecordSlots ? records.count : kRecordSlots;
        for (int32_t k = kept; k >= 1 && !Settled(best); --k) {
            const int32_t width = records.slots[(records.count - k) % kRecordSlots];
            if (width >= 1 && !IsStandardWidth(width)) {
                TryGroup4Width(w, work, &open, width, lsbFirst, kStandardCount + 1, maxLines, best);
            }
        }
    }
    const int32_t past = records.highest + 1;
    if (past >= 1) {
        TryGroup4Width(w, work, &open, past, lsbFirst, kStandardCount + 2, maxLines, best);
    }
}

// A Group 3 reading is taken only with at least kGroup3MinEols EOLs in the
// window: four lines each beside an EOL, or an opening EOL, a line and the
// EOL after it, and the EOL that ends the page.
constexpr int32_t kGroup3MinEols = 3;

// Whether the window holds kGroup3MinEols places where eleven or more zeros
// end in a 1. Every EOL a Group 3 scan counts is one of them, so with fewer
// no reading in this bit order can be taken, and none need be decoded (on
// Group 4 data a Group 3 reading is one long line through the window).
//
// Eleven zeros hold two zero nibbles side by side at a nibble boundary, so
// only the words that show such a pair are searched bit by bit.
bool HasGroup3Eols(const Window& w, bool lsbFirst) {
    BitSource s = WindowSource(w, lsbFirst);
    const uint8_t* bytes = w.bytes[lsbFirst ? 1 : 0];
    uint64_t position = 0;  // past the last EOL found
    int32_t found = 0;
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
        s.bit = from > position ? from : position;
        while (found < kGroup3MinEols && FindEol(s, uint64_t{i + 8} * 8)) {
            ++found;
            position = s.bit;
        }
    }
    if (found >= kGroup3MinEols) return true;
    const uint64_t from = uint64_t{i} * 8 > 8 ? uint64_t{i} * 8 - 8 : 0;
    s.bit = from > position ? from : position;
    while (found < kGroup3MinEols && FindEol(s)) ++found;
    return found >= kGroup3MinEols;
}

Finding Decide(const Window& w, LineWork& work, const Known& known, int32_t maxLines) {
    Finding best;
    for (const bool lsbFirst : {false, true}) {
        if (known.order != -1 && known.order != (lsbFirst ? 1 : 0)) continue;
        const bool group3 = (known.format == -1 || known.format == QFAX_FORMAT_G3_1D ||
                             known.format == QFAX_FORMAT_G3_2D) &&
                            HasGroup3Eols(w, lsbFirst);
        if (group3 && (known.format == -1 || known.format == QFAX_FORMAT_G3_1D)) {
            TryGroup3(w, work, known, QFAX_FORMAT_G3_1D, lsbFirst, maxLines, best);
        }
        if (group3 && (known.format == -1 || known.format == QFAX_FORMAT_G3_2D)) {
            TryGroup3(w, work, known, QFAX_FORMAT_G3_2D, lsbFirst, maxLines, best);
        }
        if (known.format == -1 || known.format == QFAX_FORMAT_G4) {
            TryGroup4(w, work, known, lsbFirst, maxLines, best);
        }
    }
    return best;
}

// Decodes the Group 4 lines of the chosen description from the start of the
// window to the end of the page, reading on from the file when the window
// was cut. The window's other buffer is the working copy. Returns the stream
// bit where decoding stopped.
uint64_t CountGroup4Lines(const Window& w, int32_t file, LineWork& work, const Finding& best,
                          Group4Scan& count) {
    uint8_t* copy = w.bytes[best.lsbFirst ? 0 : 1];
    std::memcpy(copy, w.bytes[best.lsbFirst ? 1 : 0], w.size + kSlackBytes);
    BitSource s{copy, w.size, kProbeWindowBytes, 0, 0, file, best.lsbFirst, w.cut};
    count = Group4Scan{};
    count.width = best.width;
    ScanGroup4(s, work, count);
    return s.bit;
}

// The decoder's counting pass over the stream from `start`: the lines up to
// the EOFB at decoding speed, with no output. Returns 1 with `count` (whose
// end is Refused where the pass met a code it does not vouch for: then the
// strict count decides), 0 when the decoder cannot be opened, -1 when memory
// is short.
struct FastCount {
    DecoderState state{};
    ~FastCount() {
        try {
            DecoderClose(&state, 1);
        } catch (...) {
            // Already leaving with another failure.
        }
    }
};

int32_t CountGroup4Fast(int32_t file, int32_t start, const Finding& best, LineCount& count) {
    KernelSeekFile(file, start, 0);
    FastCount run;
    LoadRequest request{};
    request.status = QFAX_OK;
    const int32_t opened =
        DecoderOpen(&request, &run.state, QFAX_FORMAT_G4, static_cast<uint32_t>(best.width),
                    best.lsbFirst ? 1 : 0, file, 0, 0);
    if (opened != QFAX_OK) return opened == QFAX_ERR_NO_MEMORY ? QFAX_ERR_NO_MEMORY : 0;
    count = CountTwoDimLines(&run.state, kProbeMaxLines);
    return QFAX_OK;
}

// A guard for the probe's one block: freed on every way out.
struct ProbeBlock {
    void* block = nullptr;
    ~ProbeBlock() {
        if (block == nullptr) return;
        try {
            KernelFreeMemory(block);
        } catch (...) {
            // Already leaving with another failure.
        }
    }
};

int32_t RunProbe(int32_t file, FaxStreamDesc* desc, ProbeBlock& guard) {
    Known known{desc->formatCode, desc->width, -1};
    if (known.format != -1 && known.format != QFAX_FORMAT_G3_1D &&
        known.format != QFAX_FORMAT_G3_2D && known.format != QFAX_FORMAT_G4) {
        return 0;
    }
    if (known.width != -1 && known.width < 1) return 0;
    const bool heightKnown = desc->height != -1;

    // The first bytes go to the stack: a stream that ends within them gets a
    // block sized to it, the window's two copies and two change lists of
    // at most one entry per coded bit (every change consumes one).
    uint8_t head[kHeadBytes];
    bool more = true;
    const uint32_t headSize = ReadInto(file, head, 0, kHeadBytes, more);
    if (headSize == 0) return 0;
    const uint32_t capacity = more ? kProbeWindowBytes : headSize;
    const uint32_t windowBytes = RoundUp8(static_cast<int32_t>(capacity + kSlackBytes));
    const uint32_t lineEntries = more ? kLineEntries : std::min(kLineEntries, 8 * capacity + 8);
    const size_t lineBytes = static_cast<size_t>(lineEntries) * sizeof(int32_t);
    guard.block = KernelAllocMemory(static_cast<uint32_t>(2 * windowBytes + 2 * lineBytes));
    if (guard.block == nullptr) return QFAX_ERR_NO_MEMORY;
    uint8_t* base = static_cast<uint8_t*>(guard.block);
    Window w{{base, base + windowBytes}, 0, more};
    LineWork work{reinterpret_cast<int32_t*>(base + 2 * windowBytes),
                  reinterpret_cast<int32_t*>(base + 2 * windowBytes + lineBytes)};

    std::memcpy(w.bytes[0], head, headSize);
    w.size = more ? ReadInto(file, w.bytes[0], headSize, kProbeWindowBytes, w.cut) : headSize;
    std::memset(w.bytes[0] + w.size, 0, kSlackBytes);
    std::memcpy(w.bytes[1], w.bytes[0], w.size + kSlackBytes);
    ReverseBytes(w.bytes[1], w.size);

    Finding best = Decide(w, work, known, kDecisionLines);
    if (best.format == 0) return 0;

    int32_t height = desc->height;
    if (!heightKnown && best.complete) {
        height = best.lines;
    } else if (!heightKnown && best.format != QFAX_FORMAT_G4) {
        BitSource s{w.bytes[best.lsbFirst ? 1 : 0],
                    w.size,
                    kProbeWindowBytes,
                    0,
                    0,
                    file,
                    best.lsbFirst,
                    w.cut};
        height = CountGroup3Lines(s, best.format == QFAX_FORMAT_G3_2D, kProbeMaxLines);
    } else if (!heightKnown) {
        // Group 4 lines are counted by the decoder's counting pass from the
        // start of the data. Damage inside the window after the lines the
        // decision saw means a line met the true width only there: decide
        // again on lines up to past that point and count again. Whatever the
        // pass does not vouch for is counted by the strict decoder, from the
        // start of the window on (in the other order's buffer, so that the
        // window stays as read).
        const int32_t resume = KernelSeekFile(file, 0, 1);
        const int32_t start = resume - static_cast<int32_t>(w.size);
        const uint64_t windowBits = static_cast<uint64_t>(w.size) * 8;
        LineCount fast{};
        int32_t counted = start >= 0 ? CountGroup4Fast(file, start, best, fast) : 0;
        if (counted == QFAX_ERR_NO_MEMORY) return counted;
        bool decidedAgain = false;
        if (counted == QFAX_OK && fast.end == CountEnd::Refused && fast.lines > kDecisionLines &&
            fast.bitsRead < windowBits) {
            decidedAgain = true;
            const Known again{QFAX_FORMAT_G4, -1, best.lsbFirst ? 1 : 0};
            const Finding other = Decide(w, work, again, fast.lines + kDecisionLines);
            if (other.format != 0 && other.width != best.width) {
                best = other;
                if (best.complete) {
                    fast = LineCount{best.lines, CountEnd::EndOfBlock, 0};
                } else {
                    counted = CountGroup4Fast(file, start, best, fast);
                    if (counted == QFAX_ERR_NO_MEMORY) return counted;
                }
            }
        }
        if (counted == QFAX_OK && fast.end != CountEnd::Refused) {
            height = fast.lines;
        } else {
            KernelSeekFile(file, resume, 0);
            Group4Scan count;
            const uint64_t damageBit = CountGroup4Lines(w, file, work, best, count);
            if (!decidedAgain && count.stop == Stop::Damage && count.lines > kDecisionLines &&
                damageBit < windowBits) {
                const Known again{QFAX_FORMAT_G4, -1, best.lsbFirst ? 1 : 0};
                const Finding other = Decide(w, work, again, count.lines + kDecisionLines);
                if (other.format != 0 && other.width != best.width) {
                    best = other;
                    if (best.complete) {
                        count.lines = best.lines;
                    } else {
                        KernelSeekFile(file, resume, 0);
                        CountGroup4Lines(w, file, work, best, count);
                    }
                }
            }
            height = count.lines;
        }
    }
    desc->formatCode = best.format;
    desc->width = best.width;
    desc->height = height;
    desc->bitsPerPixel = 1;
    if (best.lsbFirst) {
        desc->faxFlags |= QFAX_FAXFLAG_LSB_FIRST;
    } else {
        desc->faxFlags &= ~static_cast<uint32_t>(QFAX_FAXFLAG_LSB_FIRST);
    }
    return QFAX_OK;
}

}  // namespace

int32_t ProbeRawFax(int32_t file, FaxStreamDesc* desc) {
    if (desc->width != -1 && desc->width > kMaxWidth) return QFAX_ERR_WIDTH;
    ProbeBlock guard;
    try {
        return RunProbe(file, desc, guard);
    } catch (...) {
        return QFAX_ERR_EXCEPTION;
    }
}

}  // namespace qfax::drivers
