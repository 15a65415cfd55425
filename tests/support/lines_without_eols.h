// One-dimensional lines that follow one another with no EOLs and no byte
// alignment: what a PDF image with K = 0 and EndOfLine false holds, and what
// format 66 with QFAX_FAXFLAG_NO_EOLS loads. Our encoder writes no such
// stream, so the tests code it here from the T.4 code lists.
#pragma once

#include <cstdint>
#include <vector>

#include "tests/support/images.h"

namespace qfax::test {

// Every row of `image` as white and black runs, most significant bit first;
// `endCodes` adds RTC (six EOLs) after the last line. The last byte is
// padded with zero bits.
std::vector<uint8_t> CodeLinesWithoutEols(const Bitmap& image, bool endCodes);

}  // namespace qfax::test
