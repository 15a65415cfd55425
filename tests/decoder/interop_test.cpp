// Our decoder against its peers, pixel-exact: images coded by libtiff in each
// of its CCITT codings and both fill orders, decoded by us, must equal
// libtiff's own decoding of the same strip bit for bit; the raw coded files
// of the corpus (netpbm and ghostscript output) must decode to their PBMs.
// The corpus tests run on each corpus present. Under QFAX_TEST_REDUCED=1
// (the sanitizer runs) only the small pages are taken.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/decoder/decoder_harness.h"
#include "tests/support/corpus.h"
#include "tests/support/images.h"
#include "tests/support/kernel_fixture.h"
#include "tests/support/tiff_oracle.h"

namespace qfax::test {
namespace {

struct Pairing {
    int32_t format;
    TiffCoding coding;
};

// Our format codes beside the libtiff codings of the same stream.
// clang-format off
const Pairing kPairings[] = {
    {162, TiffCoding::Rle},      {66, TiffCoding::G3_1D}, {67, TiffCoding::G3_2D},
    {67, TiffCoding::G3_2DFill}, {68, TiffCoding::G4},
};
// clang-format on

// Codes `image` with libtiff, decodes the strip with libtiff and with us
// (calls of `perCall` lines), and compares.
void ExpectSameAsLibtiff(const Bitmap& image, const Pairing& p, bool lsb, int32_t perCall,
                         const std::string& name) {
    const std::string label =
        Text(name, " ", image.width, "x", image.height, " as ", TiffCodingName(p.coding),
             lsb ? " lsb" : " msb", ", ", perCall, " lines a call");
    SCOPED_TRACE(label);
    const std::vector<uint8_t> strip = TiffEncodeStrip(image, p.coding, lsb);
    ASSERT_FALSE(strip.empty());
    Bitmap expected;
    std::string error;
    ASSERT_TRUE(TiffDecodeStrip(strip, image.width, image.height, p.coding, lsb, expected, &error))
        << error;
    ASSERT_EQ(FirstDifferentRow(expected, image), -1) << "libtiff does not give the image back";
    const ImageResult ours = DecodeImage(strip, p.format, image.width, image.height, lsb, perCall);
    EXPECT_EQ(ours.lines, image.height);
    EXPECT_EQ(ours.status, 1);
    EXPECT_EQ(FirstDifferentRow(ours.image, expected), -1);
}

class DecoderInterop : public KernelFixture {};
class DecoderCorpusInterop : public DecoderInterop, public CorpusTest {};

TEST_P(DecoderCorpusInterop, CorpusPagesCodedByLibtiff) {
    const std::vector<std::string> pages = GetParam().Pages();
    int decoded = 0;
    for (const std::string& path : pages) {
        Bitmap page;
        ASSERT_TRUE(ReadPbm(path, page)) << path;
        if (ReducedRun() && static_cast<int64_t>(page.width) * page.height > 1000000) continue;
        for (const Pairing& p : kPairings)
            for (const bool lsb : {false, true}) {
                ExpectSameAsLibtiff(page, p, lsb, lsb ? 100 : 1 << 30, BaseName(path));
                ++decoded;
            }
    }
    EXPECT_GT(decoded, 0);
}

TEST_F(DecoderInterop, GeneratedImagesCodedByLibtiff) {
    struct Generated {
        std::string name;
        Bitmap image;
    };
    std::vector<Generated> images;
    uint32_t seed = 1;
    for (const int width : {1, 2, 7, 8, 9, 63, 64, 65, 1727, 1728, 1729, 2560, 2623, 2624, 5000}) {
        images.push_back(
            {"rectangles", MakeRectangles(width, 1 + static_cast<int>(seed % 23), seed)});
        ++seed;
        images.push_back({"strokes", MakeStrokes(width, 17, seed)});
        ++seed;
        for (const double density : {0.02, 0.2, 0.5, 0.9}) {
            images.push_back({Text("noise ", density), MakeNoise(width, 5, density, seed)});
            ++seed;
        }
    }
    images.push_back({"one row", MakeStrokes(999, 1, 90)});
    // Runs above 65534 come out split into pieces.
    images.push_back({"wide rectangles", MakeRectangles(70001, 3, 91)});
    images.push_back({"wide noise", MakeNoise(65537, 2, 0.001, 92)});
    {
        Bitmap black(140000, 2);
        std::fill(black.bits.begin(), black.bits.end(), 0xFF);
        black.set(0, 1, false);
        images.push_back({"wide black", black});
    }
    int i = 0;
    for (const Generated& g : images)
        for (const Pairing& p : kPairings) {
            ++i;
            ExpectSameAsLibtiff(g.image, p, i % 2 == 1, i % 3 == 0 ? 1 : 1 << 30, g.name);
            if (HasFailure()) return;
        }
}

// One row of MANIFEST.tsv.
struct ManifestEntry {
    std::string file;
    int width = 0;
    int height = 0;
    std::string coding;
    std::string bitOrder;
    std::string decodesTo;
};

std::vector<ManifestEntry> ReadManifest(const std::string& dir) {
    std::vector<ManifestEntry> entries;
    std::ifstream in(Text(dir, "/MANIFEST.tsv"));
    std::string line;
    std::getline(in, line);  // the header
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::stringstream split(line);
        std::string field;
        while (std::getline(split, field, '\t')) fields.push_back(field);
        if (fields.size() < 7) continue;
        entries.push_back({fields[0], std::atoi(fields[1].c_str()), std::atoi(fields[2].c_str()),
                           fields[3], fields[4], fields[6]});
    }
    return entries;
}

TEST_P(DecoderCorpusInterop, RawCorpusFilesDecodeToTheirPages) {
    const std::string dir = GetParam().dir;
    struct Framing {
        const char* coding;
        int32_t format;
    };
    const Framing framings[] = {
        {"raw-g3-1d", 66}, {"raw-g3-1d-align8", 66}, {"raw-g3-2d", 67},
        {"raw-g4", 68},    {"raw-mh-rle", 162},
    };
    int decoded = 0;
    for (const ManifestEntry& entry : ReadManifest(dir)) {
        int32_t format = 0;
        for (const Framing& f : framings)
            if (entry.coding == f.coding) format = f.format;
        if (format == 0) continue;
        if (ReducedRun() && static_cast<int64_t>(entry.width) * entry.height > 1000000) continue;
        SCOPED_TRACE(entry.file);
        Bitmap page;
        ASSERT_TRUE(ReadPbm(Text(dir, "/", entry.decodesTo), page)) << entry.decodesTo;
        ASSERT_EQ(page.width, entry.width);
        ASSERT_EQ(page.height, entry.height);
        const std::vector<uint8_t> bytes = ReadFileBytes(Text(dir, "/", entry.file));
        ASSERT_FALSE(bytes.empty());
        const ImageResult ours = DecodeImage(bytes, format, entry.width, entry.height,
                                             entry.bitOrder == "lsb", 100, true);
        EXPECT_EQ(ours.lines, entry.height);
        EXPECT_EQ(ours.status, 1);
        EXPECT_EQ(FirstDifferentRow(ours.image, page), -1);
        ++decoded;
    }
    EXPECT_GT(decoded, 0);
}

INSTANTIATE_CORPUS_TESTS(DecoderCorpusInterop);

}  // namespace
}  // namespace qfax::test
