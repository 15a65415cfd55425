// Encoder state, coded output write-out and the row scan.
#include "encoder/encoder.h"

#include <bit>
#include <cstddef>
#include <cstring>

#include "codes/run_line.h"
#include "encoder/output_writer.h"
#include "qfax/kernel.h"
#include "qfax/status.h"

namespace qfax {

namespace {

bool StartsWithEol(int32_t formatCode) {
    return formatCode == QFAX_FORMAT_G3_1D || formatCode == QFAX_FORMAT_G3_2D ||
           formatCode == QFAX_FORMAT_G3_2D_NOEOL;
}

// Pixels byteIndex * 8 onward as a 64-bit word, first pixel in bit 63; bytes
// past the end of the row read as zeros.
inline uint64_t LoadRowWord(const uint8_t* bytes, size_t available) {
    uint64_t word;
    if (available >= 8) [[likely]] {
        std::memcpy(&word, bytes, sizeof word);
        if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
        return word;
    }
    word = 0;
    for (size_t i = 0; i < available; ++i) word |= static_cast<uint64_t>(bytes[i]) << (56 - 8 * i);
    return word;
}

// The 64 bits of `word` in reverse order.
inline uint64_t ReverseBits(uint64_t word) {
    word = ((word >> 1) & 0x5555555555555555u) | ((word & 0x5555555555555555u) << 1);
    word = ((word >> 2) & 0x3333333333333333u) | ((word & 0x3333333333333333u) << 2);
    word = ((word >> 4) & 0x0F0F0F0F0F0F0F0Fu) | ((word & 0x0F0F0F0F0F0F0F0Fu) << 4);
    return __builtin_bswap64(word);
}

}  // namespace

int32_t EncoderOpen(void* owner, EncoderState* state, int32_t formatCode, int32_t width,
                    uint32_t flags, int32_t output) {
    state->referenceLine = nullptr;
    state->codingLine = nullptr;
    state->outputBuffer = nullptr;
    state->owner = owner;

    // A line block holds a whole row's ChangeList, so rows of any width scan
    // within it; a size the kernel's 32-bit allocation cannot express fails.
    const uint64_t lineBytes = static_cast<uint64_t>(LineEntries(width)) * sizeof(int32_t);
    if (lineBytes > UINT32_MAX) return 1;
    state->referenceLine =
        static_cast<int32_t*>(KernelAllocMemory(static_cast<uint32_t>(lineBytes)));
    if (state->referenceLine == nullptr) return 1;
    state->codingLine = static_cast<int32_t*>(KernelAllocMemory(static_cast<uint32_t>(lineBytes)));
    if (state->codingLine == nullptr) return 1;
    state->outputBuffer = static_cast<uint8_t*>(KernelAllocMemory(kOutputBufferBytes));
    if (state->outputBuffer == nullptr) return 1;

    state->formatCode = formatCode;
    state->width = width;
    state->flags = flags;
    state->output = output;
    state->lineCount = 0;
    state->pendingBytes = 0;
    state->totalBytes = 0;
    codes::SetAllWhite(state->referenceLine);

    // Group 3 streams open with four fill bits and an EOL, ending on a byte.
    state->accumulator = 0;
    state->freeBits = 16;
    if (StartsWithEol(formatCode)) {
        state->outputBuffer[0] = 0x00;
        state->outputBuffer[1] = 0x01;
        state->pendingBytes = 2;
    }
    return 0;
}

void WriteOut(EncoderState* state, uint32_t count) {
    uint8_t* bytes = state->outputBuffer;
    if (state->flags & kEncoderLsbFirst) {
        for (uint32_t i = 0; i < count; ++i) bytes[i] = BitReverseTable[bytes[i]];
    }
    state->totalBytes += static_cast<int32_t>(count);
    KernelWriteFile(state->output, bytes, static_cast<int32_t>(count));
}

uint32_t WriteOutWithinLine(EncoderState* state, uint32_t pendingBytes) {
    WriteOut(state, pendingBytes);
    return 0;
}

void EncoderClose(EncoderState* state) {
    if (state->referenceLine != nullptr && state->codingLine != nullptr &&
        state->outputBuffer != nullptr) {
        OutputCursor out = LoadCursor(state);
        switch (state->formatCode) {
            case QFAX_FORMAT_G3_1D:
            case QFAX_FORMAT_G3_2D:
                AppendZeroBits(out, FreeBits(out) % 8);
                AppendCode(out, kEolCode);
                AppendCode(out, kEolCode);
                break;
            case QFAX_FORMAT_MH_ALIGNED:
                AppendZeroBits(out, FreeBits(out) % 8);
                break;
            default:  // Group 4 and 117: two EOLs without alignment
                AppendCode(out, kEolCode);
                AppendCode(out, kEolCode);
                break;
        }
        // Pad the last unit with zeros; with byte padding a unit holding at most
        // eight bits gives one byte.
        if (out.count > 0) {
            const uint32_t free = FreeBits(out);
            out.count = 16;  // the zeros below the pending bits fill the unit
            StoreUnit(out);
            if ((state->flags & kEncoderBytePadding) && free > 7) out.pendingBytes -= 1;
        }
        if (out.pendingBytes != 0) {
            WriteOut(state, out.pendingBytes);
            out.pendingBytes = 0;
        }
        StoreCursor(out);
    }
    if (state->referenceLine != nullptr) KernelFreeMemory(state->referenceLine);
    if (state->codingLine != nullptr) KernelFreeMemory(state->codingLine);
    if (state->outputBuffer != nullptr) KernelFreeMemory(state->outputBuffer);
    state->referenceLine = nullptr;
    state->codingLine = nullptr;
    state->outputBuffer = nullptr;
}

// Works on 64 pixels at a time: the word of pixels XORed with itself moved
// on by one pixel marks every pixel that differs from the one before it, so a
// uniform word costs one test and each change one step. Marks at or past the
// width are cleared, which ignores the bits beyond the width in the last byte.
void ScanRow(EncoderState* state, const uint8_t* row) {
    const uint32_t width = static_cast<uint32_t>(state->width);
    const size_t rowBytes = (static_cast<size_t>(width) + 7) / 8;
    int32_t* entry = state->codingLine;
    uint64_t previous = 0;  // the pixel before the word, in bit 63 (white before the row)
    for (uint32_t base = 0; base < width; base += 64) {
        // 128 white pixels after a white one hold no change: skipped at once, so
        // blank stretches cost a test each while the words in between go
        // through the steps below without a branch.
        if (previous == 0 && rowBytes - base / 8 >= 16) {
            uint64_t words[2];
            std::memcpy(words, row + base / 8, sizeof words);
            if ((words[0] | words[1]) == 0) {
                base += 64;
                continue;
            }
        }
        const uint64_t pixels = LoadRowWord(row + base / 8, rowBytes - base / 8);
        uint64_t changes = pixels ^ ((pixels >> 1) | previous);
        previous = pixels << 63;
        const uint32_t remaining = width - base;  // the entry of the word's first pixel
        if (remaining < 64) changes &= ~(~uint64_t{0} >> remaining);
        // Lowest bit first from here: bit i is the word's pixel i.
        changes = ReverseBits(changes);
        // Four changes a turn without a branch on how many there are: a step
        // past the last change writes a place that the next entry (or the
        // closing zeros) overwrites, and does not move on.
        do {
            for (int k = 0; k < 4; ++k) {
                *entry = static_cast<int32_t>(remaining -
                                              static_cast<uint32_t>(std::countr_zero(changes)));
                entry += changes != 0;
                changes &= changes - 1;
            }
        } while (changes != 0);
    }
    entry[0] = 0;
    entry[1] = 0;
    entry[2] = 0;
}

}  // namespace qfax
