// The working memory of one loading call, the choice of line decoder, and
// the clean-up that runs on every path, exceptions included.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "decoder/decoder.h"
#include "drivers/load_support.h"
#include "qfax/kernel.h"
#include "qfax/status.h"

namespace qfax::drivers {

static_assert(kRunBufferBytes >= kMinOutputBytes && kConversionBufferBytes >= kMinOutputBytes,
              "a loading buffer must hold the most one decoder call writes");

using LineDecoder = int32_t (*)(DecoderState*, void*, int32_t);

inline LineDecoder LineDecoderFor(int32_t formatCode) {
    return IsGroup3Format(formatCode) ? DecodeGroup3Lines : DecodeTwoDimLines;
}

// Where a decoder state stands: the bit of the coded stream it reads next,
// and its Group 3 line mode.
struct DecoderPlace {
    int64_t bit;
    uint32_t tagWord;
    bool operator==(const DecoderPlace&) const = default;
};

inline DecoderPlace PlaceOf(const DecoderState& state) {
    const int64_t byte =
        static_cast<int64_t>(state.totalRead) - state.bufferedBytes + state.readPosition;
    return {8 * byte - 16 - state.bitCount, state.tagWord};
}

// Readies the state for the call after one that gave no line. A stopped
// state gives white lines (writing -62 into the request's status word). A
// state that did not stop may still have moved on (over an EOL and the tag
// of a two-dimensional line it could not decode, say), and then the next
// call goes on from there as one long call would have; one that stayed
// where it was would give nothing again, so it is stopped.
inline void PrepareNextCall(DecoderState* state, const DecoderPlace& before) {
    if (state->stopReason == StopNone && PlaceOf(*state) == before)
        state->stopReason = StopInvalidCode;
}

// The lines of one batch. A decoder call that meets the end of the data, or
// damage, before it has completed a line gives none; it is asked again until
// it gives lines (white ones once it has stopped). So the rows after the end
// come out white, and damaged data decodes the same, wherever a call
// boundary fell: in the last line of a batch, or in the only line of a call
// at the widest widths.
inline int32_t DecodeBatch(LineDecoder decodeLines, DecoderState* state, void* out,
                           int32_t wanted) {
    for (;;) {
        const DecoderPlace before = PlaceOf(*state);
        const int32_t got = decodeLines(state, out, wanted);
        if (got > 0) return got;
        PrepareNextCall(state, before);
    }
}

// The rows of an image of width 0 hold no pixel and ask for no decoding:
// each is an empty line (one run of 0), and a batch holds as many as one
// decoder call would give.
inline int32_t EmptyLines(void* out, int32_t wanted) {
    const int32_t lines =
        std::min<int32_t>(wanted, static_cast<int32_t>(kCallBudgetUnits / EmitRunUnits(0)));
    uint8_t* w = static_cast<uint8_t*>(out);
    for (int32_t i = 0; i < lines; ++i) w = EmitRun(0, w);
    return lines;
}

// A zeroed decoder state and the two line buffers of a load. The state is
// zeroed by a copy of a zero one: value-initialising it compiles to a string
// store whose start-up alone is some 5% of a small image's load.
struct LoadWork {
    LoadWork() {
        static constexpr DecoderState kZeroState{};
        std::memcpy(&state, &kZeroState, sizeof state);
    }
    DecoderState state;
    void* runBuffer = nullptr;
    void* conversionBuffer = nullptr;
};

// The run buffer, then the conversion buffer; -1 when either is refused.
inline int32_t AllocateLoadBuffers(LoadWork& work) {
    work.runBuffer = KernelAllocMemory(kRunBufferBytes);
    if (work.runBuffer == nullptr) return QFAX_ERR_NO_MEMORY;
    work.conversionBuffer = KernelAllocMemory(kConversionBufferBytes);
    if (work.conversionBuffer == nullptr) return QFAX_ERR_NO_MEMORY;
    return QFAX_OK;
}

// Frees both buffers and closes the decoder state, each step on its own so
// that one failing does not keep the others from running. Returns false when
// an exception came out of any of them.
inline bool ReleaseLoadWork(LoadWork& work) noexcept {
    bool clean = true;
    for (void** buffer : {&work.runBuffer, &work.conversionBuffer}) {
        void* block = *buffer;
        *buffer = nullptr;
        if (block == nullptr) continue;
        try {
            KernelFreeMemory(block);
        } catch (...) {
            clean = false;
        }
    }
    try {
        DecoderClose(&work.state, 1);
    } catch (...) {
        clean = false;
    }
    return clean;
}

}  // namespace qfax::drivers
