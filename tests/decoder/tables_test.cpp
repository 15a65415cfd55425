// The decoder's run tables against the T.4 code lists, and the bit
// reversal table.
#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <vector>

#include "codes/bit_reverse.h"
#include "codes/t4_code_lists.h"
#include "decoder/decode_tables.h"

namespace qfax {
namespace {

struct Telling {
    const char *table;
    uint32_t index;
    uint32_t spread;  // how many indices from `index` on hold the entry
    uint16_t entry;
};

// Index bits written out: white 12 bits, black 13 bits.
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

TEST(DecodeTables, TellingEntries) {
    for (const Telling &t : kTelling) {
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
                       const std::vector<std::span<const codes::T4Code>> &lists, const char *name) {
    int mismatches = 0;
    for (uint32_t index = 0; index < table.size() && mismatches < 10; ++index) {
        int matches = 0;
        uint16_t expected = kNoRunCode;
        for (const auto &list : lists)
            for (const codes::T4Code &code : list)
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
