// TIFF containers of fax pages: libtiff reads and writes the tags and places
// the coded strips or tiles; the codec codes and decodes the pieces.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qfax::cli {

// One page (image file directory) of a TIFF file.
struct TiffPage {
    int32_t width = 0;
    int32_t height = 0;
    uint16_t compression = 0;  // 1 none, 2 modified Huffman, 3 Group 3, 4 Group 4
    int32_t formatCode = 0;    // the codec's format code of the pieces; 0 for uncompressed
    bool lsbFirst = false;     // FillOrder 2
    bool byteAligned = false;  // Group 3 lines end on byte boundaries (T4Options fill bits)
    bool withoutEols = false;  // 66 lines without EOLs between them (PDF only: K 0, no EndOfLine)
    bool minIsBlack = false;   // PhotometricInterpretation 1
    int32_t orientation = 1;   // 1 to 8
    int32_t xResolution = 0;   // dots per inch, 0 when not given
    int32_t yResolution = 0;
    bool tiled = false;
    uint32_t pieceWidth = 0;   // tile width, or the image width for strips
    uint32_t pieceHeight = 0;  // tile length, or rows per strip
    std::vector<uint32_t> offsets;
    std::vector<uint32_t> byteCounts;
    uint64_t codedBytes = 0;    // the coded bytes of the pieces that the file holds
    uint64_t missingBytes = 0;  // bytes the byte counts give beyond the end of the file
    std::string refusal;        // why the page cannot be decoded; empty when it can
};

// True when the first bytes are a TIFF (or BigTIFF) signature.
bool HasTiffSignature(const uint8_t* bytes, size_t count);

// Reads the description of every page of a TIFF file held in memory (the
// pages' offsets lie in it); empty on success, else a message for a file
// that is no readable TIFF. A page that is not a fax page (or not a
// bi-level one) comes with its `refusal`; when the chain of pages breaks,
// `lostPages` says so and `pages` holds those before the break.
std::string ReadTiffPages(const uint8_t* bytes, size_t count, std::vector<TiffPage>& pages,
                          std::string& lostPages);

// One page of a TIFF to write: its description and the block that holds its
// pieces (the page's offsets lie in `coded`).
struct TiffOutputPage {
    const TiffPage* page = nullptr;
    const uint8_t* coded = nullptr;
};

// Writes a TIFF of already coded pages into `out`, in the fax conventions:
// one directory per page marked as a page (NewSubfileType 2) with its number
// and the count (PageNumber), Compression with T4Options or T6Options,
// FillOrder, Photometric, resolution in dots per inch, Software, and the
// page's strips or tiles as they are.
std::string WriteTiffDocument(const std::vector<TiffOutputPage>& pages, std::vector<uint8_t>& out);

// Short text of the piece layout: "1 strip", "3 strips of 128 rows", "4 tiles of 256x256".
std::string DescribeLayout(const TiffPage& page);

}  // namespace qfax::cli
