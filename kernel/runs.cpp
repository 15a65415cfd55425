// Run services. A RunLine is a 32-bit count N and N 16-bit runs, white
// first, runs above 65534 split into pieces joined by zero-length runs.
// Lines follow one another unpadded, so counts and runs are read and written
// with memcpy. Packed rows are most significant bit first, 1 = black.
//
// A batch of lines is at most kMaxBatchBytes long (the size of the callers'
// run and conversion buffers, more than the decoder writes in one call), or, where
// the width is known, as long as count lines of the most runs that width
// allows (width + 1 runs and the count). A batch whose counts would reach past
// that is refused before anything is written.
#include <cstring>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "kernel/internal.h"
#include "qfax/kernel.h"

namespace qcore {
namespace {

constexpr uint64_t kMaxBatchBytes = 402000;
constexpr uint32_t kMaxPiece = 65534;

inline uint32_t LoadCount(const uint8_t* at) {
    uint32_t value;
    std::memcpy(&value, at, 4);
    return value;
}

inline uint32_t LoadRun(const uint8_t* at) {
    uint16_t value;
    std::memcpy(&value, at, 2);
    return value;
}

inline void StoreCount(uint8_t* at, uint32_t value) { std::memcpy(at, &value, 4); }

inline void StoreRun(uint8_t* at, uint32_t value) {
    uint16_t piece = static_cast<uint16_t>(value);
    std::memcpy(at, &piece, 2);
}

// The batch limit for count lines of width pixels.
uint64_t BatchLimit(int64_t width, int64_t count) {
    uint64_t widest = 2 * (static_cast<uint64_t>(width) + 3) * static_cast<uint64_t>(count);
    return widest > kMaxBatchBytes ? widest : kMaxBatchBytes;
}

// Bytes that count lines take, or -1 when they would pass the limit.
int64_t BatchBytes(const uint8_t* lines, int64_t count, uint64_t limit = kMaxBatchBytes) {
    uint64_t offset = 0;
    for (int64_t i = 0; i < count; ++i) {
        if (offset + 4 > limit) return -1;
        uint64_t runs = LoadCount(lines + offset);
        if (runs > (limit - offset - 4) / 2) return -1;
        offset += 4 + 2 * runs;
    }
    return static_cast<int64_t>(offset);
}

// Sets pixels [from, to) of a packed row to black.
inline void SetBits(uint8_t* row, uint64_t from, uint64_t to) {
    if (from >= to) return;
    uint64_t first = from >> 3, last = (to - 1) >> 3;
    uint8_t head = static_cast<uint8_t>(0xFF >> (from & 7));
    uint8_t tail = static_cast<uint8_t>(0xFF << (7 - ((to - 1) & 7)));
    if (first == last) {
        row[first] |= head & tail;
        return;
    }
    row[first] |= head;
    std::memset(row + first + 1, 0xFF, last - first - 1);
    row[last] |= tail;
}

// Sets pixels [from, to) of a packed row to white.
inline void ClearBits(uint8_t* row, uint64_t from, uint64_t to) {
    if (from >= to) return;
    uint64_t first = from >> 3, last = (to - 1) >> 3;
    uint8_t head = static_cast<uint8_t>(0xFF >> (from & 7));
    uint8_t tail = static_cast<uint8_t>(0xFF << (7 - ((to - 1) & 7)));
    if (first == last) {
        row[first] &= static_cast<uint8_t>(~(head & tail));
        return;
    }
    row[first] &= static_cast<uint8_t>(~head);
    std::memset(row + first + 1, 0, last - first - 1);
    row[last] &= static_cast<uint8_t>(~tail);
}

// Draws the runs of one line into row pixels [start, end): the pixels the
// line does not reach are white. Reads at most as many runs as it needs.
void DrawLine(uint8_t* row, const uint8_t* line, uint64_t start, uint64_t end) {
    ClearBits(row, start, end);
    uint32_t runs = LoadCount(line);
    const uint8_t* at = line + 4;
    uint64_t x = start;
    for (uint32_t i = 0; i < runs && x < end; ++i, at += 2) {
        uint64_t length = LoadRun(at);
        if (i & 1) SetBits(row, x, x + length < end ? x + length : end);
        x += length;
    }
}

// Each bit of the result is the XOR of that bit of x and all the bits above
// it: flips turned into colours, pixel 0 (bit 63) first.
inline uint64_t ColoursOf(uint64_t bits) {
    bits ^= bits >> 1;
    bits ^= bits >> 2;
    bits ^= bits >> 4;
    bits ^= bits >> 8;
    bits ^= bits >> 16;
    bits ^= bits >> 32;
    return bits;
}

#if defined(__x86_64__) && defined(__GNUC__)
#define QCORE_HAVE_CLMUL_PATH 1
// The same with one carry-less multiply by all ones, whose high half holds,
// for each bit, the XOR of the bits above it.
__attribute__((target("pclmul,sse2"))) inline uint64_t ColoursOfByMultiply(uint64_t bits) {
    const __m128i product = _mm_clmulepi64_si128(_mm_cvtsi64_si128(static_cast<int64_t>(bits)),
                                                 _mm_set1_epi64x(-1), 0x00);
    return bits ^ static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(product, product)));
}
#endif

