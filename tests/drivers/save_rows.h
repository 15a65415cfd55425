// Row functions of a save request for tests: they hand out the rows of a
// test image (inverted when the colour information says white is 1), record
// the order and the values they were called with, and fail or throw when told.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "qfax/records.h"
#include "tests/support/images.h"

namespace qfax::test {

struct SaveRowsScript {
    const Bitmap* image = nullptr;
    uint8_t blackIsOne = 1;
    int32_t prepareResult = 1;
    uint32_t preparedRowValue1 = 0;  // stored into rowValue1 by PrepareSaveRows when nonzero
    int32_t workWidth = 0;           // nonzero: hand back a prepared bitmap of this width
    bool nullRowBuffer = false;
    bool nullColourInfo = false;  // hand back no RowColourInfo
    int32_t failFetchAt = -1;     // fetch number (0-based) that returns fetchFailure
    int32_t fetchFailure = 0;
    int32_t throwFetchAt = -1;  // fetch number that throws

    // What happened.
    int prepareCalls = 0;
    int releaseCalls = 0;
    std::vector<int32_t> fetchedRows;
    std::vector<uint32_t> fetchRowValues;  // rowValue1, 2, 3 of every fetch, in turn
    KernelBitmap* releasedWorkBitmap = nullptr;

    // Owned by the script.
    KernelBitmap workBitmap{};
    RowColourInfo colourInfo{};
    std::vector<uint8_t> rowBuffer;
};

// Points the row functions at `script` (one save at a time).
void UseSaveRows(SaveRowsScript* script);

// A save request over `bitmap` whose row functions follow the current script.
SaveRequest MakeSaveRequest(KernelBitmap* bitmap, int32_t formatCode, SaveOptions* options);

// A kernel bitmap record of the image's size (no pixels: the rows come from
// the row functions).
KernelBitmap BitmapRecordOf(const Bitmap& image, int32_t orientation = 1);

}  // namespace qfax::test
