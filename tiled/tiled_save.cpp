// Q_SaveTiledFax: codes a bitmap as a grid of separately coded tiles (or
// horizontal strips, a grid one tile wide) written one after another into a
// file the calling filter has opened and positioned, and reports each tile's
// offset and size in the caller's TileLayout.
//
// Every tile is a complete coded stream of its own, tileHeight rows of
// tileWidth pixels; where it reaches past the image the padding is white.
// With a rawFlags table, a tile whose coded form is larger than its
// uncompressed rows is rewritten in place uncompressed and marked.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "drivers/save_support.h"
#include "encoder/encoder.h"
#include "qfax/kernel.h"
#include "qfax/qfax.h"
#include "tiled/tiled_limits.h"

namespace qfax::tiled {
namespace {

// What one save holds.
struct TiledSave {
    SaveRequest* request;
    int32_t file;
    KernelBitmap* bitmap;
    const TileLayout* layout;
    uint8_t* rawFlags;
    uint32_t gap;
    int32_t formatCode;
    uint32_t encoderFlags;

    KernelBitmap* workBitmap = nullptr;
    RowColourInfo* colourInfo = nullptr;
    uint32_t rowValue1 = 0;
    bool rowsPrepared = false;

    EncoderState state{};
    uint8_t* rowBuffer = nullptr;
    uint32_t* byteCounts = nullptr;       // the caller's table or the temporary one
    uint32_t* temporaryCounts = nullptr;  // made when offsets come without byteCounts

