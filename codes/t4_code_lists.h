// The ITU-T T.4 code lists (used unchanged by T.6), written once for the
// whole codec: the decoder builds its lookup tables from them and the
// encoder its CodeWord tables, both at compile time.
//
// Each entry is (value, bits, length): value is the run length or the mode,
// bits the code read as a binary number (first bit most significant), length
// the number of bits. Entries are written from their bit strings so the
// leading zeros of a code cannot be lost.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qfax::codes {

struct T4Code {
    uint16_t value;  // run length, or a TwoDimMode
    uint16_t bits;   // the code, right-aligned
    uint8_t length;  // 1..13
};

// Builds an entry from a string of '0' and '1'.
consteval T4Code Code(uint16_t value, const char* text) {
    T4Code code{value, 0, 0};
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p != '0' && *p != '1') throw "code text must be binary";
        code.bits = static_cast<uint16_t>((code.bits << 1) | (*p - '0'));
        ++code.length;
    }
    if (code.length == 0 || code.length > 13) throw "code length out of range";
    return code;
}

// White terminating codes, runs 0..63 (entry r is run r).
// clang-format off
inline constexpr T4Code kWhiteTerminating[64] = {
    Code(0, "00110101"),  Code(1, "000111"),    Code(2, "0111"),      Code(3, "1000"),
    Code(4, "1011"),      Code(5, "1100"),      Code(6, "1110"),      Code(7, "1111"),
    Code(8, "10011"),     Code(9, "10100"),     Code(10, "00111"),    Code(11, "01000"),
    Code(12, "001000"),   Code(13, "000011"),   Code(14, "110100"),   Code(15, "110101"),
    Code(16, "101010"),   Code(17, "101011"),   Code(18, "0100111"),  Code(19, "0001100"),
    Code(20, "0001000"),  Code(21, "0010111"),  Code(22, "0000011"),  Code(23, "0000100"),
    Code(24, "0101000"),  Code(25, "0101011"),  Code(26, "0010011"),  Code(27, "0100100"),
    Code(28, "0011000"),  Code(29, "00000010"), Code(30, "00000011"), Code(31, "00011010"),
    Code(32, "00011011"), Code(33, "00010010"), Code(34, "00010011"), Code(35, "00010100"),
    Code(36, "00010101"), Code(37, "00010110"), Code(38, "00010111"), Code(39, "00101000"),
    Code(40, "00101001"), Code(41, "00101010"), Code(42, "00101011"), Code(43, "00101100"),
    Code(44, "00101101"), Code(45, "00000100"), Code(46, "00000101"), Code(47, "00001010"),
    Code(48, "00001011"), Code(49, "01010010"), Code(50, "01010011"), Code(51, "01010100"),
    Code(52, "01010101"), Code(53, "00100100"), Code(54, "00100101"), Code(55, "01011000"),
    Code(56, "01011001"), Code(57, "01011010"), Code(58, "01011011"), Code(59, "01001010"),
    Code(60, "01001011"), Code(61, "00110010"), Code(62, "00110011"), Code(63, "00110100"),
};
// clang-format on

// Black terminating codes, runs 0..63 (entry r is run r).
// clang-format off
inline constexpr T4Code kBlackTerminating[64] = {
    Code(0, "0000110111"),    Code(1, "010"),           Code(2, "11"),
    Code(3, "10"),            Code(4, "011"),           Code(5, "0011"),
    Code(6, "0010"),          Code(7, "00011"),         Code(8, "000101"),
    Code(9, "000100"),        Code(10, "0000100"),      Code(11, "0000101"),
    Code(12, "0000111"),      Code(13, "00000100"),     Code(14, "00000111"),
    Code(15, "000011000"),    Code(16, "0000010111"),   Code(17, "0000011000"),
    Code(18, "0000001000"),   Code(19, "00001100111"),  Code(20, "00001101000"),
    Code(21, "00001101100"),  Code(22, "00000110111"),  Code(23, "00000101000"),
    Code(24, "00000010111"),  Code(25, "00000011000"),  Code(26, "000011001010"),
    Code(27, "000011001011"), Code(28, "000011001100"), Code(29, "000011001101"),
    Code(30, "000001101000"), Code(31, "000001101001"), Code(32, "000001101010"),
    Code(33, "000001101011"), Code(34, "000011010010"), Code(35, "000011010011"),
    Code(36, "000011010100"), Code(37, "000011010101"), Code(38, "000011010110"),
    Code(39, "000011010111"), Code(40, "000001101100"), Code(41, "000001101101"),
    Code(42, "000011011010"), Code(43, "000011011011"), Code(44, "000001010100"),
    Code(45, "000001010101"), Code(46, "000001010110"), Code(47, "000001010111"),
    Code(48, "000001100100"), Code(49, "000001100101"), Code(50, "000001010010"),
    Code(51, "000001010011"), Code(52, "000000100100"), Code(53, "000000110111"),
    Code(54, "000000111000"), Code(55, "000000100111"), Code(56, "000000101000"),
    Code(57, "000001011000"), Code(58, "000001011001"), Code(59, "000000101011"),
    Code(60, "000000101100"), Code(61, "000001011010"), Code(62, "000001100110"),
    Code(63, "000001100111"),
};
// clang-format on

