// TIFF tags and piece placement through libtiff.
#include "cli/tiff_container.h"

#include "cli/image.h"
#include "cli/messages.h"

#include <qfax/status.h>
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

namespace qfax::cli {
namespace {

// libtiff's messages for one file: the first error is kept for the report,
// warnings are dropped (the tool speaks for itself).
struct TiffMessages {
    // Stays empty until libtiff reports an error. ReadEveryPage clears it between pages, so
    // emptiness also serves as the test for whether a step failed.
    std::string firstError;
};

// libtiff calls this with userData pointing at the TiffMessages registered in Options. Later
// errors are ignored, since they often just follow from the first.
int KeepFirstError(TIFF*, void* userData, const char*, const char* format, va_list args) {
    auto* messages = static_cast<TiffMessages*>(userData);
    if (messages->firstError.empty()) {
        // vsnprintf cuts a longer message to 511 characters and still ends it with a zero, so the
        // buffer size limits only the text.
        char text[512];
        std::vsnprintf(text, sizeof text, format, args);
        messages->firstError = text;
    }
    // A nonzero return tells libtiff the message is handled, so it does not go on to the global
    // handlers, which would print to stderr.
    return 1;
}

int DropWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// A TIFF file held in memory: read from a block, or written into a vector.
struct MemoryTiff {
    // Used when `written` is null. The block belongs to the caller and must outlive the TiffFile
    // that reads it.
    const uint8_t* readBytes = nullptr;
    // Non-null marks a file being written; MemoryWrite refuses when it is null, and MemoryRead
    // takes its bytes from here when it is set.
    std::vector<uint8_t>* written = nullptr;
    uint64_t size = 0;
    // May lie beyond `size` after a seek: a read there gives 0 bytes, a write there extends the
    // vector.
    uint64_t position = 0;
};

tmsize_t MemoryRead(thandle_t handle, void* buffer, tmsize_t count) {
    auto* file = static_cast<MemoryTiff*>(handle);
    if (count < 0) return -1;
    // The test comes before the subtraction because both values are unsigned: with position 120
    // and size 100 the difference would wrap to a huge count. With position 90 and size 100, a
    // request for 20 bytes gets 10.
    const uint64_t left = file->position < file->size ? file->size - file->position : 0;
    const uint64_t got = std::min<uint64_t>(uint64_t(count), left);
    const uint8_t* from = file->written ? file->written->data() : file->readBytes;
    if (got > 0) std::memcpy(buffer, from + file->position, size_t(got));
    file->position += got;
    return tmsize_t(got);
}

tmsize_t MemoryWrite(thandle_t handle, void* buffer, tmsize_t count) {
    auto* file = static_cast<MemoryTiff*>(handle);
    if (!file->written || count < 0) return -1;
    // Writes overwrite as well as append: libtiff goes back to fill in directory offsets, so the
    // vector grows only when the end passes its present size.
    const uint64_t end = file->position + uint64_t(count);
    if (end > uint64_t(std::numeric_limits<int32_t>::max())) return -1;
    try {
        // If a seek went past the end, resize fills the gap with zeros. The exception is caught
        // here because it must not travel through libtiff's C functions; libtiff sees -1 as a
        // failed write.
        if (end > file->written->size()) file->written->resize(size_t(end));
    } catch (const std::bad_alloc&) {
        return -1;
    }
    if (count > 0) std::memcpy(file->written->data() + file->position, buffer, size_t(count));
    file->position = end;
    // A write in the middle of the file must not shrink it, hence the larger of the two values.
    file->size = std::max(file->size, end);
    return count;
}

toff_t MemorySeek(thandle_t handle, toff_t offset, int whence) {
    auto* file = static_cast<MemoryTiff*>(handle);
    const int64_t base = whence == SEEK_CUR   ? int64_t(file->position)
                         : whence == SEEK_END ? int64_t(file->size)
                                              : 0;
    // toff_t is unsigned, so a backward step arrives as a huge number; the cast to int64_t turns
    // it back into a negative one. From position 50, an offset of -10 gives 40.
    const int64_t target = base + int64_t(offset);
    if (target < 0) return toff_t(-1);
    file->position = uint64_t(target);
    return toff_t(target);
}

// Nothing to release: the block or vector belongs to the caller, and the MemoryTiff is a member of
// TiffFile.
int MemoryClose(thandle_t) { return 0; }

toff_t MemorySize(thandle_t handle) { return static_cast<MemoryTiff*>(handle)->size; }

// Returning 0 says that no mapping is available, so libtiff falls back on MemoryRead.
int NoMap(thandle_t, void**, toff_t*) { return 0; }

void NoUnmap(thandle_t, void*, toff_t) {}

// Owns the libtiff handle together with the state its callbacks use. `tiff` stays null when
// opening fails, so callers test it before use and take the reason from Failure.
struct TiffFile {
    TIFF* tiff = nullptr;
    TiffMessages messages;
    MemoryTiff memory;

