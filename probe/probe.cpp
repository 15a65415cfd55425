// The probe: reads the window, decides on its readings, counts the page of
// the best, decides again when the page shows damage the window did not, and
// answers with the reading whose page decodes best.
//
// The decision ranks readings on the first kWindowBytes coded bytes in both
// bit orders (each reading decodes at most kDecisionLines lines there); the
// best is then counted to the end of its page. A count that meets damage
// sends the decision back with lines up to past the damage (over the whole
// stream when the damage lies past the window), so that a reading that
// decodes further can win. A reading that decodes its page cleanly beats one
// that does not; the doubts that remain go back in faxFlags.
//
// Everything is bounded: the decision by a budget of coded bits, the rounds
// and counts by their number, a count by kMaxPageLines lines, every loop by
// the coded bits it consumes.
#include "probe/probe.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "probe/coded_bits.h"
#include "probe/decision.h"
#include "probe/group4_candidates.h"
#include "probe/height_count.h"
#include "probe/line_decoding.h"
#include "qfax/kernel.h"
#include "qfax/status.h"

namespace qfax::probe {
namespace {

// Coded bytes the decision looks at first, and the buffer size for reading
// on from the file.
constexpr uint32_t kWindowBytes = 65536;
// Decoding the probe may do, in coded bits (a line counts as kLineCost
// bits): four decodes of a whole window, and one more decode of the page
// once the first count has measured it. The first count is always made;
// another only while the budget holds as much as the longest count made.
constexpr int64_t kDecisionBudget = int64_t{4} * kWindowBytes * 8;
// Decisions made at most, and pages counted at most.
constexpr int32_t kMaxRounds = 4;
constexpr int32_t kMaxCounts = 8;

constexpr uint32_t RoundUp8(uint32_t v) { return (v + 7) & ~7u; }

// A reading with the count of its page.
struct Counted {
    Finding reading;
    PageCount count;
};

struct Counts {
    Counted entries[kMaxCounts];
    int32_t size = 0;
    int64_t longest = 0;  // the cost of the longest count made
};

bool SameReading(const Finding& a, const Finding& b) {
    return a.format == b.format && a.lsbFirst == b.lsbFirst && a.width == b.width;
}

// The count of `reading`'s page, made once (taken from the reading itself
// when its decode went cleanly to the end of the page); null when no more
// counts may be made. The first count measures the page for the budget.
const Counted* CountFor(Counts& counts, const Coded& whole, LineWork& work, const Finding& reading,
                        int32_t maxLines, Budget& budget) {
    for (int32_t i = 0; i < counts.size; ++i) {
        if (SameReading(counts.entries[i].reading, reading)) return &counts.entries[i];
    }
    if (counts.size == kMaxCounts || (counts.size > 0 && budget.left < counts.longest)) {
        return nullptr;
    }
    Counted& c = counts.entries[counts.size++];
    c.reading = reading;
    const bool own = reading.complete && !reading.damaged && reading.lines <= maxLines;
    c.count = own ? CountOfComplete(reading) : CountPage(whole, work, reading, maxLines);
    if (own) return &c;
    const int64_t cost = static_cast<int64_t>(c.count.stopBit) + kLineCost * c.count.lines;
    if (counts.size == 1) budget.left += cost;
    budget.left -= cost;
    counts.longest = std::max(counts.longest, cost);
    return &c;
}

// A Group 4 line whose end lies at a place of its own (not on the end of
// the line above, or of a run from it) fixes the width: one pixel more and
// the line runs on into the next. Whether the window holds no such line:
// decoded one pixel wider, it goes as the page's count went, as far as the
// page lies in it.
bool DecodesAlikeWider(const Coded& window, LineWork& work, const Finding& reading,
                       const PageCount& count, Budget& budget) {
    Group4Scan wider;
    wider.width = reading.width + (reading.width < kMaxWidth ? 1 : -1);
    wider.maxLines = count.stop == Stop::LineCap ? count.lines : count.lines + 1;
    BitSource s = window.Source(reading.lsbFirst);
    ScanGroup4(s, work, wider);
    budget.Charge(s.bit, wider.lines);
    if (window.Cut() && wider.lines <= count.lines &&
        (wider.stop == Stop::DataEnd || wider.stop == Stop::Truncated)) {
        return true;  // the page goes on past the window
    }
    return wider.lines == count.lines && wider.stop == count.stop;
}

struct Answer {
    Finding reading;  // format 0: nothing recognised
    PageCount count;
    uint32_t doubts = 0;
};

Answer Choose(const Window& w, uint8_t* stream, LineWork& work, const Known& known,
              int32_t countLines) {
    Budget budget{kDecisionBudget};
    Counts counts;
    Coded coded{&w, stream, kWindowBytes, false};
    const Coded whole{&w, stream, kWindowBytes, true};
    const uint64_t windowBits = uint64_t{w.size} * 8;
    int32_t maxLines = kDecisionLines;
    Candidates last{};
    for (int32_t round = 0; round < kMaxRounds && !budget.Spent(); ++round) {
        last = Decide(coded, work, known, maxLines, budget);
        if (last.best.format == 0) break;
        const Counted* c = CountFor(counts, whole, work, last.best, countLines, budget);
        if (c == nullptr || !c->count.damaged || (c->count.cut && c->count.bad <= 1)) break;
        // The page shows damage where this reading decodes it (not only the
        // data ending inside its last line): decide again on lines up to
        // past it, over the whole stream when it lies past the window.
        const int64_t next = int64_t{c->count.lines} + kDecisionLines;
        // (Within the last bits of the window its decodes cannot show it.)
        const bool pastWindow = w.cut && c->count.stopBit + 64 >= windowBits;
        if (next <= maxLines && (coded.whole || !pastWindow)) break;
        maxLines = static_cast<int32_t>(
            std::min<int64_t>(std::max<int64_t>(next, maxLines), kMaxPageLines));
        coded.whole = coded.whole || pastWindow;
    }
    // Readings of another coding or bit order that decoded as far as the
    // best did are counted too: one of them may decode its page better.
    const Finding& best = last.best;
    for (const Finding& other : last.byReading) {
        if (other.format == 0 || other.rank < 2 || other.damaged) continue;
        if (other.format == best.format && other.lsbFirst == best.lsbFirst) continue;
        if (CountFor(counts, whole, work, other, countLines, budget) == nullptr) break;
    }

    Answer answer;
    Finding ranked;
    for (int32_t i = 0; i < counts.size; ++i) {
        const Finding page = RankedByPage(counts.entries[i].reading, counts.entries[i].count);
        if (Better(page, ranked)) {
            ranked = page;
            answer.reading = counts.entries[i].reading;
            answer.count = counts.entries[i].count;
        }
    }
    if (answer.reading.format == 0) return answer;
    const Finding& chosen = answer.reading;
    if (answer.count.damaged) answer.doubts |= QFAX_FAXFLAG_PROBE_DAMAGED;
    if (chosen.format == QFAX_FORMAT_G4 && known.width < 0 && !answer.count.damaged) {
        // Without the budget for it the width is not ruled a guess, so it is one.
        const Coded window{&w, stream, kWindowBytes, false};
        if (budget.left < std::min<int64_t>(counts.longest, int64_t{w.size} * 8) ||
            DecodesAlikeWider(window, work, chosen, answer.count, budget)) {
            answer.doubts |= QFAX_FAXFLAG_PROBE_WIDTH_GUESSED;
        }
    }
    for (const Finding& other : last.byReading) {
        if (other.format == 0 || other.rank < 2 || other.damaged) continue;
        if (other.format == chosen.format && other.lsbFirst == chosen.lsbFirst) continue;
        const Counted* c = CountFor(counts, whole, work, other, countLines, budget);
        // One that could not be counted is not ruled out.
        if (c == nullptr || (!c->count.damaged && !answer.count.damaged)) {
            answer.doubts |= QFAX_FAXFLAG_PROBE_CODING_GUESSED;
        }
    }
    return answer;
}

// The probe's one block of memory, freed on every way out.
struct ProbeBlock {
    void* block = nullptr;
    ~ProbeBlock() {
        if (block == nullptr) return;
        try {
            KernelFreeMemory(block);
        } catch (...) {
            // Already leaving with another failure.
        }
    }
};

int32_t RunProbe(int32_t file, FaxStreamDesc* desc, ProbeBlock& guard) {
    const Known known{desc->formatCode, desc->width};
    if (known.format != -1 && known.format != QFAX_FORMAT_G3_1D &&
        known.format != QFAX_FORMAT_G3_2D && known.format != QFAX_FORMAT_G4) {
        return 0;
    }
    if (known.width != -1 && known.width < 1) return 0;
    const bool heightKnown = desc->height != -1;
    const int32_t countLines =
        desc->height > 0 ? std::min(desc->height, kMaxPageLines) : kMaxPageLines;

    // The first bytes go to the stack: a stream that ends within them gets a
    // block sized to it, the window's two copies and two change lists of at
    // most one entry per coded bit (every change consumes one).
    uint8_t head[kHeadBytes];
    bool more = true;
    const uint32_t headSize = ReadInto(file, head, 0, kHeadBytes, more);
    if (headSize == 0) return 0;
    const uint32_t capacity = more ? kWindowBytes : headSize;
    const uint32_t windowBytes = RoundUp8(capacity + kSlackBytes);
    const uint32_t streamBytes = more ? RoundUp8(kWindowBytes + kSlackBytes) : 0;
    const uint32_t lineEntries = more ? kLineEntries : std::min(kLineEntries, 8 * capacity + 8);
    const size_t lineBytes = static_cast<size_t>(lineEntries) * sizeof(ChangeEntry);
    guard.block =
        KernelAllocMemory(static_cast<uint32_t>(2 * windowBytes + streamBytes + 2 * lineBytes));
    if (guard.block == nullptr) return QFAX_ERR_NO_MEMORY;
    uint8_t* base = static_cast<uint8_t*>(guard.block);
    Window w{{base, base + windowBytes}, 0, more, file, -1};
    uint8_t* stream = base + 2 * windowBytes;
    uint8_t* lists = stream + streamBytes;
    LineWork work{reinterpret_cast<ChangeEntry*>(lists),
                  reinterpret_cast<ChangeEntry*>(lists + lineBytes)};

    std::memcpy(w.bytes[0], head, headSize);
    w.size = more ? ReadInto(file, w.bytes[0], headSize, kWindowBytes, w.cut) : headSize;
    std::memset(w.bytes[0] + w.size, 0, kSlackBytes);
    std::memcpy(w.bytes[1], w.bytes[0], w.size + kSlackBytes);
    ReverseBytes(w.bytes[1], w.size);
    if (w.cut) {
        // Where the stream goes on; without it the window is all there is.
        w.resume = KernelSeekFile(file, 0, 1);
        if (w.resume < 0) w.cut = false;
    }

    const Answer answer = Choose(w, stream, work, known, countLines);
    if (answer.reading.format == 0) return 0;
    desc->formatCode = answer.reading.format;
    desc->width = answer.reading.width;
    if (!heightKnown) desc->height = answer.count.lines;
    desc->bitsPerPixel = 1;
    uint32_t flags =
        desc->faxFlags & ~static_cast<uint32_t>(QFAX_FAXFLAG_LSB_FIRST | QFAX_FAXFLAG_PROBE_DOUBTS);
    if (answer.reading.lsbFirst) flags |= QFAX_FAXFLAG_LSB_FIRST;
    desc->faxFlags = flags | answer.doubts;
    return QFAX_OK;
}

}  // namespace

int32_t ProbeRawFax(int32_t file, FaxStreamDesc* desc) {
    if (desc->width != -1 && desc->width > kMaxWidth) return QFAX_ERR_WIDTH;
    ProbeBlock guard;
    try {
        return RunProbe(file, desc, guard);
    } catch (...) {
        return QFAX_ERR_EXCEPTION;
    }
}

}  // namespace qfax::probe
