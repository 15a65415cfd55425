// The coded input reader: the state's blocks, bulk reads through the kernel,
// bit reversal, and the bit window the line decoders read from.

#include <algorithm>
#include <cstring>

#include "codes/bit_reverse.h"
#include "decoder/decoder.h"
#include "decoder/window.h"
#include "qfax/kernel.h"
#include "qfax/status.h"

namespace qfax {

namespace {

constexpr uint32_t kChangeListBytes = kChangeListEntries * sizeof(int32_t);
// Zero bytes kept behind the buffered data: more than one 64-bit load.
constexpr uint32_t kZeroGuardBytes = 16;

void FreeBlocks(DecoderState* state) {
    if (state->referenceLine != nullptr) KernelFreeMemory(state->referenceLine);
    if (state->codingLine != nullptr) KernelFreeMemory(state->codingLine);
    if (state->inputBuffer != nullptr) KernelFreeMemory(state->inputBuffer);
    state->referenceLine = nullptr;
    state->codingLine = nullptr;
    state->inputBuffer = nullptr;
}

}  // namespace

int32_t DecoderOpen(LoadRequest* request, DecoderState* state, int32_t formatCode, uint32_t width,
                    int32_t lsbFirst, int32_t file, int32_t smallSteps, uint32_t byteLimit) {
    if (width > kDecoderMaxWidth) return QFAX_ERR_DECODER_WIDTH;

    if (state->referenceLine == nullptr || state->codingLine == nullptr ||
        state->inputBuffer == nullptr) {
        FreeBlocks(state);
        state->referenceLine = static_cast<int32_t*>(KernelAllocMemory(kChangeListBytes));
        if (state->referenceLine == nullptr) return QFAX_ERR_NO_MEMORY;
        state->codingLine = static_cast<int32_t*>(KernelAllocMemory(kChangeListBytes));
        if (state->codingLine == nullptr) return QFAX_ERR_NO_MEMORY;
        state->inputBuffer = static_cast<uint8_t*>(KernelAllocMemory(kInputBufferBytes));
        if (state->inputBuffer == nullptr) return QFAX_ERR_NO_MEMORY;
        state->dirtyEnd = 0;  // nothing known about fresh memory
    }

    state->formatCode = formatCode;
    state->lsbFirst = lsbFirst;
    state->source = file;
    state->width = width;
    state->bufferedBytes = 0;
    state->readPosition = 0;
    state->tagWord = 0x80000000u;
    state->lineStart = LineStartFree;
    state->historyBytes = 0;
    state->stopReason = StopNone;
    state->referenceLine[0] = 0;
    state->referenceLine[1] = 0;
    state->referenceLine[2] = 0;
    state->request = request;
    state->readSize = smallSteps != 0 ? kSmallReadBytes : kLargeReadBytes;
    state->refillThreshold = state->readSize - state->readSize / 4;
    state->byteLimit = byteLimit;
    state->totalRead = 0;
    state->sourceEnded = 0;
    state->bitWindow = 0;
    state->bitCount = 0;  // window not loaded

    if (!RefillInput(state)) {
        state->stopReason = StopEndOfData;
        return QFAX_OK;
    }
    const uint8_t* bytes = state->inputBuffer;
    state->bitWindow = (static_cast<uint32_t>(bytes[0]) << 24) |
                       (static_cast<uint32_t>(bytes[1]) << 16) |
                       (static_cast<uint32_t>(bytes[2]) << 8) | bytes[3];
    state->bitCount = 16;
    state->readPosition = 4;
    return QFAX_OK;
}

void DecoderClose(DecoderState* state, int32_t release) {
    if (release != 0) FreeBlocks(state);
}

bool RefillInput(DecoderState* state) {
    uint8_t* buffer = state->inputBuffer;

    // The bytes before the read position leave the buffer: the last of them
    // stay in the history (bytes past the data are zeros).
    if (state->readPosition > 0) {
        uint8_t kept[kHistoryBytes];
        for (uint32_t i = 0; i < kHistoryBytes; ++i) {
            const int64_t at = int64_t{state->readPosition} - kHistoryBytes + i;
            kept[i] = at < 0                               ? state->history[kHistoryBytes + at]
                      : at < int64_t{state->bufferedBytes} ? buffer[at]
                                                           : 0;
        }
        std::memcpy(state->history, kept, kHistoryBytes);
        state->historyBytes = std::min(kHistoryBytes, state->historyBytes + state->readPosition);
    }

    // Move the unread bytes to the start.
    if (state->readPosition >= state->bufferedBytes) {
        state->bufferedBytes = 0;
    } else if (state->readPosition > 0) {
        std::memmove(buffer, buffer + state->readPosition,
                     state->bufferedBytes - state->readPosition);
        state->bufferedBytes -= state->readPosition;
    }
    state->readPosition = 0;

    if (state->sourceEnded == 0) {
        uint32_t want = state->readSize - state->bufferedBytes;
        if (state->byteLimit != 0 && want > state->byteLimit - state->totalRead)
            want = state->byteLimit - state->totalRead;
        if (want > 0) {
            int32_t got = KernelReadFile(state->source, buffer + state->bufferedBytes,
                                         static_cast<int32_t>(want));
            if (got <= 0) {
                // A failed read counts as the end of the source.
                got = 0;
                state->sourceEnded = 1;
            }
            const uint32_t obtained = std::min(static_cast<uint32_t>(got), want);
            if ((state->lsbFirst & 1) != 0) {
                uint8_t* fresh = buffer + state->bufferedBytes;
                for (uint32_t i = 0; i < obtained; ++i) fresh[i] = codes::BitReverseTable[fresh[i]];
            }
            state->bufferedBytes += obtained;
            state->totalRead += obtained;
            if (state->totalRead < state->refillThreshold)
                state->refillThreshold = state->totalRead;
            if (state->byteLimit != 0 && state->totalRead >= state->byteLimit)
                state->sourceEnded = 1;
        } else {
            // The byte limit is reached.
            state->sourceEnded = 1;
            state->refillThreshold = state->bufferedBytes;
        }
    }

    // Keep a few bytes behind the data zero, so reads a little past it see
    // zeros. Nothing reads further, so the rest of a reused block is left as it
    // is rather than cleared on every open.
    const uint32_t guardEnd = std::min(kInputBufferBytes, state->bufferedBytes + kZeroGuardBytes);
    std::memset(buffer + state->bufferedBytes, 0, guardEnd - state->bufferedBytes);
    state->dirtyEnd = guardEnd;

    return state->bufferedBytes > 0 || state->sourceEnded == 0;
}

bool ConsumeBits(DecoderState* state, int32_t n) {
    Window window = LoadWindow(state);
    window.bits <<= n;
    window.count -= n;
    if (window.count < kWindowLow) FillWindow(state, window);
    const bool ok = window.count >= 0;
    if (!ok) state->stopReason = StopEndOfData;
    StoreWindow(state, window);
    return ok;
}

bool AlignToByte(DecoderState* state) {
    const int32_t n = state->bitCount % 8;
    return n <= 0 || ConsumeBits(state, n);
}

// ---- Window conversion and filling ----

namespace {

inline uint64_t LoadBig64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return __builtin_bswap64(v);
}

}  // namespace

