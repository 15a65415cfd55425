// Documents of several pages, page choice, re-coding, pipes and page
// shapes, the tool run as a process with libtiff's and netpbm's tools as
// peers.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/cli/tool_runner.h"
#include "tests/documents/pdf_fixtures.h"

namespace qfax::test {
namespace {

class PagesTest : public CliTest {
  protected:
    void SetUp() override {
        CliTest::SetUp();
        if (IsSkipped()) return;
        if (!HavePrograms({"tiffsplit", "pgmtopbm"})) GTEST_SKIP() << "tiffsplit or netpbm missing";
        // Three different pages: the sample, and two made here.
        CopyIn(SamplePagePath(), "p1.pbm");
        ASSERT_TRUE(WritePbm(At("p2.pbm"), MakeStrokes(1728, 300, 2)));
        ASSERT_TRUE(WritePbm(At("p3.pbm"), MakeRectangles(2048, 150, 3)));
        for (const std::string name : {"p1.pbm", "p2.pbm", "p3.pbm"}) pages.push_back(Pbm(name));
    }
    std::vector<Bitmap> pages;
};

// Several inputs make one TIFF in the fax conventions: tiffinfo reads every
// page without a warning, and tiffsplit and tiffcp give the pages back.
TEST_F(PagesTest, SeveralInputsMakeOneMultiPageTiff) {
    const ToolRun encode =
        Qfax({"encode", "--coding", "g3", "p1.pbm", "p2.pbm", "p3.pbm", "all.tif"});
    ASSERT_TRUE(ExitedWith(encode, 0)) << Describe(encode);
    const ToolRun info = Peer("tiffinfo", {"all.tif"});
    ASSERT_TRUE(ExitedWith(info, 0));
    EXPECT_EQ(info.err, "");
    EXPECT_EQ(info.out.find("Warning"), std::string::npos) << info.out;
    for (const std::string number : {"0-3", "1-3", "2-3"}) {
        EXPECT_NE(info.out.find("Page Number: " + number), std::string::npos) << info.out;
    }
    EXPECT_NE(info.out.find("Subfile Type: multi-page document"), std::string::npos);
    EXPECT_NE(info.out.find("Software: qfax"), std::string::npos);
    EXPECT_NE(info.out.find("Group 3 Options: EOL padding"), std::string::npos) << info.out;

    ASSERT_TRUE(ExitedWith(Peer("tiffsplit", {"all.tif", "split-"}), 0));
    ASSERT_TRUE(ExitedWith(Peer("tiffcp", {"-c", "none", "all.tif", "none.tif"}), 0));
    const std::string parts[] = {"split-aaa.tif", "split-aab.tif", "split-aac.tif"};
    for (size_t i = 0; i < pages.size(); ++i) {
        EXPECT_EQ(TiffImage(parts[i]), pages[i]) << i;
        ASSERT_TRUE(ExitedWith(
            Qfax({"decode", "--pages", std::to_string(i + 1), "none.tif", "none.pbm"}), 0));
        EXPECT_EQ(Pbm("none.pbm"), pages[i]) << i;
    }
    // Every page of the PDF of the same inputs too.
    ASSERT_TRUE(ExitedWith(Qfax({"encode", "p1.pbm", "p2.pbm", "p3.pbm", "all.pdf"}), 0));
    ASSERT_TRUE(ExitedWith(Qfax({"decode", "all.pdf", "pdf-%d.pbm"}), 0));
    for (size_t i = 0; i < pages.size(); ++i) {
        EXPECT_EQ(Pbm("pdf-" + std::to_string(i + 1) + ".pbm"), pages[i]) << i;
    }
}

// Every picture of a PBM is a page: one TIFF of them all, one file each by
// a page name pattern, or a refusal for a one-page container without one.
TEST_F(PagesTest, EveryPictureOfAPbmIsAPage) {
    std::vector<uint8_t> three;
    for (const std::string name : {"p1.pbm", "p2.pbm", "p3.pbm"}) {
        const std::vector<uint8_t> bytes = ReadFileBytes(At(name));
        three.insert(three.end(), bytes.begin(), bytes.end());
    }
    ASSERT_TRUE(WriteFileBytes(At("three.pbm"), three));
    ASSERT_TRUE(ExitedWith(Qfax({"encode", "three.pbm", "three.tif"}), 0));
    const ToolRun info = Qfax({"info", "three.tif"});
    EXPECT_NE(info.out.find("three.tif: TIFF page 3 of 3, g4"), std::string::npos) << info.out;
    for (size_t i = 0; i < pages.size(); ++i) {
        ASSERT_TRUE(ExitedWith(
            Qfax({"decode", "--pages", std::to_string(i + 1), "three.tif", "one.pbm"}), 0));
        EXPECT_EQ(Pbm("one.pbm"), pages[i]) << i;
    }
    const ToolRun refused = Qfax({"encode", "three.pbm", "three.fax"});
    EXPECT_TRUE(ExitedWith(refused, 1));
    EXPECT_NE(refused.err.find("three.pbm: has 3 pages: give an output name with a page number "
                               "placeholder such as page-%d.fax"),
              std::string::npos)
        << refused.err;
    EXPECT_FALSE(Exists("three.fax"));
    ASSERT_TRUE(ExitedWith(Qfax({"encode", "three.pbm", "three-%d.fax"}), 0));
    EXPECT_TRUE(Exists("three-1.fax") && Exists("three-2.fax") && Exists("three-3.fax"));

    // Bytes after the last picture that are not one are named.
    three.insert(three.end(), {'j', 'u', 'n', 'k'});
    ASSERT_TRUE(WriteFileBytes(At("junk.pbm"), three));
    const ToolRun junk = Qfax({"encode", "junk.pbm", "junk.tif"});
    EXPECT_TRUE(ExitedWith(junk, 0));
    EXPECT_NE(junk.err.find("junk.pbm: 4 bytes after picture 3 are not a PBM picture"),
              std::string::npos)
        << junk.err;
    // A damaged picture after the first fails the input, naming it.
    three.resize(three.size() - 4 - 100);
    ASSERT_TRUE(WriteFileBytes(At("short.pbm"), three));
    const ToolRun cut = Qfax({"encode", "short.pbm", "short.tif"});
    EXPECT_TRUE(ExitedWith(cut, 1));
    EXPECT_NE(cut.err.find("short.pbm: picture 3: PBM pixel data is short"), std::string::npos)
        << cut.err;
}

// Re-coding gives every page exactly, into every coding; without --coding
// the coded bytes are copied, TIFF strips, raw and headered data alike.
TEST_F(PagesTest, ReCodedPagesAreExactAndCopiesKeepTheBytes) {
    ASSERT_TRUE(
        ExitedWith(Qfax({"encode", "--coding", "g3", "p1.pbm", "p2.pbm", "p3.pbm", "g3.tif"}), 0));
    for (const std::string coding : {"g4", "g3-2d", "mh", "g3"}) {
        const ToolRun convert = Qfax({"convert", "--coding", coding, "g3.tif", "re.tif"});
        ASSERT_TRUE(ExitedWith(convert, 0)) << coding << Describe(convert);
        const ToolRun info = Qfax({"info", "re.tif"});
        EXPECT_NE(info.out.find("TIFF page 3 of 3, " + coding + ", "), std::string::npos)
            << info.out;
        ASSERT_TRUE(ExitedWith(Peer("tiffcp", {"-c", "none", "re.tif", "none.tif"}), 0));
        ASSERT_TRUE(ExitedWith(Qfax({"decode", "none.tif", "re-%d.pbm"}), 0));
        for (size_t i = 0; i < pages.size(); ++i) {
            EXPECT_EQ(Pbm("re-" + std::to_string(i + 1) + ".pbm"), pages[i]) << coding << i;
        }
    }
    // A PDF's G4 pages to a TIFF of two-dimensional Group 3.
    ASSERT_TRUE(ExitedWith(Qfax({"convert", "--coding", "g4", "g3.tif", "g4.pdf"}), 0));
    ASSERT_TRUE(ExitedWith(Qfax({"convert", "--coding", "g3-2d", "g4.pdf", "g32.tif"}), 0));
    ASSERT_TRUE(ExitedWith(Qfax({"decode", "g32.tif", "g32-%d.pbm"}), 0));
    for (size_t i = 0; i < pages.size(); ++i) {
        EXPECT_EQ(Pbm("g32-" + std::to_string(i + 1) + ".pbm"), pages[i]) << i;
    }

    // Copies: TIFF to TIFF (with the strips of another file's page), TIFF
    // to PDF and back, raw and headered data to TIFF.
    ASSERT_TRUE(ExitedWith(Qfax({"convert", "g3.tif", "g3.tif", "six.tif"}), 0));
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(TiffStripBytes(At("six.tif"), i), TiffStripBytes(At("g3.tif"), i % 3)) << i;
    }
    ASSERT_TRUE(ExitedWith(Qfax({"convert", "g3.tif", "g3.pdf"}), 0));
    ASSERT_TRUE(ExitedWith(Qfax({"convert", "g3.pdf", "back.tif"}), 0));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(TiffStripBytes(At("back.tif"), i), TiffStripBytes(At("g3.tif"), i)) << i;
    }
    ASSERT_TRUE(ExitedWith(Qfax({"encode", "--coding", "g3", "p2.pbm", "p2.g3"}), 0));
    ASSERT_TRUE(ExitedWith(Qfax({"encode", "--coding", "g4", "--lsb", "p2.pbm", "p2.fax"}), 0));
    ASSERT_TRUE(ExitedWith(Qfax({"convert", "p2.g3", "p2.fax", "p2.tif"}), 0));
    EXPECT_EQ(TiffStripBytes(At("p2.tif"), 0), ReadFileBytes(At("p2.g3")));
    const std::vector<uint8_t> fax = ReadFileBytes(At("p2.fax"));
    EXPECT_EQ(TiffStripBytes(At("p2.tif"), 1), std::vector<uint8_t>(fax.begin() + 512, fax.end()));
    EXPECT_EQ(TiffImage("p2.tif"), pages[1]);
    ASSERT_TRUE(ExitedWith(Qfax({"decode", "p2.tif", "p2-%d.pbm"}), 0));
    EXPECT_EQ(Pbm("p2-2.pbm"), pages[1]);
}

