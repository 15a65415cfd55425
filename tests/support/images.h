// Test images: packed 1-bit bitmaps, PBM files, the shared corpus, and
// seeded generated pages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qfax::test {

// A bi-level image: rows of (width + 7) / 8 bytes, most significant bit
// first, 1 = black, bits past the width zero.
struct Bitmap {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> bits;

    Bitmap() = default;
    Bitmap(int w, int h);
    size_t stride() const { return (static_cast<size_t>(width) + 7) / 8; }
    uint8_t* row(int y) { return bits.data() + stride() * static_cast<size_t>(y); }
    const uint8_t* row(int y) const { return bits.data() + stride() * static_cast<size_t>(y); }
    bool get(int x, int y) const { return (row(y)[x >> 3] >> (7 - (x & 7))) & 1; }
    void set(int x, int y, bool black);
    bool operator==(const Bitmap& other) const = default;
};

// Index of the first row that differs, or -1 when the images are equal.
int FirstDifferentRow(const Bitmap& a, const Bitmap& b);

bool ReadPbm(const std::string& path, Bitmap& out);
bool WritePbm(const std::string& path, const Bitmap& image);

std::vector<uint8_t> ReadFileBytes(const std::string& path);
bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);

// Rows padded to whole 32-bit units: ((width + 31) / 32) * 4 bytes each.
size_t Stride32(int width);
std::vector<uint8_t> ToPadded32(const Bitmap& image);
Bitmap FromPadded32(const uint8_t* rows, int width, int height);

// Expands `count` RunLines (32-bit count, then 16-bit runs, white first) into
// rows firstRow.. of `out`, clipping at the width and padding short lines
// white. Returns the number of bytes the lines took, or 0 on a malformed line.
size_t ExpandRunLines(const uint8_t* lines, int count, Bitmap& out, int firstRow);

// The shared corpus folder ("" when absent) and its PBM pages, sorted.
std::string CorpusDir();
std::vector<std::string> CorpusPages();
std::string BaseName(const std::string& path);

// True when QFAX_TEST_REDUCED=1 asks the heavy corpus tests for fewer cases
// (the sanitizer runs set it).
bool ReducedRun();

// Seeded generated pages.
Bitmap MakeRectangles(int width, int height, uint32_t seed);
Bitmap MakeStrokes(int width, int height, uint32_t seed);
Bitmap MakeNoise(int width, int height, double density, uint32_t seed);

// A fresh temporary file name under the system temporary folder.
std::string TempPath(const std::string& suffix);

}  // namespace qfax::test
