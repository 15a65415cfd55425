// The counting pass over Group 4 data. The mode handling is that of
// DecodeTwoDimLines (changing elements held as pixels left to the line end,
// each list ending in zeros), without the RunLines: a line ends by closing
// its list and swapping the two lists. The two runs of horizontal mode pick
// their tables by the colour of a0 without a branch. Where the line decoder
// would repair a line (an element behind a0 or past the line end, too many
// elements) or report damage, the count stops with Refused.

#include "decoder/line_counter.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "decoder/decode_tables.h"
#include "decoder/window.h"

namespace qfax {

namespace {

inline uint64_t LoadBig64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return __builtin_bswap64(v);
}

// True when the next code is VLm with m >= n.
inline bool NextIsVerticalLeftFrom(uint64_t bits, int n) {
    if (n <= 1 && (bits >> 61) == 2) return true;  // 010
    if (n <= 2 && (bits >> 58) == 2) return true;  // 000010
    return (bits >> 57) == 2;                      // 0000010
}

}  // namespace

#define QFAX_COUNT_FILL()                     \
    do {                                      \
        Window w_{bits, count, pos, fastEnd}; \
        FillWindow(state, w_);                \
        bits = w_.bits;                       \
        count = w_.count;                     \
        pos = w_.position;                    \
        fastEnd = w_.fastEnd;                 \
        in = state->inputBuffer;              \
        if (count < 0) goto ran_out;          \
    } while (0)

#define QFAX_COUNT_CONSUME(n)                     \
    do {                                          \
        bits <<= (n);                             \
        count -= (n);                             \
        if (pos <= fastEnd) [[likely]] {          \
            bits |= LoadBig64(in + pos) >> count; \
            pos += (63 - count) >> 3;             \
            count |= 56;                          \
        } else if (count < kWindowLow) {          \
            QFAX_COUNT_FILL();                    \
        }                                         \
    } while (0)

// One run of the given table into a0: make-up codes, then the terminating
// code. An index no code covers (an EOL or fill inside the line) refuses.
#define QFAX_COUNT_RUN(table, shift)                      \
    do {                                                  \
        for (;;) {                                        \
            const uint32_t e_ = (table)[bits >> (shift)]; \
            const uint32_t len_ = e_ >> 12;               \
            if (len_ == 0) goto refuse;                   \
            QFAX_COUNT_CONSUME(len_);                     \
            a0 -= e_ & 0xFFF;                             \
            if ((e_ & 0xFFF) < 64) break;                 \
        }                                                 \
    } while (0)

#define QFAX_COUNT_APPEND(v)             \
    do {                                 \
        if (ap >= cap) goto refuse;      \
        *ap++ = static_cast<int32_t>(v); \
    } while (0)