// --pages takes the pages it names from each input, keeping their numbers
// in page names; a page that is not there fails the input, the others are
// written.
TEST_F(PagesTest, PagesTakesTheNamedPages) {
    ASSERT_TRUE(ExitedWith(Qfax({"encode", "p1.pbm", "p2.pbm", "p3.pbm", "all.tif"}), 0));
    struct Case {
        std::string list;
        std::vector<std::string> files;
        int status;
    };
    const Case cases[] = {
        {"2", {"x-2.pbm"}, 0},
        {"2-3", {"x-2.pbm", "x-3.pbm"}, 0},
        {"1,3-", {"x-1.pbm", "x-3.pbm"}, 0},
        {"3,5", {"x-3.pbm"}, 1},
    };
    for (const Case& c : cases) {
        std::filesystem::remove_all(At("x"));
        std::filesystem::create_directory(At("x"));
        const ToolRun run = Qfax({"decode", "--pages", c.list, "all.tif", "x/x-%d.pbm"});
        EXPECT_TRUE(ExitedWith(run, c.status)) << c.list << Describe(run);
        EXPECT_EQ(Files("x"), c.files) << c.list;
        for (const std::string& name : c.files) {
            EXPECT_EQ(Pbm("x/" + name), pages[size_t(name[2] - '1')]) << c.list;
        }
        if (c.status == 1) {
            EXPECT_NE(run.err.find("all.tif: has 3 pages; page 5 is not there"), std::string::npos)
                << run.err;
        }
    }
    ASSERT_TRUE(
        ExitedWith(Qfax({"convert", "--pages", "3,1", "all.tif", "all.tif", "two.pdf"}), 0));
    const ToolRun info = Qfax({"info", "two.pdf"});
    EXPECT_NE(info.out.find("PDF page 4 of 4, g4, msb first, 2048 x 150"), std::string::npos)
        << info.out;
    for (const std::string bad : {"0", "2-1", "x", "1,,2", "-3"}) {
        EXPECT_TRUE(ExitedWith(Qfax({"decode", "--pages", bad, "all.tif", "y-%d.pbm"}), 2)) << bad;
    }
}

