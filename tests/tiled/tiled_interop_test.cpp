// Tiled loading and saving against libtiff as the container: TIFFs whose
// strips and tiles libtiff's tiffcp coded load through Q_LoadTiledFax, with
// the offsets and byte counts of their tags, to exactly libtiff's own
// decoding; and tiles and strips coded by Q_SaveTiledFax, put into TIFFs
// with libtiff's raw-write calls at our offsets and byte counts, decode with
// libtiff to exactly the saved image, uncompressed tiles included.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/corpus.h"
#include "tests/support/kernel_fixture.h"
#include "tests/support/tiff_oracle.h"
#include "tests/support/tiled_tiff.h"
#include "tests/tiled/tiled_support.h"

namespace qfax::test {
namespace {

// The plain test at the end uses this fixture directly; the parameterised suites derive from it
// and add their case.
class TiledInterop : public KernelFixture {};

// The loads take the corpus pages that between them have an odd width (a
// last tile column cut inside a byte), widths whose joined batches hold
// fewer rows than a tile, and a page smaller than one tile.
bool LoadPage(const Corpus& corpus, const std::string& name, Bitmap& page) {
    return ReadPbm(corpus.Page(name), page);
}

// The case's name, then the corpus's.
template <typename Case>
std::string CaseOnCorpus(const ::testing::TestParamInfo<std::tuple<Corpus, Case>>& info) {
    // gtest needs these names to be unique within a suite and made of letters, digits and
    // underscores. The corpus name keeps the same case apart when it runs on several corpora.
    return std::string(std::get<1>(info.param).name) + "_" + std::get<0>(info.param).name;
}

// The page as an uncompressed single-strip TIFF, tiffcp's input.
std::string UncompressedTiff(const Bitmap& page) {
    const std::string path = TempPath(".u.tif");
    // The bitmap's packed rows serve unchanged as the strip of an uncompressed min-is-white TIFF.
    // On success the caller owns the file and removes it; an empty path means failure.
    if (!WriteRawTiff(path, page.width, page.height, false, static_cast<uint32_t>(page.width),
                      static_cast<uint32_t>(page.height), kTiffNone, 0, false, {page.bits}))
        return "";
    return path;
}

struct TiffcpCase {
    const char* name;
    const char* coding;  // tiffcp -c
    bool lsbFirst;
    // Either rows per strip ("-r 100") or tiles with their width and length ("-t -w 256 -l 256").
    const char* layout;  // tiffcp layout options
};
// gtest finds this by overload and prints the case's name instead of the struct's raw bytes.
void PrintTo(const TiffcpCase& c, std::ostream* os) { *os << c.name; }

class TiledInteropLoad : public TiledInterop,
                         public ::testing::WithParamInterface<std::tuple<Corpus, TiffcpCase>> {};

// Takes a page through tiffcp to a coded TIFF, then reads that one file twice: libtiff decodes it
// to the expected image, and Q_LoadTiledFax loads it from the offsets and byte counts in the tags.
// The loader sees no TIFF structure, just the layout handed to it.
TEST_P(TiledInteropLoad, LibtiffPiecesLoadToLibtiffsImage) {
    const auto& [corpus, c] = GetParam();
    for (const std::string& name : corpus.PickedPages()) {
        SCOPED_TRACE(name);
        Bitmap page;
        ASSERT_TRUE(LoadPage(corpus, name, page));
        const std::string plain = UncompressedTiff(page);
        ASSERT_FALSE(plain.empty());
        const std::string coded = TempPath(".tif");
        // For the case tiles_g3_2d_lsb this gives "-c g3:2d -f lsb2msb -t -w 256 -l 256".
        const std::string arguments =
            std::string("-c ") + c.coding + (c.lsbFirst ? " -f lsb2msb " : " ") + c.layout;
        ASSERT_TRUE(RunTiffcp(arguments, plain, coded)) << arguments;
        std::remove(plain.c_str());

        TiffPieces pieces;
        Bitmap expected;
        std::string error;
        ASSERT_TRUE(ReadTiffPieces(coded, pieces, &error)) << error;
        ASSERT_TRUE(ReadTiffImage(coded, expected, &error)) << error;
        // Ties the expected image to the source page, so a difference found after the load points
        // at the loader and not at tiffcp's coding.
        EXPECT_EQ(FirstDifferentRow(expected, page), -1) << "libtiff's own round trip";
        // The load flags below are built from the case, so the file must really have the bit order
        // the case names.
        ASSERT_EQ(pieces.lsbFirst, c.lsbFirst);
        // Rounds up to count a partly filled last column: a width of 1728 in 256-pixel tiles gives
        // (1728 + 255) / 256 = 7. For strips the piece is as wide as the image, which gives 1.
        const size_t across =
            (static_cast<size_t>(pieces.width) + pieces.pieceWidth - 1) / pieces.pieceWidth;
        const size_t down =
            (static_cast<size_t>(pieces.height) + pieces.pieceHeight - 1) / pieces.pieceHeight;
        ASSERT_EQ(pieces.offsets.size(), across * down) << "one table entry per piece";
        const int32_t format = FormatCodeForTiff(pieces.compression, pieces.t4Options);
        // 0 would mean that tiffcp wrote a compression for which there is no format code.
        ASSERT_NE(format, 0);

        const int32_t file = KernelOpenFile(coded.c_str(), KERNEL_OPEN_READ | KERNEL_OPEN_BINARY,
                                            KERNEL_PERMISSION_READ);
        ASSERT_NE(file, -1);
        // Bit 0x8 goes with data coded least significant bit first. The tags hold positions from
        // the start of the file, so this use needs a stream data offset of 0.
        LoadSetup setup(pieces.width, pieces.height, format, 0x1 | (c.lsbFirst ? 0x8u : 0u));
        LoadCapture capture(pieces.width, pieces.height);
        // The layout points into the vectors of pieces, which must therefore outlive the load. The
        // last field is the number of entries the tables list.
        TileLayout layout{pieces.pieceWidth, pieces.pieceHeight, pieces.offsets.data(),
                          pieces.byteCounts.data(), static_cast<uint32_t>(pieces.offsets.size())};
        const int32_t result =
            Q_LoadTiledFax(&setup.request, file, &setup.desc, &layout, &setup.details,
                           &setup.bitmap, LoadCapture::Callback, 1, capture.user(), nullptr);
        // Closed and removed ahead of the checks, so a failed expectation leaves no file behind.
        KernelCloseFile(file);
        std::remove(coded.c_str());

        EXPECT_EQ(result, 1);
        // Checked apart from the result, because a load that met damaged or missing data can still
        // return 1 and show it only in the status.
        EXPECT_EQ(setup.request.status, 1);
        EXPECT_EQ(capture.badLines, 0) << capture.firstBadLine;
        EXPECT_EQ(FirstDifferentRow(capture.image, expected), -1);
        // The row counts of the batches must add up to the full height, which checks the delivery
        // itself and not just the picture.
        int32_t delivered = 0;
        for (const LoadBatch& batch : capture.batches) delivered += batch.rowCount;
        EXPECT_EQ(delivered, pieces.height);
    }
}

// Three codings in both bit orders, as strips of 100 rows and as 256 x 256 tiles, make twelve
// cases, each run on every corpus.
INSTANTIATE_TEST_SUITE_P(
    Tiffcp, TiledInteropLoad,
    ::testing::Combine(
        ::testing::ValuesIn(Corpora()),
        ::testing::Values(TiffcpCase{"strips_g3_1d", "g3:1d", false, "-r 100"},
                          TiffcpCase{"strips_g3_1d_lsb", "g3:1d", true, "-r 100"},
                          TiffcpCase{"strips_g3_2d", "g3:2d", false, "-r 100"},
                          TiffcpCase{"strips_g3_2d_lsb", "g3:2d", true, "-r 100"},
                          TiffcpCase{"strips_g4", "g4", false, "-r 100"},
                          TiffcpCase{"strips_g4_lsb", "g4", true, "-r 100"},
                          TiffcpCase{"tiles_g3_1d", "g3:1d", false, "-t -w 256 -l 256"},
                          TiffcpCase{"tiles_g3_1d_lsb", "g3:1d", true, "-t -w 256 -l 256"},
                          TiffcpCase{"tiles_g3_2d", "g3:2d", false, "-t -w 256 -l 256"},
                          TiffcpCase{"tiles_g3_2d_lsb", "g3:2d", true, "-t -w 256 -l 256"},
                          TiffcpCase{"tiles_g4", "g4", false, "-t -w 256 -l 256"},
                          TiffcpCase{"tiles_g4_lsb", "g4", true, "-t -w 256 -l 256"})),
    CaseOnCorpus<TiffcpCase>);

// Our format code's TIFF coding.
void TiffCodingFor(int32_t format, uint16_t& compression, uint32_t& t4Options) {
    // Reset first, since only format 67 sets an option below.
    t4Options = 0;
    switch (format) {
        case 162:
            compression = kTiffRle;
            break;
        case 66:
            compression = kTiffG3;
            break;
        case 67:
            compression = kTiffG3;
            // The 2D bit, the same one FormatCodeForTiff tests, so 67 maps to this pair and back.
            t4Options = 1;
            break;
        // Stands for 68; the save cases use no codes besides 162, 66, 67 and 68.
        default:
            compression = kTiffG4;
            break;
    }
}

// Puts `pieces` into a TIFF with libtiff's raw-write calls and reads the
// image back through libtiff.
bool DecodeInTiff(int width, int height, bool tiled, uint32_t pieceWidth, uint32_t pieceHeight,
                  uint16_t compression, uint32_t t4Options, bool lsbFirst,
                  const std::vector<std::vector<uint8_t>>& pieces, Bitmap& decoded,
                  std::string& error) {
    const std::string path = TempPath(".tif");
    // The image is read only if the write succeeded, so the error text belongs to the first step
    // that failed. The temporary file is removed either way.
    const bool ok = WriteRawTiff(path, width, height, tiled, pieceWidth, pieceHeight, compression,
                                 t4Options, lsbFirst, pieces, &error) &&
                    ReadTiffImage(path, decoded, &error);
    std::remove(path.c_str());
    return ok;
}

struct SaveCase {
    const char* name;
    int32_t formatCode;
    bool lsbFirst;
    bool tiled;
};
void PrintTo(const SaveCase& c, std::ostream* os) { *os << c.name; }

class TiledInteropSave : public TiledInterop,
                         public ::testing::WithParamInterface<std::tuple<Corpus, SaveCase>> {};

// SaveTiles writes bare pieces to a file that is not a TIFF and fills in their offsets and counts.
// The test cuts the pieces out by those tables and wraps them with libtiff, so a wrong table entry
// shows up just as a wrong code does.
TEST_P(TiledInteropSave, OurPiecesInALibtiffContainerDecodeToTheImage) {
    const auto& [corpus, c] = GetParam();
    for (const std::string& name : {corpus.text, corpus.odd, corpus.tiny}) {
        SCOPED_TRACE(name);
        Bitmap page;
        ASSERT_TRUE(LoadPage(corpus, name, page));
        // A strip is treated as a tile as wide as the page, here 64 rows high.
        const uint32_t tileWidth = c.tiled ? 256 : static_cast<uint32_t>(page.width);
        const uint32_t tileHeight = c.tiled ? 256 : 64;
        const size_t across = (static_cast<size_t>(page.width) + tileWidth - 1) / tileWidth;
        const size_t down = (static_cast<size_t>(page.height) + tileHeight - 1) / tileHeight;
        // The tables need their full size before the save, which fills them through the layout's
        // pointers. A 300-row page in 64-row strips takes (300 + 63) / 64 = 5 entries per column.
        std::vector<uint32_t> offsets(across * down), counts(across * down);
        TileLayout layout{tileWidth, tileHeight, offsets.data(), counts.data(), 0};
        KernelTempFile file({}, true);
        RowSource source(page, false);
        uint32_t total = 0;
        // The null stands where the last test passes its raw flags. Without them no piece is
        // stored uncompressed, so a single compression tag fits the whole TIFF.
        ASSERT_EQ(SaveTiles(source, file.handle(), layout, nullptr, 5, c.formatCode,
                            c.lsbFirst ? 1u : 0u, &total),
                  1);
        file.Close();
        const std::vector<uint8_t> bytes = file.Bytes();
        std::vector<std::vector<uint8_t>> pieces;
        uint64_t sum = 0;
        for (size_t i = 0; i < offsets.size(); ++i) {
            pieces.push_back(Slice(bytes, offsets[i], counts[i]));
            ASSERT_EQ(pieces.back().size(), counts[i]) << "piece " << i << " lies in the file";
            sum += counts[i];
        }
        // The total covers the bytes of the pieces alone, without the gaps between them.
        EXPECT_EQ(total, sum);

        uint16_t compression = 0;
        uint32_t t4Options = 0;
        TiffCodingFor(c.formatCode, compression, t4Options);
        Bitmap decoded;
        std::string error;
        ASSERT_TRUE(DecodeInTiff(page.width, page.height, c.tiled, tileWidth, tileHeight,
                                 compression, t4Options, c.lsbFirst, pieces, decoded, error))
            << error;
        EXPECT_EQ(FirstDifferentRow(decoded, page), -1);
    }
}

// Not a full product: across its strip and tile cases each format still meets both bit orders, and
// G4 tiles are run in both.
INSTANTIATE_TEST_SUITE_P(
    Pieces, TiledInteropSave,
    ::testing::Combine(::testing::ValuesIn(Corpora()),
                       ::testing::Values(SaveCase{"strips_rle", 162, false, false},
                                         SaveCase{"strips_g3_1d_lsb", 66, true, false},
                                         SaveCase{"strips_g3_2d", 67, false, false},
                                         SaveCase{"strips_g4", 68, false, false},
                                         SaveCase{"tiles_rle_lsb", 162, true, true},
                                         SaveCase{"tiles_g3_1d", 66, false, true},
                                         SaveCase{"tiles_g3_2d_lsb", 67, true, true},
                                         SaveCase{"tiles_g4", 68, false, true},
                                         SaveCase{"tiles_g4_lsb", 68, true, true})),
    CaseOnCorpus<SaveCase>);

// With rawFlags, tiles that coding makes larger are rewritten uncompressed.
// A TIFF holds one compression per image, so our uncompressed tiles go into
// an uncompressed TIFF (its other tiles the image's own rows) and our coded
// tiles into a G4 TIFF (its other tiles coded by libtiff); both must decode
// to the image.
TEST_F(TiledInterop, UncompressedFallbackTilesAreLibtiffsUncompressedTiles) {
    // Left half strokes (codes small), right half noise (codes larger than
    // its rows), 400 x 300 in 64 x 48 tiles.
    const Bitmap strokes = MakeStrokes(400, 300, 12);
    const Bitmap noise = MakeNoise(400, 300, 0.5, 13);
    Bitmap image(400, 300);
    // The split at 192 = 3 * 64 falls on a tile edge, so tile columns 0 to 2 hold pure strokes and
    // 3 to 6 pure noise. No tile mixes the two.
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 400; ++x)
            image.set(x, y, x < 192 ? strokes.get(x, y) : noise.get(x, y));
    const uint32_t tw = 64, th = 48;
    // (400 + 63) / 64 = 7 and (300 + 47) / 48 = 7, so 49 tiles. The last column starts at 384 and
    // the last row at 288; both reach past the image.
    const size_t across = 7, down = 7;
    std::vector<uint32_t> offsets(across * down), counts(across * down);
    // Filled with 7, which is neither flag value, so the check for at most 1 below catches an
    // entry that the save did not write.
    std::vector<uint8_t> raw(across * down, 7);
    TileLayout layout{tw, th, offsets.data(), counts.data(), 0};
    KernelTempFile file({}, true);
    RowSource source(image);
    ASSERT_EQ(SaveTiles(source, file.handle(), layout, raw.data(), 3, 68), 1);
    file.Close();
    const std::vector<uint8_t> bytes = file.Bytes();

