// Run services: packed rows to RunLines and back, segments of bitmap rows,
// the split of long runs, clipping, padding and refusals.
#include <algorithm>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "qfax/kernel.h"
#include "tests/support/kernel_fixture.h"

namespace {

using qfax::test::KernelFixture;
using Runs = std::vector<uint32_t>;
using Spans = std::vector<std::pair<int, int>>;  // black pixels [first, end)

// RunLines one after another, unpadded, after `offset` bytes of filler.
std::vector<uint8_t> Encode(const std::vector<Runs>& lines, size_t offset = 0) {
    // A line is a 32-bit count followed by that many 16-bit runs, so {5, 10, 5} takes 4 + 6 = 10
    // bytes. With an odd number of runs the next count sits off a 4-byte boundary, which is why
    // the fields are copied with memcpy and not stored through a cast pointer.
    std::vector<uint8_t> out(offset, 0xCC);
    for (const Runs& line : lines) {
        uint32_t count = static_cast<uint32_t>(line.size());
        size_t at = out.size();
        out.resize(at + 4 + 2 * line.size());
        std::memcpy(out.data() + at, &count, 4);
        for (size_t i = 0; i < line.size(); ++i) {
            // Runs are narrowed to 16 bits, so callers must keep each at 65535 or less.
            uint16_t run = static_cast<uint16_t>(line[i]);
            std::memcpy(out.data() + at + 4 + 2 * i, &run, 2);
        }
    }
    return out;
}

// The lines that start at `at`, `count` of them.
std::vector<Runs> Decode(const uint8_t* at, int count) {
    // Nothing marks the end of a batch. Each line is found by stepping over the one before it, so
    // the caller must pass a count that the buffer really holds.
    std::vector<Runs> lines;
    for (int i = 0; i < count; ++i) {
        uint32_t n;
        std::memcpy(&n, at, 4);
        at += 4;
        Runs line(n);
        for (uint32_t k = 0; k < n; ++k, at += 2) {
            uint16_t run;
            std::memcpy(&run, at, 2);
            line[k] = run;
        }
        lines.push_back(line);
    }
    return lines;
}

// Rows are padded to whole 32-bit words: 32 pixels take 4 bytes, 33 take 8, and 0 take none.
size_t Stride(int width) { return (static_cast<size_t>(width) + 31) / 32 * 4; }

// The leftmost pixel is the highest bit of a byte: x = 10 is bit 0x20 of byte 1. With black false
// the spans are cleared instead. Nothing is clipped, so spans must lie inside the row's bytes.
void Paint(uint8_t* row, const Spans& spans, bool black = true) {
    for (auto [from, to] : spans)
        for (int x = from; x < to; ++x) {
            uint8_t bit = static_cast<uint8_t>(0x80 >> (x & 7));
            row[x >> 3] = black ? (row[x >> 3] | bit) : (row[x >> 3] & ~bit);
        }
}

// Zero bytes means the padded size for the width. The padding bits stay 0, so comparing a whole
// row with this one also checks that they were cleared.
std::vector<uint8_t> Row(int width, const Spans& spans, size_t bytes = 0) {
    std::vector<uint8_t> row(bytes ? bytes : Stride(width), 0);
    Paint(row.data(), spans);
    return row;
}

// Runs alternate between white and black and start with white, so a row that starts black has a
// first run of 0.
struct PackCase {
    const char* name;
    int width;
    Spans black;
    Runs runs;
    Spans pastWidth = {};  // bits set past the width, to be ignored
};

class PackedToRunsTest : public KernelFixture, public ::testing::WithParamInterface<PackCase> {};

TEST_P(PackedToRunsTest, RunsOfTheRow) {
    const PackCase& c = GetParam();
    std::vector<uint8_t> row = Row(c.width, c.black);
    // These bits land in the padding of the row's last word. In "endsBlack" pixels 12 to 31 are
    // set, and the last run must still be 2.
    Paint(row.data(), c.pastWidth);
    // Room for the count and width + 3 runs. A row whose pixels alternate, starting black, needs
    // width + 1.
    std::vector<uint8_t> out(4 + 2 * (c.width + 3), 0xCC);
    ASSERT_EQ(KernelPackedToRuns(out.data(), row.data(), 0, c.width), 1);
    EXPECT_EQ(Decode(out.data(), 1)[0], c.runs);

    // Expanding gives the row back, bits past the width cleared.
    std::vector<uint8_t> back(Stride(c.width), 0xFF);
    // The row starts as all ones, so white pixels and padding must really be written as zeros.
    ASSERT_EQ(KernelExpandRunLines(out.data(), back.data(), c.width, 1), 1);
    EXPECT_EQ(back, Row(c.width, c.black));
}

// A run holds at most 65534 pixels. A longer one is split, with a run of 0 in the other colour
// between the parts: 70000 white is 65534, 0, 4466. In "wide" the 140000 white pixels become
// 65534, 0, 65534, 0, 8932 before the 60000 black ones. A run of exactly 65534 is not split.
INSTANTIATE_TEST_SUITE_P(
    Cases, PackedToRunsTest,
    ::testing::Values(
        PackCase{"white", 8, {}, {8}}, PackCase{"startsBlack", 8, {{0, 3}}, {0, 3, 5}},
        PackCase{"black", 10, {{0, 10}}, {0, 10}}, PackCase{"empty", 0, {}, {0}},
        PackCase{"endsBlack", 12, {{10, 12}}, {10, 2}, {{12, 32}}},
        PackCase{"alternating", 6, {{1, 2}, {3, 4}, {5, 6}}, {1, 1, 1, 1, 1, 1}},
        PackCase{"longWhite", 70000, {}, {65534, 0, 4466}},
        PackCase{"twiceTheLongest", 131068, {}, {65534, 0, 65534}},
        PackCase{"longestPlusOneBlack", 65535, {{0, 65535}}, {0, 65534, 0, 1}},
        PackCase{"longestFits", 65534, {{0, 65534}}, {0, 65534}},
        PackCase{"wide", 200000, {{140000, 200000}}, {65534, 0, 65534, 0, 8932, 60000}},
        PackCase{"wideMiddle", 199999, {{3, 70003}}, {3, 65534, 0, 4466, 65534, 0, 64462}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(KernelFixture, PackedToRunsRefusals) {
    uint8_t row[4] = {};
    uint8_t out[64];
    EXPECT_LT(KernelPackedToRuns(out, row, 1, 8), 1);  // only bit offset 0
    EXPECT_LT(KernelPackedToRuns(out, row, 0, -1), 1);
    EXPECT_LT(KernelPackedToRuns(nullptr, row, 0, 8), 1);
    EXPECT_LT(KernelPackedToRuns(out, nullptr, 0, 8), 1);
}

// Entry i of rows is the picture of entry i of lines. The runs need not add up to the width: what
// is missing becomes white and what is too much is dropped.
struct ExpandCase {
    const char* name;
    int width;
    std::vector<Runs> lines;
    std::vector<Spans> rows;
};

// clang-format off
const std::pair<kernel_testing::RunExpansionWay, const char *> kExpansionWays[] = {
    {kernel_testing::RunExpansionWay::Fastest, "fastest"},
    {kernel_testing::RunExpansionWay::TwoWords, "two words at a time"},
    {kernel_testing::RunExpansionWay::Portable, "portable"}};

// Puts the fastest way back however the test ends.
struct FastestWayAfter {
    // The way is set outside the test object, and a failed ASSERT returns from the test early. The
    // destructor runs on that path too, so later tests do not inherit the last way tried.
    ~FastestWayAfter() { kernel_testing::SetRunExpansionWay(kernel_testing::RunExpansionWay::Fastest); }
};
// clang-format on

class ExpandTest : public KernelFixture, public ::testing::WithParamInterface<ExpandCase> {};

TEST_P(ExpandTest, ClipsPadsAndClearsPastTheWidth) {
    const ExpandCase& c = GetParam();
    int count = static_cast<int>(c.lines.size());
    // Offset 2: every count sits off a 4-byte boundary.
    std::vector<uint8_t> lines = Encode(c.lines, 2);
    size_t stride = Stride(c.width);
    // Every way of turning flips into colours.
    FastestWayAfter restore;
    for (const auto& [way, name] : kExpansionWays) {
        SCOPED_TRACE(name);
        kernel_testing::SetRunExpansionWay(way);
        // One row more than asked for. Its filler must survive, and the filler in the other rows
        // shows bytes that the expansion left unwritten.
        std::vector<uint8_t> rows(stride * (count + 1), 0xA5);
        ASSERT_EQ(KernelExpandRunLines(lines.data() + 2, rows.data(), c.width, count), 1);
        for (int i = 0; i < count; ++i)
            EXPECT_EQ(
                std::vector<uint8_t>(rows.begin() + i * stride, rows.begin() + (i + 1) * stride),
                Row(c.width, c.rows[i]))
                << "row " << i;
        for (size_t k = stride * count; k < rows.size(); ++k)
            ASSERT_EQ(rows[k], 0xA5) << "past the last row, byte " << k;
    }
}

// "runPastWidthClipped" has black from 4 to 104 in 10 pixels, so it ends at 10. In
// "runsAfterWidthIgnored" the black run starts at the width itself and leaves no trace. In
// "splitRuns" the second line joins 65534 and 4000 white pixels over a black run of 0, so black
// starts at 69534. "halfWordStride" has rows of 12 bytes, one and a half 64-bit words.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExpandTest,
    ::testing::Values(
        ExpandCase{"exact", 20, {{5, 10, 5}, {0, 20}}, {{{5, 15}}, {{0, 20}}}},
        ExpandCase{
            "oddCounts", 9, {{9}, {0, 1, 8}, {2, 2, 2, 2, 1}}, {{}, {{0, 1}}, {{2, 4}, {6, 8}}}},
        ExpandCase{"runPastWidthClipped", 10, {{4, 100}, {20}}, {{{4, 10}}, {}}},
        ExpandCase{"runsAfterWidthIgnored", 10, {{10, 5, 5}}, {{}}},
        ExpandCase{"shortLinePaddedWhite", 40, {{2, 3}, {}}, {{{2, 5}}, {}}},
        ExpandCase{"shortLineEndingWhite", 40, {{2}, {2, 3, 4}}, {{}, {{2, 5}}}},
        ExpandCase{"wideLineEndingWhite",
                   200,
                   {{70}, {70, 10, 30}, {0, 150, 20}},
                   {{}, {{70, 80}}, {{0, 150}}}},
        ExpandCase{"splitRuns",
                   70000,
                   {{0, 65534, 0, 4466}, {65534, 0, 4000, 466}},
                   {{{0, 70000}}, {{69534, 70000}}}},
        ExpandCase{"wordEdges",
                   200,
                   {{64, 64, 8, 56, 1, 7}, {0, 128, 72}},
                   {{{64, 128}, {136, 192}, {193, 200}}, {{0, 128}}}},
        ExpandCase{"halfWordStride", 70, {{60, 10}, {63, 1, 6}}, {{{60, 70}}, {{63, 64}}}},
        ExpandCase{
            "blackOnPastTheLastChange", 200, {{10, 190}, {0, 300}}, {{{10, 200}}, {{0, 200}}}},
        ExpandCase{"blackOnToAnOddWidth", 70, {{3, 67}, {64, 6}}, {{{3, 70}}, {{64, 70}}}},
        ExpandCase{"zeroWidth", 0, {{0}, {5, 5}}, {{}, {}}},
        ExpandCase{"fullHalfWord",
                   32,
                   {{31, 1}, {0, 32}, {0, 0, 3, 29}},
                   {{{31, 32}}, {{0, 32}}, {{3, 32}}}},
        ExpandCase{"fullWord",
                   64,
                   {{0, 64}, {63, 1}, {1, 62, 1}, {0, 70}},
                   {{{0, 64}}, {{63, 64}}, {{1, 63}}, {{0, 64}}}},
        ExpandCase{"noLines", 64, {}, {}},
        // The last black run ending exactly at a width of whole words, as
        // the fourth run of a turn of four and as the second of a turn of
        // two: no flip at the width, nothing written past the row.
        ExpandCase{"fourthRunEndsAtTheWidth", 128, {{10, 20, 30, 68}}, {{{10, 30}, {60, 128}}}},
        ExpandCase{"secondRunEndsAtTheWidth", 128, {{10, 118}}, {{{10, 128}}}},
        // Eleven words, the last one clipped: changes in words 0, 1, 3 and 4
        // of the first row; in words 0 and 9 of the second, black carried
        // through the eight words between.
        ExpandCase{"manyWords",
                   700,
                   {{5, 70, 180, 60, 385}, {0, 3, 1, 600, 96}},
                   {{{5, 75}, {255, 315}}, {{0, 3}, {4, 604}}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(KernelFixture, EveryExpansionWayGivesRandomRowsBack) {
    // Rows of random runs (short and long) at widths around the word and
    // register sizes, several rows a batch: packed to runs, then expanded
    // by each way.
    std::mt19937 random(11);
    FastestWayAfter restore;
    // Most of the small widths sit just below, at or just above 64, 128 and 256 pixels, where a
    // last word is partly filled, full or newly begun.
    for (int width : {1, 63, 64, 65, 127, 128, 129, 255, 256, 257, 511, 640, 1000, 1728, 4099}) {
        SCOPED_TRACE(width);
        constexpr int kRows = 6;
        const size_t stride = Stride(width);
        std::vector<uint8_t> packed(stride * kRows, 0);
        for (int y = 0; y < kRows; ++y) {
            // Either colour may come first, so lines with and without a leading run of 0 occur.
            bool black = random() & 1;
            for (int x = 0; x < width;) {
                const int run = 1 + static_cast<int>(random() % (random() % 4 == 0 ? 300 : 12));
                if (black) Paint(packed.data() + y * stride, {{x, std::min(x + run, width)}});
                x += run;
                black = !black;
            }
        }
        // Room for the worst case of every row, although the lines are written close together.
        std::vector<uint8_t> lines(kRows * (4 + 2 * (width + 3)));
        uint8_t* at = lines.data();
        for (int y = 0; y < kRows; ++y) {
            ASSERT_EQ(KernelPackedToRuns(at, packed.data() + y * stride, 0, width), 1);
            uint32_t n;
            // The kernel returns only success, so the line's length is taken from its count. The
            // next line has to start right behind it, as the expansion expects.
            std::memcpy(&n, at, 4);
            at += 4 + 2 * n;
        }
        for (const auto& [way, name] : kExpansionWays) {
            SCOPED_TRACE(name);
            kernel_testing::SetRunExpansionWay(way);
            std::vector<uint8_t> rows(packed.size(), 0x5A);
            ASSERT_EQ(KernelExpandRunLines(lines.data(), rows.data(), width, kRows), 1);
            // Packed was zeroed before painting and the runs were clipped at the width, so
            // equality covers the padding bits as well.
            EXPECT_EQ(rows, packed);
        }
    }
}

TEST_F(KernelFixture, OneWordRowsTakeTheirOwnRunsWhateverFollowsThem) {
    // Rows of at most 64 pixels take a way of their own, which may read a
    // line's runs 16 at a time, past its count into the lines after it.
    // Batches of random lines (0 to 20 runs, short ones and some long enough
    // to pass 65535 together) in a buffer that ends with the last line, each
    // row against its runs painted one by one.
    std::mt19937 random(5);
    FastestWayAfter restore;
    for (int width : {1, 13, 31, 32, 33, 63, 64}) {
        SCOPED_TRACE(width);
        // The first line turns white again at 65000 + 540 = 65540, which in 16 bits would be 4.
        // The second is black throughout, its parts joined by white runs of 0.
        std::vector<Runs> lines = {
            {65000, 540, 2, 3},  // a boundary past 65535, which must not wrap below the width
            {0, 65535, 0, 65535, 0, 7},
        };
        for (int i = 0; i < 40; ++i) {
            Runs line(random() % 21);
            // About one run in sixteen is long, 30000 to 65534. The others are 0 to 8, so zero
            // runs and many changes within one word are common.
            for (uint32_t& run : line)
                run = random() % 16 == 0 ? 30000 + random() % 35535 : random() % 9;
            lines.push_back(line);
        }
        const size_t stride = Stride(width);
        std::vector<uint8_t> expected(stride * lines.size(), 0);
        for (size_t y = 0; y < lines.size(); ++y) {
            // The sum is kept in 64 bits, so the reference row cannot suffer from the wrap that
            // the test looks for.
            uint64_t x = 0;
            for (size_t k = 0; k < lines[y].size(); ++k) {
                const uint64_t next = x + lines[y][k];
                // Odd positions are the black runs. One that starts inside the width is cut at the
                // width; one that starts later paints nothing.
                if (k % 2 == 1 && x < static_cast<uint64_t>(width))
                    Paint(
                        expected.data() + y * stride,
                        {{static_cast<int>(x), static_cast<int>(std::min<uint64_t>(next, width))}});
                x = next;
            }
        }
        const std::vector<uint8_t> encoded = Encode(lines);
        for (const auto& [way, name] : kExpansionWays) {
            SCOPED_TRACE(name);
            kernel_testing::SetRunExpansionWay(way);
            // Filler in every byte, so a row that is skipped or only partly written differs from
            // the expected one.
            std::vector<uint8_t> rows(expected.size(), 0x5A);
            ASSERT_EQ(KernelExpandRunLines(encoded.data(), rows.data(), width,
                                           static_cast<int>(lines.size())),
                      1);
            for (size_t y = 0; y < lines.size(); ++y)
                EXPECT_EQ(std::vector<uint8_t>(rows.begin() + y * stride,
                                               rows.begin() + (y + 1) * stride),
                          std::vector<uint8_t>(expected.begin() + y * stride,
                                               expected.begin() + (y + 1) * stride))
                    << "row " << y;
        }
    }
}

TEST_F(KernelFixture, ExpandAndConvertRefuseBatchesPastTheLimit) {
    // The second line's count claims more runs than any batch holds.
    std::vector<uint8_t> lines = Encode({{8}, {8}});
    uint32_t huge = 0x7FFFFFFF;
    // The first line takes 4 + 2 = 6 bytes, so byte 6 is where the second line's count starts.
    std::memcpy(lines.data() + 6, &huge, 4);
    std::vector<uint8_t> rows(8, 0xA5);
    EXPECT_LT(KernelExpandRunLines(lines.data(), rows.data(), 8, 2), 1);
    // The first line is valid, yet its row must stay untouched as well: the batch is refused as a
    // whole.
    EXPECT_EQ(rows, std::vector<uint8_t>(8, 0xA5));  // nothing written
    std::vector<uint8_t> copy(lines.size(), 0xA5);
    EXPECT_LT(KernelConvertRunLines(lines.data(), copy.data(), 2), 1);
    EXPECT_EQ(copy, std::vector<uint8_t>(lines.size(), 0xA5));

    // With a batch of one the damaged second count plays no part, so these calls fail for the
    // width, the count or the null pointer alone.
    EXPECT_LT(KernelExpandRunLines(lines.data(), rows.data(), -1, 1), 1);
    EXPECT_LT(KernelExpandRunLines(lines.data(), rows.data(), 8, -1), 1);
    EXPECT_LT(KernelExpandRunLines(nullptr, rows.data(), 8, 1), 1);
    EXPECT_LT(KernelExpandRunLines(lines.data(), nullptr, 8, 1), 1);
    // An empty batch succeeds, even with null pointers.
    EXPECT_EQ(KernelExpandRunLines(nullptr, nullptr, 8, 0), 1);
    EXPECT_LT(KernelConvertRunLines(lines.data(), copy.data(), -1), 1);
    EXPECT_LT(KernelConvertRunLines(nullptr, copy.data(), 1), 1);
}

TEST_F(KernelFixture, ConvertCopiesTheLinesUnchanged) {
    std::vector<Runs> source = {{3, 4, 5}, {0, 12}, {65534, 0, 4466}, {12}};
    std::vector<uint8_t> lines = Encode(source, 2);
    // Eight spare bytes behind the copy and two in front. Since the lines start at offset 2, the
    // copied bytes end just before index lines.size(), where the filler must survive.
    std::vector<uint8_t> copy(lines.size() + 8, 0xA5);
    ASSERT_EQ(KernelConvertRunLines(lines.data() + 2, copy.data() + 2, 4), 1);
    EXPECT_EQ(Decode(copy.data() + 2, 4), source);
    EXPECT_EQ(copy[0], 0xA5);
    EXPECT_EQ(copy[lines.size()], 0xA5);
}

// A 1-bit bitmap with pixel memory and row access.
struct StripBitmap {
    KernelBitmap bitmap;
    StripBitmap(int width, int height) {
        // The record is set up first, then the pixels are allocated, then row access begins; the
        // destructor undoes the last two in reverse.
        KernelSetupBitmapRecord(&bitmap, 164, width, height, 1);
        // ASSERT contains a return statement that a constructor cannot use, so a failed allocation
        // is recorded here but does not stop the test.
        EXPECT_EQ(KernelAllocBitmapPixels(&bitmap, 0x201), 1);
        KernelBeginRowAccess(&bitmap);
    }
    ~StripBitmap() {
        KernelEndRowAccess(&bitmap);
        KernelFreeBitmapPixels(&bitmap);
    }
    // Returns all bytesPerRow bytes with the padding, so comparisons also notice writes past the
    // width.
    std::vector<uint8_t> row(int y) const {
        const uint8_t* at = bitmap.pixels + static_cast<size_t>(y) * bitmap.bytesPerRow;
        return std::vector<uint8_t>(at, at + bitmap.bytesPerRow);
    }
};

// The line's runs count from firstColumn, while white is given in columns of the bitmap: runs 4,
// 8, 4 from column 10 clear 10 to 14 and 22 to 26.
struct SegmentCase {
    const char* name;
    int firstColumn, width;
    Runs line;
    Spans white;  // of a row that was all black before
};

class PutRunSegmentTest : public KernelFixture,
                          public ::testing::WithParamInterface<SegmentCase> {};

TEST_P(PutRunSegmentTest, WritesOnlyTheSegment) {
    const SegmentCase& c = GetParam();
    // Three rows, with the segment put into the middle one, so that a write spilling into either
    // neighbour is seen.
    StripBitmap strip(40, 3);
    std::memset(strip.bitmap.pixels, 0xFF, static_cast<size_t>(strip.bitmap.bytesPerRow) * 3);
    std::vector<uint8_t> line = Encode({c.line});
    ASSERT_EQ(KernelPutRunSegment(&strip.bitmap, nullptr, line.data(), 1, c.firstColumn, c.width),
              1);
    std::vector<uint8_t> expected(strip.bitmap.bytesPerRow, 0xFF);
    Paint(expected.data(), c.white, false);
    EXPECT_EQ(strip.row(1), expected);
    EXPECT_EQ(strip.row(0), std::vector<uint8_t>(strip.bitmap.bytesPerRow, 0xFF));
    EXPECT_EQ(strip.row(2), std::vector<uint8_t>(strip.bitmap.bytesPerRow, 0xFF));
}

// "shortLinePadsWhite" covers columns 8 to 24: 4 black, then white to the segment's end, not the
// row's. "clippedAtBitmapWidth" would reach column 50 and stops at 40, so only 30 to 35 turn
// white. A segment that starts at column 40 is accepted and changes nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, PutRunSegmentTest,
    ::testing::Values(SegmentCase{"inside", 10, 16, {4, 8, 4}, {{10, 14}, {22, 26}}},
                      SegmentCase{"lineLongerThanWidth", 0, 8, {2, 2, 20}, {{0, 2}, {4, 8}}},
                      SegmentCase{"shortLinePadsWhite", 8, 16, {0, 4}, {{12, 24}}},
                      SegmentCase{"clippedAtBitmapWidth", 30, 20, {5, 20}, {{30, 35}}},
                      SegmentCase{"pastBitmapWidth", 40, 10, {10}, {}},
                      SegmentCase{"zeroWidth", 5, 0, {10}, {}},
                      SegmentCase{"bytesSplit", 3, 30, {1, 28, 1}, {{3, 4}, {32, 33}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(KernelFixture, PutRunSegmentRefusals) {
    StripBitmap strip(40, 3);
    // The line is all black, so a refused call that wrote anyway would leave ones in rows expected
    // to be zero.
    std::vector<uint8_t> line = Encode({{0, 40}});
    // Row 3 is the first one past the bitmap; the others have a negative row, column or width.
    const struct {
        int row, column, width;
    } bad[] = {{-1, 0, 40}, {3, 0, 40}, {0, -1, 40}, {0, 0, -1}};
    for (auto b : bad)
        EXPECT_LT(
            KernelPutRunSegment(&strip.bitmap, nullptr, line.data(), b.row, b.column, b.width), 1)
            << b.row << " " << b.column << " " << b.width;
    EXPECT_LT(KernelPutRunSegment(&strip.bitmap, nullptr, nullptr, 0, 0, 40), 1);
    EXPECT_LT(KernelPutRunSegment(nullptr, nullptr, line.data(), 0, 0, 40), 1);
    for (int y = 0; y < 3; ++y)
        EXPECT_EQ(strip.row(y), std::vector<uint8_t>(strip.bitmap.bytesPerRow, 0)) << "row " << y;

    // Rows are reachable only inside KernelBeginRowAccess .. KernelEndRowAccess,
    // and only at 1 bit per pixel.
    KernelEndRowAccess(&strip.bitmap);
    EXPECT_LT(KernelPutRunSegment(&strip.bitmap, nullptr, line.data(), 0, 0, 40), 1);
    // Access is begun again because the strip's destructor ends it, and because the calls below
    // are about the depth of the other bitmap.
    KernelBeginRowAccess(&strip.bitmap);
    KernelBitmap grey;
    KernelSetupBitmapRecord(&grey, 164, 40, 3, 8);
    ASSERT_EQ(KernelAllocBitmapPixels(&grey, 0x201), 1);
    KernelBeginRowAccess(&grey);
    EXPECT_LT(KernelPutRunSegment(&grey, nullptr, line.data(), 0, 0, 40), 1);
    uint8_t out[100];
    EXPECT_LT(KernelGetRowRuns(&grey, nullptr, out, 0, 1), 1);
    KernelEndRowAccess(&grey);
    KernelFreeBitmapPixels(&grey);
}

TEST_F(KernelFixture, GetRowRunsStaysWithinCountTimesWidthPlusThree) {
    // Worst rows: a pixel of each colour in turn, starting black, so each
    // line has width + 1 runs; and rows with runs long enough to split.
    constexpr int kWidth = 199999, kRows = 3;
    StripBitmap strip(kWidth, kRows);
    uint8_t* pixels = strip.bitmap.pixels;
    size_t bytesPerRow = static_cast<size_t>(strip.bitmap.bytesPerRow);
    // 0xAA is 10101010, so every pixel differs from the one before. That gives the leading 0 and
    // 199999 runs of 1.
    std::memset(pixels, 0xAA, bytesPerRow);
    // 131070 black pixels split into 65534, 65534 and 2. The 68929 white ones left split into
    // 65534 and 3395.
    Paint(pixels + bytesPerRow, {{0, 131070}});
    std::mt19937 random(7);
    for (size_t i = 0; i < bytesPerRow; ++i)
        pixels[2 * bytesPerRow + i] = static_cast<uint8_t>(random());
    // Counted in 16-bit units: the 32-bit count takes two and the worst line width + 1, together
    // width + 3 for each row.
    size_t units = static_cast<size_t>(kRows) * (kWidth + 3);
    std::vector<uint8_t> out(2 * units + 64, 0xCC);
    ASSERT_EQ(KernelGetRowRuns(&strip.bitmap, nullptr, out.data(), 0, kRows), 1);
    // The 64 bytes behind that bound must keep their filler.
    for (size_t i = 2 * units; i < out.size(); ++i) ASSERT_EQ(out[i], 0xCC) << "byte " << i;
    std::vector<Runs> lines = Decode(out.data(), kRows);
    EXPECT_EQ(lines[0].size(), static_cast<size_t>(kWidth) + 1);
    EXPECT_EQ(lines[0][0], 0u);
    EXPECT_EQ(lines[1], (Runs{0, 65534, 0, 65534, 0, 2, 65534, 0, 3395}));
    // Each line matches KernelPackedToRuns of the same row, and expands back.
    for (int y = 0; y < kRows; ++y) {
        std::vector<uint8_t> single(2 * (kWidth + 3));
        ASSERT_EQ(KernelPackedToRuns(single.data(), pixels + y * bytesPerRow, 0, kWidth), 1);
        EXPECT_EQ(Decode(single.data(), 1)[0], lines[y]) << "row " << y;
    }
    // 199999 pixels leave the last bit of the last byte past the width.
    const uint8_t* line = out.data();
    for (int y = 0; y < kRows; ++y) {
        std::vector<uint8_t> row(bytesPerRow);
        ASSERT_EQ(KernelExpandRunLines(line, row.data(), kWidth, 1), 1);
        // Each line starts right behind the one before, at 4 bytes and 2 for each run.
        line += 4 + 2 * lines[y].size();
        std::vector<uint8_t> expected(pixels + y * bytesPerRow, pixels + (y + 1) * bytesPerRow);
        // The random row may have this bit set, while the expansion clears it, so it is masked out
        // before comparing.
        expected.back() &= 0xFE;
        EXPECT_EQ(row, expected) << "row " << y;
    }
}

TEST_F(KernelFixture, GetRowRunsRefusesRowsOutOfRange) {
    StripBitmap strip(16, 4);
    uint8_t out[200];
    const struct {
        // Row 4 is the first one past the bitmap, and {3, 2} starts inside but runs over the end.
        // With 0x7FFFFFFF the sum of first and count no longer fits a signed 32-bit value, yet the
        // call must be refused.
        int first, count;
    } bad[] = {{-1, 1}, {0, 5}, {4, 1}, {3, 2}, {0, -1}, {0x7FFFFFFF, 1}};
    for (auto b : bad)
        EXPECT_LT(KernelGetRowRuns(&strip.bitmap, nullptr, out, b.first, b.count), 1)
            << b.first << " " << b.count;
    // Zero rows starting just past the last row are a valid, empty request.
    EXPECT_EQ(KernelGetRowRuns(&strip.bitmap, nullptr, out, 4, 0), 1);
    EXPECT_LT(KernelGetRowRuns(&strip.bitmap, nullptr, nullptr, 0, 1), 1);
    ASSERT_EQ(KernelGetRowRuns(&strip.bitmap, nullptr, out, 2, 2), 1);
    // Rows that nothing was painted on read as one white run over the full width.
    EXPECT_EQ(Decode(out, 2), (std::vector<Runs>{{16}, {16}}));
}

}  // namespace
