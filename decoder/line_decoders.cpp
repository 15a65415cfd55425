// The line decoders: two-dimensional lines (pass, horizontal and vertical
// modes, end of block, extension codes, uncompressed mode) and Group 3 lines
// (modified Huffman runs, EOLs, tag bits). Both build each line as a
// ChangeList and write it out as a RunLine.
//
// The reader's window lives in locals for the whole call (bits, count,
// position, fastEnd) and goes back into the state on every way out.

#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#if defined(__x86_64__) && defined(__GNUC__)
#include <cpuid.h>
#include <immintrin.h>
#define QFAX_HAVE_WIDE_DECODERS 1
#else
#define QFAX_HAVE_WIDE_DECODERS 0
#endif

#include "codes/run_line.h"
#include "decoder/decode_tables.h"
#include "decoder/decoder.h"
#include "decoder/window.h"
#include "qfax/status.h"

namespace qfax {

namespace {

constexpr uint32_t kTagOneDim = 0x80000000u;
// Set in the two-dimensional decoder's run check: the line goes through
// FinishLine.
constexpr uint64_t kRunsByFinishLine = uint64_t{1} << 16;
constexpr uint32_t kBlackRunZeroCode = 0x37;      // 0000110111, the next 10 bits
constexpr uint64_t kEndOfLineThenZeros = 0x0010;  // EOL and four zeros, the next 16 bits
// The zero bits of an EOL (fill before it adds more); fewer before a 1 make
// no EOL.
constexpr int64_t kEolZeros = 11;

inline uint64_t LoadBig64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return __builtin_bswap64(v);
}

inline void Put16(uint8_t* p, uint32_t v) {
    const uint16_t unit = static_cast<uint16_t>(v);
    std::memcpy(p, &unit, sizeof unit);
}

// Entries are 32-bit; a run of make-up codes can push a count far below.
inline int32_t ToEntry(int64_t v) { return v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v); }

inline void MarkDamaged(DecoderState* state) {
    if (state->request != nullptr) state->request->status = QFAX_STATUS_DAMAGED;
}

#if QFAX_HAVE_WIDE_DECODERS
// BMI1, BMI2 and AVX2 (leaf 7: EBX bits 3, 8 and 5), LZCNT (leaf
// 0x80000001: ECX bit 5), MOVBE (leaf 1: ECX bit 22), and a system that
// keeps the 256-bit registers across task switches (leaf 1: ECX bit 27,
// OSXSAVE; XCR0 bits 1 and 2, SSE and AVX state).
bool ProcessorHasWideDecoderSet() {
    unsigned a, b, c, d;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0 || (c & (1u << 22)) == 0 || (c & (1u << 27)) == 0)
        return false;
    unsigned xcr0, xcr0High;
    __asm__("xgetbv" : "=a"(xcr0), "=d"(xcr0High) : "c"(0));
    if ((xcr0 & 6u) != 6u) return false;
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0 || (b & (1u << 3)) == 0 ||
        (b & (1u << 8)) == 0 || (b & (1u << 5)) == 0)
        return false;
    return __get_cpuid(0x80000001u, &a, &b, &c, &d) != 0 && (c & (1u << 5)) != 0;
}
#endif

inline bool IsTagged(int32_t formatCode) {
    return formatCode == QFAX_FORMAT_G3_2D || formatCode == QFAX_FORMAT_G3_2D_NOEOL;
}

// Writes one run, split into pieces joined by zero-length runs when long.
inline uint8_t* PutLongRun(uint8_t* w, uint32_t run) {
    if (run <= codes::kMaxRunPiece) {
        Put16(w, run);
        return w + 2;
    }
    Put16(w, codes::kMaxRunPiece);
    w += 2;
    run -= codes::kMaxRunPiece;
    while (run > 0) {
        const uint32_t piece = std::min(run, codes::kMaxRunPiece);
        Put16(w, 0);
        Put16(w + 2, piece);
        w += 4;
        run -= piece;
    }
    return w;
}

// The line end: closes the list at `end`, writes the RunLine at `out`,
// charges it to the budget and returns the position after it. A line whose
// elements run past the width or go backwards is cut at the first such
// entry (and `cut` set); either way the list then ends in three zeros right
// there, so the next line never reads entries behind its end.
uint8_t* FinishLine(int32_t* end, int32_t* list, uint32_t width, uint8_t* out, int64_t& budget,
                    bool& cut) {
    end[0] = 0;
    end[1] = 0;
    end[2] = 0;
    uint8_t* w = out + codes::kRunCountBytes;
    uint32_t previous = width;
    int32_t* e = list;
    if (width <= codes::kMaxRunPiece) {
#if defined(__SSE2__)
        // Four entries a turn while none of them is the last (0), negative or
        // past the one before it; the loop below takes the rest. A load may read
        // up to three entries past the closing zeros, still inside the block.
        for (;;) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(e));
            const __m128i before = _mm_or_si128(_mm_slli_si128(v, 4),
                                                _mm_cvtsi32_si128(static_cast<int32_t>(previous)));
            const __m128i stop =
                _mm_or_si128(_mm_cmpgt_epi32(v, before), _mm_cmpgt_epi32(_mm_set1_epi32(1), v));
            if (_mm_movemask_epi8(stop) != 0) break;
            // The low halves of the four runs, in order.
            __m128i runs = _mm_sub_epi32(before, v);
            runs = _mm_shufflelo_epi16(runs, _MM_SHUFFLE(3, 1, 2, 0));
            runs = _mm_shufflehi_epi16(runs, _MM_SHUFFLE(3, 1, 2, 0));
            runs = _mm_shuffle_epi32(runs, _MM_SHUFFLE(3, 1, 2, 0));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(w), runs);
            w += 8;
            e += 4;
            previous = static_cast<uint32_t>(e[-1]);
        }
#endif
        for (;; ++e) {
            const uint32_t v = static_cast<uint32_t>(*e);
            if (v > previous) {
                Put16(w, previous);
                w += 2;
                e[0] = 0;
                cut = true;
                break;
            }
            Put16(w, previous - v);
            w += 2;
            previous = v;
            if (v == 0) break;
        }
    } else {
        for (;; ++e) {
            const uint32_t v = static_cast<uint32_t>(*e);
            if (v > previous) {
                w = PutLongRun(w, previous);
                e[0] = 0;
                cut = true;
                break;
            }
            w = PutLongRun(w, previous - v);
            previous = v;
            if (v == 0) break;
        }
    }
    e[1] = 0;
    e[2] = 0;
    const uint32_t runs = static_cast<uint32_t>((w - out - codes::kRunCountBytes) / 2);
    codes::WriteRunCount(out, runs);
    budget -= runs + 2;
    return w;
}

// White lines for a stopped state: as many as wanted and the budget holds.
int32_t EmitWhiteLines(const DecoderState* state, uint8_t* out, int32_t linesWanted,
                       int64_t budget) {
    const uint32_t cost = EmitRunUnits(state->width);
    int32_t written = 0;
    while (written < linesWanted && budget >= cost) {
        out = EmitRun(state->width, out);
        budget -= cost;
        ++written;
    }
    return written;
}

#if defined(__SSE2__)
// The runs before eight changing elements (low: the first four, high: the
// next four), the first from `last`: the low 16 bits of each go to `out` as
// eight units, and the 32-bit runs come back.
struct EightRuns {
    __m128i low, high;
};

[[gnu::always_inline]] inline EightRuns PutEightRuns(uint8_t* out, __m128i low, __m128i high,
                                                     int64_t last) {
    const __m128i lowBefore =
        _mm_or_si128(_mm_slli_si128(low, 4), _mm_cvtsi32_si128(static_cast<int32_t>(last)));
    const __m128i highBefore = _mm_or_si128(_mm_slli_si128(high, 4), _mm_srli_si128(low, 12));
    const EightRuns runs{_mm_sub_epi32(lowBefore, low), _mm_sub_epi32(highBefore, high)};
    // The low 16 bits of each, sign-extended so that packing keeps them.
    const __m128i packed = _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(runs.low, 16), 16),
                                           _mm_srai_epi32(_mm_slli_epi32(runs.high, 16), 16));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), packed);
    return runs;
}
#endif

