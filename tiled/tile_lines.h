// RunLine edits of the tiled loader: cutting decoded tile lines down to the
// part of the image they cover, and the all-white line that clears a row.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codes/run_line.h"

namespace qfax::tiled {

// Shortens each of `count` consecutive lines that is wider than `width` by
// its excess, taken from the right: the runs are walked from the last one
// backwards; a run at least as long as what is still to remove is shortened
// by it and the line is done; a shorter run that is not zero is emptied and
// its length taken off; zero runs are passed over. The run counts stay as
// they were (emptied runs stay in the list), so the lines keep their
// positions in the buffer. Each line's excess is its own: a Group 3 state
// that grows into the byte padding in the middle of a batch leaves the
// lines before the growth narrower than those after it.
inline void TrimRunLines(void* lines, int32_t count, int64_t width) {
    auto* line = static_cast<unsigned char*>(lines);
    for (int32_t n = 0; n < count; ++n) {
        const uint32_t runs = codes::ReadRunCount(line);
        int64_t left = -width;
        for (size_t i = 0; i < runs; ++i) left += codes::ReadRun(line, i);
        for (size_t i = runs; i-- > 0 && left > 0;) {
            const uint16_t run = codes::ReadRun(line, i);
            if (run == 0) continue;
            if (run >= left) {
                codes::WriteRun(line, i, static_cast<uint16_t>(run - left));
                left = 0;
            } else {
                codes::WriteRun(line, i, 0);
                left -= run;
            }
        }
        line += codes::RunLineBytes(runs);
    }
}

// Cuts one line to its first `width` pixels in place: whole runs are kept
// while they fit in what is left of the width; the run in which the width
// ends is shortened to end there, and the count becomes the number of runs
// kept (a cut exactly at a run boundary drops the later runs from the
// count). A line that is not longer than `width` keeps everything. Returns
// the count the line had before the cut, which is what steps to the line
// after it in the buffer.
inline uint32_t CutRunLine(void* line, int64_t width) {
    const uint32_t runs = codes::ReadRunCount(line);
    int64_t left = width;
    uint32_t kept = 0;
    while (kept < runs && left > 0) {
        const uint16_t run = codes::ReadRun(line, kept);
        ++kept;
        if (run > left) {
            codes::WriteRun(line, kept - 1, static_cast<uint16_t>(left));
            left = 0;
        } else {
            left -= run;
        }
    }
    if (left == 0) codes::WriteRunCount(line, kept);
    return runs;
}

// Writes an all-white line of `width` pixels at `line` (runs above the
// longest piece split by zero-length runs). Returns the bytes it takes.
inline size_t WriteWhiteRunLine(void* line, int64_t width) {
    uint32_t count = 0;
    int64_t left = width;
    do {
        const int64_t piece = left > codes::kMaxRunPiece ? codes::kMaxRunPiece : left;
        codes::WriteRun(line, count++, static_cast<uint16_t>(piece));
        left -= piece;
        if (left > 0) codes::WriteRun(line, count++, 0);
    } while (left > 0);
    codes::WriteRunCount(line, count);
    return codes::RunLineBytes(count);
}

}  // namespace qfax::tiled