LineCount CountTwoDimLines(DecoderState* state, int32_t maxLines) {
    LineCount result{0, CountEnd::EndOfData, 0};
    if (state->stopReason != StopNone) {
        result.end = state->stopReason == StopEndOfData ? CountEnd::EndOfData : CountEnd::Refused;
        return result;
    }
    if (maxLines <= 0) {
        result.end = CountEnd::LineCap;
        return result;
    }

    const Window start = LoadWindow(state);
    uint64_t bits = start.bits;
    int64_t count = start.count;
    int64_t pos = start.position;
    int64_t fastEnd = start.fastEnd;
    const uint8_t* in = state->inputBuffer;

    const int64_t width = state->width;
    int32_t* ref = state->referenceLine;
    int32_t* cod = state->codingLine;
    int32_t lines = 0;
    const int32_t* b1 = ref;
    int32_t* ap = cod;
    int32_t* cap = cod;
    int64_t a0 = width;

new_line:
    a0 = width;
    b1 = ref;
    ap = cod;
    cap = cod + width + kLineEntrySlack;
    for (;;) {
        if ((bits >> 63) != 0) {
            // A run of V0 codes: each copies the next reference element.
            const uint64_t ones = ~bits == 0 ? 64 : static_cast<uint64_t>(__builtin_clzll(~bits));
            // At most 63 at once: a full window holds 64 bits, and a shift by 64
            // is undefined.
            const int64_t k = std::min<int64_t>(
                std::min<int64_t>(static_cast<int64_t>(ones), std::min<int64_t>(count, 63)),
                cap - ap - 1);
            if (k <= 0) goto refuse;
            int64_t j = 0;
            for (;;) {
                const int32_t a1 = b1[j];
                ap[j] = a1;
                ++j;
                if (a1 == 0) {
                    QFAX_COUNT_CONSUME(j);
                    ap += j;
                    goto line_end;
                }
                if (j >= k) break;
            }
            QFAX_COUNT_CONSUME(k);
            ap += k;
            b1 += k;
            a0 = b1[-1];
            continue;
        }
        const uint64_t top3 = bits >> 61;
        if (top3 == 1) {  // 001: horizontal mode, runs in a0's colour, then the other
            QFAX_COUNT_CONSUME(3);
            const bool white = ((b1 - ref) & 1) == 0;
            const uint16_t* firstTable = white ? WhiteRunTable.data() : BlackRunTable.data();
            const uint16_t* secondTable = white ? BlackRunTable.data() : WhiteRunTable.data();
            const int firstShift = white ? 64 - kWhiteIndexBits : 64 - kBlackIndexBits;
            const int secondShift = white ? 64 - kBlackIndexBits : 64 - kWhiteIndexBits;
            QFAX_COUNT_RUN(firstTable, firstShift);
            if (ap + 2 > cap || a0 < 0) goto refuse;
            *ap++ = static_cast<int32_t>(a0);
            QFAX_COUNT_RUN(secondTable, secondShift);
            if (a0 < 0) goto refuse;
            *ap++ = static_cast<int32_t>(a0);
            if (a0 == 0) goto line_end;
            while (static_cast<uint32_t>(*b1) >= static_cast<uint64_t>(a0)) b1 += 2;
            continue;
        }
        int n;  // the offset of a vertical mode
        bool left;
        if (top3 == 3) {  // 011: VR1
            QFAX_COUNT_CONSUME(3);
            n = 1;
            left = false;
        } else if (top3 == 2) {  // 010: VL1
            QFAX_COUNT_CONSUME(3);
            n = 1;
            left = true;
        } else if ((bits >> 60) == 1) {  // 0001: pass
            QFAX_COUNT_CONSUME(4);
            const int32_t b2 = b1[1];
            b1 += 2;
            a0 = b2;
            if (b2 == 0) goto line_end;
            continue;
        } else {
            // The next 7 bits, all below 0001.
            const LongVerticalCode code = LongVerticalCodes[bits >> 57];
            if (code.length == 0) {
                if ((bits >> 57) == 1) goto refuse;  // extension codes
                goto zero_run;
            }
            QFAX_COUNT_CONSUME(code.length);
            n = code.offset;
            left = code.left;
        }
        if (!left) {
            const int64_t a1 = static_cast<int64_t>(*b1++) - n;
            if (a1 < 0) goto refuse;  // past the line end
            if (a1 == 0) goto line_end;
            while (static_cast<uint32_t>(*b1) >= static_cast<uint64_t>(a1)) b1 += 2;
            QFAX_COUNT_APPEND(a1);
            a0 = a1;
            continue;
        }
        {
            const int64_t a1 = static_cast<int64_t>(*b1) + n;
            if (a1 > a0) goto refuse;  // behind a0
            if (*b1 == 0 && NextIsVerticalLeftFrom(bits, n)) {
                // A changing element n pixels before the end; the next VL code
                // begins the next line.
                QFAX_COUNT_APPEND(n);
                goto line_end;
            }
            if (b1 == ref)
                ++b1;
            else
                --b1;
            if (static_cast<uint32_t>(*b1) >= static_cast<uint64_t>(a1)) b1 += 2;
            QFAX_COUNT_APPEND(a1);
            a0 = a1;
        }
    }

zero_run:
    // Seven zeros where a mode code is due: the EOFB, the end of the data
    // (only zeros follow), or something the count does not vouch for.
    if ((bits >> 40) == 0x001001 && count >= 24) {
        QFAX_COUNT_CONSUME(24);
        if (ap != cod) ++lines;  // a started line closed by the end of block
        result.end = CountEnd::EndOfBlock;
        goto leave;
    }
    if (state->sourceEnded != 0 && pos >= static_cast<int64_t>(state->bufferedBytes) &&
        (count <= 0 || (bits >> (64 - std::min<int64_t>(count, 63))) == 0)) {
        result.end = CountEnd::EndOfData;
        goto leave;
    }
    goto refuse;

line_end:
    ap[0] = 0;
    ap[1] = 0;
    ap[2] = 0;
    std::swap(ref, cod);
    if (++lines >= maxLines) {
        result.end = CountEnd::LineCap;
        goto leave;
    }
    goto new_line;

refuse:
    result.end = CountEnd::Refused;
    goto leave;

ran_out:
    state->stopReason = StopEndOfData;
    result.end = CountEnd::EndOfData;

leave : {
    const int64_t before =
        static_cast<int64_t>(state->totalRead) - static_cast<int64_t>(state->bufferedBytes) + pos;
    const int64_t consumed = 8 * before - std::max<int64_t>(count, 0);
    result.bitsRead = consumed > 0 ? static_cast<uint64_t>(consumed) : 0;
}
    StoreWindow(state, Window{bits, count, pos, fastEnd});
    state->referenceLine = ref;
    state->codingLine = cod;
    result.lines = lines;
    return result;
}

}  // namespace qfax
