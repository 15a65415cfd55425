// PNG pictures: bi-level pictures written as 1-bit greyscale PNGs (deflated
// by libdeflate), and PNGs of any kind read through libspng, which is loaded
// on the first PNG read: no job that reads none pays for loading it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/image.h"

namespace qfax::cli {

// The eight bytes every PNG file begins with.
inline constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// Compression levels of PNG output: 0 stores the rows uncompressed, 1 is
// the fastest, 12 the smallest and slowest (10 to 12 search exhaustively).
constexpr int kMinPngLevel = 0;
constexpr int kMaxPngLevel = 12;
// The default: the files of zlib's default level or smaller (on the
// benchmark's page set, 0.3% smaller), at a third of its time.
constexpr int kDefaultPngLevel = 6;

// Codes the picture as a 1-bit greyscale PNG (with the resolutions in a
// pHYs chunk when known) into `out`; empty on success, else a message.
std::string EncodePng(const Image& image, int level, std::vector<uint8_t>& out);

// A PNG held in memory, of any kind: grey and colour pictures are made
// bi-level at half intensity (a pixel whose luminance, composed over white
// where it is transparent, is below 128 of 255 becomes black).
std::string ReadPngBytes(const std::vector<uint8_t>& bytes, Image& image);

}  // namespace qfax::cli