    int64_t width = 0;
    int64_t height = 0;
    int64_t tilesAcross = 0;
    int64_t tilesDown = 0;
    int64_t tileRowBytes = 0;
    bool invert = false;
    bool bottomUp = false;
};

void ReleaseRows(TiledSave& save) {
    if (!save.rowsPrepared) return;
    save.rowsPrepared = false;
    save.request->ReleaseSaveRows(save.bitmap, &save.workBitmap, &save.rowValue1, nullptr,
                                  &save.colourInfo);
}

void FreeBlock(uint8_t*& block) {
    if (block == nullptr) return;
    uint8_t* taken = block;
    block = nullptr;
    KernelFreeMemory(taken);
}

// Releases what the save holds when an exception leaves it; the ordinary
// paths release explicitly, in their order, before this runs.
struct SaveGuard {
    TiledSave& save;
    ~SaveGuard() {
        drivers::DiscardEncoderBlocks(save.state);
        try {
            ReleaseRows(save);
        } catch (...) {}
        try {
            FreeBlock(save.rowBuffer);
        } catch (...) {}
        try {
            auto* counts = reinterpret_cast<uint8_t*>(save.temporaryCounts);
            save.temporaryCounts = nullptr;
            FreeBlock(counts);
        } catch (...) {}
    }
};

enum class TileMode { Coded, Raw };

// Puts the tile's stretch of image row `row` (or white padding below the
// image) into rowBuffer at `columnByte`, 1 = black, with every pixel right
// of the image white. Returns the fetch's result when it fails.
int32_t FetchTileRow(TiledSave& save, int64_t row, int64_t columnByte) {
    uint8_t* stretch = save.rowBuffer + columnByte;
    const int64_t bytes = save.tileRowBytes;
    if (row >= save.height) {
        std::memset(stretch, 0, static_cast<size_t>(bytes));
        return QFAX_OK;
    }
    const int64_t index = save.bottomUp ? save.height - 1 - row : row;
    const int32_t fetched = save.request->FetchSaveRows(
        save.request->bitmap, save.workBitmap, save.rowBuffer, static_cast<int32_t>(index), 1,
        save.request->rowValue1, save.request->rowValue2, save.request->rowValue3, save.colourInfo);
    if (fetched != QFAX_OK) return fetched;
    if (save.invert) drivers::InvertRow(stretch, static_cast<size_t>(bytes));

    // Pixels of the stretch at or beyond the image width are padding.
    const int64_t inside = save.width - 8 * columnByte;
    if (inside < 8 * bytes) {
        const int64_t keep = inside > 0 ? inside : 0;
        int64_t from = keep / 8;
        if (keep % 8 != 0) {
            stretch[from] &= static_cast<uint8_t>(0xFF00u >> (keep % 8));
            ++from;
        }
        std::memset(stretch + from, 0, static_cast<size_t>(bytes - from));
    }
    return QFAX_OK;
}

// Writes one tile from image row `firstRow` and byte column `columnByte`:
// coded (a stream from EncoderOpen to EncoderClose) or as uncompressed rows.
// `count` receives the tile's size in bytes. Returns 1, -1 when the encoder
// cannot start, -5 when an uncompressed row is not written in full (`count`
// is then left as it was), or the result of a failing fetch (a coded tile is
// then still closed and counted).
int32_t EncodeTile(TiledSave& save, int64_t firstRow, int64_t columnByte, TileMode mode,
                   int64_t& count) {
    const TileLayout& layout = *save.layout;
    drivers::LineEncoder encode = drivers::LineEncoderFor(save.formatCode);
    if (mode == TileMode::Coded) {
        if (EncoderOpen(save.request, &save.state, save.formatCode,
                        static_cast<int32_t>(layout.tileWidth), save.encoderFlags, save.file) != 0)
            return QFAX_ERR_NO_MEMORY;
    }
    int32_t result = QFAX_OK;
    const int64_t endRow = firstRow + layout.tileHeight;
    for (int64_t row = firstRow; row < endRow; ++row) {
        result = FetchTileRow(save, row, columnByte);
        if (result != QFAX_OK) break;
        const uint8_t* stretch = save.rowBuffer + columnByte;
        if (mode == TileMode::Coded) {
            encode(&save.state, stretch);
            encode = drivers::LineEncoderAfterRow(encode, save.state);
        } else {
            const int32_t bytes = static_cast<int32_t>(save.tileRowBytes);
            if (KernelWriteFile(save.file, stretch, bytes) != bytes) return QFAX_ERR_TILE_WRITE;
        }
    }
    if (mode == TileMode::Coded) {
        EncoderClose(&save.state);
        count = save.state.totalBytes;
    } else {
        count = save.tileRowBytes * layout.tileHeight;
    }
    return result;
}

// The tile loop. `total` sums the sizes of the tiles written.
int32_t WriteTiles(TiledSave& save, uint64_t& total) {
    const TileLayout& layout = *save.layout;
    const int64_t rawSize = save.tileRowBytes * layout.tileHeight;
    int64_t tile = 0;
    for (int64_t r = 0; r < save.tilesDown; ++r) {
        for (int64_t c = 0; c < save.tilesAcross; ++c, ++tile) {
            if (save.gap != 0) KernelSeekFile(save.file, static_cast<int32_t>(save.gap), 1);
            const int64_t firstRow = r * layout.tileHeight;
            const int64_t columnByte = c * save.tileRowBytes;
            // -1 while the tile has no size: an encoder that could not start
            // leaves its table entry as it was.
            int64_t count = -1;
            int32_t result = EncodeTile(save, firstRow, columnByte, TileMode::Coded, count);
            if (result == QFAX_OK && save.rawFlags != nullptr && count > rawSize) {
                // Coding made the tile larger: step back over it and write
                // its rows uncompressed in its place.
                KernelSeekFile(save.file, static_cast<int32_t>(-count), 1);
                save.rawFlags[tile] = 1;
                result = EncodeTile(save, firstRow, columnByte, TileMode::Raw, count);
                if (result == QFAX_OK) KernelWriteFile(save.file, save.rowBuffer, 0);
            }
            if (count >= 0) {
                if (save.byteCounts != nullptr)
                    save.byteCounts[tile] = static_cast<uint32_t>(count);
                total += static_cast<uint64_t>(count);
            }
            if (result != QFAX_OK) return result;
        }
    }
    if (layout.offsets != nullptr) {
        const int64_t tiles = save.tilesAcross * save.tilesDown;
        for (int64_t i = 1; i < tiles; ++i) {
            const uint64_t next =
                static_cast<uint64_t>(layout.offsets[i - 1]) + save.byteCounts[i - 1] + save.gap;
            layout.offsets[i] = static_cast<uint32_t>(next);
        }
    }
    return QFAX_OK;
}

int32_t Save(TiledSave& save, uint32_t rowValue2, uint32_t rowValue3, uint32_t* totalOut) {
    const TileLayout& layout = *save.layout;
    SaveRequest& request = *save.request;

    save.workBitmap = save.bitmap;
    save.rowsPrepared = true;
    const int32_t prepared =
        request.PrepareSaveRows(save.bitmap, &save.workBitmap, 1, &save.rowValue1, nullptr, 1,
                                rowValue2, rowValue3, &save.colourInfo);
    if (prepared < 1) {
        ReleaseRows(save);
        return prepared;
    }
    request.rowValue1 = save.rowValue1;

    // The grid and the rows come from the bitmap the row functions fetch from.
    const KernelBitmap* work = save.workBitmap;
    if (work == nullptr || work->width < 0 || work->height < 0) {
        ReleaseRows(save);
        return QFAX_ERR_ARGUMENT;
    }
    save.width = work->width;
    save.height = work->height;
    save.tilesAcross = CeilDiv(save.width, layout.tileWidth);
    save.tilesDown = CeilDiv(save.height, layout.tileHeight);
    save.tileRowBytes = TileRowBytes(layout.tileWidth);
    const int64_t tiles = save.tilesAcross * save.tilesDown;
    // Columns start at byte boundaries: with more than one column a width
    // that is not a multiple of 8 would leave pixels between them uncoded.
    // The tables are 32 bits wide, and so is the size an uncompressed tile
    // would be counted with.
    const bool rawSizeFits = save.rawFlags == nullptr || save.tileRowBytes * layout.tileHeight <=
                                                             static_cast<int64_t>(UINT32_MAX);
    if ((save.tilesAcross > 1 && layout.tileWidth % 8 != 0) ||
        tiles > static_cast<int64_t>(UINT32_MAX) || !rawSizeFits) {
        ReleaseRows(save);
        return QFAX_ERR_ARGUMENT;
    }

    const int64_t rowBytes = std::max({static_cast<int64_t>(request.bitmap->bytesPerRow),
                                       static_cast<int64_t>(work->bytesPerRow),
                                       (save.width + 7) / 8, save.tilesAcross * save.tileRowBytes});
    save.rowBuffer = static_cast<uint8_t*>(AllocBlock(rowBytes));
    if (save.rowBuffer == nullptr) {
        ReleaseRows(save);
        return QFAX_ERR_NO_MEMORY;
    }
    save.byteCounts = layout.byteCounts;
    if (layout.offsets != nullptr && layout.byteCounts == nullptr) {
        save.temporaryCounts = static_cast<uint32_t*>(AllocBlock(tiles * 4));
        if (save.temporaryCounts == nullptr) {
            ReleaseRows(save);
            FreeBlock(save.rowBuffer);
            return QFAX_ERR_NO_MEMORY;
        }
        save.byteCounts = save.temporaryCounts;
    }
    if (layout.offsets != nullptr && tiles > 0) {
        const int64_t position = KernelSeekFile(save.file, 0, 1);
        layout.offsets[0] = static_cast<uint32_t>(position + save.gap);
    }
    if (save.rawFlags != nullptr) std::memset(save.rawFlags, 0, static_cast<size_t>(tiles));
    save.invert = save.colourInfo != nullptr && save.colourInfo->blackIsOne == 0;
    save.bottomUp = request.bitmap->orientation == 4;

    uint64_t total = 0;
    const int32_t result = WriteTiles(save, total);

    // The end step, on every way out of the tile loop.
    EncoderClose(&save.state);
    if (totalOut != nullptr)
        *totalOut = static_cast<uint32_t>(std::min<uint64_t>(total, UINT32_MAX));
    ReleaseRows(save);
    FreeBlock(save.rowBuffer);
    auto* counts = reinterpret_cast<uint8_t*>(save.temporaryCounts);
    save.temporaryCounts = nullptr;
    FreeBlock(counts);
    return result;
}

}  // namespace
}  // namespace qfax::tiled

