// No row or page is lost without a word: the tool run as a process on small
// damaged, cut, mixed and multi-page inputs, one row of a table for each
// kind, with its exit status, its messages and the pictures it leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/cli/tool_runner.h"
#include "tests/support/tiled_tiff.h"

namespace qfax::test {
namespace {

void PutLittle(std::vector<uint8_t>& bytes, size_t at, uint32_t value, int size) {
    for (int i = 0; i < size; ++i) bytes[at + size_t(i)] = uint8_t(value >> (8 * i));
}

// A one-strip Group 4 TIFF whose directory comes before its strip, as fax
// servers write them: cut short, its strip reaches beyond the end of the
// file while its tags stay readable.
std::vector<uint8_t> DirectoryFirstTiff(int width, int height, const std::vector<uint8_t>& strip) {
    struct Entry {
        uint16_t tag;
        uint16_t type;  // 3 SHORT, 4 LONG
        uint32_t value;
    };
    const uint32_t entries = 8;
    const uint32_t stripOffset = 8 + 2 + entries * 12 + 4;
    const Entry table[entries] = {
        {256, 4, uint32_t(width)},
        {257, 4, uint32_t(height)},
        {258, 3, 1},
        {259, 3, 4},
        {262, 3, 0},
        {273, 4, stripOffset},
        {278, 4, uint32_t(height)},
        {279, 4, uint32_t(strip.size())},
    };
    std::vector<uint8_t> bytes(stripOffset, 0);
    bytes[0] = bytes[1] = 'I';
    PutLittle(bytes, 2, 42, 2);
    PutLittle(bytes, 4, 8, 4);
    PutLittle(bytes, 8, entries, 2);
    for (uint32_t i = 0; i < entries; ++i) {
        const size_t at = 10 + 12 * size_t(i);
        PutLittle(bytes, at, table[i].tag, 2);
        PutLittle(bytes, at + 2, table[i].type, 2);
        PutLittle(bytes, at + 4, 1, 4);
        PutLittle(bytes, at + 8, table[i].value, table[i].type == 3 ? 2 : 4);
    }
    bytes.insert(bytes.end(), strip.begin(), strip.end());
    return bytes;
}

// Group 4 data whose EOFB gives way to an extension code (uncompressed
// mode, which the decoder cannot get past), `linesAfter` white lines and
// the EOFB: the decoder stops for good before the data ends.
std::vector<uint8_t> StoppedGroup4(const std::vector<uint8_t>& coded, int linesAfter) {
    std::string bits;
    for (const uint8_t byte : coded) {
        for (int i = 7; i >= 0; --i) bits += char('0' + ((byte >> i) & 1));
    }
    const std::string eofb = "000000000001000000000001";
    bits = bits.substr(0, bits.rfind(eofb)) + "0000001111" + std::string(size_t(linesAfter), '1') +
           eofb;
    std::vector<uint8_t> bytes((bits.size() + 7) / 8, 0);
    for (size_t i = 0; i < bits.size(); ++i) {
        if (bits[i] == '1') bytes[i / 8] |= uint8_t(0x80 >> (i % 8));
    }
    return bytes;
}

std::vector<uint8_t> Join(std::vector<uint8_t> first, const std::vector<uint8_t>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

struct LossCase {
    std::vector<std::string> arguments;
    int status;
    std::vector<std::string> messages;  // parts of standard error; none: it stays empty
    std::vector<std::pair<std::string, std::string>> pictures;  // written: name, source page
    std::vector<std::string> absent;                            // pictures not written
};

class LossTest : public CliTest {
  protected:
    void SetUp() override {
        CliTest::SetUp();
        if (IsSkipped()) return;
        ASSERT_TRUE(WritePbm(At("a.pbm"), MakeStrokes(1728, 200, 1)));
        ASSERT_TRUE(WritePbm(At("b.pbm"), MakeStrokes(1728, 150, 2)));
        for (const char* name : {"a", "b"}) {
            const std::string pbm = std::string(name) + ".pbm";
            for (const char* container : {".g4", ".tif", ".fax"}) {
                ASSERT_TRUE(ExitedWith(Qfax({"encode", pbm, name + std::string(container)}), 0));
            }
            ASSERT_TRUE(ExitedWith(Peer("pbmtog3", {pbm}, name + std::string(".g3")), 0));
        }
    }

    std::vector<uint8_t> Bytes(const std::string& name) const { return ReadFileBytes(At(name)); }
    void Put(const std::string& name, const std::vector<uint8_t>& bytes) const {
        ASSERT_TRUE(WriteFileBytes(At(name), bytes)) << name;
    }
};

TEST_F(LossTest, EveryKindOfLossIsReported) {
    const std::vector<uint8_t> g4 = Bytes("a.g4");
    const std::vector<uint8_t> g3 = Bytes("a.g3");

    // Headerless data: two bytes damaged in the middle of a Group 4 page;
    // bytes that are no fax data; two pages one after another; a page and
    // bytes after its end that are no page.
    std::vector<uint8_t> damaged = g4;
    damaged[damaged.size() / 2] ^= 0xFF;
    damaged[damaged.size() / 2 + 1] ^= 0x5A;
    Put("damaged.g4", damaged);
    std::vector<uint8_t> noise(3000);
    uint32_t seed = 7;
    for (uint8_t& byte : noise) byte = uint8_t((seed = seed * 1103515245 + 12345) >> 16);
    Put("noise.bin", noise);
    const std::string pdf =
        "%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n2 0 obj\n<< /Type /Pages "
        "/Kids [] /Count 0 >>\nendobj\nxref\n0 3\n0000000000 65535 f \ntrailer\n<< /Size 3 /Root "
        "1 0 R >>\nstartxref\n9\n%%EOF\n";
    Put("doc.pdf", std::vector<uint8_t>(pdf.begin(), pdf.end()));
    // The same text, no PDF for want of its signature: bytes that are no fax data.
    std::string text = pdf;
    text.replace(0, 5, "%TXT-");
    Put("doc.txt", std::vector<uint8_t>(text.begin(), text.end()));
    Put("two.g3", Join(g3, Bytes("b.g3")));
    ASSERT_TRUE(ExitedWith(Peer("pbmtog3", {"-reversebits", "b.pbm"}, "lsb-b.g3"), 0));
    Put("two.g4", Join(g4, Bytes("b.g4")));
    Put("tail.g3", Join(g3, std::vector<uint8_t>(40, 0xA5)));
    Put("stopped.g4", StoppedGroup4(g4, 30));
    // A seven-line page of Group 3 with tag bits whose RTC lost two bytes:
    // the decoder stops in what is left of it.
    std::vector<uint8_t> rtc =
        ReadFileBytes(std::string(QFAX_TESTDATA_DIR) + "/corpus/tiny_13x7.gs-2d.g3");
    ASSERT_EQ(rtc.size(), 53u);
    rtc.erase(rtc.begin() + 47, rtc.begin() + 49);
    Put("cut-rtc.g3", rtc);
    ASSERT_TRUE(ExitedWith(Peer("pbmtog3", {"-reversebits", "a.pbm"}, "lsb.g3"), 0));
    Put("two-lsb.g3", Join(Bytes("lsb.g3"), Bytes("lsb-b.g3")));

    // Headered files: cut in the middle, and cut at the end of the header.
    const std::vector<uint8_t> fax = Bytes("a.fax");
    Put("cut.fax", std::vector<uint8_t>(fax.begin(), fax.begin() + 512 + (fax.size() - 512) / 2));
    Put("empty.fax", std::vector<uint8_t>(fax.begin(), fax.begin() + 512));

    // TIFFs: four pages cut after the third; a strip that runs past the end
    // of the file; a fax page and a grey one; a fill order that lies.
    ASSERT_TRUE(ExitedWith(Peer("tiffcp", {"a.tif", "b.tif", "a.tif", "three.tif"}), 0));
    ASSERT_TRUE(ExitedWith(Peer("tiffcp", {"a.tif", "b.tif", "a.tif", "b.tif", "four.tif"}), 0));
    const std::vector<uint8_t> four = Bytes("four.tif");
    Put("cut-four.tif",
        std::vector<uint8_t>(four.begin(), four.begin() + Bytes("three.tif").size()));
    TiffPieces pieces;
    ASSERT_TRUE(ReadTiffPieces(At("a.tif"), pieces));
    const std::vector<uint8_t> tif = Bytes("a.tif");
    const std::vector<uint8_t> strip(tif.begin() + pieces.offsets[0],
                                     tif.begin() + pieces.offsets[0] + pieces.byteCounts[0]);
    const std::vector<uint8_t> whole = DirectoryFirstTiff(1728, 200, strip);
    Put("first.tif", whole);
    Put("cut-strip.tif", std::vector<uint8_t>(whole.begin(), whole.end() - strip.size() / 2));
    std::string grey = "P5\n64 32\n255\n";
    for (int i = 0; i < 64 * 32; ++i) grey += char(i * 4);
    Put("grey.pgm", std::vector<uint8_t>(grey.begin(), grey.end()));
    ASSERT_TRUE(ExitedWith(Peer("pamtotiff", {"grey.pgm"}, "grey.tif"), 0));
    ASSERT_TRUE(ExitedWith(Peer("tiffcp", {"a.tif", "grey.tif", "b.tif", "mixed.tif"}), 0));
    CopyIn(At("a.tif"), "mistagged.tif");
    ASSERT_TRUE(ExitedWith(Peer("tiffset", {"-s", "266", "2", "mistagged.tif"}), 0));

    // clang-format off
    const LossCase cases[] = {
        // Damage is reported with its first row, whatever gives the height.
        {{"decode", "damaged.g4", "out.pbm"}, 0,
         {"qfax: warning: damaged.g4: coded data damaged from row "}, {}, {}},
        {{"decode", "--coding", "g4", "damaged.g4", "out.pbm"}, 0,
         {"qfax: warning: damaged.g4: coded data damaged from row "}, {}, {}},
        {{"decode", "cut.fax", "out.pbm"}, 0,
         {"qfax: warning: cut.fax: coded data damaged from row ", " lines padded with white"}, {}, {}},
        // A decoder that stops for good before the data ends loses the rest.
        {{"decode", "stopped.g4", "out.pbm"}, 0,
         {"qfax: warning: stopped.g4: coded data damaged from row 200\n"}, {}, {}},
        {{"decode", "--coding", "g4", "stopped.g4", "out.pbm"}, 0,
         {"qfax: warning: stopped.g4: coded data damaged from row 200\n"}, {}, {}},
        {{"decode", "--coding", "g3-2d", "cut-rtc.g3", "out.pbm"}, 0,
         {"qfax: warning: cut-rtc.g3: coded data damaged from row 7\n"}, {}, {}},
        {{"decode", "empty.fax", "out.pbm"}, 0,
         {"qfax: warning: empty.fax: the file holds no coded data: 200 lines padded with white"}, {}, {}},
        // Data where no line decodes cleanly is no picture.
        {{"decode", "--coding", "g3", "noise.bin", "out.pbm"}, 1,
         {"qfax: noise.bin: not fax data coded as g3, msb first"}, {}, {"out.pbm"}},
        {{"decode", "--coding", "g4", "doc.txt", "out.pbm"}, 1,
         {"qfax: doc.txt: not fax data coded as g4, msb first"}, {}, {"out.pbm"}},
        {{"decode", "--coding", "g4", "--width", "1728", "doc.txt", "out.pbm"}, 0,
         {"qfax: warning: doc.txt: the data does not read cleanly as g4, msb first, 1728 pixels "
          "wide: the picture may not be the page"}, {}, {}},
        // A PDF describes itself, as a TIFF does.
        {{"decode", "--coding", "g4", "doc.pdf", "out.pbm"}, 1,
         {"qfax: doc.pdf: --coding describes headerless data, and a PDF describes itself"}, {},
         {"out.pbm"}},
        {{"decode", "--coding", "g3", "--width", "1000", "a.g3", "out.pbm"}, 1,
         {"not fax data coded as g3, msb first, 1000 pixels wide: its first lines do not decode "
          "cleanly; it reads as g3, msb first, 1728 pixels wide"}, {}, {"out.pbm"}},
        // Pages one after another: each is a page of its own.
        {{"decode", "two.g3", "page-%d.pbm"}, 0, {},
         {{"page-1.pbm", "a.pbm"}, {"page-2.pbm", "b.pbm"}}, {"page-3.pbm"}},
        {{"decode", "--lsb", "two-lsb.g3", "page-%d.pbm"}, 0, {},
         {{"page-1.pbm", "a.pbm"}, {"page-2.pbm", "b.pbm"}}, {"page-3.pbm"}},
        {{"decode", "--coding", "g4", "two.g4", "page-%d.pbm"}, 0, {},
         {{"page-1.pbm", "a.pbm"}, {"page-2.pbm", "b.pbm"}}, {"page-3.pbm"}},
        {{"decode", "two.g4", "out.pbm"}, 1,
         {"qfax: two.g4: has 2 pages: give an output name with a page number placeholder"},
         {}, {"out.pbm"}},
        {{"decode", "tail.g3", "out.pbm"}, 0,
         {"qfax: warning: tail.g3: ", " bytes after the end of page 1 do not decode as a page and "
          "were not decoded"}, {{"out.pbm", "a.pbm"}}, {}},
        {{"info", "two.g3"}, 0, {}, {}, {}},
        // TIFFs: the pages that decode are kept, the loss is an error.
        {{"decode", "cut-four.tif", "page-%d.pbm"}, 1,
         {"qfax: cut-four.tif: the pages after page 3 cannot be read"},
         {{"page-1.pbm", "a.pbm"}, {"page-2.pbm", "b.pbm"}, {"page-3.pbm", "a.pbm"}}, {"page-4.pbm"}},
        {{"info", "cut-four.tif"}, 1, {"qfax: cut-four.tif: the pages after page 3 cannot be read"},
         {}, {}},
        {{"decode", "first.tif", "out.pbm"}, 0, {}, {{"out.pbm", "a.pbm"}}, {}},
        {{"decode", "cut-strip.tif", "out.pbm"}, 1,
         {"qfax: warning: cut-strip.tif: coded data damaged from row ",
          "qfax: cut-strip.tif: " + std::to_string(strip.size() / 2) + " of its " +
              std::to_string(strip.size()) + " coded bytes lie beyond the end of the file"},
         {}, {}},
        {{"info", "cut-strip.tif"}, 1,
         {"coded bytes lie beyond the end of the file"}, {}, {}},
        {{"decode", "mixed.tif", "page-%d.pbm"}, 1,
         {"qfax: mixed.tif page 2: not a bi-level picture (1 samples of 8 bits per pixel)"},
         {{"page-1.pbm", "a.pbm"}, {"page-3.pbm", "b.pbm"}}, {"page-2.pbm"}},
        // Options: the bit order replaces a file's own, the others describe
        // headerless data only.
        {{"decode", "--msb", "mistagged.tif", "out.pbm"}, 0, {}, {{"out.pbm", "a.pbm"}}, {}},
        {{"decode", "mistagged.tif", "out.pbm"}, 0,
         {"qfax: warning: mistagged.tif: coded data damaged from row 0"}, {}, {}},
        {{"decode", "--lsb", "a.fax", "out.pbm"}, 0,
         {"qfax: warning: a.fax: coded data damaged from row 0"}, {}, {}},
        {{"decode", "--width", "1728", "a.tif", "out.pbm"}, 1,
         {"qfax: a.tif: --width describes headerless data, and a TIFF describes itself"}, {},
         {"out.pbm"}},
        {{"info", "--coding", "g4", "--resolution", "200x200", "a.fax"}, 1,
         {"qfax: a.fax: --coding and --resolution describe headerless data, and a headered fax "
          "file describes itself"}, {}, {}},
        {{"info", "--msb", "lsb.g3"}, 1, {"it reads as g3, lsb first, 1728 pixels wide"}, {}, {}},
        {{"info", "--lsb", "lsb.g3"}, 0, {}, {}, {}},
    };
    // clang-format on
    for (const LossCase& c : cases) {
        std::string what;
        for (const std::string& word : c.arguments) what += word + " ";
        for (const std::string& name : Files()) {
            if (name == "out.pbm" || name.rfind("page-", 0) == 0) std::remove(At(name).c_str());
        }
        const ToolRun run = Qfax(c.arguments);
        EXPECT_TRUE(ExitedWith(run, c.status)) << what;
        if (c.messages.empty()) {
            EXPECT_EQ(run.err, "") << what;
        }
        for (const std::string& message : c.messages) {
            EXPECT_NE(run.err.find(message), std::string::npos) << what << "\n" << run.err;
        }
        for (const auto& [name, source] : c.pictures) {
            EXPECT_EQ(FirstDifferentRow(Pbm(name), Pbm(source)), -1) << what << name;
        }
        for (const std::string& name : c.absent) EXPECT_FALSE(Exists(name)) << what << name;
    }
}

// The first row of a decoded picture that is not the page's: one that
// differs, or the first the picture lacks or has beyond the page's.
int FirstRowNotOfPage(const Bitmap& decoded, const Bitmap& page) {
    if (decoded.width != page.width) return 0;
    const int rows = std::min(decoded.height, page.height);
    for (int y = 0; y < rows; ++y) {
        if (!std::equal(decoded.row(y), decoded.row(y) + decoded.stride(), page.row(y))) return y;
    }
    return decoded.height == page.height ? -1 : rows;
}

// The first damaged row is the first row that is not the page's, and the
// padding reaches the page's end.
TEST_F(LossTest, DamageWarningNamesTheFirstDamagedRow) {
    const Bitmap page = Pbm("a.pbm");
    const std::vector<uint8_t> fax = Bytes("a.fax");
    std::vector<uint8_t> damaged = Bytes("a.g4");
    damaged[damaged.size() / 2] ^= 0xFF;
    damaged[damaged.size() / 2 + 1] ^= 0x5A;
    Put("damaged.g4", damaged);
    Put("cut.fax", std::vector<uint8_t>(fax.begin(), fax.begin() + 512 + (fax.size() - 512) / 3));
    for (const std::string input : {"damaged.g4", "cut.fax"}) {
        const ToolRun run = Qfax({"decode", input, "out.pbm"});
        ASSERT_TRUE(ExitedWith(run, 0)) << input;
        const Bitmap decoded = Pbm("out.pbm");
        const int first = FirstRowNotOfPage(decoded, page);
        ASSERT_GT(first, 0) << input;
        // Recognised without --coding, damaged data also leaves the probe
        // in doubt of the reading.
        std::string expected =
            input == "damaged.g4"
                ? "qfax: warning: damaged.g4: no coding decodes the data to its end without "
                  "damage: it is damaged or cut, or not g4, msb first, 1728 pixels wide (--coding "
                  "says how it is coded)\n"
                : "";
        expected +=
            "qfax: warning: " + input + ": coded data damaged from row " + std::to_string(first);
        if (input == "cut.fax") {
            expected += ": " + std::to_string(page.height - first) + " lines padded with white";
        }
        EXPECT_EQ(run.err, expected + "\n") << input;
    }
}

}  // namespace
}  // namespace qfax::test
