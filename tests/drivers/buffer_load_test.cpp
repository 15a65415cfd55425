// fltLoadBuffer: argument checks, row layout, early ends, the kernel's
// refusals and exceptions.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kernel/kernel_testing.h"
#include "qfax/qfax.h"
#include "tests/drivers/driver_files.h"
#include "tests/support/images.h"
#include "tests/support/kernel_fixture.h"
#include "tests/support/lines_without_eols.h"
#include "tests/support/qfax_encode.h"

namespace qfax::test {
namespace {

namespace kt = kernel_testing;

// Fill byte for output buffers. It is neither 0 nor 0xFF, so a byte the load wrote as white
// padding (0) can be told from one it never wrote.
constexpr uint8_t kUntouched = 0x6B;

// What one load gave back: the result code and the whole output buffer, guard row included, so
// that a test can check both the rows and what lies past them.
struct BufferLoad {
    int32_t result = 0;
    std::vector<uint8_t> rows;  // rowsWanted rows, then one guard row
};

// Runs fltLoadBuffer into a fresh buffer filled with kUntouched. A negative rowsWanted sizes the
// buffer from height; a test that passes a negative height must give rowsWanted itself, since
// height -3 would make the row count -2 and wrap to a huge size.
BufferLoad LoadBuffer(const std::vector<uint8_t>& coded, int32_t format, int width, int height,
                      uint32_t bufferFlags = 0, int rowsWanted = -1) {
    BufferLoad out;
    const int rows = rowsWanted < 0 ? height : rowsWanted;
    // One row more than asked for catches writes past the end: 23 rows of width 1728 take 24
    // strides of 216 bytes, and the last 216 must keep the fill.
    out.rows.assign(Stride32(width) * static_cast<size_t>(rows + 1), kUntouched);
    out.result = fltLoadBuffer(coded.data(), static_cast<uint32_t>(coded.size()), out.rows.data(),
                               format, width, height, 0x12345678, -1, bufferFlags);
    return out;
}

// The offset is in bytes. 0 demands that nothing at all was written; Stride32(width) * height
// looks at the guard row alone.
bool RowsUntouchedFrom(const BufferLoad& out, size_t offset) {
    for (size_t i = offset; i < out.rows.size(); ++i)
        if (out.rows[i] != kUntouched) return false;
    return true;
}

class FltLoadBuffer : public KernelFixture {};

TEST_F(FltLoadBuffer, EveryFormatAndBitOrderGivesTheRows) {
    // The widths try the padding of rows to 32 bits: 1 and 31 leave one word partly filled, 1728
    // is exactly 54 words, and 2001 needs 63 words with 17 bits used in the last.
    for (int width : {1, 31, 1728, 2001}) {
        const Bitmap image = MakeNoise(width, 23, 0.2, static_cast<uint32_t>(width));
        for (int32_t format : {66, 67, 68, 117, 162}) {
            for (bool lsb : {false, true}) {
                // With 0x40 the rows pass through the kernel's ConvertRunLines; both ways must end
                // in the same rows.
                for (uint32_t convert : {0u, 0x40u}) {
                    SCOPED_TRACE("width " + std::to_string(width) + " format " +
                                 std::to_string(format) + (lsb ? " lsb" : " msb") +
                                 (convert ? " converted" : ""));
                    // The bit order of the coded data and flag 0x8 have to change together, or the
                    // decoder would read the bits of each byte in the wrong order.
                    const BufferLoad out = LoadBuffer(QfaxEncode(image, format, lsb ? 1 : 0),
                                                      format, width, 23, (lsb ? 0x8 : 0) | convert);
                    ASSERT_EQ(out.result, QFAX_OK);
                    EXPECT_EQ(FirstDifferentRow(FromPadded32(out.rows.data(), width, 23), image),
                              -1);
                    EXPECT_TRUE(RowsUntouchedFrom(out, Stride32(width) * 23));
                }
            }
        }
    }
}

TEST_F(FltLoadBuffer, ArgumentChecksBeforeAnyKernelCall) {
    const std::vector<uint8_t> coded = QfaxEncode(Bitmap(8, 1), 68, 0);
    std::vector<uint8_t> rows(64, kUntouched);
    struct Case {
        const char* what;
        bool nullCoded, nullRows;
        int32_t width;
        int32_t result;
    };
    // clang-format off
    const Case cases[] = {
        {"null coded data", true, false, 8, QFAX_ERR_ARGUMENT},
        {"null rows", false, true, 8, QFAX_ERR_ARGUMENT},
        {"null before width", true, false, 65536, QFAX_ERR_ARGUMENT},
        {"width 65536", false, false, 65536, QFAX_ERR_WIDTH},
        {"width INT32_MAX", false, false, INT32_MAX, QFAX_ERR_WIDTH},
    };
    // clang-format on
    for (const Case& c : cases) {
        // Clears the call counts, so that the zero expected below speaks of this one call only.
        kt::Reset();
        EXPECT_EQ(
            fltLoadBuffer(c.nullCoded ? nullptr : coded.data(), static_cast<uint32_t>(coded.size()),
                          c.nullRows ? nullptr : rows.data(), 68, c.width, 1, 0, 0, 0),
            c.result)
            << c.what;
        EXPECT_EQ(kt::TotalCallCount(), 0u) << c.what;
    }
    // A negative width passes to the decoder, which refuses it.
    EXPECT_EQ(fltLoadBuffer(coded.data(), static_cast<uint32_t>(coded.size()), rows.data(), 68, -1,
                            1, 0, 0, 0),
              QFAX_ERR_DECODER_WIDTH);
    // One buffer served the calls above, so this shows that neither the width checks nor the
    // decoder's refusal of -1 wrote to it.
    for (uint8_t byte : rows) EXPECT_EQ(byte, kUntouched);
}

TEST_F(FltLoadBuffer, WidestRowsAreTaken) {
    Bitmap image(65535, 3);
    // The last column, in byte 8191 of the row: lost if the width were cut short anywhere. Row 1
    // stays white between two rows with black in them.
    image.set(65534, 0, true);
    for (int x = 0; x < 65535; x += 3) image.set(x, 2, true);
    const BufferLoad out = LoadBuffer(QfaxEncode(image, 68, 0), 68, 65535, 3);
    ASSERT_EQ(out.result, QFAX_OK);
    // 65535 bits round up to 2048 words of 4 bytes.
    EXPECT_EQ(Stride32(65535), 8192u);
    EXPECT_EQ(FirstDifferentRow(FromPadded32(out.rows.data(), 65535, 3), image), -1);
}

TEST_F(FltLoadBuffer, DenseWideRowsFillTheBuffersOfOneDecoderCall) {
    // Every other pixel black at the widest width: each line is 65535 runs,
    // so a decoder call fills nearly its whole output budget.
    Bitmap image(65535, 7);
    // Starting at y & 1 shifts the pattern by one pixel on each row, so even rows begin black and
    // odd rows white, and no row repeats the one above it.
    for (int y = 0; y < 7; ++y)
        for (int x = y & 1; x < 65535; x += 2) image.set(x, y, true);
    for (int32_t format : {68, 66}) {
        for (uint32_t convert : {0u, 0x40u}) {
            SCOPED_TRACE("format " + std::to_string(format) + (convert ? " converted" : ""));
            const std::vector<uint8_t> coded = QfaxEncode(image, format, 0);
            // Reset comes after the encoding, so that the counts and the logged sizes belong to
            // the load alone.
            kt::Reset();
            kt::SetLogging(true);
            const BufferLoad out = LoadBuffer(coded, format, 65535, 7, convert);
            ASSERT_EQ(out.result, QFAX_OK);
            EXPECT_EQ(FirstDifferentRow(FromPadded32(out.rows.data(), 65535, 7), image), -1);
            EXPECT_TRUE(RowsUntouchedFrom(out, Stride32(65535) * 7));
            // The run and conversion buffers come first, each as large as
            // the most that one decoder call writes.
            const std::vector<intptr_t> sizes = LoggedAllocationSizes();
            // Stops the test here if fewer were logged, as the next two lines index the list. Both
            // buffers are expected even when no conversion is asked for.
            ASSERT_GE(sizes.size(), 2u);
            EXPECT_EQ(sizes[0], 402000);
            EXPECT_EQ(sizes[1], 402000);
            // Seven rows spread over at least three expansions, so the comparison above also
            // covers rows that follow on from one decoder call to the next.
            EXPECT_GE(kt::CallCount(kt::Service::ExpandRunLines), 3u);
        }
    }
}

TEST_F(FltLoadBuffer, NothingWantedStillOpensAndClosesTheStream) {
    const std::vector<uint8_t> coded = QfaxEncode(MakeStrokes(100, 5, 1), 68, 0);
    for (int height : {0, -3}) {
        kt::Reset();
        // The buffer is sized for 2 rows by hand, because these heights cannot size it; with the
        // guard row, 3 rows must stay untouched.
        const BufferLoad out = LoadBuffer(coded, 68, 100, height, 0, 2);
        EXPECT_EQ(out.result, QFAX_OK);
        EXPECT_TRUE(RowsUntouchedFrom(out, 0));
        EXPECT_EQ(kt::CallCount(kt::Service::OpenMemoryFile), 1u);
        EXPECT_EQ(kt::CallCount(kt::Service::CloseMemoryFile), 1u);
        EXPECT_EQ(kt::CallCount(kt::Service::ExpandRunLines), 0u);
    }
}

TEST_F(FltLoadBuffer, EarlyEndIsPaddedWhiteToTheHeight) {
    const Bitmap image = MakeStrokes(1728, 60, 9);
    for (int32_t format : {66, 68, 162}) {
        std::vector<uint8_t> coded = QfaxEncode(image, format, 0);
        // Cuts the data at half its bytes, most likely inside a row. The load still answers
        // QFAX_OK.
        coded.resize(coded.size() / 2);
        const BufferLoad out = LoadBuffer(coded, format, 1728, 60);
        EXPECT_EQ(out.result, QFAX_OK) << format;
        const Bitmap rows = FromPadded32(out.rows.data(), 1728, 60);
        const int good = FirstDifferentRow(rows, image);
        // Also fails on -1, which would mean that the cut changed nothing and the padding was
        // never put to the test.
        EXPECT_GT(good, 5) << format;
        // Row good itself is left out, since the cut may have left it partly decoded; the rows
        // after it must be white.
        for (int y = good + 1; y < 60; ++y) {
            for (size_t i = 0; i < rows.stride(); ++i)
                ASSERT_EQ(rows.row(y)[i], 0) << format << " row " << y;
        }
        EXPECT_TRUE(RowsUntouchedFrom(out, Stride32(1728) * 60)) << format;
    }
}

// Bit 0x800 of the flags word (QFAX_FAXFLAG_NO_EOLS): 66 lines without EOLs
// between them give the rows; without it only the first row is the page's.
TEST_F(FltLoadBuffer, LinesWithoutEolsGiveTheRowsWhenTheFlagsSaySo) {
    const Bitmap image = MakeNoise(2001, 40, 0.1, 5);
    const std::vector<uint8_t> coded = CodeLinesWithoutEols(image, true);
    for (uint32_t convert : {0u, 0x40u}) {
        SCOPED_TRACE(convert != 0 ? "converted" : "as decoded");
        const BufferLoad told = LoadBuffer(coded, 66, 2001, 40, QFAX_FAXFLAG_NO_EOLS | convert);
        ASSERT_EQ(told.result, QFAX_OK);
        EXPECT_EQ(FirstDifferentRow(FromPadded32(told.rows.data(), 2001, 40), image), -1);
        EXPECT_TRUE(RowsUntouchedFrom(told, Stride32(2001) * 40));
        const BufferLoad untold = LoadBuffer(coded, 66, 2001, 40, convert);
        ASSERT_EQ(untold.result, QFAX_OK);
        // Row 0 matches and row 1 is the first to differ, yet the result is QFAX_OK: the caller is
        // not told that the flag was needed.
        EXPECT_EQ(FirstDifferentRow(FromPadded32(untold.rows.data(), 2001, 40), image), 1);
    }
}

TEST_F(FltLoadBuffer, CodedSizeBoundsTheRead) {
    // The coded bytes are followed by more data in memory that must not be
    // read: the decoder sees only codedSize bytes.
    const Bitmap image = MakeStrokes(500, 10, 2);
    std::vector<uint8_t> coded = QfaxEncode(image, 68, 0);
    // Taken before the second page is appended, so the size passed covers the first page only.
    const size_t size = coded.size();
    const std::vector<uint8_t> other = QfaxEncode(MakeStrokes(500, 10, 3), 68, 0);
    coded.insert(coded.end(), other.begin(), other.end());
    // Room for 20 rows although 10 are coded: a read that ran on could put the second page's rows
    // in 10 to 19, which must instead come out white.
    std::vector<uint8_t> rows(Stride32(500) * 20, kUntouched);
    ASSERT_EQ(
        fltLoadBuffer(coded.data(), static_cast<uint32_t>(size), rows.data(), 68, 500, 20, 0, 0, 0),
        QFAX_OK);
    const Bitmap got = FromPadded32(rows.data(), 500, 20);
    EXPECT_EQ(FirstDifferentRow(FromPadded32(rows.data(), 500, 10), image), -1);
    for (int y = 10; y < 20; ++y)
        for (size_t i = 0; i < got.stride(); ++i) ASSERT_EQ(got.row(y)[i], 0) << "row " << y;
}

TEST_F(FltLoadBuffer, KernelRefusalsAreTheResult) {
    const std::vector<uint8_t> coded = QfaxEncode(MakeStrokes(300, 40, 4), 67, 0);
    struct Case {
        const char* what;
        // Arms one fault in the kernel; the lambdas capture nothing, so they convert to plain
        // function pointers.
        void (*set)();
        int32_t result;
    };
    // clang-format off
    const Case cases[] = {
        {"expansion answers 0", [] { kt::ForceResult(kt::Service::ExpandRunLines, 0); }, 0},
        {"expansion answers -8", [] { kt::ForceResult(kt::Service::ExpandRunLines, -8); }, -8},
        {"memory file refused", [] { kt::ForceResult(kt::Service::OpenMemoryFile, -20); }, -20},
        {"first buffer refused", [] { kt::FailAllocation(1); }, QFAX_ERR_NO_MEMORY},
        {"second buffer refused", [] { kt::FailAllocation(2); }, QFAX_ERR_NO_MEMORY},
        {"decoder block refused", [] { kt::FailAllocation(3); }, QFAX_ERR_NO_MEMORY},
        {"conversion refused", [] { kt::ForceResult(kt::Service::ConvertRunLines, 0); }, 0},
        {"expansion throws", [] { kt::ThrowOn(kt::Service::ExpandRunLines, 1); },
         QFAX_ERR_EXCEPTION},
        {"a read throws", [] { kt::ThrowOn(kt::Service::ReadFile, 1); }, QFAX_ERR_EXCEPTION},
        {"closing the stream throws", [] { kt::ThrowOn(kt::Service::CloseMemoryFile, 1); },
         QFAX_ERR_EXCEPTION},
    };
    // clang-format on
    for (const Case& c : cases) {
        // Disarms the fault of the case before, so it has to come before set().
        kt::Reset();
        c.set();
        // Flag 0x40 is needed here: without it the load would not depend on ConvertRunLines, and
        // the refused conversion would go unnoticed.
        const BufferLoad out = LoadBuffer(coded, 67, 300, 40, 0x40);
        EXPECT_EQ(out.result, c.result) << c.what;
        // Every case, the thrown ones included, must give back all the memory it took.
        EXPECT_EQ(kt::LiveAllocations(), atStart_.allocations) << c.what;
        // Exceptions are exempt because one can come after rows were written, as when closing the
        // stream throws. A plain refusal must leave the buffer as it was.
        if (c.result != QFAX_OK && c.result != QFAX_ERR_EXCEPTION) {
            EXPECT_TRUE(RowsUntouchedFrom(out, 0)) << c.what;
        }
    }
    // The stream whose closing threw is the kernel's to keep; drop it.
    kt::Reset();
    // Takes what is live now as the new baseline, so that a later comparison with atStart_ does
    // not count that stream as a leak.
    atStart_ = KernelLiveNow();
}

}  // namespace
}  // namespace qfax::test
