// Pieces that every loading driver shares: working-buffer sizes, the choice
// of line decoder, the batch size and batch flags of the load callback, and
// the set-up of the kernel's bitmap from a stream description.
#pragma once

#include <cstdint>

#include "front/record_rules.h"
#include "qfax/kernel.h"
#include "qfax/records.h"

namespace qfax::drivers {

// One decoder call writes a little more than 400000 bytes at most
// (kMaxCallUnits 16-bit units); every buffer that receives its output, or a
// conversion of it, holds more.
inline constexpr uint32_t kRunBufferBytes = 402000;
inline constexpr uint32_t kConversionBufferBytes = kRunBufferBytes;

// Widths the loaders take: below this.
inline constexpr int32_t kLoadWidthLimit = 200000;

inline constexpr int32_t kSmallStepBatchLines = 100;
inline constexpr int32_t kWholeImageBatchLines = 0x7FFFFFFF;

// Format codes 66, 67, 117 and 162 are Group 3 framings; every other code
// is Group 4.
constexpr bool IsGroup3Format(int32_t formatCode) {
    return formatCode == 66 || formatCode == 67 || formatCode == 117 || formatCode == 162;
}

// DecoderState::linesWithoutEols from a stream's faxFlags (or the flags word
// of fltLoadBuffer, which holds the bit at the same place).
constexpr int32_t LinesWithoutEols(uint32_t faxFlags) {
    return (faxFlags & QFAX_FAXFLAG_NO_EOLS) != 0 ? 1 : 0;
}

constexpr bool WantsSmallSteps(uint32_t requestFlags) {
    return (requestFlags & QFAX_LOAD_SMALL_STEPS) != 0;
}

// Lines asked of the decoder per batch.
constexpr int32_t LoadBatchLines(uint32_t requestFlags) {
    return WantsSmallSteps(requestFlags) ? kSmallStepBatchLines : kWholeImageBatchLines;
}

// Lines to ask for next: what is missing, at most one batch.
constexpr int32_t LinesWanted(int32_t done, int32_t height, int32_t batchLines) {
    const uint32_t missing = static_cast<uint32_t>(height) - static_cast<uint32_t>(done);
    return missing < static_cast<uint32_t>(batchLines) ? static_cast<int32_t>(missing) : batchLines;
}

// Flags of one load-callback batch: always 0x13; 0x4 on the first batch;
// 0x8 on the batch that completes the image or holds no line.
constexpr uint32_t LoadBatchFlags(int32_t done, int32_t got, int32_t height) {
    uint32_t flags = QFAX_BATCH_ALWAYS;
    if (done == 0) flags |= QFAX_BATCH_FIRST;
    if (got == 0 || static_cast<int64_t>(done) + got == height) flags |= QFAX_BATCH_LAST;
    return flags;
}

// Palette entries handed to KernelAssignPalette: the bitmap's colourCount,
// but never more than the two entries the table holds.
constexpr int32_t PaletteCountFor(int32_t colourCount) {
    if (colourCount < 0) return 0;
    return colourCount < front::kPaletteEntries ? colourCount : front::kPaletteEntries;
}

// Resolutions and orientation from the stream description.
inline void ApplyStreamLayout(KernelBitmap* bitmap, const FaxStreamDesc* streamDesc) {
    bitmap->xResolution = streamDesc->xResolution;
    bitmap->yResolution = streamDesc->yResolution;
    bitmap->orientation = front::OrientationFromFaxFlags(streamDesc->faxFlags);
}

// The two-colour palette by the polarity bit; the kernel's result is not used.
inline void AssignTwoColourPalette(KernelBitmap* bitmap, uint32_t faxFlags) {
    uint8_t entries[front::kPaletteBytes];
    front::BuildTwoColourPalette(faxFlags, entries);
    KernelAssignPalette(bitmap, entries, PaletteCountFor(bitmap->colourCount));
}

// The whole bitmap set-up of a load: resolutions, orientation, palette.
inline void SetUpLoadBitmap(KernelBitmap* bitmap, const FaxStreamDesc* streamDesc) {
    ApplyStreamLayout(bitmap, streamDesc);
    AssignTwoColourPalette(bitmap, streamDesc->faxFlags);
}

}  // namespace qfax::drivers
