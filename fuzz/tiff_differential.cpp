// Differential against libtiff, in two forms chosen by bit 0x40 of the flags
// byte:
//  - image form (bit clear): the rest of the input is an image, as packed
//    rows or (flags bit 0x02) as run lengths; libtiff codes it as the one
//    strip of a TIFF held in memory, in the chosen coding and bit order, and
//    fltLoadBuffer decodes that strip: our rows must be the image.
//  - stream form (bit set): the rest is a coded stream. Damaged data has no
//    single right decoding: libtiff resynchronises on EOLs without a word of
//    complaint where our decoder follows its own repair rules, so a silent
//    libtiff does not make a stream valid. Rows are compared only when the
//    stream is one libtiff writes itself: it decodes the stream without
//    complaint to full rows and, coding those rows again, gets the same
//    bytes. Every stream is decoded by both, so the sanitizers see it.
//
// Input: coding selector, flags byte, width selector and value, height - 1,
// then the image or the coded data.
#include <algorithm>
#include <cstdarg>
#include <vector>

#include <tiffio.h>

#include "fuzz/fuzz_common.h"

using namespace qfax::fuzz;

namespace {

int gTiffComplaints = 0;
// Inputs compared and inputs not compared, printed at exit when
// QFAX_FUZZ_VERBOSE is set (to see how much the comparison bites).
long gCompared = 0, gSkipped = 0;
void PrintCounts() {
    std::fprintf(stderr, "compared %ld, not compared %ld\n", gCompared, gSkipped);
}

void CountComplaint(const char*, const char*, va_list) { ++gTiffComplaints; }

struct MemoryTiff {
    std::vector<uint8_t>* bytes;
    toff_t position;
};

tsize_t TiffRead(thandle_t h, tdata_t buffer, tsize_t size) {
    MemoryTiff& m = *static_cast<MemoryTiff*>(h);
    const toff_t left = m.position < m.bytes->size() ? m.bytes->size() - m.position : 0;
    const toff_t take = static_cast<toff_t>(size) < left ? static_cast<toff_t>(size) : left;
    std::memcpy(buffer, m.bytes->data() + m.position, take);
    m.position += take;
    return static_cast<tsize_t>(take);
}
tsize_t TiffWrite(thandle_t h, tdata_t buffer, tsize_t size) {
    MemoryTiff& m = *static_cast<MemoryTiff*>(h);
    const size_t end = static_cast<size_t>(m.position) + static_cast<size_t>(size);
    if (end > m.bytes->size()) m.bytes->resize(end);
    std::memcpy(m.bytes->data() + m.position, buffer, static_cast<size_t>(size));
    m.position = end;
    return size;
}
toff_t TiffSeek(thandle_t h, toff_t offset, int whence) {
    MemoryTiff& m = *static_cast<MemoryTiff*>(h);
    if (whence == SEEK_SET)
        m.position = offset;
    else if (whence == SEEK_CUR)
        m.position += offset;
    else
        m.position = m.bytes->size() + offset;
    return m.position;
}
int TiffClose(thandle_t) { return 0; }
toff_t TiffSize(thandle_t h) { return static_cast<MemoryTiff*>(h)->bytes->size(); }
int TiffMap(thandle_t, tdata_t*, toff_t*) { return 0; }
void TiffUnmap(thandle_t, tdata_t, toff_t) {}

TIFF* OpenMemoryTiff(MemoryTiff& memory, const char* mode) {
    return TIFFClientOpen("fuzz", mode, &memory, TiffRead, TiffWrite, TiffSeek, TiffClose, TiffSize,
                          TiffMap, TiffUnmap);
}

// The codings compared: TIFF compression, T4 options, our format code.
struct Coding {
    uint16_t compression;
    uint32_t t4Options;
    int32_t format;
};
// clang-format off
constexpr Coding kCodings[] = {
    {3, 0, 66},  // Group 3 1D
    {3, 1, 67},  // Group 3 2D
    {4, 0, 68},  // Group 4
    {2, 0, 162}, // modified Huffman, lines byte-aligned
    {3, 4, 66},  // Group 3 1D, EOLs byte-aligned
    {3, 5, 67},  // Group 3 2D, EOLs byte-aligned
};
// clang-format on

// libtiff's coding of packed rows (stride8 bytes each) as one strip; empty
// when libtiff refuses.
std::vector<uint8_t> TiffCode(const std::vector<uint8_t>& rows, uint32_t width, uint32_t height,
                              const Coding& coding, bool lsbFirst) {
    std::vector<uint8_t> file;
    MemoryTiff memory{&file, 0};
    TIFF* tif = OpenMemoryTiff(memory, "w");
    if (!tif) return {};
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_FILLORDER, lsbFirst ? FILLORDER_LSB2MSB : FILLORDER_MSB2LSB);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, height);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, coding.compression);
    if (coding.compression == 3) TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, coding.t4Options);
    std::vector<uint8_t> copy(rows);  // libtiff may code in place
    const bool written =
        TIFFWriteEncodedStrip(tif, 0, copy.data(), static_cast<tmsize_t>(copy.size())) >= 0;
    TIFFClose(tif);
    if (!written) return {};

    MemoryTiff reading{&file, 0};
    tif = OpenMemoryTiff(reading, "r");
    if (!tif) return {};
    std::vector<uint8_t> strip;
    const tmsize_t size = TIFFRawStripSize(tif, 0);
    if (size > 0) {
        strip.resize(static_cast<size_t>(size));
        if (TIFFReadRawStrip(tif, 0, strip.data(), size) != size) strip.clear();
    }
    TIFFClose(tif);
    return strip;
}