#if QFAX_HAVE_WIDE_DECODERS
// The V0 step's eight copies with all eight lanes in one 256-bit register,
// for the AVX2 build of the two-dimensional decoder: the elements from b1 to
// ap, and their runs (the first from last, the low 16 bits of each) to wp;
// returns the lanes that hold a zero (bit i for element i). It carries the
// instruction set that the decoder template lacks, so it is a plain function
// that takes and returns no vectors; the compiler inlines it into that
// build, its only caller.
[[gnu::target("avx2")]] inline uint32_t CopyEightElementsWide(const int32_t* b1, int32_t* ap,
                                                              uint8_t* wp, int64_t last) {
    const __m256i elements = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b1));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(ap), elements);
    const __m256i previous =
        _mm256_permutevar8x32_epi32(elements, _mm256_setr_epi32(7, 0, 1, 2, 3, 4, 5, 6));
    const __m256i before = _mm256_blend_epi32(
        previous, _mm256_castsi128_si256(_mm_cvtsi32_si128(static_cast<int32_t>(last))), 1);
    const __m256i runs = _mm256_sub_epi32(before, elements);
    // The first four units in the low eight bytes of each half, brought
    // together.
    const __m256i units = _mm256_shuffle_epi8(
        runs, _mm256_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1, 0, 1, 4, 5,
                               8, 9, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1));
    _mm_storeu_si128(
        reinterpret_cast<__m128i*>(wp),
        _mm256_castsi256_si128(_mm256_permute4x64_epi64(units, _MM_SHUFFLE(3, 1, 2, 0))));
    return static_cast<uint32_t>(_mm256_movemask_ps(
        _mm256_castsi256_ps(_mm256_cmpeq_epi32(elements, _mm256_setzero_si256()))));
}
#endif

// In EOL-framed data a line whose runs have reached the width (t <= 0), but
// not the end of its padding to a whole byte (t > lowest: the width less the
// padded width; above 0 elsewhere), goes on with the codes before its EOL
// (RunsIntoPadding): the width grows to the line's coded length (see the
// Group 3 line end).
inline bool GoesOnIntoPadding(int64_t t, int64_t lowest, uint64_t bits) {
    return t > lowest && (bits >> 56) != 0;
}

// A line in progress, for RunsIntoPadding: the pixels still to come, the
// append and output positions, the last entry, and how decoding is to go on.
struct LineRuns {
    int64_t t;
    int32_t* ap;
    uint8_t* wp;
    int64_t last;
    enum End : int32_t { Done, Overflow, RanOut } end;
};

// Decodes the runs of such a line, the first of them black or white, while
// they stay inside the padding and codes come: each appended to the list and
// written out, as the run loops do. Out of line: a rare path, whose way back
// into the run loops would cost them registers (so is everything passed by
// value).
[[gnu::noinline]] LineRuns RunsIntoPadding(DecoderState* state, Window& w, bool black,
                                           int64_t lowest, const int32_t* cap, LineRuns line) {
    line.end = LineRuns::Done;
    while (line.t > lowest && (w.bits >> 56) != 0) {
        for (;;) {
            if (w.count < kWindowLow) FillWindow(state, w);
            const uint32_t e = black ? BlackRunTable[w.bits >> (64 - kBlackIndexBits)]
                                     : WhiteRunTable[w.bits >> (64 - kWhiteIndexBits)];
            if ((e >> 12) == 0) return line;  // the EOL (or damage) ends the line
            w.bits <<= e >> 12;
            w.count -= e >> 12;
            if (w.count < 0) {
                line.end = LineRuns::RanOut;
                return line;
            }
            line.t -= e & 0xFFF;
            if ((e & 0xFFF) < 64) break;
        }
        if (line.ap >= cap) {
            line.end = LineRuns::Overflow;
            return line;
        }
        *line.ap++ = ToEntry(line.t);
        Put16(line.wp, static_cast<uint32_t>(line.last - line.t));
        line.wp += 2;
        line.last = line.t;
        black = !black;
    }
    if (w.count < kWindowLow) FillWindow(state, w);
    return line;
}

// Zero bits just before bit `at` of the input buffer, counted back to the
// first 1 but no further than `most` bits, nor past the first bit held.
int64_t ZeroBitsBefore(const DecoderState* state, int64_t at, int64_t most) {
    const int64_t first = FirstInputBit(state);
    int64_t zeros = 0;
    while (zeros < most && at - zeros - 1 >= first && InputBitsAt(state, at - zeros - 1, 1) == 0)
        ++zeros;
    return zeros;
}

// Where the window (`bits`, the next unread bit `at` of the input buffer)
// begins with fewer than eleven zero bits and a 1: true when the zero bits
// before `at` make them up to an EOL, part of which the code before took.
inline bool EolSplitByCode(const DecoderState* state, uint64_t bits, int64_t at) {
    const int64_t zeros = bits != 0 ? __builtin_clzll(bits) : 64;
    return zeros + ZeroBitsBefore(state, at, kEolZeros - zeros) >= kEolZeros;
}

// How far the check of a doubtful EOL looks ahead.
constexpr uint32_t kLookAheadBytes = 1024;

// Whether a clean one-dimensional line begins at bit `at` of the input
// buffer: white and black runs that add up to `width` exactly (a white run
// that reaches it may take a black run of 0), then an EOL. A line longer than
// the look-ahead counts as not clean.
bool CleanLineAt(const DecoderState* state, int64_t at, int64_t width) {
    const int64_t end = at + 8 * int64_t{kLookAheadBytes};
    int64_t t = width;
    bool white = true;
    while (at < end) {
        const uint32_t e = white ? WhiteRunTable[InputBitsAt(state, at, kWhiteIndexBits)]
                                 : BlackRunTable[InputBitsAt(state, at, kBlackIndexBits)];
        if ((e >> 12) == 0) return false;
        at += e >> 12;
        t -= e & 0xFFF;
        if ((e & 0xFFF) >= 64) continue;  // a make-up code: the run goes on
        if (t < 0) return false;
        if (t == 0) {
            if (white && InputBitsAt(state, at, 10) == kBlackRunZeroCode) at += 10;
            return InputBitsAt(state, at, kEolZeros) == 0;
        }
        white = !white;
    }
    return false;
}

// Whether a line begins `skip` bits into the window, just past the 1 of a
// doubtful EOL (one split by the code before it, or with a zero bit flipped):
// after the tag bit where the format has one, a clean one-dimensional line
// (CleanLineAt). A two-dimensional one cannot be checked, its reference line
// being the damaged one before, and is taken on trust. Refills the input as
// the look-ahead needs.
bool LineFollowsDoubtfulEol(DecoderState* state, Window& w, int64_t skip) {
    BufferAhead(state, w, kLookAheadBytes + kHistoryBytes);
    int64_t at = 8 * w.position - w.count + skip;
    if (IsTagged(state->formatCode)) {
        if (InputBitsAt(state, at, 1) == 0) return true;
        ++at;
    }
    return CleanLineAt(state, at, state->width);
}

// Where the window begins with eight to ten zero bits and a 1: whether they
// are an EOL after all, part of whose zero bits the code before took, with a
// line after it (LineFollowsDoubtfulEol). May refill the input (the window
// follows). Out of line: a rare path.
[[gnu::noinline]] bool SplitEolBeginsLine(DecoderState* state, Window& w) {
    return EolSplitByCode(state, w.bits, 8 * w.position - w.count) &&
           LineFollowsDoubtfulEol(state, w, __builtin_clzll(w.bits) + 1);
}

// Group 3 2D, after an EOL whose tag bit 0 and the ten zero bits after it
// begin the end codes of a page (EOLs without tag bits): takes them, each
// with the bit after it as its tag bit, as long as a tag bit 0 and ten zero
// bits come. False when the data ends there, as it should. Out of line: a
// rare path.
[[gnu::noinline]] bool TakeEndCodes(DecoderState* state, Window& w) {
    while ((state->tagWord & kTagOneDim) == 0 && (w.bits >> (64 - (kEolZeros - 1))) == 0) {
        for (;;) {  // the zero bits
            if (w.count < kWindowLow) FillWindow(state, w);
            if (w.count <= 0) return false;
            const int64_t zeros = w.bits != 0 ? __builtin_clzll(w.bits) : 64;
            if (zeros < w.count) {
                w.bits <<= zeros;
                w.count -= zeros;
                break;
            }
            w.bits = 0;
            w.count = 0;
        }
        if (w.count < 2) FillWindow(state, w);
        if (w.count < 2) return false;  // the 1 and a tag bit
        state->tagWord = static_cast<uint32_t>(w.bits >> 31);
        w.bits <<= 2;
        w.count -= 2;
        if (w.count < kWindowLow) FillWindow(state, w);
    }
    return true;
}

