// Q_LoadTiledFax: decodes an image whose coded data lies in separately coded
// strips or tiles of a container file, and hands full rows to the kernel's
// load callback.
//
// The container's filter gives the tile geometry and each tile's position and
// coded size in a TileLayout. Tiles are decoded one after another in reading
// order. A layout one tile wide hands each decoded batch straight to the
// callback; a wider layout joins the tiles of one tile row in a strip bitmap
// through the kernel's run services and then sends its rows.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "codes/run_line.h"
#include "decoder/decoder.h"
#include "drivers/load_support.h"
#include "drivers/load_work.h"
#include "qfax/kernel.h"
#include "qfax/qfax.h"
#include "tiled/tile_lines.h"
#include "tiled/tiled_limits.h"

namespace qfax::tiled {
namespace {

// The kernel's record size tag and memory kind for the strip bitmap.
constexpr int32_t kBitmapRecordSize = 164;
constexpr int32_t kStripPixelKind = 0x201;

// Batch flags of the end call that closes an incomplete image.
constexpr uint32_t kEndCallFlags = QFAX_BATCH_ALWAYS | QFAX_BATCH_LAST;

// Everything one load holds; released by ReleaseLoad on every path.
struct TiledLoad {
    LoadRequest* request;
    int32_t file;
    const FaxStreamDesc* streamDesc;
    const TileLayout* layout;
    FileDetails* fileDetails;
    KernelBitmap* bitmap;
    LoadCallback callback;
    intptr_t userData;
    const uint8_t* rawFlags;

    // Geometry. The image width and height are what the callback's rows
    // are measured against: the FileDetails', or the bitmap's without one.
    int64_t width = 0;
    int64_t height = 0;
    int64_t imageWidth = 0;
    int64_t imageHeight = 0;
    int64_t tilesAcross = 0;
    int64_t tilesDown = 0;
    int64_t tileRowBytes = 0;
    int32_t linesPerCall = 0;
    bool group3 = false;

    KernelBitmap strip{};
    bool stripRowAccess = false;
    DecoderState state{};
    uint8_t* packedRow = nullptr;
    unsigned char* lineBuffer = nullptr;

