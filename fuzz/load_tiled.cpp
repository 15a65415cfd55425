// Q_LoadTiledFax with a fuzzed TileLayout over a fuzzed file image.
//
// Input: format selector, two bytes of faxFlags, a control byte, bitmap
// width and height, tile width and height, the tile count, then per tile an
// offset, a byte count and a raw flag, then the file image. The offsets,
// byte counts and raw flags tables hold exactly tileCount entries each, so a
// look past them is caught. The callback checks row order, batch flags and
// the lines it gets. Every tile yields its rows, so a load the callback
// does not stop delivers every row of the bitmap; the same load in the
// other step size gives the same rows and status. No load may take over
// the time limit.
#include <vector>

#include "fuzz/fuzz_common.h"

using namespace qfax::fuzz;

namespace {

struct TileWatch {
    FileDetails* details;
    KernelBitmap* bitmap;
    int64_t lineWidthLow;  // what a delivered line may add up to, when checked
    int64_t lineWidthHigh;
    bool checkWidth;
    size_t maxUnits;
    int32_t nextRow;
    int32_t calls;
    int32_t stopAtCall;
    bool sawEndCall;
    DeliveredRows rows;
};

QFAX_FUZZ_CHECKER int32_t QFAX_CALL WatchTiles(FileDetails* details, KernelBitmap* bitmap,
                                               void* lines, uint32_t batchFlags, int32_t firstRow,
                                               int32_t rowCount, intptr_t userData) {
    TileWatch& w = *reinterpret_cast<TileWatch*>(userData);
    QFAX_FUZZ_CHECK(details == w.details);
    QFAX_FUZZ_CHECK(bitmap == w.bitmap);
    QFAX_FUZZ_CHECK(!w.sawEndCall, firstRow, rowCount);
    QFAX_FUZZ_CHECK(firstRow == w.nextRow, firstRow, w.nextRow);
    QFAX_FUZZ_CHECK(rowCount >= 0, rowCount);
    QFAX_FUZZ_CHECK((batchFlags & 0x13) == 0x13, batchFlags);
    QFAX_FUZZ_CHECK(((batchFlags & QFAX_BATCH_FIRST) != 0) == (firstRow == 0), batchFlags,
                    firstRow);
    if (rowCount == 0) {
        QFAX_FUZZ_CHECK((batchFlags & ~QFAX_BATCH_FIRST) == 0x1B, batchFlags);
        w.sawEndCall = true;
    }
    const uint8_t* p = static_cast<const uint8_t*>(lines);
    size_t units = 0;
    for (int32_t i = 0; i < rowCount; ++i) {
        uint32_t n;
        std::memcpy(&n, p, 4);
        units += 2 + static_cast<size_t>(n);
        QFAX_FUZZ_CHECK(units <= w.maxUnits, static_cast<long long>(units),
                        static_cast<long long>(w.maxUnits));
        for (uint32_t k = 0; k < n; ++k) {
            uint16_t run;
            std::memcpy(&run, p + 4 + 2 * static_cast<size_t>(k), 2);
            QFAX_FUZZ_CHECK(run != 65535, i, k);
        }
        int64_t sum = 0;
        w.rows.digests.push_back(LineDigest(p, &sum));
        if (w.checkWidth)
            QFAX_FUZZ_CHECK(sum >= w.lineWidthLow && sum <= w.lineWidthHigh, sum, w.lineWidthLow);
        p += 4 + 2 * static_cast<size_t>(n);
    }
    w.nextRow += rowCount;
    if (w.calls++ == w.stopAtCall) return 0;
    return 1;
}

uint32_t ChooseTileWidth(uint8_t mode, uint16_t raw, int32_t bitmapWidth) {
    switch (mode % 8) {
        case 0:
        case 1:
            return static_cast<uint32_t>(bitmapWidth);  // strips
        case 2:
        case 3:
            return 8u * (1u + raw % 64u);  // tiles
        case 4:
            return static_cast<uint32_t>(bitmapWidth) + raw % 24u;  // strips wider than the image
        case 5:
            return raw % 2048u;  // anything, 0 included
        case 6:
            return 16u * (1u + raw % 16u);
        default: {
            const uint32_t edges[] = {0, 1, 199999, 200000, 0xFFFFFFFFu, 0x80000000u, 65535, 65536};
            return edges[raw % 8];
        }
    }
}

uint32_t ChooseTileHeight(uint8_t mode, uint16_t raw, int32_t bitmapHeight) {
    switch (mode % 8) {
        case 0:
            return static_cast<uint32_t>(bitmapHeight);
        case 1:
        case 2:
        case 3:
            return 1u + raw % 64u;
        case 4:
        case 5:
            return 1u + raw % 512u;
        case 6:
            return 8u * (1u + raw % 16u);
        default: {
            const uint32_t edges[] = {0, 1, 0xFFFFFFFFu, 0x80000000u, 65535, 100000};
            return edges[raw % 6];
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    InputReader in{data, size};
    const int32_t format = ChooseFormat(in.Byte());
    const uint32_t faxFlags = in.U16() & 0xFFDu;
    const uint8_t control = in.Byte();
    const uint8_t geometry = in.Byte();
    int32_t width = ChooseWidth(in.Byte() & 0x3F, in.U16(), 8192);  // no invalid widths here
    if ((geometry & 0xC0) == 0xC0) width = 0;
    const int32_t height = in.U16() % 700;
    const uint32_t tileWidth = ChooseTileWidth(geometry, in.U16(), width);
    const uint32_t tileHeight = ChooseTileHeight(geometry >> 3, in.U16(), height);
    // Grids of millions of tiny tiles stay as they are: the tiles past the
    // tables cost nothing once the file is at its end, so they must load
    // within the time limit too.
    const uint32_t tileCount = in.Byte() % 48;

    const bool smallSteps = (control & 1) != 0;
    const bool poison = (control & 2) != 0;
    const bool withRawFlags = (control & 4) != 0;
    const bool withByteCounts = (control & 8) != 0;
    const bool otherDetails = (control & 0x30) == 0x30;
    const int32_t stopAtCall = (control >> 6) == 0 ? -1 : (control >> 6) * 2 - 1;

    std::vector<uint32_t> offsets(tileCount), byteCounts(tileCount);
    std::vector<uint8_t> rawFlags(tileCount);
    for (uint32_t i = 0; i < tileCount; ++i) {
        offsets[i] = in.U16();
        const uint16_t count = in.U16();
        byteCounts[i] = (count & 0x8000) ? 0u : count % 4096u;
        rawFlags[i] = withRawFlags ? static_cast<uint8_t>(in.Byte() & 1) : 0;
    }
    size_t imageSize;
    const uint8_t* image = in.Take(in.size, &imageSize);
    std::vector<uint8_t> fileImage(image, image + imageSize);

    // Tables of exactly tileCount entries, each in a block of its own.
    uint32_t* offsetTable = new uint32_t[tileCount ? tileCount : 1];
    uint32_t* countTable = new uint32_t[tileCount ? tileCount : 1];
    uint8_t* rawTable = new uint8_t[tileCount ? tileCount : 1];
    std::copy(offsets.begin(), offsets.end(), offsetTable);
    std::copy(byteCounts.begin(), byteCounts.end(), countTable);
    std::copy(rawFlags.begin(), rawFlags.end(), rawTable);

    TileLayout layout{};
    layout.tileWidth = tileWidth;
    layout.tileHeight = tileHeight;
    layout.offsets = offsetTable;
    layout.byteCounts = withByteCounts ? countTable : nullptr;
    layout.tileCount = tileCount;

    FaxStreamDesc desc{};
    desc.formatCode = format;
    desc.width = -77;  // not used: the bitmap gives the geometry
    desc.height = -77;
    desc.bitsPerPixel = 1;
    desc.xResolution = 300;
    desc.yResolution = 150;
    desc.dataOffset = (control & 0x20) ? 8 : 0;
    desc.faxFlags = faxFlags;

    // Which widths a delivered line may have: the image width, and for a
    // one-tile-wide coded Group 3 layout as wide as the bitmap up to the byte
    // padding of the tile width more (a line may grow into it).
    const bool oneWide = tileWidth >= static_cast<uint32_t>(width);
    const int64_t growth = oneWide && IsGroup3(format)
                               ? ((static_cast<int64_t>(tileWidth) + 7) / 8) * 8 - tileWidth
                               : 0;

    // Loads the tiles with or without small steps; the callback stops the
    // load at stopAt (-1: never). Returns whether it did.
    auto load = [&](bool small, int32_t stopAt, TileWatch& watch, int32_t& result) {
        StartRun(poison, StrictRun(data, size));
        KernelBitmap bitmap{};
        KernelSetupBitmapRecord(&bitmap, 164, width, height, 1);
        bitmap.colourCount = 2;
        FileDetails details{};
        details.width = otherDetails ? width / 2 : width;
        details.height = otherDetails ? height + 3 : height;
        LoadRequest request{};
        request.flags = small ? QFAX_LOAD_SMALL_STEPS : 0u;
        request.status = 1;

        int32_t memoryHandle = 0, file = 0;
        uint8_t empty = 0;
        QFAX_FUZZ_CHECK(KernelOpenMemoryFile(&memoryHandle, &file, KERNEL_MEMORY_READ,
                                             reinterpret_cast<intptr_t>(
                                                 fileImage.empty() ? &empty : fileImage.data()),
                                             static_cast<intptr_t>(fileImage.size())) == 1);

        watch = TileWatch{&details,
                          &bitmap,
                          width,
                          width + growth,
                          !otherDetails && tileWidth > 0 && tileWidth < 200000,
                          static_cast<size_t>(width + 3 > 200000 ? width + 3 : 200000),
                          0,
                          0,
                          stopAt,
                          false,
                          {}};
        result = TimedCall("Q_LoadTiledFax", size, [&] {
            return Q_LoadTiledFax(&request, file, &desc, &layout, &details, &bitmap, WatchTiles, 1,
                                  reinterpret_cast<intptr_t>(&watch),
                                  withRawFlags ? rawTable : nullptr);
        });
        KernelCloseMemoryFile(memoryHandle, nullptr, nullptr);
        watch.rows.status = request.status;
        watch.details = nullptr;
        watch.bitmap = nullptr;

        const bool stopped = stopAt >= 0 && watch.calls > stopAt;
        QFAX_FUZZ_CHECK(result != QFAX_ERR_EXCEPTION, result);
        if (tileWidth >= 200000) QFAX_FUZZ_CHECK(result == QFAX_ERR_WIDTH, result);
        if (stopped) QFAX_FUZZ_CHECK(result == 0, result);
        // Short or missing tiles leave white rows: every row arrives.
        if (result == QFAX_OK && width > 0)
            QFAX_FUZZ_CHECK(watch.nextRow == height, watch.nextRow, height);
        QFAX_FUZZ_CHECK(request.status == 1 || request.status == QFAX_STATUS_DAMAGED ||
                            request.status == QFAX_ERR_SHORT_FILE,
                        request.status);
        // The layout is the caller's and only read.
        QFAX_FUZZ_CHECK(layout.tileWidth == tileWidth && layout.tileHeight == tileHeight &&
                        layout.tileCount == tileCount);
        for (uint32_t i = 0; i < tileCount; ++i)
            QFAX_FUZZ_CHECK(offsetTable[i] == offsets[i] && countTable[i] == byteCounts[i] &&
                                rawTable[i] == rawFlags[i],
                            i);
        KernelReleasePaletteObject(bitmap.paletteObject);
        KernelFreeBitmapPixels(&bitmap);
        CheckNothingLive("Q_LoadTiledFax");
        return stopped;
    };

    TileWatch first{}, other{};
    int32_t firstResult = 0, otherResult = 0;
    const bool stopped = load(smallSteps, stopAtCall, first, firstResult);
    // The other step size, to the end: the same rows (as far as the first
    // load went when its callback stopped it), result and status word.
    load(!smallSteps, -1, other, otherResult);
    if (stopped) {
        QFAX_FUZZ_CHECK(first.rows.digests.size() <= other.rows.digests.size());
        other.rows.digests.resize(first.rows.digests.size());
        other.rows.status = first.rows.status;
    } else {
        QFAX_FUZZ_CHECK(firstResult == otherResult, firstResult, otherResult);
    }
    CheckSameRows(first.rows, other.rows, "full batches and small steps");
    delete[] offsetTable;
    delete[] countTable;
    delete[] rawTable;
    return 0;
}
