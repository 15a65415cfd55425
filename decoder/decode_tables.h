// Run-code lookup tables of the decoder, built at compile time from the T.4
// code lists. WhiteRunTable is indexed by the next 12 coded bits,
// BlackRunTable by the next 13; an entry is code length * 4096 + run length.
// Indices no code covers (exactly those beginning with eight zero bits: an
// EOL or fill) hold kNoRunCode. WhiteBlackPairTable adds to each white entry
// the black terminating code that follows within the same 12 bits, if any.
// The file also holds the mode-code tables (LongVerticalCodes, VerticalSteps).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "codes/t4_code_lists.h"

namespace qfax {

inline constexpr uint16_t kNoRunCode = 0x0FFF;  // length 0, value 4095
inline constexpr int kWhiteIndexBits = 12;
inline constexpr int kBlackIndexBits = 13;

template <int IndexBits, size_t... Counts>
consteval std::array<uint16_t, (1u << IndexBits)> MakeRunTable(
    const codes::T4Code (&... lists)[Counts]) {
    std::array<uint16_t, (1u << IndexBits)> table{};
    for (auto& entry : table) entry = kNoRunCode;
    auto fill = [&table](const auto& list) {
        for (const codes::T4Code& code : list) {
            const unsigned spare = IndexBits - code.length;
            const unsigned first = static_cast<unsigned>(code.bits) << spare;
            for (unsigned i = 0; i < (1u << spare); ++i) {
                if (table[first + i] != kNoRunCode) throw "two codes share a prefix";
                table[first + i] = static_cast<uint16_t>(code.length * 4096 + code.value);
            }
        }
    };
    (fill(lists), ...);
    return table;
}

inline constexpr std::array<uint16_t, 4096> WhiteRunTable = MakeRunTable<kWhiteIndexBits>(
    codes::kWhiteTerminating, codes::kWhiteMakeUp, codes::kExtendedMakeUp);
inline constexpr std::array<uint16_t, 8192> BlackRunTable = MakeRunTable<kBlackIndexBits>(
    codes::kBlackTerminating, codes::kBlackMakeUp, codes::kExtendedMakeUp);

// The vertical mode codes of 6 and 7 bits (VR2, VL2, VR3, VL3), indexed by
// the 3 bits after a leading 0000: offset n and side. Indices 1 (the
// extension prefix 0000001) and 0 (seven zeros) hold length 0.
struct LongVerticalCode {
    uint8_t length;  // 6 or 7; 0: not a vertical code
    uint8_t offset;  // n of VRn / VLn
    bool left;       // VLn
};

consteval std::array<LongVerticalCode, 8> MakeLongVerticalCodes() {
    std::array<LongVerticalCode, 8> table{};
    for (const codes::T4Code& code : codes::kTwoDimModes) {
        LongVerticalCode entry{code.length, 0, false};
        switch (code.value) {
            case codes::kModeVR2:
                entry.offset = 2;
                break;
            case codes::kModeVR3:
                entry.offset = 3;
                break;
            case codes::kModeVL2:
                entry.offset = 2;
                entry.left = true;
                break;
            case codes::kModeVL3:
                entry.offset = 3;
                entry.left = true;
                break;
            default:
                continue;
        }
        const unsigned spare = 7 - code.length;
        const unsigned first = static_cast<unsigned>(code.bits) << spare;
        for (unsigned i = 0; i < (1u << spare); ++i) table[first + i] = entry;
    }
    return table;
}

inline constexpr std::array<LongVerticalCode, 8> LongVerticalCodes = MakeLongVerticalCodes();

// Strings of vertical mode codes, for the two-dimensional decoder's
// vertical step. Indexed by the next kVerticalStepBits coded bits, an entry
// describes the longest string of vertical codes, at most
// kVerticalStepCodes, that the index begins with: byte j (for j below the
// count) is what code j adds to its reference element in the decoder's
// count-down coordinates (-n for VRn, +n for VLn, 0 for V0, as a signed
// byte); byte 7 holds the count in bits 0..2 and the string's length in
// bits above. A string ends before the first code that is not vertical or
// does not fit in the index.
inline constexpr int kVerticalStepBits = 12;
inline constexpr int kVerticalStepCodes = 7;

// What a vertical mode code adds to its reference element, counting down
// from the line's end; 0 also for the codes that are not vertical.
consteval int VerticalAdjustment(uint16_t mode) {
    switch (mode) {
        case codes::kModeVR1:
            return -1;
        case codes::kModeVR2:
            return -2;
        case codes::kModeVR3:
            return -3;
        case codes::kModeVL1:
            return 1;
        case codes::kModeVL2:
            return 2;
        case codes::kModeVL3:
            return 3;
        default:
            return 0;
    }
}

consteval bool IsVerticalMode(uint16_t mode) {
    return mode == codes::kModeV0 || VerticalAdjustment(mode) != 0;
}

// Writes the entry of the string `prefix` (length bits, count codes, their
// offsets) into every index it begins, then lets each longer string that
// fits overwrite its own indices.
consteval void FillVerticalSteps(std::array<uint64_t, (1u << kVerticalStepBits)>& table,
                                 unsigned prefix, unsigned length, unsigned count,
                                 uint64_t offsets) {
    const unsigned spare = kVerticalStepBits - length;
    const uint64_t entry = offsets | (static_cast<uint64_t>(count | (length << 3)) << 56);
    for (unsigned i = 0; i < (1u << spare); ++i) table[(prefix << spare) + i] = entry;
    if (count == static_cast<unsigned>(kVerticalStepCodes)) return;
    for (const codes::T4Code& code : codes::kTwoDimModes) {
        if (!IsVerticalMode(code.value) ||
            length + code.length > static_cast<unsigned>(kVerticalStepBits))
            continue;
        const auto adjustment =
            static_cast<uint8_t>(static_cast<int8_t>(VerticalAdjustment(code.value)));
        FillVerticalSteps(table, (prefix << code.length) | code.bits, length + code.length,
                          count + 1, offsets | (static_cast<uint64_t>(adjustment) << (8 * count)));
    }
}

consteval std::array<uint64_t, (1u << kVerticalStepBits)> MakeVerticalSteps() {
    std::array<uint64_t, (1u << kVerticalStepBits)> table{};
    FillVerticalSteps(table, 0, 0, 0, 0);
    return table;
}

inline constexpr std::array<uint64_t, (1u << kVerticalStepBits)> VerticalSteps =
    MakeVerticalSteps();

// Both pair tables below are indexed by the next kPairIndexBits coded bits.
inline constexpr int kPairIndexBits = 12;
static_assert(kPairIndexBits == kWhiteIndexBits);

// Calls fill(index, first, second, length) for every index that begins with
// a code of `firsts` followed by a code of `seconds` (length: both codes').
template <size_t N, typename Fill>
consteval void ForEachCodePair(const codes::T4Code (&firsts)[N], const codes::T4Code (&seconds)[N],
                               Fill fill) {
    for (const codes::T4Code& first : firsts) {
        for (const codes::T4Code& second : seconds) {
            const unsigned both = first.length + second.length;
            if (both > static_cast<unsigned>(kPairIndexBits)) continue;
            const unsigned spare = kPairIndexBits - both;
            const unsigned start = ((static_cast<unsigned>(first.bits) << second.length) |
                                    static_cast<unsigned>(second.bits))
                                   << spare;
            for (unsigned i = 0; i < (1u << spare); ++i) fill(start + i, first, second, both);
        }
    }
}

// White runs with the black run that follows, indexed like WhiteRunTable.
// The low 16 bits of an entry are the WhiteRunTable entry. Where the index
// begins with a white terminating code and a whole black terminating code
// follows it within the 12 bits, bits 16..23 hold that black run and bits
// 24..27 the two codes' length together; elsewhere those bits are zero.
// One lookup then takes both runs of a white-black pair.
inline constexpr int kPairShift = 24;

consteval std::array<uint32_t, (1u << kPairIndexBits)> MakeWhiteBlackPairTable() {
    std::array<uint32_t, (1u << kPairIndexBits)> table{};
    for (unsigned i = 0; i < table.size(); ++i) table[i] = WhiteRunTable[i];
    ForEachCodePair(
        codes::kWhiteTerminating, codes::kBlackTerminating,
        [&table](unsigned index, const codes::T4Code&, const codes::T4Code& black, unsigned both) {
            if ((table[index] >> kPairShift) != 0) throw "two pairs share a prefix";
            table[index] |= (both << kPairShift) | (static_cast<unsigned>(black.value) << 16);
        });
    return table;
}

inline constexpr std::array<uint32_t, (1u << kPairIndexBits)> WhiteBlackPairTable =
    MakeWhiteBlackPairTable();

// Black terminating codes with the white terminating code that follows,
// both within the next kPairIndexBits bits: black run in bits 0..5, white
// run in bits 6..11, the two codes' length together in bits 12..15; 0 where
// the index does not begin with such a pair.
consteval std::array<uint16_t, (1u << kPairIndexBits)> MakeBlackWhitePairTable() {
    std::array<uint16_t, (1u << kPairIndexBits)> table{};
    ForEachCodePair(codes::kBlackTerminating, codes::kWhiteTerminating,
                    [&table](unsigned index, const codes::T4Code& black, const codes::T4Code& white,
                             unsigned both) {
                        if (table[index] != 0) throw "two pairs share a prefix";
                        table[index] =
                            static_cast<uint16_t>((both << 12) | (white.value << 6) | black.value);
                    });
    return table;
}

inline constexpr std::array<uint16_t, (1u << kPairIndexBits)> BlackWhitePairTable =
    MakeBlackWhitePairTable();

}  // namespace qfax