    // Reads a TIFF from a block of memory.
    TiffFile(const uint8_t* bytes, size_t count) {
        memory.readBytes = bytes;
        memory.size = count;
        OpenMemory("r");
    }
    // Writes a TIFF into `out`.
    explicit TiffFile(std::vector<uint8_t>& out) {
        out.clear();
        memory.written = &out;
        OpenMemory("w");
    }
    // The handlers are attached before opening, so that errors in the header or first directory
    // are caught too. The caller frees the result.
    TIFFOpenOptions* Options() {
        TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
        TIFFOpenOptionsSetErrorHandlerExtR(options, &KeepFirstError, &messages);
        TIFFOpenOptionsSetWarningHandlerExtR(options, &DropWarning, nullptr);
        return options;
    }
    void OpenMemory(const char* mode) {
        TIFFOpenOptions* options = Options();
        // "m": no memory mapping; the pieces are read from the block directly.
        const std::string modes = std::string(mode) + "m";
        // The name "memory" is only a label for messages; the data is reached through &memory,
        // which comes back as the handle in each callback.
        tiff = TIFFClientOpenExt("memory", modes.c_str(), &memory, &MemoryRead, &MemoryWrite,
                                 &MemorySeek, &MemoryClose, &MemorySize, &NoMap, &NoUnmap, options);
        // libtiff copies the handlers out of the options while opening, so they can be freed
        // whether or not the open succeeded.
        TIFFOpenOptionsFree(options);
    }
    // Closing can still write through `memory` and report through `messages`; both are members, so
    // they outlive this body. The output vector must outlive the object as well.
    ~TiffFile() {
        if (tiff) TIFFClose(tiff);
    }
    // libtiff holds the addresses of `memory` and `messages`, which a copy would not share, and
    // two copies would close the same handle twice.
    TiffFile(const TiffFile&) = delete;
    TiffFile& operator=(const TiffFile&) = delete;

    std::string Failure(const std::string& fallback) const {
        return messages.firstError.empty() ? fallback : fallback + " (" + messages.firstError + ")";
    }
};

int32_t DotsPerInch(float value, uint16_t unit) {
    // Written as a negated comparison so that NaN fails it too, along with zero and negative
    // values.
    if (!(value > 0) || !std::isfinite(value)) return 0;
    // 40 dots per centimetre become 101.6 and are rounded to 102 dots per inch.
    const double dpi = unit == RESUNIT_CENTIMETER ? value * 2.54 : value;
    if (unit == RESUNIT_NONE || dpi > 65535) return 0;
    return int32_t(std::lround(dpi));
}

// Fills `page` from the directory libtiff currently has open and returns an empty string, or the
// reason for refusal. After a refusal, the fields set up to that point keep their values and the
// others their defaults.
std::string ReadPage(TIFF* tiff, uint64_t fileSize, TiffPage& page) {
    uint32_t width = 0, height = 0;
    if (!TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width) ||
        !TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height)) {
        return "image size missing";
    }
    if (width >= 200000) return StatusMessage(QFAX_ERR_WIDTH);
    if (std::string error = CheckPictureSize(width, height); !error.empty()) {
        return error;
    }
    page.width = int32_t(width);
    page.height = int32_t(height);

