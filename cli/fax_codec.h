// The tool as a client of the codec: it plays the kernel's part for the
// entry points (load callback, save row functions, bitmap records) and turns
// what they deliver into pictures, and pictures into coded data.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/damage.h"
#include "cli/image.h"
#include "cli/tiff_container.h"

namespace qfax::cli {

// The most rows the tool decodes from headerless data: the largest --height,
// and where a load of unknown height stops.
constexpr int32_t kRawRowLimit = 1 << 20;

// The most bytes of headerless coded data the tool reads into memory.
constexpr uint64_t kMaxRawBytes = uint64_t{1} << 30;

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

// Asks the raw probe of Q_LoadRawFax about coded data held in memory; `given`
// is the known part of the description. `probe.status` is 1 when it
// recognised the data as 66, 67 or 68.
std::string ProbeCodedBytes(const uint8_t* bytes, size_t size, const RawDescription& given,
                            FileProbe& probe);

// Decodes a headered fax file through fltInfo and fltLoad; a bit order given
// in `lsbFirst` replaces the header's.
std::string LoadHeaderedFax(const std::string& path, std::optional<bool> lsbFirst, Image& image,
                            LoadOutcome& outcome);

// Decodes one page of headerless coded data held in memory through
// Q_LoadRawFax, from a kernel memory file. A height of -1 reads until the
// coded data ends: the picture is as tall as the lines decoded.
//
// For the codings the raw probe knows (66, 67, 68) the probe checks the page
// first, given its coding, bit order and (when `widthGiven`) width; it then
// supplies the width (`asked`, when not null, is its answer already had for
// these bytes). Data it does not recognise so is not a page, unless a width
// or height is given too and the probe reads it no other way that shows the
// description wrong: then it is decoded as described, its outcome's `doubt`
// saying that the probe does not vouch for it. Group 4 rows from where the probe's strict count
// stops are damaged, since the decoder mends such lines without a word.
// Data that yields no line, or no clean first line, is not a page either:
// `notPage` then says why, and `image` is empty. The result is empty or the
// message of a failure.
std::string LoadRawPage(const uint8_t* bytes, size_t size, RawDescription& description,
                        bool widthGiven, const FileProbe* asked, Image& image, LoadOutcome& outcome,
                        std::string& notPage);

// Decodes one TIFF page through Q_LoadTiledFax, with offsets and byte counts
// from its tags; the picture comes out as it is meant to be seen. Where the
// load reports damage, each damaged strip or tile is decoded again alone to
// find the first damaged row and the rows of padding.
std::string LoadTiffPage(const std::string& path, const TiffPage& page, Image& image,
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

// Codes the picture into a TIFF of strips (`tileWidth` 0: strips of
// `pieceRows` rows) or tiles, the pieces coded by Q_SaveTiledFax into a
// kernel memory file and placed by libtiff.
std::string SaveTiff(const std::string& path, const Image& image, const SaveChoice& choice,
                     uint32_t pieceRows, uint32_t tileWidth, uint32_t tileHeight);

// Names of the codings the tool knows, and their format codes.
struct CodingName {
    const char* name;
    int32_t formatCode;
};
const std::vector<CodingName>& CodingNames();
std::string CodingNameOf(int32_t formatCode);

}  // namespace qfax::cli
