// PNG output at each compression level: the same pixels and resolution
// whatever the level, smaller files for more effort, levels out of range
// refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/cli/tool_runner.h"

namespace qfax::test {
namespace {

using PngLevelTest = CliTest;

TEST_F(PngLevelTest, EveryLevelGivesThePageAndItsResolution) {
    CopyIn(SamplePagePath(), "page.pbm");
    ASSERT_TRUE(ExitedWith(Qfax({"encode", "--resolution", "200x100", "page.pbm", "page.tif"}), 0));
    const Bitmap page = Pbm("page.pbm");
    std::vector<size_t> sizes;
    for (const std::string level : {"0", "1", "6", "12"}) {
        const std::string png = "level-" + level + ".png";
        const ToolRun run = Qfax({"decode", "--png-level", level, "page.tif", png});
        ASSERT_TRUE(ExitedWith(run, 0)) << level;
        EXPECT_EQ(run.err, "") << level;
        EXPECT_EQ(FirstDifferentRow(Png(png), page), -1) << level;
        sizes.push_back(ReadFileBytes(At(png)).size());
        // The resolution goes into the PNG and back out of it (the tool
        // reads its own PNG through libspng).
        ASSERT_TRUE(ExitedWith(Qfax({"encode", png, "back.tif"}), 0)) << level;
        const ToolRun info = Qfax({"info", "back.tif"});
        EXPECT_NE(info.out.find(", 200 x 100 dpi, "), std::string::npos) << level << info.out;
    }
    // Stored rows are the largest; the highest level the smallest.
    EXPECT_GT(sizes[0], sizes[1]);
    EXPECT_GE(sizes[1], sizes[2]);
    EXPECT_GE(sizes[2], sizes[3]);
    // The default is level 6.
    ASSERT_TRUE(ExitedWith(Qfax({"decode", "page.tif", "default.png"}), 0));
    EXPECT_EQ(ReadFileBytes(At("default.png")), ReadFileBytes(At("level-6.png")));
    for (const std::string level : {"-1", "13", "x"}) {
        const ToolRun run = Qfax({"decode", "--png-level", level, "page.tif", "bad.png"});
        EXPECT_TRUE(ExitedWith(run, 2)) << level;
        EXPECT_NE(run.err.find("--png-level"), std::string::npos) << level << run.err;
        EXPECT_FALSE(Exists("bad.png")) << level;
    }
}

}  // namespace
}  // namespace qfax::test
