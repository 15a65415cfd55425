// The decoder's run tables against the T.4 code lists, and the bit
// reversal table.
#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "codes/bit_reverse.h"
#include "codes/t4_code_lists.h"
#include "decoder/decode_tables.h"

namespace qfax {
namespace {

struct Telling {
    const char* table;
    uint32_t index;
    uint32_t spread;  // how many indices from `index` on hold the entry
    uint16_t entry;
};

// Index bits written out: white 12 bits, black 13 bits.
// clang-format off
const Telling kTelling[] = {
    {"white", 0b0000'0000'0000, 16, 0x0FFF},     // EOL or fill
    {"white", 0b0011'0101'0000, 16, 0x8000},     // 00110101, white 0
    {"white", 0b0111'0000'0000, 256, 0x4002},    // 0111, white 2
    {"white", 0b1101'1000'0000, 128, 0x5040},    // 11011, white make-up 64
    {"white", 0b0000'0001'0000, 2, 0xB700},      // 00000001000, make-up 1792
    {"white", 0b0110'0000'0000, 64, 0x6680},     // 011000, white make-up 1664
    {"black", 0b0'0000'0000'0000, 32, 0x0FFF},   // EOL or fill
    {"black", 0b0'0001'1011'1000, 8, 0xA000},    // 0000110111, black 0
    {"black", 0b1'1000'0000'0000, 2048, 0x2002}, // 11, black 2
    {"black", 0b0'0000'0111'1000, 8, 0xA040},    // 0000001111, black make-up 64
    {"black", 0b0'0000'0010'0000, 4, 0xB700},    // 00000001000, make-up 1792
    {"black", 0b0'1000'0000'0000, 1024, 0x3001}, // 010, black 1
};
// clang-format on

TEST(DecodeTables, TellingEntries) {
    for (const Telling& t : kTelling) {
        const bool white = t.table[0] == 'w';
        for (uint32_t i = t.index; i < t.index + t.spread; ++i) {
            const uint16_t entry = white ? WhiteRunTable[i] : BlackRunTable[i];
            EXPECT_EQ(entry, t.entry) << t.table << " index " << i;
        }
    }
    EXPECT_EQ(WhiteRunTable[15], 0x0FFF);
    EXPECT_EQ(BlackRunTable[31], 0x0FFF);
    EXPECT_EQ(BlackRunTable[32], 0xB700);
    EXPECT_NE(WhiteRunTable[16], 0x0FFF);
}

// Rebuilds each entry from the code lists independently of the table
// generator: exactly one code must begin each index that does not start with
// eight zero bits, and no code may begin one that does.
void CheckAgainstLists(std::span<const uint16_t> table, int indexBits,
                       const std::vector<std::span<const codes::T4Code>>& lists, const char* name) {
    int mismatches = 0;
    for (uint32_t index = 0; index < table.size() && mismatches < 10; ++index) {
        int matches = 0;
        uint16_t expected = kNoRunCode;
        for (const auto& list : lists)
            for (const codes::T4Code& code : list)
                if ((index >> (indexBits - code.length)) == code.bits) {
                    ++matches;
                    expected = static_cast<uint16_t>(code.length * 4096 + code.value);
                }
        const bool eightZeros = (index >> (indexBits - 8)) == 0;
        EXPECT_EQ(matches, eightZeros ? 0 : 1) << name << " index " << index;
        if (table[index] != expected) {
            ++mismatches;
            ADD_FAILURE() << name << " index " << index << ": entry " << std::hex << table[index]
                          << ", the code lists give " << expected;
        }
        if (table[index] != kNoRunCode) {
            const unsigned length = table[index] >> 12, value = table[index] & 0xFFF;
            EXPECT_GE(length, 2u) << name << " index " << index;
            EXPECT_LE(length, static_cast<unsigned>(indexBits)) << name << " index " << index;
            EXPECT_LE(value, 2560u) << name << " index " << index;
            EXPECT_TRUE(value < 64 || value % 64 == 0) << name << " index " << index;
        }
    }
}

TEST(DecodeTables, EveryEntryIsTheCodeThatBeginsItsIndex) {
    CheckAgainstLists(WhiteRunTable, kWhiteIndexBits,
                      {codes::kWhiteTerminating, codes::kWhiteMakeUp, codes::kExtendedMakeUp},
                      "white");
    CheckAgainstLists(BlackRunTable, kBlackIndexBits,
                      {codes::kBlackTerminating, codes::kBlackMakeUp, codes::kExtendedMakeUp},
                      "black");
}

TEST(DecodeTables, EveryRunLengthHasItsCode) {
    // Each of runs 0..63, each make-up 64..1728 and each extended make-up
    // 1792..2560 appears in each table.
    const std::span<const uint16_t> tables[] = {WhiteRunTable, BlackRunTable};
    for (std::span<const uint16_t> table : tables) {
        std::vector<bool> seen(2561, false);
        for (uint16_t entry : table)
            if (entry != kNoRunCode) seen[entry & 0xFFF] = true;
        for (int run = 0; run <= 2560; ++run)
            EXPECT_EQ(seen[run], run < 64 || run % 64 == 0)
                << (table.size() == WhiteRunTable.size() ? "white" : "black") << " run " << run;
    }
}

// Each pair entry is the white lookup followed by the black lookup of the
// bits after the white code; an entry without a pair is one where those two
// lookups do not give two terminating codes within the 12 bits.
TEST(DecodeTables, WhiteBlackPairsAreTwoLookupsInOne) {
    int pairs = 0;
    for (uint32_t i = 0; i < WhiteBlackPairTable.size(); ++i) {
        const uint32_t entry = WhiteBlackPairTable[i];
        ASSERT_EQ(entry & 0xFFFF, WhiteRunTable[i]) << "index " << i;
        const uint32_t white = WhiteRunTable[i];
        const uint32_t whiteLength = white >> 12;
        const bool whiteEnds = whiteLength != 0 && (white & 0xFFF) < 64;
        // The black code read from the bits after the white one (zeros past
        // the 12 bits, which a code that fits never reaches).
        const uint32_t rest = whiteEnds ? (i << whiteLength) & 0xFFF : 0;
        const uint32_t black = BlackRunTable[rest << 1];
        const uint32_t blackLength = black >> 12;
        const bool fits = whiteEnds && blackLength != 0 && (black & 0xFFF) < 64 &&
                          whiteLength + blackLength <= static_cast<uint32_t>(kWhiteIndexBits);
        const uint32_t both = entry >> kPairShift;
        if (!fits) {
            EXPECT_EQ(entry >> 16, 0u) << "index " << i;
            continue;
        }
        ++pairs;
        EXPECT_EQ(both, whiteLength + blackLength) << "index " << i;
        EXPECT_EQ((entry >> 16) & 0xFF, black & 0xFFF) << "index " << i;
    }
    EXPECT_GT(pairs, 1000);
}

// The same for black runs followed by white ones, where both codes must be
// terminating codes within the 12 bits.
TEST(DecodeTables, BlackWhitePairsAreTwoLookupsInOne) {
    int pairs = 0;
    for (uint32_t i = 0; i < BlackWhitePairTable.size(); ++i) {
        const uint32_t entry = BlackWhitePairTable[i];
        const uint32_t black = BlackRunTable[i << 1];
        const uint32_t blackLength = black >> 12;
        const bool blackEnds = blackLength != 0 && blackLength <= 12 && (black & 0xFFF) < 64;
        const uint32_t white = blackEnds ? WhiteRunTable[(i << blackLength) & 0xFFF] : 0;
        const uint32_t whiteLength = white >> 12;
        const bool fits = blackEnds && whiteLength != 0 && (white & 0xFFF) < 64 &&
                          blackLength + whiteLength <= 12;
        if (!fits) {
            EXPECT_EQ(entry, 0u) << "index " << i;
            continue;
        }
        ++pairs;
        EXPECT_EQ(entry >> 12, blackLength + whiteLength) << "index " << i;
        EXPECT_EQ(entry & 0x3F, black & 0xFFF) << "index " << i;
        EXPECT_EQ((entry >> 6) & 0x3F, white & 0xFFF) << "index " << i;
    }
    EXPECT_GT(pairs, 1000);
}

// The 6- and 7-bit vertical codes by the 3 bits after 0000, from the list.
TEST(DecodeTables, LongVerticalCodes) {
    struct Expected {
        uint8_t length, offset;
        bool left;
    };
    const Expected expected[8] = {{0, 0, false}, {0, 0, false}, {7, 3, true},  {7, 3, false},
                                  {6, 2, true},  {6, 2, true},  {6, 2, false}, {6, 2, false}};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(LongVerticalCodes[i].length, expected[i].length) << i;
        EXPECT_EQ(LongVerticalCodes[i].offset, expected[i].offset) << i;
        EXPECT_EQ(LongVerticalCodes[i].left, expected[i].left) << i;
    }
}

// A VerticalSteps entry written out: the offsets of its codes, and the
// string's length in bits.
struct VerticalString {
    std::vector<int> offsets;
    unsigned length;
};

VerticalString DecodeVerticalStep(uint64_t entry) {
    VerticalString result{{}, static_cast<unsigned>(entry >> 59)};
    const unsigned count = static_cast<unsigned>(entry >> 56) & 7;
    for (unsigned j = 0; j < count; ++j)
        result.offsets.push_back(static_cast<int8_t>((entry >> (8 * j)) & 0xFF));
    return result;
}

// Index bits written out (12 bits).
TEST(DecodeTables, VerticalStepsTellingEntries) {
    struct Telling {
        const char* bits;
        std::vector<int> offsets;
        unsigned length;
    };
    // clang-format off
    const Telling telling[] = {
        {"011011011011", {-1, -1, -1, -1}, 12},            // four VR1
        {"111111111111", {0, 0, 0, 0, 0, 0, 0}, 7},         // at most seven codes
        {"010100111111", {1, 0}, 4},                        // VL1 V0, then horizontal mode
        {"000001110001", {-3, 0}, 8},                       // VR3 V0, then a pass
        {"000010010011", {2, 1, -1}, 12},                   // VL2 VL1 VR1
        {"101000001101", {0, 1, -2}, 10},                   // V0 VL1 VR2, then "01" that does not fit
        {"001011011011", {}, 0},                            // horizontal mode first
        {"000100000000", {}, 0},                            // a pass first
        {"000000111111", {}, 0},                            // the extension code first
        {"000000000001", {}, 0},                            // an EOL
    };
    // clang-format on
    for (const Telling& t : telling) {
        uint32_t index = 0;
        for (const char* c = t.bits; *c; ++c) index = index * 2 + static_cast<uint32_t>(*c - '0');
        const VerticalString got = DecodeVerticalStep(VerticalSteps[index]);
        EXPECT_EQ(got.offsets, t.offsets) << t.bits;
        EXPECT_EQ(got.length, t.length) << t.bits;
    }
}

// Random strings of mode codes from the list, written as bits, against the
// entry their first 12 bits select: the entry must hold exactly the
// vertical codes that begin the string and fit.
TEST(DecodeTables, VerticalStepsMatchCodeStrings) {
    uint32_t seed = 12345;
    const auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 16;
    };
    // The changing element counts down from the line's end: right is minus.
    // clang-format off
    const std::pair<uint16_t, int> vertical[] = {
        {codes::kModeV0, 0},  {codes::kModeVR1, -1}, {codes::kModeVR2, -2}, {codes::kModeVR3, -3},
        {codes::kModeVL1, 1}, {codes::kModeVL2, 2},  {codes::kModeVL3, 3}};
    const auto offsetOf = [&vertical](uint16_t mode) {
        for (const auto &[m, offset] : vertical)
            if (m == mode) return offset;
        return 99; // not vertical
    };
    // clang-format on
    for (int trial = 0; trial < 20000; ++trial) {
        uint64_t bits = 0;  // the string, first bit in bit 63
        unsigned used = 0;
        VerticalString expected{{}, 0};
        bool open = true;
        while (used < 40) {
            // Mostly vertical codes, so that long strings come up.
            const codes::T4Code& code =
                codes::kTwoDimModes[next() % 4 == 0 ? next() % 10 : 2 + next() % 7];
            bits |= static_cast<uint64_t>(code.bits) << (64 - used - code.length);
            const int offset = offsetOf(code.value);
            if (open && offset != 99 && used + code.length <= 12 && expected.offsets.size() < 7) {
                expected.offsets.push_back(offset);
                expected.length = used + code.length;
            } else {
                open = false;
            }
            used += code.length;
        }
        const VerticalString got = DecodeVerticalStep(VerticalSteps[bits >> 52]);
        ASSERT_EQ(got.offsets, expected.offsets) << "trial " << trial;
        ASSERT_EQ(got.length, expected.length) << "trial " << trial;
    }
}

TEST(BitReverse, ReversesEveryByte) {
    EXPECT_EQ(codes::BitReverseTable[0x01], 0x80);
    EXPECT_EQ(codes::BitReverseTable[0x0D], 0xB0);
    EXPECT_EQ(codes::BitReverseTable[0xB0], 0x0D);
    EXPECT_EQ(codes::BitReverseTable[0xFF], 0xFF);
    for (int b = 0; b < 256; ++b) {
        const uint8_t r = codes::BitReverseTable[b];
        for (int bit = 0; bit < 8; ++bit)
            EXPECT_EQ((b >> bit) & 1, (r >> (7 - bit)) & 1) << "byte " << b << " bit " << bit;
    }
}

}  // namespace
}  // namespace qfax
