// What the tool says about bad input and bad arguments, and its batches.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/cli/tool_runner.h"
#include "tests/support/corpus.h"
#include "tests/support/machine.h"

namespace qfax::test {
namespace {

// Checks how the tool fails and how it works through many files at once. A table of ErrorCase rows
// pairs a command line with its exit status and a part of its message, and one loop runs them all
// against a folder prepared beforehand, whose list of files must not change. The batch tests then
// mix good and bad inputs, look at the progress output with and without a terminal, and make
// output names collide. Last, a test run over corpus folders compares the files written by one
// worker thread with those written by four.
struct ErrorCase {
    std::vector<std::string> arguments;
    // 2 where the command line is refused as such, 1 where the failure appears later. The same
    // clash can be either: --strip-rows with out.fax gives 1 when only the file name picks the
    // container, and 2 when --container fax states it.
    int status;
    std::string message;  // a part of standard error
};

// Every failure is a message and a status, never a crash or a sanitizer
// report, and no output file is left behind.
TEST_F(CliTest, BadInputAndArgumentsGiveClearMessages) {
    // 300 letters x: readable bytes that begin like neither a PBM nor a PNG.
    ASSERT_TRUE(WriteFileBytes(At("text.txt"), std::vector<uint8_t>(300, 'x')));
    ASSERT_TRUE(WriteFileBytes(At("empty.fax"), {}));
    // A packed row of 99 pixels takes 13 bytes, so 99 rows need 1287; the file holds a single one.
    ASSERT_TRUE(
        WriteFileBytes(At("short.pbm"), {'P', '4', '\n', '9', '9', ' ', '9', '9', '\n', 0}));
    // The header claims about 210 thousand million pixels and two follow. The tool must answer
    // that the data is short, and not fail in trying to make room for such a picture.
    const std::string huge = "P1\n199999 1048576\n0 1";
    ASSERT_TRUE(WriteFileBytes(At("huge.pbm"), std::vector<uint8_t>(huge.begin(), huge.end())));
    // A headered fax file that claims no rows.
    std::vector<uint8_t> header(512 + 16, 0);
    // Only these five bytes are set. The rest of the 512-byte header, and the 16 bytes after it,
    // stay zero.
    header[0] = header[1] = 0xDC;
    header[8] = 100;
    header[12] = 4;
    header[13] = 1;
    ASSERT_TRUE(WriteFileBytes(At("norows.fax"), header));
    CopyIn(SamplePagePath(), "page.pbm");
    ASSERT_TRUE(ExitedWith(Qfax({"encode", "page.pbm", "page.g4"}), 0));
    // The extension .pbm names no container for encode, so this run must fail; with --container
    // tiff the next one succeeds. The result is a TIFF whose name is also valid as decode's OUT,
    // which lets the case "decode tiff.pbm tiff.pbm" get past the check of the extension and reach
    // the refusal to replace the input.
    ASSERT_TRUE(ExitedWith(Qfax({"encode", "page.pbm", "tiff.pbm"}), 1));
    ASSERT_TRUE(ExitedWith(Qfax({"encode", "--container", "tiff", "page.pbm", "tiff.pbm"}), 0));
    // Kept for the end of the test, to show that the refused decode onto this file left its bytes
    // alone.
    const std::vector<uint8_t> tiff = ReadFileBytes(At("tiff.pbm"));
    std::filesystem::create_directory(At("folder"));

    // clang-format off
    const ErrorCase cases[] = {
        {{"decode", "missing.tif", "out.png"}, 1, "qfax: missing.tif: file cannot be opened for reading"},
        {{"info", "missing.fax"}, 1, "qfax: missing.fax: file cannot be opened for reading"},
        {{"encode", "missing.pbm", "out.tif"}, 1, "qfax: missing.pbm: file cannot be opened for reading"},
        {{"decode", "folder", "out.png"}, 1, "qfax: folder: file cannot be opened for reading"},
        {{"decode", "--coding", "g4", "--width", "1728", "empty.fax", "out.png"}, 1,
         "qfax: empty.fax: no coded lines found"},
        {{"decode", "page.pbm", "out.png"}, 1, "qfax: page.pbm: a netpbm picture, not a fax file"},
        {{"encode", "text.txt", "out.tif"}, 1, "qfax: text.txt: not a PBM or PNG picture"},
        {{"encode", "short.pbm", "out.tif"}, 1, "qfax: short.pbm: PBM pixel data is short"},
        {{"encode", "huge.pbm", "out.tif"}, 1, "qfax: huge.pbm: PBM pixel data is short"},
        {{"decode", "norows.fax", "out.png"}, 1, "qfax: norows.fax: header says: picture has no pixels"},
        {{"encode", "page.pbm", "out.jpg"}, 1, "output name must end in .tif, .pdf, .fax, .g3, .g4 or .raw"},
        {{"encode", "--coding", "g3-2d", "page.pbm", "out.fax"}, 1,
         "a headered fax file holds g3 or g4 coding only"},
        {{"encode", "--coding", "g3-2d-noeol", "page.pbm", "out.tif"}, 1,
         "TIFF holds g3, g3-2d, g4 or mh coding only"},
        {{"encode", "page.pbm", "nofolder/out.tif"}, 1, "nofolder/out.tif: file cannot be opened or created"},
        {{"decode", "page.g4", "nofolder/out.png"}, 1,
         "nofolder/out.png: file cannot be opened or created for writing"},
        {{"encode", "--container", "raw", "page.pbm", "./page.pbm"}, 1,
         "qfax: ./page.pbm: the output would replace the input"},
        {{"decode", "tiff.pbm", "tiff.pbm"}, 1, "qfax: tiff.pbm: the output would replace the input"},
        {{}, 2, "A subcommand is required"},
        {{"split", "a", "b"}, 2, "qfax: unknown command split: the commands are info, decode, encode and convert"},
        {{"convert", "a", "b"}, 2, "OUT must end in .tif, .pdf, .fax, .g3, .g4, .raw, .png or .pbm"},
        {{"decode", "--bogus", "a", "b.png"}, 2, "--bogus"},
        {{"decode", "page.pbm"}, 2, "qfax: decode needs IN and OUT"},
        {{"decode", "a.tif", "b.tif", "c.png"}, 2, "several inputs need -o DIR"},
        {{"decode", "a.tif", "out.jpg"}, 2, "OUT must end in .png or .pbm"},
        {{"decode", "--coding", "g5", "a", "b.png"}, 2, "--coding: g5 not in"},
        {{"decode", "--width", "200000", "--coding", "g4", "a", "b.png"}, 2, "--width"},
        {{"decode", "-j", "0", "a", "b.png"}, 2, "--jobs"},
        {{"encode", "--tile", "100x100", "page.pbm", "out.tif"}, 2, "tile size must be WxH"},
        {{"encode", "--tile", "256x256", "--strip-rows", "8", "page.pbm", "out.tif"}, 2, "excludes"},
        {{"encode", "--strip-rows", "8", "page.pbm", "out.fax"}, 1,
         "--strip-rows and --tile apply to TIFF output only"},
        {{"encode", "--container", "fax", "--strip-rows", "8", "page.pbm", "out.fax"}, 2,
         "--strip-rows and --tile apply to TIFF output only"},
        {{"encode", "--resolution", "0x0", "page.pbm", "out.tif"}, 2, "resolution must be XxY"},
        {{"encode", "--resolution", "204x196x3", "page.pbm", "out.tif"}, 2, "resolution must be XxY"},
    };
    // clang-format on
    const std::vector<std::string> before = Files();
    // The list of files was taken after the last input was made, so whatever a case adds or
    // removes shows up. The checks inside are EXPECTs: one failing row does not keep the others
    // from running.
    for (const ErrorCase& c : cases) {
        std::string what;
        for (const std::string& word : c.arguments) what += word + " ";
        const ToolRun run = Qfax(c.arguments);
        EXPECT_TRUE(ExitedWith(run, c.status)) << what;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << what << "\n" << run.err;
        EXPECT_FALSE(run.err.empty()) << what;
        EXPECT_EQ(Files(), before) << what << ": a file was left behind";
    }
    // An unchanged list of names does not prove unchanged contents. The two files that cases name
    // as both input and output are therefore read again; one of those cases spells its output
    // ./page.pbm, so comparing the names as text would not have caught it.
    EXPECT_EQ(Pbm("page.pbm"), Pbm(SamplePagePath()));
    EXPECT_EQ(ReadFileBytes(At("tiff.pbm")), tiff);
}

TEST_F(CliTest, VersionAndHelpOfEverySubcommand) {
    const ToolRun version = Qfax({"--version"});
    ASSERT_TRUE(ExitedWith(version, 0));
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(version.out.rfind("qfax ", 0), 0u) << version.out;
    for (const std::string command : {"info", "decode", "encode"}) {
        const ToolRun help = Qfax({command, "--help"});
        ASSERT_TRUE(ExitedWith(help, 0)) << command;
        EXPECT_NE(help.out.find("--coding"), std::string::npos) << help.out;
    }
    // The help has to mention the two things a user cannot guess: the page number placeholder for
    // files of several pages, and the threshold that turns grey into black or white.
    EXPECT_NE(Qfax({"decode", "--help"}).out.find("page-%d.png"), std::string::npos);
    EXPECT_NE(Qfax({"encode", "--help"}).out.find("half"), std::string::npos);
}

// One bad file is reported and the rest are done; the exit status says that
// not all succeeded. Without a terminal the progress is plain lines.
TEST_F(CliTest, BatchGoesOnAfterAFailure) {
    const Bitmap page = Pbm(SamplePagePath());
    ASSERT_TRUE(ExitedWith(Qfax({"encode", SamplePagePath(), "a.tif"}), 0));
    ASSERT_TRUE(ExitedWith(Qfax({"encode", "--coding", "g3", SamplePagePath(), "b.fax"}), 0));
    // A little-endian TIFF header whose first directory is said to lie at offset 0x7FFFFFFF, far
    // beyond the eight bytes of the file.
    ASSERT_TRUE(WriteFileBytes(At("bad.tif"), {'I', 'I', 42, 0, 0xFF, 0xFF, 0xFF, 0x7F}));
    // The two bad inputs stand between the good ones, so b.fax is decoded only if the batch
    // carries on after them.
    const ToolRun run = Qfax({"decode", "-j", "3", "-o", "out", "--format", "pbm", "a.tif",
                              "missing.tif", "bad.tif", "b.fax"});
    EXPECT_TRUE(ExitedWith(run, 1));
    // Failed inputs must not leave an empty or partial picture in the folder.
    EXPECT_EQ(Files("out"), (std::vector<std::string>{"a.pbm", "b.pbm"}));
    EXPECT_EQ(FirstDifferentRow(Pbm("out/a.pbm"), page), -1);
    EXPECT_EQ(FirstDifferentRow(Pbm("out/b.pbm"), page), -1);
    EXPECT_NE(run.err.find("qfax: missing.tif: file cannot be opened for reading"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("qfax: bad.tif: "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("] a.tif -> out/a.pbm"), std::string::npos) << run.err;
    // The file count includes the failed inputs, the page count only what was decoded: one page
    // each from a.tif and b.fax.
    EXPECT_NE(run.err.find("4 files, 2 pages in "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("; 2 failed"), std::string::npos) << run.err;
}

// On a terminal the batch shows a bar: files and pages done, pages per
// second, time left. `script` gives the tool a terminal.
TEST_F(CliTest, BatchDrawsProgressBarOnTerminal) {
    if (!HavePrograms({"script"})) GTEST_SKIP() << "script (util-linux) is not installed";
    if (std::string why; !HavePseudoTerminal(why)) GTEST_SKIP() << why;
    ASSERT_TRUE(ExitedWith(Qfax({"encode", SamplePagePath(), "a.tif"}), 0));
    CopyIn(At("a.tif"), "b.tif");
    // script takes the command as a single string, so the tool's path and its arguments are joined
    // here instead of being passed as a list.
    const std::string command = std::string(QFAX_TOOL) + " decode -j 2 -o out a.tif b.tif";
    // -e makes script return the status of the command; without it the check below would not see
    // the tool fail. The typescript goes to /dev/null, and the tool's terminal output arrives on
    // script's standard output, which is why the bar is looked for in run.out and not in run.err.
    const ToolRun run = Peer("script", {"-qec", command, "/dev/null"});
    ASSERT_TRUE(ExitedWith(run, 0));
    EXPECT_NE(run.out.find("] 2/2 files, 2 pages, "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(" pages/s, "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(" left"), std::string::npos) << run.out;
    // The bar replaces the plain line for each file that a batch prints without a terminal.
    EXPECT_EQ(run.out.find("-> out/"), std::string::npos) << run.out;
    EXPECT_EQ(Files("out"), (std::vector<std::string>{"a.png", "b.png"}));
}

// Two inputs of the same name in different folders: the second is refused
// rather than written over the first.
TEST_F(CliTest, BatchRefusesCollidingOutputNames) {
    std::filesystem::create_directory(At("x"));
    std::filesystem::create_directory(At("y"));
    ASSERT_TRUE(ExitedWith(Qfax({"encode", SamplePagePath(), "x/p.tif"}), 0));
    ASSERT_TRUE(WritePbm(At("small.pbm"), MakeStrokes(64, 20, 1)));
    ASSERT_TRUE(ExitedWith(Qfax({"encode", "small.pbm", "y/p.tif"}), 0));
    const ToolRun run = Qfax({"decode", "-o", "out", "x/p.tif", "y/p.tif"});
    EXPECT_TRUE(ExitedWith(run, 1));
    EXPECT_NE(run.err.find("y/p.tif: its output name is taken"), std::string::npos) << run.err;
    // The first input given keeps the name: the picture is the sample page and not the 64 x 20 one
    // from y.
    EXPECT_EQ(Png("out/p.png"), Pbm(SamplePagePath()));

    // Page 1 of a two-page "two.tif" would be two-1.png, the picture of
    // "two-1.tif": the one-page input keeps the name, with any thread count.
    ASSERT_TRUE(ExitedWith(Peer("tiffcp", {"x/p.tif", "y/p.tif", "two.tif"}), 0));
    CopyIn(At("y/p.tif"), "two-1.tif");
    // two.tif comes first among the arguments and still loses the name, so neither the order given
    // nor the thread that finishes first may decide it.
    for (const std::string jobs : {"1", "2"}) {
        const ToolRun clash =
            Qfax({"decode", "-j", jobs, "-o", "clash" + jobs, "two.tif", "two-1.tif"});
        EXPECT_TRUE(ExitedWith(clash, 1));
        EXPECT_NE(clash.err.find("two.tif page 1: clash" + jobs +
                                 "/two-1.png: the name is taken by the picture of another input"),
                  std::string::npos)
            << clash.err;
        // Page 1 of two.tif is the sample page, so finding the small picture here shows that it
        // came from two-1.tif.
        EXPECT_EQ(Png("clash" + jobs + "/two-1.png"), Pbm("small.pbm"));
        // Only the colliding page is refused; page 2 of two.tif, the small picture as well, is
        // still written.
        EXPECT_EQ(Png("clash" + jobs + "/two-2.png"), Pbm("small.pbm"));
    }
}

// A batch over the corpus's TIFFs gives the same files with four worker
// threads as with one.
class CliCorpusBatch : public CliTest, public CorpusTest {};

// The test parameter names a corpus folder and says whether it is large. Each thread count writes
// to a folder of its own, out1 or out4, and the two are compared afterwards.
TEST_P(CliCorpusBatch, CorpusBatchSameWithFourThreadsAsWithOne) {
    const std::string corpus = GetParam().dir;
    std::vector<std::string> inputs;
    for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
        if (entry.path().extension() == ".tif") inputs.push_back(entry.path().string());
    }
    // A directory is listed in no set order. Sorting gives both runs the same arguments and makes
    // the choice of every fourth file below repeatable.
    std::sort(inputs.begin(), inputs.end());
    if (ReducedRun() && GetParam().large) {
        // Under the sanitizers: every fourth file, enough for four threads.
        std::vector<std::string> some;
        for (size_t i = 0; i < inputs.size(); i += 4) some.push_back(inputs[i]);
        inputs = some;
    }
    // Fewer files would hardly keep four threads busy. After the thinning above, a large corpus
    // needs at least 29 TIFFs to leave 8.
    ASSERT_GE(inputs.size(), 8u);
    for (const std::string jobs : {"1", "4"}) {
        std::vector<std::string> arguments = {"decode",     "-j",       jobs, "-o",
                                              "out" + jobs, "--format", "pbm"};
        arguments.insert(arguments.end(), inputs.begin(), inputs.end());
        const ToolRun run = Qfax(arguments);
        ASSERT_TRUE(ExitedWith(run, 0)) << jobs;
    }
    const std::vector<std::string> names = Files("out1");
    // One picture for each input: an input of several pages, or two inputs with the same output
    // name, would break this.
    ASSERT_EQ(names.size(), inputs.size());
    // The lists must agree before the loop, which takes its names from out1 and opens the same
    // ones in out4.
    ASSERT_EQ(Files("out4"), names);
    for (const std::string& name : names) {
        EXPECT_EQ(ReadFileBytes(At("out1/" + name)), ReadFileBytes(At("out4/" + name))) << name;
        // Every corpus TIFF decodes to its page.
        const std::string page = corpus + "/" + name.substr(0, name.find('.')) + ".pbm";
        // The source page is named by what stands before the first dot, not the last, so TIFFs
        // with further parts in their names can share one page: a.x.pbm and a.y.pbm are both
        // compared with a.pbm. Equal output from both runs could still be equally wrong, hence
        // this second comparison.
        EXPECT_EQ(FirstDifferentRow(Pbm("out4/" + name), Pbm(page)), -1) << name;
    }
}

// A TEST_P body does not run until it is instantiated with parameters.
INSTANTIATE_CORPUS_TESTS(CliCorpusBatch);

}  // namespace
}  // namespace qfax::test
