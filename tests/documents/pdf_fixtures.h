// PDFs made by the tests through libqpdf, apart from the tool's own
// writer, with every form of CCITT image a reader meets; and pictures read
// back from the peers' output.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/cli/tool_runner.h"

namespace qfax::test {

// One image of a fixture page. Parameters left at their defaults are not
// written, so that the reader's defaults are tried too.
struct FixtureImage {
    std::vector<uint8_t> coded;  // CCITT data, most significant bit first
    int width = 0;
    int height = 0;
    int k = 0;                   // written always
    bool endOfLine = false;      // written when true
    bool byteAlign = false;      // written when true
    bool blackIs1 = false;       // written when true
    bool decodeSwapped = false;  // Decode [1 0]
    bool imageMask = false;      // an image mask, no colour space
    bool flateFirst = false;     // Filter [/FlateDecode /CCITTFaxDecode]
    bool writeColumns = true;    // false: Columns left to its default of 1728
    bool ccitt = true;           // false: an uncompressed image, not a fax page
};

// A page: its images painted side by side, each at 204 x 196 dpi; no image
// at all for an empty page.
struct FixturePage {
    std::vector<FixtureImage> images;
    // The images painted by a form XObject that the page paints, and that
    // paints itself too (a loop a reader must not follow for ever).
    bool inForm = false;
};

// The PDF of the pages, written without object streams so that its
// objects can be found and damaged by the tests.
std::vector<uint8_t> MakeFixturePdf(const std::vector<FixturePage>& pages);

// A page whose image is painted through `depth` forms, each painting the
// next `fan` times over: fan^depth paintings of one image.
std::vector<uint8_t> MakeFormFanPdf(const FixtureImage& image, int depth, int fan);

// Headerless coded data of a picture of `folder`, as the tool codes it.
std::vector<uint8_t> CodedBytes(const std::string& folder, const std::string& picture,
                                const std::string& coding);

// A picture read from any netpbm-readable PNG: grey pixels below half are black.
Bitmap ThresholdedPng(const std::string& folder, const std::string& png);

// The strip bytes of a one-strip TIFF page, by libtiff.
std::vector<uint8_t> TiffStripBytes(const std::string& tiff, int page);

// Replaces the first `from` in the bytes by `to`; false when it is not there.
bool ReplaceBytes(std::vector<uint8_t>& bytes, const std::string& from, const std::string& to);

}  // namespace qfax::test