// Group 3 2D, after an EOL whose tag bit 0 is followed by ten zero bits or
// more (the window `bits`, `count` real bits): true when the bits after their
// 1 are eleven zero bits more (the next of several EOLs without tag bits, as
// the end codes of a page come), or when the window cannot tell; false when
// a line follows.
inline bool EndCodesFollow(uint64_t bits, int64_t count) {
    const int64_t zeros = bits != 0 ? __builtin_clzll(bits) : 64;
    if (zeros + 1 + kEolZeros > count) return true;
    return (bits << (zeros + 1)) >> (64 - kEolZeros) == 0;
}

// True when the next code is VLm with m >= n.
inline bool NextIsVerticalLeftFrom(uint64_t bits, int n) {
    if (n <= 1 && (bits >> 61) == 2) return true;  // 010
    if (n <= 2 && (bits >> 58) == 2) return true;  // 000010
    return (bits >> 57) == 2;                      // 0000010
}

}  // namespace

uint32_t EmitRunUnits(uint32_t length) {
    return length <= codes::kMaxRunPiece ? 3 : 3 + 2 * ((length - 1) / codes::kMaxRunPiece);
}

uint8_t* EmitRun(uint32_t length, uint8_t* out) {
    uint8_t* w = PutLongRun(out + codes::kRunCountBytes, length);
    codes::WriteRunCount(out, static_cast<uint32_t>((w - out - codes::kRunCountBytes) / 2));
    return w;
}

// ---- Reader steps shared by both decoders (they jump to the caller's
// ran_out label when a consume passes the last bit of the coded data) ----

// At the end of the data (the source has ended and at least 8 zero bytes
// follow the last one in the buffer) a decoder whose kInlineTail is true tops
// the window up in place: one 8-byte load, of which only the real bytes
// count. A short input spends much of its length there, and a call for every
// code would cost more than the code. The Group 3 decoder has it only in its
// build for calls near the end of the data (DecodeGroup3Lines): with the
// top-up inline its one-dimensional run loop lost 4-5% on full pages.
#define QFAX_FILL()                                                    \
    do {                                                               \
        if (pos <= fastEnd) {                                          \
            bits |= LoadBig64(in + pos) >> count;                      \
            pos += (63 - count) >> 3;                                  \
            count |= 56;                                               \
        } else if (kInlineTail && state->sourceEnded != 0 &&           \
                   pos + 8 <= static_cast<int64_t>(state->dirtyEnd)) { \
            if (count < 0) goto ran_out;                               \
            bits |= LoadBig64(in + pos) >> count;                      \
            const int64_t room_ = state->bufferedBytes - pos;          \
            int64_t take_ = (63 - count) >> 3;                         \
            take_ = take_ < room_ ? take_ : room_;                     \
            pos += take_;                                              \
            count += 8 * take_;                                        \
        } else {                                                       \
            Window w_{bits, count, pos, fastEnd};                      \
            FillWindow(state, w_);                                     \
            bits = w_.bits;                                            \
            count = w_.count;                                          \
            pos = w_.position;                                         \
            fastEnd = w_.fastEnd;                                      \
            in = state->inputBuffer;                                   \
            if (count < 0) goto ran_out;                               \
        }                                                              \
    } while (0)

// While 8 bytes may be taken directly the window is topped up after every
// code, whatever its count: a test of the count would be a branch on the
// code lengths, mispredicted every few codes.
#define QFAX_CONSUME(n)                           \
    do {                                          \
        bits <<= (n);                             \
        count -= (n);                             \
        if (pos <= fastEnd) [[likely]] {          \
            bits |= LoadBig64(in + pos) >> count; \
            pos += (63 - count) >> 3;             \
            count |= 56;                          \
        } else if (count < kWindowLow) {          \
            QFAX_FILL();                          \
        }                                         \
    } while (0)

// QFAX_CONSUME that also leaves the shifted bits, before the top-up, in
// `peek`: their first 16 bits are already those of `bits`, so the next code's
// table lookup need not wait for the top-up.
#define QFAX_CONSUME_PEEK(n)                      \
    do {                                          \
        bits <<= (n);                             \
        count -= (n);                             \
        peek = bits;                              \
        if (pos <= fastEnd) [[likely]] {          \
            bits |= LoadBig64(in + pos) >> count; \
            pos += (63 - count) >> 3;             \
            count |= 56;                          \
        } else if (count < kWindowLow) {          \
            QFAX_FILL();                          \
            peek = bits;                          \
        }                                         \
    } while (0)

#define QFAX_ALIGN()                   \
    do {                               \
        const int64_t k_ = count & 7;  \
        if (k_ != 0) QFAX_CONSUME(k_); \
    } while (0)

// Zero bits (skipped in bulk), the 1 bit, and for tagged formats the tag bit
// into tagWord.
#define QFAX_EOL_SEARCH()                                                  \
    do {                                                                   \
        for (;;) {                                                         \
            const int64_t zeros_ = bits != 0 ? __builtin_clzll(bits) : 64; \
            if (zeros_ < count) {                                          \
                bits <<= zeros_;                                           \
                count -= zeros_;                                           \
                break;                                                     \
            }                                                              \
            bits = count >= 64 ? 0 : bits << count;                        \
            count = 0;                                                     \
            QFAX_FILL();                                                   \
            if (count <= 0) goto ran_out;                                  \
        }                                                                  \
        if (count < kWindowLow) QFAX_FILL();                               \
        QFAX_CONSUME(1);                                                   \
        if (tagged) {                                                      \
            state->tagWord = static_cast<uint32_t>(bits >> 32);            \
            QFAX_CONSUME(1);                                               \
        }                                                                  \
    } while (0)

// Where the window begins with eight to ten zero bits and a 1: sets `eol`
// to whether they are an EOL after all (SplitEolBeginsLine). A rare path.
#define QFAX_SPLIT_EOL(eol)                    \
    do {                                       \
        Window w_{bits, count, pos, fastEnd};  \
        (eol) = SplitEolBeginsLine(state, w_); \
        pos = w_.position;                     \
        fastEnd = w_.fastEnd;                  \
    } while (0)

// The runs of a framed line that go on into its byte padding
// (RunsIntoPadding), the first of them black or not.
#define QFAX_RUNS_INTO_PADDING(black)                                                   \
    do {                                                                                \
        Window w_{bits, count, pos, fastEnd};                                           \
        const LineRuns r_ = RunsIntoPadding(state, w_, (black), lowest, cap,            \
                                            LineRuns{t, ap, wp, last, LineRuns::Done}); \
        bits = w_.bits;                                                                 \
        count = w_.count;                                                               \
        pos = w_.position;                                                              \
        fastEnd = w_.fastEnd;                                                           \
        in = state->inputBuffer;                                                        \
        t = r_.t;                                                                       \
        ap = r_.ap;                                                                     \
        wp = r_.wp;                                                                     \
        last = r_.last;                                                                 \
        if (r_.end == LineRuns::RanOut) goto ran_out;                                   \
        if (r_.end == LineRuns::Overflow) goto overflow;                                \
    } while (0)

#define QFAX_APPEND(v)                \
    do {                              \
        if (ap >= cap) goto overflow; \
        *ap++ = ToEntry(v);           \
    } while (0)

// The run up to a changing element v just appended, for the two-dimensional
// decoder's direct output; a first element of a horizontal mode at or past
// the end (v <= 0) sends the line to FinishLine as well.
#define QFAX_PUT_RUN(v)                                      \
    do {                                                     \
        const int64_t run_ = last - static_cast<int64_t>(v); \
        acc |= static_cast<uint64_t>(run_);                  \
        Put16(wp, static_cast<uint32_t>(run_));              \
        wp += 2;                                             \
        last = (v);                                          \
    } while (0)

#define QFAX_PUT_FIRST_RUN(v)                                      \
    do {                                                           \
        acc |= static_cast<uint64_t>(static_cast<int64_t>(v) - 1); \
        QFAX_PUT_RUN(v);                                           \
    } while (0)

// Decodes one run of the given table into a0 (make-up codes, then the
// terminating code); an index no code covers goes to eol_in_run.
// The first lookup reads `peek`, which the QFAX_CONSUME_PEEK before it left.
#define QFAX_RUN(table, shift)                            \
    do {                                                  \
        for (;;) {                                        \
            const uint32_t e_ = (table)[peek >> (shift)]; \
            const uint32_t len_ = e_ >> 12;               \
            if (len_ == 0) goto eol_in_run;               \
            QFAX_CONSUME_PEEK(len_);                      \
            a0 -= e_ & 0xFFF;                             \
            if ((e_ & 0xFFF) < 64) break;                 \
        }                                                 \
    } while (0)

