/*
 * Turns one reading of a page into line and damage totals, then into a finding that can be ranked
 * against others. The totals come from a fresh scan or from a decode that already reached the
 * page's end, and the ranking step puts them in place of the window's figures.
 */
#include "probe/height_count.h"

#include "probe/group3_scan.h"
#include "probe/group4_candidates.h"
#include "qfax/status.h"

namespace qfax::probe {

PageCount CountPage(const Coded& coded, LineWork& work, const Finding& reading, int32_t maxLines) {
    PageCount count;
    BitSource s = coded.Source(reading.lsbFirst);
    if (reading.format == QFAX_FORMAT_G4) {
        Group4Scan scan;
        scan.width = reading.width;
        scan.maxLines = maxLines;
        ScanGroup4(s, work, scan);
        count.stop = scan.stop;
        count.lines = scan.lines;
        count.cut = scan.stop == Stop::Truncated;
        // Group 4 leaves `bad` at 0, so damage shows only in this flag.
        count.damaged = scan.stop == Stop::Damage || count.cut;
    } else {
        Group3Scan scan;
        scan.format = reading.format;
        scan.width = reading.width;
        scan.maxLines = maxLines;
        scan.throughDamage = true;
        ScanGroup3(s, work, scan);
        count.stop = scan.stop;
        // A line cut off by the end of the data is a line of the page too.
        count.cut = scan.stop == Stop::Truncated;
        // With 100 good lines, 2 bad and one cut, `lines` is 103 and `bad` is 3.
        count.lines = scan.good + scan.bad + (count.cut ? 1 : 0);
        count.bad = scan.bad + (count.cut ? 1 : 0);
        count.damaged = count.bad > 0;
    }
    // The scan moves `s` itself; CountFor prices the count from this position.
    count.stopBit = s.bit;
    return count;
}

PageCount CountOfComplete(const Finding& reading) {
    // `stopBit` stays 0; CountFor returns such counts before computing a cost.
    PageCount count;
    count.lines = reading.lines;
    count.bad = reading.bad;
    count.damaged = reading.damaged;
    count.stop = reading.stop;
    return count;
}

Finding RankedByPage(const Finding& reading, const PageCount& count) {
    Finding f = reading;
    f.rank = count.damaged ? 1 : 3;
    f.lines = count.lines;
    f.bad = count.bad;
    f.complete = true;
    f.damaged = count.damaged;
    return f;
}

}  // namespace qfax::probe