// - reads standard input once and writes standard output, never a file
// named -; a named pipe is read once.
TEST_F(PagesTest, PipesReadStandardInputOnceAndWriteStandardOutput) {
    ASSERT_TRUE(ExitedWith(Qfax({"encode", "p1.pbm", "p2.pbm", "all.tif"}), 0));
    const std::string tool = QFAX_TOOL;
    struct Case {
        std::string command;
        std::string output;
        int page;  // the page the output holds, from 0
    };
    const Case cases[] = {
        {"cat all.tif | " + tool + " decode --pages 2 - - --format pbm > out.pbm", "out.pbm", 1},
        {"cat all.tif | " + tool + " convert - --format pdf - | " + tool +
             " decode --pages 1 - out.pbm",
         "out.pbm", 0},
        {"cat p2.pbm | " + tool + " encode --format fax - - | " + tool + " decode - out.pbm",
         "out.pbm", 1},
        {"cat all.tif | " + tool + " convert --pages 2 --format g4 - - | " + tool +
             " decode --coding g4 --width 1728 - out.pbm",
         "out.pbm", 1},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(At(c.output));
        const ToolRun run = RunProgram("sh", {"-c", c.command}, dir.path);
        ASSERT_TRUE(ExitedWith(run, 0)) << c.command << Describe(run);
        EXPECT_EQ(Pbm(c.output), pages[size_t(c.page)]) << c.command;
        EXPECT_FALSE(Exists("-")) << c.command;
    }
    // Several PBM pictures go to standard output one after another.
    const ToolRun both =
        RunProgram("sh", {"-c", tool + " decode all.tif - --format pbm > both.pbm"}, dir.path);
    ASSERT_TRUE(ExitedWith(both, 0)) << Describe(both);
    ASSERT_TRUE(ExitedWith(Qfax({"encode", "both.pbm", "both.tif"}), 0));
    ASSERT_TRUE(ExitedWith(Qfax({"decode", "--pages", "2", "both.tif", "second.pbm"}), 0));
    EXPECT_EQ(Pbm("second.pbm"), pages[1]);
    // --format names the coding of headerless data as a name's extension does.
    const ToolRun g3 = RunProgram(
        "sh", {"-c", "cat p2.pbm | " + tool + " encode --format g3 - - | " + tool + " info -"},
        dir.path);
    ASSERT_TRUE(ExitedWith(g3, 0)) << Describe(g3);
    EXPECT_NE(g3.out.find("-: raw fax data (recognised), g3, msb first"), std::string::npos)
        << g3.out;
    // Standard input twice, and standard output without a container, are refused.
    EXPECT_TRUE(ExitedWith(Qfax({"convert", "-", "-", "out.pdf"}), 2));
    EXPECT_TRUE(ExitedWith(Qfax({"convert", "all.tif", "-"}), 2));

    // A named pipe opened twice would wait for a second writer for ever.
    ASSERT_EQ(mkfifo(At("pipe.tif").c_str(), 0600), 0);
    const ToolRun fifo = RunProgram(
        "sh", {"-c", "cat all.tif > pipe.tif & timeout 20 " + tool + " info pipe.tif"}, dir.path);
    ASSERT_TRUE(ExitedWith(fifo, 0)) << Describe(fifo);
    EXPECT_NE(fifo.out.find("pipe.tif: TIFF page 2 of 2"), std::string::npos) << fifo.out;
}

