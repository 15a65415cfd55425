// Faults the fuzz targets found, each as the smallest case that shows it.
// The inputs that found them stay in the fuzz seed corpora as well.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "encoder/encoder.h"
#include "qfax/kernel.h"
#include "qfax/qfax.h"
#include "tests/support/kernel_fixture.h"

namespace qfax::test {
namespace {

class FuzzFindingTest : public KernelFixture {};

// The width each delivered line adds up to, in delivery order.
struct LineWidths {
    std::vector<int64_t> widths;
};

int32_t QFAX_CALL NoteWidths(FileDetails*, KernelBitmap*, void* lines, uint32_t, int32_t,
                             int32_t rowCount, intptr_t userData) {
    auto& seen = *reinterpret_cast<LineWidths*>(userData);
    const auto* p = static_cast<const uint8_t*>(lines);
    for (int32_t i = 0; i < rowCount; ++i) {
        uint32_t n;
        std::memcpy(&n, p, 4);
        int64_t sum = 0;
        for (uint32_t k = 0; k < n; ++k) {
            uint16_t run;
            std::memcpy(&run, p + 4 + 2 * static_cast<size_t>(k), 2);
            sum += run;
        }
        seen.widths.push_back(sum);
        p += 4 + 2 * static_cast<size_t>(n);
    }
    return 1;
}

// A Group 3 strip whose lines grow into the byte padding of the strip width
// half way through one decoder batch: the strip is 1725 pixels wide, its
// first rows are coded with 1725 pixels and the later ones with 1728, and
// the image is 1720 wide. Every line must reach the callback cut to the
// image width; the lines before the growth were cut by the grown excess as
// well and came out too narrow.
TEST_F(FuzzFindingTest, StripLinesGrowingInsideABatchAreEachCutToTheImageWidth) {
    constexpr int32_t kWidth = 1725;
    constexpr int32_t kRows = 8;
    std::vector<uint8_t> block(4096);
    int32_t memory = -1, file = -1;
    ASSERT_EQ(KernelOpenMemoryFile(&memory, &file, KERNEL_MEMORY_WRITE,
                                   static_cast<intptr_t>(block.size()),
                                   reinterpret_cast<intptr_t>(block.data())),
              1);
    EncoderState encoder{};
    ASSERT_EQ(EncoderOpen(nullptr, &encoder, QFAX_FORMAT_G3_1D, kWidth, 0, file), 0);
    std::vector<uint8_t> row(216, 0);
    row[10] = 0x0F;
    for (int32_t y = 0; y < kRows; ++y) {
        if (y == kRows / 2) {
            encoder.width = 1728;  // from here on the lines are coded 3 pixels wider
            row[215] = 0x01;       // black up to pixel 1727
        }
        EncodeGroup3Line(&encoder, row.data());
    }
    EncoderClose(&encoder);
    const uint32_t coded = static_cast<uint32_t>(encoder.totalBytes);
    KernelCloseMemoryFile(memory, nullptr, nullptr);
    block.resize(coded);

    ASSERT_EQ(KernelOpenMemoryFile(&memory, &file, KERNEL_MEMORY_READ,
                                   reinterpret_cast<intptr_t>(block.data()),
                                   static_cast<intptr_t>(block.size())),
              1);
    uint32_t offsets[1] = {0};
    uint32_t counts[1] = {coded};
    TileLayout layout{static_cast<uint32_t>(kWidth), kRows, offsets, counts, 1};
    FaxStreamDesc desc{};
    desc.formatCode = QFAX_FORMAT_G3_1D;
    desc.faxFlags = 1;
    constexpr int32_t kImageWidth = 1720;
    KernelBitmap bitmap{};
    KernelSetupBitmapRecord(&bitmap, 164, kImageWidth, kRows, 1);
    FileDetails details{};
    details.width = kImageWidth;
    details.height = kRows;
    LoadRequest request{};
    request.status = 1;
    LineWidths seen;
    EXPECT_EQ(Q_LoadTiledFax(&request, file, &desc, &layout, &details, &bitmap, NoteWidths, 1,
                             reinterpret_cast<intptr_t>(&seen), nullptr),
              QFAX_OK);
    KernelCloseMemoryFile(memory, nullptr, nullptr);
    KernelReleasePaletteObject(bitmap.paletteObject);
    EXPECT_EQ(seen.widths, std::vector<int64_t>(kRows, kImageWidth));
    EXPECT_EQ(request.status, 1);
}

}  // namespace
}  // namespace qfax::test
