// The probe: reads the window, decides on it, then counts the lines to the
// end of the page. When the count meets damage after the lines the decision
// saw, inside the window, the decision is made again on lines up to past it.
//
// Everything is bounded: the window for the decision, kProbeMaxLines lines
// for the count, every loop consuming coded bits.
#include "probe/probe.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "decoder/line_counter.h"
#include "probe/coded_bits.h"
#include "probe/decision.h"
#include "probe/group4_candidates.h"
#include "probe/height_count.h"
#include "probe/line_decoding.h"
#include "qfax/kernel.h"
#include "qfax/status.h"

namespace qfax::probe {
namespace {

constexpr int32_t RoundUp8(int32_t v) { return (v + 7) & ~7; }

// A guard for the probe's one block: freed on every way out.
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
    Known known{desc->formatCode, desc->width, -1};
    if (known.format != -1 && known.format != QFAX_FORMAT_G3_1D &&
        known.format != QFAX_FORMAT_G3_2D && known.format != QFAX_FORMAT_G4) {
        return 0;
    }
    if (known.width != -1 && known.width < 1) return 0;
    const bool heightKnown = desc->height != -1;

    // The first bytes go to the stack: a stream that ends within them gets a
    // block sized to it, the window's two copies and two change lists of
    // at most one entry per coded bit (every change consumes one).
    uint8_t head[kHeadBytes];
    bool more = true;
    const uint32_t headSize = ReadInto(file, head, 0, kHeadBytes, more);
    if (headSize == 0) return 0;
    const uint32_t capacity = more ? kProbeWindowBytes : headSize;
    const uint32_t windowBytes = RoundUp8(static_cast<int32_t>(capacity + kSlackBytes));
    const uint32_t lineEntries = more ? kLineEntries : std::min(kLineEntries, 8 * capacity + 8);
    const size_t lineBytes = static_cast<size_t>(lineEntries) * sizeof(ChangeEntry);
    guard.block = KernelAllocMemory(static_cast<uint32_t>(2 * windowBytes + 2 * lineBytes));
    if (guard.block == nullptr) return QFAX_ERR_NO_MEMORY;
    uint8_t* base = static_cast<uint8_t*>(guard.block);
    Window w{{base, base + windowBytes}, 0, more};
    LineWork work{reinterpret_cast<ChangeEntry*>(base + 2 * windowBytes),
                  reinterpret_cast<ChangeEntry*>(base + 2 * windowBytes + lineBytes)};

    std::memcpy(w.bytes[0], head, headSize);
    w.size = more ? ReadInto(file, w.bytes[0], headSize, kProbeWindowBytes, w.cut) : headSize;
    std::memset(w.bytes[0] + w.size, 0, kSlackBytes);
    std::memcpy(w.bytes[1], w.bytes[0], w.size + kSlackBytes);
    ReverseBytes(w.bytes[1], w.size);

    Finding best = Decide(w, work, known, kDecisionLines);
    if (best.format == 0) return 0;

    int32_t height = desc->height;
    if (!heightKnown && best.complete) {
        height = best.lines;
    } else if (!heightKnown && best.format != QFAX_FORMAT_G4) {
        BitSource s{w.bytes[best.lsbFirst ? 1 : 0],
                    w.size,
                    kProbeWindowBytes,
                    0,
                    0,
                    file,
                    best.lsbFirst,
                    w.cut};
        height = CountGroup3Lines(s, best.format == QFAX_FORMAT_G3_2D, kProbeMaxLines);
    } else if (!heightKnown) {
        // Group 4 lines are counted by the decoder's counting pass from the
        // start of the data. Damage inside the window after the lines the
        // decision saw means a line met the true width only there: decide
        // again on lines up to past that point and count again. Whatever the
        // pass does not vouch for is counted by the strict decoder, from the
        // start of the window on (in the other order's buffer, so that the
        // window stays as read).
        const int32_t resume = KernelSeekFile(file, 0, 1);
        const int32_t start = resume - static_cast<int32_t>(w.size);
        const uint64_t windowBits = static_cast<uint64_t>(w.size) * 8;
        LineCount fast{};
        int32_t counted = start >= 0 ? CountGroup4Fast(file, start, best, fast) : 0;
        if (counted == QFAX_ERR_NO_MEMORY) return counted;
        bool decidedAgain = false;
        if (counted == QFAX_OK && fast.end == CountEnd::Refused && fast.lines > kDecisionLines &&
            fast.bitsRead < windowBits) {
            decidedAgain = true;
            const Known again{QFAX_FORMAT_G4, -1, best.lsbFirst ? 1 : 0};
            const Finding other = Decide(w, work, again, fast.lines + kDecisionLines);
            if (other.format != 0 && other.width != best.width) {
                best = other;
                if (best.complete) {
                    fast = LineCount{best.lines, CountEnd::EndOfBlock, 0};
                } else {
                    counted = CountGroup4Fast(file, start, best, fast);
                    if (counted == QFAX_ERR_NO_MEMORY) return counted;
                }
            }
        }
        if (counted == QFAX_OK && fast.end != CountEnd::Refused) {
            height = fast.lines;
        } else {
            KernelSeekFile(file, resume, 0);
            Group4Scan count;
            const uint64_t damageBit = CountGroup4Lines(w, file, work, best, count);
            if (!decidedAgain && count.stop == Stop::Damage && count.lines > kDecisionLines &&
                damageBit < windowBits) {
                const Known again{QFAX_FORMAT_G4, -1, best.lsbFirst ? 1 : 0};
                const Finding other = Decide(w, work, again, count.lines + kDecisionLines);
                if (other.format != 0 && other.width != best.width) {
                    best = other;
                    if (best.complete) {
                        count.lines = best.lines;
                    } else {
                        KernelSeekFile(file, resume, 0);
                        CountGroup4Lines(w, file, work, best, count);
                    }
                }
            }
            height = count.lines;
        }
    }
    desc->formatCode = best.format;
    desc->width = best.width;
    desc->height = height;
    desc->bitsPerPixel = 1;
    if (best.lsbFirst) {
        desc->faxFlags |= QFAX_FAXFLAG_LSB_FIRST;
    } else {
        desc->faxFlags &= ~static_cast<uint32_t>(QFAX_FAXFLAG_LSB_FIRST);
    }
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
