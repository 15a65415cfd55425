// A load callback for tests: records every batch and paints its lines into
// an image; answers or throws when told.
#pragma once

#include <cstdint>
#include <vector>

#include "qfax/records.h"
#include "tests/support/images.h"

namespace qfax::test {

struct Batch {
    uint32_t flags;
    int32_t firstRow;
    int32_t rowCount;
    const void* lines;
    FileDetails* fileDetails;
    KernelBitmap* bitmap;
    size_t lineBytes;  // bytes the batch's lines took
};

struct LoadBatches {
    Bitmap image;  // lines painted here (sized by the test)
    std::vector<Batch> batches;
    int answerAt = -1;  // batch number (0-based) that answers `answer`
    int32_t answer = 1;
    int throwAt = -1;  // batch number that throws

    explicit LoadBatches(int width = 0, int height = 0) : image(width, height) {}

    static int32_t QFAX_CALL Callback(FileDetails* fileDetails, KernelBitmap* bitmap, void* lines,
                                      uint32_t batchFlags, int32_t firstRow, int32_t rowCount,
                                      intptr_t userData);
    // The user data a load must hand to Callback: this recorder.
    intptr_t UserData() { return reinterpret_cast<intptr_t>(this); }
};

}  // namespace qfax::test
