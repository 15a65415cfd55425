// The two line forms that the decoder and the encoder share.
//
// RunLine: a 32-bit count N followed by N unsigned 16-bit run lengths,
// alternately white and black, starting with white, in machine byte order.
// Lines follow one another with no padding (4 + 2N bytes each), so a line may
// start at any 2-byte boundary: every access goes through memcpy. A run longer
// than kMaxRunPiece is written as pieces joined by zero-length runs.
//
// ChangeList: one signed 32-bit entry per changing element, left to right,
// each the number of pixels from that element to the end of the line (width
// minus its position). 0 is the end of the line; a finished list ends with
// three 0 entries, so an all-white line is 0, 0, 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace qfax::codes {

// ---- RunLine ----

inline constexpr uint32_t kMaxRunPiece = 65534;  // longest run one entry holds
inline constexpr size_t kRunCountBytes = 4;      // the count N
inline constexpr size_t kRunEntryBytes = 2;      // each run

inline uint32_t ReadRunCount(const void* line) {
    uint32_t count;
    std::memcpy(&count, line, sizeof count);
    return count;
}

inline void WriteRunCount(void* line, uint32_t count) { std::memcpy(line, &count, sizeof count); }

// Run i (0-based) of the line that starts at `line`.
inline uint16_t ReadRun(const void* line, size_t i) {
    uint16_t run;
    std::memcpy(&run, static_cast<const unsigned char*>(line) + kRunCountBytes + i * kRunEntryBytes,
                sizeof run);
    return run;
}

inline void WriteRun(void* line, size_t i, uint16_t run) {
    std::memcpy(static_cast<unsigned char*>(line) + kRunCountBytes + i * kRunEntryBytes, &run,
                sizeof run);
}

// Bytes taken by a line of `count` runs.
inline constexpr size_t RunLineBytes(uint32_t count) {
    return kRunCountBytes + static_cast<size_t>(count) * kRunEntryBytes;
}

// The line that follows the one at `line`.
inline const unsigned char* NextRunLine(const void* line) {
    return static_cast<const unsigned char*>(line) + RunLineBytes(ReadRunCount(line));
}
inline unsigned char* NextRunLine(void* line) {
    return static_cast<unsigned char*>(line) + RunLineBytes(ReadRunCount(line));
}

// ---- ChangeList ----

using ChangeEntry = int32_t;

inline constexpr ChangeEntry kLineEnd = 0;             // the element after the last pixel
inline constexpr size_t kChangeListTrailingZeros = 3;  // zeros that end a finished list
inline constexpr size_t kDecoderChangeListEntries = 200000;
inline constexpr size_t kEncoderMinChangeListEntries = 100000;

// A row of `width` pixels has at most width + 3 entries (one per pixel plus
// the three closing zeros).
inline constexpr size_t MaxChangeListEntries(int32_t width) {
    return width > 0 ? static_cast<size_t>(width) + kChangeListTrailingZeros
                     : kChangeListTrailingZeros;
}

// Makes `list` the all-white line 0, 0, 0.
inline void SetAllWhite(ChangeEntry* list) {
    list[0] = kLineEnd;
    list[1] = kLineEnd;
    list[2] = kLineEnd;
}

}  // namespace qfax::codes
