/*
 * Records one delivered batch in the LoadBatches that userData points to, paints its lines into
 * that recorder's image, and answers 1 unless the test chose another answer for this batch number.
 */
#include "tests/drivers/load_batches.h"

#include <stdexcept>

namespace qfax::test {

int32_t QFAX_CALL LoadBatches::Callback(FileDetails* fileDetails, KernelBitmap* bitmap, void* lines,
                                        uint32_t batchFlags, int32_t firstRow, int32_t rowCount,
                                        intptr_t userData) {
    auto& self = *reinterpret_cast<LoadBatches*>(userData);
    const int n = static_cast<int>(self.batches.size());
    self.batches.push_back(Batch{batchFlags, firstRow, rowCount, lines, fileDetails, bitmap, 0});
    // The batch is already recorded, so one that throws still counts.
    if (n == self.throwAt) throw std::runtime_error("callback throws");
    self.batches.back().lineBytes =
        ExpandRunLines(static_cast<const uint8_t*>(lines), rowCount, self.image, firstRow);
    return n == self.answerAt ? self.answer : 1;
}

}  // namespace qfax::test
