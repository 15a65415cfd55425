// The line decoders on small hand-made bit streams: every mode code, the
// control codes, uncompressed mode, the Group 3 framings, stops, clipping and
// width growth. Each case is a stream and the calls made on it, with the
// lines each call must give and the status word and stop reason at the end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/decoder/decoder_harness.h"
#include "tests/support/kernel_fixture.h"
#include "tests/support/lines_without_eols.h"

namespace qfax::test {
namespace {

// Codes, written out so that a case reads as its stream.
const std::string EOL = "000000000001 ";
// These strings are built at run time in the order written, so a code must stand above whatever is
// joined from it; the case tables further down depend on that too.
const std::string EOFB = EOL + EOL;
// Vertical modes place the next colour change relative to the one in the reference line: V0
// straight below it, VR1 to VR3 that many pixels to the right, VL1 to VL3 to the left.
const std::string V0 = "1 ", VR1 = "011 ", VR2 = "000011 ", VR3 = "0000011 ";
const std::string VL1 = "010 ", VL2 = "000010 ", VL3 = "0000010 ";
// P moves on to below b2 without ending the run in progress. H is followed by two run codes, the
// first in the current colour and the second in the opposite one.
const std::string P = "0001 ", H = "001 ";
// The same ten bits are the black make-up code of 64 when a black run is due, as the make-up case
// in kModeCases uses them; only the position in the stream tells the two apart.
const std::string UNCOMPRESSED = "0000001111 ";
// White run codes. W64 and W1728 are make-up codes and need a terminating code after them, so a
// run of 100 is W64 + W36 and one of 1728 is W1728 + W0.
const std::string W0 = "00110101 ", W1 = "000111 ", W2 = "0111 ", W3 = "1000 ", W4 = "1011 ",
                  W7 = "1111 ", W8 = "10011 ", W36 = "00010101 ", W64 = "11011 ",
                  W1728 = "010011011 ";
// Black run codes. B1 has the same bits as VL1 and B4 the same as VR1, so a code put where the
// decoder expects another kind is not rejected but read as something else.
const std::string B0 = "0000110111 ", B1 = "010 ", B2 = "11 ", B3 = "10 ", B4 = "011 ",
                  B5 = "0011 ", B6 = "0010 ", B8 = "000101 ";
// Line [w3 b2 w3] of width 8, two-dimensionally against an all-white line.
const std::string LINE_323 = H + W3 + B2 + V0;

// One request and its exact answer. Fewer lines than wanted is a valid expectation: it shows where
// the decoder ended the call early, and an empty list stands for a call that returns 0.
struct Call {
    int32_t wanted;
    std::vector<Runs> lines;
};

// Rows are filled by position, so a new field belongs at the end, with a default; anywhere else it
// would shift the values of the tables and of the Case built in Group3LinesWithoutEols.
struct Case {
    const char* name;
    int32_t format;
    uint32_t width;
    std::string bits;
    std::vector<Call> calls;
    int32_t status = 1;       // the request's status word afterwards
    int32_t stopReason = -1;  // afterwards; -1: not checked
    uint32_t widthAfter = 0;  // the state's width afterwards; 0: unchanged
};

std::string Describe(const std::vector<Runs>& lines) {
    std::string text;
    for (const Runs& runs : lines) text += Text("[", DescribeRuns(runs), "] ");
    return text;
}

// withoutEols: the state is told that 66 lines come without EOLs, after it
// is opened.
void RunCase(const Case& c, bool withoutEols = false) {
    // Failures below, also those raised inside CallDecoder, are reported with the case's name,
    // which is needed because all cases of a table share one test.
    SCOPED_TRACE(c.name);
    OpenDecoder decoder(BitBytes(c.bits), c.format, c.width);
    ASSERT_EQ(decoder.openResult, 1);
    decoder.state.linesWithoutEols = withoutEols ? 1 : 0;
    for (size_t i = 0; i < c.calls.size(); ++i) {
        // The calls share one state, so a second entry tests what the first one left behind. With
        // no width passed, CallDecoder accepts lines from the width before the call up to the one
        // after it, which the growing cases need.
        const CallResult result = CallDecoder(decoder.state, c.calls[i].wanted);
        EXPECT_EQ(result.got, static_cast<int32_t>(c.calls[i].lines.size())) << "call " << i;
        EXPECT_EQ(result.lines, c.calls[i].lines)
            << "call " << i << " gave " << Describe(result.lines) << ", expected "
            << Describe(c.calls[i].lines);
    }
    EXPECT_EQ(decoder.status(), c.status);
    if (c.stopReason >= 0) {
        EXPECT_EQ(decoder.state.stopReason, c.stopReason);
    }
    EXPECT_EQ(decoder.state.width, c.widthAfter != 0 ? c.widthAfter : c.width);
}

class LineDecoder : public KernelFixture {};

// ---- Two-dimensional modes (Group 4, format 68) ----

// clang-format off
const Case kModeCases[] = {
    {"V0 on an all-white reference is a white line", 68, 8, V0, {{1, {{8}}}}, 1, 0},
    {"a line starting black has a first run of 0", 68, 8, H + W0 + B8, {{1, {{0, 8}}}}},
    {"horizontal then V0 to the end", 68, 8, LINE_323, {{1, {{3, 2, 3}}}}},
    {"V0 follows the reference", 68, 8, LINE_323 + V0 + V0 + V0, {{2, {{3, 2, 3}, {3, 2, 3}}}}},
    {"VR1", 68, 8, LINE_323 + VR1 + V0 + V0, {{2, {{3, 2, 3}, {4, 1, 3}}}}},
    {"VR2", 68, 8, LINE_323 + VR2 + V0, {{2, {{3, 2, 3}, {5, 3}}}}},
    {"VR3", 68, 8, LINE_323 + VR3 + V0, {{2, {{3, 2, 3}, {6, 2}}}}},
    {"VL1", 68, 8, LINE_323 + VL1 + V0 + V0, {{2, {{3, 2, 3}, {2, 3, 3}}}}},
    {"VL2", 68, 8, LINE_323 + VL2 + V0 + V0, {{2, {{3, 2, 3}, {1, 4, 3}}}}},
    {"VL3", 68, 8, LINE_323 + VL3 + V0 + V0, {{2, {{3, 2, 3}, {0, 5, 3}}}}},
    {"VR past the end of the line ends it", 68, 8, LINE_323 + V0 + V0 + VR1,
     {{2, {{3, 2, 3}, {3, 2, 3}}}}},
    {"pass, then horizontal from b2", 68, 8, LINE_323 + P + H + W1 + B1 + V0,
     {{2, {{3, 2, 3}, {6, 1, 1}}}}},
    {"pass to the end of the line", 68, 8, LINE_323 + P + P, {{2, {{3, 2, 3}, {8}}}}},
    {"horizontal runs past the width are clipped; the next line follows the clipped one", 68, 8,
     H + W4 + B5 + V0 + V0, {{2, {{4, 4}, {4, 4}}}}},
    {"a black a0 makes horizontal mode start black", 68, 8, LINE_323 + VL1 + H + B3 + W3,
     {{2, {{3, 2, 3}, {2, 3, 3}}}}},
    {"elements going backwards cut the line there; the next line follows the cut one", 68, 8,
     LINE_323 + V0 + VL3 + V0 + V0 + V0 + V0 + V0, {{3, {{3, 2, 3}, {3, 5}, {3, 5}}}}},
    {"VL1 at the end of the line before VL2: an element one pixel before the end", 68, 8,
     VL1 + VL2 + V0, {{2, {{7, 1}, {5, 3}}}}},
    {"a horizontal mode whose white run ends the line and whose black run is 0", 68, 8,
     H + W8 + B0 + V0, {{2, {{8}, {8}}}}},
    {"twelve V0 codes copy a busy reference, eight at once and then the rest", 68, 24,
     Repeat(H + W2 + B2, 6) + Repeat(V0, 12), {{2, {Runs(12, 2), Runs(12, 2)}}}},
    {"V0 codes after a pass: the first run reaches back to the last element", 68, 12,
     Repeat(H + W2 + B2, 3) + P + Repeat(V0, 4), {{2, {Runs(6, 2), {6, 2, 2, 2}}}}},
    {"VR1 codes on a busy reference, a string at once", 68, 24,
     Repeat(H + W2 + B2, 6) + Repeat(VR1, 11) + V0,
     {{2, {Runs(12, 2), {3, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 1}}}}},
    {"VR1, V0 and VL1 codes mixed, a string at once", 68, 24,
     Repeat(H + W2 + B2, 6) + Repeat(VR1 + V0 + VL1, 3) + VR1 + V0 + V0,
     {{2, {Runs(12, 2), {3, 1, 1, 4, 1, 1, 4, 1, 1, 4, 1, 2}}}}},
    {"a VR1 that passes the next reference element goes code by code", 68, 8,
     H + W2 + B2 + H + W1 + B1 + V0 + V0 + VR1 + V0, {{2, {{2, 2, 1, 1, 2}, {2, 3, 3}}}}},
    {"a string that reaches the reference line's end goes code by code", 68, 8,
     LINE_323 + V0 + VL1 + V0, {{2, {{3, 2, 3}, {3, 1, 4}}}}},
    {"a VR1 and a VL2 at once put elements out of order: the line is cut there", 68, 24,
     Repeat(H + W2 + B2, 6) + V0 + VR1 + VL2 + Repeat(V0, 9), {{2, {Runs(12, 2), {2, 3, 19}}}}},
    {"make-up codes in horizontal mode", 68, 1728, H + W64 + W36 + "0000001111 " + B0 + V0,
     {{1, {{100, 64, 1564}}}}},
    {"width 70000: an all-white line in pieces", 68, 70000, V0, {{1, {{65534, 0, 4466}}}}},
    {"width 131068: a run of twice 65534", 68, 131068, V0, {{1, {{65534, 0, 65534}}}}},
    {"width 65535: 65534, 0, 1", 68, 65535, V0, {{1, {{65534, 0, 1}}}}},
};
// clang-format on

TEST_F(LineDecoder, TwoDimensionalModes) {
    // LINE_323 changes colour at 3 and 5. In the VR1 case the second line changes at 3 + 1 = 4,
    // then at 5, and ends at 8: {4, 1, 3}. In the pass case P moves to 5, H adds one white pixel
    // up to 6 and one black up to 7, and V0 ends the line: {6, 1, 1}. Runs above 65534 are split
    // into pieces joined by an empty run of the other colour, so 70000 becomes 65534, 0, 4466.
    for (const Case& c : kModeCases) RunCase(c);
}

// ---- Control codes and uncompressed mode ----

// clang-format off
const Case kControlCases[] = {
    {"EOFB as the first code writes no line; the line after it is decoded", 68, 8,
     EOFB + V0, {{1, {{8}}}}},
    {"EOFB finishes the line in progress", 68, 8, H + W3 + B2 + EOFB, {{1, {{3, 2, 3}}}}, 1, 0},
    {"asking past an EOFB at the end of the data: a short image", 68, 8, H + W3 + B2 + EOFB,
     {{3, {{3, 2, 3}}}}, -62, 2},
    {"a second block starts at the byte after EOFB against an all-white line", 68, 8,
     LINE_323 + EOFB + "111111 " + V0, {{5, {{3, 2, 3}, {8}}}}, -62, 2},
    {"EOFB ending the last line wanted still resets the reference", 68, 8,
     H + W3 + B2 + EOFB + "1111111 " + V0, {{1, {{3, 2, 3}}}, {1, {{8}}}}},
    {"EOFB whose second EOL is malformed stops the state", 68, 8,
     LINE_323 + EOL + "0000 00000011 " + V0, {{3, {{3, 2, 3}}}, {2, {{8}, {8}}}}, -62, 1},
    {"EOFB with an extra zero in front is a stray zero run", 68, 8, "0 " + EOFB,
     {{1, {{8}}}}, -62},
    {"a stray EOL where a mode code is due: line written, decoding goes on 8 bits on", 68, 8,
     H + W3 + B2 + EOL + V0, {{2, {{3, 2, 3}, {8}}}}, -62},
    {"fill in mode position completes the line with the run in progress", 68, 8,
     LINE_323 + V0 + "00000000 " + V0, {{2, {{3, 2, 3}, {3, 5}}}}, -62},
    {"an extension code other than uncompressed mode: 0 lines, again 0", 68, 8,
     "0000001000 " + V0, {{1, {}}, {1, {}}}, -62, 0},
    {"an extension code after complete lines returns those lines", 68, 8,
     LINE_323 + "0000001001 ", {{4, {{3, 2, 3}}}}, -62, 0},
    {"an EOL in horizontal mode on a line with elements ends the line", 68, 8,
     LINE_323 + V0 + H + EOL + V0 + V0, {{3, {{3, 2, 3}, {3, 5}, {3, 5}}}}, -62},
    {"an EOL in horizontal mode on an empty line restarts it", 68, 8, H + EOL + LINE_323,
     {{1, {{3, 2, 3}}}}, -62},
    {"an EOL where a horizontal white run is due, after a pass code appended nothing: the line "
     "restarts", 68, 8, LINE_323 + P + H + EOL + V0 + V0 + V0, {{2, {{3, 2, 3}, {3, 2, 3}}}}, -62},
    {"uncompressed: pixels 0 1 1, exit to white", 68, 8, UNCOMPRESSED + "0 1 1 00000010 " + V0,
     {{1, {{1, 2, 5}}}}},
    {"uncompressed: pixels 1 1, exit to white keeps a0's colour", 68, 8,
     UNCOMPRESSED + "1 1 00000010 " + V0, {{1, {{0, 2, 6}}}}},
    {"uncompressed: pixels 1 1, exit to black goes on black", 68, 8,
     UNCOMPRESSED + "1 1 00000011 " + V0, {{1, {{0, 8}}}}},
    {"uncompressed: 000001 twice gives ten white pixels", 68, 16,
     UNCOMPRESSED + "000001 000001 1 00000010 " + V0, {{1, {{10, 1, 5}}}}},
    {"uncompressed: 000001 after a black pixel", 68, 8, UNCOMPRESSED + "1 000001 1 1 ",
     {{1, {{0, 1, 5, 2}}}}},
    {"uncompressed: zeros before 000001 read as an exit with white pixels", 68, 8,
     UNCOMPRESSED + "1 0 0 000001 1 " + V0, {{1, {{0, 1, 1, 6}}}}},
    {"uncompressed: exit to black, then horizontal starts black", 68, 8,
     UNCOMPRESSED + "0 0 00000011 " + H + B3 + W3, {{1, {{2, 3, 3}}}}},
    {"uncompressed: pixels up to the end of the line", 68, 4, UNCOMPRESSED + "1 0 1 1",
     {{1, {{0, 1, 1, 2}}}}},
    {"uncompressed after a black a0", 68, 8, LINE_323 + VR1 + UNCOMPRESSED + "1 0 0 00000010 " + V0,
     {{2, {{3, 2, 3}, {4, 1, 3}}}}},
    {"uncompressed exit with extra zeros: each zero a white pixel", 68, 8,
     UNCOMPRESSED + "1 000000010 " + V0, {{1, {{0, 1, 7}}}}},
};
// clang-format on

TEST_F(LineDecoder, ControlCodesAndUncompressedMode) {
    // After EOFB, decoding resumes on the next byte boundary with a white reference line. LINE_323
    // takes 10 bits and EOFB 24, so six filler bits lead to bit 40; being ones, they would each be
    // read as V0 if they were not skipped. In uncompressed mode 000001 stands for five white
    // pixels, so two of them, a 1 and the exit code give {10, 1, 5} once V0 fills the width of 16.
    for (const Case& c : kControlCases) RunCase(c);
}

// ---- Data that ends ----

// clang-format off
const Case kEndCases[] = {
    {"Group 4 without EOFB ending right after its last line", 68, 8, H + W0 + B8,
     {{1, {{0, 8}}}}, 1, 0},
    {"a line cut off by the end of the data is lost; later calls give white lines and -62",
     68, 8, LINE_323 + H + W3 + B2, {{3, {{3, 2, 3}}}, {10, std::vector<Runs>(10, Runs{8})}}, -62, 2},
    {"an empty source: only white lines, -62", 68, 8, "", {{3, {{8}, {8}, {8}}}}, -62, 2},
    {"Group 3 cut off: lines so far, then white lines and -62", 66, 8,
     EOL + W8 + EOL + W3, {{5, {{8}}}, {2, {{8}, {8}}}}, -62, 2},
    {"byte-aligned lines ending on the last bit", 162, 16, "101010 00 00110101 0000010111 000000",
     {{2, {{16}, {0, 16}}}}, 1, 0},
};
// clang-format on

TEST_F(LineDecoder, EndOfData) {
    // A single Group 4 line that ends with the data keeps status 1 and stop reason 0, as nothing
    // more was wanted. Asking for three lines where the second is cut off drops the partial line
    // and gives -62 and 2; the next call for ten lines then returns ten white ones instead of 0.
    for (const Case& c : kEndCases) RunCase(c);
}

// ---- Group 3 ----

// clang-format off
const Case kGroup3Cases[] = {
    {"66: a leading EOL is skipped", 66, 8, EOL + W8, {{1, {{8}}}}},
    {"66: fill bits before the EOL change nothing", 66, 8, "0000 " + EOL + W8, {{1, {{8}}}}},
    {"66: lines after EOLs", 66, 8, EOL + W3 + B2 + W3 + EOL + W0 + B8, {{2, {{3, 2, 3}, {0, 8}}}}},
    {"66: an EOL where a black run is due ends the line, damaged", 66, 1728,
     EOL + W64 + W36 + EOL + W1728 + W0, {{2, {{100, 1628}, {1728}}}}, -62},
    {"66: an EOL where a white run is due ends the line, damaged", 66, 16,
     EOL + W3 + B2 + EOL + "101010 ", {{2, {{3, 2, 11}, {16}}}}, -62},
    {"66: a black zero code after a full white run belongs to the line", 66, 8,
     EOL + W8 + B0 + EOL + W8, {{2, {{8}, {8}}}}},
    {"66: codes left when a line reaches the width are skipped up to the EOL", 66, 8,
     EOL + W3 + B5 + W2 + B1 + EOL + W8, {{2, {{3, 5}, {8}}}}, -62},
    {"66: lines coded longer than the width are clipped, each in its row", 66, 8,
     EOL + W4 + B4 + W4 + EOL + W4 + B4 + W4 + EOL + W8, {{3, {{4, 4}, {4, 4}, {8}}}}, -62},
    {"66: before the data's first EOL, a white make-up code and the EOL: the line restarts from "
     "the width", 66, 100, W64 + EOL + W64 + W36, {{1, {{100}}}}, -62},
    {"66: after a line's EOL, a white make-up code and the next EOL: a white line in its row", 66,
     100, EOL + W64 + W36 + EOL + W64 + EOL + W64 + W36, {{3, {{100}, {100}, {100}}}}, -62},
    {"66: an EOL with a zero bit flipped after a clean line is taken, when a clean line follows",
     66, 8, EOL + W8 + "0000 0100 0001 " + W3 + B5 + EOL + W8, {{3, {{8}, {3, 5}, {8}}}}, -62},
    {"66: an EOL part of whose zero bits the code before took is taken, when a clean line "
     "follows", 66, 8, EOL + W2 + B2 + "1 00000000000 1 " + W8 + EOL + W8,
     {{3, {{2, 2, 3, 1}, {8}, {8}}}}, -62},
    {"66: eight zero bits and a 1 with no line after them are no EOL: skipped", 66, 8,
     EOL + W3 + B2 + "00000000 1 " + W3 + W3 + EOL + W8, {{2, {{3, 2, 3}, {8}}}}, -62},
    {"66: a stream ending in RTC stops at its end", 66, 8,
     EOL + W8 + EOL + EOL + EOL + EOL + EOL + EOL, {{3, {{8}}}}, 1, 2},
    {"67: tags 1, 0, 1: the call stops after the two-dimensional line", 67, 8,
     EOL + "1 " + W3 + B2 + W3 + EOL + "0 " + VR1 + V0 + V0 + EOL + "1 " + W8,
     {{10, {{3, 2, 3}, {4, 1, 3}}}, {10, {{8}}}}, 1, 2},
    {"67: an EOL in horizontal mode of a two-dimensional line: its tag decides the next line", 67, 8,
     EOL + "1 " + W3 + B2 + W3 + EOL + "0 " + V0 + H + EOL + "0 " + V0 + V0,
     {{3, {{3, 2, 3}, {3, 5}}}, {1, {{3, 5}}}}, -62},
    {"67: run codes where the tag bit's EOL is expected are skipped up to one", 67, 8,
     EOL + "1 " + W8 + W8 + EOL + "1 " + W3 + B5, {{2, {{8}, {3, 5}}}}, -62},
    {"67: codes left when a two-dimensional line reaches the width are skipped up to the EOL", 67,
     8, EOL + "1 " + W3 + B2 + W3 + EOL + "0 " + V0 + V0 + V0 + V0 + EOL + "1 " + W8,
     {{1, {{3, 2, 3}}}, {1, {{3, 2, 3}}}, {1, {{8}}}}, -62},
    {"67: an EOL where a mode code is due ends the line and begins the next", 67, 8,
     EOL + "1 " + W3 + B2 + W3 + EOL + "0 " + V0 + EOL + "1 " + W8,
     {{1, {{3, 2, 3}}}, {1, {{3, 5}}}, {1, {{8}}}}, -62},
    {"67: EOLs without tag bits end the page; no line comes of them", 67, 8,
     EOL + "1 " + W8 + EOL + EOL + EOL, {{3, {{8}}}}, 1, 2},
    {"117: after the first tag 0 every line is two-dimensional, in the same call", 117, 8,
     EOL + "1 " + W3 + B2 + W3 + EOL + "0 " + VR1 + V0 + V0 + V0 + V0 + V0,
     {{10, {{3, 2, 3}, {4, 1, 3}, {4, 1, 3}}}}, -62, 2},
    {"162: every line starts on a byte boundary", 162, 8, W8 + "111 " + W0 + B8 + "11 " + W8,
     {{3, {{8}, {0, 8}, {8}}}}},
    {"162: no EOL search: eight zero bits end the black run, damaged", 162, 16,
     "1000 0000 000011 10", {{2, {{3, 13}, {13, 3}}}}, -62},
    {"width 1725, lines of 1728: the width grows", 66, 1725,
     EOL + W1728 + W0 + EOL + W1728 + W0, {{2, {{1728}, {1728}}}}, 1, -1, 1728},
    {"width 13, lines of 16 with runs past the width: the width grows to them all", 66, 13,
     EOL + "00111 " + B3 + W2 + B1 + EOL + "00111 " + B3 + W2 + B1,
     {{2, {{10, 3, 2, 1}, {10, 3, 2, 1}}}}, 1, -1, 16},
    {"width 13, a line of 16 ending black: the width grows", 66, 13,
     EOL + "00111 " + B6 + EOL + "00111 " + B6, {{2, {{10, 6}, {10, 6}}}}, 1, -1, 16},
    {"a grown width holds for two-dimensional lines", 67, 13,
     EOL + "1 " + "00111 " + B6 + EOL + "0 " + V0 + V0, {{2, {{10, 6}, {10, 6}}}}, 1, -1, 16},
    {"width 1728, lines of 1736: clipped, damaged", 66, 1728, EOL + W1728 + W8 + EOL + W1728 + W8,
     {{2, {{1728}, {1728}}}}, -62},
    {"width 1725, a line of 1736: clipped to 1725, damaged", 66, 1725, EOL + W1728 + W8,
     {{1, {{1725}}}}, -62},
    {"a stopped Group 3 state gives white lines and -62", 66, 8, EOL + W3 + B5 + "0011",
     {{2, {{3, 5}}}, {4, std::vector<Runs>(4, Runs{8})}}, -62, 2},
};
// clang-format on

TEST_F(LineDecoder, Group3) {
    // In format 67 a call ends after a two-dimensional line: with tags 1, 0, 1 a call for ten
    // lines gives two and the next one gives the third, whereas 117 carries on within the call.
    // Width growth has a limit: at width 13, runs of 10, 3, 2 and 1 add up to 16 and the width
    // becomes 16, but at width 1725 a line of 1736 is clipped to 1725 and reported as damage.
    for (const Case& c : kGroup3Cases) RunCase(c);
}

// ---- 66 whose lines come without EOLs ----

// One stream decoded twice: told that its lines come without EOLs
// (DecoderState::linesWithoutEols), and as EOL-framed 66, where a line that
// does not begin at an EOL is damage skipped up to the next one.
struct FramingCase {
    const char* name;
    uint32_t width;
    std::string bits;
    Call withoutEols;  // the call and the lines it gives, told so
    int32_t statusWithoutEols;
    Call framed;  // the same call on EOL-framed 66
    int32_t statusFramed;
    // 0 is passed on to Case, where it means unchanged. The 1728 of the last case must be reached
    // even in the framed reading, which keeps just the first line.
    uint32_t widthAfter = 0;  // both ways
};

// clang-format off
const FramingCase kFramingCases[] = {
    {"lines one after another", 8, W3 + B2 + W3 + W0 + B8 + W8,
     {3, {{3, 2, 3}, {0, 8}, {8}}}, 1,
     {3, {{3, 2, 3}}}, -62},
    {"an EOL before the first line, one between lines and RTC after the last are taken", 8,
     EOL + W8 + W3 + B5 + EOL + W8 + EOL + EOL + EOL + EOL + EOL + EOL,
     {4, {{8}, {3, 5}, {8}}}, 1,
     {4, {{8}, {8}}}, -62},
    {"an EOL where a black run is due ends the line, damaged, both ways", 8, W3 + EOL + W8,
     {2, {{3, 5}, {8}}}, -62,
     {2, {{3, 5}, {8}}}, -62},
    {"a run past the width is clipped, damaged; the next line follows it", 8, W4 + B8 + W8,
     {2, {{4, 4}, {8}}}, -62,
     {2, {{4, 4}}}, -62},
    {"width 1725, lines of 1728: the width grows", 1725, W1728 + W0 + W1728 + W0,
     {2, {{1728}, {1728}}}, 1,
     {2, {{1728}}}, -62, 1728},
};
// clang-format on

TEST_F(LineDecoder, Group3LinesWithoutEols) {
    for (const FramingCase& c : kFramingCases) {
        // Each pass opens a new decoder, so nothing from the first reading reaches the second. In
        // the clipped case W4 + B8 makes 12 pixels, cut to {4, 4}; when told, the decoder takes W8
        // as the next line, while the framed reading skips it in search of an EOL and returns one
        // line.
        for (const bool withoutEols : {true, false}) {
            SCOPED_TRACE(withoutEols ? "told: without EOLs" : "EOL-framed");
            // The inner braces turn the single call into a one-element list, and -1 leaves the
            // stop reason unchecked, because a FramingCase does not state one.
            const Case run{c.name,
                           66,
                           c.width,
                           c.bits,
                           {withoutEols ? c.withoutEols : c.framed},
                           withoutEols ? c.statusWithoutEols : c.statusFramed,
                           -1,
                           c.widthAfter};
            RunCase(run, withoutEols);
        }
    }
}

// A page of lines without EOLs decodes to its rows in calls of any size,
// small reads included; the same bytes read as EOL-framed 66 keep only the
// first line.
TEST_F(LineDecoder, APageOfLinesWithoutEolsDecodesInCallsOfAnySize) {
    const Bitmap page = MakeStrokes(1728, 300, 7);
    const std::vector<uint8_t> coded = CodeLinesWithoutEols(page, true);
    // One line a call puts a call boundary after each row; 1 << 30 is cut to the rows still
    // missing, so the decoder may give as many as it can at once.
    for (const int32_t perCall : {1, 7, 100, 1 << 30}) {
        for (const bool smallSteps : {false, true}) {
            SCOPED_TRACE(Text("lines per call ", perCall, smallSteps ? ", small reads" : ""));
            OpenDecoder decoder(coded, 66, 1728, false, smallSteps);
            // Set before the first call, since the EOL-framed reading would keep the first row and
            // drop the others, as the end of this test shows.
            decoder.state.linesWithoutEols = 1;
            Bitmap image(1728, 300);
            int32_t done = 0;
            while (done < 300) {
                const CallResult result = CallDecoder(decoder.state, std::min(perCall, 300 - done));
                // A call that gives no line would repeat the loop for ever, so the test is left
                // here.
                ASSERT_GT(result.got, 0) << "at row " << done;
                for (const Runs& runs : result.lines) {
                    // x is the sum of the runs so far, the column where the next one starts. {3,
                    // 2, 3} sets pixels 3 and 4; white runs are not drawn, which relies on a new
                    // Bitmap being white.
                    int x = 0;
                    for (size_t i = 0; i < runs.size(); ++i) {
                        if (i % 2 == 1) {
                            for (int k = 0; k < runs[i]; ++k) image.set(x + k, done, true);
                        }
                        x += runs[i];
                    }
                    ++done;
                }
            }
            // -1 means that no row differs; the status check adds that no damage was met on the
            // way.
            EXPECT_EQ(FirstDifferentRow(image, page), -1);
            EXPECT_EQ(decoder.status(), 1);
        }
    }
    // A new state without the setting: the first row is accepted with no EOL in front of it, then
    // the rest is skipped in search of one, hence one line and -62.
    OpenDecoder framed(coded, 66, 1728);
    const CallResult result = CallDecoder(framed.state, 300);
    EXPECT_EQ(result.got, 1);
    EXPECT_EQ(framed.status(), -62);
}

}  // namespace
}  // namespace qfax::test