// Packed rows of the image form: the bytes as they come, or (runs) each byte
// a run length, colours alternating from white at every row start and a
// byte of 0 ending the row; rows past the input repeat the row above.
std::vector<uint8_t> ImageRows(const uint8_t* data, size_t size, int32_t width, int32_t height,
                               bool runs) {
    const size_t stride8 = (static_cast<size_t>(width) + 7) / 8;
    std::vector<uint8_t> rows(stride8 * static_cast<size_t>(height), 0);
    size_t at = 0;
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* row = rows.data() + stride8 * static_cast<size_t>(y);
        if (at >= size) {
            if (y > 0) std::memcpy(row, row - stride8, stride8);
            continue;
        }
        if (!runs) {
            const size_t take = std::min(stride8, size - at);
            std::memcpy(row, data + at, take);
            at += take;
        } else {
            int64_t x = 0;
            bool black = false;
            while (at < size && x < width) {
                const uint8_t run = data[at++];
                if (run == 0) break;
                if (black)
                    for (int64_t i = x; i < std::min<int64_t>(width, x + run); ++i)
                        row[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
                x += run;
                black = !black;
            }
        }
        if (width % 8) row[stride8 - 1] &= static_cast<uint8_t>(0xFF00u >> (width % 8));
    }
    return rows;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    TIFFSetErrorHandler(CountComplaint);
    TIFFSetWarningHandler(CountComplaint);
    if (std::getenv("QFAX_FUZZ_VERBOSE")) std::atexit(PrintCounts);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    InputReader in{data, size};
    const Coding& coding = kCodings[in.Byte() % (sizeof kCodings / sizeof kCodings[0])];
    const uint8_t flags = in.Byte();
    const uint8_t widthSelector = in.Byte() & 0x3F;  // valid widths only
    const int32_t width = ChooseWidth(widthSelector, in.U16(), 65536);
    int32_t height = 1 + in.Byte();
    size_t restSize;
    const uint8_t* rest = in.Take(in.size, &restSize);
    if (static_cast<int64_t>(width) * height > (1 << 20)) height = (1 << 20) / width;
    const bool lsbFirst = flags & 1;
    const bool streamForm = flags & 0x40;
    const size_t stride8 = (static_cast<size_t>(width) + 7) / 8;

    // The stream, and the rows that ours must give (none: no comparison).
    std::vector<uint8_t> coded, expected;
    gTiffComplaints = 0;
    if (!streamForm) {
        expected = ImageRows(rest, restSize, width, height, flags & 0x02);
        coded = TiffCode(expected, static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                         coding, lsbFirst);
        if (coded.empty() || gTiffComplaints != 0) return 0;
    } else {
        coded.assign(rest, rest + restSize);
        // libtiff's decode of the stream, from a TIFF it writes around the
        // stream with its raw-strip call.
        std::vector<uint8_t> white(stride8 * static_cast<size_t>(height), 0);
        std::vector<uint8_t> file;
        MemoryTiff memory{&file, 0};
        if (TIFF* tif = OpenMemoryTiff(memory, "w")) {
            TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(width));
            TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(height));
            TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
            TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
            TIFFSetField(tif, TIFFTAG_FILLORDER, lsbFirst ? FILLORDER_LSB2MSB : FILLORDER_MSB2LSB);
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(height));
            TIFFSetField(tif, TIFFTAG_COMPRESSION, coding.compression);
            if (coding.compression == 3) TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, coding.t4Options);
            const bool written =
                !coded.empty() &&
                TIFFWriteRawStrip(tif, 0, coded.data(), static_cast<tmsize_t>(coded.size())) ==
                    static_cast<tmsize_t>(coded.size());
            TIFFClose(tif);
            MemoryTiff reading{&file, 0};
            TIFF* back = written ? OpenMemoryTiff(reading, "r") : nullptr;
            if (back) {
                gTiffComplaints = 0;
                std::vector<uint8_t> theirs(white.size());
                const tmsize_t got = TIFFReadEncodedStrip(back, 0, theirs.data(),
                                                          static_cast<tmsize_t>(theirs.size()));
                TIFFClose(back);
                const bool clean =
                    got == static_cast<tmsize_t>(theirs.size()) && gTiffComplaints == 0;
                // Canonical: libtiff codes its rows back into the very same bytes.
                if (clean && TiffCode(theirs, static_cast<uint32_t>(width),
                                      static_cast<uint32_t>(height), coding, lsbFirst) == coded)
                    expected = std::move(theirs);
            }
        }
    }

    // Ours, over a block of exactly the coded size.
    std::vector<uint8_t> codedCopy(coded);
    if (codedCopy.empty()) codedCopy.reserve(1);  // a real block even for no data
    const size_t stride32 = Stride32(width);
    std::vector<uint8_t> ours(stride32 * static_cast<size_t>(height));
    StartRun(false, StrictRun(data, size));
    const int32_t result = TimedCall("fltLoadBuffer", size, [&] {
        return fltLoadBuffer(codedCopy.data(), static_cast<uint32_t>(coded.size()), ours.data(),
                             coding.format, width, height, 0, 0,
                             lsbFirst ? QFAX_FAXFLAG_LSB_FIRST : 0u);
    });
    QFAX_FUZZ_CHECK(result == QFAX_OK, result);
    CheckNothingLive("fltLoadBuffer");
    if (expected.empty()) {
        ++gSkipped;
        return 0;
    }
    ++gCompared;

    const uint8_t lastMask = static_cast<uint8_t>(0xFF00u >> (width % 8 ? width % 8 : 8));
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* a = expected.data() + stride8 * static_cast<size_t>(y);
        const uint8_t* b = ours.data() + stride32 * static_cast<size_t>(y);
        for (size_t i = 0; i < stride8; ++i) {
            const uint8_t mask = i + 1 == stride8 ? lastMask : 0xFF;
            if ((a[i] & mask) != (b[i] & mask)) {
                std::fprintf(stderr,
                             "format %d (T4 options %u) width %d height %d %s: row %d byte %zu: "
                             "expected %02x, ours %02x\n",
                             coding.format, coding.t4Options, width, height,
                             streamForm ? "stream" : "image", y, i, a[i], b[i]);
                Fail("rows differ from libtiff's", y, static_cast<long long>(i));
            }
        }
    }
    return 0;
}