    int rawTiles = 0;
    std::vector<std::vector<uint8_t>> plainPieces, g4Pieces;
    for (size_t i = 0; i < raw.size(); ++i) {
        // Tiles run left to right, then down: tile 10 is column 3 of row 1, at x = 192, y = 48.
        const int x = static_cast<int>(i % across) * static_cast<int>(tw);
        const int y = static_cast<int>(i / across) * static_cast<int>(th);
        // Cut at the full 64 x 48 at the edges too, because a TIFF stores edge tiles at full size.
        const Bitmap cut = Crop(image, x, y, static_cast<int>(tw), static_cast<int>(th));
        const std::vector<uint8_t> piece = Slice(bytes, offsets[i], counts[i]);
        ASSERT_LE(raw[i], 1) << "tile " << i;
        if (raw[i] == 1) {
            ++rawTiles;
            // An uncompressed tile takes 64 / 8 * 48 = 384 bytes, whatever part of it lies in the
            // image.
            EXPECT_EQ(counts[i], tw / 8 * th) << "tile " << i;
            plainPieces.push_back(piece);
            g4Pieces.push_back(TiffEncodeStrip(cut, TiffCoding::G4, false));
        } else {
            // A coded tile may be as large as its rows but no larger, otherwise it should have
            // been stored uncompressed.
            EXPECT_LE(counts[i], tw / 8 * th) << "tile " << i;
            plainPieces.push_back(cut.bits);
            g4Pieces.push_back(piece);
        }
    }
    // Both kinds must occur; if one were missing, one of the two TIFFs below would hold none of
    // our pieces.
    EXPECT_GT(rawTiles, 0);
    EXPECT_LT(rawTiles, static_cast<int>(raw.size()));
    // The 3 is the gap passed to SaveTiles. Rewriting a tile uncompressed must leave no hole from
    // its longer code: a 384-byte tile at offset p puts the next one at p + 387.
    for (size_t i = 1; i < offsets.size(); ++i)
        EXPECT_EQ(offsets[i], offsets[i - 1] + counts[i - 1] + 3);

    for (const auto& [compression, pieces] :
         {std::pair{kTiffNone, plainPieces}, std::pair{kTiffG4, g4Pieces}}) {
        SCOPED_TRACE(compression);
        Bitmap decoded;
        std::string error;
        ASSERT_TRUE(
            DecodeInTiff(400, 300, true, tw, th, compression, 0, false, pieces, decoded, error))
            << error;
        EXPECT_EQ(FirstDifferentRow(decoded, image), -1);
    }
}

}  // namespace
}  // namespace qfax::test
