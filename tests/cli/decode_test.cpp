// qfax info and qfax decode, run as a process on files made by libtiff's and
// netpbm's tools and by the tool itself.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/cli/tool_runner.h"
#include "tests/support/corpus.h"
#include "tests/support/tiff_oracle.h"
#include "tests/support/tiled_tiff.h"

namespace qfax::test {
namespace {

// Checks what the info and decode commands print, write and return as exit status. Inputs are
// copied from the test data or made on the spot by the tool itself, libtiff's and netpbm's
// programs, or the test's own writers. The info tests compare the printed line word for word, with
// CodedBytesOf summing a TIFF's strip or tile sizes where the count is not fixed. The decode tests
// read the output back as a bitmap and compare it with the source page; FirstDifferentRow gives -1
// when the two agree.
uint64_t CodedBytesOf(const std::string& path) {
    TiffPieces pieces;
    EXPECT_TRUE(ReadTiffPieces(path, pieces)) << path;
    uint64_t total = 0;
    for (uint32_t count : pieces.byteCounts) total += count;
    return total;
}

using InfoTest = CliTest;

// Three files go into one run, so this also checks that the lines come in the order of the
// arguments and that nothing reaches the error stream.
TEST_F(InfoTest, HeaderedFilesOneLineEach) {
    CopyIn(std::string(QFAX_TESTDATA_DIR) + "/fax_sample_g4.fax", "g4.fax");
    CopyIn(std::string(QFAX_TESTDATA_DIR) + "/fax_sample_g3_lsb.fax", "g3.fax");
    ASSERT_TRUE(ExitedWith(
        Qfax({"encode", "--coding", "g3", "--resolution", "200x100", SamplePagePath(), "ours.fax"}),
        0));
    const ToolRun run = Qfax({"info", "g4.fax", "g3.fax", "ours.fax"});
    ASSERT_TRUE(ExitedWith(run, 0));
    // The header takes 512 bytes and info counts the coded data after it. The size is measured
    // because it depends on the tool's own encoder.
    const uint64_t ours = ReadFileBytes(At("ours.fax")).size() - 512;
    EXPECT_EQ(run.out,
              "g4.fax: headered fax file, g4, msb first, 1001 x 613 pixels, 204 x 196 dpi, "
              "4816 coded bytes\n"
              "g3.fax: headered fax file, g3, lsb first, 1001 x 613 pixels, 204 x 196 dpi, "
              "15045 coded bytes\n"
              "ours.fax: headered fax file, g3, msb first, 1001 x 613 pixels, 200 x 100 dpi, " +
                  std::to_string(ours) + " coded bytes\n");
    EXPECT_EQ(run.err, "");
}

// One tiffcp run and the words it should lead to: the options, then the coding, bit order and
// strip or tile layout as info prints them.
struct TiffLayoutCase {
    std::vector<std::string> tiffcp;
    std::string coding;
    std::string order;
    std::string layout;
};

// The piece counts follow from 1001 x 613 pixels: 64 rows a strip gives 9 full strips and one of
// 37 rows, so 10; tiles of 256x256 need 4 across and 3 down, so 12. A strip height of 1000 exceeds
// the page and leaves 1 strip.
TEST_F(InfoTest, TiffStripsTilesAndBitOrder) {
    MakeUncompressedSample("plain.tif");
    // clang-format off
    const TiffLayoutCase cases[] = {
        {{"-c", "g4", "-r", "613"}, "g4", "msb first", "1 strip"},
        {{"-c", "g3", "-r", "64"}, "g3", "msb first", "10 strips of 64 rows"},
        {{"-c", "g3:2d", "-f", "lsb2msb", "-r", "1000"}, "g3-2d", "lsb first", "1 strip"},
        {{"-c", "g4", "-t", "-w", "256", "-l", "256"}, "g4", "msb first", "12 tiles of 256x256"},
        {{"-c", "none", "-r", "64"}, "uncompressed", "msb first", "10 strips of 64 rows"},
    };
    // clang-format on
    for (const TiffLayoutCase& c : cases) {
        std::vector<std::string> arguments = c.tiffcp;
        // tiffcp takes its options first, then the input, then the output.
        arguments.push_back("plain.tif");
        arguments.push_back("page.tif");
        ASSERT_TRUE(ExitedWith(Peer("tiffcp", arguments), 0));
        const ToolRun run = Qfax({"info", "page.tif"});
        ASSERT_TRUE(ExitedWith(run, 0)) << c.layout;
        EXPECT_EQ(run.out, "page.tif: TIFF page 1 of 1, " + c.coding + ", " + c.order +
                               ", 1001 x 613 pixels, 204 x 196 dpi, " +
                               std::to_string(CodedBytesOf(At("page.tif"))) + " coded bytes in " +
                               c.layout + "\n");
    }
}

// Pages of different codings in one file must each get their own line, numbered from 1, and a tag
// set on one page must not show up on its neighbours.
TEST_F(InfoTest, MultiPageTiffOneLinePerPageWithTags) {
    MakeUncompressedSample("plain.tif");
    ASSERT_TRUE(ExitedWith(Peer("tiffcp", {"-c", "g4", "-r", "613", "plain.tif", "a.tif"}), 0));
    ASSERT_TRUE(ExitedWith(Peer("tiffcp", {"-c", "g3", "-r", "613", "plain.tif", "b.tif"}), 0));
    // Tag 274 is Orientation. It is set before the files are joined, so page 2 carries it and
    // pages 1 and 3 do not.
    ASSERT_TRUE(ExitedWith(Peer("tiffset", {"-s", "274", "3", "b.tif"}), 0));
    ASSERT_TRUE(ExitedWith(Peer("tiffcp", {"a.tif", "b.tif", "a.tif", "three.tif"}), 0));
    const ToolRun run = Qfax({"info", "three.tif"});
    ASSERT_TRUE(ExitedWith(run, 0));
    // The sizes come from the one-page files, so the test relies on tiffcp giving the same coded
    // sizes in the joined file.
    const std::string a = std::to_string(CodedBytesOf(At("a.tif")));
    const std::string b = std::to_string(CodedBytesOf(At("b.tif")));
    EXPECT_EQ(run.out,
              "three.tif: TIFF page 1 of 3, g4, msb first, 1001 x 613 pixels, 204 x 196 dpi, " + a +
                  " coded bytes in 1 strip\n"
                  "three.tif: TIFF page 2 of 3, g3, msb first, 1001 x 613 pixels, 204 x 196 dpi, " +
                  b +
                  " coded bytes in 1 strip, orientation 3\n"
                  "three.tif: TIFF page 3 of 3, g4, msb first, 1001 x 613 pixels, 204 x 196 dpi, " +
                  a + " coded bytes in 1 strip\n");
}

// Raw data carries no header, so coding and width come from the options. Without --height the 613
// rows have to be found from the data itself; with --height 100 the line shows 100 rows but still
// counts the whole file's bytes.
TEST_F(InfoTest, RawDataWithCodingGiven) {
    ASSERT_TRUE(ExitedWith(Peer("pbmtog3", {"-nofixedwidth", SamplePagePath()}, "page.g3"), 0));
    ASSERT_TRUE(ExitedWith(
        Peer("pbmtog3", {"-nofixedwidth", "-reversebits", SamplePagePath()}, "lsb.g3"), 0));
    // Reversing the bits within bytes does not change their number, so this one size serves for
    // lsb.g3 too.
    const std::string size = std::to_string(ReadFileBytes(At("page.g3")).size());
    struct Case {
        std::vector<std::string> arguments;
        std::string line;
    } cases[] = {
        {{"--coding", "g3", "--width", "1001", "page.g3"},
         "page.g3: raw fax data (as given), g3, msb first, 1001 x 613 pixels, 204 x 196 dpi, " +
             size + " coded bytes"},
        {{"--coding", "g3", "--width", "1001", "--lsb", "--resolution", "204x98", "lsb.g3"},
         "lsb.g3: raw fax data (as given), g3, lsb first, 1001 x 613 pixels, 204 x 98 dpi, " +
             size + " coded bytes"},
        {{"--coding", "g3", "--width", "1001", "--height", "100", "page.g3"},
         "page.g3: raw fax data (as given), g3, msb first, 1001 x 100 pixels, 204 x 196 dpi, " +
             size + " coded bytes"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments = {"info"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const ToolRun run = Qfax(arguments);
        ASSERT_TRUE(ExitedWith(run, 0));
        EXPECT_EQ(run.out, c.line + "\n");
    }
}

// Every container decodes to the page's pixels, as PBM and as PNG.
TEST_F(CliTest, EveryContainerDecodesToPbmAndPng) {
    const Bitmap page = Pbm(SamplePagePath());
    // Stops here if the sample page could not be read, so that no output is compared with an empty
    // picture.
    ASSERT_GT(page.width, 0);
    MakeUncompressedSample("plain.tif");
    ASSERT_TRUE(ExitedWith(Peer("tiffcp", {"-c", "g4", "plain.tif", "page.tif"}), 0));
    ASSERT_TRUE(ExitedWith(Peer("pbmtog3", {"-nofixedwidth", SamplePagePath()}, "page.g3"), 0));
    CopyIn(std::string(QFAX_TESTDATA_DIR) + "/fax_sample_g4.fax", "g4.fax");
    CopyIn(std::string(QFAX_TESTDATA_DIR) + "/fax_sample_g3_lsb.fax", "g3.fax");
    // The file name is last in each list, after any options, so that input.back() can name the
    // case in a failure message.
    const std::vector<std::vector<std::string>> inputs = {
        {"page.tif"}, {"g4.fax"}, {"g3.fax"}, {"--coding", "g3", "--width", "1001", "page.g3"}};
    for (const std::vector<std::string>& input : inputs) {
        for (const std::string extension : {".pbm", ".png"}) {
            std::vector<std::string> arguments = {"decode"};
            arguments.insert(arguments.end(), input.begin(), input.end());
            // No format option is passed: the extension of the output name decides between PBM and
            // PNG.
            arguments.push_back("out" + extension);
            const ToolRun run = Qfax(arguments);
            ASSERT_TRUE(ExitedWith(run, 0)) << input.back() << extension;
            EXPECT_EQ(run.err, "");
            const Bitmap decoded = extension == ".pbm" ? Pbm("out.pbm") : Png("out.png");
            EXPECT_EQ(FirstDifferentRow(decoded, page), -1) << input.back() << extension;
        }
    }
}

// TIFFs that libtiff's own tools code decode to the picture that libtiff
// itself decodes (tiffcp -c none), in every coding, strips, tiles and both
// fill orders.
TEST_F(CliTest, TiffcpFilesDecodeLikeTiffcpNone) {
    MakeUncompressedSample("plain.tif");
    const Bitmap page = Pbm(SamplePagePath());
    const std::vector<std::string> codings = {"g3", "g3:2d", "g3:2d:fill", "g4"};
    // The empty layout leaves the strip height to tiffcp, and "-r 1" puts every row in a strip of
    // its own. The tiles overhang the page: four of 256 cover 1024 columns where the page has
    // 1001, so the excess has to be dropped.
    const std::vector<std::vector<std::string>> layouts = {{},
                                                           {"-r", "64"},
                                                           {"-r", "1"},
                                                           {"-t", "-w", "256", "-l", "256"},
                                                           {"-t", "-w", "512", "-l", "128"}};
    // Four codings, two bit orders and five layouts make 40 coded files, each decoded by both
    // libtiff and the tool.
    for (const std::string& coding : codings) {
        for (const bool lsb : {false, true}) {
            for (const std::vector<std::string>& layout : layouts) {
                std::vector<std::string> arguments = {"-c", coding};
                if (lsb) arguments.insert(arguments.end(), {"-f", "lsb2msb"});
                arguments.insert(arguments.end(), layout.begin(), layout.end());
                arguments.insert(arguments.end(), {"plain.tif", "coded.tif"});
                std::string what = coding + (lsb ? " lsb2msb" : "");
                for (const std::string& word : layout) what += " " + word;
                ASSERT_TRUE(ExitedWith(Peer("tiffcp", arguments), 0)) << what;
                ASSERT_TRUE(ExitedWith(Peer("tiffcp", {"-c", "none", "coded.tif", "none.tif"}), 0));
                const Bitmap reference = TiffImage("none.tif");
                // The reference is checked against the page first, so a failure here points to how
                // the file was made or read by libtiff and not to the tool's decoder.
                ASSERT_EQ(FirstDifferentRow(reference, page), -1) << what;

                const ToolRun run = Qfax({"decode", "coded.tif", "out.pbm"});
                ASSERT_TRUE(ExitedWith(run, 0)) << what;
                EXPECT_EQ(run.err, "") << what;
                EXPECT_EQ(FirstDifferentRow(Pbm("out.pbm"), reference), -1) << what;
            }
        }
    }
}

// Compression 2 (byte-aligned lines): libtiff's tools cannot write it; the
// corpus holds libtiff-made files.
class CliCorpusTest : public CliTest, public CorpusTest {};

TEST_P(CliCorpusTest, CorpusRleTiffsDecode) {
    const std::vector<std::string> pages = GetParam().Pages();
    int decoded = 0;
    for (const std::string& pbm : pages) {
        // Swaps the four characters of the extension for the TIFF's: "a.pbm" becomes "a.rle.tif"
        // in the same place.
        const std::string tif = pbm.substr(0, pbm.size() - 4) + ".rle.tif";
        // A page without such a TIFF reads as no bytes and is passed over; the count below keeps
        // this from hiding a corpus that has none.
        if (ReadFileBytes(tif).empty()) continue;
        const ToolRun run = Qfax({"decode", tif, "out.pbm"});
        ASSERT_TRUE(ExitedWith(run, 0)) << tif;
        EXPECT_EQ(FirstDifferentRow(Pbm("out.pbm"), Pbm(pbm)), -1) << tif;
        ++decoded;
    }
    // Without this the test would pass when every page was skipped.
    EXPECT_GT(decoded, 0);
}

INSTANTIATE_CORPUS_TESTS(CliCorpusTest);

// In a min-is-black TIFF a 0 bit is black, the reverse of the usual fax polarity. The decoded
// picture must match the page and not its negative, and info must name the polarity.
TEST_F(CliTest, MinIsBlackTiffsDecodeAsSeen) {
    const Bitmap page = Pbm(SamplePagePath());
    ASSERT_TRUE(
        ExitedWith(Peer("pamtotiff", {"-none", "-minisblack", SamplePagePath()}, "black.tif"), 0));
    for (const std::string coding : {"g3", "g3:2d", "g4"}) {
        ASSERT_TRUE(ExitedWith(Peer("tiffcp", {"-c", coding, "black.tif", "coded.tif"}), 0));
        const ToolRun info = Qfax({"info", "coded.tif"});
        EXPECT_NE(info.out.find(", min-is-black"), std::string::npos) << info.out;
        ASSERT_TRUE(ExitedWith(Qfax({"decode", "coded.tif", "out.png"}), 0)) << coding;
        EXPECT_EQ(FirstDifferentRow(Png("out.png"), page), -1) << coding;
    }
}

// The stored rows of each orientation are made from the page by tiffcrop's
// rotations and flips (clockwise, as its manual says), so that the picture
// the orientation shows is the page itself.
TEST_F(CliTest, OrientationTagsAreHonoured) {
    const Bitmap page = Pbm(SamplePagePath());
    MakeUncompressedSample("plain.tif");
    struct Case {
        // The value for tag 274. It tells how to turn the stored rows for viewing, so the steps
        // apply the opposite turn: for 6 the rows are stored turned 270 degrees clockwise, and
        // showing them adds 90, which makes a full turn. Values 5 to 8 swap the sides, so 1001 x
        // 613 is stored as 613 x 1001.
        int orientation;
        std::vector<std::vector<std::string>> steps;  // tiffcrop runs, one after another
        // clang-format off
    } cases[] = {
        {1, {}},
        {2, {{"-F", "horiz"}}},
        {3, {{"-R", "180"}}},
        {4, {{"-F", "vert"}}},
        {5, {{"-R", "90"}, {"-F", "horiz"}}},
        {6, {{"-R", "270"}}},
        {7, {{"-R", "270"}, {"-F", "horiz"}}},
        {8, {{"-R", "90"}}},
    };
    // clang-format on
    for (const Case& c : cases) {
        // Each case starts again from the upright page; otherwise the turns of the case before
        // would add up.
        CopyIn(At("plain.tif"), "stored.tif");
        for (const std::vector<std::string>& step : c.steps) {
            std::vector<std::string> arguments = step;
            arguments.insert(arguments.end(), {"stored.tif", "next.tif"});
            ASSERT_TRUE(ExitedWith(Peer("tiffcrop", arguments), 0));
            // The result becomes the input of the next step, so a rotation and a flip are applied
            // in the order listed.
            CopyIn(At("next.tif"), "stored.tif");
        }
        ASSERT_TRUE(ExitedWith(Peer("tiffcp", {"-c", "g4", "stored.tif", "coded.tif"}), 0));
        // The tag is set last, on the finished file, so that tiffcrop and tiffcp work on the rows
        // without it.
        ASSERT_TRUE(ExitedWith(
            Peer("tiffset", {"-s", "274", std::to_string(c.orientation), "coded.tif"}), 0));
        ASSERT_TRUE(ExitedWith(Qfax({"decode", "coded.tif", "out.pbm"}), 0)) << c.orientation;
        EXPECT_EQ(FirstDifferentRow(Pbm("out.pbm"), page), -1) << "orientation " << c.orientation;
    }
}

// Builds pages.tif with three pages: the sample page, a small picture, and the sample page again.
// The middle page differs in size and content from its neighbours, so a wrong page number or a
// page written twice shows up in the comparison.
class MultiPageTest : public CliTest {
  protected:
    Bitmap page;
    Bitmap small;

    void SetUp() override {
        CliTest::SetUp();
        // A skip in the base SetUp returns from that function alone, so it has to be tested here
        // before any tool is run.
        if (IsSkipped()) return;
        page = Pbm(SamplePagePath());
        small = MakeStrokes(40, 30, 7);
        ASSERT_TRUE(WritePbm(At("small.pbm"), small));
        MakeUncompressedSample("plain.tif");
        // The small page is coded by the tool itself and the other two by tiffcp, so the joined
        // file mixes their codings.
        ASSERT_TRUE(ExitedWith(Qfax({"encode", "small.pbm", "small.tif"}), 0));
        ASSERT_TRUE(ExitedWith(Peer("tiffcp", {"-c", "g4", "plain.tif", "a.tif"}), 0));
        ASSERT_TRUE(ExitedWith(Peer("tiffcp", {"-c", "g3:2d", "plain.tif", "b.tif"}), 0));
        ASSERT_TRUE(ExitedWith(Peer("tiffcp", {"a.tif", "small.tif", "b.tif", "pages.tif"}), 0));
    }
};

// Numbers start at 1 and stop at the last page, hence the check that page-4.pbm is absent.
TEST_F(MultiPageTest, EveryPageByThePlaceholder) {
    const ToolRun run = Qfax({"decode", "pages.tif", "page-%d.pbm"});
    ASSERT_TRUE(ExitedWith(run, 0));
    EXPECT_EQ(FirstDifferentRow(Pbm("page-1.pbm"), page), -1);
    EXPECT_EQ(FirstDifferentRow(Pbm("page-2.pbm"), small), -1);
    EXPECT_EQ(FirstDifferentRow(Pbm("page-3.pbm"), page), -1);
    EXPECT_FALSE(Exists("page-4.pbm"));

    // %03d pads the number to three digits and %% stands for one percent sign, so page 2 goes to
    // "p002-%.png".
    ASSERT_TRUE(ExitedWith(Qfax({"decode", "pages.tif", "p%03d-%%.png"}), 0));
    EXPECT_EQ(FirstDifferentRow(Png("p002-%.png"), small), -1);
    EXPECT_TRUE(Exists("p001-%.png"));
    EXPECT_TRUE(Exists("p003-%.png"));
}

// Three pages cannot share one output name. The run must fail with status 1 and leave no file, not
// even one holding the first page.
TEST_F(MultiPageTest, WithoutPlaceholderNothingIsWritten) {
    const ToolRun run = Qfax({"decode", "pages.tif", "out.png"});
    EXPECT_TRUE(ExitedWith(run, 1));
    EXPECT_NE(run.err.find("pages.tif: has 3 pages: give an output name with a page number "
                           "placeholder such as page-%d.png"),
              std::string::npos)
        << run.err;
    EXPECT_FALSE(Exists("out.png"));
}

// The pattern applies to a single page as well: %02d turns into 01 and is not kept as text.
TEST_F(MultiPageTest, OnePageInputTakesPageOneOfThePattern) {
    ASSERT_TRUE(ExitedWith(Qfax({"decode", "small.tif", "one-%02d.pbm"}), 0));
    EXPECT_EQ(FirstDifferentRow(Pbm("one-01.pbm"), small), -1);
}

// A name with % is a page name pattern: one %d or %0Nd, %% for a percent
// sign, nothing else. It is never used as a format.
TEST_F(MultiPageTest, BadPatternsAreRefusedBeforeAnyWork) {
    // The list of files is taken before the runs and compared after them, which shows that a
    // refused name leaves nothing behind.
    const std::vector<std::string> before = Files();
    // Among these are a second number, other conversions, a width without a leading zero, a zero
    // or two-digit width, and flags, precision or length letters. "a-%%d.pbm" and "a-%%.pbm" are
    // well formed but hold no page number, and "a-%.pbm" has a percent sign with nothing valid
    // after it.
    const char* patterns[] = {"a-%d-%d.pbm", "a-%s.pbm",   "a-%n.pbm",    "a-%x.png",   "a-%5d.pbm",
                              "a-%-3d.pbm",  "a-%00d.pbm", "a-%010d.pbm", "a-%.3d.pbm", "a-%ld.pbm",
                              "a-%%d.pbm",   "a-%%.pbm",   "a-%.pbm",     "a-%*d.pbm"};
    for (const char* pattern : patterns) {
        const ToolRun run = Qfax({"decode", "pages.tif", pattern});
        // Status 2 marks a bad command line, unlike the 1 given when a good name does not suit a
        // file of several pages.
        EXPECT_TRUE(ExitedWith(run, 2)) << pattern;
        EXPECT_NE(run.err.find(std::string("output name ") + pattern), std::string::npos)
            << pattern << ": " << run.err;
    }
    EXPECT_EQ(Files(), before);
}

// With -o the names are built from the input names, so a percent sign in them, or in the directory
// "out%d", is plain text. The three-page input gets -1 to -3 added, while the one-page input keeps
// its bare name.
TEST_F(MultiPageTest, BatchNamesKeepPercentSignsOfInputNames) {
    CopyIn(At("pages.tif"), "50%off.tif");
    const ToolRun run =
        Qfax({"decode", "-o", "out%d", "--format", "pbm", "50%off.tif", "small.tif"});
    ASSERT_TRUE(ExitedWith(run, 0));
    EXPECT_EQ(Files("out%d"), (std::vector<std::string>{"50%off-1.pbm", "50%off-2.pbm",
                                                        "50%off-3.pbm", "small.pbm"}));
    EXPECT_EQ(FirstDifferentRow(Pbm("out%d/50%off-2.pbm"), small), -1);
}

// netpbm's Group 3 files: EOLs and RTC, reversed bits, byte-aligned EOLs,
// lines of the page's width or padded to 1728 pixels.
TEST_F(CliTest, PbmtoG3FilesDecodeWithCodingG3) {
    const Bitmap page = Pbm(SamplePagePath());
    // What a page padded to 1728 pixels should decode to: the sample page at the left and 727
    // white columns to its right.
    Bitmap padded(1728, page.height);
    for (int y = 0; y < page.height; ++y) {
        for (int x = 0; x < page.width; ++x) padded.set(x, y, page.get(x, y));
    }
    // The pbmtog3 options that make the file, the matching decode options, and the picture
    // expected. Files made without -nofixedwidth are 1728 pixels wide and are decoded without
    // --width, which also checks that this is the tool's default.
    struct Case {
        std::vector<std::string> pbmtog3;
        std::vector<std::string> qfax;
        const Bitmap* expected;
        // clang-format off
    } cases[] = {
        {{"-nofixedwidth"}, {"--width", "1001"}, &page},
        {{"-nofixedwidth", "-reversebits"}, {"--width", "1001", "--lsb"}, &page},
        {{"-nofixedwidth", "-align8"}, {"--width", "1001"}, &page},
        {{}, {}, &padded},
        {{"-reversebits"}, {}, &padded},
    };
    // clang-format on
    for (const Case& c : cases) {
        std::vector<std::string> arguments = c.pbmtog3;
        arguments.push_back(SamplePagePath());
        ASSERT_TRUE(ExitedWith(Peer("pbmtog3", arguments, "page.g3"), 0));
        std::vector<std::string> decode = {"decode", "--coding", "g3"};
        decode.insert(decode.end(), c.qfax.begin(), c.qfax.end());
        decode.insert(decode.end(), {"page.g3", "out.pbm"});
        const ToolRun run = Qfax(decode);
        // The options joined into one text, to name the case when a check fails.
        std::string what;
        for (const std::string& word : c.pbmtog3) what += word + " ";
        ASSERT_TRUE(ExitedWith(run, 0)) << what;
        EXPECT_EQ(run.err, "") << what;
        EXPECT_EQ(FirstDifferentRow(Pbm("out.pbm"), *c.expected), -1) << what;
    }
}

// A file cut short decodes: the rows before the cut are the page's, the rest
// white, a warning says how many, and the exit status is 0.
TEST_F(CliTest, TruncatedFilesDecodeWithDamageWarning) {
    const Bitmap page = Pbm(SamplePagePath());
    for (const std::string coding : {"g3", "g4"}) {
        ASSERT_TRUE(
            ExitedWith(Qfax({"encode", "--coding", coding, SamplePagePath(), "whole.fax"}), 0));
        std::vector<uint8_t> bytes = ReadFileBytes(At("whole.fax"));
        // Keeps the 512-byte header whole and cuts the coded data in half, so the file still
        // declares its full size. With 4816 coded bytes, 512 + 2408 = 2920 would remain.
        bytes.resize(512 + (bytes.size() - 512) / 2);
        ASSERT_TRUE(WriteFileBytes(At("cut.fax"), bytes));
        ASSERT_TRUE(
            ExitedWith(Qfax({"encode", "--coding", coding, SamplePagePath(), "whole.raw"}), 0));
        bytes = ReadFileBytes(At("whole.raw"));
        // A raw file has no header to spare, so a third of all its bytes is kept.
        bytes.resize(bytes.size() / 3);
        ASSERT_TRUE(WriteFileBytes(At("cut.raw"), bytes));
    }
    std::vector<uint8_t> strip = TiffEncodeStrip(page, TiffCoding::G4, false);
    ASSERT_FALSE(strip.empty());
    strip.resize(strip.size() / 4);
    // The tags describe the full page in one strip while the strip holds a quarter of its data, so
    // the decoder meets the end of the data long before the last row.
    ASSERT_TRUE(WriteRawTiff(At("cut.tif"), page.width, page.height, false, uint32_t(page.width),
                             uint32_t(page.height), kTiffG4, 0, false, {strip}));

    // The raw file needs --height: with no header, nothing else says that 613 rows were meant and
    // that some are lacking.
    const std::vector<std::vector<std::string>> inputs = {
        {"cut.fax"},
        {"cut.tif"},
        {"--coding", "g4", "--width", "1001", "--height", "613", "cut.raw"}};
    for (const std::vector<std::string>& input : inputs) {
        std::vector<std::string> arguments = {"decode"};
        arguments.insert(arguments.end(), input.begin(), input.end());
        arguments.push_back("out.pbm");
        const ToolRun run = Qfax(arguments);
        ASSERT_TRUE(ExitedWith(run, 0)) << input.back();
        const Bitmap decoded = Pbm("out.pbm");
        ASSERT_EQ(decoded.height, page.height) << input.back();
        // The index of the first differing row is also the number of rows that match from the top.
        // A value of -1 would mean the cut changed nothing, and 0 that no row survived; the check
        // below refuses both.
        const int kept = FirstDifferentRow(decoded, page);
        ASSERT_GT(kept, 0) << input.back();
        // Counts the blank rows from the bottom up, stopping at the first row with a black pixel.
        int white = 0;
        for (int y = decoded.height - 1; y >= 0; --y, ++white) {
            bool blank = true;
            for (size_t i = 0; i < decoded.stride(); ++i) blank &= decoded.row(y)[i] == 0;
            if (!blank) break;
        }
        // Matching rows and white rows together must cover the page. If the first difference is at
        // row 300 of 613, the 313 rows from there down must be white; one garbled row at 300 would
        // leave 312, and 612 falls short. The sum may exceed the height, since blank rows of the
        // page itself can count on both sides.
        EXPECT_GE(kept + white, decoded.height) << input.back() << ": damage before the cut";
        EXPECT_NE(run.err.find("qfax: warning: " + input.back() + ": coded data "),
                  std::string::npos)
            << run.err;
        // For the TIFF the general warning above is enough; the wording about padded lines is
        // asked of the other two inputs.
        if (input.back() != "cut.tif") {
            EXPECT_NE(run.err.find("lines padded with white"), std::string::npos) << run.err;
        }
    }
}

}  // namespace
}  // namespace qfax::test
