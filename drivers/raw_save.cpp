// Raw fax saving: pulls the bitmap's rows through the save request's row
// functions, turns them into 1 = black rows, and codes them into a file the
// caller has opened and positioned.
#include <cstdint>

#include "drivers/save_support.h"
#include "encoder/encoder.h"
#include "qfax/qfax.h"

using namespace qfax;
using namespace qfax::drivers;

extern "C" QFAX_EXPORT int32_t QFAX_CALL Q_SaveRawFax(
    SaveRequest* request, int32_t file, KernelBitmap* bitmap, int32_t bitsPerPixel,
    int32_t formatCode, uint32_t rowValue1, uint32_t rowValue2, uint32_t rowValue3,
    uint32_t* totalOut, uint32_t encoderFlags, RowCallback rowCallback, intptr_t callbackData) {
    if (request == nullptr || bitmap == nullptr || bitsPerPixel != 1 ||
        !IsSaveWidth(bitmap->width)) {
        return QFAX_ERR_ARGUMENT;
    }
    if (request->PrepareSaveRows == nullptr || request->FetchSaveRows == nullptr ||
        request->ReleaseSaveRows == nullptr) {
        return QFAX_ERR_ARGUMENT;
    }

    EncoderState state{};
    SaveRows rows(request, bitmap, rowValue1);
    int32_t status = rows.Prepare(rowValue2, rowValue3);
    if (status < 1) {
        rows.Release();
        return status;
    }
    // The prepared bitmap is the one coded: its width must be one the
    // encoder takes, and there must be a row buffer to fetch into.
    if (rows.workBitmap == nullptr || rows.rowBuffer == nullptr ||
        !IsSaveWidth(rows.workBitmap->width)) {
        rows.Release();
        return QFAX_ERR_ARGUMENT;
    }
    const int32_t width = rows.workBitmap->width;
    const size_t rowBytes = PackedRowBytes(width);

    EncoderBlocksGuard blocks(state);
    if (EncoderOpen(request, &state, formatCode, width, encoderFlags, file) != 0) {
        EncoderClose(&state);
        rows.Release();
        return QFAX_ERR_NO_MEMORY;
    }

    const bool invert = RowsNeedInversion(rows.colourInfo, SaveFlagsOf(request));
    LineEncoder encodeLine = LineEncoderFor(formatCode);
    const RowOrder order = RowOrderFor(bitmap);
    status = QFAX_OK;
    for (int32_t n = 0; n < order.count; ++n) {
        status = rows.Fetch(order.Index(n), rowValue2, rowValue3);
        if (status != QFAX_OK) break;
        if (invert) InvertRow(rows.rowBuffer, rowBytes);
        if (rowCallback != nullptr) {
            status = rowCallback(rows.workBitmap, rows.rowBuffer, callbackData);
            if (status != QFAX_OK) break;
        }
        encodeLine(&state, rows.rowBuffer);
        encodeLine = LineEncoderAfterRow(encodeLine, state);
    }

    // Also after a stop: the rows coded so far become a complete stream.
    EncoderClose(&state);
    if (totalOut != nullptr) *totalOut = static_cast<uint32_t>(state.totalBytes);
    rows.Release();
    return status;
}
