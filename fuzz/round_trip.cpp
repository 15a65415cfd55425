// Round trip: fuzzed rows coded by every saver and decoded back.
//
// Input: format selector, flags byte, width selector and value, height,
// tile geometry (tile width, tile height, gap), pattern mode, then pattern
// bytes. The image is coded by fltSaveBuffer and by Q_SaveRawFax (the two
// streams must be byte for byte the same), decoded by fltLoadBuffer and by
// Q_LoadRawFax (rows identical, status word untouched), then coded by
// Q_SaveTiledFax and decoded by Q_LoadTiledFax (rows identical).
#include <algorithm>
#include <vector>

#include "fuzz/fuzz_common.h"

using namespace qfax::fuzz;

namespace {

// The image: rows of (width + 7) / 8 bytes, padding bits zero.
struct Image {
    int32_t width = 0;
    int32_t height = 0;
    size_t stride = 0;
    std::vector<uint8_t> bits;
    uint8_t* row(int32_t y) { return bits.data() + stride * static_cast<size_t>(y); }
    const uint8_t* row(int32_t y) const { return bits.data() + stride * static_cast<size_t>(y); }
};

void MakeImage(Image& image, uint8_t mode, const uint8_t* pattern, size_t size) {
    image.stride = (static_cast<size_t>(image.width) + 7) / 8;
    image.bits.assign(image.stride * static_cast<size_t>(image.height), 0);
    if (size == 0 || image.bits.empty()) return;
    size_t k = 0;
    auto next = [&]() { return pattern[k++ % size]; };
    switch (mode % 4) {
        case 0:  // the bytes themselves, again and again
            for (uint8_t& b : image.bits) b = next();
            break;
        case 1: {  // runs: each byte a run length, colours alternating
            for (int32_t y = 0; y < image.height; ++y) {
                int32_t x = 0;
                bool black = false;
                while (x < image.width) {
                    const uint8_t b = next();
                    int32_t run = (b & 0x80) ? (b & 0x7F) * 37 : (b & 0x7F);
                    if (run == 0) run = 1;
                    for (int32_t i = x; i < std::min(image.width, x + run); ++i)
                        if (black) image.row(y)[i >> 3] |= static_cast<uint8_t>(0x80u >> (i & 7));
                    x += run;
                    black = !black;
                }
            }
            break;
        }
        case 2:  // sparse: a few bytes here and there
            for (size_t i = 0; i < image.bits.size(); i += 1 + next() * 3u) image.bits[i] = next();
            break;
        default:  // each row the one above with a few changes, good for 2D coding
            for (size_t i = 0; i < image.stride; ++i) image.bits[i] = next();
            for (int32_t y = 1; y < image.height; ++y) {
                std::memcpy(image.row(y), image.row(y - 1), image.stride);
                const uint8_t changes = next() % 4;
                for (uint8_t c = 0; c < changes; ++c) {
                    const size_t at = (static_cast<size_t>(next()) << 8 | next()) % image.stride;
                    image.row(y)[at] ^= next();
                }
            }
            break;
    }
    if (image.width % 8)
        for (int32_t y = 0; y < image.height; ++y)
            image.row(y)[image.stride - 1] &= static_cast<uint8_t>(0xFF00u >> (image.width % 8));
}

// The kernel's side of a save: rows fetched from the image, in the
// orientation and colour sense the test chose.
struct RowSource {
    const Image* image;
    bool invert;         // rows handed out with white as 1
    bool bottomUp;       // the bitmap's orientation is 4
    uint8_t* rowBuffer;  // for Q_SaveRawFax: exactly one row
    // Must be at least the image's stride, since Fetch copies that many bytes whatever this says.
    size_t fetchBytes;   // what one fetch fills: that row, or one stored row of the bitmap
    RowColourInfo colour;
    int32_t fetches;
    int32_t prepares;
    int32_t releases;
};

RowSource* SourceOf(KernelBitmap* bitmap);

int32_t QFAX_CALL Prepare(KernelBitmap* bitmap, KernelBitmap** workBitmap, int32_t, uint32_t*,
                          uint8_t** rowBuffer, int32_t, uint32_t, uint32_t,
                          RowColourInfo** colourInfo) {
    RowSource* source = SourceOf(bitmap);
    QFAX_FUZZ_CHECK(*workBitmap == bitmap);
    ++source->prepares;
    if (rowBuffer) *rowBuffer = source->rowBuffer;
    *colourInfo = &source->colour;
    return 1;
}

int32_t QFAX_CALL Release(KernelBitmap* bitmap, KernelBitmap**, uint32_t*, uint8_t**,
                          RowColourInfo**) {
    ++SourceOf(bitmap)->releases;
    return 1;
}

QFAX_FUZZ_CHECKER int32_t QFAX_CALL Fetch(KernelBitmap* bitmap, KernelBitmap*, uint8_t* rowBuffer,
                                          int32_t rowIndex, int32_t one, uint32_t, uint32_t,
                                          uint32_t, RowColourInfo* colourInfo) {
    RowSource* source = SourceOf(bitmap);
    const Image& image = *source->image;
    QFAX_FUZZ_CHECK(one == 1 && colourInfo == &source->colour);
    QFAX_FUZZ_CHECK(rowIndex >= 0 && rowIndex < image.height, rowIndex);
    ++source->fetches;
    const int32_t y = source->bottomUp ? image.height - 1 - rowIndex : rowIndex;
    std::memset(rowBuffer, 0, source->fetchBytes);
    std::memcpy(rowBuffer, image.row(y), image.stride);
    if (source->invert)
        for (size_t i = 0; i < source->fetchBytes; ++i) rowBuffer[i] ^= 0xFF;
    return 1;
}

// The bitmap record is the first member, so the row functions find their source.
struct SourceBitmap {
    // Must stay the first member: SourceOf casts a KernelBitmap pointer straight to the enclosing
    // SourceBitmap.
    KernelBitmap bitmap;
    RowSource source;
};
RowSource* SourceOf(KernelBitmap* bitmap) {
    return &reinterpret_cast<SourceBitmap*>(bitmap)->source;
}

// Compares delivered RunLines with the image rows.
struct RowCheck {
    const Image* image;
    // The row the next delivery must start at. It ends up equal to the image height when every row
    // has arrived.
    int32_t nextRow;
    // Set by a delivery of zero rows, after which no further delivery is accepted.
    bool sawEmpty;
};

QFAX_FUZZ_CHECKER int32_t QFAX_CALL CompareLines(FileDetails*, KernelBitmap*, void* lines, uint32_t,
                                                 int32_t firstRow, int32_t rowCount,
                                                 intptr_t userData) {
    RowCheck& check = *reinterpret_cast<RowCheck*>(userData);
    const Image& image = *check.image;
    QFAX_FUZZ_CHECK(firstRow == check.nextRow && !check.sawEmpty, firstRow, check.nextRow);
    QFAX_FUZZ_CHECK(rowCount >= 0 && firstRow + rowCount <= image.height, firstRow, rowCount);
    const uint8_t* p = static_cast<const uint8_t*>(lines);
    for (int32_t i = 0; i < rowCount; ++i) {
        const int32_t y = firstRow + i;
        uint32_t n;
        std::memcpy(&n, p, 4);
        int64_t x = 0;
        for (uint32_t k = 0; k < n; ++k) {
            uint16_t run;
            std::memcpy(&run, p + 4 + 2 * static_cast<size_t>(k), 2);
            const bool black = (k & 1) != 0;
            for (int64_t e = x + run; x < e; ++x) {
                QFAX_FUZZ_CHECK(x < image.width, y, x);
                const bool want = (image.row(y)[x >> 3] >> (7 - (x & 7))) & 1;
                if (want != black) Fail("decoded pixel differs", y, x);
            }
        }
        QFAX_FUZZ_CHECK(x == image.width, y, x);
        p += 4 + 2 * static_cast<size_t>(n);
    }
    check.nextRow += rowCount;
    check.sawEmpty = rowCount == 0;
    return 1;
}

// A bound on the coded size of `rows` rows of `width` pixels: one byte per
// pixel is more than any of the codings takes.
size_t CodedBound(int64_t width, int64_t rows) {
    // Two rows of 8 pixels give 2 * (8 + 16) + 64 = 112 bytes. The 64-bit parameters keep the
    // product from overflowing an int.
    return static_cast<size_t>(rows * (width + 16) + 64);
}

struct WriteFile {
    std::vector<uint8_t> block;
    int32_t memoryHandle = -1;
    int32_t file = -1;
    explicit WriteFile(size_t capacity) : block(capacity) {
        QFAX_FUZZ_CHECK(KernelOpenMemoryFile(&memoryHandle, &file, KERNEL_MEMORY_WRITE,
                                             static_cast<intptr_t>(block.size()),
                                             reinterpret_cast<intptr_t>(block.data())) == 1);
    }
    uint32_t Close() {
        uint32_t finalSize = 0;
        void* where = block.data();
        KernelCloseMemoryFile(memoryHandle, &finalSize, &where);
        return finalSize;
    }
};

struct ReadFile {
    int32_t memoryHandle = -1;
    int32_t file = -1;
    ReadFile(const uint8_t* data, size_t size) {
        static uint8_t empty;
        QFAX_FUZZ_CHECK(KernelOpenMemoryFile(&memoryHandle, &file, KERNEL_MEMORY_READ,
                                             reinterpret_cast<intptr_t>(size ? data : &empty),
                                             static_cast<intptr_t>(size)) == 1);
    }
    ~ReadFile() { KernelCloseMemoryFile(memoryHandle, nullptr, nullptr); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    InputReader in{data, size};
    const int32_t format = ChooseFormat(in.Byte());
    const uint8_t flags = in.Byte();
    const uint8_t more = in.Byte();
    const uint8_t widthSelector = in.Byte();
    Image image;
    image.width = ChooseWidth(widthSelector, in.U16(), 65536);
    int32_t height = in.Byte();
    const uint16_t tileWidthRaw = in.U16();
    const uint8_t tileHeightRaw = in.Byte();
    const uint8_t gapRaw = in.Byte();
    const uint8_t mode = in.Byte();
    size_t patternSize;
    const uint8_t* pattern = in.Take(in.size, &patternSize);

    const bool lsbFirst = flags & 1;
    const bool bottomUp = flags & 2;
    const bool invert = flags & 4;
    const bool withRawFlags = flags & 8;
    const bool smallSteps = flags & 0x10;
    const uint32_t encoderFlags = (lsbFirst ? 1u : 0u) | ((more & 1) ? 2u : 0u);

    StartRun((more & 2) != 0, StrictRun(data, size));
    if (image.width <= 0 || image.width >= 65536) {
        // Refused or degenerate widths: the savers must neither crash nor
        // leave anything behind.
        uint8_t pixels[16] = {};
        int32_t header[10] = {40, image.width, 3, 0x10001, 0, 0, 0, 0, 0, 0};
        uint8_t out[256];
        void* block = out;
        const int32_t r =
            fltSaveBuffer(pixels, header, sizeof out, &block, 0, encoderFlags, format, 0, 0);
        if (image.width >= 65536) QFAX_FUZZ_CHECK(r == QFAX_ERR_WIDTH, r);
        CheckNothingLive("fltSaveBuffer with a degenerate width");
        return 0;
    }
    // Up to 1M pixels.
    if (static_cast<int64_t>(image.width) * height > (1 << 20)) height = (1 << 20) / image.width;
    image.height = height;
    MakeImage(image, mode, pattern, patternSize);
    const size_t stride32 = Stride32(image.width);
    // Every call here works on the image (the savers read it, the loaders
    // give it back): the input whose size the time limit is measured by.
    const size_t timedSize = std::max(size, image.bits.size());

    // fltSaveBuffer: rows of whole 32-bit units, 1 = black, no inversion.
    std::vector<uint8_t> dib(stride32 * static_cast<size_t>(height) + 1);
    for (int32_t y = 0; y < height; ++y)
        std::memcpy(dib.data() + stride32 * static_cast<size_t>(y), image.row(y), image.stride);
    const size_t capacity = CodedBound(image.width, height + 2);
    std::vector<uint8_t> bufferBlock(capacity);
    {
        int32_t header[10] = {
            40, image.width, (more & 4) ? -height : height, 0x10001, 0, 0, 0, 0, 0, 0};
        void* block = bufferBlock.data();
        const int32_t r = TimedCall("fltSaveBuffer", timedSize, [&] {
            return fltSaveBuffer(dib.data(), header, static_cast<uint32_t>(capacity), &block, 7,
                                 encoderFlags, format, -9, 0);
        });
        QFAX_FUZZ_CHECK(r == QFAX_OK, r);
        QFAX_FUZZ_CHECK(block == bufferBlock.data());
        CheckNothingLive("fltSaveBuffer");
    }

    // Q_SaveRawFax over the same image, fetched through the row functions.
    SourceBitmap raw{};
    KernelSetupBitmapRecord(&raw.bitmap, 164, image.width, height, 1);
    raw.bitmap.orientation = bottomUp ? 4 : 1;
    std::vector<uint8_t> rawRow(image.stride);  // exactly one row
    raw.source = RowSource{&image,
                           invert,
                           bottomUp,
                           rawRow.data(),
                           image.stride,
                           RowColourInfo{static_cast<uint8_t>(invert ? 0 : 1)},
                           0,
                           0,
                           0};
    SaveOptions options{0};
    SaveRequest save{};
    save.bitmap = &raw.bitmap;
    save.bitsPerPixel = 1;
    save.formatCode = format;
    save.PrepareSaveRows = Prepare;
    save.ReleaseSaveRows = Release;
    save.FetchSaveRows = Fetch;
    save.options = &options;
    uint32_t coded = 0;
    WriteFile rawOut(capacity);
    {
        const int32_t r = TimedCall("Q_SaveRawFax", timedSize, [&] {
            return Q_SaveRawFax(&save, rawOut.file, &raw.bitmap, 1, format, 0, 0, 0, &coded,
                                encoderFlags, nullptr, 0);
        });
        QFAX_FUZZ_CHECK(r == QFAX_OK, r);
        QFAX_FUZZ_CHECK(raw.source.prepares == 1 && raw.source.releases == 1);
        QFAX_FUZZ_CHECK(raw.source.fetches == height, raw.source.fetches, height);
        QFAX_FUZZ_CHECK(rawOut.Close() == capacity);
        QFAX_FUZZ_CHECK(coded <= capacity, coded);
        CheckNothingLive("Q_SaveRawFax");
    }
    // The same rows give the same bytes from both savers.
    QFAX_FUZZ_CHECK(std::memcmp(rawOut.block.data(), bufferBlock.data(), coded) == 0, coded);

    // fltLoadBuffer over exactly the coded bytes.
    {
        std::vector<uint8_t> rows(stride32 * static_cast<size_t>(height) + 1, 0xA5);
        const int32_t r = TimedCall("fltLoadBuffer", timedSize, [&] {
            return fltLoadBuffer(rawOut.block.data(), coded, rows.data(), format, image.width,
                                 height, 0, 0, lsbFirst ? QFAX_FAXFLAG_LSB_FIRST : 0u);
        });
        QFAX_FUZZ_CHECK(r == QFAX_OK, r);
        for (int32_t y = 0; y < height; ++y)
            if (std::memcmp(rows.data() + stride32 * static_cast<size_t>(y), image.row(y),
                            image.stride) != 0)
                Fail("fltLoadBuffer row differs from the coded row", y, format);
        CheckNothingLive("fltLoadBuffer");
    }

    // Q_LoadRawFax: the same rows, and a clean stream leaves the status word alone.
    {
        ReadFile in(rawOut.block.data(), coded);
        FaxStreamDesc desc{};
        desc.formatCode = format;
        desc.width = image.width;
        desc.height = height;
        desc.faxFlags = 1 | (lsbFirst ? QFAX_FAXFLAG_LSB_FIRST : 0u);
        KernelBitmap bitmap{};
        KernelSetupBitmapRecord(&bitmap, 164, image.width, height, 1);
        LoadRequest request{};
        request.flags = smallSteps ? QFAX_LOAD_SMALL_STEPS : 0u;
        request.status = 1;
        RowCheck check{&image, 0, false};
        const int32_t r = TimedCall("Q_LoadRawFax", timedSize, [&] {
            return Q_LoadRawFax(&request, in.file, &desc, nullptr, &bitmap, CompareLines, 1,
                                reinterpret_cast<intptr_t>(&check));
        });
        QFAX_FUZZ_CHECK(r == QFAX_OK, r);
        QFAX_FUZZ_CHECK(check.nextRow == height, check.nextRow, height);
        QFAX_FUZZ_CHECK(request.status == 1, request.status, format);
    }
    CheckNothingLive("Q_LoadRawFax");

    // Q_SaveTiledFax and Q_LoadTiledFax.
    uint32_t tileWidth, tileHeight;
    switch ((flags >> 5) & 3) {
        case 0:  // strips
            tileWidth = static_cast<uint32_t>(image.width);
            tileHeight = 1 + tileHeightRaw % static_cast<uint32_t>(height ? height : 1);
            break;
        case 1:  // a grid of tiles a multiple of 8 wide
            tileWidth = 8u * (1u + tileWidthRaw % 64u);
            tileHeight = 1 + tileHeightRaw % 64u;
            break;
        case 2:  // strips wider than the image
            tileWidth = static_cast<uint32_t>(image.width) + tileWidthRaw % 17u;
            tileHeight = 1 + tileHeightRaw % 128u;
            break;
        default:  // one strip
            tileWidth = static_cast<uint32_t>(image.width);
            tileHeight = static_cast<uint32_t>(height ? height : 1);
            break;
    }
    const uint32_t across = (static_cast<uint32_t>(image.width) + tileWidth - 1) / tileWidth;
    const uint32_t down = (static_cast<uint32_t>(height) + tileHeight - 1) / tileHeight;
    const uint64_t tiles = static_cast<uint64_t>(across) * down;
    if (tiles > 4096 || (across > 1 && tileWidth % 8 != 0)) return 0;
    const uint32_t gap = (flags & 0x80) ? gapRaw % 7u : 0u;
    const size_t tiledCapacity =
        static_cast<size_t>(tiles) * (CodedBound(tileWidth, tileHeight + 2) + gap) + 64;

    SourceBitmap tiled{};
    KernelSetupBitmapRecord(&tiled.bitmap, 164, image.width, height, 1);
    tiled.bitmap.orientation = bottomUp ? 4 : 1;
    tiled.source = RowSource{&image,
                             invert,
                             bottomUp,
                             nullptr,
                             static_cast<size_t>(tiled.bitmap.bytesPerRow),
                             RowColourInfo{static_cast<uint8_t>(invert ? 0 : 1)},
                             0,
                             0,
                             0};
    save.bitmap = &tiled.bitmap;
    std::vector<uint32_t> offsets(tiles ? tiles : 1), byteCounts(tiles ? tiles : 1);
    std::vector<uint8_t> rawFlags(tiles ? tiles : 1, 0xEE);
    TileLayout layout{tileWidth, tileHeight, offsets.data(), byteCounts.data(),
                      static_cast<uint32_t>(tiles)};
    WriteFile tiledOut(tiledCapacity);
    {
        uint32_t total = 0;
        // Not timed: every tile fetches its own rows whole and opens an
        // encoder of its own, so a save costs the image's size for every tile
        // across, whatever the layout the caller chose.
        const int32_t r = Q_SaveTiledFax(&save, tiledOut.file, &tiled.bitmap, &layout,
                                         withRawFlags ? rawFlags.data() : nullptr, gap, 1, format,
                                         0, 0, 0, &total, encoderFlags);
        QFAX_FUZZ_CHECK(r == QFAX_OK, r);
        QFAX_FUZZ_CHECK(tiled.source.prepares == 1 && tiled.source.releases == 1);
        QFAX_FUZZ_CHECK(tiledOut.Close() == tiledCapacity);
        CheckNothingLive("Q_SaveTiledFax");
    }
    if (tiles == 0) return 0;
    const size_t end = static_cast<size_t>(offsets[tiles - 1]) + byteCounts[tiles - 1];
    QFAX_FUZZ_CHECK(end <= tiledCapacity, static_cast<long long>(end));
    for (uint64_t i = 0; i < tiles; ++i) {
        QFAX_FUZZ_CHECK(offsets[i] == (i ? offsets[i - 1] + byteCounts[i - 1] : 0) + gap, i);
        if (withRawFlags) {
            QFAX_FUZZ_CHECK(rawFlags[i] == 0 || rawFlags[i] == 1, i, rawFlags[i]);
            if (rawFlags[i])
                QFAX_FUZZ_CHECK(byteCounts[i] == tileHeight * ((tileWidth + 7) / 8), i);
            else
                QFAX_FUZZ_CHECK(byteCounts[i] <= tileHeight * ((tileWidth + 7) / 8), i);
        }
    }
    {
        ReadFile in(tiledOut.block.data(), end);
        FaxStreamDesc desc{};
        desc.formatCode = format;
        desc.faxFlags = 1 | (lsbFirst ? QFAX_FAXFLAG_LSB_FIRST : 0u);
        KernelBitmap bitmap{};
        KernelSetupBitmapRecord(&bitmap, 164, image.width, height, 1);
        FileDetails details{};
        details.width = image.width;
        details.height = height;
        LoadRequest request{};
        request.flags = smallSteps ? QFAX_LOAD_SMALL_STEPS : 0u;
        request.status = 1;
        RowCheck check{&image, 0, false};
        const int32_t r = TimedCall("Q_LoadTiledFax", timedSize, [&] {
            return Q_LoadTiledFax(&request, in.file, &desc, &layout, &details, &bitmap,
                                  CompareLines, 1, reinterpret_cast<intptr_t>(&check),
                                  withRawFlags ? rawFlags.data() : nullptr);
        });
        QFAX_FUZZ_CHECK(r == QFAX_OK, r);
        QFAX_FUZZ_CHECK(check.nextRow == height, check.nextRow, height);
        QFAX_FUZZ_CHECK(request.status == 1, request.status, format);
    }
    CheckNothingLive("Q_LoadTiledFax");
    return 0;
}
