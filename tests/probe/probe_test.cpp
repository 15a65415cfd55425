// The raw fax probe: Q_LoadRawFax without request, file details, bitmap and
// callback, and fltInfo's description of a file without a header. Streams
// from our encoder, netpbm, ghostscript and libtiff are recognised with their
// coding, bit order, width and height; other files are not. A reading that
// meets damage loses to one that does not, and the doubts that remain come
// back in faxFlags.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kernel/kernel_testing.h"
#include "qfax/kernel.h"
#include "qfax/qfax.h"
#include "tests/support/corpus.h"
#include "tests/support/images.h"
#include "tests/support/kernel_fixture.h"
#include "tests/support/qfax_encode.h"
#include "tests/support/tiff_oracle.h"

namespace qfax::test {
namespace {

namespace kt = kernel_testing;

constexpr uint32_t kDoubts = QFAX_FAXFLAG_PROBE_DOUBTS;
constexpr uint32_t kDamaged = QFAX_FAXFLAG_PROBE_DAMAGED;
constexpr uint32_t kWidthGuessed = QFAX_FAXFLAG_PROBE_WIDTH_GUESSED;
constexpr uint32_t kCodingGuessed = QFAX_FAXFLAG_PROBE_CODING_GUESSED;

struct Expected {
    int32_t format;
    bool lsbFirst;
    int32_t width;
    int32_t height;
    uint32_t doubts = 0;    // the doubt bits of faxFlags
    uint32_t mayDoubt = 0;  // doubt bits that may be set or not
};

std::string Text(const Expected& e) {
    return std::to_string(e.format) + (e.lsbFirst ? " lsb " : " msb ") + std::to_string(e.width) +
           "x" + std::to_string(e.height);
}

void ExpectDoubts(uint32_t faxFlags, const Expected& e) {
    EXPECT_EQ(faxFlags & kDoubts & ~e.mayDoubt, e.doubts) << std::hex << faxFlags;
}

// The stream with its bytes bit-reversed (the same data stored the other
// way round).
std::vector<uint8_t> Reversed(std::vector<uint8_t> bytes) {
    for (uint8_t& b : bytes) {
        uint8_t r = 0;
        for (int i = 0; i < 8; ++i) r = static_cast<uint8_t>(r | (((b >> i) & 1) << (7 - i)));
        b = r;
    }
    return bytes;
}

// A page of `blank` white rows above `content`.
Bitmap UnderWhiteRows(int blank, const Bitmap& content) {
    Bitmap page(content.width, blank + content.height);
    for (int y = 0; y < content.height; ++y) {
        std::memcpy(page.row(blank + y), content.row(y), content.stride());
    }
    return page;
}

// Black from column x to the right edge on row y: the next row's codes end
// at the width, which then shows in Group 4 data.
void BlackToTheEdge(Bitmap& page, int y, int x) {
    for (int i = x; i < page.width; ++i) page.set(i, y, true);
}

// A page whose first row ends in a black run to the right edge, so that the
// width shows in Group 4 data too (a page with a white right margin decodes
// cleanly at any wider width).
Bitmap MakePage(int width, int height, uint32_t seed) {
    Bitmap page =
        height >= 8 ? MakeRectangles(width, height, seed) : MakeNoise(width, height, 0.3, seed);
    for (int x = width > 12 ? width - 12 : 0; x < width; ++x) page.set(x, 0, true);
    return page;
}

bool HaveTool(const char* name) {
    return std::system((std::string("command -v ") + name + " > /dev/null 2>&1").c_str()) == 0;
}

class Probe : public KernelFixture {
  protected:
    void TearDown() override {
        for (const std::string& path : paths_) std::remove(path.c_str());
        KernelFixture::TearDown();
    }

    std::string Path(const std::string& suffix) {
        paths_.push_back(TempPath(suffix));
        return paths_.back();
    }

    std::string FileOf(const std::vector<uint8_t>& bytes) {
        const std::string path = Path(".raw");
        EXPECT_TRUE(WriteFileBytes(path, bytes));
        return path;
    }

    // The probe call as fltInfo makes it, on the file from its start.
    int32_t ProbeFile(const std::string& path, FaxStreamDesc& desc) {
        const int32_t file = KernelOpenFile(path.c_str(), KERNEL_OPEN_READ, KERNEL_PERMISSION_READ);
        EXPECT_NE(file, -1);
        const int32_t result = Q_LoadRawFax(nullptr, file, &desc, nullptr, nullptr, nullptr, 1, 0);
        KernelCloseFile(file);
        return result;
    }

