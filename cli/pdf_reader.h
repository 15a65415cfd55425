// The CCITT-coded images of a PDF document, found through libqpdf: every
// image XObject a page paints whose last filter is CCITTFaxDecode, with its
// decode parameters mapped to the codec's format codes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qfax::cli {

// One CCITT image of a PDF page, or a page that holds none.
struct PdfFaxImage {
    int32_t pageNumber = 0;    // the PDF page, from 1
    int32_t pageCount = 0;     // pages of the document
    int32_t imageOnPage = 1;   // from 1, in painting order
    int32_t imagesOnPage = 1;  // CCITT images the page paints
    // Set when the page has no CCITT image to decode, or this image cannot
    // be decoded (its parameters are out of range): what is wrong, in words.
    std::string problem;

    int32_t formatCode = 0;    // 66, 67, 68 or 162 (cli/ccitt_parameters.h)
    bool withoutEols = false;  // 66: no EOLs between the lines (K = 0 without EndOfLine)
    bool byteAligned = false;  // EncodedByteAlign: lines begin on byte boundaries
    bool inverted = false;     // coded black shows white (BlackIs1 and Decode [1 0])
    int32_t width = 0;         // Columns
    int32_t height = 0;        // the image's Height
    int32_t xResolution = 0;   // dots per inch from where the page places it; 0 unknown
    int32_t yResolution = 0;
    std::vector<uint8_t> coded;      // the CCITT data, the filters before it undone
    std::vector<std::string> notes;  // what a reader should know, such as a guessed framing
};

// Bounds on what one document may make the reader hold.
struct PdfReadLimits {
    uint64_t maxCodedBytes = uint64_t{256} << 20;  // per image, after the filters before CCITT
    uint64_t maxTotalBytes = uint64_t{1} << 30;    // all images of the document
    int32_t maxFormDepth = 8;                      // form XObjects inside form XObjects
};

// What the reader made of a document.
struct PdfDocument {
    std::vector<PdfFaxImage> images;  // page by page; a page without a CCITT image has one entry
    // libqpdf repaired the file's structure (a cut file, a wrong /Length, a
    // damaged cross-reference table): its first message. Pages may be missing.
    std::string repaired;
};

// True when the bytes begin like a PDF file (%PDF- within the first 1024 bytes).
inline bool HasPdfSignature(const uint8_t* bytes, size_t count) {
    const size_t window = count < 1024 ? count : 1024;
    for (size_t i = 0; i + 5 <= window; ++i) {
        if (bytes[i] == '%' && bytes[i + 1] == 'P' && bytes[i + 2] == 'D' && bytes[i + 3] == 'F' &&
            bytes[i + 4] == '-') {
            return true;
        }
    }
    return false;
}

// Reads every page; empty on success, else a message (not a PDF, an
// encrypted PDF, a page tree that cannot be read).
std::string ReadPdfDocument(const uint8_t* bytes, size_t count, PdfDocument& document,
                            const PdfReadLimits& limits = PdfReadLimits{});

}  // namespace qfax::cli
