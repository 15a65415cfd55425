// The filter's parameters and the codec's codings.
//
//   K < 0                                  Group 4 (68)
//   K = 0, EncodedByteAlign, no EndOfLine  one-dimensional lines, each from a byte boundary (162)
//   K = 0 otherwise                        one-dimensional lines (66): the Group 3 decoder reads
//                                          lines after EOLs or straight after one another, so it
//                                          reads lines with no EOLs that are not byte-aligned too
//   K > 0                                  tag bit after each EOL (67)
//
// Two forms have no coding in the codec and are refused: Group 4 lines that
// each begin on a byte boundary (K < 0 with EncodedByteAlign), and mixed
// lines whose tag bits stand without EOLs (K > 0 with no EndOfLine, and data
// that does not begin with an EOL).
#include "python/src/pdf_filter.h"

#include <qfax/status.h>

#include <bit>
#include <cstring>

#include "python/src/encode_page.h"

namespace qfax::python {
namespace {

// True when the data begins with an EOL: at least 11 zero bits, then a 1.
// Fill before the EOL is more zero bits.
bool BeginsWithEol(CodedData coded) {
    size_t zeros = 0;
    for (size_t i = 0; i < coded.size; ++i) {
        if (coded.bytes[i] != 0) return zeros + size_t(std::countl_zero(coded.bytes[i])) >= 11;
        zeros += 8;
    }
    return false;
}

}  // namespace

std::string CheckFilterParameters(const FilterParameters& parameters) {
    if (parameters.Columns < 1 || parameters.Columns > kMaxCodedWidth) {
        return "Columns must be 1 to " + std::to_string(kMaxCodedWidth) + ", not " +
               std::to_string(parameters.Columns);
    }
    if (parameters.Rows < 0 || parameters.Rows > 0x7FFFFFFF) {
        return "Rows must be 0 (not known) or a number of rows, not " +
               std::to_string(parameters.Rows);
    }
    return {};
}

std::string FilterFormatCode(const FilterParameters& parameters, CodedData coded,
                             int32_t& formatCode) {
    formatCode = 0;
    if (parameters.K < 0) {
        if (parameters.EncodedByteAlign) {
            return "Group 4 lines that each begin on a byte boundary (K < 0 with "
                   "EncodedByteAlign) are not a coding the codec reads";
        }
        formatCode = QFAX_FORMAT_G4;
    } else if (parameters.K == 0) {
        formatCode = parameters.EncodedByteAlign && !parameters.EndOfLine ? QFAX_FORMAT_MH_ALIGNED
                                                                          : QFAX_FORMAT_G3_1D;
    } else {
        if (!parameters.EndOfLine && !BeginsWithEol(coded)) {
            return "mixed one- and two-dimensional lines without EOLs (K > 0 without "
                   "EndOfLine) are not a coding the codec reads: it finds a line's tag bit "
                   "after its EOL";
        }
        formatCode = QFAX_FORMAT_G3_2D;
    }
    return {};
}

std::string FilterDecode(const FilterParameters& parameters, CodedData coded, DecodedPage& page,
                         uint64_t maxRowBytes) {
    if (std::string error = CheckFilterParameters(parameters); !error.empty()) return error;
    DecodeRequest request;
    request.coded = coded;
    if (std::string error = FilterFormatCode(parameters, coded, request.formatCode);
        !error.empty()) {
        return error;
    }
    request.width = int32_t(parameters.Columns);
    request.height = parameters.Rows > 0 ? int32_t(parameters.Rows) : -1;
    request.form = RowForm::Packed;
    request.maxRowBytes = maxRowBytes;
    if (std::string error = DecodePage(request, page); !error.empty()) return error;
    // One-dimensional lines without EOLs are what the parameters describe;
    // the probe, which finds Group 3 lines by their EOLs, cannot vouch for them.
    if (request.formatCode == QFAX_FORMAT_G3_1D && !parameters.EndOfLine && !BeginsWithEol(coded)) {
        page.outcome.doubt.clear();
    }
    if (!parameters.BlackIs1) {
        for (uint8_t& byte : page.image.rows) byte = uint8_t(~byte);
    }
    return {};
}

}  // namespace qfax::python
