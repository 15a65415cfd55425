// Probe of a headerless fax stream: tells its coding, bit order, width and
// height from the coded data alone. Q_LoadRawFax runs it for the call with
// no request, file details, bitmap or callback (the call fltInfo makes).
#pragma once

#include <cstdint>

#include "qfax/records.h"

namespace qfax::probe {

// Coded bytes examined for the decision; only the line count reads further.
inline constexpr uint32_t kProbeWindowBytes = 65536;
// Lines counted at most; a longer stream is reported with this height.
inline constexpr int32_t kProbeMaxLines = 1 << 20;

// Examines the coded data from the file's current position. Fields of `desc`
// other than -1 among formatCode, width and height are taken as known. When
// the data is recognised it stores formatCode (66, 67 or 68), width, height,
// bitsPerPixel 1 and bit 0x8 of faxFlags (set for data stored least
// significant bit first) and returns 1; the other fields stay as given.
// Returns 0 (not recognised) with `desc` untouched, -12 for a given width of
// 200000 or more, -1 when its buffers cannot be allocated, -149 when a kernel
// service throws.
int32_t ProbeRawFax(int32_t file, FaxStreamDesc* desc);

}  // namespace qfax::probe
