/*
 * Uses libtiff to take TIFFs apart and put them together for the tests: it reads the tags and
 * piece positions, decodes the image to a 1 = black bitmap, or wraps pieces that are already
 * coded. The libtiff helpers begin with a Handlers object, so a message libtiff reports during the
 * call lands in a per-thread string, which Fail joins to its own text. The two readers build their
 * result in a local and move it to the caller at the end, so a failed read leaves the caller's
 * object untouched. tiffcp runs as a separate process through the shell, so its messages do not
 * come this way.
 */
#include "tests/support/tiled_tiff.h"

#include <tiffio.h>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qfax::test {

namespace {

// libtiff's handler signature has no user pointer, so the message travels through this variable. A
// later error replaces an earlier one.
thread_local std::string tiffError;

void CaptureError(const char* module, const char* fmt, va_list ap) {
    // vsnprintf cuts a longer message to 511 characters and the terminator.
    char text[512];
    std::vsnprintf(text, sizeof text, fmt, ap);
    tiffError = std::string(module ? module : "") + ": " + text;
}

void IgnoreWarning(const char*, const char*, va_list) {}

// Installs the handlers for the duration of one helper call.
struct Handlers {
    TIFFErrorHandler oldError;
    TIFFErrorHandler oldWarning;
    Handlers() {
        // Cleared first, because ReadTiffImage takes a non-empty string as a failure and would
        // trip over an earlier call's message.
        tiffError.clear();
        oldError = TIFFSetErrorHandler(CaptureError);
        oldWarning = TIFFSetWarningHandler(IgnoreWarning);
    }
    ~Handlers() {
        TIFFSetErrorHandler(oldError);
        TIFFSetWarningHandler(oldWarning);
    }
};

// Returns false in every case, so a caller can fail with a single return statement. Without a
// captured message the parentheses are left out.
bool Fail(std::string* error, const std::string& what) {
    if (error) *error = what + (tiffError.empty() ? "" : " (" + tiffError + ")");
    return false;
}

}  // namespace

bool ReadTiffPieces(const std::string& path, TiffPieces& out, std::string* error) {
    Handlers handlers;
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif) return Fail(error, "cannot open " + path);
    TiffPieces pieces;
    // libtiff stores through these pointers only when the tag is present, so a missing tag leaves
    // 0.
    uint32_t width = 0, height = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    pieces.width = static_cast<int>(width);
    pieces.height = static_cast<int>(height);
    pieces.tiled = TIFFIsTiled(tif) != 0;
    if (pieces.tiled) {
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &pieces.pieceWidth);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &pieces.pieceHeight);
    } else {
        // The tag may name more rows than the image has, up to 2^32 - 1 for a single strip. The
        // smaller value is kept, so a 300-row image in one strip reports a piece height of 300.
        uint32_t rows = height;
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows);
        pieces.pieceWidth = width;
        pieces.pieceHeight = rows < height ? rows : height;
    }
    uint16_t compression = 1, fillOrder = FILLORDER_MSB2LSB;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &fillOrder);
    pieces.compression = compression;
    pieces.lsbFirst = fillOrder == FILLORDER_LSB2MSB;
    // The options tag belongs to libtiff's Group 3 codec. For other compressions t4Options keeps
    // its 0.
    if (compression == COMPRESSION_CCITTFAX3)
        TIFFGetField(tif, TIFFTAG_GROUP3OPTIONS, &pieces.t4Options);
    const uint32_t count = pieces.tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    for (uint32_t i = 0; i < count; ++i) {
        // Strile is libtiff's word for strip or tile, so one loop serves both layouts. Tiles are
        // numbered left to right, then top to bottom.
        pieces.offsets.push_back(static_cast<uint32_t>(TIFFGetStrileOffset(tif, i)));
        pieces.byteCounts.push_back(static_cast<uint32_t>(TIFFGetStrileByteCount(tif, i)));
    }
    TIFFClose(tif);
    out = std::move(pieces);
    return true;
}

