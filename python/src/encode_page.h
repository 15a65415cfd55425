// Coding rows held in memory (numpy's, with any strides) into headerless
// coded data, as the tool codes a picture.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "python/src/row_buffer.h"

namespace qfax::python {

// Rows to code. Pixels: one byte per pixel, any value but 0 is black, the
// pixels of a row `pixelStride` bytes apart. Packed: (width + 7) / 8 bytes
// per row, most significant bit first, 1 = black; bits past the width are
// not looked at.
struct RowSource {
    const uint8_t* first = nullptr;  // pixel 0 of row 0
    int32_t width = 0;
    int32_t height = 0;
    int64_t rowStride = 0;    // bytes from a row to the next
    int64_t pixelStride = 1;  // Pixels only
    RowForm form = RowForm::Pixels;
};

struct EncodeRequest {
    RowSource rows;
    int32_t formatCode = 68;
    bool lsbFirst = false;
};

// The widest row the codec codes.
inline constexpr int32_t kMaxCodedWidth = 199999;

// Codes the rows; `coded` receives the bytes, ending where the coded data
// ends (no padding to 16 bits). Empty on success, else a message.
std::string EncodePage(const EncodeRequest& request, std::vector<uint8_t>& coded);

}  // namespace qfax::python
