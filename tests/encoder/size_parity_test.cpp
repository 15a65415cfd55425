// Not a check: prints our coded size beside libtiff's for every corpus page
// and coding. Run with
//   test_encoder --gtest_also_run_disabled_tests --gtest_filter='*SizeParity*'
// Framing differs where the codings do: our 66 and 67 open with an EOL,
// byte-align every EOL and end with two EOLs; libtiff's Compression 3 strips
// put an EOL before each line with no fill bits (T4Options 1 and 0) and no
// closing EOLs. Our Group 4 coder prefers a vertical code where the T.4 flow
// chart would take a pass code, so its lines may differ from libtiff's.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "tests/support/corpus.h"
#include "tests/support/images.h"
#include "tests/support/qfax_encode.h"
#include "tests/support/tiff_oracle.h"

using namespace qfax::test;

namespace {

class EncoderSizeParity : public ::testing::Test, public CorpusTest {};

TEST_P(EncoderSizeParity, DISABLED_PrintCorpusSizes) {
    std::vector<std::string> pages = GetParam().Pages();
    struct Pairing {
        int32_t format;
        uint32_t flags;
        TiffCoding coding;
    };
    // clang-format off
    const Pairing pairings[] = {
        {162, 2, TiffCoding::Rle},
        {66, 0, TiffCoding::G3_1D},
        {67, 0, TiffCoding::G3_2D},
        {67, 0, TiffCoding::G3_2DFill},
        {68, 2, TiffCoding::G4},
    };
    // clang-format on
    std::printf("%-28s %-6s %-11s %10s %10s %8s %s\n", "page", "ours", "libtiff", "our bytes",
                "libtiff", "ratio", "identical");
    for (const std::string& page : pages) {
        Bitmap image;
        ASSERT_TRUE(ReadPbm(page, image)) << page;
        for (const Pairing& p : pairings) {
            std::vector<uint8_t> ours = QfaxEncode(image, p.format, p.flags);
            std::vector<uint8_t> theirs = TiffEncodeStrip(image, p.coding, false);
            std::printf("%-28s %-6d %-11s %10zu %10zu %8.4f %s\n", BaseName(page).c_str(), p.format,
                        TiffCodingName(p.coding), ours.size(), theirs.size(),
                        theirs.empty()
                            ? 0.0
                            : static_cast<double>(ours.size()) / static_cast<double>(theirs.size()),
                        ours == theirs ? "yes" : "no");
        }
    }
}

INSTANTIATE_CORPUS_TESTS(EncoderSizeParity);

}  // namespace
