// Headered fax files for tests: the 20-byte little-endian header, filler up
// to offset 512, then the coded data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qfax::test {

struct HeaderedFaxFields {
    uint16_t width = 1728;
    uint16_t height = 0;
    uint8_t compression = 4;  // 2: Group 3 one-dimensional; anything else Group 4
    uint8_t bitOrder = 1;     // 0: first bit in the least significant bit
    uint16_t xResolution = 204;
    uint16_t yResolution = 196;
    uint8_t filler = 0;  // every byte the header leaves unread (4-5, 10-11, 14-15, 20-511)
};

// The whole file: header, filler to 512, coded data.
std::vector<uint8_t> MakeHeaderedFax(const HeaderedFaxFields& fields,
                                     const std::vector<uint8_t>& coded);

// Only the first `length` bytes of such a file (no coded data).
std::vector<uint8_t> MakeHeaderedFaxPrefix(const HeaderedFaxFields& fields, size_t length);

}  // namespace qfax::test
