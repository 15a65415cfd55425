// The encoder's code tables in CodeWord form, generated at compile time from
// the shared T.4 code lists, and CodeRun, which turns a run length into
// make-up and terminating codes.
//
// CodeWord: code length L (1..13) in the high 16 bits, the code left-aligned
// in the low 16 bits (first bit in bit 15, zeros below its last bit).
#pragma once

#include <array>
#include <cstdint>

#include "codes/bit_reverse.h"
#include "codes/t4_code_lists.h"

namespace qfax {

using CodeWord = uint32_t;

constexpr CodeWord MakeCodeWord(uint32_t bits, uint32_t length) {
    return (length << 16) | (bits << (16 - length));
}

constexpr CodeWord ToCodeWord(const codes::T4Code& code) {
    return MakeCodeWord(code.bits, code.length);
}

constexpr uint32_t CodeLength(CodeWord code) { return code >> 16; }

using codes::BitReverseTable;

namespace detail {

consteval std::array<CodeWord, 64> MakeTerminatingTable(const codes::T4Code (&list)[64]) {
    std::array<CodeWord, 64> table{};
    for (const auto& code : list) table[code.value] = ToCodeWord(code);
    return table;
}

// Entry run / 64: 1..27 the colour's make-up codes for 64..1728, 28..39 the
// shared extended codes for 1792..2496; entry 0 is never read. The 2560 code
// has no entry (CodeRun writes it directly).
consteval std::array<CodeWord, 40> MakeMakeUpTable(const codes::T4Code (&list)[27]) {
    std::array<CodeWord, 40> table{};
    for (const auto& code : list) table[code.value / 64] = ToCodeWord(code);
    for (const auto& code : codes::kExtendedMakeUp)
        if (code.value / 64 < 40) table[code.value / 64] = ToCodeWord(code);
    return table;
}

consteval CodeWord ModeCode(codes::TwoDimMode mode) {
    for (const auto& code : codes::kTwoDimModes)
        if (code.value == mode) return ToCodeWord(code);
    throw "mode missing from the code list";
}

consteval CodeWord ExtendedCode(uint16_t run) {
    for (const auto& code : codes::kExtendedMakeUp)
        if (code.value == run) return ToCodeWord(code);
    throw "run missing from the code list";
}

}  // namespace detail

inline constexpr std::array<CodeWord, 64> WhiteTerminatingCodes =
    detail::MakeTerminatingTable(codes::kWhiteTerminating);
inline constexpr std::array<CodeWord, 64> BlackTerminatingCodes =
    detail::MakeTerminatingTable(codes::kBlackTerminating);
inline constexpr std::array<CodeWord, 40> WhiteMakeUpCodes =
    detail::MakeMakeUpTable(codes::kWhiteMakeUp);
inline constexpr std::array<CodeWord, 40> BlackMakeUpCodes =
    detail::MakeMakeUpTable(codes::kBlackMakeUp);

// Indexed by (position of a1 - position of b1) + 3: VL3, VL2, VL1, V0, VR1, VR2, VR3.
inline constexpr std::array<CodeWord, 7> VerticalCodes = {
    detail::ModeCode(codes::kModeVL3), detail::ModeCode(codes::kModeVL2),
    detail::ModeCode(codes::kModeVL1), detail::ModeCode(codes::kModeV0),
    detail::ModeCode(codes::kModeVR1), detail::ModeCode(codes::kModeVR2),
    detail::ModeCode(codes::kModeVR3),
};

inline constexpr CodeWord kEolCode = ToCodeWord(codes::kEndOfLine);
inline constexpr CodeWord kPassCode = detail::ModeCode(codes::kModePass);
inline constexpr CodeWord kHorizontalCode = detail::ModeCode(codes::kModeHorizontal);
inline constexpr CodeWord kMakeUp2560Code = detail::ExtendedCode(2560);
inline constexpr CodeWord kTagOneDimCode = MakeCodeWord(1, 1);  // next line one-dimensional
inline constexpr CodeWord kTagTwoDimCode = MakeCodeWord(0, 1);  // next line two-dimensional

// Both colours side by side for CodeRun: index 0 white, 1 black.
inline constexpr std::array<std::array<CodeWord, 64>, 2> TerminatingCodesByColour = {
    WhiteTerminatingCodes, BlackTerminatingCodes};
inline constexpr std::array<std::array<CodeWord, 40>, 2> MakeUpCodesByColour = {WhiteMakeUpCodes,
                                                                                BlackMakeUpCodes};

// A white run below 64 and the black run below 64 after it as one field:
// the two terminating codes left-aligned in the low 24 bits (first bit in
// bit 23), their length together in bits 24..31. Index white * 64 + black.
namespace detail {
consteval std::array<uint32_t, 4096> MakeTerminatingPairs() {
    std::array<uint32_t, 4096> table{};
    for (uint32_t white = 0; white < 64; ++white) {
        for (uint32_t black = 0; black < 64; ++black) {
            const CodeWord first = WhiteTerminatingCodes[white];
            const CodeWord second = BlackTerminatingCodes[black];
            const uint32_t field =
                ((first & 0xFFFFu) << 8) | ((second & 0xFFFFu) << (8 - CodeLength(first)));
            table[white * 64 + black] = ((CodeLength(first) + CodeLength(second)) << 24) | field;
        }
    }
    return table;
}
}  // namespace detail

inline constexpr std::array<uint32_t, 4096> TerminatingPairCodes = detail::MakeTerminatingPairs();

// Two entries of TerminatingPairCodes one after the other: up to 40 bits
// (a pair takes at most 20), left-aligned from bit 63 down.
struct JoinedPairs {
    uint64_t field;
    uint32_t length;
};

inline JoinedPairs JoinPairCodes(uint32_t first, uint32_t second) {
    const uint32_t firstLength = first >> 24;
    return {(static_cast<uint64_t>(first & 0xFFFFFFu) << 40) |
                (static_cast<uint64_t>(second & 0xFFFFFFu) << (40 - firstLength)),
            firstLength + (second >> 24)};
}

static_assert(kEolCode == 0xc0010 && kPassCode == 0x41000 && kHorizontalCode == 0x32000 &&
              kMakeUp2560Code == 0xc01f0 && kTagOneDimCode == 0x18000);

}  // namespace qfax
