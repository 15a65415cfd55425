/*
 * Uses libtiff as a second coder to compare with, through temporary files that hold one page in
 * one strip. TiffEncodeStrip lets the library code the rows, then reopens the file and takes the
 * strip raw; TiffDecodeStrip goes the other way, storing the given strip raw and having it decoded
 * on reading. SetCodingTags describes the page for both and must run before the strip is written.
 * Error text passes from CaptureError to TiffDecodeStrip through lastTiffError.
 */
#include "tests/support/tiff_oracle.h"

#include <tiffio.h>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace qfax::test {

namespace {

// The handlers are global to the process, but libtiff calls them in the thread that hit the error,
// so each thread sees just its own message.
thread_local std::string lastTiffError;

void CaptureError(const char* module, const char* fmt, va_list ap) {
    char text[512];
    std::vsnprintf(text, sizeof text, fmt, ap);
    lastTiffError = std::string(module ? module : "") + ": " + text;
}

void IgnoreWarning(const char*, const char*, va_list) {}

struct HandlersInstalled {
    HandlersInstalled() {
        TIFFSetErrorHandler(CaptureError);
        TIFFSetWarningHandler(IgnoreWarning);
    }
};

// The function-local static installs the handlers once, on first use, even with several threads.
void InstallHandlers() { static HandlersInstalled once; }

void SetCodingTags(TIFF* tif, int width, int height, TiffCoding coding, bool lsbFirst) {
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(height));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    // 0 is white, as in Bitmap, so rows pass through without inversion.
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_FILLORDER, lsbFirst ? FILLORDER_LSB2MSB : FILLORDER_MSB2LSB);
    // The whole page becomes strip 0, the one the reads and writes below name.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(height));
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, 204.0f);
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, 196.0f);
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    // Compression is set before the Group 3 options because that tag belongs to the fax codec,
    // which setting the compression selects.
    switch (coding) {
        case TiffCoding::Rle:
            TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTRLE);
            break;
        case TiffCoding::G3_1D:
            TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX3);
            TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, 0);
            break;
        case TiffCoding::G3_2D:
            TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX3);
            TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, GROUP3OPT_2DENCODING);
            break;
        case TiffCoding::G3_2DFill:
            TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX3);
            TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, GROUP3OPT_2DENCODING | GROUP3OPT_FILLBITS);
            break;
        case TiffCoding::G4:
            TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
            break;
    }
}

}  // namespace

const char* TiffCodingName(TiffCoding coding) {
    switch (coding) {
        case TiffCoding::Rle:
            return "rle";
        case TiffCoding::G3_1D:
            return "g3-1d";
        case TiffCoding::G3_2D:
            return "g3-2d";
        case TiffCoding::G3_2DFill:
            return "g3-2d-fill";
        case TiffCoding::G4:
            return "g4";
    }
    return "?";
}

std::vector<uint8_t> TiffEncodeStrip(const Bitmap& image, TiffCoding coding, bool lsbFirst) {
    InstallHandlers();
    std::string path = TempPath(".tif");
    std::vector<uint8_t> strip;
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif) return strip;
    SetCodingTags(tif, image.width, image.height, coding, lsbFirst);
    std::vector<uint8_t> rows = image.bits;
    tmsize_t written =
        TIFFWriteEncodedStrip(tif, 0, rows.data(), static_cast<tmsize_t>(rows.size()));
    TIFFClose(tif);
    if (written >= 0) {
        tif = TIFFOpen(path.c_str(), "r");
        if (tif) {
            tmsize_t size = static_cast<tmsize_t>(TIFFGetStrileByteCount(tif, 0));
            strip.resize(static_cast<size_t>(size));
            tmsize_t got = TIFFReadRawStrip(tif, 0, strip.data(), size);
            // An empty result stands for failure, so a partial read is not passed on.
            if (got != size) strip.clear();
            TIFFClose(tif);
        }
    }
    std::remove(path.c_str());
    return strip;
}

bool TiffDecodeStrip(const std::vector<uint8_t>& strip, int width, int height, TiffCoding coding,
                     bool lsbFirst, Bitmap& out, std::string* error) {
    InstallHandlers();
    // Drops a message left by an earlier call, which would otherwise make this one return false.
    lastTiffError.clear();
    std::string path = TempPath(".tif");
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif) {
        if (error) *error = "cannot create " + path;
        return false;
    }
    SetCodingTags(tif, width, height, coding, lsbFirst);
    std::vector<uint8_t> copy = strip;
    if (copy.empty()) copy.push_back(0);
    TIFFWriteRawStrip(tif, 0, copy.data(), static_cast<tmsize_t>(copy.size()));
    TIFFClose(tif);

    bool ok = false;
    tif = TIFFOpen(path.c_str(), "r");
    if (tif) {
        Bitmap image(width, height);
        tmsize_t got = TIFFReadEncodedStrip(tif, 0, image.bits.data(),
                                            static_cast<tmsize_t>(image.bits.size()));
        // A full byte count is not enough: an error captured since the clear, including one from
        // writing the file, makes the result false.
        ok = got == static_cast<tmsize_t>(image.bits.size()) && lastTiffError.empty();
        if (width % 8 != 0)
            for (int y = 0; y < height; ++y)
                image.row(y)[image.stride() - 1] &= static_cast<uint8_t>(0xFF00u >> (width % 8));
        // Handed over even when decoding failed, so the caller can look at what was decoded; if
        // the reopen fails, out is left alone.
        out = std::move(image);
        TIFFClose(tif);
    }
    if (error) *error = lastTiffError;
    std::remove(path.c_str());
    return ok;
}

}  // namespace qfax::test
