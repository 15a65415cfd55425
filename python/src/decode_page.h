// Decoding of headerless coded data held in memory into rows, through
// Q_LoadRawFax over a kernel memory file, with the first damaged row found
// exactly. Nothing here knows Python: the module and the fuzz target share it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "cli/fax_codec.h"
#include "python/src/row_buffer.h"

namespace qfax::python {

// The most rows decoded when the height is not given: the tool's.
inline constexpr int32_t kUnknownHeightRowLimit = qfax::cli::kRawRowLimit;

// Coded data in memory, read from its first byte.
struct CodedData {
    const uint8_t* bytes = nullptr;
    size_t size = 0;
};

struct DecodeRequest {
    CodedData coded;
    int32_t formatCode = 68;
    int32_t width = 0;
    int32_t height = -1;  // -1: until the page ends (the coded data ends or stops)
    bool lsbFirst = false;
    RowForm form = RowForm::Pixels;
    uint64_t maxRowBytes = kMaxRowBytes;  // the most bytes of rows the page may take
};

// What went wrong in a load that still gave rows. firstRow -1: nothing.
struct DamageReport {
    int32_t firstRow = -1;   // the first row whose decoding met damage, or the first padded row
    int32_t paddedRows = 0;  // rows of white padding in place of coded data, at the end
    int32_t statusWord = 1;  // the first status other than 1 the load reported
    bool Damaged() const { return firstRow >= 0; }
};

struct DecodedPage {
    int32_t width = 0;
    int32_t height = 0;
    RowBuffer rows;  // height rows of RowBytes(form, width) bytes each
    DamageReport damage;
};

// Decodes the page. Empty on success (damage is no failure: `page.damage`
// tells it), else a message: the tool's words for a status of the codec, or
// why the request cannot be met. Holds no lock and touches no shared state:
// calls on different threads run side by side.
std::string DecodePage(const DecodeRequest& request, DecodedPage& page);

}  // namespace qfax::python
