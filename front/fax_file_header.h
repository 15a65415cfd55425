// The 20-byte header of the headered fax file (format code 121): signature,
// geometry, coding and bit order of the coded data that starts at offset 512.
#pragma once

#include <cstdint>

namespace qfax::front {

inline constexpr int kFaxFileHeaderBytes = 20;
inline constexpr int32_t kFaxFileDataOffset = 512;
inline constexpr int32_t kFaxFileCompressionOffset = 12;  // then the bit-order byte
inline constexpr uint8_t kFaxFileCompressionGroup3 = 2;

struct FaxFileHeader {
    int32_t height;
    int32_t width;
    int32_t xResolution;
    int32_t yResolution;
};

constexpr uint16_t ReadLittle16(const uint8_t* bytes) {
    return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}

constexpr bool HasFaxFileSignature(const uint8_t* header) {
    return header[0] == 0xDC && header[1] == 0xDC && header[2] == 0x00 && header[3] == 0x00;
}

// Reads the fields that describe the image; bytes 4-5, 10-15 are not part of
// it (the coding bytes are read from the file by the loader). The second
// resolution stands before the first in the file.
constexpr FaxFileHeader ParseFaxFileHeader(const uint8_t* header) {
    FaxFileHeader parsed{};
    parsed.height = ReadLittle16(header + 6);
    parsed.width = ReadLittle16(header + 8);
    parsed.yResolution = ReadLittle16(header + 16);
    parsed.xResolution = ReadLittle16(header + 18);
    return parsed;
}

// Format code of the coded data from the compression byte.
constexpr int32_t FormatCodeFromCompression(uint8_t compression) {
    return compression == kFaxFileCompressionGroup3 ? 66 : 68;
}

}  // namespace qfax::front