namespace {

// The two-dimensional lines from the window `start` on (linesWanted >= 1, the
// state not stopped). The Group 3 decoder hands over its own window, so a
// two-dimensional line after an EOL costs no store to the state and load
// back. Inlined into one function for each instruction set (below), and
// into one for tests that takes strings of vertical codes one at a time.
template <bool VerticalStrings, bool Wide>
[[gnu::always_inline]] inline int32_t TwoDimLinesFrom(DecoderState* state, const Window& start,
                                                      void* outStart, int32_t linesWanted,
                                                      int64_t budget) {
    constexpr bool kInlineTail = true;  // see QFAX_FILL
    uint8_t* o = static_cast<uint8_t*>(outStart);
    uint64_t bits = start.bits;
    int64_t count = start.count;
    int64_t pos = start.position;
    int64_t fastEnd = start.fastEnd;
    const uint8_t* in = state->inputBuffer;
    uint64_t peek = bits;  // for the run tables: the first 16 bits of `bits`

    const int64_t width = state->width;
    const bool tagged = IsTagged(state->formatCode);
    // Group 3 2D: every line begins at an EOL, which the Group 3 decoder takes.
    const bool framed = state->formatCode == QFAX_FORMAT_G3_2D;
    int32_t* ref = state->referenceLine;
    int32_t* cod = state->codingLine;
    int32_t left = linesWanted;
    const int32_t* b1 = ref;
    int32_t* ap = cod;
    int32_t* cap = cod;
    int64_t a0 = width;
    // Each run also goes straight to the output as its changing element is
    // appended (wp), the difference from the element before (last); acc
    // gathers every run and, for the first element of a horizontal mode, the
    // element less one. A line whose acc stays below 65536 is then complete
    // once its last run (last, to the end) is added; any other, and every line
    // wider than one run piece or through uncompressed mode, is written by
    // FinishLine from its list as before.
    uint8_t* wp = o + codes::kRunCountBytes;
    int64_t last = width;
    uint64_t acc = 0;
    const uint64_t lineStart = width > codes::kMaxRunPiece ? kRunsByFinishLine : 0;

new_line:
    a0 = width;
    b1 = ref;
    ap = cod;
    cap = cod + width + kLineEntrySlack;
    wp = o + codes::kRunCountBytes;
    last = width;
    acc = lineStart;
mode_loop:
    peek = bits;
    for (;;) {
        if ((peek >> 63) != 0) {  // 1: V0
#if defined(__SSE2__)
            // Up to eight V0 codes at once: each copies the next reference
            // element, and the first zero among them ends the line. Not for a V0
            // that ends the line at once (a white line), and only where the eight
            // entries stored fit below the cap, so the cap check of each append
            // cannot fire. The loads stay inside the reference block
            // (b1 is at most its first closing zero, below width + 17).
            // The low ones keep clz's argument nonzero. A single V0 takes this way
            // too, so that no branch depends on whether the next code is V0 as
            // well.
            const int64_t ones = __builtin_clzll(~peek | 0xFF);
            int64_t k = ones < 8 ? ones : 8;
            k = k < count ? k : count;
            if (k > 0 && *b1 != 0 && cap - ap >= 8) {
                // The runs of all eight go out, the first from last; only the first
                // can break the order (the reference line keeps it), and the line
                // end adds the run before a zero.
                uint32_t zeros;
#if QFAX_HAVE_WIDE_DECODERS
                if constexpr (Wide) {
                    zeros = CopyEightElementsWide(b1, ap, wp, last);
                } else
#endif
                {
                    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b1));
                    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b1 + 4));
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(ap), low);
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(ap + 4), high);
                    const __m128i zero = _mm_setzero_si128();
                    zeros = static_cast<uint32_t>(
                                _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(low, zero)))) |
                            static_cast<uint32_t>(
                                _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(high, zero))))
                                << 4;
                    PutEightRuns(wp, low, high, last);
                }
                zeros &= (1u << k) - 1;
                acc |= static_cast<uint64_t>(last - b1[0]);
                if (zeros != 0) {
                    const int64_t taken = __builtin_ctz(zeros) + 1;
                    QFAX_CONSUME_PEEK(taken);
                    ap += taken;
                    wp += 2 * (taken - 1);
                    if (taken >= 2) last = b1[taken - 2];
                    goto line_end;
                }
                QFAX_CONSUME_PEEK(k);
                ap += k;
                wp += 2 * k;
                b1 += k;
                a0 = b1[-1];
                last = a0;
                continue;
            }
#endif
            QFAX_CONSUME_PEEK(1);
            const int32_t a1 = *b1++;
            QFAX_APPEND(a1);
            if (a1 == 0) goto line_end;
            QFAX_PUT_RUN(a1);
            a0 = a1;
            continue;
        }
        const uint64_t top3 = peek >> 61;
#if defined(__SSE2__)
        // The string's loads reach b1 + 8, and b1 stands at most one past the
        // first closing zero, which lies at most width + kLineEntrySlack in.
        static_assert(kChangeListEntries >= kDecoderMaxWidth + kLineEntrySlack + 1 + 8 + 1);
        if (VerticalStrings && (top3 & 2) != 0 && b1 != ref && cap - ap >= 8) {
            // A VR1 or VL1 and the vertical codes after it, up to seven, at once
            // (VerticalSteps): each changing element is its reference element
            // moved by the code's offset. Taken only when every one of them moves
            // b1 on by exactly one element, as the codes one by one would: no
            // reference element of the string is the line's end (nor 1 for a
            // VR1, whose element would be), a VRn's next reference element lies
            // right of its changing element, and a VLn's element before its own
            // lies left of its changing element (so b1 need not go back). Any
            // other string goes code by code below. b1 is at most one entry past
            // the reference line's first closing zero (a VL code there moves it
            // on), so the loads, up to b1 + 8, stay inside the block (below);
            // b1 != ref, so the element before it exists. The stores fit below
            // the cap, as in the V0 step.
            const uint64_t entry = VerticalSteps[peek >> (64 - kVerticalStepBits)];
            const int64_t n = static_cast<int64_t>((entry >> 56) & 7);
            const int64_t length = static_cast<int64_t>(entry >> 59);
            if (length <= count) {
                // The offsets as eight signed 32-bit lanes (the eighth is never used).
                const __m128i bytes = _mm_cvtsi64_si128(static_cast<int64_t>(entry));
                const __m128i doubled = _mm_unpacklo_epi8(bytes, bytes);
                const __m128i offsetLow = _mm_srai_epi32(_mm_unpacklo_epi16(doubled, doubled), 24);
                const __m128i offsetHigh = _mm_srai_epi32(_mm_unpackhi_epi16(doubled, doubled), 24);
                const auto load = [](const int32_t* p) {
                    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
                };
                const __m128i refLow = load(b1), refHigh = load(b1 + 4);
                const __m128i beforeLow = load(b1 - 1), beforeHigh = load(b1 + 3);
                const __m128i afterLow = load(b1 + 1), afterHigh = load(b1 + 5);
                const __m128i low = _mm_add_epi32(refLow, offsetLow);
                const __m128i high = _mm_add_epi32(refHigh, offsetHigh);
                const __m128i zero = _mm_setzero_si128();
                const __m128i one = _mm_set1_epi32(1);
                // All ones in a lane that would not move b1 on by one.
                const auto misfits = [&](__m128i reference, __m128i element, __m128i offset,
                                         __m128i before, __m128i after) {
                    const __m128i ended = _mm_or_si128(_mm_cmpgt_epi32(one, reference),
                                                       _mm_cmpgt_epi32(one, element));
                    const __m128i rightPasses = _mm_andnot_si128(_mm_cmpgt_epi32(element, after),
                                                                 _mm_cmpgt_epi32(zero, offset));
                    const __m128i leftStays = _mm_and_si128(_mm_cmpgt_epi32(element, before),
                                                            _mm_cmpgt_epi32(offset, zero));
                    return _mm_or_si128(ended, _mm_or_si128(rightPasses, leftStays));
                };
                const __m128i codes = _mm_set1_epi32(static_cast<int32_t>(n));
                const __m128i usedLow = _mm_cmpgt_epi32(codes, _mm_setr_epi32(0, 1, 2, 3));
                const __m128i usedHigh = _mm_cmpgt_epi32(codes, _mm_setr_epi32(4, 5, 6, 7));
                const __m128i bad = _mm_or_si128(
                    _mm_and_si128(misfits(refLow, low, offsetLow, beforeLow, afterLow), usedLow),
                    _mm_and_si128(misfits(refHigh, high, offsetHigh, beforeHigh, afterHigh),
                                  usedHigh));
                if (_mm_movemask_epi8(bad) == 0) {
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(ap), low);
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(ap + 4), high);
                    // All the string's runs go into acc, since offsets can put
                    // elements out of order.
                    const EightRuns put = PutEightRuns(wp, low, high, last);
                    __m128i runs = _mm_or_si128(_mm_and_si128(put.low, usedLow),
                                                _mm_and_si128(put.high, usedHigh));
                    runs = _mm_or_si128(runs, _mm_shuffle_epi32(runs, _MM_SHUFFLE(1, 0, 3, 2)));
                    runs = _mm_or_si128(runs, _mm_shuffle_epi32(runs, _MM_SHUFFLE(2, 3, 0, 1)));
                    // A negative run sets the bits above 16 here too.
                    acc |= static_cast<uint32_t>(_mm_cvtsi128_si32(runs));
                    QFAX_CONSUME_PEEK(length);
                    ap += n;
                    wp += 2 * n;
                    b1 += n;
                    a0 = ap[-1];
                    last = a0;
                    continue;
                }
            }
        }
