// ScanRow: packed rows to change lists.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "encoder/output_writer.h"

using namespace qfax;

namespace {

// The list ScanRow writes into a line block of the encoder's size, followed
// by guard entries that must stay untouched.
std::vector<int32_t> Scan(int32_t width, const std::vector<uint8_t>& row) {
    const size_t entries = LineEntries(width);
    std::vector<int32_t> line(entries + 8, -7);
    EncoderState state{};
    state.width = width;
    state.codingLine = line.data();
    ScanRow(&state, row.data());
    for (size_t i = entries; i < line.size(); ++i)
        EXPECT_EQ(line[i], -7) << "width " << width << " entry " << i;
    std::vector<int32_t> list;
    for (size_t i = 0; i < line.size(); ++i) {
        list.push_back(line[i]);
        if (i >= 2 && line[i] == 0 && line[i - 1] == 0 && line[i - 2] == 0) break;
    }
    return list;
}

// The definition: width minus the position of every pixel whose colour
// differs from the one before it (white before the first), then 0, 0, 0.
std::vector<int32_t> Reference(int32_t width, const std::vector<uint8_t>& row) {
    std::vector<int32_t> list;
    int previous = 0;
    for (int32_t x = 0; x < width; ++x) {
        int pixel = (row[x >> 3] >> (7 - (x & 7))) & 1;
        if (pixel != previous) list.push_back(width - x);
        previous = pixel;
    }
    list.insert(list.end(), {0, 0, 0});
    return list;
}

TEST(ScanRow, ListsOfTellingRows) {
    struct Case {
        const char* name;
        int32_t width;
        std::vector<uint8_t> row;
        std::vector<int32_t> expected;
    };
    // clang-format off
    const Case cases[] = {
        {"12 pixels, black from 8", 12, {0x00, 0xFF}, {4, 0, 0, 0}},
        {"bits past the width zero", 12, {0x0F, 0x30}, {8, 4, 2, 0, 0, 0}},
        {"bits past the width ones", 12, {0x0F, 0x3F}, {8, 4, 2, 0, 0, 0}},
        {"width 3, black past the width", 3, {0x1F}, {0, 0, 0}},
        {"starts black", 16, {0xC0, 0x01}, {16, 14, 1, 0, 0, 0}},
        {"all black 13", 13, {0xFF, 0xFF}, {13, 0, 0, 0}},
        {"all black 1", 1, {0x80}, {1, 0, 0, 0}},
        {"all white", 20, {0x00, 0x00, 0x00}, {0, 0, 0}},
        {"alternating", 8, {0x55}, {7, 6, 5, 4, 3, 2, 1, 0, 0, 0}},
        {"last pixel black", 9, {0x00, 0x80}, {1, 0, 0, 0}},
        // Changes on both sides of the 64-pixel word boundaries.
        {"word edges", 130,
         {0x00, 0, 0, 0, 0, 0, 0, 0x01, 0x80, 0, 0, 0, 0, 0, 0, 0x01, 0x80},
         {67, 65, 3, 1, 0, 0, 0}},
        {"black across words", 136, std::vector<uint8_t>(17, 0xFF), {136, 0, 0, 0}},
    };
    // clang-format on
    for (const Case& c : cases) {
        EXPECT_EQ(Scan(c.width, c.row), c.expected) << c.name;
        EXPECT_EQ(Reference(c.width, c.row), c.expected) << c.name << " (reference)";
    }
}

// A line block holds max(100000, width + 3) entries; a row that changes
// colour at every pixel (starting black) fills it exactly, up to the widest
// row the savers take.
TEST(ScanRow, RowsChangingAtEveryPixelFillTheirBlock) {
    EXPECT_EQ(LineEntries(1), 100000u);
    EXPECT_EQ(LineEntries(99997), 100000u);
    EXPECT_EQ(LineEntries(99998), 100001u);
    EXPECT_EQ(LineEntries(199999), 200002u);
    for (int32_t width : {8, 99997, 99998, 150001, 199999}) {
        std::vector<uint8_t> row((width + 7) / 8, 0xAA);
        if (width % 8)
            row.back() |= static_cast<uint8_t>(0xFF >> (width % 8));  // ones past the width
        const std::vector<int32_t> list = Scan(width, row);
        EXPECT_EQ(list.size(), static_cast<size_t>(width) + 3) << width;
        EXPECT_EQ(list, Reference(width, row)) << width;
        if (width >= 99997) {
            EXPECT_EQ(list.size(), LineEntries(width)) << width;
        }
    }
}

// The word-at-a-time scan gives the lists of the pixel-by-pixel definition
// for rows of every kind, with garbage past the width.
TEST(ScanRow, MatchesThePixelDefinitionOnRandomRows) {
    std::mt19937 random(20261222);
    const int32_t widths[] = {1, 2, 7, 8, 9, 31, 63, 64, 65, 127, 128, 129, 200, 1728, 4099};
    const double densities[] = {0.0, 0.01, 0.2, 0.5, 0.9, 1.0};
    for (int32_t width : widths)
        for (double density : densities)
            for (int repeat = 0; repeat < 8; ++repeat) {
                std::vector<uint8_t> row((width + 7) / 8);
                // Runs of random lengths with the given share of black.
                std::bernoulli_distribution black(density);
                std::geometric_distribution<int> length(repeat % 2 ? 0.5 : 0.05);
                int x = 0;
                while (x < width) {
                    bool b = black(random);
                    int n = 1 + length(random);
                    for (; n > 0 && x < width; --n, ++x)
                        if (b) row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
                }
                if (width % 8) row.back() |= static_cast<uint8_t>(random() & (0xFF >> (width % 8)));
                ASSERT_EQ(Scan(width, row), Reference(width, row))
                    << "width " << width << " density " << density;
            }
}

}  // namespace
