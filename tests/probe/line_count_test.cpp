// The decoder's counting pass the probe counts Group 4 lines with: the same
// number of lines as the page has, a stop at the EOFB, at the end of the
// data, at the line cap, and a refusal where the data is damaged.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "decoder/decoder.h"
#include "decoder/line_counter.h"
#include "qfax/kernel.h"
#include "qfax/status.h"
#include "tests/support/images.h"
#include "tests/support/kernel_fixture.h"
#include "tests/support/qfax_encode.h"

namespace qfax::test {
namespace {

class LineCount : public KernelFixture {
  protected:
    void TearDown() override {
        for (const std::string& path : paths_) std::remove(path.c_str());
        KernelFixture::TearDown();
    }

    qfax::LineCount Count(const std::vector<uint8_t>& bytes, int32_t width, bool lsbFirst,
                          int32_t maxLines = 1 << 20) {
        paths_.push_back(TempPath(".g4"));
        EXPECT_TRUE(WriteFileBytes(paths_.back(), bytes));
        const int32_t file =
            KernelOpenFile(paths_.back().c_str(), KERNEL_OPEN_READ, KERNEL_PERMISSION_READ);
        EXPECT_NE(file, -1);
        DecoderState state{};
        LoadRequest request{};
        request.status = QFAX_OK;
        EXPECT_EQ(DecoderOpen(&request, &state, QFAX_FORMAT_G4, static_cast<uint32_t>(width),
                              lsbFirst ? 1 : 0, file, 0, 0),
                  QFAX_OK);
        const qfax::LineCount count = CountTwoDimLines(&state, maxLines);
        DecoderClose(&state, 1);
        KernelCloseFile(file);
        return count;
    }

    std::vector<std::string> paths_;
};

TEST_F(LineCount, CountsEveryLineOfCleanPagesToTheEndOfBlock) {
    struct Case {
        const char* what;
        Bitmap page;
    };
    // clang-format off
    const Case cases[] = {
        {"text-like 1728", MakeRectangles(1728, 500, 3)},
        {"noise 1728", MakeNoise(1728, 300, 0.4, 5)},
        {"noise 13", MakeNoise(13, 40, 0.5, 6)},
        {"white 4864", Bitmap(4864, 77)},
        {"noise 5000", MakeNoise(5000, 20, 0.3, 8)},
        {"one line", MakeNoise(1000, 1, 0.3, 9)},
    };
    // clang-format on
    for (const Case& c : cases) {
        for (bool lsb : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (lsb ? " lsb" : " msb"));
            const std::vector<uint8_t> coded = QfaxEncode(c.page, QFAX_FORMAT_G4, lsb ? 1u : 0u);
            ASSERT_FALSE(coded.empty());
            const qfax::LineCount count = Count(coded, c.page.width, lsb);
            EXPECT_EQ(count.end, CountEnd::EndOfBlock);
            EXPECT_EQ(count.lines, c.page.height);
            EXPECT_LE(count.bitsRead, 8 * coded.size());
        }
    }
}

TEST_F(LineCount, StopsAtTheCapAtTheDataEndAndAtDamage) {
    const Bitmap page = MakeNoise(1728, 200, 0.4, 11);
    const std::vector<uint8_t> coded = QfaxEncode(page, QFAX_FORMAT_G4, 0);
    ASSERT_GT(coded.size(), 1000u);

    const qfax::LineCount capped = Count(coded, 1728, false, 17);
    EXPECT_EQ(capped.end, CountEnd::LineCap);
    EXPECT_EQ(capped.lines, 17);

    // Cut in the middle: only the complete lines before the cut.
    const std::vector<uint8_t> half(coded.begin(), coded.begin() + coded.size() / 2);
    const qfax::LineCount cut = Count(half, 1728, false);
    EXPECT_EQ(cut.end, CountEnd::EndOfData);
    EXPECT_GT(cut.lines, 20);
    EXPECT_LT(cut.lines, 200);

    // Zeros in the middle: no mode code, no EOFB.
    std::vector<uint8_t> damaged = coded;
    for (size_t i = coded.size() / 2; i < coded.size() / 2 + 4; ++i) damaged[i] = 0;
    const qfax::LineCount refused = Count(damaged, 1728, false);
    EXPECT_EQ(refused.end, CountEnd::Refused);
    EXPECT_LT(refused.lines, 200);
    EXPECT_LT(refused.bitsRead, 8 * (coded.size() / 2 + 8));

    // The wrong width: lines that run past the line end are refused.
    const qfax::LineCount narrow = Count(coded, 1000, false);
    EXPECT_EQ(narrow.end, CountEnd::Refused);
    EXPECT_LT(narrow.lines, 5);
}

}  // namespace
}  // namespace qfax::test