bool ReadTiffImage(const std::string& path, Bitmap& out, std::string* error) {
    Handlers handlers;
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif) return Fail(error, "cannot open " + path);
    uint32_t width = 0, height = 0;
    uint16_t photometric = PHOTOMETRIC_MINISWHITE;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    // The tile path below sets black pixels and skips white ones, so it relies on a new Bitmap
    // being all 0.
    Bitmap image(static_cast<int>(width), static_cast<int>(height));
    bool ok = true;
    if (TIFFIsTiled(tif)) {
        uint32_t tw = 0, th = 0;
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
        // Tile rows are packed to whole bytes: a 64-pixel tile has 8 bytes a row.
        const size_t tileStride = (tw + 7) / 8;
        std::vector<uint8_t> tile(static_cast<size_t>(TIFFTileSize(tif)));
        for (uint32_t y = 0; y < height && ok; y += th) {
            for (uint32_t x = 0; x < width && ok; x += tw) {
                const uint32_t index = TIFFComputeTile(tif, x, y, 0, 0);
                ok = TIFFReadEncodedTile(tif, index, tile.data(),
                                         static_cast<tmsize_t>(tile.size())) >= 0;
                // Tiles at the right and bottom edges are stored at full size, and what lies past
                // the image is dropped here. With a width of 400 and 64-pixel tiles, the tile at x
                // = 384 gives its first 16 columns. The leftmost pixel of a byte is its high bit.
                for (uint32_t r = 0; ok && r < th && y + r < height; ++r)
                    for (uint32_t c = 0; c < tw && x + c < width; ++c)
                        if ((tile[r * tileStride + c / 8] >> (7 - c % 8)) & 1)
                            image.set(static_cast<int>(x + c), static_cast<int>(y + r), true);
            }
        }
    } else {
        uint32_t rows = height;
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows);
        if (rows > height) rows = height;
        const uint32_t strips = TIFFNumberOfStrips(tif);
        for (uint32_t s = 0; s < strips && ok; ++s) {
            const uint32_t first = s * rows;
            // The last strip may be shorter: 300 rows in strips of 64 leave 300 - 256 = 44 for
            // strip 4.
            const uint32_t n = first + rows > height ? height - first : rows;
            // Decodes straight into the bitmap, which needs contiguous rows packed as libtiff
            // packs a scanline, (width + 7) / 8 bytes.
            ok = TIFFReadEncodedStrip(tif, s, image.row(static_cast<int>(first)),
                                      static_cast<tmsize_t>(n * image.stride())) >= 0;
        }
    }
    // libtiff's fax decoder can report a damaged line through the error handler and still return
    // success from the read, so a captured message counts as a failure too.
    const bool clean = tiffError.empty();
    TIFFClose(tif);
    if (!ok || !clean) return Fail(error, "libtiff could not decode " + path);
    if (photometric == PHOTOMETRIC_MINISBLACK)
        for (auto& byte : image.bits) byte = static_cast<uint8_t>(~byte);
    // Clears the padding bits after the last pixel, so equal pixels mean equal bytes. It has to
    // follow the inversion above, which turns zero padding into ones. For width 13 the mask is the
    // low byte of 0xFF00 >> 5, 0xF8, which keeps five pixels. A width divisible by 8 is skipped,
    // as its mask would be 0 and wipe eight real pixels.
    if (image.width % 8 != 0)
        for (int y = 0; y < image.height; ++y)
            image.row(y)[image.stride() - 1] &= static_cast<uint8_t>(0xFF00u >> (image.width % 8));
    out = std::move(image);
    return true;
}

int32_t FormatCodeForTiff(uint16_t compression, uint32_t t4Options) {
    switch (compression) {
        case kTiffRle:
            return 162;
        case kTiffG3:
            // Only the 2D bit decides; options 5 (2D with fill bits) give 67, and options 4 give
            // 66.
            return (t4Options & GROUP3OPT_2DENCODING) ? 67 : 66;
        case kTiffG4:
            return 68;
        default:
            return 0;
    }
}

bool WriteRawTiff(const std::string& path, int width, int height, bool tiled, uint32_t pieceWidth,
                  uint32_t pieceHeight, uint16_t compression, uint32_t t4Options, bool lsbFirst,
                  const std::vector<std::vector<uint8_t>>& pieces, std::string* error) {
    Handlers handlers;
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif) return Fail(error, "cannot create " + path);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(height));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // The fill order is just a label here: raw writes store the bytes as given, so the caller must
    // have coded them in this bit order.
    TIFFSetField(tif, TIFFTAG_FILLORDER, lsbFirst ? FILLORDER_LSB2MSB : FILLORDER_MSB2LSB);
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, 204.0f);
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, 196.0f);
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    // Set before the Group 3 options, because libtiff accepts that tag only once its codec is
    // selected.
    TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
    if (compression == COMPRESSION_CCITTFAX3) TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, t4Options);
    if (tiled) {
        // libtiff refuses tile sides that are not multiples of 16 in a file it writes.
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, pieceWidth);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, pieceHeight);
    } else {
        // Strips are as wide as the image, so pieceWidth plays no part here.
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, pieceHeight);
    }
    bool ok = true;
    for (size_t i = 0; i < pieces.size() && ok; ++i) {
        // A copy, because libtiff's raw writers take a non-const pointer.
        std::vector<uint8_t> bytes = pieces[i];
        const tmsize_t size = static_cast<tmsize_t>(bytes.size());
        // Gives an empty piece a valid data pointer. The size was taken before, so 0 bytes are
        // still what is written and expected back.
        if (bytes.empty()) bytes.push_back(0);
        const uint32_t index = static_cast<uint32_t>(i);
        ok = (tiled ? TIFFWriteRawTile(tif, index, bytes.data(), size)
                    : TIFFWriteRawStrip(tif, index, bytes.data(), size)) == size;
    }
    TIFFClose(tif);
    if (!ok) return Fail(error, "libtiff could not write the pieces of " + path);
    return true;
}

bool RunTiffcp(const std::string& arguments, const std::string& input, const std::string& output) {
    // The arguments stay unquoted so that the shell splits them into separate options, while the
    // paths are quoted to remain one word each.
    const std::string command =
        "tiffcp " + arguments + " '" + input + "' '" + output + "' 2>/dev/null";
    return std::system(command.c_str()) == 0;
}

}  // namespace qfax::test
