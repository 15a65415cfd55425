// Headerless coded data of several pages, one after another: each page ends
// in its end-of-page code, and what follows the code is the next page.
//
// The codes are found by their EOLs: eleven or more zero bits and a 1 (with
// a tag bit after it in Group 3 data with tag bits). Coded lines never hold
// eleven zero bits in a row, so a run of EOLs with nothing but zero fill
// between them stands out:
//   - Group 3 with an EOL on every line (66, 67): three EOLs in a row or
//     more (the last line's, then RTC or the two of our encoder). A page
//     ends with its last coded line (and a few zero bits), the EOLs left
//     out; the next page begins with the last EOL of the run, which opens
//     its first line.
//   - Group 4 (68) and two-dimensional lines without EOLs (117): two EOLs
//     (EOFB); a page ends with them, and the next page begins at the next
//     byte that is not zero, since a block ends on a byte boundary.
// Byte-aligned lines without EOLs (162) hold no end code: one page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qfax::cli {

// The bits of one page: bit positions in the order the bits are coded
// (bit 0 is the first coded bit of the data), from `firstBit` up to but not
// including `endBit`.
struct RawPageSpan {
    uint64_t firstBit = 0;
    uint64_t endBit = 0;
};

// The pages of the data. A span holds at least one 1 bit outside EOLs; fill
// and stray EOLs after the last page make no page. Empty when the data holds
// no coded bits at all.
std::vector<RawPageSpan> SplitRawPages(const uint8_t* bytes, size_t size, int32_t formatCode,
                                       bool lsbFirst);

// The bits of a span as data of their own, in the same bit order: its first
// bit at the start of the first byte, the bits after its end zero.
std::vector<uint8_t> CopySpan(const uint8_t* bytes, size_t size, const RawPageSpan& span,
                              bool lsbFirst);

}  // namespace qfax::cli
