#include "probe/height_count.h"

#include <cstring>

#include "decoder/decoder.h"
#include "qfax/kernel.h"
#include "qfax/status.h"

namespace qfax::probe {
namespace {

struct FastCount {
    DecoderState state{};
    ~FastCount() {
        try {
            DecoderClose(&state, 1);
        } catch (...) {
            // Already leaving with another failure.
        }
    }
};

}  // namespace

int32_t CountGroup3Lines(BitSource& s, bool tagged, int32_t maxLines) {
    int32_t lines = 0;
    EolCheck first = TakeEol(s);
    if (first == EolCheck::Ended) return 0;
    bool afterEol = first == EolCheck::Eol;
    for (;;) {
        if (afterEol && tagged) {
            const EolCheck plain = TakeEol(s);
            if (plain == EolCheck::Ended) return lines;
            if (plain == EolCheck::Eol) {
                if (lines > 0) return lines;
                continue;
            }
            Peek(s);
            if (BitsLeft(s) <= 0) return lines;
            s.bit += 1;
        }
        const EolCheck next = TakeEol(s);
        if (next == EolCheck::Ended) return lines;
        if (next == EolCheck::Eol) {
            if (lines > 0) return lines;
            afterEol = true;
            continue;
        }
        if (++lines >= maxLines) return lines;
        if (!FindEol(s)) return lines;
        afterEol = true;
    }
}

uint64_t CountGroup4Lines(const Window& w, int32_t file, LineWork& work, const Finding& best,
                          Group4Scan& count) {
    uint8_t* copy = w.bytes[best.lsbFirst ? 0 : 1];
    std::memcpy(copy, w.bytes[best.lsbFirst ? 1 : 0], w.size + kSlackBytes);
    BitSource s{copy, w.size, kProbeWindowBytes, 0, 0, file, best.lsbFirst, w.cut};
    count = Group4Scan{};
    count.width = best.width;
    ScanGroup4(s, work, count);
    return s.bit;
}

int32_t CountGroup4Fast(int32_t file, int32_t start, const Finding& best, LineCount& count) {
    KernelSeekFile(file, start, 0);
    FastCount run;
    LoadRequest request{};
    request.status = QFAX_OK;
    const int32_t opened =
        DecoderOpen(&request, &run.state, QFAX_FORMAT_G4, static_cast<uint32_t>(best.width),
                    best.lsbFirst ? 1 : 0, file, 0, 0);
    if (opened != QFAX_OK) return opened == QFAX_ERR_NO_MEMORY ? QFAX_ERR_NO_MEMORY : 0;
    count = CountTwoDimLines(&run.state, kProbeMaxLines);
    return QFAX_OK;
}

}  // namespace qfax::probe
