// The probe's decision rules, one row each: which of two readings of the same
// data the probe takes. Each row is checked both ways round, so that a rule
// that stops telling the two apart fails as surely as one that turns round.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "probe/decision.h"
#include "probe/height_count.h"
#include "qfax/status.h"

namespace qfax::probe {
namespace {

// A reading of `lines` clean lines that filled the window (rank 2).
Finding Reading(int32_t format, int32_t width, int32_t lines = 128) {
    Finding f;
    f.format = format;
    f.width = width;
    f.rank = 2;
    f.lines = lines;
    return f;
}

Finding With(Finding f, int32_t rank, int32_t bad = 0) {
    f.rank = rank;
    f.bad = bad;
    return f;
}

Finding TwoDim(Finding f, int32_t twoDimLines) {
    f.twoDimLines = twoDimLines;
    return f;
}

Finding Preferring(Finding f, int32_t preference) {
    f.preference = preference;
    return f;
}

struct Rule {
    const char* what;
    Finding taken;
    Finding other;
};

TEST(ProbeDecisionRules, EachRuleTakesOneReadingOverTheOther) {
    constexpr int32_t G3 = QFAX_FORMAT_G3_1D, G32D = QFAX_FORMAT_G3_2D, G4 = QFAX_FORMAT_G4;
    // clang-format off
    const Rule rules[] = {
        {"a reading over none", Reading(G4, 13, 1), Finding{}},
        {"reaching the end of the page over more lines that only filled the window",
         With(Reading(G4, 2000, 40), 3), Reading(G4, 1728, 128)},
        {"filling the window over meeting damage after more lines",
         Reading(G4, 2000, 64), With(Reading(G4, 1728, 500), 1)},
        {"more lines less eight for each damaged one",
         Reading(G3, 1000, 100), With(Reading(G3, 1728, 120), 2, 3)},
        {"then a standard width (both whole bytes)", Reading(G4, 2432), Reading(G4, 2440)},
        {"a standard width over a whole number of bytes", Reading(G4, 1728), Reading(G4, 1736)},
        {"then a whole number of bytes (neither standard)", Reading(G3, 1000), Reading(G3, 1001)},
        {"whole bytes before the tag bit: 66 at 1000 over 67 at 999",
         Reading(G3, 1000), TwoDim(Reading(G32D, 999), 10)},
        {"whole bytes before the tag bit: 67 at 1000 over 66 at 1003",
         Reading(G32D, 1000), Reading(G3, 1003)},
        {"the tagged reading when it holds two-dimensional lines",
         TwoDim(Reading(G32D, 999), 3), Reading(G3, 1001)},
        {"the untagged reading when the tagged one reads several lines, all one-dimensional",
         Reading(G3, 65, 30), Reading(G32D, 61, 30)},
        {"the tagged reading of a single line", Reading(G32D, 13, 1), Reading(G3, 15, 1)},
        {"then the lower preference", Preferring(Reading(G4, 1728), 2),
         Preferring(Reading(G4, 1728), 3)},
    };
    // clang-format on
    for (const Rule& rule : rules) {
        SCOPED_TRACE(rule.what);
        EXPECT_TRUE(Better(rule.taken, rule.other));
        EXPECT_FALSE(Better(rule.other, rule.taken));
    }
}

TEST(ProbeDecisionRules, APageThatDecodesToItsEndBeatsOneThatMeetsDamage) {
    // Ranked by their pages, a clean count wins over a damaged one whatever
    // the window showed and however many lines the damaged one has.
    const Finding clean = Reading(QFAX_FORMAT_G4, 1728, 40);
    Finding damaged = With(Reading(QFAX_FORMAT_G4, 1728, 128), 3);
    damaged.lsbFirst = true;
    PageCount cleanCount;
    cleanCount.lines = 700;
    PageCount damagedCount;
    damagedCount.lines = 2000;
    damagedCount.damaged = true;
    const Finding a = RankedByPage(clean, cleanCount);
    const Finding b = RankedByPage(damaged, damagedCount);
    EXPECT_TRUE(Better(a, b));
    EXPECT_FALSE(Better(b, a));
    EXPECT_EQ(a.lines, 700);
    // Two damaged pages: the one with more lines before the damage.
    PageCount later = damagedCount;
    later.lines = 2500;
    EXPECT_TRUE(Better(RankedByPage(clean, later), b));
}

}  // namespace
}  // namespace qfax::probe
