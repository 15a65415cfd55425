// Q_LoadTiledFax: strips and grids coded by our encoder in a container-like
// file, the cuts of tiles that reach past the image, byte limits, tiles
// that end early, uncompressed tiles, the tables' extent, the callback
// protocol, and the argument checks.
#include <gtest/gtest.h>

#include <cstring>

#include "kernel/kernel_testing.h"
#include "tests/support/kernel_fixture.h"
#include "tests/support/lines_without_eols.h"
#include "tests/support/qfax_encode.h"
#include "tests/tiled/tiled_support.h"

namespace qfax::test {
namespace {

using kernel_testing::CallCount;
using kernel_testing::Service;

class TiledLoadTest : public KernelFixture {};

// A source image whose pixels right of the bitmap's width are black, so a
// line that is not cut to the bitmap shows.
Bitmap SourceImage(int sourceWidth, int width, int height, uint32_t seed) {
    Bitmap source = MakeStrokes(sourceWidth, height, seed);
    for (int y = 0; y < height; ++y)
        for (int x = width; x < sourceWidth; ++x) source.set(x, y, (x + y) % 5 != 0);
    return source;
}

struct GridCase {
    const char* name;
    int32_t formatCode;
    bool lsbFirst;
    bool smallSteps;
    int sourceWidth, width, height;
    uint32_t tileWidth, tileHeight;
};
void PrintTo(const GridCase& c, std::ostream* os) { *os << c.name; }

class TiledLoadGrid : public TiledLoadTest, public ::testing::WithParamInterface<GridCase> {};

TEST_P(TiledLoadGrid, DeliversTheImageCutToTheBitmap) {
    const GridCase& c = GetParam();
    const Bitmap source = SourceImage(c.sourceWidth, c.width, c.height, 7);
    TiledData data = BuildTiles(source, static_cast<int>(c.tileWidth),
                                static_cast<int>(c.tileHeight), c.formatCode, c.lsbFirst);
    KernelTempFile file(data.bytes);
    LoadSetup setup(c.width, c.height, c.formatCode, 0x1 | (c.lsbFirst ? 0x8u : 0u));
    if (c.smallSteps) setup.request.flags = QFAX_LOAD_SMALL_STEPS;
    LoadCapture capture(c.width, c.height);
    ASSERT_EQ(LoadTiles(setup, file.handle(), data, c.tileWidth, c.tileHeight, capture), 1);

    EXPECT_EQ(setup.request.status, 1);
    EXPECT_EQ(capture.badLines, 0) << capture.firstBadLine;
    EXPECT_EQ(FirstDifferentRow(capture.image, Crop(source, 0, 0, c.width, c.height)), -1);
    ASSERT_FALSE(capture.batches.empty());
    int32_t next = 0;
    for (const LoadBatch& batch : capture.batches) {
        EXPECT_EQ(batch.firstRow, next);
        const bool last = batch.firstRow + batch.rowCount == c.height;
        EXPECT_EQ(batch.flags, 0x13u | (batch.firstRow == 0 ? 4u : 0u) | (last ? 8u : 0u));
        if (c.smallSteps && c.width <= static_cast<int>(c.tileWidth)) {
            EXPECT_LE(batch.rowCount, 100);
        }
        if (c.width > static_cast<int>(c.tileWidth)) {
            EXPECT_LE(batch.rowCount, std::max(1, 200000 / (c.width + 3)));
        }
        next += batch.rowCount;
    }
    EXPECT_EQ(next, c.height);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, TiledLoadGrid,
    ::testing::Values(GridCase{"strips_g4", 68, false, false, 64, 64, 50, 64, 16},
                      GridCase{"strips_g3_1d_lsb", 66, true, false, 64, 64, 50, 64, 16},
                      GridCase{"strips_g3_2d", 67, false, true, 64, 64, 250, 64, 120},
                      GridCase{"strips_rle", 162, false, false, 64, 64, 33, 64, 1},
                      GridCase{"strips_g3_117", 117, false, false, 64, 64, 30, 64, 16},
                      GridCase{"narrower_than_the_tile", 68, false, false, 1728, 1000, 20, 1728, 8},
                      GridCase{"narrower_than_a_199999_tile", 66, false, false, 199999, 100, 12,
                               199999, 5},
                      GridCase{"grid_last_column_8", 68, false, false, 48, 40, 30, 16, 8},
                      GridCase{"grid_lsb_small_steps", 67, true, true, 64, 61, 220, 32, 110},
                      GridCase{"grid_rle", 162, false, false, 64, 50, 9, 16, 4},
                      GridCase{"grid_wide_batches", 68, false, false, 5200, 5100, 60, 1024, 60}),
    [](const auto& info) { return std::string(info.param.name); });

// The last column of a 24-pixel bitmap in 16-pixel tiles is cut at 8: on a
// run boundary (black 0..7 then white; white 0..7 then black), and inside
// runs, for several lines of one batch.
TEST_F(TiledLoadTest, TheLastColumnIsCutOnAndOffRunBoundaries) {
    const Bitmap source = BitmapOfRows(32, {
                                               {0x0F, 0xF0, 0xFF, 0x00},
                                               {0x00, 0x00, 0x00, 0xFF},
                                               {0xFF, 0xFF, 0x0F, 0xF0},
                                               {0x12, 0x34, 0x3C, 0x3C},
                                               {0x00, 0x00, 0xFF, 0xFF},
                                               {0xAA, 0x55, 0x00, 0x01},
                                           });
    for (int32_t format : {68, 66}) {
        SCOPED_TRACE(format);
        TiledData data = BuildTiles(source, 16, 6, format, false);
        KernelTempFile file(data.bytes);
        LoadSetup setup(24, 6, format);
        LoadCapture capture(24, 6);
        ASSERT_EQ(LoadTiles(setup, file.handle(), data, 16, 6, capture), 1);
        EXPECT_EQ(capture.badLines, 0) << capture.firstBadLine;
        EXPECT_EQ(FirstDifferentRow(capture.image, Crop(source, 0, 0, 24, 6)), -1);
    }
}

// A one-tile-wide layout cuts decoded lines to the FileDetails width only
// when the bitmap is narrower than the tile; otherwise they arrive as the
// decoder gives them, grown to the byte if a Group 3 state grew. Sources
// are black right of `cutAt` and, for Group 3, white past the tile width
// and coded 1728 wide, so that an uncut or wrongly cut line shows.
struct TrimCase {
    const char* name;
    int32_t formatCode;
    uint32_t tileWidth;
    int bitmapWidth;
    int detailsWidth;
    int arriving;  // pixels each line reaches the callback with
};
void PrintTo(const TrimCase& c, std::ostream* os) { *os << c.name; }

class TiledLoadTrim : public TiledLoadTest, public ::testing::WithParamInterface<TrimCase> {};

TEST_P(TiledLoadTrim, OnlyABitmapNarrowerThanTheTileCutsLines) {
    const TrimCase& c = GetParam();
    Bitmap source = SourceImage(1728, c.arriving, 6, 3);
    if (c.formatCode != 68)
        for (int y = 0; y < 6; ++y)
            for (int x = static_cast<int>(c.tileWidth) - 6; x < 1728; ++x)
                source.set(x, y, x < static_cast<int>(c.tileWidth) - 3 && y % 2 == 0);
    TiledData data = BuildTiles(source, 1728, 6, c.formatCode, false);
    KernelTempFile file(data.bytes);
    LoadSetup setup(c.bitmapWidth, 6, c.formatCode);
    setup.details.width = c.detailsWidth;
    LoadCapture capture(c.arriving, 6);
    ASSERT_EQ(LoadTiles(setup, file.handle(), data, c.tileWidth, 6, capture), 1);
    EXPECT_EQ(setup.request.status, 1);
    EXPECT_EQ(capture.badLines, 0) << capture.firstBadLine;
    EXPECT_EQ(FirstDifferentRow(capture.image, Crop(source, 0, 0, c.arriving, 6)), -1);
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, TiledLoadTrim,
    ::testing::Values(
        TrimCase{"grown_lines_in_a_bitmap_as_wide_as_the_tile", 66, 1725, 1725, 1725, 1728},
        TrimCase{"grown_lines_in_a_narrower_bitmap", 66, 1725, 1720, 1720, 1720},
        TrimCase{"narrower_details_alone_cut_nothing", 68, 1728, 1728, 1700, 1728},
        TrimCase{"a_narrower_bitmap_cuts_to_the_details", 68, 1728, 1700, 1710, 1710}),
    [](const auto& info) { return std::string(info.param.name); });

// A state that grows to the byte in the middle of a batch: rows 0..2 are
// coded 1725 wide, rows 3..5 1728 wide (white past 1725), in a tile of 1725
// for a bitmap of 1720. Each line loses its own excess, so every line
// reaches the callback 1720 wide.
TEST_F(TiledLoadTest, LinesBeforeAGrowthInTheSameBatchKeepTheirWidth) {
    Bitmap source = SourceImage(1728, 1720, 6, 4);
    // The last white run of rows 3..5 crosses pixel 1725, which is what
    // makes the decoder take those lines at their coded length.
    for (int y = 3; y < 6; ++y)
        for (int x = 1716; x < 1728; ++x) source.set(x, y, false);
    const Bitmap grown = Crop(source, 0, 3, 1728, 3);
    TiledData data;
    // Byte padding: the first stream ends where its last line does.
    std::vector<uint8_t> coded = QfaxEncode(Crop(source, 0, 0, 1725, 3), 162, 2);
    const std::vector<uint8_t> wider = QfaxEncode(grown, 162, 0);
    coded.insert(coded.end(), wider.begin(), wider.end());
    AppendTile(data, coded);
    KernelTempFile file(data.bytes);
    LoadSetup setup(1720, 6, 162);
    LoadCapture capture(1720, 6);
    ASSERT_EQ(LoadTiles(setup, file.handle(), data, 1725, 6, capture), 1);
    ASSERT_EQ(capture.batches.size(), 1u) << "one decoder call for all six rows";
    EXPECT_EQ(capture.badLines, 0) << capture.firstBadLine;
    EXPECT_EQ(FirstDifferentRow(capture.image, Crop(source, 0, 0, 1720, 6)), -1);
}

// Strip tables with fewer entries than the grid: the last listed strip
// yields every row still missing, and nothing later is looked for.
struct ShortTableCase {
    const char* name;
    std::vector<int> stripRows;  // rows coded in each listed strip
    int64_t tileCount;
    uint64_t seeks;
};
void PrintTo(const ShortTableCase& c, std::ostream* os) { *os << c.name; }

class TiledLoadShortTable : public TiledLoadTest,
                            public ::testing::WithParamInterface<ShortTableCase> {};

TEST_P(TiledLoadShortTable, TheLastStripRunsToTheBottom) {
    const ShortTableCase& c = GetParam();
    const Bitmap image = MakeNoise(64, 40, 0.2, 1);
    TiledData data;
    int y = 0;
    for (int rows : c.stripRows) {
        AppendTile(data, QfaxEncode(Crop(image, 0, y, 64, rows), 68, 0), c.tileCount == 0 ? 0 : 5);
        y += rows;
    }
    KernelTempFile file(data.bytes);
    LoadSetup setup(64, 40, 68);
    LoadCapture capture(64, 40);
    ASSERT_EQ(LoadTiles(setup, file.handle(), data, 64, 10, capture, nullptr, c.tileCount), 1);
    EXPECT_EQ(setup.request.status, 1);
    EXPECT_EQ(FirstDifferentRow(capture.image, image), -1);
    EXPECT_EQ(capture.batches.back().firstRow + capture.batches.back().rowCount, 40);
    EXPECT_EQ(CallCount(Service::SeekFile), c.seeks);
}

INSTANTIATE_TEST_SUITE_P(Tables, TiledLoadShortTable,
                         ::testing::Values(ShortTableCase{"two_of_four", {10, 30}, 2, 2},
                                           ShortTableCase{"one_of_four", {40}, 1, 1},
                                           ShortTableCase{"none_listed", {40}, 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// Byte limits: exact, none (0 or no table), and one that cuts strip 1 to
// one byte, which completes no line: that strip's rows are white and the
// next strip stays in its place.
struct LimitCase {
    const char* name;
    bool table;
    int cutStrip;  // strip whose count is replaced, or -1
    uint32_t count;
    int32_t status;
    int whiteStrip;  // strip that arrives white, or -1
};
void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

class TiledLoadLimits : public TiledLoadTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(TiledLoadLimits, CountsBoundEachTile) {
    const LimitCase& c = GetParam();
    const Bitmap image = MakeNoise(64, 30, 0.3, 4);
    TiledData data = BuildTiles(image, 64, 10, 68, false);
    if (c.cutStrip >= 0) data.byteCounts[static_cast<size_t>(c.cutStrip)] = c.count;
    KernelTempFile file(data.bytes);
    LoadSetup setup(64, 30, 68);
    LoadCapture capture(64, 30);
    TileLayout layout{64, 10, data.offsets.data(), c.table ? data.byteCounts.data() : nullptr, 3};
    ASSERT_EQ(Q_LoadTiledFax(&setup.request, file.handle(), &setup.desc, &layout, &setup.details,
                             &setup.bitmap, LoadCapture::Callback, 1, capture.user(), nullptr),
              1);
    EXPECT_EQ(setup.request.status, c.status);
    int delivered = 0;
    for (const LoadBatch& batch : capture.batches) delivered += batch.rowCount;
    EXPECT_EQ(delivered, 30);
    EXPECT_TRUE(capture.batches.back().flags & 0x8u);
    Bitmap expected = image;
    if (c.whiteStrip >= 0) std::memset(expected.row(10 * c.whiteStrip), 0, 10 * expected.stride());
    EXPECT_EQ(FirstDifferentRow(capture.image, expected), -1);
}

INSTANTIATE_TEST_SUITE_P(Limits, TiledLoadLimits,
                         ::testing::Values(LimitCase{"exact", true, -1, 0, 1, -1},
                                           LimitCase{"zero_is_no_limit", true, 1, 0, 1, -1},
                                           LimitCase{"no_table", false, -1, 0, 1, -1},
                                           LimitCase{"cut_to_one_byte", true, 1, 1, -62, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// A strip that ends early is padded white to its height, and the next one
// starts at its own first row. The status word reads -7 once the strip's
// data has run out, and -62 from the decoder call that pads it on.
TEST_F(TiledLoadTest, AStripThatEndsEarlyIsPaddedWhite) {
    const Bitmap image = MakeNoise(64, 30, 0.3, 8);
    TiledData data;
    AppendTile(data, QfaxEncode(Crop(image, 0, 0, 64, 10), 162, 0));
    AppendTile(data, QfaxEncode(Crop(image, 0, 10, 64, 6), 162, 0));
    AppendTile(data, QfaxEncode(Crop(image, 0, 20, 64, 10), 162, 0));
    KernelTempFile file(data.bytes);
    LoadSetup setup(64, 30, 162);
    LoadCapture capture(64, 30);
    capture.watch = &setup.request;
    ASSERT_EQ(LoadTiles(setup, file.handle(), data, 64, 10, capture), 1);

    EXPECT_EQ(setup.request.status, -62);
    Bitmap expected = image;
    std::memset(expected.row(16), 0, 4 * expected.stride());
    EXPECT_EQ(FirstDifferentRow(capture.image, expected), -1);
    ASSERT_EQ(capture.batches.size(), 4u);
    EXPECT_EQ(capture.batches[1].firstRow, 10);
    EXPECT_EQ(capture.batches[1].rowCount, 6);
    EXPECT_EQ(capture.statusSeen[1], -7) << "the data ran out";
    EXPECT_EQ(capture.batches[2].firstRow, 16);
    EXPECT_EQ(capture.batches[2].rowCount, 4);
    EXPECT_EQ(capture.statusSeen[2], -62) << "then the strip was padded";
    EXPECT_EQ(capture.batches[3].firstRow, 20);
    EXPECT_EQ(capture.batches[3].flags, 0x1Bu);
}

// Strips and tiles of 66 lines without EOLs between them (each piece coded
// on its own, some with RTC and some without), loaded with
// QFAX_FAXFLAG_NO_EOLS: every piece is decoded so, in full batches and small
// steps. Without the bit every piece is damage after its first line.
TEST_F(TiledLoadTest, PiecesOfLinesWithoutEolsLoadWhenTheStreamSaysSo) {
    const Bitmap image = MakeStrokes(96, 40, 12);
    struct Layout {
        const char* what;
        int tileWidth, tileHeight;
    };
    for (const Layout& layout : {Layout{"strips", 96, 16}, Layout{"tiles", 64, 16}}) {
        TiledData data;
        int piece = 0;
        for (int y = 0; y < 40; y += layout.tileHeight) {
            for (int x = 0; x < 96; x += layout.tileWidth) {
                const Bitmap tile = Crop(image, x, y, layout.tileWidth, layout.tileHeight);
                AppendTile(data, CodeLinesWithoutEols(tile, piece++ % 2 == 0));
            }
        }
        for (const bool told : {true, false}) {
            for (const uint32_t steps : {0u, QFAX_LOAD_SMALL_STEPS}) {
                SCOPED_TRACE(std::string(layout.what) + (told ? ", told" : ", not told") +
                             (steps != 0 ? ", small steps" : ""));
                KernelTempFile file(data.bytes);
                LoadSetup setup(96, 40, 66, 0x1 | (told ? QFAX_FAXFLAG_NO_EOLS : 0));
                setup.request.flags = steps;
                LoadCapture capture(96, 40);
                ASSERT_EQ(LoadTiles(setup, file.handle(), data, uint32_t(layout.tileWidth),
                                    uint32_t(layout.tileHeight), capture),
                          1);
                EXPECT_EQ(capture.badLines, 0) << capture.firstBadLine;
                if (told) {
                    EXPECT_EQ(setup.request.status, 1);
                    EXPECT_EQ(FirstDifferentRow(capture.image, image), -1);
                } else {
                    EXPECT_NE(setup.request.status, 1);
                    EXPECT_NE(FirstDifferentRow(capture.image, image), -1);
                }
            }
        }
    }
}

// Strips that end early keep the image's shape: the rows their data does
// not give arrive white and every later row stays at its index, whichever
// strip is short, however many are, and wherever a decoder call ends. Each
// strip is coded from its first `coded` rows, so its data ends (after its
// RTC or end of block) before the strip does.
struct ShortStripCase {
    const char* name;
    int32_t formatCode;
    int width;
    int stripRows;
    std::vector<int> coded;  // rows coded in each strip
    int height;              // of the image: the last strip runs to its bottom
};
void PrintTo(const ShortStripCase& c, std::ostream* os) { *os << c.name; }

class TiledLoadShortStrips : public TiledLoadTest,
                             public ::testing::WithParamInterface<ShortStripCase> {};

TEST_P(TiledLoadShortStrips, MissingRowsAreWhiteAndLaterRowsStayInPlace) {
    const ShortStripCase& c = GetParam();
    const int strips = static_cast<int>(c.coded.size());
    const int height = c.height;
    const Bitmap image = MakeNoise(c.width, height, 0.3, 8);
    TiledData data;
    Bitmap expected(c.width, height);
    int given = 0;
    for (int s = 0; s < strips; ++s) {
        const int y = s * c.stripRows;
        AppendTile(data, QfaxEncodePage(Crop(image, 0, y, c.width, c.coded[s]), c.formatCode));
        std::memcpy(expected.row(y), image.row(y), c.coded[s] * expected.stride());
        given += c.coded[s];
    }
    for (uint32_t flags : {0u, QFAX_LOAD_SMALL_STEPS}) {
        SCOPED_TRACE(flags ? "small steps" : "full batches");
        KernelTempFile file(data.bytes);
        LoadSetup setup(c.width, height, c.formatCode);
        setup.request.flags = flags;
        LoadCapture capture(c.width, height);
        ASSERT_EQ(LoadTiles(setup, file.handle(), data, static_cast<uint32_t>(c.width),
                            static_cast<uint32_t>(c.stripRows), capture),
                  1);
        EXPECT_EQ(setup.request.status, given < height ? -62 : 1);
        EXPECT_EQ(capture.badLines, 0) << capture.firstBadLine;
        EXPECT_EQ(FirstDifferentRow(capture.image, expected), -1);
        int32_t next = 0;
        for (const LoadBatch& batch : capture.batches) {
            EXPECT_EQ(batch.firstRow, next);
            EXPECT_GT(batch.rowCount, 0) << "no end call: the image is complete";
            next += batch.rowCount;
        }
        EXPECT_EQ(next, height);
        EXPECT_TRUE(capture.batches.back().flags & 0x8u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Strips, TiledLoadShortStrips,
    ::testing::Values(
        ShortStripCase{"second_and_third_short_g4", 68, 64, 20, {20, 12, 5, 20}, 80},
        ShortStripCase{"second_and_third_short_g3_1d", 66, 64, 20, {20, 12, 5, 20}, 80},
        ShortStripCase{"second_and_third_short_g3_2d", 67, 64, 20, {20, 12, 5, 20}, 80},
        ShortStripCase{"second_and_third_short_117", 117, 64, 20, {20, 12, 5, 20}, 80},
        ShortStripCase{"second_and_third_short_162", 162, 64, 20, {20, 12, 5, 20}, 80},
        ShortStripCase{"every_strip_short", 68, 300, 30, {1, 29, 10}, 90},
        ShortStripCase{"short_at_a_small_step", 66, 300, 150, {100, 150}, 300},
        ShortStripCase{"the_last_listed_strip_runs_to_the_bottom", 68, 64, 10, {10, 25}, 40},
        ShortStripCase{"one_line_a_call_g4", 68, 199999, 3, {3, 1, 3}, 9},
        ShortStripCase{"one_line_a_call_g3", 66, 199999, 3, {2, 3, 0}, 9}),
    [](const auto& info) { return std::string(info.param.name); });

// In a grid, the columns of a tile that ends early are white in its
// missing rows, not what the tile row above left there.
TEST_F(TiledLoadTest, AGridTileThatEndsEarlyLeavesWhite) {
    Bitmap image(32, 20);
    std::memset(image.bits.data(), 0xFF, image.bits.size());
    const Bitmap noise = MakeNoise(16, 10, 0.5, 3);
    for (int y = 0; y < 10; ++y) std::memcpy(image.row(10 + y), noise.row(y), 2);
    TiledData data;
    AppendTile(data, QfaxEncode(Crop(image, 0, 0, 16, 10), 162, 0));
    AppendTile(data, QfaxEncode(Crop(image, 16, 0, 16, 10), 162, 0));
    AppendTile(data, QfaxEncode(Crop(image, 0, 10, 16, 10), 162, 0));
    AppendTile(data, QfaxEncode(Crop(image, 16, 10, 16, 4), 162, 0));
    KernelTempFile file(data.bytes);
    LoadSetup setup(32, 20, 162);
    LoadCapture capture(32, 20);
    ASSERT_EQ(LoadTiles(setup, file.handle(), data, 16, 10, capture), 1);

    EXPECT_EQ(setup.request.status, -62);
    Bitmap expected = image;
    for (int y = 14; y < 20; ++y) std::memset(expected.row(y) + 2, 0, 2);
    EXPECT_EQ(FirstDifferentRow(capture.image, expected), -1);
    EXPECT_EQ(capture.batches.back().firstRow + capture.batches.back().rowCount, 20)
        << "a grid's rows keep their places";
}

// Tables of two entries of which only the first is listed: the second
// tile is read on from where the first ended (its offset and byte count),
// coded and without a limit; its table entries (a wrong offset, a 1-byte
// limit, a raw flag) are never looked at.
TEST_F(TiledLoadTest, TilesPastTheTablesAreReadOnCoded) {
    const Bitmap image = MakeStrokes(32, 10, 6);
    TiledData data = BuildTiles(image, 16, 10, 68, false, 0);
    data.offsets[1] = 3;
    data.byteCounts[1] = 1;
    uint8_t raw[2] = {0, 1};
    KernelTempFile file(data.bytes);
    LoadSetup setup(32, 10, 68);
    LoadCapture capture(32, 10);
    ASSERT_EQ(LoadTiles(setup, file.handle(), data, 16, 10, capture, raw, 1), 1);
    EXPECT_EQ(setup.request.status, 1);
    EXPECT_EQ(FirstDifferentRow(capture.image, image), -1);
    EXPECT_EQ(CallCount(Service::SeekFile), 2u);
}

// A grid far wider than its tables: two tiles listed, 62 more read on from
// where the one before ended. The first of those takes no byte: the file is
// at its end, or its first code (an extension code that is not uncompressed
// mode) stops it. Every later one would start at the same byte and do the
// same: they are white, as the strip already is, with no read or join of
// their own. Tiles whose decoder has stopped are not joined line by line
// either.
TEST_F(TiledLoadTest, TilesPastTheTablesOnceOneTakesNoByteCostNothing) {
    const Bitmap image = MakeNoise(512, 16, 0.3, 21);
    Bitmap expected(512, 16);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) expected.set(x, y, image.get(x, y) && (x < 8 || y < 10));
    for (const std::vector<uint8_t>& after : {std::vector<uint8_t>{}, HexBytes("02 00")}) {
        TiledData data;
        AppendTile(data, QfaxEncode(Crop(image, 0, 0, 8, 16), 68, 0));
        AppendTile(data, QfaxEncode(Crop(image, 8, 0, 8, 10), 68, 0));
        data.bytes.insert(data.bytes.end(), after.begin(), after.end());
        for (uint32_t flags : {0u, QFAX_LOAD_SMALL_STEPS}) {
            SCOPED_TRACE(std::string(after.empty() ? "file at its end" : "a stopping code") +
                         (flags ? ", small steps" : ""));
            KernelTempFile file(data.bytes);
            LoadSetup setup(512, 16, 68);
            setup.request.flags = flags;
            LoadCapture capture(512, 16);
            kernel_testing::Reset();
            ASSERT_EQ(LoadTiles(setup, file.handle(), data, 8, 16, capture), 1);
            EXPECT_EQ(setup.request.status, -62);
            EXPECT_EQ(FirstDifferentRow(capture.image, expected), -1);
            EXPECT_EQ(CallCount(Service::SeekFile), 3u);
            EXPECT_LE(CallCount(Service::ReadFile), 4u);
            // 16 rows cleared, 16 + 10 lines joined.
            EXPECT_EQ(CallCount(Service::PutRunSegment), 16u + 26u);
        }
    }
}

// Uncompressed tiles: rows of (tileWidth + 7) / 8 bytes, taken at the
// width the image has in that column; a short one ends the load with -7.
struct RawCase {
    const char* name;
    int width;
    uint32_t tileWidth;
    size_t cutBytes;  // taken off the end of the file
    int32_t result;
};
void PrintTo(const RawCase& c, std::ostream* os) { *os << c.name; }

class TiledLoadRaw : public TiledLoadTest, public ::testing::WithParamInterface<RawCase> {};

TEST_P(TiledLoadRaw, RowsAreTakenAsTheyStand) {
    const RawCase& c = GetParam();
    const int tw = static_cast<int>(c.tileWidth);
    const int across = (c.width + tw - 1) / tw;
    const Bitmap source = SourceImage(across * tw, c.width, 12, 2);
    // Tile row 0 coded, tile row 1 uncompressed.
    TiledData data;
    std::vector<uint8_t> raw;
    for (int y = 0; y < 12; y += 6)
        for (int x = 0; x < c.width; x += tw) {
            const Bitmap tile = Crop(source, x, y, tw, 6);
            AppendTile(data, y == 0 ? QfaxEncode(tile, 68, 0) : tile.bits);
            raw.push_back(y == 0 ? 0 : 1);
        }
    data.bytes.resize(data.bytes.size() - c.cutBytes);
    KernelTempFile file(data.bytes);
    LoadSetup setup(c.width, 12, 68);
    LoadCapture capture(c.width, 12);
    ASSERT_EQ(LoadTiles(setup, file.handle(), data, c.tileWidth, 6, capture, raw.data()), c.result);
    EXPECT_EQ(capture.badLines, 0) << capture.firstBadLine;
    if (c.result == 1) {
        EXPECT_EQ(FirstDifferentRow(capture.image, Crop(source, 0, 0, c.width, 12)), -1);
    }
}

INSTANTIATE_TEST_SUITE_P(Tiles, TiledLoadRaw,
                         ::testing::Values(RawCase{"strips_narrower_than_the_tile", 12, 16, 0, 1},
                                           RawCase{"grid", 40, 16, 0, 1},
                                           RawCase{"strip_read_short", 12, 16, 1, -7},
                                           RawCase{"grid_read_short", 40, 16, 1, -7}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TiledLoadTest, AZeroWidthBitmapGetsOnlyTheEndCall) {
    TiledData data;
    AppendTile(data, HexBytes("00 01"));
    KernelTempFile file(data.bytes);
    LoadSetup setup(0, 5, 68);
    LoadCapture capture(0, 5);
    ASSERT_EQ(LoadTiles(setup, file.handle(), data, 16, 2, capture), 1);
    ASSERT_EQ(capture.batches.size(), 1u);
    EXPECT_EQ(capture.batches[0].flags, 0x1Fu);
    EXPECT_EQ(capture.batches[0].firstRow, 0);
    EXPECT_EQ(capture.batches[0].rowCount, 0);
    EXPECT_EQ(CallCount(Service::AllocBitmapPixels), 0u);
    EXPECT_EQ(CallCount(Service::ReadFile), 0u);
}

// Without FileDetails the bitmap gives the width the lines are cut to and
// the height the last batch is known by; the callback gets null.
TEST_F(TiledLoadTest, NullFileDetailsTakeTheBitmapsSize) {
    const Bitmap source = SourceImage(64, 50, 20, 5);
    TiledData data = BuildTiles(source, 64, 8, 67, false);
    KernelTempFile file(data.bytes);
    LoadSetup setup(50, 20, 67);
    LoadCapture capture(50, 20);
    TileLayout layout{64, 8, data.offsets.data(), data.byteCounts.data(), 3};
    ASSERT_EQ(Q_LoadTiledFax(&setup.request, file.handle(), &setup.desc, &layout, nullptr,
                             &setup.bitmap, LoadCapture::Callback, 1, capture.user(), nullptr),
              1);
    EXPECT_EQ(capture.badLines, 0) << capture.firstBadLine;
    EXPECT_EQ(FirstDifferentRow(capture.image, Crop(source, 0, 0, 50, 20)), -1);
    for (const LoadBatch& batch : capture.batches) EXPECT_TRUE(batch.detailsNull);
    EXPECT_TRUE(capture.batches.back().flags & 0x8u);
}

// What the callback answers ends the load at once.
struct AnswerCase {
    const char* name;
    int32_t answer;
    int fromCall;
    bool throws;
    int32_t result;
};
void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

class TiledLoadAnswer : public TiledLoadTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(TiledLoadAnswer, TheCallbackCanStopTheLoad) {
    const AnswerCase& c = GetParam();
    const Bitmap image = MakeStrokes(40, 30, 2);
    for (uint32_t tileWidth : {40u, 16u}) {
        SCOPED_TRACE(tileWidth);
        TiledData data = BuildTiles(image, static_cast<int>(tileWidth), 10, 68, false);
        KernelTempFile file(data.bytes);
        LoadSetup setup(40, 30, 68);
        LoadCapture capture(40, 30);
        capture.answer = c.answer;
        capture.answerFromCall = c.fromCall;
        capture.throwOnCall = c.throws;
        EXPECT_EQ(LoadTiles(setup, file.handle(), data, tileWidth, 10, capture), c.result);
        EXPECT_EQ(capture.batches.size(), static_cast<size_t>(c.fromCall + 1));
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, TiledLoadAnswer,
                         ::testing::Values(AnswerCase{"zero_at_once", 0, 0, false, 0},
                                           AnswerCase{"other_later", 5, 1, false, 5},
                                           AnswerCase{"throws", 1, 1, true, -149}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TiledLoadTest, TheBitmapGetsResolutionsOrientationAndPalette) {
    const Bitmap image = MakeStrokes(16, 4, 1);
    TiledData data = BuildTiles(image, 16, 4, 68, false);
    KernelTempFile file(data.bytes);
    LoadSetup setup(16, 4, 68, 0x4 | 0x80);
    setup.bitmap.paletteObject = 77;
    LoadCapture capture(16, 4);
    ASSERT_EQ(LoadTiles(setup, file.handle(), data, 16, 4, capture), 1);
    EXPECT_EQ(setup.bitmap.xResolution, 204);
    EXPECT_EQ(setup.bitmap.yResolution, 196);
    EXPECT_EQ(setup.bitmap.orientation, 3);
    EXPECT_EQ(setup.bitmap.paletteObject, 0);
    EXPECT_EQ(CallCount(Service::ReleasePaletteObject), 1u);
    const uint8_t swapped[8] = {0, 0, 0, 0, 255, 255, 255, 0};
    EXPECT_EQ(std::memcmp(setup.bitmap.palette, swapped, 8), 0);
}

struct CheckCase {
    const char* name;
    int nulled;  // 0 none, 1 request, 2 streamDesc, 3 layout, 4 bitmap, 5 callback, 6 offsets
    uint32_t tileWidth, tileHeight;
    int width, height;
    int32_t bitsPerPixel;
    int32_t result;
};
void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

class TiledLoadChecks : public TiledLoadTest, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(TiledLoadChecks, RefusedBeforeAnythingIsAllocated) {
    const CheckCase& c = GetParam();
    TiledData data;
    AppendTile(data, HexBytes("00 01"));
    KernelTempFile file(data.bytes);
    LoadSetup setup(16, 4, 68);
    setup.bitmap.width = c.width;
    setup.bitmap.height = c.height;
    LoadCapture capture(16, 4);
    TileLayout layout{c.tileWidth, c.tileHeight, c.nulled == 6 ? nullptr : data.offsets.data(),
                      data.byteCounts.data(), 1};
    kernel_testing::Reset();
    EXPECT_EQ(
        Q_LoadTiledFax(c.nulled == 1 ? nullptr : &setup.request, file.handle(),
                       c.nulled == 2 ? nullptr : &setup.desc, c.nulled == 3 ? nullptr : &layout,
                       &setup.details, c.nulled == 4 ? nullptr : &setup.bitmap,
                       c.nulled == 5 ? nullptr : LoadCapture::Callback, c.bitsPerPixel,
                       capture.user(), nullptr),
        c.result);
    EXPECT_EQ(kernel_testing::AllocationCount(), 0u);
    EXPECT_TRUE(capture.batches.empty());
}

INSTANTIATE_TEST_SUITE_P(Arguments, TiledLoadChecks,
                         ::testing::Values(CheckCase{"null_request", 1, 16, 4, 16, 4, 1, -13},
                                           CheckCase{"null_stream", 2, 16, 4, 16, 4, 1, -13},
                                           CheckCase{"null_layout", 3, 16, 4, 16, 4, 1, -13},
                                           CheckCase{"null_bitmap", 4, 16, 4, 16, 4, 1, -13},
                                           CheckCase{"null_callback", 5, 16, 4, 16, 4, 1, -13},
                                           CheckCase{"null_offsets", 6, 16, 4, 16, 4, 1, -13},
                                           CheckCase{"bits_per_pixel_8", 0, 16, 4, 16, 4, 8, -13},
                                           CheckCase{"tile_width_200000", 0, 200000, 4, 16, 4, 1,
                                                     -12},
                                           CheckCase{"tile_width_0", 0, 0, 4, 16, 4, 1, -13},
                                           CheckCase{"tile_height_0", 0, 16, 0, 16, 4, 1, -13},
                                           CheckCase{"negative_width", 0, 16, 4, -16, 4, 1, -13},
                                           CheckCase{"negative_height", 0, 16, 4, 16, -1, 1, -13}),
                         [](const auto& info) { return std::string(info.param.name); });

// Only the first report replaces a status of 1: a strip whose data runs out
// shows -7 to the callback of its rows only when nothing was reported
// before, and the call that then finds nothing writes -62 regardless.
struct FirstReportCase {
    const char* name;
    int32_t initial;
    int32_t seenWithTheShortRows;
};
void PrintTo(const FirstReportCase& c, std::ostream* os) { *os << c.name; }

class TiledLoadFirstReport : public TiledLoadTest,
                             public ::testing::WithParamInterface<FirstReportCase> {};

TEST_P(TiledLoadFirstReport, OnlyAStatusOfOneIsReplaced) {
    const FirstReportCase& c = GetParam();
    const Bitmap image = MakeNoise(64, 20, 0.3, 8);
    TiledData data;
    AppendTile(data, QfaxEncode(Crop(image, 0, 0, 64, 4), 162, 0));
    AppendTile(data, QfaxEncode(Crop(image, 0, 10, 64, 10), 162, 0));
    KernelTempFile file(data.bytes);
    LoadSetup setup(64, 20, 162);
    setup.request.status = c.initial;
    LoadCapture capture(64, 20);
    capture.watch = &setup.request;
    ASSERT_EQ(LoadTiles(setup, file.handle(), data, 64, 10, capture), 1);
    ASSERT_GE(capture.statusSeen.size(), 2u);
    EXPECT_EQ(capture.batches[0].rowCount, 4);
    EXPECT_EQ(capture.statusSeen[0], c.seenWithTheShortRows);
    EXPECT_EQ(capture.statusSeen[1], -62) << "the strip's next call gave nothing";
    EXPECT_EQ(setup.request.status, -62);
}

INSTANTIATE_TEST_SUITE_P(Status, TiledLoadFirstReport,
                         ::testing::Values(FirstReportCase{"clean", 1, -7},
                                           FirstReportCase{"short_before", -7, -7},
                                           FirstReportCase{"damaged_before", -62, -62}),
                         [](const auto& info) { return std::string(info.param.name); });

// Offsets count from the stream's data offset: every listed tile is sought
// at its offset plus dataOffset, and the bytes before it are never decoded.
TEST_F(TiledLoadTest, TilesAreSoughtFromTheDataOffset) {
    const Bitmap image = MakeStrokes(48, 20, 9);
    TiledData tiles = BuildTiles(image, 16, 10, 67, false, 3);
    TiledData data = tiles;
    data.bytes.assign(61, 0x00);  // zero bytes would decode as damage
    data.bytes.insert(data.bytes.end(), tiles.bytes.begin(), tiles.bytes.end());
    KernelTempFile file(data.bytes);
    LoadSetup setup(48, 20, 67);
    setup.desc.dataOffset = 61;
    LoadCapture capture(48, 20);
    kernel_testing::SetLogging(true);
    ASSERT_EQ(LoadTiles(setup, file.handle(), data, 16, 10, capture), 1);
    std::vector<kernel_testing::CallRecord> seeks;
    for (const auto& record : kernel_testing::CallLog())
        if (record.service == Service::SeekFile) seeks.push_back(record);
    kernel_testing::SetLogging(false);
    EXPECT_EQ(setup.request.status, 1);
    EXPECT_EQ(FirstDifferentRow(capture.image, image), -1);
    ASSERT_EQ(seeks.size(), 6u);
    for (size_t i = 0; i < seeks.size(); ++i) {
        EXPECT_EQ(seeks[i].args[1], static_cast<intptr_t>(61 + data.offsets[i])) << i;
        EXPECT_EQ(seeks[i].args[2], 0) << "from the start";
    }
}

// A tile read with its byte count takes it in one read (in small steps,
// 2048 bytes at a time); a tile without one (no table, or an entry of 0)
// cannot know where it ends and reads in small steps as far as its lines
// go, not the rest of the file.
TEST_F(TiledLoadTest, TilesWithoutAByteCountReadAsFarAsTheirLines) {
    const Bitmap image = MakeNoise(1728, 60, 0.3, 17);
    TiledData data = BuildTiles(image, 1728, 20, 68, false);
    for (uint32_t flags : {0u, QFAX_LOAD_SMALL_STEPS})
        for (bool counted : {true, false}) {
            SCOPED_TRACE(std::string(counted ? "counted" : "no counts") +
                         (flags ? ", small steps" : ""));
            KernelTempFile file(data.bytes);
            LoadSetup setup(1728, 60, 68);
            setup.request.flags = flags;
            LoadCapture capture(1728, 60);
            TileLayout layout{1728, 20, data.offsets.data(),
                              counted ? data.byteCounts.data() : nullptr, 3};
            kernel_testing::Reset();
            kernel_testing::SetLogging(true);
            ASSERT_EQ(
                Q_LoadTiledFax(&setup.request, file.handle(), &setup.desc, &layout, &setup.details,
                               &setup.bitmap, LoadCapture::Callback, 1, capture.user(), nullptr),
                1);
            std::vector<intptr_t> asked;
            for (const auto& record : kernel_testing::CallLog())
                if (record.service == Service::ReadFile) asked.push_back(record.args[2]);
            kernel_testing::SetLogging(false);
            EXPECT_EQ(setup.request.status, 1);
            EXPECT_EQ(FirstDifferentRow(capture.image, image), -1);
            if (counted && flags == 0) {
                ASSERT_EQ(asked.size(), 3u);
                for (size_t i = 0; i < 3; ++i) EXPECT_EQ(asked[i], data.byteCounts[i]) << i;
            } else {
                for (intptr_t n : asked) EXPECT_LE(n, 2048);
            }
        }
}

// Tiles past the tables are read on from where the tile before them ended:
// after a counted tile, the end of its count, in full batches and in small
// steps alike (where the reads stopped differs). Tile 1's count reaches
// past its coded data (junk follows it), and tile 2, past the tables,
// starts where that count ends.
TEST_F(TiledLoadTest, TilesPastTheTablesFollowTheLastCountedTileInEveryStep) {
    const Bitmap image = MakeNoise(64, 10, 0.3, 23);
    TiledData data;
    AppendTile(data, QfaxEncode(Crop(image, 0, 0, 32, 5), 68, 0));
    std::vector<uint8_t> second = QfaxEncode(Crop(image, 32, 0, 32, 5), 68, 0);
    second.resize(5000, 0xFF);
    AppendTile(data, second);
    const std::vector<uint8_t> third = QfaxEncode(Crop(image, 0, 5, 32, 5), 68, 0);
    data.bytes.insert(data.bytes.end(), third.begin(), third.end());
    Bitmap expected = image;
    for (int y = 5; y < 10; ++y) std::memset(expected.row(y) + 4, 0, 4);
    for (uint32_t flags : {0u, QFAX_LOAD_SMALL_STEPS}) {
        SCOPED_TRACE(flags ? "small steps" : "full batches");
        KernelTempFile file(data.bytes);
        LoadSetup setup(64, 10, 68);
        setup.request.flags = flags;
        LoadCapture capture(64, 10);
        ASSERT_EQ(LoadTiles(setup, file.handle(), data, 32, 5, capture), 1);
        EXPECT_EQ(FirstDifferentRow(capture.image, expected), -1);
    }
}

// A tile without a byte count ends where its lines do, and the tile past
// the tables after it starts there, whatever its reads took beyond (coded
// data larger than one small read, so the reads differ between the step
// sizes): both step sizes give the same rows. After Group 3 lines the next
// tile starts over the RTC the lines did not need, which it skips; after
// Group 4 lines, inside the end of block, which it reports as damage.
TEST_F(TiledLoadTest, ATilePastTheTablesStartsWhereTheLinesBeforeItEnded) {
    const Bitmap image = MakeNoise(512, 40, 0.3, 29);
    for (int32_t format : {66, 68}) {
        TiledData data;
        AppendTile(data, QfaxEncodePage(Crop(image, 0, 0, 256, 40), format));
        const std::vector<uint8_t> next = QfaxEncodePage(Crop(image, 256, 0, 256, 40), format);
        ASSERT_GT(data.bytes.size(), 2048u);
        data.bytes.insert(data.bytes.end(), next.begin(), next.end());
        Bitmap first;
        for (uint32_t flags : {0u, QFAX_LOAD_SMALL_STEPS}) {
            SCOPED_TRACE(std::to_string(format) + (flags ? " small steps" : ""));
            KernelTempFile file(data.bytes);
            LoadSetup setup(512, 40, format);
            setup.request.flags = flags;
            LoadCapture capture(512, 40);
            TileLayout layout{256, 40, data.offsets.data(), nullptr, 1};
            ASSERT_EQ(
                Q_LoadTiledFax(&setup.request, file.handle(), &setup.desc, &layout, &setup.details,
                               &setup.bitmap, LoadCapture::Callback, 1, capture.user(), nullptr),
                1);
            EXPECT_EQ(setup.request.status, format == 66 ? 1 : -62);
            if (format == 66) {
                EXPECT_EQ(FirstDifferentRow(capture.image, image), -1);
            }
            if (flags == 0) first = capture.image;
            EXPECT_EQ(FirstDifferentRow(capture.image, first), -1);
        }
    }
}

// Grid tiles without byte counts read about what their lines take, not a
// full small read each: tiles of a few bytes (byte-aligned lines with no
// padding after them, so that each starts where the lines before it end),
// one listed and the rest past the tables, are each read within a limit of
// 64 bytes; the image is whole.
TEST_F(TiledLoadTest, GridTilesWithoutCountsReadAboutWhatTheirLinesTake) {
    const Bitmap image = MakeStrokes(128, 4, 31);
    TiledData data;
    for (int x = 0; x < 128; x += 16)
        AppendTile(data, QfaxEncode(Crop(image, x, 0, 16, 4), 162, 2), 0);
    for (uint32_t flags : {0u, QFAX_LOAD_SMALL_STEPS}) {
        SCOPED_TRACE(flags ? "small steps" : "full batches");
        KernelTempFile file(data.bytes);
        LoadSetup setup(128, 4, 162);
        setup.request.flags = flags;
        LoadCapture capture(128, 4);
        TileLayout layout{16, 4, data.offsets.data(), nullptr, 1};
        kernel_testing::Reset();
        kernel_testing::SetLogging(true);
        ASSERT_EQ(
            Q_LoadTiledFax(&setup.request, file.handle(), &setup.desc, &layout, &setup.details,
                           &setup.bitmap, LoadCapture::Callback, 1, capture.user(), nullptr),
            1);
        std::vector<intptr_t> asked;
        for (const auto& record : kernel_testing::CallLog())
            if (record.service == Service::ReadFile) asked.push_back(record.args[2]);
        kernel_testing::SetLogging(false);
        EXPECT_EQ(setup.request.status, 1);
        EXPECT_EQ(FirstDifferentRow(capture.image, image), -1);
        EXPECT_GE(asked.size(), 8u);
        EXPECT_LE(asked.size(), 16u);
        for (intptr_t n : asked) EXPECT_LE(n, 64);
    }
}

// The busiest line a 199999-pixel tile can hold (200000 runs, 400004 bytes)
// comes from one decoder call into the line buffer, also when the bitmap is
// narrow; the callback gets it cut to the bitmap.
TEST_F(TiledLoadTest, TheBusiestTileLineFitsTheLineBuffer) {
    Bitmap source(199999, 2);
    for (int x = 0; x < source.width; x += 2) source.set(x, 0, true);
    for (int x = 1; x < source.width; x += 2) source.set(x, 1, true);
    for (int32_t format : {68, 162}) {
        SCOPED_TRACE(format);
        TiledData data = BuildTiles(source, 199999, 2, format, false);
        KernelTempFile file(data.bytes);
        LoadSetup setup(100, 2, format);
        LoadCapture capture(100, 2);
        ASSERT_EQ(LoadTiles(setup, file.handle(), data, 199999, 2, capture), 1);
        EXPECT_EQ(setup.request.status, 1);
        EXPECT_EQ(capture.badLines, 0) << capture.firstBadLine;
        EXPECT_EQ(FirstDifferentRow(capture.image, Crop(source, 0, 0, 100, 2)), -1);
    }
}

// The strip bitmap is only as high as the bitmap: a tile height far past
// it (here close to 2^32) loads a grid as usual.
TEST_F(TiledLoadTest, AGridWithAHugeTileHeightLoads) {
    const Bitmap image = MakeStrokes(32, 20, 14);
    TiledData data = BuildTiles(image, 16, 20, 68, false);
    KernelTempFile file(data.bytes);
    LoadSetup setup(32, 20, 68);
    LoadCapture capture(32, 20);
    ASSERT_EQ(LoadTiles(setup, file.handle(), data, 16, 0xFFFFFFF0u, capture), 1);
    EXPECT_EQ(setup.request.status, 1);
    EXPECT_EQ(FirstDifferentRow(capture.image, image), -1);
}

// A tile whose offset plus dataOffset lies beyond what the kernel's 32-bit
// seek reaches is not read from wherever the file stands: its rows are
// white, the status reads -62, and the later tiles keep their places; in a
// strip layout, in a grid, in strips wider than the bitmap (coded or raw),
// in full batches and in small steps. Every line has the image's width.
TEST_F(TiledLoadTest, ATileBeyondTheSeekRangeIsWhite) {
    const Bitmap image = MakeNoise(64, 30, 0.3, 15);
    struct Layout {
        uint32_t tileWidth;
        bool raw;
    };
    for (const Layout l :
         {Layout{64, false}, Layout{32, false}, Layout{72, false}, Layout{72, true}}) {
        for (uint32_t flags : {0u, QFAX_LOAD_SMALL_STEPS}) {
            SCOPED_TRACE("tile width " + std::to_string(l.tileWidth) + (l.raw ? " raw" : "") +
                         (flags ? " small steps" : ""));
            TiledData data = BuildTiles(image, static_cast<int>(l.tileWidth), 10, 162, false);
            // The last tile of tile row 1.
            const size_t across = (64 + l.tileWidth - 1) / l.tileWidth;
            const size_t cut = 2 * across - 1;
            data.offsets[cut] = 0xFFFFFFF0u;
            std::vector<uint8_t> raw(data.offsets.size(), 0);
            raw[cut] = l.raw ? 1 : 0;
            KernelTempFile file(data.bytes);
            LoadSetup setup(64, 30, 162);
            setup.request.flags = flags;
            LoadCapture capture(64, 30);
            kernel_testing::Reset();
            ASSERT_EQ(LoadTiles(setup, file.handle(), data, l.tileWidth, 10, capture, raw.data()),
                      1);
            EXPECT_EQ(setup.request.status, -62);
            EXPECT_EQ(capture.badLines, 0) << capture.firstBadLine;
            Bitmap expected = image;
            const int from = across == 1 ? 0 : 64 - static_cast<int>(l.tileWidth);
            for (int y = 10; y < 20; ++y)
                for (int x = from; x < 64; ++x) expected.set(x, y, false);
            EXPECT_EQ(FirstDifferentRow(capture.image, expected), -1);
            EXPECT_EQ(CallCount(Service::SeekFile), data.offsets.size() - 1);
            EXPECT_EQ(capture.batches.back().firstRow + capture.batches.back().rowCount, 30);
            EXPECT_EQ(capture.batches.back().flags & 0x8u, 0x8u);
        }
    }
}

}  // namespace
}  // namespace qfax::test
