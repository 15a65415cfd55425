// The PDF reader on any bytes: it never crashes, hangs or reads out of
// bounds, holds no more than its limits allow, and every image it hands on
// is one the codec can be asked to decode.
#include <cstddef>
#include <cstdint>

#include "cli/pdf_reader.h"
#include "fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qfax::cli::PdfReadLimits limits;
    // Small bounds keep every run fast; their checks are what is tried.
    limits.maxCodedBytes = uint64_t{4} << 20;
    limits.maxTotalBytes = uint64_t{16} << 20;
    qfax::cli::PdfDocument document;
    const std::string error = qfax::cli::ReadPdfDocument(data, size, document, limits);
    if (!error.empty()) {
        QFAX_FUZZ_CHECK(document.images.empty());
        return 0;
    }
    uint64_t total = 0;
    int32_t lastPage = 0;
    for (const qfax::cli::PdfFaxImage& image : document.images) {
        QFAX_FUZZ_CHECK(image.pageNumber >= lastPage && image.pageNumber >= 1, image.pageNumber,
                        lastPage);
        QFAX_FUZZ_CHECK(image.pageNumber <= image.pageCount, image.pageNumber, image.pageCount);
        QFAX_FUZZ_CHECK(image.imageOnPage >= 1 && image.imageOnPage <= image.imagesOnPage,
                        image.imageOnPage, image.imagesOnPage);
        lastPage = image.pageNumber;
        QFAX_FUZZ_CHECK(image.coded.size() <= limits.maxCodedBytes, int64_t(image.coded.size()));
        total += image.coded.size();
        if (!image.problem.empty()) continue;
        QFAX_FUZZ_CHECK(image.width >= 1 && image.width <= 199999, image.width);
        QFAX_FUZZ_CHECK(image.height >= 1, image.height);
        QFAX_FUZZ_CHECK(
            image.formatCode == QFAX_FORMAT_G3_1D || image.formatCode == QFAX_FORMAT_G3_2D ||
                image.formatCode == QFAX_FORMAT_G4 || image.formatCode == QFAX_FORMAT_MH_ALIGNED,
            image.formatCode);
        QFAX_FUZZ_CHECK(image.xResolution >= 0 && image.yResolution >= 0, image.xResolution,
                        image.yResolution);
    }
    QFAX_FUZZ_CHECK(total <= limits.maxTotalBytes, int64_t(total));
    return 0;
}