#ifdef QCORE_HAVE_CLMUL_PATH
// The colours of `pairs` pairs of flip words at once, stored to `out` (first
// pixel in the first byte), the flips cleared; carry in and out as in the
// word loop below. Each word's own prefix XOR comes from a multiply, the
// colour carried into the second word of a pair from the first word's last
// bit, so the carry from one pair to the next is a single XOR.
__attribute__((target("pclmul,ssse3"))) inline uint64_t ColourWordPairs(uint64_t* flips,
                                                                        uint8_t* out,
                                                                        uint64_t pairs,
                                                                        uint64_t carry) {
    const __m128i ones = _mm_set1_epi64x(-1);
    const __m128i lowBits = _mm_set1_epi64x(1);
    const __m128i swapBytes = _mm_set_epi8(8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7);
    __m128i carried = _mm_set1_epi64x(static_cast<int64_t>(carry));
    for (uint64_t i = 0; i < pairs; ++i, flips += 2, out += 16) {
        const __m128i f = _mm_loadu_si128(reinterpret_cast<const __m128i*>(flips));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(flips), _mm_setzero_si128());
        const __m128i first = _mm_clmulepi64_si128(f, ones, 0x00);
        const __m128i second = _mm_clmulepi64_si128(f, ones, 0x01);
        const __m128i own = _mm_xor_si128(f, _mm_unpackhi_epi64(first, second));
        // All ones in a lane whose word ends in a colour change.
        const __m128i odd = _mm_sub_epi64(_mm_setzero_si128(), _mm_and_si128(own, lowBits));
        const __m128i intoSecond = _mm_slli_si128(odd, 8);
        const __m128i colours = _mm_xor_si128(_mm_xor_si128(own, carried), intoSecond);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(colours, swapBytes));
        // The carry on, by the changes of both words (in the second lane).
        carried = _mm_xor_si128(
            carried, _mm_shuffle_epi32(_mm_xor_si128(odd, intoSecond), _MM_SHUFFLE(3, 2, 3, 2)));
    }
    return static_cast<uint64_t>(_mm_cvtsi128_si64(carried));
}
#endif

#ifdef QCORE_HAVE_CLMUL_PATH
// ColourWordPairs four words at a time in 256-bit registers (AVX2 and the
// 256-bit carry-less multiply); an odd last pair by ColourWordPairs. The
// carry into each word comes from the words before it in the register: in
// each 128-bit half from its first word, into the upper half from the lower.
__attribute__((target("avx2,vpclmulqdq,pclmul,ssse3"))) inline uint64_t ColourWordQuads(
    uint64_t* flips, uint8_t* out, uint64_t pairs, uint64_t carry) {
    const __m256i ones = _mm256_set1_epi64x(-1);
    const __m256i lowBits = _mm256_set1_epi64x(1);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i swapBytes = _mm256_set_epi8(8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7,
                                              8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7);
    __m256i carried = _mm256_set1_epi64x(static_cast<int64_t>(carry));
    for (uint64_t i = 0; i < pairs / 2; ++i, flips += 4, out += 32) {
        const __m256i f = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(flips));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(flips), zero);
        const __m256i first = _mm256_clmulepi64_epi128(f, ones, 0x00);
        const __m256i second = _mm256_clmulepi64_epi128(f, ones, 0x01);
        const __m256i own = _mm256_xor_si256(f, _mm256_unpackhi_epi64(first, second));
        // All ones in a lane whose word ends in a colour change.
        const __m256i odd = _mm256_sub_epi64(zero, _mm256_and_si256(own, lowBits));
        const __m256i intoSecond = _mm256_slli_si256(odd, 8);
        const __m256i halves = _mm256_xor_si256(odd, intoSecond);  // second lanes: both words
        const __m256i intoUpper = _mm256_blend_epi32(
            zero, _mm256_permute4x64_epi64(halves, _MM_SHUFFLE(1, 1, 1, 1)), 0xF0);
        const __m256i colours = _mm256_xor_si256(_mm256_xor_si256(own, carried),
                                                 _mm256_xor_si256(intoSecond, intoUpper));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                            _mm256_shuffle_epi8(colours, swapBytes));
        // The carry on, by the changes of all four words (in the last lane).
        carried = _mm256_xor_si256(
            carried,
            _mm256_permute4x64_epi64(_mm256_xor_si256(halves, intoUpper), _MM_SHUFFLE(3, 3, 3, 3)));
    }
    carry = static_cast<uint64_t>(_mm256_extract_epi64(carried, 0));
    if (pairs & 1) carry = ColourWordPairs(flips, out, 1, carry);
    return carry;
}
#endif