    // fltInfo with load options whose stream description knows nothing:
    // the probe's findings, then the file details built from them.
    void ExpectRecognised(const std::string& path, const Expected& e) {
        SCOPED_TRACE(Text(e));
        FaxStreamDesc desc{};
        desc.formatCode = -1;
        desc.width = -1;
        desc.height = -1;
        desc.xResolution = 204;
        desc.yResolution = 196;
        desc.faxFlags =
            0x1u | (e.lsbFirst ? 0u : uint32_t{QFAX_FAXFLAG_LSB_FIRST});  // wrong on purpose
        if (ReadFileBytes(path).size() < 20) {
            // Below fltInfo's 20 bytes: the probe alone.
            ASSERT_EQ(ProbeFile(path, desc), QFAX_OK);
            EXPECT_EQ(desc.formatCode, e.format);
            EXPECT_EQ((desc.faxFlags & QFAX_FAXFLAG_LSB_FIRST) != 0, e.lsbFirst);
            EXPECT_EQ(desc.width, e.width);
            EXPECT_EQ(desc.height, e.height);
            ExpectDoubts(desc.faxFlags, e);
            return;
        }
        LoadRequest options{};
        options.streamDesc = &desc;
        FileDetails details{};
        InfoRequest request{path.c_str(), &details, &options};
        ASSERT_EQ(fltInfo(&request), QFAX_OK);
        EXPECT_EQ(desc.formatCode, e.format);
        EXPECT_EQ((desc.faxFlags & QFAX_FAXFLAG_LSB_FIRST) != 0, e.lsbFirst);
        EXPECT_EQ(desc.faxFlags & ~(uint32_t{QFAX_FAXFLAG_LSB_FIRST} | kDoubts), 0x1u);
        ExpectDoubts(desc.faxFlags, e);
        EXPECT_EQ(desc.width, e.width);
        EXPECT_EQ(desc.height, e.height);
        EXPECT_EQ(desc.bitsPerPixel, 1);
        EXPECT_EQ(options.probeMark, 1);
        EXPECT_EQ(details.formatCode, e.format);
        EXPECT_EQ(details.width, e.width);
        EXPECT_EQ(details.height, e.height);
        EXPECT_EQ(details.bitsPerPixel, 1);
        EXPECT_EQ(details.imageSize, (e.width + 31) / 32 * 4 * e.height);
        EXPECT_EQ(details.orientation, 1);
        EXPECT_EQ(details.xResolution, 204);
        EXPECT_EQ(details.yResolution, 196);
        EXPECT_EQ(details.infoFlags, 0x40u);
        const std::u16string name(details.formatName);
        EXPECT_EQ(name, e.format == 68 ? u"CCITT Group 4 Fax" : u"CCITT Group 3 Fax");

        // Without load options fltInfo probes with a description of its own:
        // the same findings, its resolutions 0 and no orientation bit.
        FileDetails plain{};
        InfoRequest bare{path.c_str(), &plain, nullptr};
        ASSERT_EQ(fltInfo(&bare), QFAX_OK);
        EXPECT_EQ(plain.formatCode, e.format);
        EXPECT_EQ(plain.width, e.width);
        EXPECT_EQ(plain.height, e.height);
        EXPECT_EQ(plain.bitsPerPixel, 1);
        EXPECT_EQ(plain.imageSize, details.imageSize);
        EXPECT_EQ(plain.xResolution, 0);
        EXPECT_EQ(plain.orientation, 4);
    }

    void ExpectNotRecognised(const std::string& path) {
        FaxStreamDesc desc{};
        desc.formatCode = -1;
        desc.width = -1;
        desc.height = -1;
        desc.faxFlags = 0x9;
        const FaxStreamDesc before = desc;
        EXPECT_EQ(ProbeFile(path, desc), 0);
        EXPECT_EQ(std::memcmp(&desc, &before, sizeof desc), 0) << "not recognised fills nothing";
        FileDetails details{};
        details.infoFlags = 0x80;
        InfoRequest request{path.c_str(), &details, nullptr};
        EXPECT_EQ(fltInfo(&request), 0);
        EXPECT_EQ(details.infoFlags, 0x80u);
        EXPECT_EQ(details.formatCode, 0);
    }

