// PDF in and out, the tool run as a process: the PDFs we write against
// qpdf, poppler and mupdf; the PDFs of tiff2pdf, ghostscript and of the
// tests' own making, in every CCITT form, decoded to their pages; damaged
// and hostile PDFs refused or read with a clear word.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/cli/tool_runner.h"
#include "tests/documents/pdf_fixtures.h"
#include "tests/support/lines_without_eols.h"

namespace qfax::test {
namespace {

const std::vector<std::string>& PdfPeers() {
    static const std::vector<std::string> programs = {"qpdf", "pdfimages", "mutool",  "tiff2pdf",
                                                      "gs",   "pnmtops",   "pgmtopbm"};
    return programs;
}

class PdfTest : public CliTest {
  protected:
    void SetUp() override {
        CliTest::SetUp();
        if (IsSkipped()) return;
        if (!HavePrograms(PdfPeers())) {
            GTEST_SKIP() << "qpdf, poppler-utils, mupdf-tools or ghostscript are not installed";
        }
        CopyIn(SamplePagePath(), "page.pbm");
        page = Pbm("page.pbm");
        ASSERT_GT(page.width, 0);
    }
    Bitmap page;
};

// Our PDFs pass qpdf's check, and poppler's and mupdf's image extraction
// gives each page exactly, whatever the coding and bit order of the TIFF
// whose strips were copied.
TEST_F(PdfTest, OurPdfsGiveThePagesToPeers) {
    for (const std::string coding : {"g3", "g3-2d", "g4", "mh"}) {
        for (const bool lsb : {false, true}) {
            const std::string what = coding + (lsb ? " lsb" : " msb");
            std::vector<std::string> encode = {"encode", "--coding", coding, "page.pbm", "p.tif"};
            if (lsb) encode.insert(encode.begin() + 1, "--lsb");
            ASSERT_TRUE(ExitedWith(Qfax(encode), 0)) << what;
            const ToolRun convert = Qfax({"convert", "p.tif", "p.pdf"});
            ASSERT_TRUE(ExitedWith(convert, 0)) << what << Describe(convert);
            EXPECT_EQ(convert.err, "") << what;

            const ToolRun check = Peer("qpdf", {"--check", "p.pdf"});
            EXPECT_TRUE(ExitedWith(check, 0)) << what << Describe(check);
            EXPECT_NE(check.out.find("No syntax or stream encoding errors"), std::string::npos);

            std::filesystem::remove_all(At("poppler"));
            std::filesystem::create_directory(At("poppler"));
            ASSERT_TRUE(ExitedWith(Peer("pdfimages", {"-png", "p.pdf", "poppler/i"}), 0));
            EXPECT_EQ(ThresholdedPng(dir.path, "poppler/i-000.png"), page) << what;

            std::filesystem::remove_all(At("mupdf"));
            std::filesystem::create_directory(At("mupdf"));
            ASSERT_TRUE(ExitedWith(RunProgram("mutool", {"extract", "../p.pdf"}, At("mupdf")), 0));
            const std::vector<std::string> extracted = Files("mupdf");
            ASSERT_EQ(extracted.size(), 1u) << what;
            EXPECT_EQ(ThresholdedPng(dir.path, "mupdf/" + extracted[0]), page) << what;

            ASSERT_TRUE(ExitedWith(Qfax({"decode", "p.pdf", "back.pbm"}), 0)) << what;
            EXPECT_EQ(Pbm("back.pbm"), page) << what;
        }
    }
}

// A G4 TIFF's strip goes into the PDF as it is: poppler's CCITT extraction
// gives back the strip's bytes, and the page is as large as the resolution
// says (204 x 98 dpi pages show at their shape on paper, not resampled).
TEST_F(PdfTest, G4StripBytesAreCopiedAndThePageSizeFollowsTheResolution) {
    ASSERT_TRUE(ExitedWith(Qfax({"encode", "--resolution", "204x98", "page.pbm", "p.tif"}), 0));
    ASSERT_TRUE(ExitedWith(Qfax({"convert", "p.tif", "p.pdf"}), 0));
    ASSERT_TRUE(ExitedWith(Peer("pdfimages", {"-ccitt", "p.pdf", "c"}), 0));
    EXPECT_EQ(ReadFileBytes(At("c-000.ccitt")), TiffStripBytes(At("p.tif"), 0));
    const ToolRun list = Peer("pdfimages", {"-list", "p.pdf"});
    ASSERT_TRUE(ExitedWith(list, 0));
    EXPECT_NE(list.out.find("ccitt"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("  204    98 "), std::string::npos) << list.out;
    const ToolRun info = Qfax({"info", "p.pdf"});
    ASSERT_TRUE(ExitedWith(info, 0));
    EXPECT_EQ(info.out, "p.pdf: PDF page 1 of 1, g4, msb first, " + std::to_string(page.width) +
                            " x " + std::to_string(page.height) + " pixels, 204 x 98 dpi, " +
                            std::to_string(TiffStripBytes(At("p.tif"), 0).size()) +
                            " coded bytes\n");
}

// Pages of several kinds in one PDF, each kind coming back later: every
// page keeps its own size on paper, coding and geometry (what pages alike
// share is never handed to a page of another kind, which may differ from it
// in its height, its resolution or its coding alone).
TEST_F(PdfTest, PagesOfSeveralKindsKeepTheirOwnSizeAndCoding) {
    Bitmap half(page.width, page.height / 2);
    std::copy(page.bits.begin(), page.bits.begin() + long(half.bits.size()), half.bits.begin());
    ASSERT_TRUE(WritePbm(At("half.pbm"), half));
    const std::vector<std::vector<std::string>> encodes = {
        {"--coding", "g4", "page.pbm", "fine.tif"},
        {"--coding", "g4", "--resolution", "204x98", "page.pbm", "std.tif"},
        {"--coding", "g4", "half.pbm", "half.tif"},
        {"--coding", "g3", "page.pbm", "g3.tif"},
        {"--coding", "g3-2d", "page.pbm", "g3-2d.tif"}};
    for (std::vector<std::string> encode : encodes) {
        encode.insert(encode.begin(), "encode");
        ASSERT_TRUE(ExitedWith(Qfax(encode), 0)) << encode.back();
    }
    ASSERT_TRUE(ExitedWith(Qfax({"convert", "fine.tif", "std.tif", "half.tif", "g3.tif",
                                 "g3-2d.tif", "fine.tif", "std.tif", "half.tif", "doc.pdf"}),
                           0));
    EXPECT_TRUE(ExitedWith(Peer("qpdf", {"--check", "doc.pdf"}), 0));

    const std::string full = std::to_string(page.width) + " x " + std::to_string(page.height);
    const std::string halfSize = std::to_string(half.width) + " x " + std::to_string(half.height);
    const std::string lines[] = {"1 of 8, g4, msb first, " + full + " pixels, 204 x 196",
                                 "2 of 8, g4, msb first, " + full + " pixels, 204 x 98",
                                 "3 of 8, g4, msb first, " + halfSize + " pixels, 204 x 196",
                                 "4 of 8, g3, msb first, " + full + " pixels, 204 x 196",
                                 "5 of 8, g3-2d, msb first, " + full + " pixels, 204 x 196",
                                 "6 of 8, g4, msb first, " + full + " pixels, 204 x 196",
                                 "7 of 8, g4, msb first, " + full + " pixels, 204 x 98",
                                 "8 of 8, g4, msb first, " + halfSize + " pixels, 204 x 196"};
    const ToolRun info = Qfax({"info", "doc.pdf"});
    ASSERT_TRUE(ExitedWith(info, 0)) << Describe(info);
    for (const std::string& line : lines) {
        EXPECT_NE(info.out.find("doc.pdf: PDF page " + line + " dpi"), std::string::npos)
            << line << "\n"
            << info.out;
    }
    // poppler reads each image's resolution from the page it is drawn on.
    const ToolRun list = Peer("pdfimages", {"-list", "doc.pdf"});
    ASSERT_TRUE(ExitedWith(list, 0));
    size_t at = list.out.find("-\n");
    for (const int y : {196, 98, 196, 196, 196, 196, 98, 196}) {
        at = list.out.find((y == 98 ? "204    " : "204   ") + std::to_string(y) + " ", at);
        ASSERT_NE(at, std::string::npos) << y << "\n" << list.out;
        ++at;
    }
    ASSERT_TRUE(ExitedWith(Qfax({"decode", "doc.pdf", "back-%d.pbm"}), 0));
    const Bitmap* const expected[] = {&page, &page, &half, &page, &page, &page, &page, &half};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(Pbm("back-" + std::to_string(i + 1) + ".pbm"), *expected[i]) << i + 1;
    }
}

// PDFs that tiff2pdf and ghostscript's pdfwrite make decode to the page.
TEST_F(PdfTest, PeersPdfsDecodeToThePage) {
    for (const std::string coding : {"g3", "g3-2d", "g4"}) {
        ASSERT_TRUE(ExitedWith(Qfax({"encode", "--coding", coding, "page.pbm", "p.tif"}), 0));
        ASSERT_TRUE(ExitedWith(Peer("tiff2pdf", {"-o", "t2p.pdf", "p.tif"}), 0)) << coding;
        ASSERT_TRUE(ExitedWith(Qfax({"decode", "t2p.pdf", "t2p.pbm"}), 0)) << coding;
        EXPECT_EQ(Pbm("t2p.pbm"), page) << coding;
    }
    ASSERT_TRUE(ExitedWith(Peer("pnmtops", {"-noturn", "-nocenter", "page.pbm"}, "page.ps"), 0));
    // pdfwrite's own choice is K = -1. Asked for K = 0 or K = 4 through its
    // image dictionary it writes lines without EOLs or alignment: for K = 0
    // the page, as poppler shows it too; tag bits without EOLs the codec does
    // not read, and the tool says so.
    const std::pair<std::string, std::string> forms[] = {
        {"", ""}, {"0", ""}, {"4", "its lines with tag bits have no EOLs"}};
    for (const auto& [k, warning] : forms) {
        std::vector<std::string> arguments = {"-q",
                                              "-dBATCH",
                                              "-dNOPAUSE",
                                              "-dSAFER",
                                              "-sDEVICE=pdfwrite",
                                              "-dMonoImageFilter=/CCITTFaxEncode",
                                              "-dAutoFilterMonoImages=false",
                                              "-dDownsampleMonoImages=false",
                                              "-o",
                                              "gs.pdf"};
        if (!k.empty()) {
            arguments.push_back("-c");
            arguments.push_back("<< /MonoImageDict << /K " + k + " >> >> setdistillerparams");
            arguments.push_back("-f");
        }
        arguments.push_back("page.ps");
        ASSERT_TRUE(ExitedWith(Peer("gs", arguments), 0)) << k;
        const ToolRun decode = Qfax({"decode", "gs.pdf", "gs.pbm"});
        ASSERT_TRUE(ExitedWith(decode, 0)) << k << Describe(decode);
        if (warning.empty()) {
            EXPECT_EQ(decode.err, "") << k;
            EXPECT_EQ(Pbm("gs.pbm"), page) << k;
            std::filesystem::remove_all(At("poppler"));
            std::filesystem::create_directory(At("poppler"));
            ASSERT_TRUE(ExitedWith(Peer("pdfimages", {"-png", "gs.pdf", "poppler/i"}), 0));
            EXPECT_EQ(ThresholdedPng(dir.path, "poppler/i-000.png"), page) << k;
        } else {
            EXPECT_NE(decode.err.find("qfax: warning: gs.pdf: " + warning), std::string::npos)
                << k << decode.err;
        }
    }
}

struct FormCase {
    std::string name;
    std::string coding;  // how the fixture's data is coded
    FixtureImage image;  // the parameters; data and size filled in
    bool inverted;       // the page shows white on black
};

// Every form of CCITT image a PDF holds, made by the test: each K, EOLs
// and byte alignment, BlackIs1, Decode [1 0], an image mask, FlateDecode
// before CCITTFaxDecode, Columns left to its default.
TEST_F(PdfTest, EveryFormOfCcittImageDecodes) {
    std::vector<FormCase> cases;
    auto add = [&](std::string name, std::string coding, auto set, bool inverted) {
        FormCase c{name, coding, {}, inverted};
        set(c.image);
        cases.push_back(c);
    };
    add(
        "K -1", "g4", [](FixtureImage& i) { i.k = -1; }, false);
    add(
        "K 0 EOLs", "g3", [](FixtureImage& i) { i.endOfLine = true; }, false);
    add(
        "K 0 EOLs unflagged", "g3", [](FixtureImage&) {}, false);
    add(
        "K 0 aligned", "mh", [](FixtureImage& i) { i.byteAlign = true; }, false);
    add(
        "K 4", "g3-2d",
        [](FixtureImage& i) {
            i.k = 4;
            i.endOfLine = true;
        },
        false);
    add(
        "BlackIs1", "g4",
        [](FixtureImage& i) {
            i.k = -1;
            i.blackIs1 = true;
        },
        true);
    add(
        "Decode 1 0", "g4",
        [](FixtureImage& i) {
            i.k = -1;
            i.decodeSwapped = true;
        },
        true);
    add(
        "BlackIs1 and Decode 1 0", "g4",
        [](FixtureImage& i) {
            i.k = -1;
            i.blackIs1 = true;
            i.decodeSwapped = true;
        },
        false);
    add(
        "image mask", "g4",
        [](FixtureImage& i) {
            i.k = -1;
            i.imageMask = true;
        },
        false);
    add(
        "FlateDecode first", "g3",
        [](FixtureImage& i) {
            i.endOfLine = true;
            i.flateFirst = true;
        },
        false);
    Bitmap inverted = page;
    for (int y = 0; y < page.height; ++y) {
        for (int x = 0; x < page.width; ++x) inverted.set(x, y, !page.get(x, y));
    }
    for (FormCase& c : cases) {
        c.image.coded = CodedBytes(dir.path, "page.pbm", c.coding);
        c.image.width = page.width;
        c.image.height = page.height;
        ASSERT_TRUE(WriteFileBytes(At("form.pdf"), MakeFixturePdf({{{c.image}}})));
        const ToolRun decode = Qfax({"decode", "form.pdf", "form.pbm"});
        ASSERT_TRUE(ExitedWith(decode, 0)) << c.name << Describe(decode);
        EXPECT_EQ(decode.err, "") << c.name;
        EXPECT_EQ(Pbm("form.pbm"), c.inverted ? inverted : page) << c.name;
        // A copy into TIFF keeps the coded bytes and shows the same page.
        const ToolRun convert = Qfax({"convert", "form.pdf", "form.tif"});
        ASSERT_TRUE(ExitedWith(convert, 0)) << c.name << Describe(convert);
        EXPECT_EQ(TiffImage("form.tif"), c.inverted ? inverted : page) << c.name;
        EXPECT_EQ(TiffStripBytes(At("form.tif"), 0), c.image.coded) << c.name;
    }

    // Columns left out: 1728, the default.
    CopyIn(QFAX_SOURCE_DIR "/samples/fax_page.pbm", "wide.pbm");
    FixtureImage wide;
    wide.coded = CodedBytes(dir.path, "wide.pbm", "g4");
    wide.width = 1728;
    wide.height = Pbm("wide.pbm").height;
    wide.k = -1;
    wide.writeColumns = false;
    ASSERT_TRUE(WriteFileBytes(At("wide.pdf"), MakeFixturePdf({{{wide}}})));
    ASSERT_TRUE(ExitedWith(Qfax({"decode", "wide.pdf", "wide-back.pbm"}), 0));
    EXPECT_EQ(Pbm("wide-back.pbm"), Pbm("wide.pbm"));
}

// One-dimensional lines with neither EOLs nor byte alignment (K = 0, the
// other parameters left to their defaults) decode to the page, as poppler
// shows them; `info` names them. They are copied into a PDF as they are and
// coded anew for a TIFF or a g3 file, which hold EOLs. Damage in them is
// reported; and lines aligned to bytes in an image that does not say so
// read as it says, damaged, as poppler and mupdf read them.
TEST_F(PdfTest, LinesWithoutEolsDecodeToThePage) {
    FixtureImage image;
    image.coded = CodeLinesWithoutEols(page, true);
    image.width = page.width;
    image.height = page.height;
    ASSERT_TRUE(WriteFileBytes(At("k0.pdf"), MakeFixturePdf({{{image}}})));
    const ToolRun decode = Qfax({"decode", "k0.pdf", "k0.pbm"});
    ASSERT_TRUE(ExitedWith(decode, 0)) << Describe(decode);
    EXPECT_EQ(decode.err, "");
    EXPECT_EQ(Pbm("k0.pbm"), page);
    ASSERT_TRUE(ExitedWith(Peer("pdfimages", {"-png", "k0.pdf", "k0"}), 0));
    EXPECT_EQ(ThresholdedPng(dir.path, "k0-000.png"), page);
    const ToolRun info = Qfax({"info", "k0.pdf"});
    ASSERT_TRUE(ExitedWith(info, 0));
    EXPECT_NE(info.out.find("k0.pdf: PDF page 1 of 1, g3 without EOLs, msb first, "),
              std::string::npos)
        << info.out;

    // Into a PDF: the bytes as they are, with their parameters.
    ASSERT_TRUE(ExitedWith(Qfax({"convert", "k0.pdf", "copy.pdf"}), 0));
    ASSERT_TRUE(ExitedWith(Peer("pdfimages", {"-ccitt", "copy.pdf", "c"}), 0));
    EXPECT_EQ(ReadFileBytes(At("c-000.ccitt")), image.coded);
    ASSERT_TRUE(ExitedWith(Peer("pdfimages", {"-png", "copy.pdf", "copy"}), 0));
    EXPECT_EQ(ThresholdedPng(dir.path, "copy-000.png"), page);
    ASSERT_TRUE(ExitedWith(Qfax({"decode", "copy.pdf", "copy.pbm"}), 0));
    EXPECT_EQ(Pbm("copy.pbm"), page);
    // Into a TIFF and a g3 file: coded anew, with EOLs.
    ASSERT_TRUE(ExitedWith(Qfax({"convert", "k0.pdf", "k0.tif"}), 0));
    EXPECT_EQ(TiffImage("k0.tif"), page);
    EXPECT_NE(TiffStripBytes(At("k0.tif"), 0), image.coded);
    ASSERT_TRUE(ExitedWith(Qfax({"convert", "k0.pdf", "k0.g3"}), 0));
    ASSERT_TRUE(ExitedWith(Qfax({"decode", "k0.g3", "g3.pbm"}), 0));
    EXPECT_EQ(Pbm("g3.pbm"), page);

    // A byte of damage halfway through: decoded on, and reported.
    FixtureImage damaged = image;
    damaged.coded[damaged.coded.size() / 2] ^= 0x5A;
    ASSERT_TRUE(WriteFileBytes(At("damaged.pdf"), MakeFixturePdf({{{damaged}}})));
    const ToolRun hurt = Qfax({"decode", "damaged.pdf", "damaged.pbm"});
    ASSERT_TRUE(ExitedWith(hurt, 0)) << Describe(hurt);
    EXPECT_NE(hurt.err.find("qfax: warning: damaged.pdf: coded data damaged from row "),
              std::string::npos)
        << hurt.err;

    FixtureImage aligned = image;
    aligned.coded = CodedBytes(dir.path, "page.pbm", "mh");
    ASSERT_TRUE(WriteFileBytes(At("mh.pdf"), MakeFixturePdf({{{aligned}}})));
    const ToolRun unsaid = Qfax({"decode", "mh.pdf", "mh.pbm"});
    ASSERT_TRUE(ExitedWith(unsaid, 0)) << Describe(unsaid);
    EXPECT_NE(unsaid.err.find("qfax: warning: mh.pdf: coded data damaged from row "),
              std::string::npos)
        << unsaid.err;
}

// A page without a CCITT image is reported and skipped, exit status 1; the
// other pages are written. Several CCITT images on one page are pages each.
TEST_F(PdfTest, PagesWithoutCcittImagesAreReportedAndSkipped) {
    FixtureImage fax;
    fax.coded = CodedBytes(dir.path, "page.pbm", "g4");
    fax.width = page.width;
    fax.height = page.height;
    fax.k = -1;
    FixtureImage plain;
    plain.ccitt = false;
    plain.width = 8;
    plain.height = 2;
    plain.coded = {0x0F, 0xF0};
    ASSERT_TRUE(
        WriteFileBytes(At("mixed.pdf"), MakeFixturePdf({{{fax}}, {{plain}}, {}, {{fax, fax}}})));
    const ToolRun decode = Qfax({"decode", "mixed.pdf", "m-%d.pbm"});
    EXPECT_TRUE(ExitedWith(decode, 1));
    EXPECT_NE(decode.err.find("qfax: mixed.pdf page 2: holds no CCITT-coded image (1 image of "
                              "another coding)"),
              std::string::npos)
        << decode.err;
    EXPECT_NE(decode.err.find("qfax: mixed.pdf page 3: holds no image"), std::string::npos)
        << decode.err;
    EXPECT_EQ(Files(), (std::vector<std::string>{"coded-g4.raw", "m-1.pbm", "m-4.pbm", "m-5.pbm",
                                                 "mixed.pdf", "page.pbm"}));
    for (const std::string name : {"m-1.pbm", "m-4.pbm", "m-5.pbm"}) EXPECT_EQ(Pbm(name), page);

    const ToolRun info = Qfax({"info", "mixed.pdf"});
    EXPECT_TRUE(ExitedWith(info, 1));
    EXPECT_NE(info.out.find("mixed.pdf: PDF page 4 of 4, image 2 of 2, g4, msb first"),
              std::string::npos)
        << info.out;
}

// Images painted by a form XObject are found there, where the page places
// them; a form that paints itself is followed once.
TEST_F(PdfTest, ImagesInFormsAreFound) {
    FixtureImage fax;
    fax.coded = CodedBytes(dir.path, "page.pbm", "g4");
    fax.width = page.width;
    fax.height = page.height;
    fax.k = -1;
    FixturePage inForm{{fax}, true};
    ASSERT_TRUE(WriteFileBytes(At("form.pdf"), MakeFixturePdf({inForm})));
    const ToolRun info = Qfax({"info", "form.pdf"});
    ASSERT_TRUE(ExitedWith(info, 0)) << Describe(info);
    EXPECT_NE(
        info.out.find("form.pdf: PDF page 1 of 1, g4, msb first, " + std::to_string(page.width) +
                      " x " + std::to_string(page.height) + " pixels, 204 x 196 dpi"),
        std::string::npos)
        << info.out;
    ASSERT_TRUE(ExitedWith(Qfax({"decode", "form.pdf", "form.pbm"}), 0));
    EXPECT_EQ(Pbm("form.pbm"), page);

    // Eight forms, each painting the next forty times: 40^8 paintings of
    // one image, which the reader takes once, at once.
    ASSERT_TRUE(WriteFileBytes(At("fan.pdf"), MakeFormFanPdf(fax, 8, 40)));
    const ToolRun fan = Qfax({"decode", "fan.pdf", "fan.pbm"});
    ASSERT_TRUE(ExitedWith(fan, 0)) << Describe(fan);
    EXPECT_EQ(Pbm("fan.pbm"), page);
}

struct HostileCase {
    std::string name;
    std::vector<uint8_t> bytes;
    int status;
    std::string message;
};

// Damaged and hostile PDFs give a message and a status, never a crash or a
// hang; what can be read of them is read.
TEST_F(PdfTest, DamagedAndHostilePdfsGiveClearMessages) {
    FixtureImage fax;
    fax.coded = CodedBytes(dir.path, "page.pbm", "g4");
    fax.width = page.width;
    fax.height = page.height;
    fax.k = -1;
    const std::vector<uint8_t> good = MakeFixturePdf({{{fax}}, {{fax}}});
    const std::string length = "/Length " + std::to_string(fax.coded.size());
    std::vector<HostileCase> cases;
    auto damaged = [&](std::string name, std::string from, std::string to, int status,
                       std::string message) {
        std::vector<uint8_t> bytes = good;
        ASSERT_TRUE(ReplaceBytes(bytes, from, to)) << name;
        cases.push_back({name, bytes, status, message});
    };
    cases.push_back({"cut in the first image",
                     std::vector<uint8_t>(good.begin(), good.begin() + 600), 1,
                     "cut.pdf: not a readable PDF file"});
    const std::string startxref = "startxref";
    const auto tail = std::search(good.begin(), good.end(), startxref.begin(), startxref.end());
    cases.push_back({"cut after the trailer", std::vector<uint8_t>(good.begin(), tail), 0,
                     "warning: cut.pdf: the PDF file is damaged and was read as far as it could "
                     "be"});
    damaged("short /Length", length, "/Length 99", 0, "the PDF file is damaged");
    damaged("long /Length", length, "/Length 99999999", 0, "the PDF file is damaged");
    damaged("Columns 0", "/Columns " + std::to_string(fax.width), "/Columns 0", 1,
            "cut.pdf page 1: its CCITT image cannot be decoded: its Columns 0 is not a width");
    damaged("Columns 10^9", "/Columns " + std::to_string(fax.width), "/Columns 1000000000", 1,
            "its Columns 1000000000 is not a width the codec decodes");
    damaged("Rows and Height huge", "/Height " + std::to_string(fax.height), "/Height 99999999", 1,
            "too large");
    damaged("page tree loop", "/Type /Page ", "/Type /Pages /Kids [ 1 0 R 2 0 R 3 0 R ] ", 1,
            "cut.pdf: the PDF's pages cannot be read (PDF (object 3 0): Loop detected");
    cases.push_back({"not a PDF after its signature",
                     {'%', 'P', 'D', 'F', '-', '1', '.', '4'},
                     1,
                     "cut.pdf: not a readable PDF file"});
    for (const HostileCase& c : cases) {
        ASSERT_TRUE(WriteFileBytes(At("cut.pdf"), c.bytes));
        const ToolRun decode = Qfax({"decode", "cut.pdf", "cut-%d.pbm"});
        EXPECT_TRUE(ExitedWith(decode, c.status)) << c.name << Describe(decode);
        EXPECT_NE(decode.err.find(c.message), std::string::npos) << c.name << "\n" << decode.err;
        const ToolRun info = Qfax({"info", "cut.pdf"});
        EXPECT_TRUE(ExitedWith(info, c.status)) << c.name << Describe(info);
    }

    // Encrypted documents are refused.
    ASSERT_TRUE(WriteFileBytes(At("plain.pdf"), good));
    ASSERT_TRUE(ExitedWith(
        Peer("qpdf", {"--encrypt", "", "owner", "256", "--", "plain.pdf", "locked.pdf"}), 0));
    const ToolRun locked = Qfax({"decode", "locked.pdf", "locked-%d.pbm"});
    EXPECT_TRUE(ExitedWith(locked, 1));
    EXPECT_NE(locked.err.find("qfax: locked.pdf: encrypted PDF: qfax does not read encrypted "
                              "documents"),
              std::string::npos)
        << locked.err;
    EXPECT_FALSE(Exists("locked-1.pbm"));
}

}  // namespace
}  // namespace qfax::test