using namespace qfax;

extern "C" QFAX_EXPORT int32_t QFAX_CALL Q_SaveTiledFax(
    SaveRequest* request, int32_t file, KernelBitmap* bitmap, TileLayout* layout, uint8_t* rawFlags,
    uint32_t gap, int32_t bitsPerPixel, int32_t formatCode, uint32_t rowValue1, uint32_t rowValue2,
    uint32_t rowValue3, uint32_t* totalOut, uint32_t encoderFlags) {
    if (bitsPerPixel != 1) return QFAX_ERR_ARGUMENT;
    if (request == nullptr || bitmap == nullptr || layout == nullptr) return QFAX_ERR_ARGUMENT;
    if (layout->tileWidth >= tiled::kTileWidthLimit) return QFAX_ERR_ARGUMENT;
    // The grid divides by the tile sizes; the row functions and the
    // request's bitmap are read throughout; the gap is a signed seek.
    if (layout->tileWidth == 0 || layout->tileHeight == 0 || request->bitmap == nullptr ||
        request->PrepareSaveRows == nullptr || request->FetchSaveRows == nullptr ||
        request->ReleaseSaveRows == nullptr || gap > static_cast<uint32_t>(INT32_MAX))
        return QFAX_ERR_ARGUMENT;
    if (rawFlags != nullptr && layout->byteCounts == nullptr) return QFAX_ERR_ARGUMENT;

    tiled::TiledSave save{request, file, bitmap, layout, rawFlags, gap, formatCode, encoderFlags};
    save.rowValue1 = rowValue1;
    tiled::SaveGuard guard{save};
    return tiled::Save(save, rowValue2, rowValue3, totalOut);
}