    std::vector<std::string> paths_;
};

TEST_F(Probe, OurEncoderEveryFormatBothOrdersStandardAndOddWidths) {
    const int widths[] = {1728, 2048, 2432, 3456, 4864, 1000, 2500, 13};
    const int heights[] = {1, 2, 7, 300};
    uint32_t seed = 1;
    for (int32_t format : {66, 67, 68}) {
        for (bool lsb : {false, true}) {
            for (int width : widths) {
                for (int height : heights) {
                    const Bitmap page = MakePage(width, height, seed++);
                    const std::vector<uint8_t> coded = QfaxEncode(page, format, lsb ? 1u : 0u);
                    ASSERT_FALSE(coded.empty());
                    // A single line may read as well another way.
                    const uint32_t may = height == 1 ? kCodingGuessed : 0u;
                    ExpectRecognised(FileOf(coded), {format, lsb, width, height, 0, may});
                }
            }
        }
    }
}

TEST_F(Probe, StreamsLongerThanTheWindowAreCountedToTheEndOfThePage) {
    // Noise codes to far more than the 64 KiB the decision looks at.
    for (int32_t format : {66, 67, 68}) {
        for (bool lsb : {false, true}) {
            // The seed depends on the format alone, so both bit orders code the same picture.
            const Bitmap page = MakeNoise(1728, 900, 0.4, 7u + static_cast<uint32_t>(format));
            const std::vector<uint8_t> coded = QfaxEncode(page, format, lsb ? 1u : 0u);
            // Makes sure the stream really is longer than three windows, or 196608 bytes.
            // Otherwise the test could pass without the count ever reading past the first one.
            ASSERT_GT(coded.size(), 3u * 65536u);
            ExpectRecognised(FileOf(coded), {format, lsb, 1728, 900});
        }
    }
}

TEST_F(Probe, StreamsEndingAroundTheFirstReadAreProbedAlike) {
    // The first 4 KiB are read on their own (a stream ending within them
    // gets a block of its size): data padded with zeros after its end of
    // page to just below, at and just past that size, and well past it.
    uint32_t seed = 40;
    for (int32_t format : {66, 67, 68}) {
        for (bool lsb : {false, true}) {
            const Bitmap page = MakePage(1728, 40, seed++);
            const std::vector<uint8_t> coded = QfaxEncode(page, format, lsb ? 1u : 0u);
            ASSERT_LT(coded.size(), 4095u);
            for (size_t size :
                 {coded.size(), size_t{4095}, size_t{4096}, size_t{4097}, size_t{9000}}) {
                SCOPED_TRACE(size);
                std::vector<uint8_t> padded = coded;
                padded.resize(size, 0);
                ExpectRecognised(FileOf(padded), {format, lsb, 1728, 40});
            }
        }
    }
    // Group 4 lines without their EOFB are taken for fewer than 32 lines
    // only when the data is known to end within the first read.
    for (bool lsb : {false, true}) {
        std::vector<uint8_t> coded = QfaxEncode(MakePage(1728, 20, 7), 68, lsb ? 1u : 0u);
        ASSERT_FALSE(coded.empty());
        const auto bit = [&](size_t i) {
            const int shift = lsb ? static_cast<int>(i % 8) : 7 - static_cast<int>(i % 8);
            return (coded[i / 8] >> shift) & 1;
        };
        // The last EOFB (two EOLs, 000000000001 twice) becomes zeros.
        size_t eofb = 0;
        for (size_t i = 0; i + 24 <= coded.size() * 8; ++i) {
            bool match = true;
            for (size_t k = 0; k < 24 && match; ++k) match = bit(i + k) == (k == 11 || k == 23);
            if (match) eofb = i;
        }
        ASSERT_GT(eofb, 0u);
        for (size_t i = eofb; i < eofb + 24; ++i) {
            const int shift = lsb ? static_cast<int>(i % 8) : 7 - static_cast<int>(i % 8);
            coded[i / 8] = static_cast<uint8_t>(coded[i / 8] & ~(1 << shift));
        }
        ExpectRecognised(FileOf(coded), {68, lsb, 1728, 20});
        coded.resize(4096, 0);
        ExpectRecognised(FileOf(coded), {68, lsb, 1728, 20});
    }
}

TEST_F(Probe, GroupFourWhoseRightEdgeShowsOnlyPastTheFirstLinesGetsItsWidth) {
    // 2500 pixels wide, the first 400 rows reach only to column 1600 (they
    // decode as well at 1728): the width shows later, past the lines the
    // first decision saw.
    Bitmap page = MakeNoise(2500, 700, 0.3, 99);
    // The noise right of column 1600 is wiped from rows 0 to 399, so those rows end in white and
    // give no hint of the true width.
    for (int y = 0; y < 400; ++y) {
        for (int x = 1600; x < 2500; ++x) page.set(x, y, false);
    }
    // Row 500 gets a black run over its last 20 columns. This makes certain that a line reaches
    // the right edge, whatever the noise holds there.
    for (int x = 2480; x < 2500; ++x) page.set(x, 500, true);
    ExpectRecognised(FileOf(QfaxEncode(page, 68, 0)), {68, false, 2500, 700});
}

TEST_F(Probe, ReadingsThatMeetDamageLoseToReadingsThatDoNot) {
    // Pages whose first lines read as well another way (white rows decode
    // in either bit order and at any width) or at a narrower width than
    // their own: only the right reading decodes each page to its end.
    Bitmap wideLate = MakeNoise(2561, 400, 0.3, 31);
    for (int y = 0; y < 200; ++y) {
        for (int x = 1700; x < 2561; ++x) wideLate.set(x, y, false);
    }
    BlackToTheEdge(wideLate, 300, 2500);
    Bitmap wideUnderWhite = UnderWhiteRows(1100, MakeStrokes(2700, 600, 32));
    BlackToTheEdge(wideUnderWhite, 1400, 2650);
    // Every line white 14, black 6, white 45: read as 67, a tag bit 1 and
    // lines that decode as well.
    Bitmap bar(65, 30);
    for (int y = 0; y < 30; ++y) {
        for (int x = 14; x < 20; ++x) bar.set(x, y, true);
    }
    struct Case {
        const char* what;
        Bitmap page;
        int32_t format;
        uint32_t mayDoubt;
    };
    const Case cases[] = {
        {"Group 4 text under 300 white rows", UnderWhiteRows(300, MakeStrokes(1728, 400, 33)), 68,
         0},
        {"Group 3 at 3001 pixels under 600 white rows",
         UnderWhiteRows(600, MakeStrokes(3001, 300, 34)), 66, 0},
        {"Group 4 at 2700 pixels, the text under 1100 white rows", wideUnderWhite, 68, 0},
        {"Group 4 at 2561 pixels whose first 90 KB stay left of 1700", wideLate, 68, 0},
        {"Group 3 lines of 65 pixels that all code alike", bar, 66, kCodingGuessed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (bool lsb : {false, true}) {
            // Coded by us and by libtiff (whose Group 3 lines have no fill
            // before their EOLs, so that they read differently the other
            // way round).
            const std::vector<uint8_t> ours = QfaxEncode(c.page, c.format, lsb ? 1u : 0u);
            const std::vector<uint8_t> libtiff =
                TiffEncodeStrip(c.page, c.format == 68 ? TiffCoding::G4 : TiffCoding::G3_1D, lsb);
            ASSERT_FALSE(libtiff.empty());
            std::vector<std::vector<uint8_t>> coded = {ours, libtiff};
            if (c.format == 66 && HaveTool("pbmtog3")) {
                // And by netpbm, which ends the page with an RTC.
                const std::string pbm = Path(".pbm");
                const std::string g3 = Path(".g3");
                ASSERT_TRUE(WritePbm(pbm, c.page));
                const std::string command = std::string("pbmtog3 -nofixedwidth ") +
                                            (lsb ? "-reversebits " : "") + pbm + " > " + g3;
                ASSERT_EQ(std::system(command.c_str()), 0) << command;
                coded.push_back(ReadFileBytes(g3));
            }
            for (const std::vector<uint8_t>& bytes : coded) {
                ExpectRecognised(FileOf(bytes),
                                 {c.format, lsb, c.page.width, c.page.height, 0, c.mayDoubt});
            }
        }
    }
}

// Bytes `at` and `at + 1` of the stream replaced by a pattern no line can hold.
std::vector<uint8_t> Garbled(std::vector<uint8_t> bytes, size_t at) {
    bytes[at] = 0x00;
    bytes[at + 1] = 0x3C;
    return bytes;
}

TEST_F(Probe, DoubtsComeBackInFaxFlags) {
    // Blocks that stay left of column 1600 on a page 2000 wide: every line
    // ends on the end of the line above (a line whose codes end at the
    // width, as a stroke can make them, would show it).
    Bitmap margin(2000, 300);
    for (int y = 0; y < 300; ++y) {
        for (int x = 0; x < 1600; ++x) margin.set(x, y, ((x / 200 + y / 40) & 1) != 0);
    }
    const Bitmap page = MakePage(1728, 600, 42);
    const std::vector<uint8_t> g4 = QfaxEncode(page, 68, 0);
    const std::vector<uint8_t> g3 = QfaxEncode(page, 66, 0);
    // Ten white Group 3 lines of 1728 pixels (make-up 1728, terminating 0),
    // the sixth another length.
    const auto whiteLines = [](const char* sixth) {
        std::string bits = "000000000001";
        for (int line = 0; line < 10; ++line) {
            bits += line == 5 ? sixth : "010011011 00110101";
            bits += "000000000001";
        }
        return BitBytes(bits + "000000000001 000000000001 000000000001 000000000001");
    };
    std::vector<uint8_t> g4Cut(g4.begin(), g4.begin() + static_cast<long>(g4.size() / 2));
    std::vector<uint8_t> g3Cut(g3.begin(), g3.begin() + static_cast<long>(g3.size() / 2));
    struct Case {
        const char* what;
        std::vector<uint8_t> coded;
        Expected found;
        int32_t heightAtMost;  // > 0: the height is at most this (and more than 64)
    };
    // clang-format off
    const Case cases[] = {
        {"a white right margin in Group 4: the first standard width that decodes",
         QfaxEncode(margin, 68, 0), {68, false, 1728, 300, kWidthGuessed}, 0},
        {"Group 4 garbled mid-page: the lines before the damage",
         Garbled(g4, g4.size() / 2), {68, false, 1728, 0, kDamaged}, 599},
        {"Group 4 cut mid-page: the lines before the cut",
         g4Cut, {68, false, 1728, 0, kDamaged}, 599},
        {"Group 3 garbled mid-page: every line between EOLs",
         Garbled(g3, g3.size() / 2), {66, false, 1728, 600, kDamaged}, 0},
        {"Group 3 cut mid-page: the lines up to the cut",
         g3Cut, {66, false, 1728, 0, kDamaged}, 599},
        {"a Group 3 line one pixel short (the decoder completes it)",
         whiteLines("011000 00110100"), {66, false, 1728, 10, kDamaged}, 0},
        {"a Group 3 line two pixels long (the lines above it fall short)",
         whiteLines("010011011 0111"), {66, false, 1728, 10, kDamaged}, 0},
        {"white lines only, alike in both bit orders and at any width",
         std::vector<uint8_t>(4096, 0xFF), {68, false, 1728, 4096 * 8, kWidthGuessed | kCodingGuessed}, 0},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FaxStreamDesc desc{};
        desc.formatCode = desc.width = desc.height = -1;
        desc.faxFlags = kDoubts;  // set on purpose: the probe clears what does not hold
        ASSERT_EQ(ProbeFile(FileOf(c.coded), desc), QFAX_OK);
        EXPECT_EQ(desc.formatCode, c.found.format);
        EXPECT_EQ((desc.faxFlags & QFAX_FAXFLAG_LSB_FIRST) != 0, c.found.lsbFirst);
        EXPECT_EQ(desc.width, c.found.width);
        ExpectDoubts(desc.faxFlags, c.found);
        if (c.heightAtMost > 0) {
            EXPECT_LE(desc.height, c.heightAtMost);
            EXPECT_GT(desc.height, 64);
        } else {
            EXPECT_EQ(desc.height, c.found.height);
        }
    }
}

TEST_F(Probe, AGivenWidthIsKeptAndTheHeightCountedAtIt) {
    // Damage inside the window after the lines the first decision saw: the
    // decision is made again, and a width given stays given.
    const Bitmap page = MakePage(1001, 400, 51);
    std::vector<uint8_t> coded = QfaxEncode(page, 68, 0);
    coded = Garbled(coded, coded.size() * 2 / 3);
    const std::string path = FileOf(coded);
    for (int32_t format : {-1, 68}) {
        SCOPED_TRACE(format);
        FaxStreamDesc desc{};
        desc.formatCode = format;
        desc.width = 1001;
        desc.height = -1;
        ASSERT_EQ(ProbeFile(path, desc), QFAX_OK);
        EXPECT_EQ(desc.formatCode, 68);
        EXPECT_EQ(desc.width, 1001);
        EXPECT_GT(desc.height, 200);
        EXPECT_LT(desc.height, 400);
        EXPECT_EQ(desc.faxFlags & kDoubts, kDamaged);
    }
    // The same stream undamaged, its width given: counted to its end at it,
    // with no doubt about the width.
    FaxStreamDesc desc{};
    desc.formatCode = desc.height = -1;
    desc.width = 1001;
    ASSERT_EQ(ProbeFile(FileOf(QfaxEncode(page, 68, 0)), desc), QFAX_OK);
    EXPECT_EQ(desc.width, 1001);
    EXPECT_EQ(desc.height, 400);
    EXPECT_EQ(desc.faxFlags & kDoubts, 0u);
}

TEST_F(Probe, OurNarrowGroup3PagesReadBackAtTheirHeight) {
    // Pages of 1 to 12 pixels: a line or two may read as well another way
    // (then the doubt says so), but the height is always the page's.
    uint32_t seed = 60;
    for (int32_t format : {66, 67, 117}) {
        for (int width = 1; width <= 12; ++width) {
            for (int height : {1, 2, 3, 10}) {
                SCOPED_TRACE(std::to_string(format) + ": " + std::to_string(width) + "x" +
                             std::to_string(height));
                if (format == 117 && height > 1) continue;  // no EOLs after the first line
                const Bitmap page = MakeNoise(width, height, 0.4, seed++);
                FaxStreamDesc desc{};
                desc.formatCode = desc.width = desc.height = -1;
                ASSERT_EQ(ProbeFile(FileOf(QfaxEncode(page, format, 0)), desc), QFAX_OK);
                EXPECT_EQ(desc.height, height);
                // One line of 117 is one line of 67.
                const int32_t as = format == 117 ? 67 : format;
                if ((desc.faxFlags & kCodingGuessed) == 0) {
                    EXPECT_EQ(desc.formatCode, as);
                    EXPECT_EQ(desc.width, width);
                }
                EXPECT_EQ(desc.faxFlags & kDamaged, 0u);
            }
        }
    }
}

TEST_F(Probe, NetpbmPbmtog3WithAndWithoutReversedBits) {
    if (!HaveTool("pbmtog3")) GTEST_SKIP() << "pbmtog3 not installed";
    struct Size {
        int width, height;
    };
    // The sizes mix fax widths with 1001 and 13, which are not multiples of 8, down to a page of a
    // single line.
    for (const Size size : {Size{1728, 500}, Size{2048, 40}, Size{1001, 613}, Size{13, 1}}) {
        const Bitmap page = MakePage(size.width, size.height, 5);
        const std::string pbm = Path(".pbm");
        ASSERT_TRUE(WritePbm(pbm, page));
        for (bool reverse : {false, true}) {
            const std::string out = Path(".g3");
            const std::string command = std::string("pbmtog3 ") + (reverse ? "-reversebits " : "") +
                                        pbm + " > " + out + " 2>/dev/null";
            ASSERT_EQ(std::system(command.c_str()), 0) << command;
            // pbmtog3 may pad or cut rows to a fax width: g3topbm tells the size.
            Bitmap decoded;
            // The page read back, not the one drawn, sets the expected size. The reversal option
            // must match the one used for encoding, or g3topbm would read the bits of each byte in
            // the wrong order.
            const std::string back = Path(".pbm");
            ASSERT_EQ(std::system(("g3topbm " + std::string(reverse ? "-reversebits " : "") + out +
                                   " > " + back + " 2>/dev/null")
                                      .c_str()),
                      0);
            ASSERT_TRUE(ReadPbm(back, decoded));
            // Reversed bits stand for lsb first, and pbmtog3 writes one-dimensional Group 3, hence
            // format 66.
            ExpectRecognised(out, {66, reverse, decoded.width, decoded.height});
        }
    }
}

// A PostScript page of text, boxes and a bar reaching the right edge.
std::string PostScriptPage() {
    // The bar is 10000 points long. At 204 dots per inch the widest page here, 2048 pixels, is
    // about 723 points, so the bar crosses the right edge at each tested size and the width shows
    // in Group 4 data.
    return "%!PS\n"
           "/Helvetica findfont 24 scalefont setfont\n"
           "40 40 moveto (Raw fax probe: a page rendered by the fax devices) show\n"
           "0 setlinewidth 30 80 200 150 rectstroke 250 100 150 60 rectfill\n"
           "0 0 moveto 10000 20 rlineto 0 6 rlineto -10000 0 rlineto closepath fill\n"
           "showpage\n";
}

TEST_F(Probe, GhostscriptFaxDevices) {
    if (!HaveTool("gs")) GTEST_SKIP() << "ghostscript not installed";
    const std::string ps = Path(".ps");
    const std::string text = PostScriptPage();
    ASSERT_TRUE(WriteFileBytes(ps, std::vector<uint8_t>(text.begin(), text.end())));
    struct Device {
        const char* name;
        int32_t format;
    };
    struct Size {
        int width, height;
    };
    for (const Device device : {Device{"faxg3", 66}, Device{"faxg32d", 67}, Device{"faxg4", 68}}) {
        for (const Size size : {Size{1728, 400}, Size{2048, 120}, Size{1000, 300}}) {
            SCOPED_TRACE(device.name);
            const std::string out = Path(".fax");
            const std::string command = "gs -q -dSAFER -dBATCH -dNOPAUSE -r204x196 -g" +
                                        std::to_string(size.width) + "x" +
                                        std::to_string(size.height) + " -sDEVICE=" + device.name +
                                        " -sOutputFile=" + out + " " + ps + " > /dev/null 2>&1";
            ASSERT_EQ(std::system(command.c_str()), 0) << command;
            ExpectRecognised(out, {device.format, false, size.width, size.height});
        }
    }
}

TEST_F(Probe, LibtiffStrips) {
    struct Case {
        TiffCoding coding;
        int32_t format;
    };
    // The coding with fill bits maps to 67 just like the one without: fill lengthens the gaps
    // before EOLs but does not change the coding.
    const Case cases[] = {{TiffCoding::G3_1D, 66},
                          {TiffCoding::G3_2D, 67},
                          {TiffCoding::G3_2DFill, 67},
                          {TiffCoding::G4, 68}};
    for (const Case c : cases) {
        for (bool lsb : {false, true}) {
            for (int width : {1728, 2432, 999}) {
                SCOPED_TRACE(TiffCodingName(c.coding));
                const Bitmap page = MakePage(width, 200, 11);
                const std::vector<uint8_t> strip = TiffEncodeStrip(page, c.coding, lsb);
                ASSERT_FALSE(strip.empty());
                ExpectRecognised(FileOf(strip), {c.format, lsb, width, 200});
            }
        }
    }
}

class ProbeCorpus : public Probe, public CorpusTest {};

TEST_P(ProbeCorpus, CorpusRawFilesAreRecognisedAsTheyWereMadeInBothBitOrders) {
    const std::string dir = GetParam().dir;
    // Each raw file as it was made, and with its bytes bit-reversed (the
    // same page stored the other way round). Group 4 of a page with a white
    // right margin decodes alike at any wider width: there the probe may
    // take the first standard width above, and says that it guessed.
    std::FILE* manifest = std::fopen((dir + "/MANIFEST.tsv").c_str(), "r");
    ASSERT_NE(manifest, nullptr);
    char line[4096];
    int checked = 0, raw = 0;
    while (std::fgets(line, sizeof line, manifest) != nullptr) {
        if (std::strstr(line, "\traw-") != nullptr) ++raw;
        char file[256], coding[64], order[16];
        int width = 0, height = 0;
        if (std::sscanf(line, "%255[^\t]\t%d\t%d\t%63[^\t]\t%15[^\t]", file, &width, &height,
                        coding, order) != 5) {
            continue;
        }
        const std::string kind = coding;
        int32_t format = 0;
        if (kind == "raw-g3-1d" || kind == "raw-g3-1d-align8") format = 66;
        if (kind == "raw-g3-2d") format = 67;
        if (kind == "raw-g4") format = 68;
        if (format == 0 && kind != "raw-mh-rle") continue;
        const std::vector<uint8_t> stored = ReadFileBytes(dir + "/" + file);
        for (const bool reversed : {false, true}) {
            SCOPED_TRACE(std::string(file) + (reversed ? ", bit-reversed" : ""));
            const std::string path = FileOf(reversed ? Reversed(stored) : stored);
            FaxStreamDesc desc{};
            desc.formatCode = desc.width = desc.height = -1;
            if (kind == "raw-mh-rle") {
                EXPECT_EQ(ProbeFile(path, desc), 0);
                continue;
            }
            ASSERT_EQ(ProbeFile(path, desc), QFAX_OK);
            EXPECT_EQ(desc.formatCode, format);
            EXPECT_EQ((desc.faxFlags & QFAX_FAXFLAG_LSB_FIRST) != 0,
                      (std::string(order) == "lsb") != reversed);
            EXPECT_EQ(desc.height, height);
            if (format == 68 && desc.width != width) {
                EXPECT_GT(desc.width, width);
                EXPECT_EQ(desc.faxFlags & kDoubts, kWidthGuessed);
            } else {
                EXPECT_EQ(desc.width, width);
                EXPECT_EQ(desc.faxFlags & (kDamaged | kCodingGuessed), 0u);
            }
        }
        ++checked;
    }
    std::fclose(manifest);
    EXPECT_EQ(checked, raw);
    EXPECT_GT(checked, 20);
}

INSTANTIATE_CORPUS_TESTS(ProbeCorpus);

TEST_F(Probe, OtherFilesAreNotRecognised) {
    std::mt19937 rng(2024);
    std::vector<uint8_t> random(200000);
    for (uint8_t& b : random) b = static_cast<uint8_t>(rng());
    ExpectNotRecognised(FileOf(random));
    for (size_t size : {20u, 100u, 1000u, 5000u}) {
        for (uint32_t seed = 0; seed < 20; ++seed) {
            std::mt19937 small(seed);
            std::vector<uint8_t> bytes(size);
            for (uint8_t& b : bytes) b = static_cast<uint8_t>(small());
            SCOPED_TRACE(std::to_string(size) + " random bytes, seed " + std::to_string(seed));
            ExpectNotRecognised(FileOf(bytes));
        }
    }
    std::string text;
    while (text.size() < 100000) {
        text +=
            "Headerless fax files carry no description: today every tool must be told\n"
            "the coding, the bit order and the width.\t(1728, 2048; 99%)\r\n";
    }
    ExpectNotRecognised(FileOf(std::vector<uint8_t>(text.begin(), text.end())));

    const std::string pbm = Path(".pbm");
    ASSERT_TRUE(WritePbm(pbm, MakePage(640, 480, 3)));
    ExpectNotRecognised(pbm);
    if (HaveTool("pnmtopng")) {
        const std::string png = Path(".png");
        ASSERT_EQ(std::system(("pnmtopng " + pbm + " > " + png + " 2>/dev/null").c_str()), 0);
        ExpectNotRecognised(png);
    }
    if (HaveTool("gs")) {
        const std::string ps = Path(".ps");
        const std::string page = PostScriptPage();
        ASSERT_TRUE(WriteFileBytes(ps, std::vector<uint8_t>(page.begin(), page.end())));
        const std::string pdf = Path(".pdf");
        ASSERT_EQ(std::system(("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfwrite -sOutputFile=" +
                               pdf + " " + ps + " > /dev/null 2>&1")
                                  .c_str()),
                  0);
        ExpectNotRecognised(pdf);
    }
    // Too short for fltInfo, and nothing for the probe.
    const std::string empty = FileOf({});
    FaxStreamDesc desc{};
    desc.formatCode = desc.width = desc.height = -1;
    EXPECT_EQ(ProbeFile(empty, desc), 0);
    FileDetails details{};
    InfoRequest request{empty.c_str(), &details, nullptr};
    EXPECT_EQ(fltInfo(&request), QFAX_ERR_SHORT_FILE);
    // Group 3 framings the probe does not tell (format codes 117 and 162).
    const Bitmap page = MakePage(1728, 100, 8);
    ExpectNotRecognised(FileOf(QfaxEncode(page, 117, 0)));
    ExpectNotRecognised(FileOf(QfaxEncode(page, 162, 0)));
}

TEST_F(Probe, HugeAndHostileDataEndsWithBoundedWork) {
    struct Case {
        const char* what;
        uint8_t a, b;
    };
    // 8 MiB each: zeros, EOLs only, alternating EOL and one white run,
    // and all ones (a Group 4 page of endless white lines).
    const Case cases[] = {{"zeros", 0x00, 0x00}, {"EOLs", 0x00, 0x01}, {"ones", 0xFF, 0xFF}};
    for (const Case c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes(8u << 20);
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = (i & 1) ? c.b : c.a;
        FaxStreamDesc desc{};
        desc.formatCode = desc.width = desc.height = -1;
        const int32_t result = ProbeFile(FileOf(bytes), desc);
        EXPECT_TRUE(result == 0 || result == QFAX_OK) << result;
        if (result == QFAX_OK) {
            EXPECT_LE(desc.height, 1 << 20);
            EXPECT_GE(desc.width, 1);
        }
    }
    // Many tiny Group 3 lines: one white pixel each.
    const Bitmap thin(1, 3000000);
    const std::vector<uint8_t> coded = QfaxEncode(thin, 66, 0);
    FaxStreamDesc desc{};
    desc.formatCode = desc.width = desc.height = -1;
    ASSERT_EQ(ProbeFile(FileOf(coded), desc), QFAX_OK);
    EXPECT_EQ(desc.formatCode, 66);
    EXPECT_EQ(desc.width, 1);
    EXPECT_EQ(desc.height, 1 << 20) << "counted up to the cap";
}

TEST_F(Probe, GivenFieldsAreTakenAsKnown) {
    const Bitmap page = MakePage(1728, 50, 21);
    const std::string g4 = FileOf(QfaxEncode(page, 68, 1));
    struct Case {
        const char* what;
        int32_t format, width, height;
        int32_t result;
        Expected found;
    };
    // clang-format off
    const Case cases[] = {
        {"nothing given", -1, -1, -1, QFAX_OK, {68, true, 1728, 50}},
        {"coding given", 68, -1, -1, QFAX_OK, {68, true, 1728, 50}},
        {"height given is kept", -1, -1, 20, QFAX_OK, {68, true, 1728, 20}},
        {"wrong coding given", 66, -1, -1, 0, {}},
        {"wrong width given", -1, 2048, -1, 0, {}},
        {"width given", 68, 1728, 50, QFAX_OK, {68, true, 1728, 50}},
        {"a coding the probe does not tell", 117, -1, -1, 0, {}},
        {"width 0", -1, 0, -1, 0, {}},
        {"width 200000", -1, 200000, -1, QFAX_ERR_WIDTH, {}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FaxStreamDesc desc{};
        desc.reserved = 0x5EED;
        desc.formatCode = c.format;
        desc.width = c.width;
        desc.height = c.height;
        desc.xResolution = 300;
        desc.yResolution = 150;
        desc.dataOffset = 77;
        desc.faxFlags = 0x404;
        const FaxStreamDesc before = desc;
        ASSERT_EQ(ProbeFile(g4, desc), c.result);
        if (c.result != QFAX_OK) {
            EXPECT_EQ(std::memcmp(&desc, &before, sizeof desc), 0);
            continue;
        }
        EXPECT_EQ(desc.formatCode, c.found.format);
        EXPECT_EQ(desc.width, c.found.width);
        EXPECT_EQ(desc.height, c.found.height);
        EXPECT_EQ(desc.faxFlags, 0x404u | QFAX_FAXFLAG_LSB_FIRST);
        EXPECT_EQ(desc.reserved, 0x5EED);
        EXPECT_EQ(desc.xResolution, 300);
        EXPECT_EQ(desc.yResolution, 150);
        EXPECT_EQ(desc.dataOffset, 77);
    }
}

TEST_F(Probe, OnlyTheAllNullCallProbes) {
    const std::string path = FileOf(QfaxEncode(MakePage(1728, 10, 2), 66, 0));
    const int32_t file = KernelOpenFile(path.c_str(), KERNEL_OPEN_READ, KERNEL_PERMISSION_READ);
    FaxStreamDesc desc{};
    desc.formatCode = desc.width = desc.height = -1;
    LoadRequest request{};
    FileDetails details{};
    KernelBitmap bitmap{};
    const LoadCallback callback = [](FileDetails*, KernelBitmap*, void*, uint32_t, int32_t, int32_t,
                                     intptr_t) -> int32_t { return 1; };
    EXPECT_EQ(Q_LoadRawFax(nullptr, file, &desc, nullptr, nullptr, nullptr, 4, 0),
              QFAX_ERR_ARGUMENT);
    EXPECT_EQ(Q_LoadRawFax(nullptr, file, nullptr, nullptr, nullptr, nullptr, 1, 0),
              QFAX_ERR_ARGUMENT);
    EXPECT_EQ(Q_LoadRawFax(nullptr, file, &desc, &details, nullptr, nullptr, 1, 0),
              QFAX_ERR_ARGUMENT);
    EXPECT_EQ(Q_LoadRawFax(nullptr, file, &desc, nullptr, &bitmap, nullptr, 1, 0),
              QFAX_ERR_ARGUMENT);
    EXPECT_EQ(Q_LoadRawFax(nullptr, file, &desc, nullptr, nullptr, callback, 1, 0),
              QFAX_ERR_ARGUMENT);
    EXPECT_EQ(Q_LoadRawFax(&request, file, &desc, nullptr, nullptr, nullptr, 1, 0),
              QFAX_ERR_ARGUMENT);
    EXPECT_EQ(desc.formatCode, -1) << "a refused call fills nothing";
    EXPECT_EQ(Q_LoadRawFax(nullptr, file, &desc, nullptr, nullptr, nullptr, 1, 0), QFAX_OK);
    EXPECT_EQ(desc.formatCode, 66);
    KernelCloseFile(file);
}

TEST_F(Probe, ProbesFromTheFilesPosition) {
    // The stream sits behind 1000 bytes of filler, so its lines start at offset 1000. Probing from
    // offset 0 must fail, which proves that the probe does not search ahead for a page.
    std::vector<uint8_t> bytes(1000, 0xA5);
    const std::vector<uint8_t> coded = QfaxEncode(MakePage(2048, 30, 4), 67, 0);
    bytes.insert(bytes.end(), coded.begin(), coded.end());
    const std::string path = FileOf(bytes);
    const int32_t file = KernelOpenFile(path.c_str(), KERNEL_OPEN_READ, KERNEL_PERMISSION_READ);
    FaxStreamDesc desc{};
    desc.formatCode = desc.width = desc.height = -1;
    EXPECT_EQ(Q_LoadRawFax(nullptr, file, &desc, nullptr, nullptr, nullptr, 1, 0), 0);
    // The first probe has already read from this handle, so the position is set anew, counted from
    // the start of the file.
    KernelSeekFile(file, 1000, 0);
    EXPECT_EQ(Q_LoadRawFax(nullptr, file, &desc, nullptr, nullptr, nullptr, 1, 0), QFAX_OK);
    EXPECT_EQ(desc.formatCode, 67);
    EXPECT_EQ(desc.width, 2048);
    EXPECT_EQ(desc.height, 30);
    KernelCloseFile(file);
}

TEST_F(Probe, KernelFailuresAreReportedAndNothingIsLeft) {
    // Longer than the window, so that the count reads on.
    const std::string path = FileOf(QfaxEncode(MakeNoise(1728, 400, 0.4, 6), 68, 0));
    const auto run = [&]() -> int32_t {
        FaxStreamDesc desc{};
        desc.formatCode = desc.width = desc.height = -1;
        FileDetails details{};
        InfoRequest request{path.c_str(), &details, nullptr};
        return fltInfo(&request);
    };
    const int made = SweepAllocationFailures(
        run, [](const FaultRun& r) { EXPECT_EQ(r.result, QFAX_ERR_NO_MEMORY) << Describe(r); });
    EXPECT_GT(made, 0);
    const int threw = SweepServiceExceptions(
        run,
        [](const FaultRun& r) {
            if (r.service == kt::Service::ReadFile || r.service == kt::Service::SeekFile) {
                EXPECT_TRUE(r.escaped || r.result == QFAX_ERR_EXCEPTION) << Describe(r);
            }
        },
        {kt::Service::ReadFile, kt::Service::SeekFile, kt::Service::AllocMemory});
    EXPECT_GT(threw, 0);
}

TEST_F(Probe, QfaxToolDescribesAndDecodesRawDataWithoutCoding) {
    const std::string tool = std::string(QFAX_BINARY_DIR) + "/cli/qfax";
    if (std::system(("test -x " + tool).c_str()) != 0) GTEST_SKIP() << "qfax tool not built";
    const Bitmap page = MakePage(2048, 60, 17);
    // The tool gets neither coding, bit order nor size on its command lines, so the listing and
    // the decoded page both depend on the probe.
    const std::string raw = FileOf(QfaxEncode(page, 67, 1));
    const std::string listing = Path(".txt");
    // Both output streams go into the listing, so the text is found whichever of them the tool
    // writes to, and a failure message can show it.
    ASSERT_EQ(std::system((tool + " info " + raw + " > " + listing + " 2>&1").c_str()), 0);
    const std::vector<uint8_t> said = ReadFileBytes(listing);
    const std::string text(said.begin(), said.end());
    EXPECT_NE(text.find("recognised"), std::string::npos) << text;
    EXPECT_NE(text.find("lsb first, 2048 x 60 pixels"), std::string::npos) << text;
    const std::string out = Path(".pbm");
    ASSERT_EQ(std::system((tool + " decode " + raw + " " + out + " > /dev/null 2>&1").c_str()), 0);
    Bitmap back;
    ASSERT_TRUE(ReadPbm(out, back));
    // Comparing the pixels goes further than the listing: the findings must also be good enough to
    // decode the page without a differing row.
    EXPECT_EQ(FirstDifferentRow(back, page), -1);
}

}  // namespace
}  // namespace qfax::test