#endif
        if (top3 == 3) {  // 011: VR1
            QFAX_CONSUME_PEEK(3);
            const int64_t a1 = static_cast<int64_t>(*b1++) - 1;
            if (a1 <= 0) {
                if (a1 < 0 && framed) MarkDamaged(state);
                goto line_end;
            }
            while (static_cast<uint32_t>(*b1) >= static_cast<uint64_t>(a1)) b1 += 2;
            QFAX_APPEND(a1);
            QFAX_PUT_RUN(a1);
            a0 = a1;
            continue;
        }
        if (top3 == 1) {  // 001: horizontal mode
            QFAX_CONSUME_PEEK(3);
            if (((b1 - ref) & 1) == 0) {
                const uint32_t pair = WhiteBlackPairTable[peek >> (64 - kWhiteIndexBits)];
                if ((pair >> kPairShift) != 0) {
                    // Both terminating codes in a single lookup.
                    QFAX_CONSUME_PEEK(pair >> kPairShift);
                    a0 -= pair & 0xFFF;
                    QFAX_APPEND(a0);
                    QFAX_PUT_FIRST_RUN(a0);
                    a0 -= (pair >> 16) & 0xFF;
                } else {
                    QFAX_RUN(WhiteRunTable, 64 - kWhiteIndexBits);
                    QFAX_APPEND(a0);
                    QFAX_PUT_FIRST_RUN(a0);
                    QFAX_RUN(BlackRunTable, 64 - kBlackIndexBits);
                }
            } else {
                const uint32_t pair = BlackWhitePairTable[peek >> (64 - kPairIndexBits)];
                if (pair != 0) {
                    QFAX_CONSUME_PEEK(pair >> 12);
                    a0 -= pair & 0x3F;
                    QFAX_APPEND(a0);
                    QFAX_PUT_FIRST_RUN(a0);
                    a0 -= (pair >> 6) & 0x3F;
                } else {
                    QFAX_RUN(BlackRunTable, 64 - kBlackIndexBits);
                    QFAX_APPEND(a0);
                    QFAX_PUT_FIRST_RUN(a0);
                    QFAX_RUN(WhiteRunTable, 64 - kWhiteIndexBits);
                }
            }
            QFAX_APPEND(a0);
            if (a0 <= 0) {
                acc |= static_cast<uint64_t>(a0);  // past the end: FinishLine cuts the line
                goto line_end;
            }
            QFAX_PUT_RUN(a0);
            // Often one pair of reference elements lies under the two runs: that
            // step without a branch, any further ones in the loop.
            b1 += 2 * static_cast<int64_t>(static_cast<uint32_t>(*b1) >= static_cast<uint64_t>(a0));
            while (static_cast<uint32_t>(*b1) >= static_cast<uint64_t>(a0)) b1 += 2;
            continue;
        }
        int n;  // the offset of a vertical mode
        bool left_;
        if (top3 == 2) {  // 010: VL1
            QFAX_CONSUME_PEEK(3);
            n = 1;
            left_ = true;
        } else if ((peek >> 60) == 1) {  // 0001: pass
            QFAX_CONSUME_PEEK(4);
            const int32_t b2 = b1[1];
            b1 += 2;
            a0 = b2;
            if (b2 == 0) goto line_end;
            continue;
        } else {
            // The next 7 bits, all below 0001.
            const LongVerticalCode code = LongVerticalCodes[peek >> 57];
            if (code.length == 0) {
                if ((peek >> 57) == 1) goto extension;
                goto zero_run;
            }
            QFAX_CONSUME_PEEK(code.length);
            n = code.offset;
            left_ = code.left;
        }
        if (!left_) {
            const int64_t a1 = static_cast<int64_t>(*b1++) - n;
            if (a1 <= 0) {
                if (a1 < 0 && framed) MarkDamaged(state);
                goto line_end;
            }
            while (static_cast<uint32_t>(*b1) >= static_cast<uint64_t>(a1)) b1 += 2;
            QFAX_APPEND(a1);
            QFAX_PUT_RUN(a1);
            a0 = a1;
            continue;
        }
        {
            const int64_t a1 = static_cast<int64_t>(*b1) + n;
            if (*b1 == 0 && NextIsVerticalLeftFrom(peek, n)) {
                // A changing element n pixels before the end; the next VL code
                // begins the next line.
                QFAX_APPEND(n);
                QFAX_PUT_RUN(n);
                goto line_end;
            }
            if (b1 == ref)
                ++b1;
            else
                --b1;
            if (static_cast<uint32_t>(*b1) >= static_cast<uint64_t>(a1)) b1 += 2;
            // An element that does not move right of a0 (but for the first one
            // of a line that starts black) is no valid code: in EOL-framed data
            // reported as damage.
            if (framed && a1 >= a0 && a0 < width) [[unlikely]]
                MarkDamaged(state);
            QFAX_APPEND(a1);
            QFAX_PUT_RUN(a1);
            a0 = a1;
        }
    }

extension:
    if (((bits >> 54) & 7) != 7) {
        // Not uncompressed mode: reported. In EOL-framed data the line ends
        // here, and the Group 3 decoder skips the rest up to the next EOL;
        // elsewhere the code is left unconsumed for the next call.
        MarkDamaged(state);
        if (framed) goto line_end;
        goto leave;
    }
    QFAX_CONSUME(10);
    acc |= kRunsByFinishLine;
    {
        // Uncompressed mode. pending pixels of `colour` follow the last changing
        // element; the stretch starts in a0's colour.
        int64_t pending = 0;
        uint32_t colour = static_cast<uint32_t>((b1 - ref) & 1);
        for (;;) {
            if ((bits >> 58) == 1) {  // 000001: five white pixels
                QFAX_CONSUME(6);
                for (int i = 0; i < 5; ++i) {
                    if (colour != 0) {
                        a0 -= pending;
                        if (a0 <= 0) goto line_end;
                        QFAX_APPEND(a0);
                        pending = 0;
                        colour = 0;
                    }
                    ++pending;
                    if (a0 - pending <= 0) goto line_end;
                }
            } else if ((bits >> 57) == 1) {  // 0000001T: exit, T the colour that follows
                const uint32_t following = static_cast<uint32_t>(bits >> 56) & 1;
                b1 = ref + following;
                QFAX_CONSUME(8);
                a0 -= pending;
                if (a0 <= 0) goto line_end;
                if (following != colour) QFAX_APPEND(a0);
                while (static_cast<uint32_t>(*b1) >= static_cast<uint64_t>(a0)) b1 += 2;
                goto mode_loop;
            } else if (framed && (bits >> (64 - kEolZeros)) == 0) {
                // Eleven zero bits (uncompressed codes hold ten at most): the EOL
                // of the next line, met before the exit code.
                MarkDamaged(state);
                goto line_end;
            } else {
                const uint32_t pixel = static_cast<uint32_t>(bits >> 63);
                if (pixel == colour) {
                    ++pending;
                    QFAX_CONSUME(1);
                    if (a0 - pending <= 0) goto line_end;
                } else {
                    // A changing element; the pixel is counted on the next turn.
                    a0 -= pending;
                    if (a0 <= 0) goto line_end;
                    QFAX_APPEND(a0);
                    pending = 0;
                    colour = pixel;
                }
            }
        }
    }

