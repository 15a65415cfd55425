// libtiff as a black-box oracle: codes an image as the single strip of a
// TIFF and hands back the strip's raw bytes, or decodes raw strip bytes by
// wrapping them in a TIFF and reading them back through libtiff.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/images.h"

namespace qfax::test {

enum class TiffCoding {
    Rle,        // Compression 2: byte-aligned 1D lines (our format 162)
    G3_1D,      // Compression 3, T4Options 0 (our 66)
    G3_2D,      // Compression 3, T4Options 1 (our 67 framing, K from resolution)
    G3_2DFill,  // Compression 3, T4Options 5: EOLs end on byte boundaries
    G4,         // Compression 4 (our 68)
};

const char* TiffCodingName(TiffCoding coding);

// The strip bytes libtiff writes for `image` (204x196 dpi, so 2D uses K = 4).
// lsbFirst selects FillOrder 2. Empty on failure.
std::vector<uint8_t> TiffEncodeStrip(const Bitmap& image, TiffCoding coding, bool lsbFirst);

// Decodes `strip` as a width x height strip of that coding. Returns false when
// libtiff reports an error (its message in *error).
bool TiffDecodeStrip(const std::vector<uint8_t>& strip, int width, int height, TiffCoding coding,
                     bool lsbFirst, Bitmap& out, std::string* error = nullptr);

}  // namespace qfax::test
