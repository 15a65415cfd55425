// The output budget of one call and the bound on the changing elements of
// one line: the go-on thresholds of both decoders to the unit, the budget the
// Group 3 decoder hands on, lines that grow at the end of the budget, lines of
// zero-length runs against the cap, and the largest line one call can write,
// all into buffers with guard bytes behind them.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/decoder/decoder_harness.h"
#include "tests/support/kernel_fixture.h"

namespace qfax::test {
namespace {

const std::string EOL = "000000000001 ";
const std::string H = "001 ", V0 = "1 ", VR1 = "011 ";

// Lines of `width` pixels: alternating single pixels (width runs), white
// then black all along (2 runs), all white (1 run).
std::string DenseRuns(uint32_t width) {
    std::string bits;
    for (uint32_t x = 0; x < width; ++x) bits += RunBits(x % 2 == 1, 1);
    return bits;
}
std::string DenseTwoDim(uint32_t width) {  // width even
    return Repeat(H + RunBits(false, 1) + RunBits(true, 1), width / 2);
}
std::string BlackTwoDim(uint32_t width) { return H + RunBits(false, 0) + RunBits(true, width); }
std::string WhiteTwoDim(uint32_t width) { return H + RunBits(false, width) + RunBits(true, 0); }
std::string BlackGroup3(uint32_t width) { return EOL + RunBits(false, 0) + RunBits(true, width); }
std::string WhiteGroup3(uint32_t width) { return EOL + RunBits(false, width); }

// A stream of lines that use up exactly `units` of the budget (`dense`
// lines of width + 2 units, then lines of 4 and 3 units), followed by
// `more` dense lines.
std::string SpendExactly(int64_t units, uint32_t width, bool group3, int more, int32_t* lines) {
    const int64_t dense = width + 2;
    int64_t count = units / dense;
    int64_t rest = units - count * dense;
    // rest = 4 * fours + 3 * threes
    int64_t threes = (4 - rest % 4) % 4;
    int64_t fours = (rest - 3 * threes) / 4;
    if (fours < 0) {  // take one dense line fewer
        --count;
        rest += dense;
        threes = (4 - rest % 4) % 4;
        fours = (rest - 3 * threes) / 4;
    }
    const std::string denseLine = group3 ? EOL + DenseRuns(width) : DenseTwoDim(width);
    std::string bits = Repeat(denseLine, static_cast<size_t>(count));
    bits += Repeat(group3 ? BlackGroup3(width) : BlackTwoDim(width), static_cast<size_t>(fours));
    bits += Repeat(group3 ? WhiteGroup3(width) : WhiteTwoDim(width), static_cast<size_t>(threes));
    bits += Repeat(denseLine, static_cast<size_t>(more));
    *lines = static_cast<int32_t>(count + fours + threes);
    return bits;
}

class DecoderBudget : public KernelFixture {};

TEST_F(DecoderBudget, ALineStartsOnlyWhileTheDecodersThresholdIsLeft) {
    // Width 1728: the two-dimensional decoder starts a line with width + 3
    // units left, not with fewer; the Group 3 decoder with more than width + 1.
    struct Threshold {
        int32_t format;
        int64_t left;
        bool starts;
    };
    const Threshold cases[] = {
        {68, 1731, true}, {68, 1730, false}, {66, 1730, true}, {66, 1729, false}};
    for (const Threshold& c : cases) {
        SCOPED_TRACE(Text(c.format, " with ", c.left, " units left"));
        int32_t lines = 0;
        const std::string bits =
            SpendExactly(kCallBudgetUnits - c.left, 1728, c.format != 68, 3, &lines);
        OpenDecoder decoder(BitBytes(bits), c.format, 1728);
        const CallResult first = CallDecoder(decoder.state, lines + 3);
        EXPECT_EQ(first.got, lines + (c.starts ? 1 : 0));
        // The next call goes on with the following line.
        const CallResult second = CallDecoder(decoder.state, lines + 3 - first.got);
        EXPECT_EQ(second.got, lines + 3 - first.got);
        for (const Runs& runs : second.lines) EXPECT_EQ(runs.size(), 1728u);
        EXPECT_EQ(decoder.status(), 1);
    }
}

TEST_F(DecoderBudget, DenseLinesOfAWholePage) {
    // 200 lines of 1728 single-pixel runs: 115 fit one call, the rest the next.
    OpenDecoder decoder(BitBytes(Repeat(DenseTwoDim(1728), 200)), 68, 1728);
    EXPECT_EQ(CallDecoder(decoder.state, 200).got, 115);
    EXPECT_EQ(CallDecoder(decoder.state, 85).got, 85);
}

TEST_F(DecoderBudget, Group3HandsItsBudgetLeftToTheTwoDimensionalLines) {
    // 117: one dense one-dimensional line, then dense two-dimensional lines.
    // The two-dimensional lines go on from what the first line left: 114 of
    // them, not the 115 a fresh budget would hold.
    const std::string bits =
        EOL + "1 " + DenseRuns(1728) + EOL + "0 " + Repeat(DenseTwoDim(1728), 200);
    OpenDecoder decoder(BitBytes(bits), 117, 1728);
    const CallResult first = CallDecoder(decoder.state, 201);
    EXPECT_EQ(first.got, 115);
    EXPECT_LE(first.units, static_cast<size_t>(kCallBudgetUnits));
    EXPECT_EQ(CallDecoder(decoder.state, 201 - first.got).got, 201 - first.got);
}

TEST_F(DecoderBudget, ALineThatGrowsAtTheEndOfTheBudget) {
    // Width 1721 and lines using the budget down to 1723 units (width + 2,
    // enough for Group 3 to go on); the next line of 1720 single pixels and
    // a white run of 8 grows the width to 1728 as the budget runs out.
    int32_t lines = 0;
    std::string bits = SpendExactly(kCallBudgetUnits - 1723, 1721, true, 0, &lines);
    bits += EOL + DenseRuns(1720) + RunBits(false, 8) + Repeat(EOL + DenseRuns(1728), 2);
    OpenDecoder decoder(BitBytes(bits), 66, 1721);
    const CallResult first = CallDecoder(decoder.state, lines + 3);
    EXPECT_EQ(first.got, lines + 1);
    EXPECT_EQ(first.units, static_cast<size_t>(kCallBudgetUnits));
    EXPECT_EQ(decoder.state.width, 1728u);
    EXPECT_EQ(first.lines.back().size(), 1721u);
    EXPECT_EQ(first.lines.back().back(), 8u);
    EXPECT_EQ(CallDecoder(decoder.state, 2).got, 2);
}

// ---- Bounded change lists ----

const std::string W0B0_TWO_DIM = H + "00110101 0000110111 ";
const std::string W0B0 = "00110101 0000110111 ";

TEST_F(DecoderBudget, ZeroRunPairsUpToTheCapDecode) {
    // Width 8: at most 8 + 16 = 24 entries. Twelve pairs of zero-length runs
    // and a VR1 that ends the line without an entry: 24 entries, decoded.
    {
        OpenDecoder decoder(BitBytes(Repeat(W0B0_TWO_DIM, 12) + VR1), 68, 8);
        const CallResult result = CallDecoder(decoder.state, 1);
        ASSERT_EQ(result.got, 1);
        Runs expected(24, 0);
        expected.push_back(8);
        EXPECT_EQ(result.lines[0], expected);
        EXPECT_EQ(decoder.state.stopReason, 0);
        EXPECT_EQ(decoder.status(), 1);
    }
    // Group 3: eleven pairs and the runs 7 and 1: 24 entries.
    {
        OpenDecoder decoder(BitBytes(EOL + Repeat(W0B0, 11) + "1111 010 " + EOL), 66, 8);
        const CallResult result = CallDecoder(decoder.state, 1);
        ASSERT_EQ(result.got, 1);
        Runs expected(22, 0);
        expected.push_back(7);
        expected.push_back(1);
        EXPECT_EQ(result.lines[0], expected);
    }
}

TEST_F(DecoderBudget, AnEntryPastTheCapStopsTheState) {
    struct Overflow {
        const char* name;
        int32_t format;
        std::string bits;
    };
    // clang-format off
    const Overflow cases[] = {
        {"two-dimensional: twelve pairs and V0", 68, Repeat(W0B0_TWO_DIM, 12) + V0},
        {"two-dimensional: a million pairs", 68, Repeat(W0B0_TWO_DIM, 1000000)},
        {"Group 3: twelve pairs and a run", 66, EOL + Repeat(W0B0, 12) + "10011 " + EOL},
        {"Group 3: a million pairs", 66, EOL + Repeat(W0B0, 1000000)},
        {"Group 3 byte-aligned: a million pairs", 162, Repeat(W0B0, 1000000)},
    };
    // clang-format on
    for (const Overflow& c : cases) {
        SCOPED_TRACE(c.name);
        // A complete line first: it is kept.
        const std::string first = c.format == 68 ? V0 : c.format == 162 ? "10011 000 " : "10011 ";
        OpenDecoder decoder(BitBytes(first + c.bits), c.format, 8);
        const CallResult result = CallDecoder(decoder.state, 5);
        EXPECT_EQ(result.got, 1);
        EXPECT_EQ(decoder.state.stopReason, StopInvalidCode);
        EXPECT_EQ(decoder.status(), -62);
        // and the next call gives white lines.
        EXPECT_EQ(CallDecoder(decoder.state, 4).lines, std::vector<Runs>(4, Runs{8}));
    }
    // Without a request nothing is written anywhere.
    OpenDecoder quiet(BitBytes(Repeat(W0B0_TWO_DIM, 100)), 68, 8, false, false, 0, false);
    EXPECT_EQ(CallDecoder(quiet.state, 1).got, 0);
    EXPECT_EQ(quiet.state.stopReason, StopInvalidCode);
}

TEST_F(DecoderBudget, ALegalLineChangingAtEveryPixelOfTheWidestWidth) {
    for (const uint32_t width : {200000u, 199998u}) {
        SCOPED_TRACE(width);
        OpenDecoder decoder(BitBytes(DenseTwoDim(width)), 68, width);
        const CallResult result = CallDecoder(decoder.state, 1);
        ASSERT_EQ(result.got, 1);
        EXPECT_EQ(result.lines[0], Runs(width, 1));
        EXPECT_EQ(decoder.state.stopReason, 0);
    }
    OpenDecoder group3(BitBytes(EOL + DenseRuns(199999) + EOL), 66, 199999);
    const CallResult result = CallDecoder(group3.state, 1);
    ASSERT_EQ(result.got, 1);
    EXPECT_EQ(result.lines[0], Runs(199999, 1));
}

TEST_F(DecoderBudget, TheLargestLineOneCallCanWrite) {
    // Width 200000, the cap's 200016 entries all at the start of the line
    // (zero-length runs), then the whole width as one run in seven pieces:
    // the most units one line can take, which the output buffer must hold.
    {
        OpenDecoder decoder(BitBytes(Repeat(W0B0_TWO_DIM, 100008) + VR1), 68, 200000);
        const CallResult result = CallDecoder(decoder.state, 1);
        ASSERT_EQ(result.got, 1);
        EXPECT_EQ(result.lines[0].size(), 200016u + 7u);
        EXPECT_EQ(result.units, kMaxCallUnits);
        EXPECT_EQ(decoder.state.stopReason, 0);
    }
    {
        const std::string bits =
            EOL + Repeat(W0B0, 100007) + RunBits(false, 200000) + RunBits(true, 0) + EOL;
        OpenDecoder decoder(BitBytes(bits), 66, 200000);
        const CallResult result = CallDecoder(decoder.state, 1);
        ASSERT_EQ(result.got, 1);
        EXPECT_EQ(result.lines[0].size(), 200014u + 7u);
        EXPECT_EQ(decoder.state.stopReason, 0);
    }
}

TEST_F(DecoderBudget, StoppedStatesWriteWhiteLinesWithinTheBudget) {
    // 199998 units hold 66666 white lines of width 8 (3 units each) and
    // 22222 of width 200000 (9 units: 65534, 0, 65534, 0, 65534, 0, 3398).
    for (const uint32_t width : {8u, 200000u}) {
        for (const int32_t format : {68, 66}) {
            OpenDecoder decoder({}, format, width);
            const CallResult result = CallDecoder(decoder.state, 1 << 30);
            EXPECT_EQ(result.got, width == 8 ? 66666 : 22222) << format;
            EXPECT_EQ(decoder.status(), -62);
        }
    }
}

}  // namespace
}  // namespace qfax::test