zero_run:
    if (framed) {
        // An EOL where a mode code is due (or fill, or damage): the line ends
        // short, and the EOL is left to begin the next line.
        MarkDamaged(state);
        goto line_end;
    }
    if ((bits >> 48) == kEndOfLineThenZeros) {
        QFAX_CONSUME(16);
        if ((bits >> 56) != 0x01) {  // not the second EOL of an end of block
            state->stopReason = StopInvalidCode;
            goto leave;
        }
        QFAX_CONSUME(8);
        QFAX_ALIGN();
        if (ap != cod) {
            QFAX_APPEND(0);
            bool cut = false;
            o = FinishLine(ap, cod, static_cast<uint32_t>(width), o, budget, cut);
            std::swap(ref, cod);
            --left;
        }
        // A block that follows starts afresh against an all-white line.
        codes::SetAllWhite(ref);
        if (left > 0 && budget > width + 3) goto new_line;
        goto leave;
    }
    // Fill, a stray EOL or damage where a mode code is due.
    MarkDamaged(state);
    QFAX_CONSUME(8);
    goto line_end;

eol_in_run:
    // An EOL (or fill) where a run code is due: the codes of horizontal mode
    // are cut short.
    if (framed) {
        // The EOL ends the line with the run in progress and is left to begin
        // the next line.
        MarkDamaged(state);
        QFAX_APPEND(0);
        goto line_end;
    }
    QFAX_EOL_SEARCH();
    MarkDamaged(state);
    // Nothing appended yet (the line began with this mode, perhaps after pass
    // codes): the EOL begins the line afresh.
    if (ap == cod) goto new_line;
    QFAX_APPEND(0);
    goto line_end;

line_end:
    if ((acc >> 16) == 0) {
        // Every run is out but the last; the list gets its closing zeros.
        Put16(wp, static_cast<uint32_t>(last));
        wp += 2;
        ap[0] = 0;
        ap[1] = 0;
        ap[2] = 0;
        const uint32_t runs = static_cast<uint32_t>((wp - o - codes::kRunCountBytes) / 2);
        codes::WriteRunCount(o, runs);
        budget -= runs + 2;
        o = wp;
    } else {
        bool cut = false;
        o = FinishLine(ap, cod, static_cast<uint32_t>(width), o, budget, cut);
        // Elements past the end or going backwards are no valid codes: in
        // EOL-framed data reported as damage.
        if (cut && framed) MarkDamaged(state);
    }
    std::swap(ref, cod);
    --left;
    if (left == 0 || budget < width + 3) goto leave;
    goto new_line;

overflow:
    // Far more changing elements than the line has pixels: damaged data.
    state->stopReason = StopInvalidCode;
    MarkDamaged(state);
    goto leave;

ran_out:
    state->stopReason = StopEndOfData;

leave:
    StoreWindow(state, Window{bits, count, pos, fastEnd});
    state->referenceLine = ref;
    state->codingLine = cod;
    // Code 117 has no EOLs after its start: the tag of a stray one (damage,
    // or the closing EOLs) must not send the next call back to
    // one-dimensional lines, which the lines after it within this call were
    // not. The switch to two-dimensional lines is final.
    if (state->formatCode == QFAX_FORMAT_G3_2D_NOEOL) state->tagWord &= ~kTagOneDim;
    return linesWanted - left;
}

using TwoDimFrom = int32_t (*)(DecoderState*, const Window&, void*, int32_t, int64_t);

enum class EolFound {
    None,     // the data ended first
    AtEol,    // the window begins with the zero bits of an EOL
    PastEol,  // the window is past the 1 of an EOL that the window did not show whole
};

// Where an EOL is due but the bits are none (fewer than eleven zero bits
// before a 1): an EOL whose first zero bits the code before took (counted
// back in the buffer) is taken, and so is, with `flipped`, an EOL with one of
// its zero bits flipped (zeros, a 1, and zeros that make up the rest before
// the next 1; looked for only where a clean one-dimensional line ended), when
// a line follows it (LineFollowsDoubtfulEol). Anything else is the rest of a
// damaged line, or junk: the window moves on to the next EOL (eleven zero
// bits or more), for the EOL search to take. A rare path: out of line.
[[gnu::noinline]] EolFound FindEndOfLine(DecoderState* state, Window& w, bool flipped) {
    if (w.count < kWindowLow) FillWindow(state, w);
    if (w.count < 0) return EolFound::None;
    const int64_t before = w.bits != 0 ? __builtin_clzll(w.bits) : 64;
    if (before < kEolZeros) {
        int64_t length = 0;
        if (EolSplitByCode(state, w.bits, 8 * w.position - w.count)) {
            length = before + 1;
        } else if (flipped) {
            const uint64_t rest = w.bits << (before + 1);
            const int64_t after = rest != 0 ? __builtin_clzll(rest) : 64;
            if (before + after >= kEolZeros - 1) length = before + after + 2;
        }
        if (length != 0 && length <= w.count && LineFollowsDoubtfulEol(state, w, length)) {
            w.bits <<= length;
            w.count -= length;
            if (w.count < kWindowLow) FillWindow(state, w);
            return EolFound::PastEol;
        }
    }
    for (;;) {
        if (w.count < kWindowLow) FillWindow(state, w);
        if (w.count < 0) return EolFound::None;
        const int64_t zeros = w.bits != 0 ? __builtin_clzll(w.bits) : 64;
        if (zeros >= kEolZeros) return EolFound::AtEol;
        w.bits <<= zeros + 1;
        w.count -= zeros + 1;
    }
}

// Coded bytes left at the start of a Group 3 call below which it takes the
// build with the end-of-data top-up inline.
constexpr uint32_t kNearEndBytes = 256;