// The two-word step of the word loop below, where a faster way exists.
using WordPairsFunction = uint64_t (*)(uint64_t*, uint8_t*, uint64_t, uint64_t);

// Writes a whole packed row of `stride` bytes from one line of more than 64
// pixels: black runs as 1 bits, everything else (the pixels the line does
// not reach, the bits past the width) 0. Every run boundary below the width,
// up to the end of the last black run, flips one bit of a 64-pixel word built
// in a register (and stored to `flips` each time, so no branch depends on
// where the words change); a prefix XOR over each word (Colours) then turns
// the flips into colours, the colour of a word's last pixel carried into the
// next, and the words past the last flip are filled with it. A zero-length
// run flips the same bit twice, which cancels. `flips` holds
// (width + 63) / 64 zero words and is left zero. Reads at most as many runs
// as it needs.
template <uint64_t (*Colours)(uint64_t), WordPairsFunction WordPairs = nullptr>
inline void ExpandLineWith(uint8_t* row, uint64_t stride, const uint8_t* line, uint64_t width,
                           uint64_t* flips) {
    const uint64_t top = uint64_t{1} << 63;
    // Only the runs up to the last black one flip: a white run that ends the
    // line leaves the pixels after it white (not reached).
    const uint32_t runs = LoadCount(line) & ~uint32_t{1};
    if (runs == 0) {
        // No black run: a white row, with no flips and no colour words.
        std::memset(row, 0, stride);
        return;
    }
    const uint8_t* at = line + 4;
    uint64_t x = 0;
    uint64_t current = 0;  // the word `word` belongs to
    uint64_t word = 0;
    const uint8_t* const end = at + 2 * static_cast<uint64_t>(runs);
    const auto flip = [&](uint64_t position) {
        const uint64_t index = position >> 6;
        flips[current] = word;
        word = (index == current ? word : 0) ^ (top >> (position & 63));
        current = index;
    };
    // Four runs a turn while the fourth ends inside the width (and so the
    // three before it), then two while both do (runs is even), then one at
    // a time. Four a turn leave fewer instructions per run.
    const uint8_t* const end4 = at + 8 * (runs / 4);
    for (; at != end4; at += 8) {
        const uint64_t p0 = x + LoadRun(at);
        const uint64_t p1 = p0 + LoadRun(at + 2);
        const uint64_t p2 = p1 + LoadRun(at + 4);
        const uint64_t p3 = p2 + LoadRun(at + 6);
        if (p3 >= width) break;
        flip(p0);
        flip(p1);
        flip(p2);
        flip(p3);
        x = p3;
    }
    for (; at != end; at += 4) {
        const uint64_t first = x + LoadRun(at);
        const uint64_t second = first + LoadRun(at + 2);
        if (second >= width) break;
        flip(first);
        flip(second);
        x = second;
    }
    for (; at != end; at += 2) {
        x += LoadRun(at);
        if (x >= width) break;
        flip(x);
    }
    flips[current] = word;

    // Words up to the last one with a flip; past it the row keeps the colour
    // that comes out of that word.
    const uint64_t all = ~uint64_t{0};
    const uint64_t words = (width + 63) / 64;  // cover the stride: 8 * words >= stride
    uint64_t carry = 0;
    // The colours of word k, first pixel in bit 63; its flips are cleared and
    // the colour of its last pixel carried on.
    const auto colours = [&](uint64_t k) {
        const uint64_t bits = Colours(flips[k]) ^ carry;
        flips[k] = 0;
        carry = 0 - (bits & 1);
        return bits;
    };
    uint64_t k = 0;
    // Words wholly inside the width (and so the stride) need no clipping.
    const uint64_t whole = width / 64 < current + 1 ? width / 64 : current + 1;
    if constexpr (WordPairs != nullptr) {
        carry = WordPairs(flips, row, whole / 2, carry);
        k = whole & ~uint64_t{1};
    }
    for (; k < whole; ++k) {
        const uint64_t bits = __builtin_bswap64(colours(k));
        std::memcpy(row + 8 * k, &bits, 8);
    }
    for (; k <= current; ++k) {
        uint64_t bits = colours(k);
        const uint64_t left = width - 64 * k;  // pixels from the word's first on
        if (left < 64) bits &= ~(all >> left);
        bits = __builtin_bswap64(bits);  // first pixel in the first byte
        const uint64_t offset = 8 * k;
        // Rows are whole 32-bit units: the last word may be half a word.
        if (stride - offset >= 8)
            std::memcpy(row + offset, &bits, 8);
        else
            std::memcpy(row + offset, &bits, 4);
    }
    if (k < words) {
        // A few words are stored one by one, a long stretch (a blank row)
        // by memset.
        uint64_t offset = 8 * k;
        if (stride - offset > 64) {
            std::memset(row + offset, static_cast<int>(carry & 0xFF), stride - offset);
        } else {
            for (; offset + 8 <= stride; offset += 8) std::memcpy(row + offset, &carry, 8);
            if (offset < stride) std::memcpy(row + offset, &carry, 4);
        }
        if (carry != 0) {
            // Black up to the width, white past it.
            const uint64_t used = (width + 7) / 8;
            std::memset(row + used, 0, stride - used);
            if (width % 8 != 0) row[used - 1] = static_cast<uint8_t>(0xFF << (8 - width % 8));
        }
    }
}

