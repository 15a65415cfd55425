// The filter's parameters and the codec's codings, as the tool's PDF reader
// reads them:
//
//   K < 0                                          Group 4 (68)
//   K = 0, EndOfLine or data that begins with an EOL   one-dimensional lines with EOLs (66)
//   K = 0 otherwise                                one-dimensional lines, each from a byte
//                                                  boundary (162)
//   K > 0                                          a tag bit after each EOL (67)
//
// Three forms have no coding in the codec: one-dimensional lines with
// neither EOLs nor byte alignment, Group 4 lines that each begin on a byte
// boundary, and tag bits without EOLs. They are decoded as the nearest
// coding above, with a note that the picture may be damaged.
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

int32_t FilterFormatCode(const FilterParameters& parameters, CodedData coded, std::string& note) {
    note.clear();
    if (parameters.K < 0) {
        if (parameters.EncodedByteAlign) {
            note =
                "its Group 4 lines are aligned to bytes (K < 0 with EncodedByteAlign), which "
                "the codec does not read; decoded as plain Group 4, the picture may be "
                "damaged";
        }
        return QFAX_FORMAT_G4;
    }
    if (parameters.K > 0) {
        if (!parameters.EndOfLine && !BeginsWithEol(coded)) {
            note =
                "its lines with tag bits have no EOLs (K > 0 without EndOfLine), which the "
                "codec does not read; decoded as g3-2d, the picture may be damaged";
        }
        return QFAX_FORMAT_G3_2D;
    }
    if (parameters.EndOfLine || BeginsWithEol(coded)) return QFAX_FORMAT_G3_1D;
    if (!parameters.EncodedByteAlign) {
        note =
            "its one-dimensional lines have neither EOLs nor byte alignment (K = 0 without "
            "EndOfLine or EncodedByteAlign), which the codec does not read; decoded as "
            "byte-aligned lines (mh), the picture may be damaged";
    }
    return QFAX_FORMAT_MH_ALIGNED;
}

std::string FilterDecode(const FilterParameters& parameters, CodedData coded, DecodedPage& page,
                         uint64_t maxRowBytes) {
    if (std::string error = CheckFilterParameters(parameters); !error.empty()) return error;
    DecodeRequest request;
    request.coded = coded;
    std::string note;
    request.formatCode = FilterFormatCode(parameters, coded, note);
    request.width = int32_t(parameters.Columns);
    request.height = parameters.Rows > 0 ? int32_t(parameters.Rows) : -1;
    request.form = RowForm::Packed;
    request.maxRowBytes = maxRowBytes;
    if (std::string error = DecodePage(request, page); !error.empty()) return error;
    page.note = note;
    if (!parameters.BlackIs1) {
        for (uint8_t& byte : page.image.rows) byte = uint8_t(~byte);
    }
    return {};
}

}  // namespace qfax::python
