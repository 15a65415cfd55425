// The code lists, the CodeWord tables built from them, and CodeRun.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codes/t4_code_lists.h"
#include "decoder/decode_tables.h"
#include "encoder/code_tables.h"
#include "encoder/output_writer.h"

using namespace qfax;
using qfax::codes::T4Code;

namespace {

std::string BitsOf(const T4Code& code) {
    std::string s;
    for (int i = code.length - 1; i >= 0; --i) s += ((code.bits >> i) & 1) ? '1' : '0';
    return s;
}

std::string BitsOf(CodeWord word) {
    std::string s;
    for (uint32_t i = 0; i < CodeLength(word); ++i) s += ((word >> (15 - i)) & 1) ? '1' : '0';
    return s;
}

std::vector<T4Code> RunCodes(bool black) {
    std::vector<T4Code> all;
    for (const T4Code& c : black ? codes::kBlackTerminating : codes::kWhiteTerminating)
        all.push_back(c);
    for (const T4Code& c : black ? codes::kBlackMakeUp : codes::kWhiteMakeUp) all.push_back(c);
    for (const T4Code& c : codes::kExtendedMakeUp) all.push_back(c);
    return all;
}

// Every run code set is prefix-free and covers every bit string except those
// that begin with eight zeros (where EOLs and fill bits live); the mode codes
// cover all but the strings that begin with seven zeros.
TEST(CodeLists, PrefixFreeAndCompleteUpToTheZeroPrefix) {
    struct Set {
        const char* name;
        std::vector<T4Code> codes;
        int zeroPrefix;
    };
    std::vector<T4Code> modes(std::begin(codes::kTwoDimModes), std::end(codes::kTwoDimModes));
    for (const Set& set : {Set{"white", RunCodes(false), 8}, Set{"black", RunCodes(true), 8},
                           Set{"modes", modes, 7}}) {
        uint64_t covered = 0;  // in units of 2^-13
        for (const T4Code& a : set.codes) {
            covered += uint64_t{1} << (13 - a.length);
            EXPECT_NE(BitsOf(a).substr(0, set.zeroPrefix), std::string(set.zeroPrefix, '0'))
                << set.name << " " << a.value;
            for (const T4Code& b : set.codes) {
                if (&a != &b) {
                    EXPECT_NE(BitsOf(b).rfind(BitsOf(a), 0), 0u)
                        << set.name << " " << a.value << " prefixes " << b.value;
                }
            }
        }
        EXPECT_EQ(covered, (uint64_t{1} << 13) - (uint64_t{1} << (13 - set.zeroPrefix)))
            << set.name;
    }
    // Runs and modes are where the tables expect them.
    for (int r = 0; r < 64; ++r) {
        EXPECT_EQ(codes::kWhiteTerminating[r].value, r);
        EXPECT_EQ(codes::kBlackTerminating[r].value, r);
    }
    for (int i = 0; i < 27; ++i) {
        EXPECT_EQ(codes::kWhiteMakeUp[i].value, 64 * (i + 1));
        EXPECT_EQ(codes::kBlackMakeUp[i].value, 64 * (i + 1));
    }
    for (int i = 0; i < 13; ++i) EXPECT_EQ(codes::kExtendedMakeUp[i].value, 1792 + 64 * i);
    EXPECT_EQ(BitsOf(codes::kEndOfLine), "000000000001");
    EXPECT_EQ(BitsOf(codes::kUncompressedEntry), "0000001111");
}

TEST(CodeTables, TellingRows) {
    struct Row {
        const char* table;
        CodeWord entry;
        const char* bits;
        CodeWord expected;
    };
    // clang-format off
    const Row rows[] = {
        {"white term 0", WhiteTerminatingCodes[0], "00110101", 0x83500},
        {"white term 1", WhiteTerminatingCodes[1], "000111", 0x61c00},
        {"black term 0", BlackTerminatingCodes[0], "0000110111", 0xa0dc0},
        {"black term 63", BlackTerminatingCodes[63], "000001100111", 0xc0670},
        {"white make-up 64", WhiteMakeUpCodes[1], "11011", 0x5d800},
        {"white make-up 1728", WhiteMakeUpCodes[27], "010011011", 0x94d80},
        {"black make-up 64", BlackMakeUpCodes[1], "0000001111", 0xa03c0},
        {"black make-up 512", BlackMakeUpCodes[8], "0000001101100", 0xd0360},
        {"white 1792", WhiteMakeUpCodes[28], "00000001000", 0xb0100},
        {"black 1792", BlackMakeUpCodes[28], "00000001000", 0xb0100},
        {"white 2496", WhiteMakeUpCodes[39], "000000011110", 0xc01e0},
        {"black 2496", BlackMakeUpCodes[39], "000000011110", 0xc01e0},
        {"VL3", VerticalCodes[0], "0000010", 0x70400},
        {"VL2", VerticalCodes[1], "000010", 0x60800},
        {"VL1", VerticalCodes[2], "010", 0x34000},
        {"V0", VerticalCodes[3], "1", 0x18000},
        {"VR1", VerticalCodes[4], "011", 0x36000},
        {"VR2", VerticalCodes[5], "000011", 0x60c00},
        {"VR3", VerticalCodes[6], "0000011", 0x70600},
        {"EOL", kEolCode, "000000000001", 0xc0010},
        {"pass", kPassCode, "0001", 0x41000},
        {"horizontal", kHorizontalCode, "001", 0x32000},
        {"2560", kMakeUp2560Code, "000000011111", 0xc01f0},
        {"tag 1", kTagOneDimCode, "1", 0x18000},
        {"tag 0", kTagTwoDimCode, "0", 0x10000},
    };
    // clang-format on
    for (const Row& row : rows) {
        EXPECT_EQ(row.entry, row.expected) << row.table;
        EXPECT_EQ(BitsOf(row.entry), row.bits) << row.table;
    }
    for (int i = 28; i < 40; ++i) EXPECT_EQ(WhiteMakeUpCodes[i], BlackMakeUpCodes[i]) << i;
}

// Every code the encoder writes from a run table, and the 2560 code, reads
// back through the decoder's lookup tables (built from the same lists) as its
// own run and length, whatever bits follow it; no entry has bits below its
// code.
TEST(CodeTables, EveryRunCodeReadsBackThroughTheDecoderTables) {
    struct Entry {
        CodeWord word;
        uint32_t colour;
        uint32_t run;
    };
    std::vector<Entry> entries;
    for (uint32_t run = 0; run < 64; ++run) {
        entries.push_back({WhiteTerminatingCodes[run], 0, run});
        entries.push_back({BlackTerminatingCodes[run], 1, run});
    }
    for (uint32_t i = 1; i < 40; ++i) {
        entries.push_back({WhiteMakeUpCodes[i], 0, 64 * i});
        entries.push_back({BlackMakeUpCodes[i], 1, 64 * i});
    }
    entries.push_back({kMakeUp2560Code, 0, 2560});
    entries.push_back({kMakeUp2560Code, 1, 2560});
    EXPECT_EQ(WhiteMakeUpCodes[0], 0u);
    EXPECT_EQ(BlackMakeUpCodes[0], 0u);
    for (const Entry& e : entries) {
        const uint32_t length = CodeLength(e.word);
        ASSERT_TRUE(length >= 1 && length <= 13) << e.run;
        const uint32_t below = (1u << (16 - length)) - 1;
        EXPECT_EQ(e.word & below, 0u) << "colour " << e.colour << " run " << e.run;
        const int indexBits = e.colour ? kBlackIndexBits : kWhiteIndexBits;
        for (uint32_t following : {0x0000u, 0xFFFFu, 0x5555u, 0xAAAAu}) {
            const uint32_t index = ((e.word & 0xFFFFu) | (following & below)) >> (16 - indexBits);
            const uint16_t decoded = e.colour ? BlackRunTable[index] : WhiteRunTable[index];
            EXPECT_EQ(decoded, length * 4096 + e.run) << "colour " << e.colour << " run " << e.run;
        }
    }
}

// The bits a cursor holds once `code` has run on it, after `lead` pending
// zero bits (0..15, where a line's codes may start), first to last.
template <typename Code>
std::string CodedAfter(uint32_t lead, Code code) {
    static uint8_t buffer[kOutputBufferBytes];
    EncoderState state{};
    state.outputBuffer = buffer;
    state.freeBits = 16 - lead;
    OutputCursor out = LoadCursor(&state);
    code(out);
    StoreCursor(out);
    std::string bits;
    for (uint32_t i = 0; i < state.pendingBytes; ++i)
        for (int b = 7; b >= 0; --b) bits += ((buffer[i] >> b) & 1) ? '1' : '0';
    // Pending bits sit in bits 16 upward, the earliest highest.
    const uint32_t pending = 16 - state.freeBits;
    for (uint32_t i = 0; i < pending; ++i)
        bits += ((state.accumulator >> (15 + pending - i)) & 1) ? '1' : '0';
    return bits;
}

// CodeRun into a plain buffer; the bits written, first to last.
std::string CodedRun(uint32_t run, uint32_t colour) {
    return CodedAfter(0, [&](OutputCursor& out) { CodeRun(out, run, colour); });
}

TEST(CodeRun, LongRunsUseThe2560Code) {
    struct Case {
        uint32_t run;
        uint32_t colour;
        const char* bits;
    };
    // clang-format off
    const Case cases[] = {
        {2559, 0, "000000011110" "00110100"},                           // 2496 + white 63
        {2559, 1, "000000011110" "000001100111"},                       // 2496 + black 63
        {2560, 0, "000000011111" "00110101"},                           // 2560 + white 0
        {2560, 1, "000000011111" "0000110111"},                         // 2560 + black 0
        {6000, 0, "000000011111" "000000011111" "011010010" "00001011"}, // + white 832, 48
        {6000, 1, "000000011111" "000000011111" "0000001001101" "000001100100"},
        {0, 1, "0000110111"},
        {64, 0, "11011" "00110101"},
    };
    // clang-format on
    for (const Case& c : cases)
        EXPECT_EQ(CodedRun(c.run, c.colour), c.bits) << c.run << " colour " << c.colour;
}

// Every run from 0 to 6000 of either colour reads back, code by code, as
// make-up codes then one terminating code of the lists that add up to it.
TEST(CodeRun, EveryRunDecodesBackThroughTheLists) {
    for (uint32_t colour : {0u, 1u}) {
        const std::vector<T4Code> all = RunCodes(colour == 1);
        for (uint32_t run = 0; run <= 6000; ++run) {
            const std::string bits = CodedRun(run, colour);
            size_t pos = 0;
            uint32_t total = 0;
            bool terminated = false;
            while (pos < bits.size() && !terminated) {
                const T4Code* match = nullptr;
                for (const T4Code& c : all)
                    if (bits.compare(pos, c.length, BitsOf(c)) == 0) match = &c;
                ASSERT_NE(match, nullptr) << "run " << run << " at bit " << pos;
                total += match->value;
                terminated = match->value < 64;
                pos += match->length;
            }
            EXPECT_TRUE(terminated && pos == bits.size()) << "run " << run;
            EXPECT_EQ(total, run) << "colour " << colour;
        }
    }
}

// Each pair entry is the white terminating code followed by the black one,
// and appending it at any number of pending bits writes what the two codes
// one after the other write.
TEST(CodeTables, TerminatingPairsAreTheTwoCodesInARow) {
    for (uint32_t white = 0; white < 64; ++white) {
        for (uint32_t black = 0; black < 64; ++black) {
            const uint32_t pair = TerminatingPairCodes[white * 64 + black];
            const std::string expected =
                BitsOf(codes::kWhiteTerminating[white]) + BitsOf(codes::kBlackTerminating[black]);
            ASSERT_EQ(pair >> 24, expected.size()) << white << " " << black;
            std::string field;
            for (uint32_t i = 0; i < (pair >> 24); ++i)
                field += ((pair >> (23 - i)) & 1) ? '1' : '0';
            ASSERT_EQ(field, expected) << white << " " << black;
            EXPECT_EQ(pair & ((1u << (24 - (pair >> 24))) - 1), 0u) << "bits below the codes";
        }
    }
    for (uint32_t lead = 0; lead < 16; ++lead) {
        for (const auto& [white, black] :
             {std::pair{0u, 0u}, std::pair{63u, 63u}, std::pair{2u, 3u}, std::pair{40u, 13u},
              std::pair{17u, 60u}}) {
            const uint32_t pair = TerminatingPairCodes[white * 64 + black];
            EXPECT_EQ(CodedAfter(lead,
                                 [&](OutputCursor& out) {
                                     AppendField24(out, pair & 0xFFFFFFu, pair >> 24);
                                 }),
                      CodedAfter(lead,
                                 [&](OutputCursor& out) {
                                     AppendCode(out, WhiteTerminatingCodes[white]);
                                     AppendCode(out, BlackTerminatingCodes[black]);
                                 }))
                << "lead " << lead << ", runs " << white << " " << black;
        }
    }
}

// Two pair entries joined into one field, appended at any number of pending
// bits, write what their four codes one after the other write.
TEST(CodeTables, TwoPairsAppendAsOneField) {
    const std::pair<uint32_t, uint32_t> pairs[] = {{0, 0},   {63, 63}, {2, 3},
                                                   {40, 13}, {17, 60}, {1, 18}};
    for (uint32_t lead = 0; lead < 16; ++lead) {
        for (const auto& [white1, black1] : pairs) {
            for (const auto& [white2, black2] : pairs) {
                const JoinedPairs both = JoinPairCodes(TerminatingPairCodes[white1 * 64 + black1],
                                                       TerminatingPairCodes[white2 * 64 + black2]);
                EXPECT_EQ(CodedAfter(lead,
                                     [&](OutputCursor& out) {
                                         AppendField48(out, both.field, both.length);
                                     }),
                          CodedAfter(lead,
                                     [&](OutputCursor& out) {
                                         AppendCode(out, WhiteTerminatingCodes[white1]);
                                         AppendCode(out, BlackTerminatingCodes[black1]);
                                         AppendCode(out, WhiteTerminatingCodes[white2]);
                                         AppendCode(out, BlackTerminatingCodes[black2]);
                                     }))
                    << "lead " << lead << ", runs " << white1 << " " << black1 << " " << white2
                    << " " << black2;
            }
        }
    }
}

}  // namespace
