// Bitmap records, pixel memory and palettes.
#include <cstring>

#include <gtest/gtest.h>

#include "qfax/kernel.h"
#include "tests/support/kernel_fixture.h"

namespace {

using qfax::test::KernelFixture;

// One geometry and what the record must hold for it. A row is padded to whole 32-bit words, so 33
// pixels at 1 bit take 8 bytes, and 10 pixels at 24 bits (240 bits) take 32.
struct SetupCase {
    int32_t width, height, bitsPerPixel;
    int32_t bytesPerRow;  // 0 when the geometry cannot be stored
    int32_t colourCount;
    bool allocates;  // KernelAllocBitmapPixels accepts the geometry
};

class BitmapGeometryTest : public KernelFixture, public ::testing::WithParamInterface<SetupCase> {};

// Setup returns 1 even for a geometry that cannot be used; the refusal comes only when pixels are
// allocated. So every case checks the whole record first and splits on allocates afterwards.
TEST_P(BitmapGeometryTest, SetupThenAllocate) {
    const SetupCase& c = GetParam();
    KernelBitmap bitmap;
    // With every byte nonzero beforehand, the zero and null checks below pass only if setup really
    // wrote those fields.
    std::memset(&bitmap, 0x5A, sizeof bitmap);  // whatever was there before
    ASSERT_EQ(KernelSetupBitmapRecord(&bitmap, 164, c.width, c.height, c.bitsPerPixel), 1);
    EXPECT_EQ(bitmap.width, c.width);
    EXPECT_EQ(bitmap.height, c.height);
    EXPECT_EQ(bitmap.bitsPerPixel, c.bitsPerPixel);
    EXPECT_EQ(bitmap.bytesPerRow, c.bytesPerRow);
    EXPECT_EQ(bitmap.colourCount, c.colourCount);
    EXPECT_EQ(bitmap.orientation, 1);
    EXPECT_EQ(bitmap.bitmapFlags, 0u);
    EXPECT_EQ(bitmap.paletteObject, 0);
    EXPECT_EQ(bitmap.xResolution, 0);
    EXPECT_EQ(bitmap.yResolution, 0);
    EXPECT_EQ(bitmap.pixels, nullptr);
    EXPECT_EQ(bitmap.rowAccess, 0);
    EXPECT_EQ(bitmap.paletteCount, 0);

    int32_t result = KernelAllocBitmapPixels(&bitmap, 0x201);
    // A refused allocation has to leave the record without pixels and with the flag bit clear, and
    // must not keep a block behind.
    if (!c.allocates) {
        EXPECT_LT(result, 1);
        EXPECT_EQ(bitmap.bitmapFlags & 1, 0u);
        EXPECT_EQ(bitmap.pixels, nullptr);
        EXPECT_EQ(kernel_testing::LiveAllocations(), 0);
        return;
    }
    ASSERT_EQ(result, 1);
    EXPECT_EQ(bitmap.bitmapFlags & 1, 1u);
    // This holds for empty bitmaps too: widths or heights of 0 give a size of 0, yet one block is
    // live until it is freed.
    EXPECT_EQ(kernel_testing::LiveAllocations(), 1);
    size_t size = static_cast<size_t>(bitmap.bytesPerRow) * static_cast<size_t>(c.height);
    for (size_t i = 0; i < size; ++i) ASSERT_EQ(bitmap.pixels[i], 0) << "byte " << i;  // white
    EXPECT_LT(KernelAllocBitmapPixels(&bitmap, 0x201), 1);  // already there
    EXPECT_EQ(KernelFreeBitmapPixels(&bitmap), 1);
    EXPECT_EQ(bitmap.bitmapFlags & 1, 0u);
    EXPECT_EQ(bitmap.pixels, nullptr);
    EXPECT_EQ(KernelFreeBitmapPixels(&bitmap), 1);  // nothing left to free
}

// The size limit shows in the 8-row case: 0x10000000 bytes times 8 is 2^31, one more than a signed
// 32-bit size can hold. A row size of 0 does not by itself mean refusal, since width 0 allocates
// while width -1 does not.
INSTANTIATE_TEST_SUITE_P(
    Cases, BitmapGeometryTest,
    ::testing::Values(SetupCase{1728, 100, 1, 216, 2, true}, SetupCase{1, 1, 1, 4, 2, true},
                      SetupCase{32, 3, 1, 4, 2, true}, SetupCase{33, 3, 1, 8, 2, true},
                      SetupCase{0, 5, 1, 0, 2, true}, SetupCase{7, 0, 1, 4, 2, true},
                      SetupCase{100, 2, 8, 100, 256, true}, SetupCase{10, 2, 24, 32, 0, true},
                      SetupCase{199999, 4, 1, 25000, 2, true},
                      // width * bpp overflows 32 bits, yet the row size is exact.
                      SetupCase{0x7FFFFFFF, 8, 1, 0x10000000, 2, false},
                      SetupCase{0x7FFFFFFF, 0, 32, 0, 0, false},
                      SetupCase{0x40000000, 2, 8, 0x40000000, 256, false},
                      SetupCase{-1, 10, 1, 0, 2, false}, SetupCase{10, -1, 1, 4, 2, false},
                      SetupCase{10, 10, 0, 0, 0, false}, SetupCase{10, 10, -1, 0, 0, false},
                      SetupCase{10, 10, 33, 0, 0, false},
                      // 25000 bytes a row times 2^31 - 1 rows is too much.
                      SetupCase{200000, 0x7FFFFFFF, 1, 25000, 2, false}));

TEST_F(KernelFixture, SetupRefusesOtherRecordSizesAndNull) {
    KernelBitmap bitmap;
    std::memset(&bitmap, 0x5A, sizeof bitmap);
    EXPECT_LT(KernelSetupBitmapRecord(&bitmap, 160, 10, 10, 1), 1);
    EXPECT_EQ(bitmap.width, 0x5A5A5A5A);  // untouched
    EXPECT_LT(KernelSetupBitmapRecord(nullptr, 164, 10, 10, 1), 1);
    EXPECT_LT(KernelAllocBitmapPixels(nullptr, 0x201), 1);
    EXPECT_LT(KernelFreeBitmapPixels(nullptr), 1);
}

// Row access is a counter, so each successful begin needs its own end.
TEST_F(KernelFixture, RowAccessNestsAndNeedsPixels) {
    KernelBitmap bitmap;
    KernelSetupBitmapRecord(&bitmap, 164, 64, 2, 1);
    EXPECT_LT(KernelBeginRowAccess(&bitmap), 1);  // no pixels yet
    ASSERT_EQ(KernelAllocBitmapPixels(&bitmap, 0x201), 1);
    EXPECT_EQ(KernelBeginRowAccess(&bitmap), 1);
    EXPECT_EQ(KernelBeginRowAccess(&bitmap), 1);
    // Exactly 2, so the begin refused for want of pixels was not counted.
    EXPECT_EQ(bitmap.rowAccess, 2);
    EXPECT_EQ(KernelEndRowAccess(&bitmap), 1);
    EXPECT_EQ(KernelEndRowAccess(&bitmap), 1);
    // An end without a matching begin is refused and leaves the counter at 0 instead of taking it
    // to -1.
    EXPECT_LT(KernelEndRowAccess(&bitmap), 1);
    EXPECT_EQ(bitmap.rowAccess, 0);
    KernelFreeBitmapPixels(&bitmap);
}

// stored is count limited to the range 0 to 256.
struct PaletteCase {
    int32_t count;
    int32_t stored;
};

class PaletteTest : public KernelFixture, public ::testing::WithParamInterface<PaletteCase> {};

TEST_P(PaletteTest, CopiesTheClampedCount) {
    const PaletteCase& c = GetParam();
    // 300 entries are more than the palette holds, so case 257 has real data past the limit that
    // must not be copied. For 0x7FFFFFFF the limit also keeps the read inside this array.
    uint8_t entries[300 * 4];
    for (int i = 0; i < 300 * 4; ++i) entries[i] = static_cast<uint8_t>(i * 7 + 1);
    KernelBitmap bitmap;
    KernelSetupBitmapRecord(&bitmap, 164, 8, 8, 1);
    // Filled after setup so that the marker survives; bytes past the stored entries must still be
    // 0xEE. With a count of 2, only bytes 0 to 7 change.
    std::memset(bitmap.palette, 0xEE, sizeof bitmap.palette);
    EXPECT_EQ(KernelAssignPalette(&bitmap, entries, c.count), 1);
    EXPECT_EQ(bitmap.paletteCount, c.stored);
    EXPECT_EQ(bitmap.colourCount, 2);  // the record's own count is not changed
    for (int i = 0; i < 256 * 4; ++i)
        ASSERT_EQ(bitmap.palette[i], i < c.stored * 4 ? entries[i] : 0xEE) << "byte " << i;
}

INSTANTIATE_TEST_SUITE_P(Cases, PaletteTest,
                         ::testing::Values(PaletteCase{2, 2}, PaletteCase{0, 0}, PaletteCase{-5, 0},
                                           PaletteCase{256, 256}, PaletteCase{257, 256},
                                           PaletteCase{0x7FFFFFFF, 256}));

TEST_F(KernelFixture, PaletteRefusalsAndRelease) {
    KernelBitmap bitmap;
    KernelSetupBitmapRecord(&bitmap, 164, 8, 8, 1);
    EXPECT_LT(KernelAssignPalette(&bitmap, nullptr, 2), 1);
    // A null source is accepted here because a count of 0 reads nothing from it.
    EXPECT_EQ(KernelAssignPalette(&bitmap, nullptr, 0), 1);
    EXPECT_LT(KernelAssignPalette(nullptr, bitmap.palette, 2), 1);
    EXPECT_EQ(KernelReleasePaletteObject(0), 1);
    // Setup, three assigns and one release: refused calls are counted as well, so adding a kernel
    // call to this test changes the number.
    EXPECT_EQ(kernel_testing::TotalCallCount(), 5u);
}

}  // namespace
