// fltSaveBuffer: argument checks, the bitmap header, row stepping, the
// block-size result and the same bytes as the raw saver.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/kernel_testing.h"
#include "qfax/kernel.h"
#include "qfax/qfax.h"
#include "tests/drivers/driver_files.h"
#include "tests/drivers/save_rows.h"
#include "tests/support/images.h"
#include "tests/support/kernel_fixture.h"
#include "tests/support/qfax_encode.h"

namespace qfax::test {
namespace {

namespace kt = kernel_testing;

// The status stands beside the block so that a test can check it first and then cut bytes to the
// coded size before comparing.
struct BufferSave {
    int32_t result = 0;
    std::vector<uint8_t> bytes;  // the whole block, guard included
};

// Spare bytes behind the stated size, so that a write past the end lands in memory the test owns
// and shows up as a changed value.
constexpr size_t kGuardBytes = 64;
constexpr uint8_t kGuard = 0xE7;

// Saves into a block of `size` bytes followed by guard bytes.
BufferSave SaveBuffer(const std::vector<uint8_t>& rows, const std::vector<uint8_t>& header,
                      uint32_t size, int32_t format, uint32_t flags = 0) {
    BufferSave out;
    // The block itself is filled with the guard value too, not just the bytes behind it. That lets
    // GuardIntact with size 0 tell whether anything was written at all.
    out.bytes.assign(size + kGuardBytes, kGuard);
    void* block = out.bytes.data();
    // The fifth and eighth arguments are 0x5A5A and -1 here but 0 in the direct calls of the other
    // tests, while the same kind of result is expected. The bytes must not depend on them.
    out.result =
        fltSaveBuffer(rows.data(), header.data(), size, &block, 0x5A5A, flags, format, -1, 0);
    // The saver gets the address of the pointer and so could change it. The tests read the result
    // from out.bytes, which holds only if the pointer still names that block.
    EXPECT_EQ(block, out.bytes.data());
    return out;
}

// Takes the size that was given to SaveBuffer and looks at everything from there on. Call it
// before bytes is resized: a resize to that size cuts the guard off, the loop then has nothing to
// look at and the answer is true.
bool GuardIntact(const BufferSave& out, size_t size) {
    for (size_t i = size; i < out.bytes.size(); ++i)
        if (out.bytes[i] != kGuard) return false;
    return true;
}

class FltSaveBuffer : public KernelFixture {};

TEST_F(FltSaveBuffer, CodesTheSameBytesAsTheRawSaver) {
    // A width of 1001 fills no whole number of bytes or 32-bit words: 31 words hold 992 pixels, so
    // each row needs a 32nd word with 9 pixels and 23 padding bits. Wrong row stepping or coded
    // padding would change the bytes.
    const Bitmap image = MakeStrokes(1001, 61, 21);
    const std::vector<uint8_t> rows = ToPadded32(image);
    for (int32_t format : {66, 67, 68, 117, 162, 0, 5}) {
        // 0 to 3 are all the combinations of the two lowest flag bits.
        for (uint32_t flags : {0u, 1u, 2u, 3u}) {
            const std::vector<uint8_t> expected = QfaxEncode(image, format, flags);
            // The block is exactly as large as the expected data, so an exact fit has to count as
            // success. One byte less is an error, as a later test checks.
            const uint32_t size = static_cast<uint32_t>(expected.size());
            BufferSave out =
                SaveBuffer(rows, DibHeader(image.width, image.height), size, format, flags);
            ASSERT_EQ(out.result, QFAX_OK) << format << " flags " << flags;
            EXPECT_TRUE(GuardIntact(out, size));
            // Cuts the guard off after it was checked, so that the comparison covers the length as
            // well as the values.
            out.bytes.resize(size);
            EXPECT_EQ(out.bytes, expected) << format << " flags " << flags;
        }
    }
}

TEST_F(FltSaveBuffer, SameBytesAsQSaveRawFaxWithoutInversion) {
    const Bitmap image = MakeNoise(333, 40, 0.2, 2);
    const std::vector<uint8_t> rows = ToPadded32(image);
    for (int32_t format : {66, 67, 68, 117, 162}) {
        // Through the raw saver, rows handed out black as 1.
        SaveRowsScript script;
        script.image = &image;
        // Q_SaveRawFax gets no pixel pointer. Its rows come from this script, while fltSaveBuffer
        // below reads the same image from memory.
        UseSaveRows(&script);
        KernelBitmap bitmap = BitmapRecordOf(image);
        SaveRequest request = MakeSaveRequest(&bitmap, format, nullptr);
        const std::string path = TempPath(".raw");
        const int32_t file = KernelOpenFile(path.c_str(), 0x302, 0x180);
        ASSERT_EQ(Q_SaveRawFax(&request, file, &bitmap, 1, format, 0, 0, 0, nullptr, 0, nullptr, 0),
                  QFAX_OK);
        KernelCloseFile(file);
        // The script is local to this pass of the loop, so it is taken out before it goes out of
        // scope.
        UseSaveRows(nullptr);
        const std::vector<uint8_t> raw = ReadFileBytes(path);
        std::remove(path.c_str());

        // The length of the raw file serves as the block size, so both savers must agree on the
        // length to the byte.
        BufferSave out = SaveBuffer(rows, DibHeader(image.width, image.height),
                                    static_cast<uint32_t>(raw.size()), format);
        ASSERT_EQ(out.result, QFAX_OK) << format;
        out.bytes.resize(raw.size());
        EXPECT_EQ(out.bytes, raw) << format;
    }
}

// In a Windows bitmap a positive height usually means that the bottom row comes first in memory, a
// negative one the top row. This saver codes the rows as they lie in memory either way, so 5 and
// -5 must give identical bytes.
TEST_F(FltSaveBuffer, NegativeHeightCodesTheSameRowsInMemoryOrder) {
    const Bitmap image = MakeRectangles(200, 5, 4);
    const std::vector<uint8_t> rows = ToPadded32(image);
    const std::vector<uint8_t> expected = QfaxEncode(image, 68, 0);
    for (int32_t height : {5, -5}) {
        BufferSave out =
            SaveBuffer(rows, DibHeader(200, height), static_cast<uint32_t>(expected.size()), 68);
        ASSERT_EQ(out.result, QFAX_OK) << height;
        out.bytes.resize(expected.size());
        EXPECT_EQ(out.bytes, expected) << height;
    }
}

TEST_F(FltSaveBuffer, EmptyImageGivesOnlyTheFraming) {
    // With height 0 there is no row to read. The four bytes only supply a pixel pointer that is
    // not null, since a null one is refused.
    const std::vector<uint8_t> rows(4, 0);
    struct Case {
        int32_t format;
        const char* bytes;
    };
    for (const Case& c : {Case{66, "00 01 00 10 01 00"}, Case{68, "00 10 01 00"}}) {
        const std::vector<uint8_t> expected = HexBytes(c.bytes);
        BufferSave out =
            SaveBuffer(rows, DibHeader(1728, 0), static_cast<uint32_t>(expected.size()), c.format);
        EXPECT_EQ(out.result, QFAX_OK);
        out.bytes.resize(expected.size());
        EXPECT_EQ(out.bytes, expected);
    }
}

TEST_F(FltSaveBuffer, BlockThatIsTooSmallGivesMinus290AndNothingBehindIt) {
    const Bitmap image = MakeNoise(1728, 50, 0.1, 9);
    const std::vector<uint8_t> rows = ToPadded32(image);
    const std::vector<uint8_t> expected = QfaxEncode(image, 68, 0);
    // The smallest block, one that fills up midway and one that is a single byte short. The last
    // would reveal an off-by-one in the size check.
    for (size_t size : {size_t{1}, size_t{100}, expected.size() - 1}) {
        BufferSave out = SaveBuffer(rows, DibHeader(1728, 50), static_cast<uint32_t>(size), 68);
        EXPECT_EQ(out.result, QFAX_ERR_BLOCK_SIZE) << size;
        EXPECT_TRUE(GuardIntact(out, size)) << size;
        // What did fit must be the true start of the coded data, so a failed call still leaves a
        // usable prefix. The comparison needs size to be no larger than expected.
        EXPECT_TRUE(std::equal(out.bytes.begin(), out.bytes.begin() + size, expected.begin()));
    }
    // A larger block than needed is fine.
    BufferSave out =
        SaveBuffer(rows, DibHeader(1728, 50), static_cast<uint32_t>(expected.size() + 1000), 68);
    EXPECT_EQ(out.result, QFAX_OK);
    EXPECT_TRUE(GuardIntact(out, expected.size() + 1000));
}

TEST_F(FltSaveBuffer, ArgumentChecksInOrderBeforeAnyKernelCall) {
    const std::vector<uint8_t> rows(65536 * 4, 0);
    uint8_t blockBytes[64];
    void* block = blockBytes;
    // Each row breaks one rule, except "bit count 8 before the width", which also has width 65536.
    // It must give QFAX_ERR_ARGUMENT and not QFAX_ERR_WIDTH, which fixes the order of the two
    // checks. Widths of 0 and below are argument errors; only those above 65535 are width errors.
    // INT32_MIN is refused as a height because its sign cannot be turned within 32 bits.
    struct Case {
        const char* what;
        bool nullPixels, nullHeader, nullBlock;
        uint32_t size;
        int32_t width, height;
        uint16_t bitCount;
        int32_t reserved;
        int32_t result;
    };
    // clang-format off
    const Case cases[] = {
        {"null header", false, true, false, 64, 8, 1, 1, 0, QFAX_ERR_ARGUMENT},
        {"null pixels", true, false, false, 64, 8, 1, 1, 0, QFAX_ERR_ARGUMENT},
        {"size 0", false, false, false, 0, 8, 1, 1, 0, QFAX_ERR_ARGUMENT},
        {"null block pointer", false, false, true, 64, 8, 1, 1, 0, QFAX_ERR_ARGUMENT},
        {"bit count 8 before the width", false, false, false, 64, 65536, 1, 8, 0,
         QFAX_ERR_ARGUMENT},
        {"bit count 0", false, false, false, 64, 8, 1, 0, 0, QFAX_ERR_ARGUMENT},
        {"reserved not 0", false, false, false, 64, 8, 1, 1, 1, QFAX_ERR_ARGUMENT},
        {"height INT32_MIN", false, false, false, 64, 8, INT32_MIN, 1, 0, QFAX_ERR_ARGUMENT},
        {"width 65536", false, false, false, 64, 65536, 1, 1, 0, QFAX_ERR_WIDTH},
        {"width INT32_MAX", false, false, false, 64, INT32_MAX, 1, 1, 0, QFAX_ERR_WIDTH},
        {"width 0", false, false, false, 64, 0, 1, 1, 0, QFAX_ERR_ARGUMENT},
        {"width -8", false, false, false, 64, -8, 1, 1, 0, QFAX_ERR_ARGUMENT},
    };
    // clang-format on
    for (const Case& c : cases) {
        const std::vector<uint8_t> header = DibHeader(c.width, c.height, c.bitCount);
        // Clears the call count, so that the check below sees only this one call.
        kt::Reset();
        EXPECT_EQ(fltSaveBuffer(c.nullPixels ? nullptr : rows.data(),
                                c.nullHeader ? nullptr : header.data(), c.size,
                                c.nullBlock ? nullptr : &block, 0, 0, 68, 0, c.reserved),
                  c.result)
            << c.what;
        EXPECT_EQ(kt::TotalCallCount(), 0u) << c.what;
    }
}

TEST_F(FltSaveBuffer, WidestRowsAreTaken) {
    Bitmap image(65535, 3);
    // The marks sit in the last column of the first row and the first column of the last row, with
    // a white row between. A width cut short or a wrong row step would lose or move them.
    image.set(65534, 0, true);
    image.set(0, 2, true);
    const std::vector<uint8_t> expected = QfaxEncode(image, 66, 0);
    BufferSave out = SaveBuffer(ToPadded32(image), DibHeader(65535, 3),
                                static_cast<uint32_t>(expected.size()), 66);
    ASSERT_EQ(out.result, QFAX_OK);
    out.bytes.resize(expected.size());
    EXPECT_EQ(out.bytes, expected);
}

TEST_F(FltSaveBuffer, KernelRefusalsArePassedOn) {
    const Bitmap image = MakeStrokes(100, 4, 1);
    const std::vector<uint8_t> rows = ToPadded32(image);
    // The memory file cannot be opened: its status, nothing else happens.
    kt::FailOpen(1);
    BufferSave out = SaveBuffer(rows, DibHeader(100, 4), 200, 68);
    EXPECT_EQ(out.result, -1);
    // No allocation was tried, so the memory file has to be opened before the encoder asks for
    // memory.
    EXPECT_EQ(kt::CallCount(kt::Service::AllocMemory), 0u);
    // 0 and the positive 7 count as refusals just as -20 does, and the value itself comes back to
    // the caller. A check for negative results alone would not be enough.
    for (int32_t refusal : {0, -20, 7}) {
        kt::Reset();
        kt::ForceResult(kt::Service::OpenMemoryFile, refusal, 1);
        out = SaveBuffer(rows, DibHeader(100, 4), 200, 68);
        EXPECT_EQ(out.result, refusal);
        EXPECT_EQ(kt::CallCount(kt::Service::AllocMemory), 0u);
        // A file that was never opened must not be closed.
        EXPECT_EQ(kt::CallCount(kt::Service::CloseMemoryFile), 0u);
        EXPECT_TRUE(GuardIntact(out, 0));
    }
    // A null block address with a size is refused by the kernel.
    void* block = nullptr;
    // Here the address of the pointer is valid and the pointer itself is null, unlike the "null
    // block pointer" case above. Only a result other than QFAX_OK is asked for.
    const std::vector<uint8_t> header = DibHeader(100, 4);
    EXPECT_NE(fltSaveBuffer(rows.data(), header.data(), 200, &block, 0, 0, 68, 0, 0), QFAX_OK);
    // Encoder blocks that cannot be had: -1, with the memory file closed.
    for (uint64_t nth : {1u, 2u, 3u}) {
        kt::Reset();
        kt::FailAllocation(nth);
        out = SaveBuffer(rows, DibHeader(100, 4), 200, 68);
        EXPECT_EQ(out.result, QFAX_ERR_NO_MEMORY);
        EXPECT_EQ(kt::CallCount(kt::Service::CloseMemoryFile), 1u);
        EXPECT_EQ(kt::OpenHandles(), atStart_.handles);
        EXPECT_EQ(kt::LiveAllocations(), atStart_.allocations);
    }
}

}  // namespace
}  // namespace qfax::test
