// Coding: the rows packed into a picture of the tool's, which the tool's
// encoder codes through Q_SaveRawFax into a kernel memory file.
#include "python/src/encode_page.h"

#include <cstring>

#include "cli/fax_codec.h"

namespace qfax::python {
namespace {

// Packs `width` pixels, `step` bytes apart, into a cleared packed row.
void PackPixels(const uint8_t* pixels, int64_t step, int32_t width, uint8_t* out) {
    // At width 10, `whole` is 1: pixels 0 to 7 fill out[0], and pixels 8 and 9 become bits 7 and 6
    // of out[1].
    const int32_t whole = width / 8;
    // Adjacent pixels are read by index, eight at a time. The other loop moves by `step` after
    // each pixel, so it also serves strided columns and negative steps.
    if (step == 1) {
        for (int32_t i = 0; i < whole; ++i, pixels += 8) {
            uint8_t byte = 0;
            for (int bit = 0; bit < 8; ++bit) byte |= uint8_t((pixels[bit] != 0) << (7 - bit));
            out[i] = byte;
        }
    } else {
        for (int32_t i = 0; i < whole; ++i) {
            uint8_t byte = 0;
            for (int bit = 0; bit < 8; ++bit, pixels += step) {
                byte |= uint8_t((*pixels != 0) << (7 - bit));
            }
            out[i] = byte;
        }
    }
    // Skipped when the width is a multiple of 8: at width 16 the pixels end in out[1], and out[2]
    // is not theirs.
    if (width % 8 != 0) {
        uint8_t byte = 0;
        for (int bit = 0; bit < width % 8; ++bit, pixels += step) {
            byte |= uint8_t((*pixels != 0) << (7 - bit));
        }
        out[whole] = byte;
    }
}

}  // namespace

std::string EncodePage(const EncodeRequest& request, std::vector<uint8_t>& coded) {
    coded.clear();
    const RowSource& rows = request.rows;
    if (rows.width < 1 || rows.width > kMaxCodedWidth) {
        return "width must be 1 to " + std::to_string(kMaxCodedWidth) + " pixels";
    }
    if (rows.height < 0) return "height must not be negative";
    qfax::cli::Image picture = qfax::cli::MakeImage(rows.width, rows.height);
    for (int32_t y = 0; y < rows.height; ++y) {
        // A negative stride walks back from row 0, as in an array flipped top to bottom. The
        // stride is 64-bit, so the product is too.
        const uint8_t* row = rows.first + y * rows.rowStride;
        uint8_t* out = picture.rows.data() + size_t(y) * picture.stride;
        if (rows.form == RowForm::Pixels) {
            PackPixels(row, rows.pixelStride, rows.width, out);
        } else {
            std::memcpy(out, row, picture.stride);
        }
    }
    // Rows copied whole may carry set bits past the width, such as the low six bits of the second
    // byte at width 10; PackPixels leaves those 0.
    qfax::cli::ClearPadding(picture);
    qfax::cli::SaveChoice choice;
    choice.formatCode = request.formatCode;
    choice.lsbFirst = request.lsbFirst;
    return qfax::cli::EncodeRawData(picture, choice, false, coded);
}

}  // namespace qfax::python