int64_t WindowFastEnd(const DecoderState* state) {
    int64_t end = static_cast<int64_t>(state->bufferedBytes) - 8;
    if (state->sourceEnded == 0) end = std::min<int64_t>(end, state->refillThreshold);
    return end;
}

Window LoadWindow(DecoderState* state) {
    Window window{};
    if (state->bitCount > 0) {
        window.bits = static_cast<uint64_t>(state->bitWindow) << 32;
        window.count = 16 + state->bitCount;
        window.position = state->readPosition;
        // Bytes past the buffered data entered the window as zeros; they are no
        // real bits (yet).
        const int64_t buffered = state->bufferedBytes;
        if (window.position > buffered) {
            window.count -= 8 * (window.position - buffered);
            window.position = buffered;
            if (window.count < 0) window.count = 0;
        }
    }
    window.fastEnd = WindowFastEnd(state);
    if (window.count < kWindowLow && state->sourceEnded == 0) FillWindow(state, window);
    return window;
}

void StoreWindow(DecoderState* state, const Window& window) {
    const int64_t count = std::max<int64_t>(window.count, 0);
    int64_t valid;
    int64_t position;
    if (count >= 17) {
        const int64_t back = count > 32 ? (count - 32 + 7) / 8 : 0;
        valid = count - 8 * back;
        position = window.position - back;
    } else {
        // Only at the end of the data: the zeros behind it fill the window.
        const int64_t ahead = (17 - count + 7) / 8;
        valid = count + 8 * ahead;
        position = window.position + ahead;
    }
    const uint32_t top = static_cast<uint32_t>(window.bits >> 32);
    state->bitWindow = valid >= 32 ? top : top & ~(0xFFFFFFFFu >> valid);
    state->bitCount = static_cast<int32_t>(valid - 16);
    state->readPosition = static_cast<uint32_t>(position);
}