    uint64_t tileIndex = 0;
    int64_t rowsDone = 0;
    // The request whose status word a tile's decoding reports to: the
    // load's, or a trial's while a grid tile is decoded within a byte limit.
    LoadRequest* report = nullptr;
    // Where the data of the last tile read ended in the file; -1 before the
    // first. The tiles past the tables are read on from there.
    int64_t dataEnd = -1;
    // A tile past the tables took no byte of data (the file was at its end,
    // or its first code stopped it): every later one starts at the same byte
    // and does the same, so all of them are white.
    bool restWhite = false;
};

// Runs one clean-up step; an exception from it makes the load's result -149
// but does not keep the later steps from running.
template <typename Step>
void CleanUpStep(int32_t& result, Step step) noexcept {
    try {
        step();
    } catch (...) {
        result = QFAX_ERR_EXCEPTION;
    }
}

void ReleaseLoad(TiledLoad& load, int32_t& result) noexcept {
    CleanUpStep(result, [&] { DecoderClose(&load.state, 1); });
    if (load.lineBuffer != nullptr) {
        CleanUpStep(result, [&] { KernelFreeMemory(load.lineBuffer); });
        load.lineBuffer = nullptr;
    }
    if (load.packedRow != nullptr) {
        CleanUpStep(result, [&] { KernelFreeMemory(load.packedRow); });
        load.packedRow = nullptr;
    }
    if (load.strip.bitmapFlags & 1u) {
        if (load.stripRowAccess) CleanUpStep(result, [&] { KernelEndRowAccess(&load.strip); });
        CleanUpStep(result, [&] { KernelFreeBitmapPixels(&load.strip); });
    }
}

uint32_t BatchFlags(const TiledLoad& load, int64_t firstRow, int64_t rowCount) {
    uint32_t flags = QFAX_BATCH_ALWAYS;
    if (firstRow == 0) flags |= QFAX_BATCH_FIRST;
    if (firstRow + rowCount == load.imageHeight) flags |= QFAX_BATCH_LAST;
    return flags;
}

int32_t Deliver(TiledLoad& load, int64_t count) {
    const int32_t result = load.callback(
        load.fileDetails, load.bitmap, load.lineBuffer, BatchFlags(load, load.rowsDone, count),
        static_cast<int32_t>(load.rowsDone), static_cast<int32_t>(count), load.userData);
    if (result == QFAX_OK) load.rowsDone += count;
    return result;
}

// Joins `count` lines of tile column `column` into the strip bitmap from
// strip row `firstRow` on. Lines of the last column are first cut to the
// width the image has left there.
int32_t JoinLines(TiledLoad& load, int64_t column, int64_t firstRow, int32_t count) {
    const int64_t x = column * load.layout->tileWidth;
    const bool lastColumn = column == load.tilesAcross - 1;
    const int64_t segment = std::min<int64_t>(load.layout->tileWidth, load.width - x);
    unsigned char* line = load.lineBuffer;
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t runs = lastColumn ? CutRunLine(line, segment) : codes::ReadRunCount(line);
        const int32_t put = KernelPutRunSegment(
            &load.strip, load.packedRow, line, static_cast<int32_t>(firstRow + i),
            static_cast<int32_t>(x), static_cast<int32_t>(segment));
        if (put < 1) return put;
        line += codes::RunLineBytes(runs);
    }
    return QFAX_OK;
}

// Makes the rows of the strip bitmap white, so that a tile that yields fewer
// rows than its tile row leaves white in its columns.
int32_t ClearStrip(TiledLoad& load, int64_t rows) {
    WriteWhiteRunLine(load.lineBuffer, load.width);
    for (int64_t row = 0; row < rows; ++row) {
        const int32_t put =
            KernelPutRunSegment(&load.strip, load.packedRow, load.lineBuffer,
                                static_cast<int32_t>(row), 0, static_cast<int32_t>(load.width));
        if (put < 1) return put;
    }
    return QFAX_OK;
}

// Sends the joined rows of one tile row to the callback in batches that fit
// the line buffer.
int32_t DeliverStrip(TiledLoad& load, int64_t rowsInTileRow) {
    const int64_t rowsToSend = std::min(rowsInTileRow, load.height - load.rowsDone);
    const int64_t batch = std::max<int64_t>(1, kJoinedBatchUnits / (load.width + 3));
    for (int64_t first = 0; first < rowsToSend; first += batch) {
        const int64_t n = std::min(rowsToSend - first, batch);
        const int32_t got = KernelGetRowRuns(&load.strip, load.packedRow, load.lineBuffer,
                                             static_cast<int32_t>(first), static_cast<int32_t>(n));
        if (got < 1) return got;
        const int32_t result = Deliver(load, n);
        if (result != QFAX_OK) return result;
    }
    return QFAX_OK;
}

// Records what stopped the decoder in the request's status word. Only the
// first report replaces a status of 1, and only that stop is cleared, so that
// decoding goes on past it; a later stop stays, and the stopped state gives
// white lines for the rest of its tile. Returns whether it cleared a stop.
bool NoteDecoderStop(TiledLoad& load) {
    if (load.state.stopReason == StopNone || load.report->status != QFAX_OK) return false;
    load.report->status =
        load.state.stopReason == StopEndOfData ? QFAX_ERR_SHORT_FILE : QFAX_STATUS_DAMAGED;
    load.state.stopReason = StopNone;
    return true;
}

// The bytes of coded data the state's lines have taken since it was opened:
// up to the byte of the next bit to read, no further than it has read.
int64_t ConsumedBytes(const DecoderState& state) {
    const int64_t bits = drivers::PlaceOf(state).bit;
    return std::clamp<int64_t>((bits + 7) / 8, 0, state.totalRead);
}

// Up to `wanted` white lines of `width` pixels, as many as one decoder call
// would give: the rows of a tile that cannot be read.
int32_t WhiteTileLines(TiledLoad& load, int32_t wanted, uint32_t width) {
    const int32_t lines =
        std::min<int32_t>(wanted, static_cast<int32_t>(kCallBudgetUnits / EmitRunUnits(width)));
    uint8_t* w = load.lineBuffer;
    for (int32_t i = 0; i < lines; ++i) w = EmitRun(width, w);
    return lines;
}

// Hands on the `rows` lines of the tile in `column`: white for a tile that
// cannot be reached, read from raw rows, or decoded by the open state (white
// from where it stops). `linesDone` counts them.
int32_t TileRows(TiledLoad& load, int64_t column, int64_t rows, bool raw, bool reachable,
                 int64_t& linesDone) {
    const TileLayout& layout = *load.layout;
    const int64_t pixels =
        std::min<int64_t>(layout.tileWidth, load.width - column * layout.tileWidth);
    // Decoded lines are as wide as the tile (a Group 3 state may have grown
    // them to the byte); a one-tile-wide layout cuts them to the image when
    // the bitmap is narrower than the tile.
    const bool trim = load.width < layout.tileWidth;
    while (linesDone < rows) {
        const int32_t wanted =
            static_cast<int32_t>(std::min<int64_t>(rows - linesDone, load.linesPerCall));
        int32_t got;
        if (!reachable) {
            // As wide as the tile's lines would be: a raw tile's the image's.
            got = WhiteTileLines(load, wanted,
                                 raw ? static_cast<uint32_t>(pixels) : layout.tileWidth);
        } else if (raw) {
            got = 1;
            const int32_t read =
                KernelReadFile(load.file, load.packedRow, static_cast<int32_t>(load.tileRowBytes));
            if (read != load.tileRowBytes) return QFAX_ERR_SHORT_FILE;
            const int32_t made = KernelPackedToRuns(load.lineBuffer, load.packedRow, 0,
                                                    static_cast<int32_t>(pixels));
            if (made < 1) return made;
        } else {
            if (load.tilesAcross > 1 && load.state.stopReason != StopNone) {
                // A stopped state gives only white lines, and the strip is
                // already white where they would go: the tile is done, and
                // reported as the stopped decoder would. So a grid of many
                // tiles without data costs a decoder open each, not a joined
                // line for every row of every tile.
                load.report->status = QFAX_STATUS_DAMAGED;
                break;
            }
            const drivers::DecoderPlace before = drivers::PlaceOf(load.state);
            got = load.group3 ? DecodeGroup3Lines(&load.state, load.lineBuffer, wanted)
                              : DecodeTwoDimLines(&load.state, load.lineBuffer, wanted);
            if (NoteDecoderStop(load)) {
                if (got <= 0) continue;  // the next call goes on past the stop
            } else if (got <= 0) {
                drivers::PrepareNextCall(&load.state, before);
                continue;
            }
        }

        int32_t result;
        if (load.tilesAcross == 1) {
            if (!raw && trim) TrimRunLines(load.lineBuffer, got, load.imageWidth);
            result = Deliver(load, got);
        } else {
            result = JoinLines(load, column, linesDone, got);
        }
        if (result != QFAX_OK) return result;
        linesDone += got;
    }
    return QFAX_OK;
}

// Opens the decoder on the tile at the file's position, reporting to
// load.report.
int32_t OpenTile(TiledLoad& load, bool smallReads, uint32_t byteLimit) {
    load.state.linesWithoutEols = drivers::LinesWithoutEols(load.streamDesc->faxFlags);
    return DecoderOpen(load.report, &load.state, load.streamDesc->formatCode,
                       load.layout->tileWidth,
                       (load.streamDesc->faxFlags & QFAX_FAXFLAG_LSB_FIRST) ? 1 : 0, load.file,
                       smallReads ? 1 : 0, byteLimit);
}

// Makes the tile's part of the strip white again, for rows 0 .. rows - 1.
int32_t ClearTileColumn(TiledLoad& load, int64_t column, int64_t rows) {
    const int64_t x = column * load.layout->tileWidth;
    const int64_t segment = std::min<int64_t>(load.layout->tileWidth, load.width - x);
    WriteWhiteRunLine(load.lineBuffer, segment);
    for (int64_t row = 0; row < rows; ++row) {
        const int32_t put = KernelPutRunSegment(&load.strip, load.packedRow, load.lineBuffer,
                                                static_cast<int32_t>(row), static_cast<int32_t>(x),
                                                static_cast<int32_t>(segment));
        if (put < 1) return put;
    }
    return QFAX_OK;
}

// The byte limits a grid tile without a byte count is decoded within, in
// turn, and how close to a limit its lines may come: the decoders look at
// no more than two bytes past what they take.
inline constexpr uint32_t kTileTrialLimits[] = {64, 1024, 16384, 0};
inline constexpr int64_t kLookAheadBytes = 8;

// A grid tile without a byte count, from `start`: its data ends where its
// lines do, and a read of the decoder's smallest size (2048 bytes) would
// take far more than that for a tile of a few lines, again for every such
// tile. So it is decoded within a small byte limit, and again within larger
// ones (the tile's rows of the strip made white first) while its lines come
// near the limit: a decode that stays clear of it, or reaches the end of
// the file, is what no limit would give. Its reports go to a trial request
// until a decode is kept.
int32_t LoadTileWithinLimits(TiledLoad& load, int64_t column, int64_t rows, int64_t start,
                             bool listed) {
    for (const uint32_t limit : kTileTrialLimits) {
        LoadRequest trial{};
        trial.flags = load.request->flags;
        trial.status = load.request->status;
        load.report = &trial;
        KernelSeekFile(load.file, static_cast<int32_t>(start), 0);
        int32_t result = OpenTile(load, true, limit);
        int64_t linesDone = 0;
        if (result == QFAX_OK) result = TileRows(load, column, rows, false, true, linesDone);
        load.report = load.request;
        if (result != QFAX_OK) return result;
        const int64_t consumed = ConsumedBytes(load.state);
        if (limit == 0 || load.state.totalRead < limit || consumed + kLookAheadBytes < limit) {
            load.request->status = trial.status;
            load.dataEnd = start + consumed;
            if (!listed && consumed == 0) load.restWhite = true;
            DecoderClose(&load.state, 0);
            return QFAX_OK;
        }
        result = ClearTileColumn(load, column, rows);
        if (result != QFAX_OK) return result;
    }
    return QFAX_OK;
}

// Decodes or reads the tile at (tileRow, column) and hands its lines on.
// `rowsInTileRow` may grow when this tile is the last one the tables give.
// Every row of the tile is handed on: rows that its data does not give are
// white, so the rows after them stay in their places.
int32_t LoadTile(TiledLoad& load, int64_t column, int64_t& rowsInTileRow, bool& lastTileRow) {
    const TileLayout& layout = *load.layout;
    const bool listed = load.tileIndex < layout.tileCount;
    const uint64_t index = load.tileIndex;

    // Where the tile's data starts: a listed tile at its offset; a tile past
    // the tables where the tile before it ended, so that it reads the same
    // bytes however the tiles before it were read (the reads run ahead of
    // the lines by different amounts in different step sizes), or, as the
    // first tile read, where the file stands; a grid notes that position
    // for the tile after it. A tile the kernel's 32-bit seek cannot reach
    // holds no rows for us.
    int64_t start;
    bool reachable;
    bool seek = true;
    if (listed) {
        start = static_cast<int64_t>(layout.offsets[index]) + load.streamDesc->dataOffset;
        reachable = start >= 0 && start <= INT32_MAX;
    } else if (load.dataEnd >= 0) {
        start = load.dataEnd;
        reachable = start <= INT32_MAX;
    } else {
        start = load.tilesAcross > 1 ? KernelSeekFile(load.file, 0, 1) : -1;
        reachable = true;
        seek = false;
    }
    const bool raw = listed && load.rawFlags != nullptr && load.rawFlags[index] != 0;
    const uint32_t byteLimit =
        listed && layout.byteCounts != nullptr ? layout.byteCounts[index] : 0;
    // A grid tile without a byte count is decoded within growing limits
    // (below); it is opened there.
    const bool inLimits = !raw && reachable && byteLimit == 0 && load.tilesAcross > 1 && start >= 0;
    if (reachable && seek && !inLimits) KernelSeekFile(load.file, static_cast<int32_t>(start), 0);
    if (!raw && reachable && !inLimits) {
        // A tile without a byte count (no table, an entry of 0, a tile past
        // the tables) ends where its lines do, which no read can know: a full
        // read would take the rest of the file for every such tile (a table
        // of 12000 strips over 100 KB, bit-reversed, took 0.44 s), so it
        // reads in small steps, as far as its lines go.
        const bool smallReads = drivers::WantsSmallSteps(load.request->flags) || byteLimit == 0;
        const int32_t opened = OpenTile(load, smallReads, byteLimit);
        if (opened != QFAX_OK) return opened;
    }

    ++load.tileIndex;
    if (load.tileIndex >= layout.tileCount && load.tilesAcross == 1 &&
        load.rowsDone < load.height) {
        // The tables end here: this tile yields every row still missing.
        rowsInTileRow = load.height - load.rowsDone;
        lastTileRow = true;
    }
    if (!reachable) {
        load.request->status = QFAX_STATUS_DAMAGED;
        // In a grid the strip is already white where the tile would go.
        if (load.tilesAcross > 1) return QFAX_OK;
    }
    if (inLimits) return LoadTileWithinLimits(load, column, rowsInTileRow, start, listed);

    int64_t linesDone = 0;
    const int32_t result = TileRows(load, column, rowsInTileRow, raw, reachable, linesDone);
    if (result != QFAX_OK) return result;
    // Where the tile's data ended: after its rows, its byte count, or the
    // last byte its lines took.
    if (reachable && start >= 0) {
        if (raw)
            load.dataEnd = start + linesDone * load.tileRowBytes;
        else if (byteLimit != 0)
            load.dataEnd = start + byteLimit;
        else
            load.dataEnd = start + ConsumedBytes(load.state);
        if (!listed && load.dataEnd == start) load.restWhite = true;
    }
    DecoderClose(&load.state, 0);
    return QFAX_OK;
}

int32_t RunTiles(TiledLoad& load) {
    const int64_t tileHeight = load.layout->tileHeight;
    bool lastTileRow = false;
    for (int64_t r = 0; r < load.tilesDown && !lastTileRow; ++r) {
        int64_t rowsInTileRow = std::min(tileHeight, load.height - r * tileHeight);
        if (load.tilesAcross > 1) {
            const int32_t cleared = ClearStrip(load, rowsInTileRow);
            if (cleared != QFAX_OK) return cleared;
        }
        for (int64_t c = 0; c < load.tilesAcross; ++c) {
            // Tiles past the tables once one has taken no byte are white, as
            // the strip already is there: a grid of millions of tiles beyond
            // its tables costs its rows, not a decoder open for every tile.
            if (load.restWhite && load.tileIndex >= load.layout->tileCount && load.tilesAcross > 1)
                break;
            const int32_t result = LoadTile(load, c, rowsInTileRow, lastTileRow);
            if (result != QFAX_OK) return result;
        }
        if (load.tilesAcross > 1) {
            const int32_t result = DeliverStrip(load, rowsInTileRow);
            if (result != QFAX_OK) return result;
        }
    }
    if (load.rowsDone < load.imageHeight) {
        const uint32_t flags =
            kEndCallFlags | (load.rowsDone == 0 ? uint32_t{QFAX_BATCH_FIRST} : 0u);
        return load.callback(load.fileDetails, load.bitmap, load.lineBuffer, flags,
                             static_cast<int32_t>(load.rowsDone), 0, load.userData);
    }
    return QFAX_OK;
}

// Set-up from the strip bitmap's record on, then the tiles.
int32_t SetUpAndRun(TiledLoad& load, int32_t bitsPerPixel) {
    const TileLayout& layout = *load.layout;
    const int64_t stripRows = std::min<int64_t>(layout.tileHeight, load.height);
    KernelSetupBitmapRecord(&load.strip, kBitmapRecordSize, static_cast<int32_t>(load.width),
                            static_cast<int32_t>(stripRows), 1);
    if (bitsPerPixel != 1 || layout.offsets == nullptr) return QFAX_ERR_ARGUMENT;

    load.tilesDown = CeilDiv(load.height, layout.tileHeight);
    load.tilesAcross = CeilDiv(load.width, layout.tileWidth);
    load.tileRowBytes = TileRowBytes(layout.tileWidth);
    if (load.tilesAcross >= 1) {
        const int32_t allocated = KernelAllocBitmapPixels(&load.strip, kStripPixelKind);
        if (allocated != QFAX_OK) return allocated;
        KernelBeginRowAccess(&load.strip);
        load.stripRowAccess = true;
        const int64_t packedBytes =
            std::max<int64_t>(std::max(load.strip.bytesPerRow, 0), load.tileRowBytes);
        load.packedRow = static_cast<uint8_t*>(AllocBlock(packedBytes));
        if (load.packedRow == nullptr) return QFAX_ERR_NO_MEMORY;
    }

    drivers::ApplyStreamLayout(load.bitmap, load.streamDesc);
    if (load.bitmap->paletteObject != 0) {
        KernelReleasePaletteObject(load.bitmap->paletteObject);
        load.bitmap->paletteObject = 0;
    }
    drivers::AssignTwoColourPalette(load.bitmap, load.streamDesc->faxFlags);

    load.lineBuffer = static_cast<unsigned char*>(AllocBlock(LineBufferBytes(load.width)));
    if (load.lineBuffer == nullptr) return QFAX_ERR_NO_MEMORY;
    load.group3 = drivers::IsGroup3Format(load.streamDesc->formatCode);
    return RunTiles(load);
}

}  // namespace
}  // namespace qfax::tiled

