// The filter's parameters read as the tool's PDF reader reads them
// (cli/ccitt_parameters.h), and the rows it gives.
#include "python/src/pdf_filter.h"

#include <qfax/status.h>

#include "cli/ccitt_parameters.h"
#include "python/src/encode_page.h"

namespace qfax::python {

// Decodes PDF CCITTFaxDecode data into packed rows. The parameters are range-checked, turned into
// a format code and an EOL setting, and handed to DecodePage, whose rows are then brought to the
// filter's polarity. The check comes first because Columns and Rows are 64-bit and are narrowed to
// int32_t later.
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

std::string FilterDecode(const FilterParameters& parameters, CodedData coded, DecodedPage& page,
                         uint64_t maxRowBytes) {
    if (std::string error = CheckFilterParameters(parameters); !error.empty()) return error;
    qfax::cli::CcittReading reading = qfax::cli::ReadCcittParameters(
        parameters.K, parameters.EndOfLine, parameters.EncodedByteAlign, coded.bytes, coded.size);
    DecodeRequest request;
    request.coded = coded;
    request.formatCode = reading.formatCode;
    request.withoutEols = reading.withoutEols;
    request.width = int32_t(parameters.Columns);
    // Rows 0 means not known, which the request expresses as -1.
    request.height = parameters.Rows > 0 ? int32_t(parameters.Rows) : -1;
    request.form = RowForm::Packed;
    request.maxRowBytes = maxRowBytes;
    if (std::string error = DecodePage(request, page); !error.empty()) return error;
    page.note = std::move(reading.note);
    if (!parameters.BlackIs1) {
        // DecodePage gives 1 = black. Whole bytes are flipped, padding included: with Columns 1001
        // a row is 126 bytes, and its last 7 bits go from 0 to 1, white like the rest.
        for (uint8_t& byte : page.image.rows) byte = uint8_t(~byte);
    }
    return {};
}

}  // namespace qfax::python