// The Group 3 lines (linesWanted >= 1); two-dimensional ones go to twoDim.
// InlineTail: the build for calls that start near the end of the data.
template <bool InlineTail>
[[gnu::always_inline]] inline int32_t Group3Lines(DecoderState* state, void* outStart,
                                                  int32_t linesWanted, TwoDimFrom twoDim) {
    constexpr bool kInlineTail = InlineTail;  // see QFAX_FILL
    uint8_t* o = static_cast<uint8_t*>(outStart);
    int64_t budget = kCallBudgetUnits;
    if (state->stopReason != StopNone) {
        MarkDamaged(state);
        return EmitWhiteLines(state, o, linesWanted, budget);
    }

    const Window start = LoadWindow(state);
    uint64_t bits = start.bits;
    int64_t count = start.count;
    int64_t pos = start.position;
    int64_t fastEnd = start.fastEnd;
    const uint8_t* in = state->inputBuffer;

    const int32_t format = state->formatCode;
    const bool tagged = IsTagged(format);
    const bool aligned = format == QFAX_FORMAT_MH_ALIGNED;
    // Every line after the first begins at an EOL (DecoderState::lineStart),
    // unless the owner says that 66 lines come without them.
    const bool framed = (format == QFAX_FORMAT_G3_1D && state->linesWithoutEols == 0) ||
                        format == QFAX_FORMAT_G3_2D;
    const int32_t afterWidth = framed ? LineStartEolDue : LineStartFree;
    const int32_t afterEol = framed ? LineStartEolTaken : LineStartFree;
    int32_t lineStart = state->lineStart;  // how this line begins; then how the next one will
    int64_t width = state->width;
    // The lowest t a framed line may reach and go on: the end of its byte
    // padding (a width that grows stays within it).
    int64_t lowest = framed ? width - ((width + 7) & ~int64_t{7}) : 1;
    int32_t* ref = state->referenceLine;
    int32_t* cod = state->codingLine;
    int32_t left = linesWanted;
    int32_t* ap = cod;
    int32_t* cap = cod;
    int64_t t = width;  // pixels of the line still to come
    uint32_t e = 0;
    uint64_t peek = bits;  // for the run tables: the first 16 bits of `bits`
    // Each run also goes straight to the output, after the line's count; a
    // line that ends plainly (its last run reaching the width exactly) is then
    // complete without FinishLine, any other takes FinishLine over the list.
    uint8_t* wp = o + codes::kRunCountBytes;
    int64_t last = width;  // the entry before the next one

new_line:
    t = width;
    ap = cod;
    cap = cod + width + kLineEntrySlack;
    wp = o + codes::kRunCountBytes;
    last = width;
    // Anything but an EOL where one is due: damage.
    if ((bits >> (64 - kEolZeros)) != 0 && lineStart >= LineStartEolDue) [[unlikely]]
        goto resync;
    lineStart = afterWidth;  // unless the line ends at an EOL
mode_check:
    if ((state->tagWord & kTagOneDim) == 0) {
        // A two-dimensional line: one for 67 (the line after it is
        // one-dimensional unless its tag says otherwise), all the rest for 117.
        // It ends at the width, or leaves the EOL that ends it unconsumed.
        if (format != QFAX_FORMAT_G3_2D_NOEOL) state->tagWord = kTagOneDim;
        state->lineStart = framed ? LineStartEolDueStrict : LineStartFree;
        state->referenceLine = ref;
        state->codingLine = cod;
        const int32_t done = linesWanted - left;
        // The window goes on as it is, topped up as a load from the state would.
        Window now{bits, count, pos, fastEnd};
        if (now.count < kWindowLow && state->sourceEnded == 0) FillWindow(state, now);
        return done + twoDim(state, now, o, format == QFAX_FORMAT_G3_2D_NOEOL ? left : 1, budget);
    }
    peek = bits;
white_run:
    for (;;) {
        e = WhiteBlackPairTable[peek >> (64 - kWhiteIndexBits)];
        if ((e >> kPairShift) != 0 && t > static_cast<int64_t>(e & 0xFFF)) {
            // A white terminating code and a black one in a single lookup, where
            // the white run leaves pixels for the black one (else the line may
            // end after the white run).
            QFAX_CONSUME_PEEK(e >> kPairShift);
            // One cap check for both entries: if the second would not fit, the
            // line is damaged either way.
            if (cap - ap < 2) goto overflow;
            t -= e & 0xFFF;
            ap[0] = ToEntry(t);
            // The white run counts the make-up codes before this lookup too.
            Put16(wp, static_cast<uint32_t>(last - t));
            t -= (e >> 16) & 0xFF;
            ap[1] = ToEntry(t);
            ap += 2;
            Put16(wp + 2, (e >> 16) & 0xFF);
            wp += 4;
            last = t;
            if (t > 0) continue;
            goto runs_reach_width;
        }
        e &= 0xFFFF;
        if ((e >> 12) == 0) goto white_eol;
        QFAX_CONSUME_PEEK(e >> 12);
        t -= e & 0xFFF;
        if ((e & 0xFFF) < 64) break;
    }
    QFAX_APPEND(t);
    Put16(wp, static_cast<uint32_t>(last - t));
    wp += 2;
    last = t;
    if (t <= 0 && (aligned || (bits >> 54) != kBlackRunZeroCode)) {
        if (GoesOnIntoPadding(t, lowest, bits)) [[unlikely]]
            QFAX_RUNS_INTO_PADDING(true);
        goto line_end;
    }
    for (;;) {
        e = BlackRunTable[peek >> (64 - kBlackIndexBits)];
        if ((e >> 12) == 0) goto black_eol;
        QFAX_CONSUME_PEEK(e >> 12);
        t -= e & 0xFFF;
        if ((e & 0xFFF) < 64) break;
    }
    QFAX_APPEND(t);
    Put16(wp, static_cast<uint32_t>(last - t));
    wp += 2;
    last = t;
    if (t > 0) goto white_run;
runs_reach_width:
    if (GoesOnIntoPadding(t, lowest, bits)) [[unlikely]]
        QFAX_RUNS_INTO_PADDING(false);
    goto line_end;

white_eol:
    if ((bits >> (64 - kEolZeros)) != 0 && framed) [[unlikely]] {
        bool eol;
        QFAX_SPLIT_EOL(eol);
        if (eol) goto white_eol_whole;
        // Eight to ten zero bits and a 1 make no EOL: damage. At the start of
        // a line they are skipped up to a true one; a line with runs ends here,
        // and the next one finds these bits where its EOL is due.
        if (ap == cod) {
            lineStart = LineStartEolDue;  // as where a line ended plainly
            goto resync;
        }
        MarkDamaged(state);
        lineStart = LineStartEolDueStrict;
        QFAX_APPEND(0);
        goto line_end;
    }
white_eol_whole:
    if (ap == cod) {
        if (t != width && framed && (state->lineStart != LineStartFree || left != linesWanted))
            [[unlikely]] {
            // A white make-up code and the next EOL, in a line that began at its
            // own: the line ends white, in its row.
            MarkDamaged(state);
            goto eol_ends_line;
        }
        // The EOL (and any fill before it) begins this line, or is one more of
        // several in a row (the end of the page repeats it); its tag decides the
        // mode. A white make-up code before the data's first EOL is dropped: the
        // line restarts.
        QFAX_EOL_SEARCH();
        if ((bits >> (64 - (kEolZeros - 1))) == 0 && tagged && (state->tagWord & kTagOneDim) == 0)
            [[unlikely]] {
            // A tag bit 0 with ten zero bits after it is the first zero bit of
            // one more EOL.
            if (!EndCodesFollow(bits, count)) {
                // A line follows that EOL: the 1 the search took was the first
                // code of this line, and the EOL's own 1 was lost. This line ends
                // empty, and the next begins at that EOL.
                MarkDamaged(state);
                state->tagWord = kTagOneDim;  // that EOL's tag decides the next line
                lineStart = LineStartEolDueStrict;
                QFAX_APPEND(0);
                goto line_end;
            }
            // The end codes of a page, which come without tag bits: the data
            // ends after them. A line after them is damage.
            Window w_{bits, count, pos, fastEnd};
            const bool more = TakeEndCodes(state, w_);
            bits = w_.bits;
            count = w_.count;
            pos = w_.position;
            fastEnd = w_.fastEnd;
            in = state->inputBuffer;
            if (!more) goto ran_out;
            MarkDamaged(state);
        }
        if (t != width) MarkDamaged(state);
        t = width;
        goto mode_check;
    }
    // The EOL ends the line short of the width, white to its end, and begins
    // the next line.
    MarkDamaged(state);
    goto eol_ends_line;

black_eol:
    // The EOL (eight zero bits in 162) ends the line short of the width, the
    // black run reaching its end.
    MarkDamaged(state);
    if ((bits >> (64 - kEolZeros)) != 0 && framed) {
        bool eol;
        QFAX_SPLIT_EOL(eol);
        if (!eol) {
            lineStart = LineStartEolDueStrict;  // no EOL, as above
            QFAX_APPEND(0);
            goto line_end;
        }
    }
    if (aligned) {
        QFAX_APPEND(0);
        goto line_end;
    }
eol_ends_line:
    QFAX_EOL_SEARCH();
    lineStart = afterEol;
    QFAX_APPEND(0);

line_end:
    if (aligned) QFAX_ALIGN();
    if (t == 0 && width <= codes::kMaxRunPiece &&
        wp == o + codes::kRunCountBytes + 2 * (ap - cod) && (ap - cod < 2 || ap[-2] > 0)) {
        // Every run went out as it came, the last one ending at the width and
        // every entry before it positive: what FinishLine would write. The list
        // gets its closing zeros for the next line.
        ap[0] = 0;
        ap[1] = 0;
        ap[2] = 0;
        const uint32_t runs = static_cast<uint32_t>(ap - cod);
        codes::WriteRunCount(o, runs);
        budget -= runs + 2;
        o = wp;
    } else {
        // A line coded up to a few pixels past the width, but not past the next
        // byte, is taken at its coded length: the width grows for good. A
        // longer one is damage, and clipped.
        if (t < 0) {
            if (width - t <= ((width + 7) & ~int64_t{7})) {
                for (int32_t* p = cod; p < ap; ++p) *p = static_cast<int32_t>(*p - t);
                width -= t;
                lowest -= t;
                state->width = static_cast<uint32_t>(width);
            } else {
                MarkDamaged(state);
                // Codes that ran past the width (unless an EOL ended them).
                if (lineStart == LineStartEolDue) lineStart = LineStartEolDueStrict;
            }
        }
        bool cut = false;  // only where t < 0, clipped above
        o = FinishLine(ap, cod, static_cast<uint32_t>(width), o, budget, cut);
    }
    std::swap(ref, cod);
    --left;
    if (left == 0 || budget <= width + 1) goto leave;
    goto new_line;

resync:
    // Where an EOL is due (or before the first one), bits that are none: taken
    // as a damaged EOL, or skipped up to the next true one (FindEndOfLine),
    // which begins this line.
    MarkDamaged(state);
    {
        Window w_{bits, count, pos, fastEnd};
        const EolFound found = FindEndOfLine(state, w_, lineStart == LineStartEolDue);
        bits = w_.bits;
        count = w_.count;
        pos = w_.position;
        fastEnd = w_.fastEnd;
        in = state->inputBuffer;
        if (found == EolFound::None) goto ran_out;
        lineStart = afterWidth;
        if (found == EolFound::AtEol) goto white_eol;
    }
    if (tagged) {
        if (count < kWindowLow) QFAX_FILL();
        state->tagWord = static_cast<uint32_t>(bits >> 32);
        QFAX_CONSUME(1);
    }
    t = width;
    goto mode_check;

overflow:
    state->stopReason = StopInvalidCode;
    MarkDamaged(state);
    goto leave;

ran_out:
    state->stopReason = StopEndOfData;

leave:
    StoreWindow(state, Window{bits, count, pos, fastEnd});
    state->referenceLine = ref;
    state->codingLine = cod;
    state->lineStart = lineStart;
    return linesWanted - left;
}

