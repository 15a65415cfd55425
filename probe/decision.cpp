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
    // Then the tagged reading: it accounts for the bit after each EOL.
    if (a.format != b.format && (a.format == QFAX_FORMAT_G3_2D || b.format == QFAX_FORMAT_G3_2D)) {
        return a.format == QFAX_FORMAT_G3_2D;
    }
    return a.preference < b.preference;
}

Finding Decide(const Window& w, LineWork& work, const Known& known, int32_t maxLines) {
    Finding best;
    for (const bool lsbFirst : {false, true}) {
        if (known.order != -1 && known.order != (lsbFirst ? 1 : 0)) continue;
        const bool group3 = (known.format == -1 || known.format == QFAX_FORMAT_G3_1D ||
                             known.format == QFAX_FORMAT_G3_2D) &&
                            HasGroup3Eols(w, lsbFirst);
        if (group3 && (known.format == -1 || known.format == QFAX_FORMAT_G3_1D)) {
            TryGroup3(w, work, known, QFAX_FORMAT_G3_1D, lsbFirst, maxLines, best);
        }
        if (group3 && (known.format == -1 || known.format == QFAX_FORMAT_G3_2D)) {
            TryGroup3(w, work, known, QFAX_FORMAT_G3_2D, lsbFirst, maxLines, best);
        }
        if (known.format == -1 || known.format == QFAX_FORMAT_G4) {
            TryGroup4(w, work, known, lsbFirst, maxLines, best);
        }
    }
    return best;
}

}  // namespace qfax::probe