    uint16_t bitsPerSample = 1, samplesPerPixel = 1;
    // Both tags default to 1 in TIFF, so a file that leaves them out passes as bi-level.
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bitsPerSample);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samplesPerPixel);
    if (bitsPerSample != 1 || samplesPerPixel != 1) {
        return "not a bi-level picture (" + std::to_string(samplesPerPixel) + " samples of " +
               std::to_string(bitsPerSample) + " bits per pixel)";
    }

    uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
    // Stored before the switch, so a page refused for its compression still tells which one it
    // has.
    page.compression = compression;
    switch (compression) {
        case COMPRESSION_NONE:
            page.formatCode = 0;
            break;
        case COMPRESSION_CCITTRLE:
            page.formatCode = QFAX_FORMAT_MH_ALIGNED;
            page.byteAligned = true;
            break;
        case COMPRESSION_CCITTFAX3: {
            uint32_t options = 0;
            TIFFGetFieldDefaulted(tiff, TIFFTAG_GROUP3OPTIONS, &options);
            page.formatCode =
                (options & GROUP3OPT_2DENCODING) ? QFAX_FORMAT_G3_2D : QFAX_FORMAT_G3_1D;
            page.byteAligned = (options & GROUP3OPT_FILLBITS) != 0;
            break;
        }
        case COMPRESSION_CCITTFAX4:
            page.formatCode = QFAX_FORMAT_G4;
            break;
        default:
            return "TIFF compression " + std::to_string(compression) + " is not a fax coding";
    }

    uint16_t photometric = PHOTOMETRIC_MINISWHITE;
    // Without the tag, the preset min-is-white stands, the usual sense of fax pages, rather than
    // the page being refused.
    if (TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric) &&
        photometric != PHOTOMETRIC_MINISWHITE && photometric != PHOTOMETRIC_MINISBLACK) {
        return "photometric interpretation " + std::to_string(photometric) + " is not bi-level";
    }
    page.minIsBlack = photometric == PHOTOMETRIC_MINISBLACK;

    uint16_t fillOrder = FILLORDER_MSB2LSB;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_FILLORDER, &fillOrder);
    page.lsbFirst = fillOrder == FILLORDER_LSB2MSB;
    if (page.lsbFirst && compression == COMPRESSION_NONE) {
        return "uncompressed rows in fill order 2 are not supported";
    }

    uint16_t orientation = ORIENTATION_TOPLEFT;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ORIENTATION, &orientation);
    page.orientation = orientation >= 1 && orientation <= 8 ? orientation : 1;

    float xResolution = 0, yResolution = 0;
    uint16_t unit = RESUNIT_INCH;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_RESOLUTIONUNIT, &unit);
    // Both resolutions must be present; with only one, both stay 0, meaning not given.
    if (TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &xResolution) &&
        TIFFGetField(tiff, TIFFTAG_YRESOLUTION, &yResolution)) {
        page.xResolution = DotsPerInch(xResolution, unit);
        page.yResolution = DotsPerInch(yResolution, unit);
    }

    uint32_t pieces = 0;
    page.tiled = TIFFIsTiled(tiff) != 0;
    if (page.tiled) {
        uint32_t tileWidth = 0, tileLength = 0;
        // A tile width divisible by 8 makes each tile row start and end on a byte boundary.
        if (!TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tileWidth) ||
            !TIFFGetField(tiff, TIFFTAG_TILELENGTH, &tileLength) || tileWidth == 0 ||
            tileLength == 0 || tileWidth % 8 != 0) {
            return "tile size missing or invalid";
        }
        if (tileWidth >= 200000) return StatusMessage(QFAX_ERR_WIDTH);
        page.pieceWidth = tileWidth;
        page.pieceHeight = tileLength;
        pieces = TIFFNumberOfTiles(tiff);
    } else {
        uint32_t rowsPerStrip = height;
        TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
        if (rowsPerStrip == 0) return "rows per strip is 0";
        page.pieceWidth = width;
        // A file with a single strip may give a huge value here: 4294967295 rows per strip on a
        // 2000-row page becomes 2000.
        page.pieceHeight = rowsPerStrip < height ? rowsPerStrip : height;
        pieces = TIFFNumberOfStrips(tiff);
    }
    if (pieces == 0) return "no strips or tiles";
    page.offsets.resize(pieces);
    page.byteCounts.resize(pieces);
    page.codedBytes = 0;
    page.missingBytes = 0;
    for (uint32_t piece = 0; piece < pieces; ++piece) {
        int error = 0;
        const uint64_t offset = TIFFGetStrileOffsetWithErr(tiff, piece, &error);
        // The second lookup is skipped after a failed first one, so that it cannot overwrite the
        // error flag.
        const uint64_t count = error ? 0 : TIFFGetStrileByteCountWithErr(tiff, piece, &error);
        if (error) return "strip or tile table is damaged";
        if (offset + count > uint64_t(std::numeric_limits<int32_t>::max())) {
            return "coded data lies beyond 2 GiB";
        }
        page.offsets[piece] = uint32_t(offset);
        page.byteCounts[piece] = uint32_t(count);
        // Splits the count into what the file holds and what is cut off. With a file of 1000
        // bytes, offset 900 and count 300, 100 bytes are held and 200 missing. A cut piece does
        // not refuse the page.
        const uint64_t held = offset >= fileSize ? 0 : std::min(count, fileSize - offset);
        page.codedBytes += held;
        page.missingBytes += count - held;
    }
    return {};
}

