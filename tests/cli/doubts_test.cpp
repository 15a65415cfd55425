// Headerless data whose coding the tool recognised: what the probe doubts
// of its reading is said, by info and decode alike, unless the options
// given settle it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/cli/tool_runner.h"

namespace qfax::test {
namespace {

struct DoubtCase {
    std::vector<std::string> arguments;
    std::vector<std::string> messages;  // parts of standard error; none: it stays empty
    std::vector<std::string> absent;    // parts it must not hold
};

const char* const kWidthDoubt =
    ": the width of 1728 pixels is a guess: the page decodes alike wider (a white right "
    "margin); give --width if it is another";
const char* const kCodingDoubt =
    ": the coding g3, msb first is a guess: the data decodes as cleanly in another coding or "
    "bit order; give --coding (and --lsb or --msb) if it is another";
const char* const kDamagedDoubt =
    ": no coding decodes the data to its end without damage: it is damaged or cut, or not g4, "
    "msb first, 1728 pixels wide (--coding says how it is coded)";

class DoubtTest : public CliTest {
  protected:
    void Encode(const Bitmap& picture, const std::string& coding, const std::string& name) {
        ASSERT_TRUE(WritePbm(At("picture.pbm"), picture));
        ASSERT_TRUE(ExitedWith(Qfax({"encode", "--coding", coding, "picture.pbm", name}), 0));
    }
};

TEST_F(DoubtTest, TheProbesDoubtsAreSaid) {
    // A page whose right edge holds black: its width is fixed.
    Bitmap page = MakeStrokes(1728, 120, 3);
    for (int y = 10; y < 40; ++y) page.set(1727, y, true);
    Encode(page, "g4", "page.g4");
    // Strokes left of a white margin: any wider width decodes alike.
    Bitmap margin(1728, 120);
    for (int i = 0; i < 300; ++i) {
        const int x = i * 397 % 1190, y = i * 53 % 110;
        for (int a = 0; a < 10; ++a) margin.set(x, y + a, true);
    }
    Encode(margin, "g4", "margin.g4");
    // One line: Group 3 with and without tag bits read it alike.
    Bitmap line(1728, 1);
    for (int x = 100; x < 300; ++x) line.set(x, 0, true);
    Encode(line, "g3", "line.g3");
    // Two bytes damaged three quarters into the page.
    std::vector<uint8_t> damaged = ReadFileBytes(At("page.g4"));
    damaged[damaged.size() * 3 / 4] ^= 0xFF;
    damaged[damaged.size() * 3 / 4 + 1] ^= 0x5A;
    ASSERT_TRUE(WriteFileBytes(At("damaged.g4"), damaged));

    const std::string guess = "is a guess";
    const std::string noClean = "no coding decodes";
    // clang-format off
    const DoubtCase cases[] = {
        {{"info", "page.g4"}, {}, {}},
        {{"decode", "page.g4", "out.pbm"}, {}, {}},
        {{"info", "margin.g4"}, {std::string("qfax: warning: margin.g4") + kWidthDoubt + "\n"}, {}},
        {{"decode", "margin.g4", "out.png"}, {std::string("qfax: warning: margin.g4") + kWidthDoubt}, {}},
        // A width given settles the width; a coding given settles the coding.
        {{"decode", "--width", "1728", "margin.g4", "out.pbm"}, {}, {}},
        {{"info", "line.g3"}, {std::string("qfax: warning: line.g3") + kCodingDoubt + "\n"}, {}},
        {{"decode", "--coding", "g3", "line.g3", "out.pbm"}, {}, {}},
        {{"decode", "damaged.g4", "out.pbm"},
         {std::string("qfax: warning: damaged.g4") + kDamagedDoubt + "\n",
          "qfax: warning: damaged.g4: coded data damaged from row "}, {guess}},
        {{"info", "damaged.g4"}, {std::string("qfax: warning: damaged.g4") + kDamagedDoubt}, {}},
        {{"decode", "--coding", "g4", "damaged.g4", "out.pbm"},
         {"qfax: warning: damaged.g4: coded data damaged from row "}, {noClean, guess}},
    };
    // clang-format on
    for (const DoubtCase& c : cases) {
        std::string what;
        for (const std::string& word : c.arguments) what += word + " ";
        const ToolRun run = Qfax(c.arguments);
        EXPECT_TRUE(ExitedWith(run, 0)) << what;
        if (c.messages.empty()) {
            EXPECT_EQ(run.err, "") << what;
        }
        for (const std::string& message : c.messages) {
            EXPECT_NE(run.err.find(message), std::string::npos) << what << "\n" << run.err;
        }
        for (const std::string& text : c.absent) {
            EXPECT_EQ(run.err.find(text), std::string::npos) << what << "\n" << run.err;
        }
    }
}

}  // namespace
}  // namespace qfax::test
