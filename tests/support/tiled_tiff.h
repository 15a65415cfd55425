// libtiff as the container of strips and tiles: reading a TIFF's piece
// geometry and positions from its tags, libtiff's own decoding of the whole
// image, and writing coded pieces into a TIFF with libtiff's raw-write calls.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/images.h"

namespace qfax::test {

// TIFF compression values of the codings the codec handles.
enum TiffCompression : uint16_t {
    kTiffNone = 1,
    kTiffRle = 2,  // our 162
    kTiffG3 = 3,   // our 66 (T4Options without 2D) or 67 (with 2D)
    kTiffG4 = 4,   // our 68
};

// The pieces of a TIFF's first image: strips (pieceWidth = image width,
// pieceHeight = rows per strip) or tiles.
struct TiffPieces {
    int width = 0;
    int height = 0;
    bool tiled = false;
    uint32_t pieceWidth = 0;
    uint32_t pieceHeight = 0;
    uint16_t compression = 0;
    uint32_t t4Options = 0;
    bool lsbFirst = false;  // FillOrder 2
    std::vector<uint32_t> offsets;
    std::vector<uint32_t> byteCounts;
};

bool ReadTiffPieces(const std::string& path, TiffPieces& out, std::string* error = nullptr);

// The whole image as libtiff decodes it, 1 = black whatever the photometric.
bool ReadTiffImage(const std::string& path, Bitmap& out, std::string* error = nullptr);

// Our format code for a TIFF coding: 162, 66, 67 or 68; 0 for anything else.
int32_t FormatCodeForTiff(uint16_t compression, uint32_t t4Options);

// Writes a TIFF of width x height (min-is-white, 204x196 dpi) whose pieces
// are given coded bytes, each put with TIFFWriteRawStrip or TIFFWriteRawTile.
bool WriteRawTiff(const std::string& path, int width, int height, bool tiled, uint32_t pieceWidth,
                  uint32_t pieceHeight, uint16_t compression, uint32_t t4Options, bool lsbFirst,
                  const std::vector<std::vector<uint8_t>>& pieces, std::string* error = nullptr);

// Runs tiffcp with `arguments` (for example "-c g4 -r 64") from `input` to
// `output`. True when it succeeded.
bool RunTiffcp(const std::string& arguments, const std::string& input, const std::string& output);

}  // namespace qfax::test