// Rows of one word (width up to 64) need no flip words: each run boundary
// below the width XORs in the mask of every pixel from it on, which gives the
// colours at once. The runs only add up, so once a boundary reaches the width
// every later one does too: a boundary is skipped there rather than ending
// the loop. Only the runs up to the last black one are counted, as for wider
// rows.
inline uint64_t OneWordColoursByLoop(const uint8_t* at, uint32_t runs, uint64_t width) {
    const uint64_t all = ~uint64_t{0};
    uint64_t x = 0;
    uint64_t bits = 0;
    for (uint32_t k = 0; k < runs; ++k, at += 2) {
        x += LoadRun(at);
        bits ^= x < width ? all >> x : 0;
    }
    return bits;
}

#ifdef QCORE_HAVE_CLMUL_PATH
// The colours of a one-word row from a line of at most 16 counted runs whose
// 32 bytes from `at` lie inside the batch, without a loop: the boundaries are
// the prefix sums of the 16 runs (saturating at 65535, which is past any
// width here), and each one below both the run count and the width becomes
// its mask, a shift of all ones; the rest shift by 64, which leaves nothing.
// The masks XORed together are the row. Lanes past the run count hold
// whatever follows the line and are never used.
__attribute__((target("avx2"))) inline uint64_t OneWordColours(const uint8_t* at, uint32_t runs,
                                                               uint64_t width) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    // Prefix sums within each 128-bit half, then the lower half's last one
    // added to every lane of the upper half.
    __m256i sums = _mm256_adds_epu16(v, _mm256_slli_si256(v, 2));
    sums = _mm256_adds_epu16(sums, _mm256_slli_si256(sums, 4));
    sums = _mm256_adds_epu16(sums, _mm256_slli_si256(sums, 8));
    const __m256i lastOfHalf = _mm256_shuffle_epi8(sums, _mm256_set1_epi16(0x0F0E));
    sums = _mm256_adds_epu16(sums, _mm256_permute2x128_si256(lastOfHalf, lastOfHalf, 0x08));
    const __m256i lanes = _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m256i counted =
        _mm256_cmpgt_epi16(_mm256_set1_epi16(static_cast<int16_t>(runs)), lanes);
    // width - sum, saturating, is nonzero exactly where the sum lies below it.
    const __m256i reached =
        _mm256_cmpeq_epi16(_mm256_subs_epu16(_mm256_set1_epi16(static_cast<int16_t>(width)), sums),
                           _mm256_setzero_si256());
    const __m256i used = _mm256_andnot_si256(reached, counted);
    const __m256i shifts = _mm256_blendv_epi8(_mm256_set1_epi16(64), sums, used);
    const __m128i low = _mm256_castsi256_si128(shifts);
    const __m128i high = _mm256_extracti128_si256(shifts, 1);
    const __m256i ones = _mm256_set1_epi64x(-1);
    const __m256i masks0 = _mm256_srlv_epi64(ones, _mm256_cvtepu16_epi64(low));
    const __m256i masks1 = _mm256_srlv_epi64(ones, _mm256_cvtepu16_epi64(_mm_srli_si128(low, 8)));
    const __m256i masks2 = _mm256_srlv_epi64(ones, _mm256_cvtepu16_epi64(high));
    const __m256i masks3 = _mm256_srlv_epi64(ones, _mm256_cvtepu16_epi64(_mm_srli_si128(high, 8)));
    const __m256i all =
        _mm256_xor_si256(_mm256_xor_si256(masks0, masks1), _mm256_xor_si256(masks2, masks3));
    const __m128i half =
        _mm_xor_si128(_mm256_castsi256_si128(all), _mm256_extracti128_si256(all, 1));
    return static_cast<uint64_t>(
        _mm_cvtsi128_si64(_mm_xor_si128(half, _mm_unpackhi_epi64(half, half))));
}
#endif

