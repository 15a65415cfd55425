/*
 * Lets libtiff read and write a byte vector as if it were a file. The callbacks work on a
 * MemoryFile, whose address travels as libtiff's client handle and whose position is the cursor
 * they share. Writers open with "w", set the tags and only then write strip 0; the reader opens
 * with "r" and takes strip 0 back. Closing the handle at the end of a write adds the TIFF
 * directory, so the bytes are complete only once the function has returned.
 */
#include "bench/memory_tiff.h"

#include <cstdarg>
#include <cstring>

namespace qfax::bench {

namespace {

MemoryFile& FileOf(thandle_t handle) { return *static_cast<MemoryFile*>(handle); }

tmsize_t ReadProc(thandle_t handle, void* buffer, tmsize_t size) {
    MemoryFile& file = FileOf(handle);
    // A seek may leave the position past the end; stopping here also keeps the subtraction below
    // from wrapping. With 100 bytes and the position at 90, a request for 64 copies 10.
    if (size <= 0 || file.position >= file.bytes.size()) return 0;
    uint64_t take = file.bytes.size() - file.position;
    if (take > static_cast<uint64_t>(size)) take = static_cast<uint64_t>(size);
    std::memcpy(buffer, file.bytes.data() + file.position, take);
    file.position += take;
    return static_cast<tmsize_t>(take);
}

tmsize_t WriteProc(thandle_t handle, void* buffer, tmsize_t size) {
    MemoryFile& file = FileOf(handle);
    if (size <= 0) return 0;
    const uint64_t end = file.position + static_cast<uint64_t>(size);
    // Only a write past the end grows the vector, so rewriting an earlier field keeps what follows
    // it. After a seek past the end, the resize fills the gap with zeros.
    if (end > file.bytes.size()) file.bytes.resize(end);
    std::memcpy(file.bytes.data() + file.position, buffer, static_cast<size_t>(size));
    file.position = end;
    return size;
}

toff_t SeekProc(thandle_t handle, toff_t offset, int whence) {
    MemoryFile& file = FileOf(handle);
    uint64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? file.position : file.bytes.size();
    // toff_t is unsigned, so a negative offset arrives as a huge value and the sum wraps to the
    // right place: 100 and -8 give 92.
    file.position = base + offset;
    return file.position;
}

int CloseProc(thandle_t) { return 0; }

toff_t SizeProc(thandle_t handle) { return FileOf(handle).bytes.size(); }

// Lends out the vector's own storage, so the bytes must not be resized while a mapped TIFF is
// open. Nothing is allocated, hence the empty UnmapProc.
int MapProc(thandle_t handle, void** base, toff_t* size) {
    MemoryFile& file = FileOf(handle);
    *base = file.bytes.data();
    *size = file.bytes.size();
    return 1;
}

void UnmapProc(thandle_t, void*, toff_t) {}

void Ignore(const char*, const char*, va_list) {}

}  // namespace

void QuietTiff() {
    TIFFSetErrorHandler(Ignore);
    TIFFSetWarningHandler(Ignore);
}

TiffHandle OpenMemoryTiff(MemoryFile& file, const char* mode) {
    file.position = 0;
    if (mode[0] == 'w') file.bytes.clear();
    return TiffHandle(TIFFClientOpen("memory", mode, &file, ReadProc, WriteProc, SeekProc,
                                     CloseProc, SizeProc, MapProc, UnmapProc),
                      &TIFFClose);
}

void SetPageTags(TIFF* tif, int width, int height, TiffCoding coding) {
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(height));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(height));
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, 204.0f);
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, 196.0f);  // K = 4 for 2D Group 3
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    switch (coding) {
        case TiffCoding::Rle:
            TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTRLE);
            break;
        case TiffCoding::G3_1D:
            TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX3);
            // The Group 3 options belong to the fax codec, which libtiff sets up when the
            // compression tag is set, so that tag must come first.
            TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, GROUP3OPT_FILLBITS);
            break;
        case TiffCoding::G3_2D:
            TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX3);
            TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, GROUP3OPT_2DENCODING | GROUP3OPT_FILLBITS);
            break;
        case TiffCoding::G4:
            TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
            break;
    }
}

bool TiffWritePage(MemoryFile& file, const uint8_t* rows, int width, int height,
                   TiffCoding coding) {
    TiffHandle tif = OpenMemoryTiff(file, "w");
    if (!tif) return false;
    SetPageTags(tif.get(), width, height, coding);
    // Rows are rounded up to whole bytes: 1728 x 2200 gives 216 * 2200 = 475200.
    const tmsize_t size = static_cast<tmsize_t>((width + 7) / 8) * height;
    // libtiff takes a non-const buffer; the CCITT coders only read it.
    return TIFFWriteEncodedStrip(tif.get(), 0, const_cast<uint8_t*>(rows), size) >= 0;
}

std::vector<uint8_t> TiffRawStrip(MemoryFile& file) {
    std::vector<uint8_t> strip;
    TiffHandle tif = OpenMemoryTiff(file, "r");
    if (!tif) return strip;
    const tmsize_t size = static_cast<tmsize_t>(TIFFGetStrileByteCount(tif.get(), 0));
    strip.resize(static_cast<size_t>(size));
    if (TIFFReadRawStrip(tif.get(), 0, strip.data(), size) != size) strip.clear();
    return strip;
}

bool TiffWrapStrip(MemoryFile& file, const std::vector<uint8_t>& strip, int width, int height,
                   TiffCoding coding) {
    TiffHandle tif = OpenMemoryTiff(file, "w");
    if (!tif) return false;
    SetPageTags(tif.get(), width, height, coding);
    std::vector<uint8_t> copy = strip;
    // The bytes go in uncoded, so `coding` must name the coding they already have.
    return TIFFWriteRawStrip(tif.get(), 0, copy.data(), static_cast<tmsize_t>(copy.size())) ==
           static_cast<tmsize_t>(copy.size());
}

}  // namespace qfax::bench
