// Exact coded bytes of small streams: framing, fill bits, tag bits, K factor,
// closing codes, padding and bit order, as handed to the kernel.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "encoder/encoder.h"
#include "kernel/kernel_testing.h"
#include "tests/support/qfax_encode.h"

using namespace qfax;
using namespace qfax::test;

namespace {

struct VectorCase {
    const char* name;
    int32_t format;
    uint32_t flags;
    int width;
    std::vector<std::vector<uint8_t>> rows;
    std::vector<uint8_t> expected;
};

const std::vector<uint8_t> kWhite8 = {0x00};
const std::vector<uint8_t> kBlack8 = {0xFF};

// Bits first to last (spaces ignored), the closing EOLs of Group 4 after
// them, zero-padded to the 16-bit unit.
std::vector<uint8_t> Group4Bits(const std::string& spelt) {
    std::string bits;
    for (char c : spelt)
        if (c != ' ') bits += c;
    bits += "000000000001000000000001";
    while (bits.size() % 16 != 0) bits += '0';
    return BitBytes(bits);
}

std::vector<VectorCase> Cases() {
    std::vector<uint8_t> white1728(216, 0x00), black3000(375, 0xFF), white6000(750, 0x00);
    // Width 16, row 1 black from pixel 8 (horizontal: white 8, black 8); row 2
    // black from 8 + d is the vertical code for d and V0 for the end.
    const std::vector<uint8_t> blackFrom8 = {0x00, 0xFF};
    const std::string row1 = "001 10011 000101 ";
    // clang-format off
    return {
        // Empty streams: opening EOL (Group 3 with EOLs), closing codes, padding.
        {"66 empty", 66, 0, 1728, {}, HexBytes("00 01 00 10 01 00")},
        {"66 empty byte padding", 66, 2, 1728, {}, HexBytes("00 01 00 10 01")},
        {"67 empty", 67, 0, 1728, {}, HexBytes("00 01 00 10 01 00")},
        {"67 empty byte padding", 67, 2, 1728, {}, HexBytes("00 01 00 10 01")},
        {"68 empty", 68, 0, 1728, {}, HexBytes("00 10 01 00")},
        {"68 empty byte padding", 68, 2, 1728, {}, HexBytes("00 10 01")},
        {"162 empty", 162, 0, 1728, {}, {}},
        {"162 empty byte padding", 162, 2, 1728, {}, {}},
        {"66 empty reversed", 66, 1, 1728, {}, HexBytes("00 80 00 08 80 00")},
        // Group 3 lines.
        {"66 white 1728", 66, 0, 1728, {white1728}, HexBytes("00 01 4D 9A 80 01 00 10 01 00")},
        {"66 white 1728 byte padding", 66, 2, 1728, {white1728}, HexBytes("00 01 4D 9A 80 01 00 10 01")},
        {"66 white 8 reversed", 66, 1, 8, {kWhite8}, HexBytes("00 80 19 00 80 00 08 80")},
        {"67 five white rows, K 4", 67, 0, 8, {kWhite8, kWhite8, kWhite8, kWhite8, kWhite8},
         HexBytes("00 01 CC 00 01 40 01 40 01 40 01 CC 00 01 00 10 01 00")},
        {"117 three white rows", 117, 0, 8, {kWhite8, kWhite8, kWhite8},
         HexBytes("00 01 CC 00 01 60 02 00 20 00")},
        {"162 white 8", 162, 0, 8, {kWhite8}, HexBytes("98 00")},
        {"162 white 8 byte padding", 162, 2, 8, {kWhite8}, HexBytes("98")},
        {"162 white 8 both flags", 162, 3, 8, {kWhite8}, HexBytes("19")},
        // White run 0 first, black 4 (011), white 4 (1011), one zero to the byte.
        {"162 row starting black", 162, 0, 8, {{0xF0}}, BitBytes("00110101 011 1011 0")},
        // 2560, 2560, make-up 832, terminating 48, seven zeros to the byte.
        {"162 white 6000", 162, 0, 6000, {white6000},
         BitBytes("000000011111 000000011111 011010010 00001011 0000000")},
        // Group 4 lines.
        {"68 white 1728", 68, 0, 1728, {white1728}, HexBytes("80 08 00 80")},
        {"68 black 8", 68, 0, 8, {kBlack8}, HexBytes("26 A2 80 08 00 80")},
        // Nine bits pending at close: both bytes of the unit even with byte padding.
        {"68 black 8 byte padding", 68, 2, 8, {kBlack8}, HexBytes("26 A2 80 08 00 80")},
        {"68 VL3", 68, 0, 16, {blackFrom8, {0x07, 0xFF}}, Group4Bits(row1 + "0000010 1")},
        {"68 VL2", 68, 0, 16, {blackFrom8, {0x03, 0xFF}}, Group4Bits(row1 + "000010 1")},
        {"68 VL1", 68, 0, 16, {blackFrom8, {0x01, 0xFF}}, Group4Bits(row1 + "010 1")},
        {"68 V0", 68, 0, 16, {blackFrom8, {0x00, 0xFF}}, Group4Bits(row1 + "1 1")},
        {"68 VR1", 68, 0, 16, {blackFrom8, {0x00, 0x7F}}, Group4Bits(row1 + "011 1")},
        {"68 VR2", 68, 0, 16, {blackFrom8, {0x00, 0x3F}}, Group4Bits(row1 + "000011 1")},
        {"68 VR3", 68, 0, 16, {blackFrom8, {0x00, 0x1F}}, Group4Bits(row1 + "0000011 1")},
        // Row 1 black 4 to 7 (horizontal: white 4, black 4; V0 to the end); a
        // white row 2 passes that pair (0001) and ends with V0.
        {"68 pass", 68, 0, 16, {{0x0F, 0x00}, {0x00, 0x00}}, Group4Bits("001 1011 011 1 " "0001 1")},
        // Row 1 horizontal (white 10, black 1) and V0; row 2 VR2 and V0,
        // vertical chosen although b2 lies left of a1.
        {"68 width 16 vertical before pass", 68, 0, 16, {{0x00, 0x20}, {0x00, 0x0F}},
         HexBytes("27 50 E0 02 00 20")},
        // Horizontal, white 0, 2560, black make-up 384, black 56, two EOLs, padding.
        {"68 black 3000", 68, 0, 3000, {black3000},
         BitBytes("001 00110101 000000011111 000000110100 000000101000 "
                  "000000000001 000000000001 000000000")},
        // A row equal to its reference line: one V0 per changing element and one
        // for the end of the line (row 2: 1 1 1 = 0xE0 with the EOLs after it).
        {"68 repeated row", 68, 0, 8, {{0x3C}, {0x3C}},
         BitBytes("001 0111 011 " /* H: white 2, black 4 */ "1 " /* V0 at the end */
                  "111 " /* three V0 */ "000000000001 000000000001 0000000000")},
    };
    // clang-format on
}

TEST(EncoderBytes, StreamsMatchTheirVectors) {
    for (const VectorCase& c : Cases()) {
        Bitmap image = BitmapOfRows(c.width, c.rows);
        int32_t total = -1;
        kernel_testing::Reset();
        std::vector<uint8_t> got = QfaxEncode(image, c.format, c.flags, &total);
        EXPECT_EQ(ToHex(got), ToHex(c.expected)) << c.name;
        EXPECT_EQ(total, static_cast<int32_t>(c.expected.size())) << c.name;
        if (c.expected.empty()) {
            EXPECT_EQ(kernel_testing::CallCount(kernel_testing::Service::WriteFile), 0u) << c.name;
        }
    }
}

}  // namespace
