#include "probe/group4_candidates.h"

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

void NoteRecords(Records& r, const ChangeEntry* line, int32_t count, int32_t width) {
    for (int32_t i = 0; i < count; ++i) {
        const int32_t at = width - line[i];
        if (at <= r.highest) continue;
        if (at >= width - kEndRelativeMargin) break;
        r.highest = at;
        r.slots[r.count % kRecordSlots] = at;
        ++r.count;
    }
}

// Ranks a Group 4 decode of the window at `width`.
void RankGroup4(const Window& w, const Group4Scan& scan, int32_t width, bool lsbFirst,
                int32_t preference, Finding& best) {
    Finding f;
    f.format = QFAX_FORMAT_G4;
    f.lsbFirst = lsbFirst;
    f.width = width;
    f.lines = scan.lines;
    f.preference = preference * 2 + (lsbFirst ? 1 : 0);
    if (scan.stop == Stop::EndOfPage && scan.lines >= 1) {
        f.rank = 3;
        f.complete = true;
    } else if (scan.stop == Stop::DataEnd && !w.cut && scan.lines >= kCleanEndLines) {
        f.rank = 3;
        f.complete = true;
    } else if (((scan.stop == Stop::DataEnd || scan.stop == Stop::Truncated) && w.cut) ||
               scan.stop == Stop::LineCap) {
        if (scan.lines < kWindowLines) return;
        f.rank = 2;
        f.full = scan.stop == Stop::LineCap;
    } else if ((scan.stop == Stop::Damage || scan.stop == Stop::Truncated) &&
               scan.lines >= kLateDamageLines) {
        f.rank = 1;
    } else {
        return;
    }
    if (Better(f, best)) best = f;
}

// The decode of the window at the largest width, with the changes it placed
// (see Reach) and its records. `complete` when it decoded as many lines as
// the candidates may.
struct OpenDecode {
    Group4Scan scan;
    Records records;
    Reach reach;
    bool complete = false;
};

void DecodeOpen(const Window& w, LineWork& work, bool lsbFirst, int32_t maxLines, int32_t cap,
                OpenDecode& open) {
    open.scan = Group4Scan{};
    open.records = Records{};
    open.reach = Reach{};
    open.scan.width = kMaxWidth;
    open.scan.maxLines = cap < maxLines ? cap : maxLines;
    open.scan.records = &open.records;
    open.scan.reach = &open.reach;
    BitSource s = WindowSource(w, lsbFirst);
    ScanGroup4(s, work, open.scan);
    open.complete = open.scan.stop != Stop::LineCap || open.scan.maxLines == maxLines;
}

// Whether the decode at `width` would go as the open decode went: the same
// lines, stopped in the same way (damage on the same line; a stream cut
// inside a line ranks as damage does when the window is the whole stream).
bool OpenStandsFor(const Window& w, const OpenDecode& open, int32_t width) {
    return open.complete && !open.reach.crossed &&
           width > static_cast<int64_t>(open.reach.nearest) + open.reach.farthest &&
           (open.scan.stop != Stop::Truncated || !w.cut);
}

// Ranks the decode of the window at `width`, taken from `open` where it
// stands for it.
void TryGroup4Width(const Window& w, LineWork& work, const OpenDecode* open, int32_t width,
                    bool lsbFirst, int32_t preference, int32_t maxLines, Finding& best) {
    if (open != nullptr && OpenStandsFor(w, *open, width)) {
        RankGroup4(w, open->scan, width, lsbFirst, preference, best);
        return;
    }
    BitSource s = WindowSource(w, lsbFirst);
    Group4Scan scan;
    scan.width = width;
    scan.maxLines = maxLines;
    ScanGroup4(s, work, scan);
    RankGroup4(w, scan, width, lsbFirst, preference, best);
}

// Once a candidate has decoded all it could (to the end of the page, or
// every line allowed), later candidates can at best tie and lose on order.
bool Settled(const Finding& best) {
    return best.format == QFAX_FORMAT_G4 && (best.rank == 3 || best.full);
}

}  // namespace

void ScanGroup4(BitSource& s, LineWork& work, Group4Scan& g) {
    const int32_t width = g.width;
    codes::SetAllWhite(work.reference);  // an all-white line above the first
    for (;;) {
        const uint64_t v = Peek(s);
        if (BitsLeft(s) <= 0) {
            g.stop = Stop::DataEnd;
            return;
        }
        if ((v >> 57) == 0) {
            // EOFB, padding to the end of the data, or damage.
            if ((v >> 40) == 0x001001 && BitsLeft(s) >= 24) {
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
        int32_t count = 0;
        const LineResult r =
            DecodeTwoDimLine(s, work.reference, work.coding, width, count, g.reach);
        if (g.records != nullptr) NoteRecords(*g.records, work.coding, count, width);
        if (r != LineResult::Ok) {
            g.stop = r == LineResult::Cut ? Stop::Truncated : Stop::Damage;
            return;
        }
        ++g.lines;
        work.Swap();
    }
}

void TryGroup4(const Window& w, LineWork& work, const Known& known, bool lsbFirst, int32_t maxLines,
               Finding& best) {
    if (known.width > 0) {
        TryGroup4Width(w, work, nullptr, known.width, lsbFirst, 0, maxLines, best);
        return;
    }
    // On a stream that ends within the first read, a decode at the largest
    // width comes first, of its first lines: on such short or soon failing
    // data it stands for the standard widths past its reach (on longer data
    // the first standard width mostly settles it). The widths it stands for
    // rank alike but for their order: only the first of them can win.
    OpenDecode open;
    const bool openFirst = !w.cut && w.size <= kHeadBytes;
    if (openFirst) DecodeOpen(w, work, lsbFirst, maxLines, kOpenFirstLines, open);
    bool openRanked = false;
    for (int32_t i = 0; i < kStandardCount && !Settled(best); ++i) {
        const int32_t width = kStandardWidths[i];
        if (openFirst && OpenStandsFor(w, open, width)) {
            if (openRanked) continue;
            openRanked = true;
        }
        TryGroup4Width(w, work, openFirst ? &open : nullptr, width, lsbFirst, i, maxLines, best);
    }
    if (Settled(best)) return;
    // The whole decode at the largest width: where the lines reach furthest
    // right. Where it fails, a line of the true width ended at one of the
    // last positions that went further right than any before.
    if (!openFirst || !open.complete) DecodeOpen(w, work, lsbFirst, maxLines, maxLines, open);
    const Records& records = open.records;
    const bool failed = open.scan.stop == Stop::Damage || open.scan.stop == Stop::Truncated;
    if (failed) {
        // Narrowest first: a width below the true one ends a line early and
        // soon fails, while positions past it come from the failing decode.
        const int32_t kept = records.count < kRecordSlots ? records.count : kRecordSlots;
        for (int32_t k = kept; k >= 1 && !Settled(best); --k) {
            const int32_t width = records.slots[(records.count - k) % kRecordSlots];
            if (width >= 1 && !IsStandardWidth(width)) {
                TryGroup4Width(w, work, &open, width, lsbFirst, kStandardCount + 1, maxLines, best);
            }
        }
    }
    const int32_t past = records.highest + 1;
    if (past >= 1) {
        TryGroup4Width(w, work, &open, past, lsbFirst, kStandardCount + 2, maxLines, best);
    }
}

}  // namespace qfax::probe
