// Q_SaveTiledFax: tile offsets and sizes, padding, the uncompressed
// fallback, row order, failures and refusals. Saved tiles are checked by
// decoding them with libtiff, or byte for byte against our encoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>

#include "kernel/kernel_testing.h"
#include "tests/support/kernel_fixture.h"
#include "tests/support/qfax_encode.h"
#include "tests/tiled/tiled_support.h"

namespace qfax::test {
namespace {

class TiledSaveTest : public KernelFixture {};

// The uint64_t start value makes the addition run in 64 bits, so the sum cannot wrap at 32 bits
// before it is compared with a total.
uint64_t Sum(const std::vector<uint32_t>& values) {
    return std::accumulate(values.begin(), values.end(), uint64_t{0});
}

// Every tile, decoded by libtiff, is its cut of the image padded white.
void ExpectTilesDecodeTo(const std::vector<uint8_t>& file, const std::vector<uint32_t>& offsets,
                         const std::vector<uint32_t>& counts, const Bitmap& image, int tileWidth,
                         int tileHeight, int32_t formatCode, bool lsbFirst) {
    // Rounds up, so a partly covered last column counts: a 20-pixel image in 16-pixel tiles is 2
    // across. Tile 3 of that grid then starts at x 16, one tile height down, because tiles are
    // numbered left to right and then down.
    const int across = (image.width + tileWidth - 1) / tileWidth;
    for (size_t i = 0; i < offsets.size(); ++i) {
        const int x = static_cast<int>(i % across) * tileWidth;
        const int y = static_cast<int>(i / across) * tileHeight;
        Bitmap tile;
        // A failed ASSERT leaves this helper and not the calling test, so checks after the call
        // still run.
        ASSERT_TRUE(DecodeTileWithLibtiff(Slice(file, offsets[i], counts[i]), tileWidth, tileHeight,
                                          formatCode, lsbFirst, tile))
            << "tile " << i;
        EXPECT_EQ(FirstDifferentRow(tile, Crop(image, x, y, tileWidth, tileHeight)), -1)
            << "tile " << i;
    }
}

// Four strips cover 35 rows, so the last one holds 5 image rows and 5 white ones. The file is
// filled with 0xEE beforehand and positioned at byte 5, which with a gap of 3 puts the first tile
// at 8 and makes skipped bytes recognisable.
TEST_F(TiledSaveTest, StripsFollowOneAnotherWithTheGapLeftUntouched) {
    const Bitmap image = MakeNoise(40, 35, 0.2, 11);
    KernelTempFile file(std::vector<uint8_t>(4096, 0xEE), true);
    KernelSeekFile(file.handle(), 5, 0);
    std::vector<uint32_t> offsets(4), counts(4);
    // The last field is the tile count that LoadTiles fills in for loading. It stays 0 here, as
    // the saver works the grid out from the bitmap and the tile size.
    TileLayout layout{40, 10, offsets.data(), counts.data(), 0};
    RowSource source(image);
    uint32_t total = 0;
    ASSERT_EQ(SaveTiles(source, file.handle(), layout, nullptr, 3, 68, 0, &total), 1);
    file.Close();

    EXPECT_EQ(offsets[0], 8u);
    for (size_t i = 1; i < offsets.size(); ++i)
        EXPECT_EQ(offsets[i], offsets[i - 1] + counts[i - 1] + 3);
    EXPECT_EQ(total, Sum(counts)) << "totalOut sums the tiles, gaps not included";
    const std::vector<uint8_t> bytes = file.Bytes();
    // The 3 bytes before a tile must keep the old fill, which shows that the gap is stepped over
    // and not written.
    for (uint32_t offset : offsets)
        for (uint32_t g = offset - 3; g < offset; ++g)
            EXPECT_EQ(bytes[g], 0xEE) << "gap byte " << g;
    ExpectTilesDecodeTo(bytes, offsets, counts, image, 40, 10, 68, false);
    EXPECT_EQ(source.releases, 1);
    // SaveTiles passes 5 and Prepare adds 1000 to it, so 1005 proves that the changed value
    // reached the request.
    EXPECT_EQ(source.request.rowValue1, 1005u) << "the value PrepareSaveRows handed back";
}

struct PaddingCase {
    const char* name;
    int width, height, tileWidth, tileHeight;
    int32_t formatCode;
    bool blackIsOne;
    // Bit 0 selects least significant bit first, which the test hands on to the decoder as
    // lsbFirst.
    uint32_t encoderFlags;
};
void PrintTo(const PaddingCase& c, std::ostream* os) { *os << c.name; }

class TiledSavePadding : public TiledSaveTest, public ::testing::WithParamInterface<PaddingCase> {};

// RowSource puts junk right of the image that reads black, in both polarities, so a tile decodes
// as white there only if the saver clears those pixels itself.
TEST_P(TiledSavePadding, TilesPastTheImageArePaddedWhite) {
    const PaddingCase& c = GetParam();
    const Bitmap image = MakeNoise(c.width, c.height, 0.4, 5);
    // Both directions round up, and the tables need an entry for each tile because the saver fills
    // them without knowing their length. For 50 x 21 in 24 x 5 tiles that is 3 * 5 = 15 entries.
    const size_t tiles = static_cast<size_t>((c.width + c.tileWidth - 1) / c.tileWidth) *
                         static_cast<size_t>((c.height + c.tileHeight - 1) / c.tileHeight);
    std::vector<uint32_t> offsets(tiles), counts(tiles);
    TileLayout layout{static_cast<uint32_t>(c.tileWidth), static_cast<uint32_t>(c.tileHeight),
                      offsets.data(), counts.data(), 0};
    KernelTempFile file({}, true);
    RowSource source(image, c.blackIsOne);
    ASSERT_EQ(SaveTiles(source, file.handle(), layout, nullptr, 0, c.formatCode, c.encoderFlags),
              1);
    file.Close();
    ExpectTilesDecodeTo(file.Bytes(), offsets, counts, image, c.tileWidth, c.tileHeight,
                        c.formatCode, (c.encoderFlags & 1) != 0);
}

// In the 20 x 13 grids the right column has 4 image pixels and 12 of padding, and the lower row
// has 5 image rows and 3 of padding. The last case has a tile wider than the whole image, so
// padding occurs in a single column too.
INSTANTIATE_TEST_SUITE_P(
    Layouts, TiledSavePadding,
    ::testing::Values(PaddingCase{"grid_g4", 20, 13, 16, 8, 68, true, 0},
                      PaddingCase{"grid_g3_inverted", 20, 13, 16, 8, 66, false, 0},
                      PaddingCase{"grid_g3_2d_inverted_lsb", 50, 21, 24, 5, 67, false, 1},
                      PaddingCase{"wide_strip_rle_inverted", 10, 7, 13, 3, 162, false, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Tile 0 is white (one coded byte with byte padding: as large as its raw
// row), tile 1 alternates (coding makes it larger).
struct FallbackCase {
    const char* name;
    uint32_t encoderFlags;
    // The flags expected after the save, one per tile: 1 for a tile stored uncompressed, 0 for one
    // left coded.
    std::vector<uint8_t> rawFlags;
};
void PrintTo(const FallbackCase& c, std::ostream* os) { *os << c.name; }

class TiledSaveFallback : public TiledSaveTest,
                          public ::testing::WithParamInterface<FallbackCase> {};

// An 8 x 1 tile takes one byte uncompressed, and the fallback applies only when the coded form is
// strictly larger. Either way both tiles end up one byte long, so the flags and the stored bytes
// tell the two outcomes apart.
TEST_P(TiledSaveFallback, LargerTilesAreRewrittenUncompressed) {
    const FallbackCase& c = GetParam();
    const Bitmap image = BitmapOfRows(16, {{0x00, 0x55}});
    std::vector<uint32_t> offsets(2), counts(2);
    // The start value 9 is neither flag value, so a 0 afterwards shows that the saver writes the
    // flag for coded tiles as well.
    std::vector<uint8_t> raw = {9, 9};
    TileLayout layout{8, 1, offsets.data(), counts.data(), 0};
    KernelTempFile file({}, true);
    RowSource source(image);
    uint32_t total = 0;
    ASSERT_EQ(SaveTiles(source, file.handle(), layout, raw.data(), 0, 162, c.encoderFlags, &total),
              1);
    file.Close();
    const std::vector<uint8_t> bytes = file.Bytes();

    EXPECT_EQ(raw, c.rawFlags);
    EXPECT_EQ(counts, (std::vector<uint32_t>{1, 1}));
    // Tile 1 must begin right after the single stored byte, even when tile 0 was first coded
    // longer and then rewritten.
    EXPECT_EQ(offsets[1], offsets[0] + 1);
    EXPECT_EQ(total, 2u);
    const std::vector<uint8_t> white = QfaxEncode(BitmapOfRows(8, {{0x00}}), 162, c.encoderFlags);
    // A white row is 00 when stored raw. Otherwise it must equal our encoder's output for the same
    // flags.
    EXPECT_EQ(Slice(bytes, offsets[0], 1), c.rawFlags[0] ? HexBytes("00") : white);
    EXPECT_EQ(Slice(bytes, offsets[1], 1), HexBytes("55"));
}

INSTANTIATE_TEST_SUITE_P(Sizes, TiledSaveFallback,
                         ::testing::Values(FallbackCase{"equal_size_stays_coded", 2, {0, 1}},
                                           FallbackCase{"larger_goes_raw", 0, {1, 1}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TiledSaveTest, UncompressedTilesPastTheImageHoldZeroBytes) {
    // A noisy 12 x 3 image in 16 x 4 tiles: the fallback rows carry white
    // (0 bits) right of the image and in the row below it.
    const Bitmap image = BitmapOfRows(12, {{0xAA, 0xA0}, {0x55, 0x50}, {0xAA, 0xA0}});
    std::vector<uint32_t> counts(1);
    std::vector<uint8_t> raw(1);
    // The offsets table may be left out. The single tile starts at byte 0, so the test can find it
    // without one.
    TileLayout layout{16, 4, nullptr, counts.data(), 0};
    KernelTempFile file({}, true);
    // With false the source delivers inverted rows, so the raw rows must be turned back to 1 for
    // black before they are stored.
    RowSource source(image, false);
    ASSERT_EQ(SaveTiles(source, file.handle(), layout, raw.data(), 0, 66), 1);
    file.Close();
    EXPECT_EQ(raw[0], 1);
    // A 16-pixel row is 2 bytes and the tile has 4 rows, which makes 8 bytes although the image
    // has only 3 rows.
    EXPECT_EQ(counts[0], 8u);
    EXPECT_EQ(Slice(file.Bytes(), 0, 8), HexBytes("AAA0 5550 AAA0 0000"));
}

// The first save supplies both tables and gives the reference. The second leaves out the byte
// counts and must still reach the same offsets and total, so the saver has to track tile sizes
// elsewhere. Size, gap and format must match between the two saves for the comparison to hold.
TEST_F(TiledSaveTest, OffsetsWithoutByteCountsUseATableOfTheirOwn) {
    const Bitmap image = MakeStrokes(64, 30, 3);
    std::vector<uint32_t> expected(6), counts(6), offsets(6);
    {
        TileLayout layout{32, 10, expected.data(), counts.data(), 0};
        KernelTempFile file({}, true);
        RowSource source(image);
        ASSERT_EQ(SaveTiles(source, file.handle(), layout, nullptr, 2, 68), 1);
    }
    TileLayout layout{32, 10, offsets.data(), nullptr, 0};
    KernelTempFile file({}, true);
    RowSource source(image);
    uint32_t total = 0;
    ASSERT_EQ(SaveTiles(source, file.handle(), layout, nullptr, 2, 68, 0, &total), 1);
    EXPECT_EQ(offsets, expected);
    // The table the saver uses in place of the missing one must not be left in the caller's
    // layout.
    EXPECT_EQ(layout.byteCounts, nullptr);
    EXPECT_EQ(total, Sum(counts));
}

TEST_F(TiledSaveTest, BottomUpBitmapsAreFetchedFromTheLastRow) {
    // The request's bitmap says orientation 4; the bitmap the row functions
    // fetch from gives the geometry: 16 x 6 in 8 x 4 tiles.
    const Bitmap image = MakeNoise(16, 6, 0.5, 9);
    RowSource source(image);
    // RowSource has already copied the 16 x 6 record into workBitmap, so this changes the
    // request's bitmap alone. If the saver took its geometry from the request, it would see 8 x 3.
    KernelSetupBitmapRecord(&source.bitmap, 164, 8, 3, 1);
    source.bitmap.orientation = 4;
    source.useWorkBitmap = true;
    std::vector<uint32_t> offsets(4), counts(4);
    TileLayout layout{8, 4, offsets.data(), counts.data(), 0};
    KernelTempFile file({}, true);
    ASSERT_EQ(SaveTiles(source, file.handle(), layout, nullptr, 0, 68), 1);
    file.Close();

    // Rows are fetched afresh for each tile: both tiles of the upper row ask for 5 to 2, both of
    // the lower row for 1 and 0. The two padding rows of the lower tiles cause no fetch.
    EXPECT_EQ(source.fetched, (std::vector<int32_t>{5, 4, 3, 2, 5, 4, 3, 2, 1, 0, 1, 0}));
    Bitmap flipped(16, 6);
    // Fetching from the last row up turns the picture over, so the expected image is the source
    // with its rows in reverse.
    for (int y = 0; y < 6; ++y) std::memcpy(flipped.row(y), image.row(5 - y), flipped.stride());
    ExpectTilesDecodeTo(file.Bytes(), offsets, counts, flipped, 8, 4, 68, false);
}

TEST_F(TiledSaveTest, AFailedFetchEndsTheTileInProgressAndStops) {
    const Bitmap image = MakeNoise(16, 12, 0.3, 2);
    RowSource source(image);
    // Fetches count from 0 and a strip takes four, so calls 0 to 3 fill strip 0, calls 4 and 5
    // succeed in strip 1, and call 6 fails.
    source.failFetch = 6;  // the third row of the second strip
    std::vector<uint32_t> offsets(3, 0xDEAD), counts(3, 0xBEEF);
    TileLayout layout{16, 4, offsets.data(), counts.data(), 0};
    KernelTempFile file({}, true);
    uint32_t total = 0;
    EXPECT_EQ(SaveTiles(source, file.handle(), layout, nullptr, 0, 68, 0, &total), -77);
    file.Close();
    const std::vector<uint8_t> bytes = file.Bytes();

    // The tile in progress is closed with the two rows it had and is not padded to four, so its
    // bytes equal a two-row encoding.
    const std::vector<uint8_t> partial = QfaxEncode(Crop(image, 0, 4, 16, 2), 68, 0);
    EXPECT_EQ(counts[1], partial.size());
    // The broken tile's offset entry is never filled in, so its place is worked out from the end
    // of tile 0.
    EXPECT_EQ(Slice(bytes, offsets[0] + counts[0], counts[1]), partial);
    EXPECT_EQ(bytes.size(), offsets[0] + counts[0] + counts[1]) << "no later tile written";
    EXPECT_EQ(counts[2], 0xBEEFu);
    EXPECT_EQ(offsets[1], 0xDEADu);
    EXPECT_EQ(offsets[2], 0xDEADu);
    // The total includes the bytes of the unfinished tile, matching what is in the file.
    EXPECT_EQ(total, counts[0] + counts[1]);
    EXPECT_EQ(source.releases, 1);
}

struct RefusalCase {
    const char* name;
    uint32_t tileWidth, tileHeight;
    int width;
    bool withRawFlags;
    int32_t prepareResult;
    int32_t expected;
    // How often PrepareSaveRows must run: 0 when the arguments alone are refused, 1 when the
    // refusal needs the bitmap or comes from the prepare call itself.
    int prepares;
};
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class TiledSaveRefusal : public TiledSaveTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(TiledSaveRefusal, NothingIsWritten) {
    const RefusalCase& c = GetParam();
    RowSource source(Bitmap(c.width, 8));
    source.prepareResult = c.prepareResult;
    std::vector<uint32_t> offsets(4, 0xDEAD);
    std::vector<uint8_t> raw(4, 9);
    TileLayout layout{c.tileWidth, c.tileHeight, offsets.data(), nullptr, 0};
    KernelTempFile file({}, true);
    uint32_t total = 0xFEED;
    EXPECT_EQ(SaveTiles(source, file.handle(), layout, c.withRawFlags ? raw.data() : nullptr, 0, 68,
                        0, &total),
              c.expected);
    file.Close();
    EXPECT_EQ(source.prepares, c.prepares);
    // Releases must match prepares even when prepare returns an error, so the saver calls release
    // after a failed prepare as well.
    EXPECT_EQ(source.releases, c.prepares);
    EXPECT_EQ(kernel_testing::CallCount(kernel_testing::Service::AllocMemory), 0u);
    EXPECT_TRUE(file.Bytes().empty());
    EXPECT_EQ(offsets[0], 0xDEADu);
    EXPECT_EQ(raw[0], 9);
    // A refused call leaves the total as it was, unlike a failed fetch, after which the bytes
    // written so far are reported.
    EXPECT_EQ(total, 0xFEEDu);
}

// Two columns of 12 pixels are refused because the second would not begin on a byte boundary. That
// depends on the image width, so it shows only after prepare has run.
INSTANTIATE_TEST_SUITE_P(
    Cases, TiledSaveRefusal,
    ::testing::Values(RefusalCase{"tile_width_0", 0, 8, 16, false, 1, -13, 0},
                      RefusalCase{"tile_height_0", 8, 0, 16, false, 1, -13, 0},
                      RefusalCase{"tile_width_200000", 200000, 8, 16, false, 1, -13, 0},
                      RefusalCase{"raw_flags_without_byte_counts", 8, 8, 16, true, 1, -13, 0},
                      RefusalCase{"columns_of_12", 12, 8, 24, false, 1, -13, 1},
                      RefusalCase{"prepare_fails", 8, 8, 16, false, -3, -3, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// With one column no tile starts inside a byte, so a width of 12, refused for two columns, is
// accepted. The 9 rows make three strips, the last with one image row and three white ones.
TEST_F(TiledSaveTest, AOneColumnLayoutTakesAnyTileWidth) {
    const Bitmap image = MakeNoise(12, 9, 0.3, 4);
    std::vector<uint32_t> offsets(3), counts(3);
    TileLayout layout{12, 4, offsets.data(), counts.data(), 0};
    KernelTempFile file({}, true);
    RowSource source(image);
    ASSERT_EQ(SaveTiles(source, file.handle(), layout, nullptr, 0, 66), 1);
    file.Close();
    ExpectTilesDecodeTo(file.Bytes(), offsets, counts, image, 12, 4, 66, false);
}

// An uncompressed row that cannot be written in full ends the save with -5
// at once: the tile is marked, its entry keeps the coded size, and the end
// step still releases everything. (Byte padding: a white 8-pixel row codes
// to one byte and stays coded.)
TEST_F(TiledSaveTest, AShortUncompressedWriteGivesMinusFive) {
    const Bitmap image = BitmapOfRows(24, {{0x00, 0x55, 0x00}});
    std::vector<uint32_t> offsets(3), counts(3, 0xBEEF);
    std::vector<uint8_t> raw(3, 9);
    TileLayout layout{8, 1, offsets.data(), counts.data(), 0};
    // The ordinal, from 1, of the write that stores the uncompressed row. The first, successful
    // save finds it, and the second save is made to fall short at that write.
    uint64_t rawWrite = 0;
    {
        KernelTempFile file({}, true);
        RowSource source(image);
        kernel_testing::SetLogging(true);
        ASSERT_EQ(SaveTiles(source, file.handle(), layout, raw.data(), 0, 162, 2), 1);
        uint64_t writes = 0;
        bool steppedBack = false;
        for (const auto& record : kernel_testing::CallLog()) {
            // A seek by a negative distance is the saver going back over the coded bytes, so the
            // next write is the uncompressed row. Only the first such write is kept.
            if (record.service == kernel_testing::Service::SeekFile && record.args[1] < 0)
                steppedBack = true;
            if (record.service != kernel_testing::Service::WriteFile) continue;
            ++writes;
            if (steppedBack && rawWrite == 0) rawWrite = writes;
        }
        kernel_testing::SetLogging(false);
        // Exactly one tile may fall back, otherwise the step back found above could belong to
        // another tile.
        ASSERT_EQ(raw, (std::vector<uint8_t>{0, 1, 0}));
        ASSERT_GT(rawWrite, 0u);
    }
    const uint32_t coded =
        static_cast<uint32_t>(QfaxEncode(BitmapOfRows(8, {{0x55}}), 162, 2).size());
    // The raw row is one byte, so a coded size above 1 lets the later check on counts[1] tell the
    // two sizes apart.
    ASSERT_GT(coded, 1u);
    std::fill(counts.begin(), counts.end(), 0xBEEF);
    kernel_testing::Reset();
    KernelTempFile file({}, true);
    RowSource source(image);
    // Both saves have the same input and flags and so make the same sequence of writes, which is
    // why the ordinal from the first one picks the right write here.
    kernel_testing::LimitTransfer(kernel_testing::Service::WriteFile, 0, rawWrite);
    uint32_t total = 0;
    EXPECT_EQ(SaveTiles(source, file.handle(), layout, raw.data(), 0, 162, 2, &total), -5);
    EXPECT_EQ(raw[1], 1);
    EXPECT_EQ(counts[1], coded);
    EXPECT_EQ(counts[2], 0xBEEFu) << "no later tile";
    EXPECT_EQ(source.releases, 1);
}

// An encoder that cannot start (its blocks cannot be allocated) ends the
// save with -1; the tile it was for keeps its entry as it was, and totalOut
// sums the tiles written.
TEST_F(TiledSaveTest, AnEncoderThatCannotStartLeavesItsTileUncounted) {
    const Bitmap image = MakeNoise(16, 12, 0.3, 2);
    std::vector<uint32_t> offsets(3), counts(3);
    TileLayout layout{16, 4, offsets.data(), counts.data(), 0};
    uint64_t perTile = 0;
    {
        KernelTempFile file({}, true);
        RowSource source(image);
        ASSERT_EQ(SaveTiles(source, file.handle(), layout, nullptr, 0, 68), 1);
        // One allocation is the row buffer and the rest divide evenly over three tiles. Both
        // tables are supplied, so no temporary table enters the count.
        perTile = (kernel_testing::AllocationCount() - 1) / 3;  // after the row buffer
        ASSERT_GT(perTile, 0u);
    }
    kernel_testing::Reset();
    std::fill(counts.begin(), counts.end(), 0xBEEF);
    KernelTempFile file({}, true);
    RowSource source(image);
    // Skips the row buffer and all blocks of tile 0. If a tile took 2 blocks, this would be
    // allocation 1 + 2 + 1 = 4.
    kernel_testing::FailAllocation(1 + perTile + 1);  // the first block of tile 1
    uint32_t total = 0;
    EXPECT_EQ(SaveTiles(source, file.handle(), layout, nullptr, 0, 68, 0, &total), -1);
    EXPECT_NE(counts[0], 0xBEEFu);
    EXPECT_EQ(counts[1], 0xBEEFu);
    EXPECT_EQ(counts[2], 0xBEEFu);
    EXPECT_EQ(total, counts[0]);
    EXPECT_EQ(source.releases, 1);
}

// The grid comes from the bitmap PrepareSaveRows hands back, and its sizes
// are taken in 64 bits: a negative width or height, or a grid whose tile
// count or uncompressed tile size does not fit 32 bits, is refused (-13)
// after the rows are released and before anything is allocated; a temporary
// table that cannot be allocated gives -1. Nothing is fetched or written.
struct GeometryCase {
    const char* name;
    int32_t width, height;
    uint32_t tileWidth, tileHeight;
    // Without counts the saver needs a temporary table, and with raw flags the uncompressed tile
    // size matters, so these select which limit a case meets.
    bool withCounts, withRawFlags;
    int32_t expected;
};
void PrintTo(const GeometryCase& c, std::ostream* os) { *os << c.name; }

class TiledSaveGeometry : public TiledSaveTest,
                          public ::testing::WithParamInterface<GeometryCase> {};

TEST_P(TiledSaveGeometry, RefusedBeforeAnythingIsWritten) {
    const GeometryCase& c = GetParam();
    RowSource source(MakeNoise(16, 8, 0.3, 1));
    source.useWorkBitmap = true;
    // Only the record's size is changed, and the pixels stay 16 x 8. This works because no case
    // gets as far as fetching a row.
    source.workBitmap.width = c.width;
    source.workBitmap.height = c.height;
    std::vector<uint32_t> offsets(4, 0xDEAD), counts(4, 0xBEEF);
    std::vector<uint8_t> raw(4, 9);
    TileLayout layout{c.tileWidth, c.tileHeight, offsets.data(),
                      c.withCounts ? counts.data() : nullptr, 0};
    KernelTempFile file({}, true);
    EXPECT_EQ(
        SaveTiles(source, file.handle(), layout, c.withRawFlags ? raw.data() : nullptr, 0, 68),
        c.expected);
    file.Close();
    EXPECT_EQ(source.prepares, 1);
    EXPECT_EQ(source.releases, 1);
    // The -1 case is left out because there the allocation itself is attempted and fails.
    if (c.expected == -13) {
        EXPECT_EQ(kernel_testing::CallCount(kernel_testing::Service::AllocMemory), 0u);
    }
    EXPECT_TRUE(source.fetched.empty());
    EXPECT_TRUE(file.Bytes().empty());
    EXPECT_EQ(offsets[0], 0xDEADu);
    EXPECT_EQ(raw[0], 9);
}

// "tile_count" gives 2^28 columns by almost 2^31 rows, far past 32 bits. "temporary_table" gives
// 8192 * 262144 = 2^31 tiles, a count that fits, but at 4 bytes an entry the table needs 8 GiB.
// "uncompressed_tile" needs 2 bytes * 0xFFFFFFFF rows, about twice what 32 bits hold.
INSTANTIATE_TEST_SUITE_P(
    Sizes, TiledSaveGeometry,
    ::testing::Values(GeometryCase{"negative_width", -16, 8, 8, 4, true, false, -13},
                      GeometryCase{"negative_height", 16, -1, 8, 4, true, false, -13},
                      GeometryCase{"tile_count", INT32_MAX, INT32_MAX, 8, 1, true, false, -13},
                      GeometryCase{"temporary_table", 65536, 1 << 18, 8, 1, false, false, -1},
                      GeometryCase{"uncompressed_tile", 16, 8, 16, 0xFFFFFFFFu, true, true, -13}),
    [](const auto& info) { return std::string(info.param.name); });

// A gap the kernel's signed seek cannot take, and a request without its
// row functions, are refused before anything is prepared.
TEST_F(TiledSaveTest, AnUnseekableGapOrMissingRowFunctionsAreRefused) {
    RowSource source(MakeNoise(16, 8, 0.3, 1));
    std::vector<uint32_t> offsets(2, 0xDEAD), counts(2, 0xBEEF);
    TileLayout layout{8, 8, offsets.data(), counts.data(), 0};
    KernelTempFile file({}, true);
    // 0x80000000 is one more than the largest signed 32-bit value, 2147483647.
    EXPECT_EQ(SaveTiles(source, file.handle(), layout, nullptr, 0x80000000u, 68), -13);
    // The gap is now valid, so the missing fetch function is the sole reason for the second
    // refusal. The prepare count below covers both calls.
    source.request.FetchSaveRows = nullptr;
    EXPECT_EQ(SaveTiles(source, file.handle(), layout, nullptr, 0, 68), -13);
    file.Close();
    EXPECT_EQ(source.prepares, 0);
    EXPECT_TRUE(file.Bytes().empty());
    EXPECT_EQ(offsets[0], 0xDEADu);
}

// A work bitmap without pixels makes a grid of no tiles: nothing is written
// and the tables, which hold no entries, are not touched.
TEST_F(TiledSaveTest, AnEmptyImageWritesNoTiles) {
    for (const auto& [width, height] : {std::pair{0, 8}, std::pair{16, 0}}) {
        SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
        RowSource source(MakeNoise(16, 8, 0.3, 1));
        source.useWorkBitmap = true;
        source.workBitmap.width = width;
        source.workBitmap.height = height;
        // Single variables can stand in for the tables because a grid of no tiles has no entry to
        // write. The total starts at 77 to show that it is set to 0, as this is a success and not
        // a refusal.
        uint32_t offset = 0xDEAD, count = 0xBEEF, total = 77;
        uint8_t raw = 9;
        TileLayout layout{8, 8, &offset, &count, 0};
        KernelTempFile file({}, true);
        // The gap of 4 belongs to a tile, so without tiles the file stays empty.
        EXPECT_EQ(SaveTiles(source, file.handle(), layout, &raw, 4, 68, 0, &total), 1);
        file.Close();
        EXPECT_TRUE(file.Bytes().empty());
        EXPECT_TRUE(source.fetched.empty());
        EXPECT_EQ(offset, 0xDEADu);
        EXPECT_EQ(count, 0xBEEFu);
        EXPECT_EQ(raw, 9);
        EXPECT_EQ(total, 0u);
        EXPECT_EQ(source.releases, 1);
    }
}

}  // namespace
}  // namespace qfax::test
