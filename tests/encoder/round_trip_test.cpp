// Our decoder reads back what our encoder wrote: every format code, both bit
// orders, rows of every kind.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "decoder/decoder.h"
#include "qfax/kernel.h"
#include "tests/support/corpus.h"
#include "tests/support/images.h"
#include "tests/support/qfax_encode.h"

using namespace qfax;
using namespace qfax::test;

namespace {

// Decodes `coded` as `height` lines of format `format`; false when a line
// is missing or malformed.
bool DecodeWithQfax(const std::vector<uint8_t>& coded, int32_t format, int width, int height,
                    bool lsbFirst, Bitmap& out, std::string& problem) {
    // The decoder reads through a kernel file handle, so the coded bytes go through a temporary
    // file, which is removed again before returning.
    const std::string path = TempPath(".fax");
    WriteFileBytes(path, coded);
    const int32_t file =
        KernelOpenFile(path.c_str(), KERNEL_OPEN_READ | KERNEL_OPEN_BINARY, KERNEL_PERMISSION_READ);
    DecoderState state{};
    bool ok = file != -1 && DecoderOpen(nullptr, &state, format, static_cast<uint32_t>(width),
                                        lsbFirst ? 1 : 0, file, 0, 0) == 1;
    out = Bitmap(width, height);
    std::vector<uint8_t> lines(kMinOutputBytes + 4096);
    int done = 0;
    while (ok && done < height) {
        // The four codes named here go to the Group 3 decoder, and 68 and 0 to the two-dimensional
        // one. Asking for height - done lines keeps a batch from running past the last row of
        // `out`.
        const int32_t got = format == 66 || format == 67 || format == 117 || format == 162
                                ? DecodeGroup3Lines(&state, lines.data(), height - done)
                                : DecodeTwoDimLines(&state, lines.data(), height - done);
        // A batch may hold fewer lines than asked for, so each is expanded at row `done`. A count
        // of zero or less must end the loop, which would otherwise never advance.
        if (got <= 0 || ExpandRunLines(lines.data(), got, out, done) == 0) {
            problem = "no lines after row " + std::to_string(done);
            ok = false;
            break;
        }
        done += got;
    }
    // Having all the rows is not enough: the decoder must also have stopped for no reason or at
    // the end of the data.
    if (ok && state.stopReason != StopNone && state.stopReason != StopEndOfData) {
        problem = "stopped with " + std::to_string(state.stopReason);
        ok = false;
    }
    DecoderClose(&state, 1);
    if (file != -1) KernelCloseFile(file);
    std::remove(path.c_str());
    return ok;
}

// Codes every image in every format code and bit order and decodes it back;
// stops after ten failures.
void ExpectRoundTrips(const std::vector<Bitmap>& images) {
    int failures = 0;
    for (const Bitmap& image : images)
        for (int32_t format : {66, 67, 68, 117, 162, 0})
            for (uint32_t flags : {0u, 1u, 2u, 3u}) {
                // Tested in the innermost loop so that the tenth failure ends the whole run, not
                // just the current image.
                if (failures >= 10) return;
                const std::vector<uint8_t> coded = QfaxEncode(image, format, flags);
                Bitmap back;
                std::string problem;
                // Only bit 0, the bit order, is passed on; the decoder is not told about the
                // padding flag (2).
                const bool ok = DecodeWithQfax(coded, format, image.width, image.height, flags & 1,
                                               back, problem);
                // FirstDifferentRow gives -1 for equal images, so -2 marks a failed decode and
                // makes the report print `problem` instead of a row.
                const int row = ok ? FirstDifferentRow(image, back) : -2;
                if (row != -1) {
                    ++failures;
                    ADD_FAILURE() << image.width << "x" << image.height << " format " << format
                                  << " flags " << flags
                                  << (ok ? " differs from row " + std::to_string(row)
                                         : ": " + problem);
                }
            }
}

TEST(EncoderRoundTrip, OurDecoderReadsEveryFormatCode) {
    std::vector<Bitmap> images;
    // Fixed, increasing seeds give each generated image its own content and keep a failure
    // repeatable.
    uint32_t seed = 100;
    for (int width : {1, 5, 8, 13, 64, 65, 200, 1728, 2561, 5000}) {
        images.push_back(MakeRectangles(width, 12, seed++));
        images.push_back(MakeStrokes(width, 9, seed++));
        images.push_back(MakeNoise(width, 7, 0.05, seed++));
        images.push_back(MakeNoise(width, 7, 0.5, seed++));
        images.push_back(Bitmap(width, 3));  // all white
    }
    Bitmap black(77, 4);
    std::memset(black.bits.data(), 0xFF, black.bits.size());
    // 77 pixels are nine full bytes and five bits, so 0xF8 keeps the last five pixels black and
    // clears the three bits past the width.
    for (int y = 0; y < black.height; ++y) black.row(y)[black.stride() - 1] &= 0xF8;
    images.push_back(black);
    // 70000 is more than a 16-bit run entry can hold.
    images.push_back(MakeStrokes(70000, 4, seed++));
    ExpectRoundTrips(images);
}

class EncoderCorpusRoundTrip : public ::testing::Test, public CorpusTest {};

TEST_P(EncoderCorpusRoundTrip, OurDecoderReadsEveryFormatCodeOfCorpusPages) {
    std::vector<Bitmap> images;
    for (const std::string& page : GetParam().Pages()) {
        images.emplace_back();
        ASSERT_TRUE(ReadPbm(page, images.back())) << page;
    }
    ExpectRoundTrips(images);
}

INSTANTIATE_CORPUS_TESTS(EncoderCorpusRoundTrip);

// The busy wide rows that make the writer write out within a line decode
// back too.
TEST(EncoderRoundTrip, BusyWideRows) {
    const int width = 60000;
    struct Case {
        int32_t format;
        std::vector<bool> busyRows;
    };
    const Case cases[] = {{68, {true, false, true, false, true, false, true}},
                          {66, {true, true, true, true, true, true}}};
    for (const Case& c : cases) {
        Bitmap image(width, static_cast<int>(c.busyRows.size()));
        // 0x55 changes colour at every pixel, starting white. In the format 68 case the rows
        // between stay white, so no row resembles its reference line and short V0 codes are rare.
        for (int y = 0; y < image.height; ++y)
            if (c.busyRows[y]) std::memset(image.row(y), 0x55, image.stride());
        const std::vector<uint8_t> coded = QfaxEncode(image, c.format, 0);
        // Format 66 spends 6 + 3 bits on each white 1, black 1 pair: 30000 pairs make 33750 bytes
        // a row, 202500 for six. Format 68 takes about 45000 bytes for each of four busy rows
        // (horizontal codes, 12 bits a pair) and 15000 for each of three white ones (pass codes),
        // about 225000.
        EXPECT_GT(coded.size(), 200000u);
        Bitmap back;
        std::string problem;
        ASSERT_TRUE(DecodeWithQfax(coded, c.format, width, image.height, false, back, problem))
            << problem;
        EXPECT_EQ(FirstDifferentRow(image, back), -1) << c.format;
    }
}

}  // namespace
