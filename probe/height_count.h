// The count of the chosen reading's lines to the end of the page: Group 3
// by its EOLs, Group 4 by the decoder's counting pass up to the EOFB (no
// output written) or, where the pass does not vouch for the data, by the
// strict decode.
#pragma once

#include <cstdint>

#include "decoder/line_counter.h"
#include "probe/coded_bits.h"
#include "probe/decision.h"
#include "probe/group4_candidates.h"
#include "probe/line_decoding.h"

namespace qfax::probe {

// Lines of a Group 3 page counted by their EOLs: every stretch between two
// EOLs that holds coded bits is a line; two EOLs in a row end the page.
int32_t CountGroup3Lines(BitSource& s, bool tagged, int32_t maxLines);

// Decodes the Group 4 lines of the chosen description from the start of the
// window to the end of the page, reading on from the file when the window
// was cut. The window's other buffer is the working copy. Returns the stream
// bit where decoding stopped.
uint64_t CountGroup4Lines(const Window& w, int32_t file, LineWork& work, const Finding& best,
                          Group4Scan& count);

// The decoder's counting pass over the stream from `start`: the lines up to
// the EOFB at decoding speed, with no output. Returns 1 with `count` (whose
// end is Refused where the pass met a code it does not vouch for: then the
// strict count decides), 0 when the decoder cannot be opened, -1 when memory
// is short.
int32_t CountGroup4Fast(int32_t file, int32_t start, const Finding& best, LineCount& count);

}  // namespace qfax::probe
