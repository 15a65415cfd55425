// Damaged Group 3 pages against libtiff: a page coded by libtiff in Group 3
// 1D and 2D is damaged (one flipped bit at each of several places, a burst of
// garbage bytes), decoded by libtiff and by us at the page's size, and the
// rows that come out equal to the page's row of the same index are counted.
// Every later row must keep its index: we keep at least as many as libtiff,
// and whenever our picture differs from the page the status word says -62.
// The pages: the project's sample page and a generated one, and the pages of
// each corpus present (of a large one under QFAX_TEST_REDUCED=1 only the
// small ones).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "tests/decoder/decoder_harness.h"
#include "tests/support/corpus.h"
#include "tests/support/images.h"
#include "tests/support/kernel_fixture.h"
#include "tests/support/tiff_oracle.h"

namespace qfax::test {
namespace {

struct Variant {
    std::string name;
    std::vector<uint8_t> bytes;
};

// One flipped bit at each of `places` places spread over the strip (one
// variant each), and bursts of garbage bytes at two places.
std::vector<Variant> DamagedVariants(const std::vector<uint8_t>& strip, int places, uint32_t seed) {
    std::vector<Variant> out;
    std::mt19937 random(seed);
    const size_t bits = 8 * strip.size();
    for (int i = 0; i < places; ++i) {
        const size_t bit =
            bits * static_cast<size_t>(2 * i + 1) / static_cast<size_t>(2 * places) + random() % 61;
        if (bit >= bits) continue;
        std::vector<uint8_t> flipped = strip;
        flipped[bit / 8] ^= static_cast<uint8_t>(0x80u >> (bit % 8));
        out.push_back({Text("bit ", bit, " flipped"), std::move(flipped)});
    }
    for (const size_t at : {strip.size() / 3, strip.size() * 3 / 4}) {
        std::vector<uint8_t> burst = strip;
        const size_t end = std::min(strip.size(), at + 24);
        for (size_t k = at; k < end; ++k) burst[k] = static_cast<uint8_t>(random());
        out.push_back({Text("bytes ", at, "+", end - at, " garbage"), std::move(burst)});
    }
    return out;
}

int RowsAtTheirIndex(const Bitmap& decoded, const Bitmap& page) {
    int kept = 0;
    for (int y = 0; y < page.height && y < decoded.height; ++y)
        if (std::equal(page.row(y), page.row(y) + page.stride(), decoded.row(y))) ++kept;
    return kept;
}

struct Tally {
    int64_t ours = 0;
    int64_t libtiff = 0;
    int64_t rows = 0;
    int decodes = 0;
};

// The damaged variants of `page` under each Group 3 coding, counted into
// `tally` (ExpectTally: ours keeps at least libtiff's rows in all). One by
// one ours keeps at most the rows of the damaged line itself fewer: we
// complete it with the colour of the run in progress where libtiff completes
// it white, and in 2D the lines coded against it up to the next
// one-dimensional line (K = 4) follow it. The damage is reported (-62, or a
// decode that stops short, which the driver pads and reports) wherever
// libtiff notices it, and wherever libtiff keeps a row that we lose; codes
// replaced by others that make a valid line no decoder can tell.
void ExpectRowsKept(const Bitmap& page, const std::string& name, int places, Tally& tally) {
    struct Coding {
        TiffCoding tiff;
        int32_t format;
        int slack;
    };
    const Coding codings[] = {{TiffCoding::G3_1D, 66, 1}, {TiffCoding::G3_2D, 67, 4}};
    uint32_t seed = 7;
    for (const Coding& c : codings) {
        const std::vector<uint8_t> strip = TiffEncodeStrip(page, c.tiff, false);
        ASSERT_FALSE(strip.empty());
        Tally coding;
        for (const Variant& v : DamagedVariants(strip, places, seed++)) {
            SCOPED_TRACE(Text(name, " ", TiffCodingName(c.tiff), ", ", v.name));
            Bitmap theirs;
            const bool theyNoticed =
                !TiffDecodeStrip(v.bytes, page.width, page.height, c.tiff, false, theirs);
            const ImageResult ours = DecodeImage(v.bytes, c.format, page.width, page.height, false);
            const int oursKept = RowsAtTheirIndex(ours.image, page);
            const int theirsKept = RowsAtTheirIndex(theirs, page);
            EXPECT_GE(oursKept + c.slack, theirsKept);
            const bool reported = ours.status == -62 || ours.lines < page.height;
            if (theyNoticed || (oursKept != page.height && theirsKept == page.height)) {
                EXPECT_TRUE(reported) << "damage not reported";
            }
            coding.ours += oursKept;
            coding.libtiff += theirsKept;
            coding.rows += page.height;
            ++coding.decodes;
        }
        tally.ours += coding.ours;
        tally.libtiff += coding.libtiff;
        tally.rows += coding.rows;
        tally.decodes += coding.decodes;
    }
}

// Prints the tally, and expects ours to keep at least libtiff's rows in all.
void ExpectTally(const char* what, const Tally& tally) {
    EXPECT_GE(tally.ours, tally.libtiff) << what;
    std::printf(
        "%s: %d damaged decodes of %lld rows: %lld kept at their index by us, %lld by "
        "libtiff\n",
        what, tally.decodes, static_cast<long long>(tally.rows), static_cast<long long>(tally.ours),
        static_cast<long long>(tally.libtiff));
}

class DamagedGroup3Interop : public KernelFixture {};
class DamagedGroup3Corpus : public DamagedGroup3Interop, public CorpusTest {};

TEST_F(DamagedGroup3Interop, SampleAndGeneratedPagesKeepTheirRows) {
    Tally tally;
    Bitmap sample;
    ASSERT_TRUE(ReadPbm(std::string(QFAX_TESTDATA_DIR) + "/fax_sample.pbm", sample));
    ExpectRowsKept(sample, "fax_sample", 12, tally);
    ExpectRowsKept(MakeStrokes(1728, 300, 5), "strokes 1728x300", 12, tally);
    ExpectTally("sample and generated pages", tally);
}

TEST_P(DamagedGroup3Corpus, PagesKeepTheirRows) {
    const Corpus& corpus = GetParam();
    Tally tally;
    for (const std::string& path : corpus.Pages()) {
        Bitmap page;
        ASSERT_TRUE(ReadPbm(path, page)) << path;
        if (corpus.large && ReducedRun() &&
            static_cast<int64_t>(page.width) * page.height > 1000000)
            continue;
        ExpectRowsKept(page, BaseName(path), 8, tally);
        if (HasFailure()) break;
    }
    ExpectTally(corpus.name.c_str(), tally);
}

INSTANTIATE_CORPUS_TESTS(DamagedGroup3Corpus);

// Lines coded wider or narrower than the width they are read at: every line
// keeps its row, clipped or completed, and the status word says -62.
TEST_F(DamagedGroup3Interop, LinesOfAnotherWidthKeepTheirRows) {
    struct Mismatch {
        int coded;
        int read;
    };
    for (const Mismatch m : {Mismatch{2000, 1728}, Mismatch{1600, 1728}}) {
        const Bitmap page = MakeStrokes(m.coded, 300, 11);
        const int common = std::min(m.coded, m.read);
        for (const auto& [tiff, format] :
             {std::pair{TiffCoding::G3_1D, 66}, std::pair{TiffCoding::G3_2D, 67}}) {
            SCOPED_TRACE(Text(m.coded, "-pixel lines read at ", m.read, " as ", format));
            std::vector<uint8_t> strip = TiffEncodeStrip(page, tiff, false);
            ASSERT_FALSE(strip.empty());
            // Two EOLs end the page, as a fax sends it: libtiff's strip has none
            // after its last line, which, short of the width, would wait for one.
            strip.insert(strip.end(), {0x00, 0x10, 0x01, 0x00});
            const ImageResult ours = DecodeImage(strip, format, m.read, page.height, false);
            EXPECT_EQ(ours.lines, page.height);
            int kept = 0;
            for (int y = 0; y < page.height; ++y) {
                bool same = true;
                for (int x = 0; x < common && same; ++x)
                    same = ours.image.get(x, y) == page.get(x, y);
                kept += same ? 1 : 0;
            }
            EXPECT_EQ(kept, page.height);
            EXPECT_EQ(ours.status, -62);
        }
    }
}

}  // namespace
}  // namespace qfax::test
