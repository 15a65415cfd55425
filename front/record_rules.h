// The two rules that turn a raw stream's faxFlags into bitmap settings, and
// the image-size formula of the file-information record.
#pragma once

#include <cstdint>

#include "qfax/records.h"

namespace qfax::front {

// Orientation of the rows: the first of the orientation bits that is set
// decides; with none of them set the rows are stored from the bottom (4).
constexpr int32_t OrientationFromFaxFlags(uint32_t faxFlags) {
    struct Rule {
        uint32_t bit;
        int32_t orientation;
    };
    constexpr Rule rules[] = {{0x1, 1},   {0x10, 6},  {0x80, 3}, {0x20, 8},
                              {0x100, 5}, {0x200, 2}, {0x400, 7}};
    for (const Rule& rule : rules) {
        if (faxFlags & rule.bit) return rule.orientation;
    }
    return 4;
}

// The two-entry palette (blue, green, red, reserved per entry): entry 0
// white and entry 1 black, swapped when the polarity bit says that pixel
// value 0 is black.
inline constexpr int kPaletteEntries = 2;
inline constexpr int kPaletteBytes = kPaletteEntries * 4;

constexpr void BuildTwoColourPalette(uint32_t faxFlags, uint8_t (&entries)[kPaletteBytes]) {
    const bool zeroIsBlack = (faxFlags & QFAX_FAXFLAG_POLARITY) != 0;
    const uint8_t first = zeroIsBlack ? 0 : 255;
    const uint8_t second = zeroIsBlack ? 255 : 0;
    for (int i = 0; i < 3; ++i) {
        entries[i] = first;
        entries[4 + i] = second;
    }
    entries[3] = 0;
    entries[7] = 0;
}

// Bytes of a whole image held as rows padded to 4-byte multiples. Computed
// in 64 bits; a value beyond the record's 32-bit field is clamped to it.
constexpr int32_t ImageSizeOf(int32_t bitsPerPixel, int32_t width, int32_t height) {
    const int64_t rowBytes = (static_cast<int64_t>(bitsPerPixel) * width + 31) / 32 * 4;
    const int64_t size = rowBytes * height;
    if (size > INT32_MAX) return INT32_MAX;
    if (size < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(size);
}

}  // namespace qfax::front