// Every page of an open TIFF of `fileSize` bytes.
std::string ReadEveryPage(TiffFile& file, uint64_t fileSize, std::vector<TiffPage>& pages,
                          std::string& lostPages) {
    pages.clear();
    lostPages.clear();
    if (!file.tiff) return file.Failure("not a readable TIFF file");
    for (;;) {
        TiffPage page;
        // A refused page is still added to the list, so the positions in `pages` match the page
        // order of the file.
        page.refusal = ReadPage(file.tiff, fileSize, page);
        pages.push_back(std::move(page));
        // libtiff reports a page it cannot reach (a directory offset beyond
        // the end of the file, a cut directory) through its error handler;
        // the end of the chain of pages is no error.
        file.messages.firstError.clear();
        if (TIFFReadDirectory(file.tiff)) continue;
        // The pages read so far remain in `pages`, and the function still returns success; the
        // caller learns of the break only from `lostPages`.
        if (!file.messages.firstError.empty()) lostPages = file.messages.firstError;
        break;
    }
    return {};
}

}  // namespace

bool HasTiffSignature(const uint8_t* bytes, size_t count) {
    if (count < 4) return false;
    // The number after the byte-order mark is stored in that order: 42 is the bytes 42, 0 after
    // "II" and 0, 42 after "MM".
    return (bytes[0] == 'I' && bytes[1] == 'I' && (bytes[2] == 42 || bytes[2] == 43) &&
            bytes[3] == 0) ||
           (bytes[0] == 'M' && bytes[1] == 'M' && bytes[2] == 0 &&
            (bytes[3] == 42 || bytes[3] == 43));
}

std::string ReadTiffPages(const uint8_t* bytes, size_t count, std::vector<TiffPage>& pages,
                          std::string& lostPages) {
    TiffFile file(bytes, count);
    return ReadEveryPage(file, count, pages, lostPages);
}

