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

// Reads the description of every page; empty on success, else a message
// for a file that is no readable TIFF. A page that is not a fax page (or
// not a bi-level one) comes with its `refusal`; when the chain of pages
// breaks, `lostPages` says so and `pages` holds those before the break.
std::string ReadTiffPages(const std::string& path, std::vector<TiffPage>& pages,
                          std::string& lostPages);

// Writes a one-page TIFF whose pieces are already coded: `page` gives the
// geometry, coding, bit order and resolutions, and the offset and byte count
// of each piece inside `coded`.
std::string WriteTiff(const std::string& path, const TiffPage& page, const uint8_t* coded);

// Short text of the piece layout: "1 strip", "3 strips of 128 rows", "4 tiles of 256x256".
std::string DescribeLayout(const TiffPage& page);

}  // namespace qfax::cli
