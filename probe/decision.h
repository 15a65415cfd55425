// The probe's decision: readings of the coded data (a coding, a bit order and
// a width) ranked by how well they decode, first on the window, then over the
// whole page.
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

// Lines each reading decodes for the first decision; more only when the
// page shows that the first choice was wrong.
inline constexpr int32_t kDecisionLines = 128;
// Lines a page is counted to at most; a longer page is reported with this height.
inline constexpr int32_t kMaxPageLines = 1 << 20;

// One reading and how well it decoded.
struct Finding {
    int32_t format = 0;  // 0: nothing recognised
    bool lsbFirst = false;
    int32_t width = 0;
    int32_t rank = 0;  // 3: reached an RTC, EOFB or the end of the data;
                       // 2: decoded every line it was allowed, or to the end of the window;
                       // 1: met damage after many lines
    int32_t lines = 0;
    int32_t bad = 0;            // damaged lines among them (Group 3)
    int32_t twoDimLines = 0;    // lines read after a tag bit 0 (67)
    int32_t preference = 0;     // lower wins a tie
    bool complete = false;      // `lines` is the page's height
    bool damaged = false;       // a line met damage, or the data ended inside one
    bool full = false;          // decoded every line it was allowed
    Stop stop = Stop::DataEnd;  // how its decode ended
};

// Whether reading `a` is to be taken over `b`.
bool Better(const Finding& a, const Finding& b);

// What the caller gives; -1 where it is to be found.
struct Known {
    int32_t format;
    int32_t width;
};

// Decoding work left for the probe, in coded bits (a line counts as
// kLineCost bits): once spent, no further reading is tried or counted.
inline constexpr int64_t kLineCost = 24;
struct Budget {
    int64_t left;

    bool Spent() const { return left <= 0; }
    uint64_t BitsLeft() const { return left > 0 ? static_cast<uint64_t>(left) : 0; }
    void Charge(uint64_t bits, int32_t lines) {
        left -= static_cast<int64_t>(bits) + kLineCost * lines;
    }
};

// The bits the decision reads: the window, or the whole stream.
struct Coded {
    const Window* window;
    uint8_t* stream;  // buffer of streamCapacity bytes for reading the whole stream
    uint32_t streamCapacity;
    bool whole;  // read past the window, to the end of the stream

    // The data stops at the window, not at its end.
    bool Cut() const { return window->cut && !whole; }
    BitSource Source(bool lsbFirst) const {
        return whole ? StreamSource(*window, lsbFirst, stream, streamCapacity)
                     : WindowSource(*window, lsbFirst);
    }
};

// The best reading of each coding (66, 67, 68) in each bit order, and the
// best of all.
struct Candidates {
    Finding best;
    Finding byReading[6];
    Budget* budget;

    Finding& SlotOf(int32_t format, bool lsbFirst) {
        return byReading[(format - 66) * 2 + (lsbFirst ? 1 : 0)];
    }
};

void Offer(Candidates& c, const Finding& f);

// Ranks the readings of `coded` that `known` allows, in both bit orders,
// each decoding at most `maxLines` lines.
Candidates Decide(const Coded& coded, LineWork& work, const Known& known, int32_t maxLines,
                  Budget& budget);

}  // namespace qfax::probe
