// The orientation rule, the palette rule and the image-size formula.
#include <gtest/gtest.h>

#include <cstdint>

#include "front/record_rules.h"

namespace qfax::front {
namespace {

struct OrientationCase {
    uint32_t faxFlags;
    int32_t orientation;
};

TEST(OrientationRule, FirstSetBitInRuleOrderDecides) {
    // clang-format off
    const OrientationCase cases[] = {
        {0x0, 4},        {0x1, 1},          {0x10, 6},   {0x80, 3},   {0x20, 8},
        {0x100, 5},      {0x200, 2},        {0x400, 7},
        {0x11, 1},       {0x90, 6},         {0xA0, 3},   {0x120, 8},  {0x300, 5},
        {0x600, 2},      {0x7F0, 6}, {0xFFFFFFFF, 1},
        // Bits that are not orientation bits leave the bottom-up default.
        {0x2 | 0x4 | 0x8 | 0x40 | 0x800 | 0x80000000u, 4},
    };
    // clang-format on
    for (const OrientationCase& c : cases) {
        EXPECT_EQ(OrientationFromFaxFlags(c.faxFlags), c.orientation)
            << "faxFlags 0x" << std::hex << c.faxFlags;
    }
}

struct PaletteCase {
    uint32_t faxFlags;
    uint8_t entries[kPaletteBytes];
};

TEST(PaletteRule, PolarityBitSwapsWhiteAndBlack) {
    // clang-format off
    const PaletteCase cases[] = {
        {0x0, {255, 255, 255, 0, 0, 0, 0, 0}},
        {0x4, {0, 0, 0, 0, 255, 255, 255, 0}},
        {~0x4u, {255, 255, 255, 0, 0, 0, 0, 0}},
        {0xFFFFFFFF, {0, 0, 0, 0, 255, 255, 255, 0}},
    };
    // clang-format on
    for (const PaletteCase& c : cases) {
        uint8_t entries[kPaletteBytes];
        for (uint8_t& byte : entries) byte = 0x5A;  // every byte must be written
        BuildTwoColourPalette(c.faxFlags, entries);
        for (int i = 0; i < kPaletteBytes; ++i) {
            EXPECT_EQ(entries[i], c.entries[i])
                << "faxFlags 0x" << std::hex << c.faxFlags << " byte " << std::dec << i;
        }
    }
}

struct ImageSizeCase {
    int32_t bitsPerPixel, width, height, size;
};

TEST(ImageSize, RowsPaddedToFourBytes) {
    // clang-format off
    const ImageSizeCase cases[] = {
        {1, 1728, 2292, 216 * 2292}, {1, 1, 1, 4},       {1, 32, 3, 12},
        {1, 33, 3, 24},              {1, 1001, 613, 128 * 613},
        {1, 65535, 65535, 8192 * 65535}, {1, 0, 100, 0}, {1, 100, 0, 0},
        // Beyond the 32-bit field: clamped, not wrapped.
        {1, 199999, 199999, INT32_MAX},
    };
    // clang-format on
    for (const ImageSizeCase& c : cases) {
        EXPECT_EQ(ImageSizeOf(c.bitsPerPixel, c.width, c.height), c.size)
            << c.width << "x" << c.height;
    }
}

}  // namespace
}  // namespace qfax::front