// Out of line: the window's own loads and stores stay cheap when no top-up is
// due.
[[gnu::noinline]] void FillWindow(DecoderState* state, Window& window) {
    if (window.count < 0) return;  // already past the end of the data
    for (;;) {
        if (state->sourceEnded == 0 && (window.position > state->refillThreshold ||
                                        window.position + 8 > state->bufferedBytes)) {
            state->readPosition = static_cast<uint32_t>(window.position);
            RefillInput(state);
            window.position = 0;
        }
        const uint8_t* buffer = state->inputBuffer;
        const int64_t buffered = state->bufferedBytes;
        if (window.position + 8 <= buffered) {
            window.bits |= LoadBig64(buffer + window.position) >> window.count;
            window.position += (63 - window.count) >> 3;
            window.count |= 56;
        } else {
            while (window.count <= 56 && window.position < buffered) {
                window.bits |= static_cast<uint64_t>(buffer[window.position])
                               << (56 - window.count);
                window.count += 8;
                ++window.position;
            }
        }
        if (window.count >= kWindowLow || state->sourceEnded != 0) break;
    }
    window.fastEnd = WindowFastEnd(state);
}

void BufferAhead(DecoderState* state, Window& window, uint32_t bytes) {
    bytes = std::min(bytes, state->readSize);
    while (state->sourceEnded == 0 && window.position + bytes > state->bufferedBytes) {
        // The bytes go from the one that holds the window's first unread bit
        // on, so that the window's bits are still in the buffer afterwards.
        const int64_t first = (8 * window.position - std::max<int64_t>(window.count, 0)) / 8;
        const uint32_t from = static_cast<uint32_t>(std::max<int64_t>(first, 0));
        const uint32_t buffered = state->bufferedBytes;
        state->readPosition = from;
        RefillInput(state);
        window.position -= from;
        if (state->bufferedBytes <= buffered - from) break;  // nothing more came
    }
    window.fastEnd = WindowFastEnd(state);
}

int64_t FirstInputBit(const DecoderState* state) { return -8 * int64_t{state->historyBytes}; }

uint32_t InputBitsAt(const DecoderState* state, int64_t at, int n) {
    constexpr int64_t kHistoryBits = 8 * int64_t{kHistoryBytes};
    const int64_t first = FirstInputBit(state);
    const int64_t end = 8 * int64_t{state->bufferedBytes};
    uint32_t value = 0;
    for (int i = 0; i < n; ++i, ++at) {
        uint32_t bit = 0;
        if (at >= first && at < end) {
            const uint8_t byte =
                at >= 0 ? state->inputBuffer[at >> 3] : state->history[(at + kHistoryBits) >> 3];
            bit = (byte >> (7 - ((at + kHistoryBits) & 7))) & 1;
        }
        value = (value << 1) | bit;
    }
    return value;
}

}  // namespace qfax