using namespace qfax;

extern "C" QFAX_EXPORT int32_t QFAX_CALL
Q_LoadTiledFax(LoadRequest* request, int32_t file, FaxStreamDesc* streamDesc,
               const TileLayout* layout, FileDetails* fileDetails, KernelBitmap* bitmap,
               LoadCallback callback, int32_t bitsPerPixel, intptr_t userData, uint8_t* rawFlags) {
    if (request == nullptr || streamDesc == nullptr || layout == nullptr || bitmap == nullptr ||
        callback == nullptr)
        return QFAX_ERR_ARGUMENT;
    if (layout->tileWidth >= static_cast<uint32_t>(drivers::kLoadWidthLimit)) return QFAX_ERR_WIDTH;
    // The grid divides by the tile sizes, and a negative bitmap size taken
    // as unsigned would mean billions of tiles.
    if (layout->tileWidth == 0 || layout->tileHeight == 0 || bitmap->width < 0 ||
        bitmap->height < 0)
        return QFAX_ERR_ARGUMENT;

    tiled::TiledLoad load{request, file,     streamDesc, layout,  fileDetails,
                          bitmap,  callback, userData,   rawFlags};
    load.linesPerCall = drivers::LoadBatchLines(request->flags);
    load.report = request;
    load.width = bitmap->width;
    load.height = bitmap->height;
    load.imageWidth = fileDetails != nullptr ? fileDetails->width : bitmap->width;
    load.imageHeight = fileDetails != nullptr ? fileDetails->height : bitmap->height;

    int32_t result;
    try {
        result = tiled::SetUpAndRun(load, bitsPerPixel);
    } catch (...) {
        result = QFAX_ERR_EXCEPTION;
    }
    tiled::ReleaseLoad(load, result);
    return result;
}