// count one-word rows; `end` is the end of the batch. The wider build takes
// OneWordColours for every line it can (up to 16 counted runs, and 32 bytes
// of runs before the end of the batch): on a narrow page the loop's exit,
// after a number of runs that changes from row to row, cost about as much as
// the row.
template <bool Wide>
inline void ExpandOneWordRowsWith(uint8_t* row, uint64_t stride, const uint8_t* line,
                                  uint64_t width, int32_t count, const uint8_t* end) {
    const uint64_t all = ~uint64_t{0};
    const uint64_t clip = width < 64 ? ~(all >> width) : all;  // the pixels below the width
    for (int32_t i = 0; i < count; ++i, row += stride) {
        const uint32_t total = LoadCount(line);
        const uint32_t runs = total & ~uint32_t{1};
        const uint8_t* at = line + 4;
        line += 4 + 2 * static_cast<uint64_t>(total);
        uint64_t bits;
#ifdef QCORE_HAVE_CLMUL_PATH
        if constexpr (Wide) {
            bits = runs <= 16 && end - at >= 32 ? OneWordColours(at, runs, width)
                                                : OneWordColoursByLoop(at, runs, width);
        } else
#endif
        {
            (void)end;
            bits = OneWordColoursByLoop(at, runs, width);
        }
        bits = __builtin_bswap64(bits & clip);
        if (stride >= 8)
            std::memcpy(row, &bits, 8);
        else if (stride != 0)
            std::memcpy(row, &bits, 4);
    }
}

void ExpandOneWordRows(uint8_t* row, uint64_t stride, const uint8_t* line, uint64_t width,
                       int32_t count, const uint8_t* end) {
    ExpandOneWordRowsWith<false>(row, stride, line, width, count, end);
}

#ifdef QCORE_HAVE_CLMUL_PATH
__attribute__((target("avx2"), flatten)) void ExpandOneWordRowsWide(uint8_t* row, uint64_t stride,
                                                                    const uint8_t* line,
                                                                    uint64_t width, int32_t count,
                                                                    const uint8_t* end) {
    ExpandOneWordRowsWith<true>(row, stride, line, width, count, end);
}
#endif

// count rows of `stride` bytes from the lines at `line`, one after another.
template <uint64_t (*Colours)(uint64_t), WordPairsFunction WordPairs = nullptr>
inline void ExpandRowsWith(uint8_t* row, uint64_t stride, const uint8_t* line, uint64_t width,
                           int32_t count, uint64_t* flips) {
    for (int32_t i = 0; i < count; ++i, row += stride) {
        // The whole row is written: bits past the width stay zero.
        if (stride != 0) ExpandLineWith<Colours, WordPairs>(row, stride, line, width, flips);
        line += 4 + 2 * static_cast<uint64_t>(LoadCount(line));
    }
}

