// Peers decode what we code: libtiff reads our streams as the single strip
// of a TIFF, netpbm's g3topbm reads our raw Group 3 files, and both give back
// exactly the rows we coded.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/corpus.h"
#include "tests/support/images.h"
#include "tests/support/qfax_encode.h"
#include "tests/support/tiff_oracle.h"

using namespace qfax::test;

namespace {

struct Pairing {
    int32_t format;
    TiffCoding coding;
};

// Our format codes beside the TIFF codings that describe the same stream.
// 67 carries a tag bit after every EOL and byte-aligned EOLs, so it reads as
// T4Options 1 and as T4Options 5 alike.
// clang-format off
const Pairing kPairings[] = {
    {162, TiffCoding::Rle},
    {66, TiffCoding::G3_1D},
    {67, TiffCoding::G3_2D},
    {67, TiffCoding::G3_2DFill},
    {68, TiffCoding::G4},
};
// clang-format on

// Codes `image` in every pairing and both bit orders; libtiff must decode
// each stream to the image. Returns the number of failures.
int CheckWithLibtiff(const Bitmap& image, const std::string& label) {
    int failures = 0;
    for (const Pairing& p : kPairings) {
        for (uint32_t flags : {0u, 1u}) {
            std::vector<uint8_t> coded = QfaxEncode(image, p.format, flags);
            Bitmap back;
            std::string error;
            const bool ok = TiffDecodeStrip(coded, image.width, image.height, p.coding, flags == 1,
                                            back, &error);
            const int row = ok ? FirstDifferentRow(image, back) : -2;
            if (row != -1) {
                ++failures;
                ADD_FAILURE() << label << ": format " << p.format << " as "
                              << TiffCodingName(p.coding) << (flags ? " lsb" : " msb")
                              << (ok ? " differs from row " : " not decoded: ")
                              << (ok ? std::to_string(row) : error);
            }
        }
    }
    return failures;
}

std::vector<Bitmap> GeneratedImages() {
    std::vector<Bitmap> images;
    const int widths[] = {1,  2,   3,   7,   8,   9,    15,   16,   17,   31,   33,   63,   64,
                          65, 127, 129, 255, 257, 1000, 1728, 2559, 2560, 2561, 4095, 4999, 5000};
    const int heights[] = {1, 2, 9};
    uint32_t seed = 1;
    for (int width : widths)
        for (int height : heights) {
            images.push_back(MakeRectangles(width, height, seed++));
            images.push_back(MakeStrokes(width, height, seed++));
            for (double density : {0.02, 0.2, 0.5, 0.8, 0.98})
                images.push_back(MakeNoise(width, height, density, seed++));
        }
    // Taller pages, so that 2D lines follow many reference lines.
    images.push_back(MakeRectangles(1728, 300, seed++));
    images.push_back(MakeStrokes(2000, 300, seed++));
    images.push_back(MakeNoise(800, 200, 0.1, seed++));
    images.push_back(MakeNoise(801, 200, 0.5, seed++));
    // Wider than one 16-bit run entry holds.
    images.push_back(MakeStrokes(70000, 6, seed++));
    images.push_back(MakeNoise(70001, 3, 0.3, seed++));
    return images;
}

TEST(EncoderInterop, LibtiffDecodesGeneratedImages) {
    std::vector<Bitmap> images = GeneratedImages();
    int failures = 0;
    for (size_t i = 0; i < images.size() && failures < 10; ++i)
        failures += CheckWithLibtiff(images[i], "image " + std::to_string(i) + " (" +
                                                    std::to_string(images[i].width) + "x" +
                                                    std::to_string(images[i].height) + ")");
}

class EncoderCorpusInterop : public ::testing::Test, public CorpusTest {};

TEST_P(EncoderCorpusInterop, LibtiffDecodesCorpusPages) {
    std::vector<std::string> pages = GetParam().Pages();
    for (const std::string& page : pages) {
        Bitmap image;
        ASSERT_TRUE(ReadPbm(page, image)) << page;
        CheckWithLibtiff(image, BaseName(page));
    }
}

// Byte-aligned one-dimensional lines leave no choice to the coder: with
// padding to the byte, our 162 stream is libtiff's Compression 2 strip.
TEST_P(EncoderCorpusInterop, AlignedLinesEqualLibtiffsStripBytes) {
    std::vector<Bitmap> images = {MakeRectangles(1728, 50, 7), MakeNoise(333, 20, 0.4, 8),
                                  MakeStrokes(5000, 30, 9)};
    for (const std::string& page : GetParam().Pages()) {
        images.emplace_back();
        ASSERT_TRUE(ReadPbm(page, images.back())) << page;
    }
    for (const Bitmap& image : images)
        for (bool lsb : {false, true}) {
            std::vector<uint8_t> ours = QfaxEncode(image, 162, lsb ? 3u : 2u);
            std::vector<uint8_t> theirs = TiffEncodeStrip(image, TiffCoding::Rle, lsb);
            EXPECT_TRUE(ours == theirs)
                << image.width << "x" << image.height << " lsb " << lsb << ": " << ours.size()
                << " bytes, libtiff " << theirs.size();
        }
}

// netpbm's g3topbm, run as a process, turns our raw 66 files (both bit
// orders) into the page's PBM.
TEST_P(EncoderCorpusInterop, G3topbmDecodesCorpusPages) {
    std::vector<std::string> pages = GetParam().Pages();
    if (std::system("command -v g3topbm > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "g3topbm not installed";
    for (const std::string& page : pages) {
        Bitmap image;
        ASSERT_TRUE(ReadPbm(page, image)) << page;
        for (uint32_t flags : {0u, 1u}) {
            const std::string coded = TempPath(".g3"), decoded = TempPath(".pbm");
            ASSERT_TRUE(WriteFileBytes(coded, QfaxEncode(image, 66, flags)));
            const std::string command = std::string("g3topbm ") + (flags ? "-reversebits " : "") +
                                        "'" + coded + "' > '" + decoded + "' 2> /dev/null";
            const int status = std::system(command.c_str());
            Bitmap back;
            const bool read = ReadPbm(decoded, back);
            std::remove(coded.c_str());
            std::remove(decoded.c_str());
            EXPECT_EQ(status, 0) << BaseName(page) << " flags " << flags;
            ASSERT_TRUE(read) << BaseName(page);
            EXPECT_EQ(FirstDifferentRow(image, back), -1)
                << BaseName(page) << " flags " << flags << ": " << back.width << "x" << back.height;
        }
    }
}

INSTANTIATE_CORPUS_TESTS(EncoderCorpusInterop);

}  // namespace
