// fltLoadBuffer over arbitrary bytes.
//
// Input: format selector, flags byte, width selector and value (3 bytes),
// height (2 bytes), then the coded data. The coded data lies in a block of
// exactly its size and the rows in an area of exactly height rows, so any
// read past the data or write past the rows is caught. Every row is
// written, short data or not. Where the processor runs the wider build of
// the line decoders, each successful load is done again with the plain
// build and must give the same rows; and Q_LoadRawFax over the same bytes,
// in full batches and in small steps, must deliver every row and the same
// pixels. No call may take over the time limit.
#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "decoder/decoder.h"
#include "fuzz/fuzz_common.h"

using namespace qfax::fuzz;

namespace {

// Rows go into one block kept for the whole session (a new one of up to
// 2 MB for every input would cost more than the decoding): the rows of the
// run stand at its start and the sanitizer is told that the rest of it is
// out of bounds.
constexpr size_t kRowArea = 2u << 20;

uint8_t* RowArea(size_t rowBytes) {
    static uint8_t* area = static_cast<uint8_t*>(std::malloc(kRowArea));
    ASAN_POISON_MEMORY_REGION(area, kRowArea);
    ASAN_UNPOISON_MEMORY_REGION(area, rowBytes);
    return area;
}

// Every row is written whole, padding bits zero: a row left as it was
// (0xA5) shows in its padding bits. Widths of whole 32-bit units have no
// padding; their rows are checked against Q_LoadRawFax's.
QFAX_FUZZ_CHECKER void CheckRowsWritten(const uint8_t* rows, int32_t width, int32_t height,
                                        size_t stride) {
    if (width % 32 == 0) return;
    const uint8_t lastMask = static_cast<uint8_t>(0xFFu >> (width % 8 ? width % 8 : 8));
    const size_t lastByte = static_cast<size_t>(width - 1) / 8;
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* row = rows + static_cast<size_t>(y) * stride;
        bool paddingClear = (row[lastByte] & lastMask) == 0;
        for (size_t i = lastByte + 1; i < stride; ++i) paddingClear = paddingClear && row[i] == 0;
        QFAX_FUZZ_CHECK(paddingClear, y, height);
    }
}

// A Q_LoadRawFax callback that paints the lines it gets into packed rows
// laid out as fltLoadBuffer's, each cut to the width (a Group 3 line may
// have grown into the byte padding, which fltLoadBuffer's rows cannot hold).
struct RawRows {
    std::vector<uint8_t> rows;
    int32_t width;
    size_t stride;
    int32_t nextRow = 0;
};

