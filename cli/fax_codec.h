// The tool as a client of the codec: it plays the kernel's part for the
// entry points (load callback, save row functions, bitmap records) and turns
// what they deliver into pictures, and pictures into coded data.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/image.h"
#include "cli/tiff_container.h"

namespace qfax::cli {

// The most rows the tool decodes from headerless data: the largest --height,
// and where a load of unknown height stops.
constexpr int32_t kRawRowLimit = 1 << 20;

// Coded data held in memory (a whole input file, or one image's stream).
struct CodedBytes {
    const uint8_t* data = nullptr;
    size_t size = 0;
};

// The headered fax file: a 20-byte header, coded data from offset 512.
constexpr int32_t kHeaderedDataOffset = 512;

// What the header of a headered fax file says.
struct FaxHeader {
    int32_t formatCode = 0;  // 66 or 68
    bool lsbFirst = false;
    int32_t width = 0;
    int32_t height = 0;
    int32_t xResolution = 0;
    int32_t yResolution = 0;
};

// True when the bytes begin with the header's signature; `header` is then filled.
bool ReadFaxHeader(CodedBytes bytes, FaxHeader& header);

// The 512 bytes before the coded data of a headered fax file (sizes and
// resolutions clamped to 16 bits).
std::vector<uint8_t> MakeFaxHeader(const FaxHeader& header);

// Turns the bit order of every byte (coded data stored least significant
// bit first, read most significant bit first, and back).
void ReverseBitOrder(std::vector<uint8_t>& bytes);

// How a load went when it did not fail.
struct LoadOutcome {
    int32_t statusWord = 1;        // the request's status word after the load
    int32_t paddedLines = 0;       // rows of white padding in place of decoded data
    bool rowLimitReached = false;  // height unknown and the load stopped at the row limit
    bool Damaged() const { return statusWord != 1; }
};

// What the user says (or the probe finds) about headerless coded data.
struct RawDescription {
    int32_t formatCode = -1;  // -1: not given
    int32_t width = -1;       // -1: not given
    int32_t height = -1;      // -1: until the coded data ends
    bool lsbFirst = false;
    int32_t xResolution = 204;
    int32_t yResolution = 196;
};

// What fltInfo says about a file: a headered fax file (formatCode 121 with
// the header's coding and bit order), raw data the probe recognised
// (66, 67 or 68), or neither (formatCode 0, `status` holding fltInfo's result).
struct FileProbe {
    int32_t status = 0;
    int32_t formatCode = 0;
    int32_t codingInHeader = 0;  // 66 or 68 for a headered file
    bool lsbFirst = false;
    int32_t width = 0;
    int32_t height = 0;
    int32_t xResolution = 0;
    int32_t yResolution = 0;
    uint64_t codedBytes = 0;
};

// Every function returns an empty string on success, or a message.

// Asks fltInfo about the file; `given` is handed to the raw probe as the
// known part of the description.
std::string ProbeFile(const std::string& path, const RawDescription& given, FileProbe& probe);

// Asks the raw probe (Q_LoadRawFax without a request) about headerless
// data in memory; `probe` as ProbeFile fills it for raw data.
std::string ProbeRawData(CodedBytes bytes, const RawDescription& given, FileProbe& probe);

// Decodes a headered fax file through fltInfo and fltLoad.
std::string LoadHeaderedFax(const std::string& path, Image& image, LoadOutcome& outcome);

// Decodes headerless coded data through Q_LoadRawFax. A height of -1 reads
// until the coded data ends.
std::string LoadRawFax(const std::string& path, const RawDescription& description, Image& image,
                       LoadOutcome& outcome);

// The same for coded data in memory that starts at `dataOffset` (512 for a
// headered fax file, whose header's description `description` then holds).
std::string LoadRawData(CodedBytes bytes, int32_t dataOffset, const RawDescription& description,
                        Image& image, LoadOutcome& outcome);

// Decodes one TIFF page through Q_LoadTiledFax, with offsets and byte counts
// from its tags; the picture comes out as it is meant to be seen.
std::string LoadTiffPage(const std::string& path, const TiffPage& page, Image& image,
                         LoadOutcome& outcome);

// The same for pieces whose offsets lie in a block of memory: a TIFF file
// read whole, or any coded page described as strips or tiles.
std::string LoadTiffPageData(CodedBytes bytes, const TiffPage& page, Image& image,
                             LoadOutcome& outcome);

// Coding choices for saving.
struct SaveChoice {
    int32_t formatCode = 68;
    bool lsbFirst = false;
};

// Codes the picture into a file: headerless (`header` false) or as a
// headered fax file (the 20-byte header, coded data from offset 512; only
// format codes 66 and 68). Saved through Q_SaveRawFax.
std::string SaveRawFax(const std::string& path, const Image& image, const SaveChoice& choice,
                       bool header);

// The same into memory: `out` receives the file's bytes.
std::string EncodeRawData(const Image& image, const SaveChoice& choice, bool header,
                          std::vector<uint8_t>& out);

// Codes the picture into a TIFF of strips (`tileWidth` 0: strips of
// `pieceRows` rows) or tiles, the pieces coded by Q_SaveTiledFax into a
// kernel memory file and placed by libtiff.
std::string SaveTiff(const std::string& path, const Image& image, const SaveChoice& choice,
                     uint32_t pieceRows, uint32_t tileWidth, uint32_t tileHeight);

// Codes the picture's pieces as SaveTiff does, into memory: `page` receives
// the TIFF description of the pieces (offsets into `coded`).
std::string EncodePieces(const Image& image, const SaveChoice& choice, uint32_t pieceRows,
                         uint32_t tileWidth, uint32_t tileHeight, TiffPage& page,
                         std::vector<uint8_t>& coded);

// The TIFF compression that holds a format code (2, 3 or 4), or 0 for none.
uint16_t TiffCompressionOf(int32_t formatCode);

// Names of the codings the tool knows, and their format codes.
struct CodingName {
    const char* name;
    int32_t formatCode;
};
const std::vector<CodingName>& CodingNames();
std::string CodingNameOf(int32_t formatCode);

}  // namespace qfax::cli
