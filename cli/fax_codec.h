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

// Coded data held in memory (a whole input file, or one image's stream).
struct CodedBytes {
    const uint8_t* data = nullptr;
    size_t size = 0;
    CodedBytes() = default;
    CodedBytes(const uint8_t* bytes, size_t count) : data(bytes), size(count) {}
    explicit CodedBytes(const std::vector<uint8_t>& bytes)
        : data(bytes.data()), size(bytes.size()) {}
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

// What the user says (or the probe finds) about headerless coded data.
struct RawDescription {
    int32_t formatCode = -1;  // -1: not given
    int32_t width = -1;       // -1: not given
    int32_t height = -1;      // -1: until the coded data ends
    bool lsbFirst = false;
    bool withoutEols = false;  // 66: no EOLs between the lines (QFAX_FAXFLAG_NO_EOLS)
    int32_t xResolution = 204;
    int32_t yResolution = 196;
};

// What the raw probe says about headerless coded data: recognised as 66,
// 67 or 68 (`status` 1), or not (`status` 0, or the failure it returned).
struct FileProbe {
    int32_t status = 0;
    int32_t formatCode = 0;
    bool lsbFirst = false;
    int32_t width = 0;
    int32_t height = 0;
    int32_t xResolution = 0;
    int32_t yResolution = 0;
    uint64_t codedBytes = 0;
    // `height` is the lines the probe counted to the end of the page (it
    // was given no height; given one, it counts no further and says only
    // whether those lines decode).
    bool heightCounted = false;
    // The probe's doubts (records.h, QFAX_FAXFLAG_PROBE_*): no reading
    // decodes the page (or its lines up to a height given) to its end
    // without damage; the width is a guess (Group 4 that decodes alike one
    // pixel wider); another coding or bit order decodes the page as cleanly.
    bool damaged = false;
    bool widthGuessed = false;
    bool codingGuessed = false;
};

// Every function returns an empty string on success, or a message.

// Asks the raw probe of Q_LoadRawFax about coded data held in memory; `given`
// is the known part of the description. `probe.status` is 1 when it
// recognised the data as 66, 67 or 68.
std::string ProbeCodedBytes(const uint8_t* bytes, size_t size, const RawDescription& given,
                            FileProbe& probe);

// Decodes the coded data of a headered fax file held in memory (all of
// it, header too) as the header describes it, through Q_LoadRawFax from a
// kernel memory file; a bit order given in `lsbFirst` replaces the header's.
std::string LoadHeaderedData(CodedBytes file, std::optional<bool> lsbFirst, Image& image,
                             LoadOutcome& outcome);

// Decodes one page of headerless coded data held in memory through
// Q_LoadRawFax, from a kernel memory file. A height of -1 reads until the
// coded data ends: the picture is as tall as the lines decoded.
//
// For the codings the raw probe knows (66 with EOLs, 67, 68) the probe checks
// the page first, given its coding, bit order and (when `widthGiven`) width; it then
// supplies the width (`asked`, when not null, is its answer already had for
// these bytes, given the same height or none). Data it does not recognise so
// is not a page, unless a width or height is given too and the probe reads
// it no other way that shows the description wrong: then it is decoded as
// described, its outcome's `doubt` saying that the probe does not vouch for
// it. Group 4 rows from where the probe's strict count stops are damaged,
// since the decoder mends such lines without a word. The probe's count also
// tells how tall a picture of unknown height will be, and where it read the
// page cleanly to its end, that the decoder did not stop before it.
// Data that yields no line, or no clean first line, is not a page either:
// `notPage` then says why, and `image` is empty. `answered`, when not null,
// receives the probe's answer the page was judged by (status 0 when none
// was asked). The result is empty or the message of a failure.
std::string LoadRawPage(const uint8_t* bytes, size_t size, RawDescription& description,
                        bool widthGiven, const FileProbe* asked, Image& image, LoadOutcome& outcome,
                        std::string& notPage, FileProbe* answered = nullptr);

// Decodes one TIFF page through Q_LoadTiledFax, its pieces' offsets lying in
// a block of memory (a TIFF file read whole, or any coded page described as
// strips or tiles); the picture comes out as it is meant to be seen. Where
// the load reports damage, each damaged strip or tile is decoded again alone
// to find the first damaged row and the rows of padding.
std::string LoadTiffPageData(CodedBytes bytes, const TiffPage& page, Image& image,
                             LoadOutcome& outcome);

// Coding choices for saving.
struct SaveChoice {
    int32_t formatCode = 68;
    bool lsbFirst = false;
};

// Codes the picture as a file in memory (`out`): headerless (`header`
// false) or as a headered fax file (the 20-byte header, coded data from
// offset 512; only format codes 66 and 68). Saved through Q_SaveRawFax.
std::string EncodeRawData(const Image& image, const SaveChoice& choice, bool header,
                          std::vector<uint8_t>& out);

// Codes the picture into strips (`tileWidth` 0: strips of `pieceRows` rows)
// or tiles through Q_SaveTiledFax into memory (`coded`); `page` receives the
// TIFF description of the pieces (offsets into `coded`).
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
