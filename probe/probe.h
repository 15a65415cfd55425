// Probe of a headerless fax stream: tells its coding, bit order, width and
// height from the coded data alone. Q_LoadRawFax runs it for the call with
// no request, file details, bitmap or callback (the call fltInfo makes).
#pragma once

#include <cstdint>

#include "qfax/records.h"

namespace qfax::probe {

// Examines the coded data from the file's current position. Fields of `desc`
// other than -1 among formatCode, width and height are taken as known: the
// readings tried keep them, and the height is counted at them.
//
// When a reading is found it stores formatCode (66, 67 or 68), width, height,
// bitsPerPixel 1, bit 0x8 of faxFlags (set for data stored least significant
// bit first) and the three doubt bits of faxFlags (QFAX_FAXFLAG_PROBE_*:
// each set when its doubt holds, cleared otherwise) and returns 1; the other
// fields stay as given. The reading taken is one that decodes the page to its
// end (RTC, EOFB or the end of the data) without damage wherever there is
// one.
//
// Returns 0 (not recognised) with `desc` untouched, -12 for a given width of
// 200000 or more, -1 when its buffers cannot be allocated, -149 when a kernel
// service throws.
int32_t ProbeRawFax(int32_t file, FaxStreamDesc* desc);

}  // namespace qfax::probe
