// End-of-page codes of headerless data, and the pages between them.
#include "cli/raw_pages.h"

#include <qfax/status.h>

#include <algorithm>
#include <bit>
#include <cstring>

namespace qfax::cli {
namespace {

// An EOL is at least this many zero bits and then a 1.
constexpr uint64_t kEolZeros = 11;
// EOLs in a row that end a page: Group 3 lines each have their own EOL,
// and an end code adds at least two more (T.4's RTC five, our encoder two);
// a stretch of damage gone to zero bits merges into a single EOL, so it
// makes two in a row at most. Two-dimensional lines without EOLs (117) and
// Group 4 end in two EOLs.
constexpr int kGroup3EndEols = 3;
constexpr int kTwoDimEndEols = 2;
// Zero bits a Group 3 page keeps after its last coded line: more than any
// code ends in, fewer than an EOL begins with.
constexpr uint64_t kKeptZeros = 8;

// The bit at `position` in coded order.
int BitAt(const uint8_t* bytes, uint64_t position, bool lsbFirst) {
    const int shift = lsbFirst ? int(position & 7) : 7 - int(position & 7);
    return (bytes[position >> 3] >> shift) & 1;
}

// Whole words of 64 coded bits from byte `from` on that hold no end of an
// EOL: no run of kEolZeros zero bits inside them, none with the `zeros`
// zero bits before them, and a 1 bit in each. Returns how many bytes they
// make; `zeros` becomes the zero bits at the end of the last of them.
size_t BytesWithoutEol(const uint8_t* bytes, size_t from, size_t size, bool lsbFirst,
                       uint64_t& zeros) {
    size_t at = from;
    while (at + 8 <= size) {
        uint64_t word;
        std::memcpy(&word, bytes + at, sizeof word);
        // The first coded bit at the top for data stored most significant
        // bit first, at the bottom for the other order; a run of zeros is
        // a run either way.
        if constexpr (std::endian::native == std::endian::little) {
            if (!lsbFirst) word = __builtin_bswap64(word);
        } else {
            if (lsbFirst) word = __builtin_bswap64(word);
        }
        if (word == 0) break;
        const uint64_t first = uint64_t(lsbFirst ? std::countr_zero(word) : std::countl_zero(word));
        if (zeros + first >= kEolZeros) break;
        const uint64_t clear = ~word;
        const uint64_t two = clear & (clear >> 1);
        const uint64_t eight = two & (two >> 2) & ((two & (two >> 2)) >> 4);
        if ((eight & (two >> 8) & (clear >> 10)) != 0) break;
        zeros = uint64_t(lsbFirst ? std::countl_zero(word) : std::countr_zero(word));
        at += 8;
    }
    return at - from;
}

}  // namespace

std::vector<RawPageSpan> SplitRawPages(const uint8_t* bytes, size_t size, int32_t formatCode,
                                       bool lsbFirst) {
    std::vector<RawPageSpan> spans;
    const uint64_t total = uint64_t(size) * 8;
    // Two-dimensional lines without EOLs end as Group 4 does, in EOFB.
    const bool twoDim = formatCode == QFAX_FORMAT_G4 || formatCode == QFAX_FORMAT_G3_2D_NOEOL;
    const bool tagBits = formatCode == QFAX_FORMAT_G3_2D || formatCode == QFAX_FORMAT_G3_2D_NOEOL;
    const bool hasEndCode = twoDim || tagBits || formatCode == QFAX_FORMAT_G3_1D;
    if (!hasEndCode) {
        for (size_t i = 0; i < size; ++i) {
            if (bytes[i] != 0) {
                spans.push_back({0, total});
                break;
            }
        }
        return spans;
    }

    uint64_t pageStart = 0;
    bool pageHasCode = false;   // a 1 bit outside EOLs since the page began
    uint64_t zeros = 0;         // zero bits since the last 1 bit
    int eols = 0;               // EOLs in a row with nothing but fill between them
    uint64_t runStart = 0;      // where the zeros of the first of those EOLs begin
    uint64_t lastEolStart = 0;  // where the zeros of the last of them begin
    bool tagDue = false;        // the bit after an EOL of tagged data is its tag bit
    uint64_t position = 0;
    // A Group 3 page ends with its last coded line: the EOLs after it would
    // make the decoder take their tag bits for lines.
    auto endGroup3Page = [&](uint64_t nextStart) {
        if (pageHasCode) spans.push_back({pageStart, std::min(runStart + kKeptZeros, total)});
        pageStart = nextStart;
        pageHasCode = false;
    };
    while (position < total) {
        if ((position & 7) == 0) {
            // A whole byte at a time while it holds no EOL nor a tag bit nor
            // the start of a page: zero bytes only lengthen the run of
            // zeros; in any other, only the first 1 bit could end an EOL.
            const uint8_t byte = bytes[position >> 3];
            if (byte == 0) {
                zeros += 8;
                position += 8;
                tagDue = false;
                continue;
            }
            const int leading = lsbFirst ? std::countr_zero(byte) : std::countl_zero(byte);
            const bool pageCanEnd = !twoDim && eols >= kGroup3EndEols;
            if (!tagDue && !pageCanEnd) {
                // Coded lines: 64 bits at a time.
                const size_t skipped =
                    BytesWithoutEol(bytes, size_t(position >> 3), size, lsbFirst, zeros);
                if (skipped > 0) {
                    position += uint64_t(skipped) * 8;
                    eols = 0;
                    pageHasCode = true;
                    continue;
                }
            }
            if (!tagDue && !pageCanEnd && zeros + uint64_t(leading) < kEolZeros) {
                zeros = uint64_t(lsbFirst ? std::countl_zero(byte) : std::countr_zero(byte));
                position += 8;
                eols = 0;
                pageHasCode = true;
                continue;
            }
        }
        const int bit = BitAt(bytes, position, lsbFirst);
        ++position;
        if (bit == 0) {
            ++zeros;
            tagDue = false;
            continue;
        }
        if (tagDue) {
            // A tag bit 1; a tag bit 0 counts with the zeros, where it does
            // no harm: an EOL after it still has its eleven.
            tagDue = false;
            continue;
        }
        if (zeros >= kEolZeros) {
            lastEolStart = position - 1 - zeros;
            if (eols == 0) runStart = lastEolStart;
            zeros = 0;
            ++eols;
            tagDue = tagBits;
            if (twoDim && eols == kTwoDimEndEols) {
                // The block ends with its two EOLs, which the decoder takes
                // as the end of a block; the next one begins on a byte
                // boundary.
                if (pageHasCode) spans.push_back({pageStart, position});
                position = (position + 7) & ~uint64_t(7);
                while (position < total && bytes[position >> 3] == 0) position += 8;
                pageStart = position;
                pageHasCode = false;
                eols = 0;
            }
            continue;
        }
        // A 1 bit of a coded line: after an end code it begins the next page.
        zeros = 0;
        if (!twoDim && eols >= kGroup3EndEols) endGroup3Page(lastEolStart);
        eols = 0;
        pageHasCode = true;
    }
    if (!twoDim && eols >= kGroup3EndEols) {
        endGroup3Page(total);
    } else if (pageHasCode) {
        spans.push_back({pageStart, total});
    }
    return spans;
}

std::vector<uint8_t> CopySpan(const uint8_t* bytes, size_t size, const RawPageSpan& span,
                              bool lsbFirst) {
    const uint64_t total = uint64_t(size) * 8;
    const uint64_t end = std::min(span.endBit, total);
    if (span.firstBit >= end) return {};
    const uint64_t count = end - span.firstBit;
    std::vector<uint8_t> copy(size_t((count + 7) / 8), 0);
    const size_t from = size_t(span.firstBit >> 3);
    const int shift = int(span.firstBit & 7);
    if (shift == 0) {
        std::memcpy(copy.data(), bytes + from, copy.size());
    }
    for (size_t i = 0; shift != 0 && i < copy.size(); ++i) {
        const uint8_t first = bytes[from + i];
        const uint8_t second = from + i + 1 < size ? bytes[from + i + 1] : 0;
        if (lsbFirst) {
            copy[i] = uint8_t((first >> shift) | (second << (8 - shift)));
        } else {
            copy[i] = uint8_t((first << shift) | (second >> (8 - shift)));
        }
    }
    // The bits after the span belong to the next page.
    const int kept = int(count & 7);
    if (kept != 0) {
        const uint8_t mask = lsbFirst ? uint8_t((1u << kept) - 1) : uint8_t(0xFF00u >> kept);
        copy.back() &= mask;
    }
    return copy;
}

}  // namespace qfax::cli
