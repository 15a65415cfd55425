// qfax encode, run as a process: every container and coding back through
// our decoder, libtiff's tools and netpbm.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/cli/tool_runner.h"

namespace qfax::test {
namespace {

// Runs the encoder as a process on a sample page and on small made-up pictures, then reads the
// result back and compares it with the source. EveryContainerAndCoding() lists the combinations as
// EncodeCase values; the round-trip test turns each into command lines and Name() labels its
// failures. Where libtiff's or netpbm's programs can read the output they decode it too, so a
// mistake shared by our encoder and decoder would still show. Further tests cover defaults, the
// threshold for PNGs, interlacing and batches. Output names are reused from case to case, so every
// case encodes before it decodes.
struct EncodeCase {
    std::string output;  // the file name: its extension picks the container
    std::string coding;
    std::vector<std::string> options;  // --lsb, --strip-rows, --tile
};

// Labels a failed check with what is needed to repeat the case, for example "page.tif g4 --lsb
// --tile 256x128".
std::string Name(const EncodeCase& c) {
    std::string name = c.output + " " + c.coding;
    for (const std::string& option : c.options) name += " " + option;
    return name;
}

// Each bit order gives 5 raw, 2 headered and 4 x 3 = 12 TIFF cases: 19, and 38 for both orders.
// --lsb must stay the first option of a case, because the round-trip test looks for it at
// options[0] alone.
std::vector<EncodeCase> EveryContainerAndCoding() {
    std::vector<EncodeCase> cases;
    for (const bool lsb : {false, true}) {
        std::vector<std::string> order;
        if (lsb) order.push_back("--lsb");
        for (const std::string coding : {"g3", "g3-2d", "g4", "g3-2d-noeol", "mh"}) {
            cases.push_back({"page.raw", coding, order});
        }
        // The tool refuses other codings in a headered file, so only these two can make the round
        // trip.
        for (const std::string coding : {"g3", "g4"}) cases.push_back({"page.fax", coding, order});
        // g3-2d-noeol is left out: the tool refuses to put it in a TIFF.
        for (const std::string coding : {"g3", "g3-2d", "g4", "mh"}) {
            // The empty layout leaves the choice to the encoder. On the 1001 x 613 sample, 64-row
            // strips give nine full strips and a last one of 37 rows; 256x128 tiles give 4 across
            // and 5 down, with the right and bottom ones reaching past the picture.
            for (const std::vector<std::string>& layout : std::vector<std::vector<std::string>>{
                     {}, {"--strip-rows", "64"}, {"--tile", "256x128"}}) {
                std::vector<std::string> options = order;
                options.insert(options.end(), layout.begin(), layout.end());
                cases.push_back({"page.tif", coding, options});
            }
        }
    }
    return cases;
}

// The round trip PBM -> container -> PBM gives the page back; TIFFs pass
// tiffinfo -D without a word of complaint and libtiff decodes them to the
// page; netpbm's g3topbm reads our Group 3 files.
TEST_F(CliTest, EveryContainerAndCodingRoundTrips) {
    const Bitmap page = Pbm(SamplePagePath());
    ASSERT_GT(page.width, 0);
    for (const EncodeCase& c : EveryContainerAndCoding()) {
        // The check for an empty list comes first, since a case with default order and layout has
        // no options[0] to read.
        const bool lsb = !c.options.empty() && c.options[0] == "--lsb";
        std::vector<std::string> encode = {"encode", "--coding", c.coding};
        encode.insert(encode.end(), c.options.begin(), c.options.end());
        encode.insert(encode.end(), {SamplePagePath(), c.output});
        const ToolRun encoded = Qfax(encode);
        ASSERT_TRUE(ExitedWith(encoded, 0)) << Name(c);
        // The sample is narrower than a fax page: coded as it is, with a word.
        EXPECT_EQ(encoded.err, "qfax: warning: " + SamplePagePath() +
                                   ": picture is 1001 pixels wide, not a fax width (1728, 2048, "
                                   "2432 and 3456 pixels); --fit pads a narrower one to 1728\n")
            << Name(c);

        // TIFF and headered files get no options: they describe themselves, and --coding or
        // --width given for them is an error.
        std::vector<std::string> decode = {"decode"};
        if (c.output == "page.raw") {
            // Headerless data: the height is where the data ends.
            decode.insert(decode.end(), {"--coding", c.coding, "--width", "1001"});
            // Raw data has no field that records its bit order, so the decoder must be told the
            // one used for encoding.
            if (lsb) decode.push_back("--lsb");
        }
        decode.insert(decode.end(), {c.output, "back.pbm"});
        const ToolRun decoded = Qfax(decode);
        ASSERT_TRUE(ExitedWith(decoded, 0)) << Name(c);
        // Silence is part of the check: a warning about damaged rows or padded lines would leave
        // the exit status at 0.
        EXPECT_EQ(decoded.err, "") << Name(c);
        EXPECT_EQ(FirstDifferentRow(Pbm("back.pbm"), page), -1) << Name(c);

        if (c.output == "page.tif") {
            const ToolRun info = Peer("tiffinfo", {"-D", "page.tif"});
            ASSERT_TRUE(ExitedWith(info, 0)) << Name(c);
            EXPECT_EQ(info.err, "") << Name(c);
            EXPECT_EQ(info.out.find("Warning"), std::string::npos) << Name(c) << info.out;
            // tiffcp decodes the page and stores it uncompressed, so the comparison below judges
            // libtiff's reading of our codes and not our own.
            const ToolRun plain = Peer("tiffcp", {"-c", "none", "page.tif", "none.tif"});
            ASSERT_TRUE(ExitedWith(plain, 0)) << Name(c);
            EXPECT_EQ(plain.err, "") << Name(c);
            EXPECT_EQ(FirstDifferentRow(TiffImage("none.tif"), page), -1) << Name(c);
        }
        // Only the one-dimensional coding goes to g3topbm. It writes its picture to standard
        // output, which is caught in netpbm.pbm, and needs -reversebits for data coded lsb first.
        if (c.output == "page.raw" && c.coding == "g3") {
            std::vector<std::string> g3topbm;
            if (lsb) g3topbm.push_back("-reversebits");
            g3topbm.push_back("page.raw");
            const ToolRun netpbm = Peer("g3topbm", g3topbm, "netpbm.pbm");
            ASSERT_TRUE(ExitedWith(netpbm, 0)) << Name(c) << netpbm.err;
            EXPECT_EQ(FirstDifferentRow(Pbm("netpbm.pbm"), page), -1) << Name(c);
        }
    }
}

TEST_F(CliTest, EncodeDefaultsAndResolution) {
    const Bitmap page = Pbm(SamplePagePath());
    // .g3 files are Group 3 by default, everything else Group 4; resolution
    // 204 x 196 unless given.
    ASSERT_TRUE(ExitedWith(Qfax({"encode", SamplePagePath(), "page.g3"}), 0));
    // The coding is stated here, not guessed: had the encoder picked Group 4 for the .g3 name,
    // reading it as g3 would not give the page back.
    ASSERT_TRUE(
        ExitedWith(Qfax({"decode", "--coding", "g3", "--width", "1001", "page.g3", "a.pbm"}), 0));
    EXPECT_EQ(FirstDifferentRow(Pbm("a.pbm"), page), -1);
    ASSERT_TRUE(ExitedWith(Qfax({"encode", SamplePagePath(), "page.tif"}), 0));
    // The two figures differ so that a swap of horizontal and vertical resolution would show up as
    // 150 x 300.
    ASSERT_TRUE(
        ExitedWith(Qfax({"encode", "--resolution", "300x150", SamplePagePath(), "fine.tif"}), 0));
    // The extension .bin names no container, so --container has to; the coding is still left to
    // the default.
    ASSERT_TRUE(
        ExitedWith(Qfax({"encode", "--container", "fax", SamplePagePath(), "page.bin"}), 0));
    const ToolRun info = Qfax({"info", "page.tif", "fine.tif", "page.bin"});
    ASSERT_TRUE(ExitedWith(info, 0));
    EXPECT_NE(info.out.find(
                  "page.tif: TIFF page 1 of 1, g4, msb first, 1001 x 613 pixels, 204 x 196 dpi"),
              std::string::npos)
        << info.out;
    EXPECT_NE(info.out.find(
                  "fine.tif: TIFF page 1 of 1, g4, msb first, 1001 x 613 pixels, 300 x 150 dpi"),
              std::string::npos)
        << info.out;
    EXPECT_NE(info.out.find(
                  "page.bin: headered fax file, g4, msb first, 1001 x 613 pixels, 204 x 196 dpi"),
              std::string::npos)
        << info.out;
}

// Grey and colour PNGs become black where their luminance is below half
// intensity; transparent pixels count as white.
TEST_F(CliTest, GreyAndColourPngsAreThresholdedAtHalfIntensity) {
    // Six grey pixels in one row, a byte each. The values 127 and 128 sit on either side of the
    // threshold, so a limit that is off by one changes the expected "###...".
    const std::string grey = "P5\n6 1\n255\n";
    std::vector<uint8_t> pgm(grey.begin(), grey.end());
    for (const uint8_t value : {0, 1, 127, 128, 200, 255}) pgm.push_back(value);
    ASSERT_TRUE(WriteFileBytes(At("grey.pgm"), pgm));
    // Five pixels of three bytes each. By the luminances listed below, 76, 29 and 127 turn black
    // while 150 and 226 turn white, which gives "#.#.#".
    const std::string colour = "P6\n5 1\n255\n";
    std::vector<uint8_t> ppm(colour.begin(), colour.end());
    // Pure red (luminance 76), pure green (150), pure blue (29), yellow (226), mid grey 127.
    for (const uint8_t value : {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 0, 127, 127, 127}) {
        ppm.push_back(value);
    }
    ASSERT_TRUE(WriteFileBytes(At("colour.ppm"), ppm));
    // Black everywhere, its alpha the grey ramp: over white, alpha 128 and up
    // is darker than half.
    std::vector<uint8_t> black(grey.begin(), grey.end());
    // Appends six zero bytes, one black pixel for each alpha value. Laid over white, a black pixel
    // shows as 255 - alpha: alpha 127 gives 128, white, and alpha 128 gives 127, black, hence
    // "...###".
    black.resize(black.size() + 6, 0);
    ASSERT_TRUE(WriteFileBytes(At("black.pgm"), black));
    ASSERT_TRUE(ExitedWith(Peer("pnmtopng", {"grey.pgm"}, "grey.png"), 0));
    ASSERT_TRUE(ExitedWith(Peer("pnmtopng", {"colour.ppm"}, "colour.png"), 0));
    ASSERT_TRUE(ExitedWith(Peer("pnmtopng", {"-alpha=grey.pgm", "black.pgm"}, "alpha.png"), 0));

    struct Case {
        std::string png;
        std::string black;  // one letter a pixel: # black, . white
    } cases[] = {{"grey.png", "###..."}, {"colour.png", "#.#.#"}, {"alpha.png", "...###"}};
    for (const Case& c : cases) {
        ASSERT_TRUE(ExitedWith(Qfax({"encode", c.png, "out.g4"}), 0)) << c.png;
        // The raw Group 4 file does not say how wide it is, so the width comes from the length of
        // the expected string: 6, 5 and 6 pixels.
        const int width = int(c.black.size());
        ASSERT_TRUE(ExitedWith(Qfax({"decode", "--coding", "g4", "--width", std::to_string(width),
                                     "out.g4", "out.pbm"}),
                               0));
        const Bitmap decoded = Pbm("out.pbm");
        ASSERT_EQ(decoded.width, width) << c.png;
        ASSERT_EQ(decoded.height, 1) << c.png;
        // The row is spelled out in the same letters as the expectation, so that a failure prints
        // the whole row instead of one wrong pixel.
        std::string seen;
        for (int x = 0; x < width; ++x) seen += decoded.get(x, 0) ? '#' : '.';
        EXPECT_EQ(seen, c.black) << c.png;
    }
}

// A colour page, interlaced or not, becomes the page it shows.
TEST_F(CliTest, ColourPngPagesInterlacedOrNot) {
    const Bitmap page = Pbm(SamplePagePath());
    const std::string head =
        "P6\n" + std::to_string(page.width) + " " + std::to_string(page.height) + "\n255\n";
    std::vector<uint8_t> ppm(head.begin(), head.end());
    for (int y = 0; y < page.height; ++y) {
        for (int x = 0; x < page.width; ++x) {
            const bool black = page.get(x, y);
            // Dark red (luminance 30) and pale yellow (232).
            const uint8_t rgb[3] = {uint8_t(black ? 100 : 255), uint8_t(black ? 0 : 255),
                                    uint8_t(black ? 0 : 200)};
            ppm.insert(ppm.end(), rgb, rgb + 3);
        }
    }
    ASSERT_TRUE(WriteFileBytes(At("page.ppm"), ppm));
    // An interlaced PNG stores its pixels in seven passes, so a row is complete only after several
    // of them. Both forms must still lead to the same page.
    for (const bool interlaced : {false, true}) {
        std::vector<std::string> arguments;
        if (interlaced) arguments.push_back("-interlace");
        arguments.push_back("page.ppm");
        ASSERT_TRUE(ExitedWith(Peer("pnmtopng", arguments, "page.png"), 0));
        ASSERT_TRUE(ExitedWith(Qfax({"encode", "page.png", "page.fax"}), 0)) << interlaced;
        ASSERT_TRUE(ExitedWith(Qfax({"decode", "page.fax", "back.pbm"}), 0));
        EXPECT_EQ(FirstDifferentRow(Pbm("back.pbm"), page), -1) << (interlaced ? "interlaced" : "");
    }
}

TEST_F(CliTest, EncodeBatchIntoFolder) {
    const Bitmap page = Pbm(SamplePagePath());
    // The second picture has another size and other content, so outputs exchanged between the two
    // workers would be noticed.
    const Bitmap strokes = MakeStrokes(333, 77, 3);
    ASSERT_TRUE(WritePbm(At("strokes.pbm"), strokes));
    CopyIn(SamplePagePath(), "page.pbm");
    const ToolRun run = Qfax({"encode", "-j", "2", "-o", "faxes", "page.pbm", "strokes.pbm"});
    ASSERT_TRUE(ExitedWith(run, 0));
    // In a batch the names are derived: the input's extension gives way to that of the container,
    // TIFF unless told otherwise. The exact list also shows that nothing else was left in the
    // folder.
    EXPECT_EQ(Files("faxes"), (std::vector<std::string>{"page.tif", "strokes.tif"}));
    EXPECT_NE(run.err.find("2 files, 2 pages"), std::string::npos) << run.err;
    EXPECT_EQ(FirstDifferentRow(TiffImage("faxes/page.tif"), page), -1);
    EXPECT_EQ(FirstDifferentRow(TiffImage("faxes/strokes.tif"), strokes), -1);

    // For raw output the derived extension follows the coding, so g3 data from page.pbm becomes
    // page.g3.
    ASSERT_TRUE(ExitedWith(
        Qfax({"encode", "--container", "raw", "--coding", "g3", "-o", "raw", "page.pbm"}), 0));
    EXPECT_EQ(Files("raw"), (std::vector<std::string>{"page.g3"}));
}

}  // namespace
}  // namespace qfax::test
