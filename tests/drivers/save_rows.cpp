/*
 * Plays the row-supplying side of a save, driven by one SaveRowsScript. A test points the shared
 * pointer at its script, builds a request carrying the three callbacks, and runs the save. Prepare
 * lends out the script's own buffer and records, Fetch fills that buffer from the test image, and
 * Release notes what it was handed. The callbacks dereference the pointer unchecked, so
 * UseSaveRows must come first and the script must outlive the save.
 */
#include "tests/drivers/save_rows.h"

#include <cstring>

namespace qfax::test {
namespace {

SaveRowsScript* current = nullptr;

int32_t QFAX_CALL Prepare(KernelBitmap* bitmap, KernelBitmap** workBitmap, int32_t,
                          uint32_t* rowValue1, uint8_t** rowBuffer, int32_t, uint32_t, uint32_t,
                          RowColourInfo** colourInfo) {
    SaveRowsScript& s = *current;
    ++s.prepareCalls;
    if (*workBitmap != bitmap) throw std::logic_error("workBitmap must start as the bitmap");
    // A result below 1 still counts as a call, but leaves every output argument untouched.
    if (s.prepareResult < 1) return s.prepareResult;
    if (s.workWidth != 0) {
        // Work on a copy, so the new width does not alter the caller's record.
        s.workBitmap = *bitmap;
        s.workBitmap.width = s.workWidth;
        *workBitmap = &s.workBitmap;
    }
    const int32_t width = (*workBitmap)->width > 0 ? (*workBitmap)->width : 0;
    // Width 12 gives 2 row bytes plus 8 spare, all 0xCD; a negative width counts as 0.
    s.rowBuffer.assign((static_cast<size_t>(width) + 7) / 8 + 8, 0xCD);
    *rowBuffer = s.nullRowBuffer ? nullptr : s.rowBuffer.data();
    s.colourInfo.blackIsOne = s.blackIsOne;
    *colourInfo = s.nullColourInfo ? nullptr : &s.colourInfo;
    if (s.preparedRowValue1 != 0) *rowValue1 = s.preparedRowValue1;
    return s.prepareResult;
}

int32_t QFAX_CALL Release(KernelBitmap*, KernelBitmap** workBitmap, uint32_t*, uint8_t**,
                          RowColourInfo**) {
    ++current->releaseCalls;
    current->releasedWorkBitmap = *workBitmap;
    return 1;
}

int32_t QFAX_CALL Fetch(KernelBitmap*, KernelBitmap* workBitmap, uint8_t* rowBuffer,
                        int32_t rowIndex, int32_t one, uint32_t rowValue1, uint32_t rowValue2,
                        uint32_t rowValue3, RowColourInfo* colourInfo) {
    SaveRowsScript& s = *current;
    // Numbered by call, not by row, and logged before the scripted failures, so a failing fetch
    // also appears in fetchedRows.
    const int32_t n = static_cast<int32_t>(s.fetchedRows.size());
    s.fetchedRows.push_back(rowIndex);
    s.fetchRowValues.insert(s.fetchRowValues.end(), {rowValue1, rowValue2, rowValue3});
    if (one != 1 || colourInfo != (s.nullColourInfo ? nullptr : &s.colourInfo))
        throw std::logic_error("bad fetch arguments");
    if (n == s.throwFetchAt) throw std::runtime_error("fetch throws");
    if (n == s.failFetchAt) return s.fetchFailure;
    const Bitmap& image = *s.image;
    const size_t workBytes = (static_cast<size_t>(workBitmap->width) + 7) / 8;
    // The smaller size bounds the copy; when the work row is wider than the image, the bytes
    // beyond keep their earlier contents.
    const size_t bytes = workBytes < image.stride() ? workBytes : image.stride();
    std::memcpy(rowBuffer, image.row(rowIndex), bytes);
    if (s.blackIsOne == 0) {
        for (size_t i = 0; i < bytes; ++i) rowBuffer[i] = static_cast<uint8_t>(~rowBuffer[i]);
    }
    return 1;
}

}  // namespace

void UseSaveRows(SaveRowsScript* script) { current = script; }

SaveRequest MakeSaveRequest(KernelBitmap* bitmap, int32_t formatCode, SaveOptions* options) {
    SaveRequest request{};
    request.bitmap = bitmap;
    request.bitsPerPixel = 1;
    request.formatCode = formatCode;
    // Three distinct values, so swapped arguments show up in fetchRowValues.
    request.rowValue1 = 11;
    request.rowValue2 = 22;
    request.rowValue3 = 33;
    request.PrepareSaveRows = Prepare;
    request.ReleaseSaveRows = Release;
    request.FetchSaveRows = Fetch;
    request.options = options;
    return request;
}

KernelBitmap BitmapRecordOf(const Bitmap& image, int32_t orientation) {
    KernelBitmap bitmap{};
    bitmap.width = image.width;
    bitmap.height = image.height;
    bitmap.bitsPerPixel = 1;
    bitmap.bytesPerRow = static_cast<int32_t>(Stride32(image.width));
    bitmap.colourCount = 2;
    bitmap.orientation = orientation;
    return bitmap;
}

}  // namespace qfax::test