namespace qfax::test {
namespace {

// Runs are counted in 64 bits: a million make-up codes of 2560 (2.56e9
// pixels) neither wrap the count nor stop the state; the line is clipped
// (damage in Group 3, whose lines end at their EOLs).
TEST_F(LineDecoder, MillionsOfMakeUpPixelsAreClipped) {
    // The total is above 2147483647, the limit of a signed 32-bit count. At 12 bits a code, the
    // run alone takes 1500000 bytes of input.
    const std::string manyMakeUps = Repeat("000000011111 ", 1000000);
    struct Stream {
        int32_t format;
        std::string bits;
        Runs first;
        int32_t status;
    };
    // clang-format off
    const Stream streams[] = {
        {68, H + manyMakeUps + W0 + B0 + V0, {8}, 1},
        {68, H + W0 + manyMakeUps + B0 + V0 + V0, {0, 8}, 1},
        {66, EOL + manyMakeUps + W0 + EOL + W8, {8}, -62},
        {66, EOL + W0 + manyMakeUps + B0 + EOL + W8, {0, 8}, -62},
    };
    // clang-format on
    for (const Stream& s : streams) {
        OpenDecoder decoder(BitBytes(s.bits), s.format, 8);
        // The second line shows that decoding went on at the right bit after the long run. In the
        // second stream it takes two V0 codes, as the reference {0, 8} changes colour at 0 and
        // ends at 8; after {8} one is enough.
        const CallResult result = CallDecoder(decoder.state, 2);
        ASSERT_EQ(result.got, 2) << s.format;
        EXPECT_EQ(result.lines[0], s.first);
        EXPECT_EQ(decoder.state.stopReason, 0);
        EXPECT_EQ(decoder.status(), s.status);
    }
}

// Megabytes of zero fill before an EOL, across several refills of the input.
TEST_F(LineDecoder, LongZeroFillBeforeAnEndOfLine) {
    // The first EOL and line take 12 + 4 + 4 = 20 bits, so the three million bytes' worth of zeros
    // do not start on a byte boundary.
    const std::string bits =
        EOL + W3 + B5 + Repeat("00000000", 3000000) + EOL + W8 + "0000000" + EOL + W3 + B5;
    for (const int32_t format : {66, 67}) {
        // Format 67 needs a tag bit after each EOL, here 1 for one-dimensional lines, so it gets a
        // stream of its own, with two lines where bits has three.
        const std::string framed =
            format == 67 ? EOL + "1 " + W3 + B5 + Repeat("00000000", 3000000) + EOL + "1 " + W8
                         : bits;
        OpenDecoder decoder(BitBytes(framed), format, 8);
        const CallResult result = CallDecoder(decoder.state, 3);
        // Three lines are wanted but the stream for 67 holds two; getting at least two proves that
        // the EOL behind the fill was found.
        ASSERT_GE(result.got, 2) << format;
        // The parentheses around Runs{3, 5} are needed: the macro would otherwise take the comma
        // inside the braces as one between its own arguments.
        EXPECT_EQ(result.lines[0], (Runs{3, 5}));
        // Fill before an EOL is part of Group 3 coding, so it must not count as damage, however
        // long it is.
        EXPECT_EQ(decoder.status(), 1);
    }
}

}  // namespace
}  // namespace qfax::test
