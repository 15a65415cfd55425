// PDF documents of fax pages, written through libqpdf: one page per fax
// page, its picture a CCITT-coded image XObject that fills the page.
#pragma once

#include <qfax/status.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace qfax::cli {

// One page to write: coded bytes the image holds as they are.
struct PdfOutputPage {
    const uint8_t* coded = nullptr;  // most significant bit first
    size_t size = 0;
    int32_t formatCode = 0;    // 66, 67, 68 or 162 (PdfHoldsCoding)
    bool byteAligned = false;  // Group 3 lines end on byte boundaries
    bool withoutEols = false;  // 66 lines without EOLs between them (K = 0, EndOfLine false)
    bool inverted = false;     // coded black shows white
    int32_t width = 0;
    int32_t height = 0;
    int32_t xResolution = 0;  // dots per inch; 0 gives 204 x 196
    int32_t yResolution = 0;
};

// True when a PDF image holds data of this coding as it is: Group 4 (K < 0),
// Group 3 with EOLs, one-dimensional (K = 0) or with tag bits (K > 0), and
// byte-aligned one-dimensional lines without EOLs (K = 0, EncodedByteAlign).
inline bool PdfHoldsCoding(int32_t formatCode) {
    return formatCode == QFAX_FORMAT_G3_1D || formatCode == QFAX_FORMAT_G3_2D ||
           formatCode == QFAX_FORMAT_G4 || formatCode == QFAX_FORMAT_MH_ALIGNED;
}

// Writes the pages to `out` (a file open for writing); the page size comes
// from the resolution, so that a page shows at its size on paper (204 x 98
// dpi at the right aspect). The pages' bytes are read as they are written.
std::string WritePdfDocument(const std::vector<PdfOutputPage>& pages, FILE* out);

}  // namespace qfax::cli
