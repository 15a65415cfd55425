// The libtiff oracle must agree with the corpus before other tests trust it.
#include <gtest/gtest.h>

#include "tests/support/corpus.h"
#include "tests/support/images.h"
#include "tests/support/tiff_oracle.h"

using namespace qfax::test;

// Encodes bitmaps into strips, decodes each with the same size, coding and bit order, and looks
// for the first row that differs. Generated images go through five codings in both bit orders,
// corpus pages through Group 4 only.
TEST(Oracle, GeneratedImagesRoundTripThroughLibtiff) {
    const TiffCoding codings[] = {TiffCoding::Rle, TiffCoding::G3_1D, TiffCoding::G3_2D,
                                  TiffCoding::G3_2DFill, TiffCoding::G4};
    // Widths 77 (9 * 8 + 5) and 13 (8 + 5) end inside a byte, while 1728 fills 216 whole bytes.
    Bitmap images[] = {MakeRectangles(77, 31, 1), MakeStrokes(1728, 40, 2),
                       MakeNoise(13, 7, 0.5, 3)};
    for (const Bitmap& image : images)
        for (TiffCoding coding : codings)
            for (bool lsb : {false, true}) {
                std::vector<uint8_t> strip = TiffEncodeStrip(image, coding, lsb);
                ASSERT_FALSE(strip.empty()) << TiffCodingName(coding);
                Bitmap back;
                std::string error;
                // Fatal, because the comparison below needs a decoded bitmap.
                ASSERT_TRUE(
                    TiffDecodeStrip(strip, image.width, image.height, coding, lsb, back, &error))
                    << TiffCodingName(coding) << ": " << error;
                EXPECT_EQ(FirstDifferentRow(image, back), -1)
                    << TiffCodingName(coding) << " lsb " << lsb;
            }
}

// TEST_P needs a fixture that is a Test and also supplies GetParam().
class OracleCorpus : public ::testing::Test, public CorpusTest {};

TEST_P(OracleCorpus, CorpusPagesReadBack) {
    std::vector<std::string> pages = GetParam().Pages();
    for (const std::string& page : pages) {
        Bitmap image;
        ASSERT_TRUE(ReadPbm(page, image)) << page;
        std::vector<uint8_t> strip = TiffEncodeStrip(image, TiffCoding::G4, false);
        Bitmap back;
        ASSERT_TRUE(TiffDecodeStrip(strip, image.width, image.height, TiffCoding::G4, false, back))
            << page;
        // -1 means no row differs; a mismatch here still lets the remaining pages run.
        EXPECT_EQ(FirstDifferentRow(image, back), -1) << page;
    }
}

INSTANTIATE_CORPUS_TESTS(OracleCorpus);
