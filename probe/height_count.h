// The count of a chosen reading: every line of the page decoded, from the
// start of the stream to its end (an RTC or EOFB, or the end of the data),
// reading on from the file past the window.
#pragma once

#include <cstdint>

#include "probe/decision.h"
#include "probe/line_decoding.h"

namespace qfax::probe {

struct PageCount {
    int32_t lines = 0;     // Group 3: every line between EOLs; Group 4: the lines before the stop
    int32_t bad = 0;       // damaged lines among them (Group 3)
    bool damaged = false;  // a line met damage, or the data ended inside one
    bool cut = false;      // the data ended inside a line
    Stop stop = Stop::EndOfPage;
    uint64_t stopBit = 0;  // the stream bit where the count stopped
};

// Counts the page as `reading` decodes it, at most `maxLines` lines, from
// the start of `coded` (a whole-stream view).
PageCount CountPage(const Coded& coded, LineWork& work, const Finding& reading, int32_t maxLines);

// The count a reading's own decode already made: it went to the end of the page.
PageCount CountOfComplete(const Finding& reading);

// The reading ranked by its page: one that decodes the page to its end
// without damage (rank 3) over one that does not (rank 1), then by the
// rules of Better.
Finding RankedByPage(const Finding& reading, const PageCount& count);

}  // namespace qfax::probe
