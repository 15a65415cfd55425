// The PDF CCITTFaxDecode filter: its parameters, named as the PDF reference
// names them, read as the codec's codings as the tool's PDF reader reads them
// (cli/ccitt_parameters.h), and its output: rows padded to whole bytes,
// 0 = black unless BlackIs1.
#pragma once

#include <cstdint>
#include <string>

#include "python/src/decode_page.h"

namespace qfax::python {

struct FilterParameters {
    int64_t K = 0;  // < 0 Group 4, 0 one-dimensional, > 0 mixed with tag bits
    int64_t Columns = 1728;
    int64_t Rows = 0;  // 0: not known, the rows end with the coded data
    bool EncodedByteAlign = false;
    bool EndOfLine = false;
    bool EndOfBlock = true;
    bool BlackIs1 = false;
};

// Empty when the parameters can describe coded data, else what is wrong.
std::string CheckFilterParameters(const FilterParameters& parameters);

// Decodes as the filter does: `page.image` receives packed rows of
// (Columns + 7) / 8 bytes, inverted unless BlackIs1 (the bits past the width
// of a row are white too). Rows 0 decodes until the page ends. Damage is
// reported in `page.outcome`, as DecodePage reports it, and a form the codec
// does not read in `page.note`.
std::string FilterDecode(const FilterParameters& parameters, CodedData coded, DecodedPage& page,
                         uint64_t maxRowBytes = kMaxRowBytes);

}  // namespace qfax::python