void ExpandRows(uint8_t* row, uint64_t stride, const uint8_t* line, uint64_t width, int32_t count,
                uint64_t* flips) {
    ExpandRowsWith<ColoursOf>(row, stride, line, width, count, flips);
}

#ifdef QCORE_HAVE_CLMUL_PATH
// flatten: the templates and the multiply inline here, where the
// instruction is allowed.
__attribute__((target("pclmul,ssse3"), flatten)) void ExpandRowsByMultiply(
    uint8_t* row, uint64_t stride, const uint8_t* line, uint64_t width, int32_t count,
    uint64_t* flips) {
    ExpandRowsWith<ColoursOfByMultiply, ColourWordPairs>(row, stride, line, width, count, flips);
}

__attribute__((target("avx2,vpclmulqdq,pclmul,ssse3,bmi,bmi2"), flatten)) void
ExpandRowsByWideMultiply(uint8_t* row, uint64_t stride, const uint8_t* line, uint64_t width,
                         int32_t count, uint64_t* flips) {
    ExpandRowsWith<ColoursOfByMultiply, ColourWordQuads>(row, stride, line, width, count, flips);
}
#endif

using ExpandRowsFunction = void (*)(uint8_t*, uint64_t, const uint8_t*, uint64_t, int32_t,
                                    uint64_t*);
using OneWordRowsFunction = void (*)(uint8_t*, uint64_t, const uint8_t*, uint64_t, int32_t,
                                     const uint8_t*);

// A way of expanding rows: for rows of more than one word, and of one.
struct ExpansionWay {
    ExpandRowsFunction rows;
    OneWordRowsFunction oneWordRows;
};

constexpr ExpansionWay kPortableWay{ExpandRows, ExpandOneWordRows};
#ifdef QCORE_HAVE_CLMUL_PATH
constexpr ExpansionWay kMultiplyWay{ExpandRowsByMultiply, ExpandOneWordRows};
constexpr ExpansionWay kWideWay{ExpandRowsByWideMultiply, ExpandOneWordRowsWide};
#endif

// The fastest way the processor has, unless a test narrows it down.
std::atomic<kernel_testing::RunExpansionWay> gExpansionWay{
    kernel_testing::RunExpansionWay::Fastest};

// The 256-bit multiply where the processor has AVX2 (and the system keeps
// its registers) and that multiply, with BMI1/BMI2 for the run boundaries'
// shifts by a register, and one-word rows in 256-bit registers; else the
// 128-bit multiply (with SSSE3's byte shuffle); else the portable way.
const ExpansionWay* ChooseExpansionNow() {
#ifdef QCORE_HAVE_CLMUL_PATH
    struct Features {
        bool multiply, wide;
    };
    static const Features features = [] {
        __builtin_cpu_init();  // safe however early the first call comes
        const bool multiply =
            __builtin_cpu_supports("pclmul") != 0 && __builtin_cpu_supports("ssse3") != 0;
        return Features{multiply, multiply && __builtin_cpu_supports("avx2") != 0 &&
                                      __builtin_cpu_supports("vpclmulqdq") != 0 &&
                                      __builtin_cpu_supports("bmi") != 0 &&
                                      __builtin_cpu_supports("bmi2") != 0};
    }();
    const kernel_testing::RunExpansionWay way = gExpansionWay.load(std::memory_order_relaxed);
    if (features.wide && way == kernel_testing::RunExpansionWay::Fastest) return &kWideWay;
    if (features.multiply && way != kernel_testing::RunExpansionWay::Portable) return &kMultiplyWay;
#endif
    return &kPortableWay;
}

// The choice, made once (and again after a test changes the way): a call
// for a single row should not pay for the processor's feature tests.
std::atomic<const ExpansionWay*> gChosenExpansion{nullptr};

const ExpansionWay& ChooseExpansion() {
    const ExpansionWay* chosen = gChosenExpansion.load(std::memory_order_relaxed);
    if (chosen == nullptr) [[unlikely]] {
        chosen = ChooseExpansionNow();
        gChosenExpansion.store(chosen, std::memory_order_relaxed);
    }
    return *chosen;
}

