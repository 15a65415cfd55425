// Headerless coded data held in memory decoded as the qfax tool decodes it:
// its first page (the data up to an RTC or EOFB), through the tool's page
// decoding (cli/fax_codec.h), which finds the first damaged row and the
// rows of padding. Nothing here knows Python: the module and the fuzz
// target share it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "cli/fax_codec.h"
#include "python/src/row_buffer.h"

namespace qfax::python {

// Coded data in memory, read from its first byte.
struct CodedData {
    const uint8_t* bytes = nullptr;
    size_t size = 0;
};

struct DecodeRequest {
    CodedData coded;
    int32_t formatCode = 68;
    int32_t width = 0;
    int32_t height = -1;  // -1: until the page ends
    bool lsbFirst = false;
    bool withoutEols = false;             // 66: no EOLs between the lines (QFAX_FAXFLAG_NO_EOLS)
    RowForm form = RowForm::Pixels;       // the form the rows are wanted in
    uint64_t maxRowBytes = kMaxRowBytes;  // the most bytes of rows, in that form
};

struct DecodedPage {
    qfax::cli::Image image;          // packed rows, 1 = black
    qfax::cli::LoadOutcome outcome;  // damage, padding, doubt, row limit
    uint64_t bytesAfterPage = 0;     // coded data after the page's end code, not decoded
    std::string note;                // how the data was read, when not as it was coded
};

// Decodes the first page. Empty on success (damage is no failure: the
// outcome tells it), else a message in the tool's words. Holds no lock and
// keeps nothing: calls on different threads run side by side.
std::string DecodePage(const DecodeRequest& request, DecodedPage& page);

}  // namespace qfax::python
