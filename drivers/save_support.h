// Pieces that every saving driver shares: the choice of line encoder and its
// switch for format 117, the row order and inversion of fetched rows, and
// clean-up of an encoder and of the row functions when an exception passes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "drivers/load_support.h"
#include "encoder/encoder.h"
#include "qfax/kernel.h"
#include "qfax/records.h"

namespace qfax::drivers {

// Widths the raw and tiled savers take: 1 up to below this.
inline constexpr int32_t kSaveWidthLimit = 200000;

constexpr bool IsSaveWidth(int32_t width) { return width > 0 && width < kSaveWidthLimit; }

using LineEncoder = void (*)(EncoderState*, const uint8_t*);

constexpr LineEncoder LineEncoderFor(int32_t formatCode) {
    return IsGroup3Format(formatCode) ? EncodeGroup3Line : EncodeTwoDimLine;
}

// Format 117 codes its first two rows as Group 3 lines and the rest as
// two-dimensional lines without EOLs.
inline LineEncoder LineEncoderAfterRow(LineEncoder current, const EncoderState& state) {
    if (state.formatCode == 117 && state.lineCount >= 2) return EncodeTwoDimLine;
    return current;
}

// Bytes of one packed row at 1 bit per pixel.
constexpr size_t PackedRowBytes(int32_t width) {
    return width > 0 ? (static_cast<size_t>(width) + 7) / 8 : 0;
}

// The save options' flags; a request without options has none.
inline uint32_t SaveFlagsOf(const SaveRequest* request) {
    return request->options != nullptr ? request->options->saveFlags : 0;
}

// Fetched rows that carry white as 1 are inverted, unless the save forbids it.
// Without colour information the rows are taken as they come.
inline bool RowsNeedInversion(const RowColourInfo* colourInfo, uint32_t saveFlags) {
    if (colourInfo == nullptr) return false;
    return colourInfo->blackIsOne == 0 && (saveFlags & QFAX_SAVEFLAG_NO_INVERT) == 0;
}

inline void InvertRow(uint8_t* row, size_t bytes) {
    for (size_t i = 0; i < bytes; ++i) row[i] = static_cast<uint8_t>(~row[i]);
}

// Row indices in fetch order: from the last row down when the caller's
// bitmap stores its rows from the bottom (orientation 4), else from row 0.
struct RowOrder {
    int32_t first;
    int32_t step;
    int32_t count;
    int32_t Index(int32_t n) const { return first + step * n; }
};

inline RowOrder RowOrderFor(const KernelBitmap* bitmap) {
    const int32_t count = bitmap->height > 0 ? bitmap->height : 0;
    if (bitmap->orientation == 4) return RowOrder{count - 1, -1, count};
    return RowOrder{0, 1, count};
}

// Frees whatever blocks an encoder state still holds without writing
// anything: the clean-up when an exception leaves a save. Never throws.
inline void DiscardEncoderBlocks(EncoderState& state) noexcept {
    void* blocks[] = {state.referenceLine, state.codingLine, state.outputBuffer};
    state.referenceLine = nullptr;
    state.codingLine = nullptr;
    state.outputBuffer = nullptr;
    for (void* block : blocks) {
        if (block == nullptr) continue;
        try {
            KernelFreeMemory(block);
        } catch (...) {}
    }
}

// Holds an opened encoder state; when an exception passes, its blocks are
// freed (EncoderClose, which writes, is for the ordinary paths).
class EncoderBlocksGuard {
  public:
    explicit EncoderBlocksGuard(EncoderState& state) : state_(state) {}
    EncoderBlocksGuard(const EncoderBlocksGuard&) = delete;
    EncoderBlocksGuard& operator=(const EncoderBlocksGuard&) = delete;
    ~EncoderBlocksGuard() { DiscardEncoderBlocks(state_); }

  private:
    EncoderState& state_;
};

// What the row functions of one save hand back, and the promise to call
// ReleaseSaveRows exactly once: explicitly on the ordinary paths, from the
// destructor when an exception passes.
struct SaveRows {
    const SaveRequest* request;
    KernelBitmap* bitmap;
    KernelBitmap* workBitmap;
    uint32_t rowValue1;
    uint8_t* rowBuffer = nullptr;
    RowColourInfo* colourInfo = nullptr;
    bool released = false;

    SaveRows(const SaveRequest* request_, KernelBitmap* bitmap_, uint32_t rowValue1_)
        : request(request_), bitmap(bitmap_), workBitmap(bitmap_), rowValue1(rowValue1_) {}
    SaveRows(const SaveRows&) = delete;
    SaveRows& operator=(const SaveRows&) = delete;

    int32_t Prepare(uint32_t rowValue2, uint32_t rowValue3) {
        return request->PrepareSaveRows(bitmap, &workBitmap, 1, &rowValue1, &rowBuffer, 1,
                                        rowValue2, rowValue3, &colourInfo);
    }
    int32_t Fetch(int32_t rowIndex, uint32_t rowValue2, uint32_t rowValue3) {
        return request->FetchSaveRows(bitmap, workBitmap, rowBuffer, rowIndex, 1, rowValue1,
                                      rowValue2, rowValue3, colourInfo);
    }
    void Release() {
        if (released) return;
        released = true;
        request->ReleaseSaveRows(bitmap, &workBitmap, &rowValue1, &rowBuffer, &colourInfo);
    }
    ~SaveRows() {
        try {
            Release();
        } catch (...) {}
    }
};

}  // namespace qfax::drivers