QFAX_FUZZ_CHECKER int32_t QFAX_CALL PaintRows(FileDetails*, KernelBitmap*, void* lines, uint32_t,
                                              int32_t firstRow, int32_t rowCount,
                                              intptr_t userData) {
    RawRows& r = *reinterpret_cast<RawRows*>(userData);
    QFAX_FUZZ_CHECK(firstRow == r.nextRow, firstRow, r.nextRow);
    const uint8_t* p = static_cast<const uint8_t*>(lines);
    for (int32_t i = 0; i < rowCount; ++i) {
        uint8_t* row = r.rows.data() + static_cast<size_t>(firstRow + i) * r.stride;
        uint32_t n;
        std::memcpy(&n, p, 4);
        int64_t x = 0;
        for (uint32_t k = 0; k < n; ++k) {
            uint16_t run;
            std::memcpy(&run, p + 4 + 2 * static_cast<size_t>(k), 2);
            const int64_t end = std::min<int64_t>(x + run, r.width);
            for (int64_t px = x; (k & 1) && px < end; ++px) {
                if ((px & 7) == 0 && px + 8 <= end) {
                    const int64_t bytes = (end - px) / 8;
                    std::memset(row + px / 8, 0xFF, static_cast<size_t>(bytes));
                    px += 8 * bytes - 1;
                    continue;
                }
                row[px >> 3] |= static_cast<uint8_t>(0x80u >> (px & 7));
            }
            x += run;
        }
        p += 4 + 2 * static_cast<size_t>(n);
    }
    r.nextRow += rowCount;
    return 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    InputReader in{data, size};
    const int32_t format = ChooseFormat(in.Byte());
    const uint8_t flags = in.Byte();
    const uint8_t widthSelector = in.Byte();
    const int32_t width = ChooseWidth(widthSelector, in.U16(), 65536);
    const uint16_t heightRaw = in.U16();

    uint32_t bufferFlags =
        (flags & 1 ? QFAX_FAXFLAG_LSB_FIRST : 0u) | (flags & 2 ? QFAX_FAXFLAG_CONVERT : 0u);
    // Bits nobody reads, and 0x800: 66 lines without EOLs between them.
    if (flags & 4) bufferFlags |= 0xFFFFFFB7u & 0x5A5A5A00u;
    const bool poison = (flags & 8) != 0;

    // Up to 2 MB of rows; a negative height now and then.
    const size_t stride = Stride32(width);
    int32_t height = heightRaw % ((flags & 0x10) ? 4096 : 300);
    if (stride != 0 && static_cast<size_t>(height) * stride > (2u << 20))
        height = static_cast<int32_t>((2u << 20) / stride);
    if ((flags & 0x60) == 0x60) height = -height - 1;

    size_t codedSize;
    const uint8_t* coded = in.Take(in.size, &codedSize);
    std::vector<uint8_t> codedCopy(coded, coded + codedSize);
    if (codedCopy.empty()) codedCopy.reserve(1);  // a real block even for no data
    const bool nullData = (flags & 0x80) && codedSize == 0;

    const size_t rowBytes = height > 0 ? static_cast<size_t>(height) * stride : 0;
    uint8_t* rows = RowArea(rowBytes);
    std::memset(rows, 0xA5, rowBytes);

    StartRun(poison, StrictRun(data, size));
    const int32_t result = TimedCall("fltLoadBuffer", size, [&] {
        return fltLoadBuffer(nullData ? nullptr : codedCopy.data(),
                             static_cast<uint32_t>(codedSize), rows, format, width, height, 0x7777,
                             -3, bufferFlags);
    });

    if (nullData) {
        QFAX_FUZZ_CHECK(result == QFAX_ERR_ARGUMENT, result);
    } else if (width >= 65536) {
        QFAX_FUZZ_CHECK(result == QFAX_ERR_WIDTH, result, width);
    } else if (width < 0) {
        QFAX_FUZZ_CHECK(result == QFAX_ERR_DECODER_WIDTH, result, width);
    } else {
        // Damaged data is no error: the decoder pads with white rows.
        QFAX_FUZZ_CHECK(result == QFAX_OK, result, width);
    }
    if (result == QFAX_OK && height > 0 && width > 0) CheckRowsWritten(rows, width, height, stride);
    CheckNothingLive("fltLoadBuffer");

    // Where the processor runs the wider build of the line decoders, the
    // plain build must give the same result and the same rows.
    if (result == QFAX_OK && rowBytes > 0 && qfax::decoder_testing::WideLineDecodersAvailable()) {
        const std::vector<uint8_t> wideRows(rows, rows + rowBytes);
        std::memset(rows, 0xA5, rowBytes);
        StartRun(poison, StrictRun(data, size));
        qfax::decoder_testing::SetPlainLineDecoders(true);
        const int32_t plain = TimedCall("fltLoadBuffer, plain decoders", size, [&] {
            return fltLoadBuffer(codedCopy.data(), static_cast<uint32_t>(codedSize), rows, format,
                                 width, height, 0x7777, -3, bufferFlags);
        });
        qfax::decoder_testing::SetPlainLineDecoders(false);
        QFAX_FUZZ_CHECK(plain == result, plain, result);
        QFAX_FUZZ_CHECK(std::memcmp(rows, wideRows.data(), rowBytes) == 0, width, height);
        CheckNothingLive("fltLoadBuffer, plain decoders");
    }

    // Q_LoadRawFax over the same bytes, in full batches and in small steps:
    // every row, the same pixels, and the same status word both ways.
    if (result != QFAX_OK || rowBytes == 0 || nullData) return 0;
    FaxStreamDesc desc{};
    desc.formatCode = format;
    desc.width = width;
    desc.height = height;
    desc.bitsPerPixel = 1;
    desc.faxFlags =
        1 | (bufferFlags & (QFAX_FAXFLAG_LSB_FIRST | QFAX_FAXFLAG_CONVERT | QFAX_FAXFLAG_NO_EOLS));
    int32_t statuses[2] = {0, 0};
    for (bool small : {false, true}) {
        StartRun(poison, StrictRun(data, size));
        RawRows painted{std::vector<uint8_t>(rowBytes, 0), width, stride};
        KernelBitmap bitmap{};
        KernelSetupBitmapRecord(&bitmap, 164, width, height, 1);
        bitmap.colourCount = 2;
        LoadRequest request{};
        request.flags = small ? QFAX_LOAD_SMALL_STEPS : 0u;
        request.status = 1;
        int32_t memoryHandle = 0, file = 0;
        QFAX_FUZZ_CHECK(KernelOpenMemoryFile(&memoryHandle, &file, KERNEL_MEMORY_READ,
                                             reinterpret_cast<intptr_t>(codedCopy.data()),
                                             static_cast<intptr_t>(codedSize)) == 1);
        const int32_t loaded = TimedCall("Q_LoadRawFax", size, [&] {
            return Q_LoadRawFax(&request, file, &desc, nullptr, &bitmap, PaintRows, 1,
                                reinterpret_cast<intptr_t>(&painted));
        });
        KernelCloseMemoryFile(memoryHandle, nullptr, nullptr);
        KernelFreeBitmapPixels(&bitmap);
        CheckNothingLive("Q_LoadRawFax beside fltLoadBuffer");
        QFAX_FUZZ_CHECK(loaded == QFAX_OK, loaded, small);
        QFAX_FUZZ_CHECK(painted.nextRow == height, painted.nextRow, height);
        for (int32_t y = 0; y < height; ++y)
            QFAX_FUZZ_CHECK(std::memcmp(painted.rows.data() + static_cast<size_t>(y) * stride,
                                        rows + static_cast<size_t>(y) * stride, stride) == 0,
                            y, small);
        statuses[small ? 1 : 0] = request.status;
    }
    QFAX_FUZZ_CHECK(statuses[0] == statuses[1], statuses[0], statuses[1]);
    return 0;
}