// Each decoder twice: for the instruction set every x86-64 processor has,
// and, where the processor has them, with BMI1/BMI2 and LZCNT (shifts by any
// register, counts of leading zeros without a zero test) and MOVBE
// (byte-swapping loads), which shorten the window's steps: the mode loop and
// the run loops gain 4-7%. The two-dimensional decoder of that build also
// has AVX2: its V0 step takes its eight lanes in one register, and every
// vector instruction has three operands. That decoder runs near four
// instructions a cycle, so the fewer instructions gain it 3-5%. (The
// vertical-string step in 256 bits gained full pages 2-3% more, but cost
// about 12 ns a call, which a tiny page or Group 3 2D data with its call
// per line pays in full; the Group 3 decoder, with no vector steps, was
// slower with AVX2.) Both builds come from the same source; FinishLine and
// the reader stay plain calls (inlining them into the wider decoders made
// the Group 4 loop slower).
int32_t TwoDimPlain(DecoderState* state, const Window& start, void* out, int32_t linesWanted,
                    int64_t budget) {
    return TwoDimLinesFrom<true, false>(state, start, out, linesWanted, budget);
}

int32_t Group3Plain(DecoderState* state, void* out, int32_t linesWanted) {
    return Group3Lines<false>(state, out, linesWanted, TwoDimPlain);
}

int32_t Group3PlainNearEnd(DecoderState* state, void* out, int32_t linesWanted) {
    return Group3Lines<true>(state, out, linesWanted, TwoDimPlain);
}

// For tests only: the plain build taking vertical codes one at a time, to
// compare with the strings at once.
int32_t TwoDimCodeByCode(DecoderState* state, const Window& start, void* out, int32_t linesWanted,
                         int64_t budget) {
    return TwoDimLinesFrom<false, false>(state, start, out, linesWanted, budget);
}

int32_t Group3CodeByCode(DecoderState* state, void* out, int32_t linesWanted) {
    return Group3Lines<false>(state, out, linesWanted, TwoDimCodeByCode);
}

#if QFAX_HAVE_WIDE_DECODERS
[[gnu::target("bmi,bmi2,lzcnt,movbe,avx2")]] int32_t TwoDimWide(DecoderState* state,
                                                                const Window& start, void* out,
                                                                int32_t linesWanted,
                                                                int64_t budget) {
    return TwoDimLinesFrom<true, true>(state, start, out, linesWanted, budget);
}

[[gnu::target("bmi,bmi2,lzcnt,movbe")]] int32_t Group3Wide(DecoderState* state, void* out,
                                                           int32_t linesWanted) {
    return Group3Lines<false>(state, out, linesWanted, TwoDimWide);
}

[[gnu::target("bmi,bmi2,lzcnt,movbe")]] int32_t Group3WideNearEnd(DecoderState* state, void* out,
                                                                  int32_t linesWanted) {
    return Group3Lines<true>(state, out, linesWanted, TwoDimWide);
}
#endif

struct LineDecoderSet {
    TwoDimFrom twoDim;
    int32_t (*group3)(DecoderState*, void*, int32_t);
    int32_t (*group3NearEnd)(DecoderState*, void*, int32_t);  // see DecodeGroup3Lines
};

constexpr LineDecoderSet kPlainDecoders{TwoDimPlain, Group3Plain, Group3PlainNearEnd};
constexpr LineDecoderSet kCodeByCodeDecoders{TwoDimCodeByCode, Group3CodeByCode, Group3CodeByCode};

std::atomic<bool> gPlainOnly{false};
std::atomic<bool> gGroup3Shortcut{true};
std::atomic<bool> gCodeByCode{false};

const LineDecoderSet& ChosenDecoders() {
    if (gCodeByCode.load(std::memory_order_relaxed)) [[unlikely]]
        return kCodeByCodeDecoders;
#if QFAX_HAVE_WIDE_DECODERS
    static constexpr LineDecoderSet kWideDecoders{TwoDimWide, Group3Wide, Group3WideNearEnd};
    static const bool wide = ProcessorHasWideDecoderSet();
    if (wide && !gPlainOnly.load(std::memory_order_relaxed)) return kWideDecoders;
#endif
    return kPlainDecoders;
}

}  // namespace

int32_t DecodeTwoDimLines(DecoderState* state, void* out, int32_t linesWanted) {
    if (linesWanted <= 0) return 0;
    if (state->stopReason != StopNone) {
        MarkDamaged(state);
        return EmitWhiteLines(state, static_cast<uint8_t*>(out), linesWanted, kCallBudgetUnits);
    }
    return ChosenDecoders().twoDim(state, LoadWindow(state), out, linesWanted, kCallBudgetUnits);
}

int32_t DecodeGroup3Lines(DecoderState* state, void* out, int32_t linesWanted) {
    if (linesWanted <= 0) return 0;
    if (state->formatCode == QFAX_FORMAT_G3_2D && state->stopReason == StopNone &&
        (state->tagWord & kTagOneDim) != 0 && state->bitCount > 0 &&
        state->readPosition <= state->bufferedBytes &&
        gGroup3Shortcut.load(std::memory_order_relaxed)) {
        // Code 67 after a two-dimensional line: the call most often begins with
        // an EOL whose tag bit says the next line is two-dimensional as well.
        // That line goes straight to the two-dimensional decoder, as the Group 3
        // decoder would send it after its EOL search, without the Group 3
        // decoder's own set-up: eleven zero bits begin no one-dimensional code,
        // so the zero bits, the 1 bit and the tag bit are what its search would
        // take. Looked at in the state's own window (its bits past the valid
        // ones are zero); anything else (fewer zeros, the 1 or the tag not in
        // that window, a one-dimensional tag) goes the usual way.
        const uint32_t top = state->bitWindow;
        const int32_t valid = 16 + state->bitCount;
        if ((top >> (32 - kEolZeros)) == 0 && top != 0) {
            const int32_t taken = __builtin_clz(top) + 2;
            if (taken <= valid && ((top << (taken - 1)) >> 31) == 0) {
                Window window = LoadWindow(state);
                window.bits <<= taken;
                window.count -= taken;
                // A line after the tag: not the ten zero bits of one more EOL
                // (see the Group 3 decoder), which go the usual way.
                if ((window.bits >> (64 - (kEolZeros - 1))) == 0) goto usual;
                if (window.position <= window.fastEnd) {
                    window.bits |= LoadBig64(state->inputBuffer + window.position) >> window.count;
                    window.position += (63 - window.count) >> 3;
                    window.count |= 56;
                } else if (window.count < kWindowLow) {
                    FillWindow(state, window);
                }
                // As the Group 3 decoder leaves it: the line after this one is
                // one-dimensional unless its own tag says otherwise, and begins
                // at an EOL.
                state->tagWord = kTagOneDim;
                state->lineStart = LineStartEolDueStrict;
                return ChosenDecoders().twoDim(state, window, out, 1, kCallBudgetUnits);
            }
        }
    }
usual:
    // A call that starts with the source ended and few coded bytes left (a
    // short input, or the last lines of one) spends much of its time at the
    // end of the data, and takes the build that tops the window up there in
    // place (QFAX_FILL). Elsewhere the build with the call is faster.
    const LineDecoderSet& decoders = ChosenDecoders();
    const bool nearEnd =
        state->sourceEnded != 0 && state->readPosition + kNearEndBytes >= state->bufferedBytes;
    return (nearEnd ? decoders.group3NearEnd : decoders.group3)(state, out, linesWanted);
}

namespace decoder_testing {

void SetPlainLineDecoders(bool on) { gPlainOnly.store(on); }

void SetVerticalStrings(bool on) { gCodeByCode.store(!on); }

void SetGroup3Shortcut(bool on) { gGroup3Shortcut.store(on); }

bool WideLineDecodersAvailable() {
#if QFAX_HAVE_WIDE_DECODERS
    return ProcessorHasWideDecoderSet();
#else
    return false;
#endif
}

}  // namespace decoder_testing

}  // namespace qfax
