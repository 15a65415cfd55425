// Short and damaged data through every loader: a load asked for N rows
// delivers N rows, the rows the data does not give are white, the status
// word says -62, and none of it depends on where a decoder call ends (full
// batches, small steps, the memory loader, a call that ends where the data
// does, one line a call at the widest widths).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "qfax/kernel.h"
#include "qfax/qfax.h"
#include "tests/drivers/load_batches.h"
#include "tests/support/images.h"
#include "tests/support/kernel_fixture.h"
#include "tests/support/qfax_encode.h"

namespace qfax::test {
namespace {

constexpr uint8_t kUntouched = 0x6B;

// What one load gave: its result, the status word, and the rows, with
// anything wrong in the batches spelled out.
struct Loaded {
    int32_t result = 0;
    int32_t status = 0;
    int rows = 0;  // rows delivered
    Bitmap image;
    std::string protocol;  // empty when every batch was as it should be
};

Loaded RawLoad(const std::vector<uint8_t>& coded, int32_t format, int width, int height,
               bool smallSteps) {
    int32_t memory = 0, file = 0;
    const uint8_t none = 0;
    EXPECT_EQ(KernelOpenMemoryFile(&memory, &file, KERNEL_MEMORY_READ,
                                   reinterpret_cast<intptr_t>(coded.empty() ? &none : coded.data()),
                                   static_cast<intptr_t>(coded.size())),
              1);
    FaxStreamDesc desc{};
    desc.formatCode = format;
    desc.width = width;
    desc.height = height;
    desc.bitsPerPixel = 1;
    desc.faxFlags = 1;
    KernelBitmap bitmap{};
    bitmap.width = width;
    bitmap.height = height;
    bitmap.bitsPerPixel = 1;
    bitmap.colourCount = 2;
    LoadRequest request{};
    request.flags = smallSteps ? QFAX_LOAD_SMALL_STEPS : 0u;
    request.status = 1;
    LoadBatches batches(width, height);
    Loaded out;
    out.result = Q_LoadRawFax(&request, file, &desc, nullptr, &bitmap, LoadBatches::Callback, 1,
                              batches.UserData());
    KernelCloseMemoryFile(memory, nullptr, nullptr);
    out.status = request.status;
    for (const Batch& batch : batches.batches) {
        const bool last = batch.firstRow + batch.rowCount == height;
        const uint32_t flags = 0x13u | (batch.firstRow == 0 ? 4u : 0u) | (last ? 8u : 0u);
        if (batch.firstRow != out.rows || batch.rowCount <= 0 || batch.flags != flags ||
            (smallSteps && batch.rowCount > 100))
            out.protocol += " batch " + std::to_string(batch.firstRow) + "+" +
                            std::to_string(batch.rowCount) + " flags " +
                            std::to_string(batch.flags);
        out.rows += batch.rowCount;
    }
    out.image = batches.image;
    return out;
}

Loaded BufferLoad(const std::vector<uint8_t>& coded, int32_t format, int width, int height) {
    std::vector<uint8_t> rows(Stride32(width) * static_cast<size_t>(height + 1), kUntouched);
    Loaded out;
    out.result = fltLoadBuffer(coded.data(), static_cast<uint32_t>(coded.size()), rows.data(),
                               format, width, height, 0, 0, 0);
    out.status = -62;  // no status word: the rows alone tell
    // Rows left as they were show their pattern, and so do padding bits.
    out.image = FromPadded32(rows.data(), width, height);
    out.rows = height;
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = rows.data() + Stride32(width) * static_cast<size_t>(y);
        if (std::memcmp(row, std::vector<uint8_t>(Stride32(width), kUntouched).data(),
                        Stride32(width)) == 0) {
            out.rows = y;
            break;
        }
    }
    for (size_t i = Stride32(width) * static_cast<size_t>(height); i < rows.size(); ++i)
        if (rows[i] != kUntouched) out.protocol = " wrote past the rows";
    return out;
}

bool RowWhite(const Bitmap& image, int y) {
    for (size_t i = 0; i < image.stride(); ++i)
        if (image.row(y)[i] != 0) return false;
    return true;
}

// Every pixel the opposite of the one before: one run per pixel, so that
// a decoder call's output budget ends after a known number of lines (115 at
// 1728 pixels, 3 at 65535).
Bitmap Dense(int width, int height) {
    Bitmap image(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = (y & 1); x < width; x += 2) image.set(x, y, true);
    return image;
}

struct Scenario {
    const char* name;
    int width;
    int coded;      // rows of the page that are coded
    int asked;      // rows the loads ask for
    bool dense;     // Dense, else strokes
    bool halfData;  // the stream cut to its first half
};

// clang-format off
const Scenario kScenarios[] = {
    // A full-batch call ends after 115 dense lines, where the page ends.
    {"call_ends_with_the_page_1728", 1728, 115, 200, true, false},
    // Three dense lines fill a call; the next finds only the end codes.
    {"call_ends_with_the_page_65535", 65535, 3, 10, true, false},
    // Small steps end a batch of 100 where the page ends.
    {"small_step_ends_with_the_page", 1728, 100, 150, false, false},
    // One line a call: every short page ends at a call boundary.
    {"one_line_a_call", 199999, 2, 5, false, false},
    {"one_line_a_call_dense", 199999, 1, 3, true, false},
    // The data ends inside a line.
    {"cut_inside_a_line", 1728, 60, 60, false, true},
    {"cut_inside_a_line_one_line_a_call", 199990, 4, 4, false, true},
};
// clang-format on

class ShortData : public KernelFixture {};

TEST_F(ShortData, EveryLoadDeliversTheRowsAskedForWhereverACallEnds) {
    for (const Scenario& s : kScenarios) {
        const Bitmap page = s.dense ? Dense(s.width, s.coded) : MakeStrokes(s.width, s.coded, 7);
        Bitmap expected(s.width, s.asked);
        std::memcpy(expected.bits.data(), page.bits.data(), page.bits.size());
        for (int32_t format : {66, 67, 68, 117, 162}) {
            SCOPED_TRACE(std::string(s.name) + " format " + std::to_string(format));
            std::vector<uint8_t> coded = QfaxEncodePage(page, format);
            if (s.halfData) coded.resize(coded.size() / 2);

            std::vector<Loaded> loads = {RawLoad(coded, format, s.width, s.asked, false),
                                         RawLoad(coded, format, s.width, s.asked, true)};
            if (s.width < 65536) loads.push_back(BufferLoad(coded, format, s.width, s.asked));
            for (const Loaded& load : loads) {
                EXPECT_EQ(load.result, QFAX_OK);
                EXPECT_EQ(load.rows, s.asked);
                EXPECT_EQ(load.protocol, "");
                EXPECT_EQ(load.status, -62);
                EXPECT_EQ(FirstDifferentRow(load.image, loads[0].image), -1);
            }
            const Bitmap& got = loads[0].image;
            if (!s.halfData) {
                EXPECT_EQ(FirstDifferentRow(got, expected), -1);
                continue;
            }
            // The rows before the cut are the page's and every row after the
            // one it falls in is white (that one may be completed in the
            // colour of its last run).
            const int good = FirstDifferentRow(got, expected);
            EXPECT_GE(good, s.coded / 4);
            for (int y = good + 1; good >= 0 && y < s.asked; ++y)
                ASSERT_TRUE(RowWhite(got, y)) << y;
        }
    }
}

// A damaged 117 stream (a stray EOL inside the two-dimensional lines) gives
// the same rows in full batches, in small steps and in memory.
TEST_F(ShortData, DamagedTwoDimensionalDataIsTheSameInEveryStep) {
    const std::vector<uint8_t> coded = HexBytes(
        "00 01 b5 00 0a ff e5 ff 1b ff 00 ff ff ff ff ff ff ff 00 ff 12 ff 59 00 ff ff ff 26 ff "
        "ff");
    const Loaded full = RawLoad(coded, 117, 1728, 244, false);
    const Loaded small = RawLoad(coded, 117, 1728, 244, true);
    const Loaded memory = BufferLoad(coded, 117, 1728, 244);
    for (const Loaded* load : {&full, &small, &memory}) {
        EXPECT_EQ(load->rows, 244);
        EXPECT_EQ(load->protocol, "");
        EXPECT_EQ(load->status, -62);
    }
    EXPECT_EQ(FirstDifferentRow(small.image, full.image), -1);
    EXPECT_EQ(FirstDifferentRow(memory.image, full.image), -1);
}

// Code 67, 64 pixels: 99 white lines, then a line whose EOL comes where its
// black run is due and tags the next line two-dimensional, right where the
// first batch of small steps ends. That line opens with an extension code
// the decoder cannot take: it ends there (damage) and decoding goes on at
// the next EOL, alike in full batches, small steps and memory.
TEST_F(ShortData, ADamagedLineAtABatchBoundaryIsTheSameInEveryStep) {
    const std::string eol = "000000000001";
    const std::string white64 = "1101100110101";  // make-up 64, then white 0
    std::string bits = eol + "1";
    for (int i = 0; i < 99; ++i) bits += white64 + eol + "1";
    bits += "1011" + eol + "0";  // white 4, then the EOL: black to the end
    // The extension code 0000001 000, and bits that would be white 29,
    // black 5 and white 30 read one-dimensionally.
    const std::string white29 = "00000010", black5 = "0011", white30 = "00000011";
    bits += white29 + black5 + white30;
    bits += eol + "1" + white64;  // one more white line
    for (int i = 0; i < 6; ++i) bits += eol + "1";
    const std::vector<uint8_t> coded = BitBytes(bits);

    const Loaded full = RawLoad(coded, 67, 64, 102, false);
    const Loaded small = RawLoad(coded, 67, 64, 102, true);
    const Loaded memory = BufferLoad(coded, 67, 64, 102);
    Bitmap expected(64, 102);
    for (int x = 4; x < 64; ++x) expected.set(x, 99, true);
    for (const Loaded* load : {&full, &small, &memory}) {
        EXPECT_EQ(load->rows, 102);
        EXPECT_EQ(load->protocol, "");
        EXPECT_EQ(FirstDifferentRow(load->image, expected), -1);
    }
    EXPECT_EQ(full.status, -62);
    EXPECT_EQ(small.status, -62);
}

// No data at all, or a page of width 0: the rows still come, white or
// empty, and a zero width reads nothing.
TEST_F(ShortData, NoDataAndNoWidthStillGiveEveryRow) {
    for (int32_t format : {66, 68}) {
        for (bool small : {false, true}) {
            const Loaded empty = RawLoad({}, format, 1728, 7, small);
            EXPECT_EQ(empty.rows, 7);
            EXPECT_EQ(empty.protocol, "");
            EXPECT_EQ(empty.status, -62);
            for (int y = 0; y < 7; ++y) EXPECT_TRUE(RowWhite(empty.image, y));

            kernel_testing::Reset();
            const Loaded none =
                RawLoad(QfaxEncode(MakeStrokes(64, 5, 1), format, 0), format, 0, 250, small);
            EXPECT_EQ(none.result, QFAX_OK);
            EXPECT_EQ(none.rows, 250);
            EXPECT_EQ(none.protocol, "");
            EXPECT_EQ(none.status, 1);
            EXPECT_EQ(kernel_testing::CallCount(kernel_testing::Service::ReadFile), 0u);
        }
    }
}

}  // namespace
}  // namespace qfax::test