// The first pixel at or after x (below width) whose colour is not `black`,
// or width. Reads only the bytes that hold pixels below width.
uint64_t FindChange(const uint8_t* row, uint64_t x, uint64_t width, bool black) {
    const uint8_t same = black ? 0xFF : 0x00;
    uint64_t byte = x >> 3;
    uint8_t diff = static_cast<uint8_t>((row[byte] ^ same) & (0xFF >> (x & 7)));
    while (diff == 0) {
        ++byte;
        const uint64_t bytes = (width + 7) >> 3;
        const uint64_t same64 = black ? ~uint64_t{0} : 0;
        while (byte + 8 <= bytes) {
            uint64_t word;
            std::memcpy(&word, row + byte, 8);
            if (word != same64) break;
            byte += 8;
        }
        if (byte >= bytes) return width;
        diff = static_cast<uint8_t>(row[byte] ^ same);
    }
    uint64_t found = (byte << 3) + static_cast<uint64_t>(__builtin_clz(diff) - 24);
    return found < width ? found : width;
}

// Appends one run, split into pieces of at most 65534 joined by zero runs.
inline void EmitRun(uint8_t*& out, uint32_t& runs, uint64_t length) {
    while (length > kMaxPiece) {
        StoreRun(out, kMaxPiece);
        StoreRun(out + 2, 0);
        out += 4;
        runs += 2;
        length -= kMaxPiece;
    }
    StoreRun(out, static_cast<uint32_t>(length));
    out += 2;
    runs += 1;
}

// Writes the RunLine of a packed row of width pixels; returns its end. A
// line takes at most 4 + 2 * (width + 1) bytes.
uint8_t* RowToRuns(const uint8_t* row, uint64_t width, uint8_t* out) {
    uint8_t* countAt = out;
    out += 4;
    uint32_t runs = 0;
    uint64_t x = 0;
    bool black = false;
    while (x < width) {
        uint64_t next = FindChange(row, x, width, black);
        EmitRun(out, runs, next - x);
        x = next;
        black = !black;
    }
    if (width == 0) EmitRun(out, runs, 0);
    StoreCount(countAt, runs);
    return out;
}

// A bitmap whose rows the run services may touch.
bool RowsUsable(const KernelBitmap* bitmap) {
    return bitmap && (bitmap->bitmapFlags & 1) && bitmap->pixels && bitmap->rowAccess > 0 &&
           bitmap->bitsPerPixel == 1 && bitmap->width >= 0 && bitmap->height >= 0 &&
           static_cast<int64_t>(bitmap->bytesPerRow) * 8 >= bitmap->width;
}

}  // namespace
}  // namespace qcore

using namespace qcore;

// The stand-in has one run form: the lines are copied unchanged.
extern "C" QCORE_EXPORT int32_t QFAX_KERNEL_CALL KernelConvertRunLines(const void* source,
                                                                       void* destination,
                                                                       int32_t count) {
    Call call = Enter(Service::ConvertRunLines, source, destination, count);
    if (call.forced) return Leave(call, call.forcedResult());
    if (count < 0 || (count > 0 && (!source || !destination))) return Leave(call, kFail);
    int64_t bytes = BatchBytes(static_cast<const uint8_t*>(source), count);
    if (bytes < 0) return Leave(call, kFail);
    if (bytes > 0) std::memmove(destination, source, static_cast<size_t>(bytes));
    return Leave(call, int32_t{1});
}

extern "C" QCORE_EXPORT int32_t QFAX_KERNEL_CALL KernelExpandRunLines(const void* lines,
                                                                      void* firstRow, int32_t width,
                                                                      int32_t count) {
    Call call = Enter(Service::ExpandRunLines, lines, firstRow, width, count);
    if (call.forced) return Leave(call, call.forcedResult());
    // Rows of width 0 take no bytes, so they need no memory.
    if (width < 0 || count < 0 || (count > 0 && (!lines || (width > 0 && !firstRow))))
        return Leave(call, kFail);
    const uint8_t* line = static_cast<const uint8_t*>(lines);
    const int64_t bytes = BatchBytes(line, count, BatchLimit(width, count));
    if (bytes < 0) return Leave(call, kFail);
    const uint64_t stride = (static_cast<uint64_t>(width) + 31) / 32 * 4;
    const ExpansionWay& way = ChooseExpansion();
    // The flip words of one row. Rows of one word need none (nor the look-up
    // of the thread's buffer). Up to 65536 pixels they live in a buffer of
    // the thread's that every row leaves zero, so a call clears nothing;
    // wider rows take a zeroed one for the call.
    const uint64_t words = (static_cast<uint64_t>(width) + 63) / 64;
    if (words <= 1) {
        way.oneWordRows(static_cast<uint8_t*>(firstRow), stride, line, static_cast<uint64_t>(width),
                        count, line + bytes);
        return Leave(call, int32_t{1});
    }
    if (words > 1024) {
        std::vector<uint64_t> wide(words, 0);
        way.rows(static_cast<uint8_t*>(firstRow), stride, line, static_cast<uint64_t>(width), count,
                 wide.data());
        return Leave(call, int32_t{1});
    }
    thread_local uint64_t local[1024] = {};
    way.rows(static_cast<uint8_t*>(firstRow), stride, line, static_cast<uint64_t>(width), count,
             local);
    return Leave(call, int32_t{1});
}

