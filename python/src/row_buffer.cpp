// The limit on rows held, and packed rows turned into pixels.
#include "python/src/row_buffer.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace qfax::python {
namespace {

// The eight pixels of each byte value, as eight bytes 0 or 1 in memory order.
const std::array<uint64_t, 256> kPixelsOfByte = [] {
    std::array<uint64_t, 256> table{};
    for (int value = 0; value < 256; ++value) {
        uint8_t pixels[8];
        // The leftmost pixel is the most significant bit: 0xA0 gives 1, 0, 1 and five zeros.
        for (int bit = 0; bit < 8; ++bit) pixels[bit] = uint8_t((value >> (7 - bit)) & 1);
        // Copying bytes rather than shifting keeps the pixels in memory order whatever the
        // machine's byte order.
        std::memcpy(&table[size_t(value)], pixels, sizeof pixels);
    }
    return table;
}();

}  // namespace

std::string CheckRowBytes(RowForm form, int32_t width, int64_t height, uint64_t limit) {
    // A negative height counts as no rows and fits. For 1728 x 2200 the product is 3,801,600 bytes
    // as pixels, 475,200 packed.
    if (uint64_t(RowBytes(form, width)) * uint64_t(std::max<int64_t>(height, 0)) <= limit) {
        return {};
    }
    std::string text = "picture of " + std::to_string(width) + " x " + std::to_string(height) +
                       " pixels is too large (at most " + std::to_string(limit >> 20) +
                       " MiB of rows";
    return text + (form == RowForm::Pixels ? "; packed rows hold 8 times as many pixels)" : ")");
}

void UnpackRows(const uint8_t* packed, size_t stride, int32_t width, int32_t height, uint8_t* out) {
    const int32_t whole = width / 8;
    for (int32_t y = 0; y < height; ++y, packed += stride, out += width) {
        for (int32_t i = 0; i < whole; ++i) {
            std::memcpy(out + 8 * size_t(i), &kPixelsOfByte[packed[i]], 8);
        }
        // The last byte of a row holds width % 8 pixels; copying all eight would run into the next
        // row or past the end of the block. Width 1001 gives 125 whole bytes and 1 pixel.
        if (width % 8 != 0) {
            uint8_t pixels[8];
            std::memcpy(pixels, &kPixelsOfByte[packed[whole]], 8);
            std::memcpy(out + 8 * size_t(whole), pixels, size_t(width % 8));
        }
    }
}

}  // namespace qfax::python