namespace {

// Writes the tags and pieces of one page and ends its directory.
std::string WritePage(TiffFile& file, const TiffPage& page, const uint8_t* coded, size_t number,
                      size_t count) {
    TIFF* tiff = file.tiff;
    TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, uint32_t(FILETYPE_PAGE));
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, uint32_t(page.width));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, uint32_t(page.height));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, uint16_t(1));
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, uint16_t(1));
    // Must precede the T4 and T6 option tags below, because libtiff knows those only once the
    // matching codec is selected.
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, page.compression);
    if (page.compression == COMPRESSION_CCITTFAX3) {
        uint32_t options = page.byteAligned ? GROUP3OPT_FILLBITS : 0;
        if (page.formatCode == QFAX_FORMAT_G3_2D) options |= GROUP3OPT_2DENCODING;
        TIFFSetField(tiff, TIFFTAG_GROUP3OPTIONS, options);
    } else if (page.compression == COMPRESSION_CCITTFAX4) {
        TIFFSetField(tiff, TIFFTAG_GROUP4OPTIONS, uint32_t(0));
    }
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC,
                 uint16_t(page.minIsBlack ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_MINISWHITE));
    // The pieces are written raw, without bit reversal, so this tag has to describe the bit order
    // they already have.
    TIFFSetField(tiff, TIFFTAG_FILLORDER,
                 uint16_t(page.lsbFirst ? FILLORDER_LSB2MSB : FILLORDER_MSB2LSB));
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG));
    TIFFSetField(tiff, TIFFTAG_ORIENTATION,
                 uint16_t(page.orientation >= 1 && page.orientation <= 8 ? page.orientation : 1));
    // TiffPage holds dots per inch, so the unit is inches whatever the source file used. With
    // either value unknown, no resolution is written.
    if (page.xResolution > 0 && page.yResolution > 0) {
        TIFFSetField(tiff, TIFFTAG_XRESOLUTION, float(page.xResolution));
        TIFFSetField(tiff, TIFFTAG_YRESOLUTION, float(page.yResolution));
        TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, uint16_t(RESUNIT_INCH));
    }
    // Page numbers count from 0.
    TIFFSetField(tiff, TIFFTAG_PAGENUMBER, uint16_t(std::min<size_t>(number, 65535)),
                 uint16_t(std::min<size_t>(count, 65535)));
    // The two literals are joined at compile time, so QFAX_VERSION has to be a string literal.
    TIFFSetField(tiff, TIFFTAG_SOFTWARE, "qfax " QFAX_VERSION);
    if (page.tiled) {
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, page.pieceWidth);
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, page.pieceHeight);
    } else {
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, page.pieceHeight);
    }
    for (size_t piece = 0; piece < page.offsets.size(); ++piece) {
        const tmsize_t bytes = tmsize_t(page.byteCounts[piece]);
        // Offsets count from the start of `coded`, not from any place in the new file; libtiff
        // assigns the new positions. The cast is needed because its raw write functions take a
        // non-const pointer.
        void* at = const_cast<uint8_t*>(coded + page.offsets[piece]);
        const tmsize_t written = page.tiled ? TIFFWriteRawTile(tiff, uint32_t(piece), at, bytes)
                                            : TIFFWriteRawStrip(tiff, uint32_t(piece), at, bytes);
        // Catches the -1 of a failed write as well as a short one.
        if (written != bytes) return file.Failure("TIFF file could not be written");
    }
    // Finishes this page and leaves libtiff with an empty directory, so the next call has to set
    // its tags anew.
    if (!TIFFWriteDirectory(tiff)) return file.Failure("TIFF file could not be written");
    return {};
}

}  // namespace

std::string WriteTiffDocument(const std::vector<TiffOutputPage>& pages, std::vector<uint8_t>& out) {
    if (pages.empty()) return "no pages to write";
    std::string error;
    {
        // The inner block closes the file before `out` is cleared below; closing later could write
        // into the vector again.
        TiffFile file(out);
        if (!file.tiff) return file.Failure("TIFF file could not be made");
        for (size_t i = 0; i < pages.size() && error.empty(); ++i) {
            error = WritePage(file, *pages[i].page, pages[i].coded, i, pages.size());
        }
    }
    if (!error.empty()) out.clear();
    return error;
}

std::string DescribeLayout(const TiffPage& page) {
    const size_t count = page.offsets.size();
    if (page.tiled) {
        return std::to_string(count) + (count == 1 ? " tile of " : " tiles of ") +
               std::to_string(page.pieceWidth) + "x" + std::to_string(page.pieceHeight);
    }
    if (count == 1) return "1 strip";
    // The row count is that of a full strip; the last may be shorter. A page of 300 rows in strips
    // of 128 reads "3 strips of 128 rows", though the last holds 44.
    return std::to_string(count) + " strips of " + std::to_string(page.pieceHeight) + " rows";
}

}  // namespace qfax::cli
