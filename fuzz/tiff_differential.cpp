// Differential against libtiff: a fuzzed stream decoded by libtiff (as the
// one strip of a TIFF held in memory) and by fltLoadBuffer as the same
// coding. Where libtiff reports neither an error nor a warning and hands
// back all rows, our rows must be the same.
//
// Input: coding selector, flags byte, width selector and value, height,
// then the coded data.
#include <cstdarg>
#include <vector>

#include <tiffio.h>

#include "fuzz/fuzz_common.h"

using namespace qfax::fuzz;

namespace {

int gTiffComplaints = 0;
// Inputs compared and inputs libtiff refused, printed at exit when
// QFAX_FUZZ_VERBOSE is set (to see how much the comparison bites).
long gCompared = 0, gSkipped = 0;
void PrintCounts() { std::fprintf(stderr, "compared %ld, libtiff refused %ld\n", gCompared, gSkipped); }

void CountComplaint(const char *, const char *, va_list) { ++gTiffComplaints; }

struct MemoryTiff {
    const std::vector<uint8_t> *bytes;
    toff_t position;
};

tsize_t TiffRead(thandle_t h, tdata_t buffer, tsize_t size) {
    MemoryTiff &m = *static_cast<MemoryTiff *>(h);
    const toff_t left = m.position < m.bytes->size() ? m.bytes->size() - m.position : 0;
    const toff_t take = static_cast<toff_t>(size) < left ? static_cast<toff_t>(size) : left;
    std::memcpy(buffer, m.bytes->data() + m.position, take);
    m.position += take;
    return static_cast<tsize_t>(take);
}
tsize_t TiffWrite(thandle_t, tdata_t, tsize_t) { return 0; }
toff_t TiffSeek(thandle_t h, toff_t offset, int whence) {
    MemoryTiff &m = *static_cast<MemoryTiff *>(h);
    if (whence == SEEK_SET) m.position = offset;
    else if (whence == SEEK_CUR) m.position += offset;
    else m.position = m.bytes->size() + offset;
    return m.position;
}
int TiffClose(thandle_t) { return 0; }
toff_t TiffSize(thandle_t h) { return static_cast<MemoryTiff *>(h)->bytes->size(); }
int TiffMap(thandle_t, tdata_t *, toff_t *) { return 0; }
void TiffUnmap(thandle_t, tdata_t, toff_t) {}

void Put16(std::vector<uint8_t> &out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t> &out, uint32_t v) {
    Put16(out, static_cast<uint16_t>(v));
    Put16(out, static_cast<uint16_t>(v >> 16));
}

// A little-endian TIFF of one bi-level strip holding `coded`.
std::vector<uint8_t> WrapStrip(const uint8_t *coded, size_t size, uint32_t width, uint32_t height,
                               uint16_t compression, uint32_t t4Options, bool lsbFirst) {
    struct Tag {
        uint16_t tag, type;
        uint32_t value;
    };
    std::vector<Tag> tags = {{256, 4, width}, {257, 4, height}, {258, 3, 1}, {259, 3, compression},
                             {262, 3, 0},     {266, 3, lsbFirst ? 2u : 1u},
                             {273, 4, 0},     {277, 3, 1},     {278, 4, height},
                             {279, 4, static_cast<uint32_t>(size)}};
    if (compression == 3) tags.push_back({292, 4, t4Options});
    const uint32_t stripOffset = 8 + 2 + 12 * static_cast<uint32_t>(tags.size()) + 4;
    std::vector<uint8_t> out = {'I', 'I', 42, 0};
    Put32(out, 8);
    Put16(out, static_cast<uint16_t>(tags.size()));
    for (const Tag &t : tags) {
        Put16(out, t.tag);
        Put16(out, t.type);
        Put32(out, 1);
        const uint32_t value = t.tag == 273 ? stripOffset : t.value;
        if (t.type == 3) {
            Put16(out, static_cast<uint16_t>(value));
            Put16(out, 0);
        } else {
            Put32(out, value);
        }
    }
    Put32(out, 0);
    out.insert(out.end(), coded, coded + size);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    TIFFSetErrorHandler(CountComplaint);
    TIFFSetWarningHandler(CountComplaint);
    if (std::getenv("QFAX_FUZZ_VERBOSE")) std::atexit(PrintCounts);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    InputReader in{data, size};
    const uint8_t coding = in.Byte() % 4;
    const uint8_t flags = in.Byte();
    const uint8_t widthSelector = in.Byte() & 0x3F;  // valid widths only
    const int32_t width = ChooseWidth(widthSelector, in.U16(), 65536);
    int32_t height = 1 + in.Byte();
    size_t codedSize;
    const uint8_t *coded = in.Take(in.size, &codedSize);
    if (static_cast<int64_t>(width) * height > (4 << 20)) height = (4 << 20) / width;

    static constexpr int32_t kFormats[] = {66, 67, 68, 162};
    static constexpr uint16_t kCompression[] = {3, 3, 4, 2};
    const int32_t format = kFormats[coding];
    const bool lsbFirst = flags & 1;

    // libtiff first.
    const std::vector<uint8_t> tiff =
        WrapStrip(coded, codedSize, static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                  kCompression[coding], coding == 1 ? 1u : 0u, lsbFirst);
    MemoryTiff memory{&tiff, 0};
    gTiffComplaints = 0;
    TIFF *tif = TIFFClientOpen("fuzz", "rm", &memory, TiffRead, TiffWrite, TiffSeek, TiffClose,
                               TiffSize, TiffMap, TiffUnmap);
    if (!tif) return 0;
    const size_t stride8 = (static_cast<size_t>(width) + 7) / 8;
    std::vector<uint8_t> theirs(stride8 * static_cast<size_t>(height));
    gTiffComplaints = 0;
    const tmsize_t got =
        TIFFReadEncodedStrip(tif, 0, theirs.data(), static_cast<tmsize_t>(theirs.size()));
    TIFFClose(tif);
    const bool clean = got == static_cast<tmsize_t>(theirs.size()) && gTiffComplaints == 0;

    // Then ours, over a block of exactly the coded size.
    std::vector<uint8_t> codedCopy(coded, coded + codedSize);
    if (codedCopy.empty()) codedCopy.reserve(1);  // a real block even for no data
    const size_t stride32 = Stride32(width);
    std::vector<uint8_t> ours(stride32 * static_cast<size_t>(height));
    StartRun(false, StrictRun(data, size));
    const int32_t result = fltLoadBuffer(codedCopy.data(), static_cast<uint32_t>(codedSize),
                                         ours.data(), format, width, height, 0, 0,
                                         lsbFirst ? QFAX_FAXFLAG_LSB_FIRST : 0u);
    QFAX_FUZZ_CHECK(result == QFAX_OK, result);
    CheckNothingLive("fltLoadBuffer");
    if (!clean) {
        ++gSkipped;
        return 0;
    }
    ++gCompared;

    const uint8_t lastMask = static_cast<uint8_t>(0xFF00u >> (width % 8 ? width % 8 : 8));
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t *a = theirs.data() + stride8 * static_cast<size_t>(y);
        const uint8_t *b = ours.data() + stride32 * static_cast<size_t>(y);
        for (size_t i = 0; i < stride8; ++i) {
            const uint8_t mask = i + 1 == stride8 ? lastMask : 0xFF;
            if ((a[i] & mask) != (b[i] & mask)) {
                std::fprintf(stderr, "format %d width %d height %d: row %d byte %zu: libtiff %02x, ours %02x\n",
                             format, width, height, y, i, a[i], b[i]);
                Fail("rows differ from libtiff's", y, static_cast<long long>(i));
            }
        }
    }
    return 0;
}
