#include "probe/decision.h"

#include <initializer_list>

#include "probe/group3_scan.h"
#include "probe/group4_candidates.h"
#include "qfax/status.h"

namespace qfax::probe {

bool Better(const Finding& a, const Finding& b) {
    if (b.format == 0) return a.format != 0;
    if (a.rank != b.rank) return a.rank > b.rank;
    const int64_t sa = static_cast<int64_t>(a.lines) - 8 * static_cast<int64_t>(a.bad);
    const int64_t sb = static_cast<int64_t>(b.lines) - 8 * static_cast<int64_t>(b.bad);
    if (sa != sb) return sa > sb;
    // Equally good decodes (a line or two of 66 read as 67 or the other way
    // round can both fit): a standard width, then a whole number of bytes.
    const bool standardA = IsStandardWidth(a.width), standardB = IsStandardWidth(b.width);
    if (standardA != standardB) return standardA;
    if ((a.width % 8 == 0) != (b.width % 8 == 0)) return a.width % 8 == 0;
    // Then the tagged reading, which accounts for the bit after each EOL;
    // but not when it reads several lines and none after a tag bit 0: 67
    // writers code lines two-dimensionally, and 66 lines that all begin
    // with a 1 read as 67 look just so.
    if (a.format != b.format && (a.format == QFAX_FORMAT_G3_2D || b.format == QFAX_FORMAT_G3_2D)) {
        const Finding& tagged = a.format == QFAX_FORMAT_G3_2D ? a : b;
        const bool taggedWins = tagged.twoDimLines > 0 || tagged.lines <= 1;
        return (a.format == QFAX_FORMAT_G3_2D) == taggedWins;
    }
    return a.preference < b.preference;
}

void Offer(Candidates& c, const Finding& f) {
    Finding& slot = c.SlotOf(f.format, f.lsbFirst);
    if (Better(f, slot)) slot = f;
    if (Better(f, c.best)) c.best = f;
}

Candidates Decide(const Coded& coded, LineWork& work, const Known& known, int32_t maxLines,
                  Budget& budget) {
    Candidates c{};
    c.budget = &budget;
    for (const bool lsbFirst : {false, true}) {
        const bool group3 = (known.format == -1 || known.format == QFAX_FORMAT_G3_1D ||
                             known.format == QFAX_FORMAT_G3_2D) &&
                            HasGroup3Eols(*coded.window, lsbFirst);
        if (group3 && (known.format == -1 || known.format == QFAX_FORMAT_G3_1D)) {
            TryGroup3(coded, work, known, QFAX_FORMAT_G3_1D, lsbFirst, maxLines, c);
        }
        if (group3 && (known.format == -1 || known.format == QFAX_FORMAT_G3_2D)) {
            TryGroup3(coded, work, known, QFAX_FORMAT_G3_2D, lsbFirst, maxLines, c);
        }
        if (known.format == -1 || known.format == QFAX_FORMAT_G4) {
            TryGroup4(coded, work, known, lsbFirst, maxLines, c);
        }
    }
    return c;
}

}  // namespace qfax::probe