// --stretch shows every row of a low-resolution page twice and keeps other
// pages as they are; --fit pads a narrow picture to 1728 pixels, centred,
// and refuses a wide one naming the fax widths.
TEST_F(PagesTest, StretchAndFitShapePages) {
    ASSERT_TRUE(ExitedWith(Qfax({"encode", "--resolution", "204x98", "p2.pbm", "low.tif"}), 0));
    ASSERT_TRUE(ExitedWith(Qfax({"encode", "--resolution", "204x196", "p2.pbm", "fine.tif"}), 0));
    ASSERT_TRUE(ExitedWith(Qfax({"decode", "--stretch", "low.tif", "low.pbm"}), 0));
    ASSERT_TRUE(ExitedWith(Qfax({"decode", "--stretch", "fine.tif", "fine.pbm"}), 0));
    const Bitmap low = Pbm("low.pbm");
    ASSERT_EQ(low.width, pages[1].width);
    ASSERT_EQ(low.height, 2 * pages[1].height);
    for (int y = 0; y < low.height; ++y) {
        ASSERT_EQ(std::vector<uint8_t>(low.row(y), low.row(y) + low.stride()),
                  std::vector<uint8_t>(pages[1].row(y / 2), pages[1].row(y / 2) + low.stride()))
            << y;
    }
    EXPECT_EQ(Pbm("fine.pbm"), pages[1]);
    ASSERT_TRUE(ExitedWith(Qfax({"convert", "--stretch", "low.tif", "low.png"}), 0));
    const ToolRun shown = Peer("sh", {"-c", "pngtopnm low.png | head -c 20"});
    EXPECT_NE(shown.out.find(std::to_string(2 * pages[1].height)), std::string::npos);

    // p1 is 1001 pixels wide: 363 white pixels on the left, 364 on the right.
    ASSERT_TRUE(ExitedWith(Qfax({"encode", "--fit", "p1.pbm", "fit.tif"}), 0));
    const Bitmap fitted = TiffImage("fit.tif");
    ASSERT_EQ(fitted.width, 1728);
    ASSERT_EQ(fitted.height, pages[0].height);
    const int left = (1728 - pages[0].width) / 2;
    for (int y = 0; y < fitted.height; ++y) {
        for (int x = 0; x < fitted.width; ++x) {
            const bool inside = x >= left && x < left + pages[0].width;
            ASSERT_EQ(fitted.get(x, y), inside && pages[0].get(x - left, y)) << x << "," << y;
        }
    }
    ASSERT_TRUE(WritePbm(At("wide.pbm"), MakeStrokes(2000, 20, 4)));
    const ToolRun wide = Qfax({"encode", "--fit", "wide.pbm", "wide.tif"});
    EXPECT_TRUE(ExitedWith(wide, 1));
    EXPECT_NE(wide.err.find("wide.pbm: picture is 2000 pixels wide, wider than a 1728-pixel fax "
                            "page and not a fax width (1728, 2048, 2432 and 3456 pixels)"),
              std::string::npos)
        << wide.err;
    EXPECT_FALSE(Exists("wide.tif"));
    // A fax width is kept as it is, without a word.
    const ToolRun b4 = Qfax({"encode", "--fit", "p3.pbm", "b4.tif"});
    EXPECT_TRUE(ExitedWith(b4, 0));
    EXPECT_EQ(b4.err, "");
    EXPECT_EQ(TiffImage("b4.tif"), pages[2]);
}

}  // namespace
}  // namespace qfax::test