// White make-up codes, 64..1728 (entry i is run 64 * (i + 1)).
// clang-format off
inline constexpr T4Code kWhiteMakeUp[27] = {
    Code(64, "11011"),       Code(128, "10010"),      Code(192, "010111"),
    Code(256, "0110111"),    Code(320, "00110110"),   Code(384, "00110111"),
    Code(448, "01100100"),   Code(512, "01100101"),   Code(576, "01101000"),
    Code(640, "01100111"),   Code(704, "011001100"),  Code(768, "011001101"),
    Code(832, "011010010"),  Code(896, "011010011"),  Code(960, "011010100"),
    Code(1024, "011010101"), Code(1088, "011010110"), Code(1152, "011010111"),
    Code(1216, "011011000"), Code(1280, "011011001"), Code(1344, "011011010"),
    Code(1408, "011011011"), Code(1472, "010011000"), Code(1536, "010011001"),
    Code(1600, "010011010"), Code(1664, "011000"),    Code(1728, "010011011"),
};
// clang-format on

// Black make-up codes, 64..1728 (entry i is run 64 * (i + 1)).
// clang-format off
inline constexpr T4Code kBlackMakeUp[27] = {
    Code(64, "0000001111"),      Code(128, "000011001000"),   Code(192, "000011001001"),
    Code(256, "000001011011"),   Code(320, "000000110011"),   Code(384, "000000110100"),
    Code(448, "000000110101"),   Code(512, "0000001101100"),  Code(576, "0000001101101"),
    Code(640, "0000001001010"),  Code(704, "0000001001011"),  Code(768, "0000001001100"),
    Code(832, "0000001001101"),  Code(896, "0000001110010"),  Code(960, "0000001110011"),
    Code(1024, "0000001110100"), Code(1088, "0000001110101"), Code(1152, "0000001110110"),
    Code(1216, "0000001110111"), Code(1280, "0000001010010"), Code(1344, "0000001010011"),
    Code(1408, "0000001010100"), Code(1472, "0000001010101"), Code(1536, "0000001011010"),
    Code(1600, "0000001011011"), Code(1664, "0000001100100"), Code(1728, "0000001100101"),
};
// clang-format on

// Extended make-up codes shared by both colours, 1792..2560
// (entry i is run 1792 + 64 * i; the last one is 2560).
// clang-format off
inline constexpr T4Code kExtendedMakeUp[13] = {
    Code(1792, "00000001000"),  Code(1856, "00000001100"),  Code(1920, "00000001101"),
    Code(1984, "000000010010"), Code(2048, "000000010011"), Code(2112, "000000010100"),
    Code(2176, "000000010101"), Code(2240, "000000010110"), Code(2304, "000000010111"),
    Code(2368, "000000011100"), Code(2432, "000000011101"), Code(2496, "000000011110"),
    Code(2560, "000000011111"),
};
// clang-format on

// End of line: eleven zeros and a one.
inline constexpr T4Code kEndOfLine = Code(0, "000000000001");

// Two-dimensional mode codes. The extension code is the 7-bit prefix
// 0000001; three bits follow it (111 selects uncompressed mode).
enum TwoDimMode : uint16_t {
    kModePass = 0,
    kModeHorizontal,
    kModeV0,
    kModeVR1,
    kModeVR2,
    kModeVR3,
    kModeVL1,
    kModeVL2,
    kModeVL3,
    kModeExtension,
};

// clang-format off
inline constexpr T4Code kTwoDimModes[10] = {
    Code(kModePass, "0001"),      Code(kModeHorizontal, "001"), Code(kModeV0, "1"),
    Code(kModeVR1, "011"),        Code(kModeVR2, "000011"),     Code(kModeVR3, "0000011"),
    Code(kModeVL1, "010"),        Code(kModeVL2, "000010"),     Code(kModeVL3, "0000010"),
    Code(kModeExtension, "0000001"),
};
// clang-format on

// Uncompressed mode entry: the extension prefix with the bits 111.
inline constexpr T4Code kUncompressedEntry = Code(0, "0000001111");

}  // namespace qfax::codes