extern "C" QCORE_EXPORT int32_t QFAX_KERNEL_CALL KernelPackedToRuns(void* outLine,
                                                                    const uint8_t* packedRow,
                                                                    int32_t bitOffset,
                                                                    int32_t width) {
    Call call = Enter(Service::PackedToRuns, outLine, packedRow, bitOffset, width);
    if (call.forced) return Leave(call, call.forcedResult());
    if (!outLine || bitOffset != 0 || width < 0 || (width > 0 && !packedRow))
        return Leave(call, kFail);
    RowToRuns(packedRow, static_cast<uint64_t>(width), static_cast<uint8_t*>(outLine));
    return Leave(call, int32_t{1});
}

// The rows are drawn in place; the scratch row is neither read nor written.
extern "C" QCORE_EXPORT int32_t QFAX_KERNEL_CALL KernelPutRunSegment(KernelBitmap* bitmap,
                                                                     uint8_t* scratchRow,
                                                                     const void* line, int32_t row,
                                                                     int32_t firstColumn,
                                                                     int32_t width) {
    Call call = Enter(Service::PutRunSegment, bitmap, scratchRow, line, row, firstColumn, width);
    if (call.forced) return Leave(call, call.forcedResult());
    if (!RowsUsable(bitmap) || !line || row < 0 || row >= bitmap->height || firstColumn < 0 ||
        width < 0)
        return Leave(call, kFail);
    const uint8_t* runs = static_cast<const uint8_t*>(line);
    if (BatchBytes(runs, 1, BatchLimit(width, 1)) < 0) return Leave(call, kFail);
    uint64_t start = static_cast<uint64_t>(firstColumn);
    uint64_t end = start + static_cast<uint64_t>(width);
    if (end > static_cast<uint64_t>(bitmap->width)) end = static_cast<uint64_t>(bitmap->width);
    if (start < end) {
        uint8_t* pixels = bitmap->pixels + static_cast<uint64_t>(row) * bitmap->bytesPerRow;
        DrawLine(pixels, runs, start, end);
    }
    return Leave(call, int32_t{1});
}

// Writes count lines of the bitmap's width: never more than
// count * (width + 3) 16-bit units.
extern "C" QCORE_EXPORT int32_t QFAX_KERNEL_CALL KernelGetRowRuns(KernelBitmap* bitmap,
                                                                  uint8_t* scratchRow,
                                                                  void* outLines, int32_t firstRow,
                                                                  int32_t count) {
    Call call = Enter(Service::GetRowRuns, bitmap, scratchRow, outLines, firstRow, count);
    if (call.forced) return Leave(call, call.forcedResult());
    if (!RowsUsable(bitmap) || firstRow < 0 || count < 0 ||
        static_cast<int64_t>(firstRow) + count > bitmap->height || (count > 0 && !outLines))
        return Leave(call, kFail);
    uint8_t* out = static_cast<uint8_t*>(outLines);
    const uint8_t* pixels = bitmap->pixels + static_cast<uint64_t>(firstRow) * bitmap->bytesPerRow;
    for (int32_t i = 0; i < count; ++i, pixels += bitmap->bytesPerRow)
        out = RowToRuns(pixels, static_cast<uint64_t>(bitmap->width), out);
    return Leave(call, int32_t{1});
}

namespace kernel_testing {

void SetRunExpansionWay(RunExpansionWay way) {
    gExpansionWay.store(way);
    gChosenExpansion.store(ChooseExpansionNow());
}

}  // namespace kernel_testing
