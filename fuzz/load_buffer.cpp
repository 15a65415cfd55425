// fltLoadBuffer over arbitrary bytes.
//
// Input: format selector, flags byte, width selector and value (3 bytes),
// height (2 bytes), then the coded data. The coded data lies in a block of
// exactly its size and the rows in an area of exactly height rows, so any
// read past the data or write past the rows is caught. Where the processor
// runs the wider build of the line decoders, each successful load is done
// again with the plain build and must give the same rows.
#include <sanitizer/asan_interface.h>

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

// The rows decoded are written whole, padding bits zero; the rows after
// them (when the decoder gave up early) are left as they were (0xA5). With a
// width that leaves padding bits the two can be told apart.
QFAX_FUZZ_CHECKER void CheckRows(const uint8_t* rows, int32_t width, int32_t height,
                                 size_t stride) {
    const uint8_t lastMask = static_cast<uint8_t>(0xFFu >> (width % 8 ? width % 8 : 8));
    const size_t lastByte = static_cast<size_t>(width - 1) / 8;
    bool untouched = false;
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* row = rows + static_cast<size_t>(y) * stride;
        bool allPattern = true;
        for (size_t i = 0; i < stride && allPattern; ++i) allPattern = row[i] == 0xA5;
        if (untouched) {
            QFAX_FUZZ_CHECK(allPattern, y);
            continue;
        }
        bool paddingClear = (row[lastByte] & lastMask) == 0;
        for (size_t i = lastByte + 1; i < stride; ++i) paddingClear = paddingClear && row[i] == 0;
        if (!paddingClear) {
            QFAX_FUZZ_CHECK(allPattern, y);
            untouched = true;
        }
    }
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
    const int32_t result =
        fltLoadBuffer(nullData ? nullptr : codedCopy.data(), static_cast<uint32_t>(codedSize), rows,
                      format, width, height, 0x7777, -3, bufferFlags);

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
    if (result == QFAX_OK && height > 0 && width % 32 != 0) CheckRows(rows, width, height, stride);
    CheckNothingLive("fltLoadBuffer");

    // Where the processor runs the wider build of the line decoders, the
    // plain build must give the same result and the same rows.
    if (result == QFAX_OK && rowBytes > 0 && qfax::decoder_testing::WideLineDecodersAvailable()) {
        const std::vector<uint8_t> wideRows(rows, rows + rowBytes);
        std::memset(rows, 0xA5, rowBytes);
        StartRun(poison, StrictRun(data, size));
        qfax::decoder_testing::SetPlainLineDecoders(true);
        const int32_t plain = fltLoadBuffer(codedCopy.data(), static_cast<uint32_t>(codedSize),
                                            rows, format, width, height, 0x7777, -3, bufferFlags);
        qfax::decoder_testing::SetPlainLineDecoders(false);
        QFAX_FUZZ_CHECK(plain == result, plain, result);
        QFAX_FUZZ_CHECK(std::memcmp(rows, wideRows.data(), rowBytes) == 0, width, height);
        CheckNothingLive("fltLoadBuffer, plain decoders");
    }
    return 0;
}
