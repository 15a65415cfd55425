// Our own encoder driven over a whole image, for tests: the coded bytes of
// one stream exactly as the encoder hands them to KernelWriteFile, plus small
// helpers that spell expected byte vectors.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/images.h"

namespace qfax::test {

// Codes every row of `image` with format `formatCode` and encoder flags
// `flags` (one EncoderOpen, the line encoder each format uses per row,
// EncoderClose) through a temporary kernel file. *totalBytes, when given,
// receives the state's byte total. Empty on failure to open the encoder.
std::vector<uint8_t> QfaxEncode(const Bitmap& image, int32_t formatCode, uint32_t flags,
                                int32_t* totalBytes = nullptr);

// The page as a fax machine ends it: codes 66 and 67 close with RTC (six
// EOLs, each followed by its tag bit 1 for code 67) in place of the
// encoder's two closing EOLs, which carry no tag bits; the other codes as
// the encoder closes them. No padding byte follows.
std::vector<uint8_t> QfaxEncodePage(const Bitmap& image, int32_t formatCode);

// "00 01 4d" -> {0x00, 0x01, 0x4d}.
std::vector<uint8_t> HexBytes(const std::string& hex);
// "0011 0101 1" -> {0x35, 0x80}: bits first to last, zero-filled to a byte;
// spaces are ignored.
std::vector<uint8_t> BitBytes(const std::string& bits);
// {0x35, 0x80} -> "35 80".
std::string ToHex(const std::vector<uint8_t>& bytes);

// A bitmap of the given rows (each (width + 7) / 8 bytes).
Bitmap BitmapOfRows(int width, const std::vector<std::vector<uint8_t>>& rows);

}  // namespace qfax::test
