#include "probe/group4_candidates.h"

#include <initializer_list>

#include "qfax/status.h"

namespace qfax::probe {
namespace {

// Group 4 decodes that stop at the window without EOFB or damage need this
// many lines to count; a stream that ends without EOFB needs kCleanEndLines;
// damage counts only after kLateDamageLines clean lines.
constexpr int32_t kWindowLines = 32;
constexpr int32_t kCleanEndLines = 8;
constexpr int32_t kLateDamageLines = 64;
// Lines of the decode at the largest width made before the standard widths.
constexpr int32_t kOpenFirstLines = 32;

void NoteRecords(Records& r, const ChangeEntry* line, int32_t count, int32_t width,
                 int32_t lineIndex) {
    for (int32_t i = 0; i < count; ++i) {
        const int32_t at = width - line[i];
        if (at <= r.highest) continue;
        if (at >= width - kEndRelativeMargin) break;
        r.highest = at;
        r.slots[r.count % kRecordSlots] = at;
        r.lines[r.count % kRecordSlots] = lineIndex;
        ++r.count;
    }
}

// Ranks a Group 4 decode of `coded` at `width`.
void RankGroup4(const Coded& coded, const Group4Scan& scan, int32_t width, bool lsbFirst,
                int32_t preference, Candidates& candidates) {
    const bool cut = coded.Cut();
    Finding f;
    f.format = QFAX_FORMAT_G4;
    f.lsbFirst = lsbFirst;
    f.width = width;
    f.lines = scan.lines;
    f.preference = preference * 2 + (lsbFirst ? 1 : 0);
    f.stop = scan.stop;
    if (scan.stop == Stop::EndOfPage && scan.lines >= 1) {
        f.rank = 3;
        f.complete = true;
    } else if (scan.stop == Stop::DataEnd && !cut && scan.lines >= kCleanEndLines) {
        f.rank = 3;
        f.complete = true;
    } else if (((scan.stop == Stop::DataEnd || scan.stop == Stop::Truncated) && cut) ||
               scan.stop == Stop::LineCap || scan.stop == Stop::Spent) {
        if (scan.lines < kWindowLines) return;
        f.rank = 2;
        f.full = scan.stop == Stop::LineCap;
    } else if ((scan.stop == Stop::Damage || scan.stop == Stop::Truncated) &&
               scan.lines >= kLateDamageLines) {
        f.rank = 1;
        f.damaged = true;
    } else {
        return;
    }
    Offer(candidates, f);
}

void RunScan(const Coded& coded, LineWork& work, bool lsbFirst, Group4Scan& scan,
             Candidates& candidates) {
    BitSource s = coded.Source(lsbFirst);
    scan.maxBits = candidates.budget->BitsLeft();
    ScanGroup4(s, work, scan);
    candidates.budget->Charge(s.bit, scan.lines);
}

// The decode at the largest width, with the changes it placed (see Reach)
// and its records. `complete` when it decoded as many lines as the
// candidates may.
struct OpenDecode {
    Group4Scan scan;
    Records records;
    Reach reach;
    bool complete = false;
};

void DecodeOpen(const Coded& coded, LineWork& work, bool lsbFirst, int32_t maxLines, int32_t cap,
                OpenDecode& open, Candidates& candidates) {
    open.scan = Group4Scan{};
    open.records = Records{};
    open.reach = Reach{};
    open.scan.width = kMaxWidth;
    open.scan.maxLines = cap < maxLines ? cap : maxLines;
    open.scan.records = &open.records;
    open.scan.reach = &open.reach;
    RunScan(coded, work, lsbFirst, open.scan, candidates);
    open.complete = open.scan.stop != Stop::LineCap || open.scan.maxLines == maxLines;
}

// Whether the decode at `width` would go as the open decode went: the same
// lines, stopped in the same way (damage on the same line; a stream cut
// inside a line ranks as damage does when the window is the whole stream).
bool OpenStandsFor(const Coded& coded, const OpenDecode& open, int32_t width) {
    return open.complete && !open.reach.crossed &&
           width > static_cast<int64_t>(open.reach.nearest) + open.reach.farthest &&
           (open.scan.stop != Stop::Truncated || !coded.Cut());
}

// Ranks the decode of `coded` at `width`, taken from `open` where it stands
// for it.
void TryWidth(const Coded& coded, LineWork& work, const OpenDecode* open, int32_t width,
              bool lsbFirst, int32_t preference, int32_t maxLines, Candidates& candidates) {
    if (open != nullptr && OpenStandsFor(coded, *open, width)) {
        RankGroup4(coded, open->scan, width, lsbFirst, preference, candidates);
        return;
    }
    if (candidates.budget->Spent()) return;
    Group4Scan scan;
    scan.width = width;
    scan.maxLines = maxLines;
    RunScan(coded, work, lsbFirst, scan, candidates);
    RankGroup4(coded, scan, width, lsbFirst, preference, candidates);
}

// Once a reading of this bit order has decoded all it could (to the end of
// the page, or every line allowed), later widths can at best tie and lose on
// order.
bool Settled(const Finding& best) { return best.format != 0 && (best.rank == 3 || best.full); }

}  // namespace

void ScanGroup4(BitSource& s, LineWork& work, Group4Scan& g) {
    const int32_t width = g.width;
    codes::SetAllWhite(work.reference);  // an all-white line above the first
    int32_t above = 0;                   // changes of the line above
    Bits b = BitsAt(s);
    for (;;) {
        if (b.avail <= 0) {
            g.stop = Stop::DataEnd;
            return;
        }
        if ((b.v >> 57) == 0) {
            // EOFB, padding to the end of the data, or damage.
            if ((b.v >> 40) == 0x001001 && b.avail >= 24) {
                s.bit += 24;
                g.stop = Stop::EndOfPage;
                return;
            }
            bool ended = false;
            SkipZeros(s, ended);
            g.stop = ended ? Stop::DataEnd : Stop::Damage;
            return;
        }
        if (g.lines >= g.maxLines) {
            g.stop = Stop::LineCap;
            return;
        }
        if (s.bit >= g.maxBits) {
            g.stop = Stop::Spent;
            return;
        }
        // A line coded as the line above, all V0 (one bit each), is that
        // line again: a run of them is taken at once.
        int64_t ones = __builtin_clzll(~b.v | 1);
        if (ones > b.avail) ones = b.avail;
        int64_t same = ones / (above + 1);
        if (same > g.maxLines - g.lines) same = g.maxLines - g.lines;
        if (same > 0) {
            Drop(s, b, same * (above + 1));
            g.lines += static_cast<int32_t>(same);
            continue;
        }
        int32_t count = 0;
        const LineResult r =
            DecodeTwoDimLine(s, b, work.reference, work.coding, width, count, g.reach);
        if (g.records != nullptr) NoteRecords(*g.records, work.coding, count, width, g.lines);
        if (r != LineResult::Ok) {
            g.stop = r == LineResult::Cut ? Stop::Truncated : Stop::Damage;
            return;
        }
        ++g.lines;
        above = count;
        work.Swap();
    }
}

void TryGroup4(const Coded& coded, LineWork& work, const Known& known, bool lsbFirst,
               int32_t maxLines, Candidates& candidates) {
    if (known.width > 0) {
        TryWidth(coded, work, nullptr, known.width, lsbFirst, 0, maxLines, candidates);
        return;
    }
    const Finding& slot = candidates.SlotOf(QFAX_FORMAT_G4, lsbFirst);
    // On a stream that ends within the first read, a decode at the largest
    // width comes first, of its first lines: on such short or soon failing
    // data it stands for the standard widths past its reach (on longer data
    // the first standard width mostly settles it). The widths it stands for
    // rank alike but for their order: only the first of them can win.
    OpenDecode open;
    const bool openFirst = !coded.Cut() && coded.window->size <= kHeadBytes && !coded.whole;
    if (openFirst) DecodeOpen(coded, work, lsbFirst, maxLines, kOpenFirstLines, open, candidates);
    bool openRanked = false;
    for (int32_t i = 0; i < kStandardCount && !Settled(slot); ++i) {
        const int32_t width = kStandardWidths[i];
        if (openFirst && OpenStandsFor(coded, open, width)) {
            if (openRanked) continue;
            openRanked = true;
        }
        TryWidth(coded, work, openFirst ? &open : nullptr, width, lsbFirst, i, maxLines,
                 candidates);
    }
    if (Settled(slot) || candidates.budget->Spent()) return;
    // The whole decode at the largest width: where the lines reach furthest
    // right. Where it fails, a line of the true width ended at one of the
    // last positions that went further right than any before.
    if (!openFirst || !open.complete) {
        DecodeOpen(coded, work, lsbFirst, maxLines, maxLines, open, candidates);
    }
    const Records& records = open.records;
    const bool failed = open.scan.stop == Stop::Damage || open.scan.stop == Stop::Truncated;
    if (failed) {
        // The line that ends at the true width runs on at the largest width
        // into the codes after it, until they fail: the true width is most
        // likely the first record of the failing line, so those go first.
        // Then the others, narrowest first: a width below the true one ends
        // a line early and soon fails.
        const int32_t kept = records.count < kRecordSlots ? records.count : kRecordSlots;
        for (const bool failingLine : {true, false}) {
            for (int32_t k = kept; k >= 1 && !Settled(slot); --k) {
                const int32_t at = (records.count - k) % kRecordSlots;
                if ((records.lines[at] == open.scan.lines) != failingLine) continue;
                const int32_t width = records.slots[at];
                if (width >= 1 && !IsStandardWidth(width)) {
                    TryWidth(coded, work, &open, width, lsbFirst, kStandardCount + 1, maxLines,
                             candidates);
                }
            }
        }
    }
    const int32_t past = records.highest + 1;
    if (past >= 1) {
        TryWidth(coded, work, &open, past, lsbFirst, kStandardCount + 2, maxLines, candidates);
    }
}

}  // namespace qfax::probe
