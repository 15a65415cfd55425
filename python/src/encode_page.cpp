// Coding through Q_SaveRawFax: the save request's row functions fetch each
// row from the caller's memory, packing pixels on the way; the coded bytes
// go to a kernel memory file.
#include "python/src/encode_page.h"

#include <qfax/kernel.h>
#include <qfax/qfax.h>
#include <qfax/records.h>
#include <qfax/status.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "cli/messages.h"

namespace qfax::python {
namespace {

// Encoder flags: bit order, and coded data that ends at a byte with no
// 16-bit padding.
constexpr uint32_t kEncoderFlagLsbFirst = 0x1;
constexpr uint32_t kEncoderFlagByteEnd = 0x2;

// The bitmap the save works on: the kernel's record, and where its rows lie.
// The codec hands the record back to the row functions, which find the
// rows behind it.
struct SourceBitmap {
    KernelBitmap bitmap;
    RowSource source;
};

RowColourInfo gBlackIsOne{1};

void PackPixels(const uint8_t* pixels, int64_t step, int32_t width, uint8_t* out) {
    const int32_t whole = width / 8;
    if (step == 1) {
        for (int32_t i = 0; i < whole; ++i, pixels += 8) {
            uint8_t byte = 0;
            for (int bit = 0; bit < 8; ++bit) byte |= uint8_t((pixels[bit] != 0) << (7 - bit));
            out[i] = byte;
        }
    } else {
        for (int32_t i = 0; i < whole; ++i) {
            uint8_t byte = 0;
            for (int bit = 0; bit < 8; ++bit, pixels += step) {
                byte |= uint8_t((*pixels != 0) << (7 - bit));
            }
            out[i] = byte;
        }
    }
    if (width % 8 != 0) {
        uint8_t byte = 0;
        for (int bit = 0; bit < width % 8; ++bit, pixels += step) {
            byte |= uint8_t((*pixels != 0) << (7 - bit));
        }
        out[whole] = byte;
    }
}

int32_t QFAX_CALL PrepareSaveRows(KernelBitmap* bitmap, KernelBitmap** workBitmap, int32_t,
                                  uint32_t*, uint8_t** rowBuffer, int32_t, uint32_t, uint32_t,
                                  RowColourInfo** colourInfo) {
    if (!bitmap || !workBitmap || !colourInfo || !rowBuffer) return QFAX_ERR_ARGUMENT;
    *workBitmap = bitmap;
    *colourInfo = &gBlackIsOne;
    *rowBuffer = static_cast<uint8_t*>(
        KernelAllocMemory(uint32_t(std::max<int32_t>(bitmap->bytesPerRow, 1))));
    return *rowBuffer ? QFAX_OK : QFAX_ERR_NO_MEMORY;
}

int32_t QFAX_CALL ReleaseSaveRows(KernelBitmap*, KernelBitmap**, uint32_t*, uint8_t** rowBuffer,
                                  RowColourInfo**) {
    if (rowBuffer && *rowBuffer) {
        KernelFreeMemory(*rowBuffer);
        *rowBuffer = nullptr;
    }
    return QFAX_OK;
}

int32_t QFAX_CALL FetchSaveRows(KernelBitmap*, KernelBitmap* workBitmap, uint8_t* rowBuffer,
                                int32_t rowIndex, int32_t, uint32_t, uint32_t, uint32_t,
                                RowColourInfo*) {
    if (!workBitmap || !rowBuffer) return QFAX_ERR_ARGUMENT;
    const RowSource& source = reinterpret_cast<SourceBitmap*>(workBitmap)->source;
    if (rowIndex < 0 || rowIndex >= source.height) return QFAX_ERR_ARGUMENT;
    const uint8_t* row = source.first + rowIndex * source.rowStride;
    if (source.form == RowForm::Pixels) {
        PackPixels(row, source.pixelStride, source.width, rowBuffer);
        return QFAX_OK;
    }
    const size_t bytes = (size_t(source.width) + 7) / 8;
    std::memcpy(rowBuffer, row, bytes);
    if (source.width % 8 != 0) rowBuffer[bytes - 1] &= uint8_t(0xFF << (8 - source.width % 8));
    return QFAX_OK;
}

}  // namespace

std::string EncodePage(const EncodeRequest& request, std::vector<uint8_t>& coded) {
    coded.clear();
    const RowSource& rows = request.rows;
    if (rows.width < 1 || rows.width > kMaxCodedWidth) {
        return "width must be 1 to " + std::to_string(kMaxCodedWidth) + " pixels";
    }
    if (rows.height < 0) return "height must not be negative";

    SourceBitmap source;
    std::memset(&source.bitmap, 0, sizeof source.bitmap);
    KernelSetupBitmapRecord(&source.bitmap, 164, rows.width, rows.height, 1);
    source.bitmap.bytesPerRow = int32_t((rows.width + 7) / 8);
    source.bitmap.orientation = 1;
    source.source = rows;
    SaveOptions options{request.lsbFirst ? uint32_t(QFAX_SAVEFLAG_LSB_FIRST) : 0u};
    SaveRequest save;
    std::memset(&save, 0, sizeof save);
    save.fileName = "";
    save.bitmap = &source.bitmap;
    save.bitsPerPixel = 1;
    save.formatCode = request.formatCode;
    save.PrepareSaveRows = &PrepareSaveRows;
    save.ReleaseSaveRows = &ReleaseSaveRows;
    save.FetchSaveRows = &FetchSaveRows;
    save.options = &options;
    const uint32_t flags = (request.lsbFirst ? kEncoderFlagLsbFirst : 0u) | kEncoderFlagByteEnd;

    // A first guess at the coded size; the memory file tells how much more a
    // second pass needs.
    uint64_t capacity = uint64_t(source.bitmap.bytesPerRow) * uint64_t(rows.height) * 2 + 4096;
    for (int pass = 0; pass < 2; ++pass) {
        if (capacity > 0x7FFFFFFF) return "coded data would exceed 2 GiB";
        try {
            coded.resize(size_t(capacity));
        } catch (const std::bad_alloc&) {
            return qfax::cli::StatusMessage(QFAX_ERR_NO_MEMORY);
        }
        int32_t memory = -1, handle = -1;
        if (KernelOpenMemoryFile(&memory, &handle, KERNEL_MEMORY_WRITE, intptr_t(capacity),
                                 reinterpret_cast<intptr_t>(coded.data())) != 1) {
            return qfax::cli::StatusMessage(QFAX_ERR_NO_MEMORY);
        }
        uint32_t total = 0;
        const int32_t status = Q_SaveRawFax(&save, handle, &source.bitmap, 1, request.formatCode, 0,
                                            0, 0, &total, flags, nullptr, 0);
        uint32_t needed = 0;
        void* block = coded.data();
        KernelCloseMemoryFile(memory, &needed, &block);
        if (status != QFAX_OK) {
            coded.clear();
            return qfax::cli::StatusMessage(status);
        }
        if (needed <= capacity && total <= capacity) {
            coded.resize(total);
            return {};
        }
        capacity = std::max<uint64_t>(needed, total);
    }
    coded.clear();
    return "coded data did not fit in memory";
}

}  // namespace qfax::python
