// The probe's decision: readings of the coded data (a coding, a bit order and
// a width) ranked by how well they decode the window. The best decode wins:
// one that reaches an RTC, EOFB or the end of the data over one that only
// fills what it may decode, then more lines, then fewer damaged lines, then
// a standard width, then the order of the standard widths. Each reading
// decodes at most kDecisionLines lines.
#pragma once

#include <cstdint>

#include "probe/coded_bits.h"
#include "probe/line_decoding.h"

namespace qfax::probe {

// Standard fax widths, most common first: the order breaks ties.
inline constexpr int32_t kStandardWidths[] = {1728, 2048, 2432, 3456, 4096, 4864,
                                              1216, 864,  2592, 5120, 2560, 1024};
inline constexpr int32_t kStandardCount = sizeof kStandardWidths / sizeof kStandardWidths[0];

constexpr bool IsStandardWidth(int32_t width) {
    for (const int32_t standard : kStandardWidths) {
        if (standard == width) return true;
    }
    return false;
}

// Lines each candidate decodes for the decision; more only when the count
// shows that the first choice was wrong.
inline constexpr int32_t kDecisionLines = 128;

struct Finding {
    int32_t format = 0;  // 0: nothing recognised
    bool lsbFirst = false;
    int32_t width = 0;
    int32_t rank = 0;  // 3: reached an RTC, EOFB or the end of the data;
                       // 2: filled the window; 1: damage after many lines
    int32_t lines = 0;
    int32_t bad = 0;
    int32_t preference = 0;  // lower wins a tie
    bool complete = false;   // `lines` is the page's height
    bool full = false;       // decoded every line it was allowed
};

bool Better(const Finding& a, const Finding& b);

// What the caller gives; -1 (or 0 for the format) where it is to be found.
struct Known {
    int32_t format;
    int32_t width;
    int32_t order;  // -1 both, 0 first bit most significant, 1 least
};

Finding Decide(const Window& w, LineWork& work, const Known& known, int32_t maxLines);

}  // namespace qfax::probe
