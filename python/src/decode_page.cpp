// The first page of headerless data: the tool's split at the end codes, and
// its page decoding over the page's own bytes.
#include "python/src/decode_page.h"

#include <vector>

#include "cli/raw_pages.h"

namespace qfax::python {

// Failures come back as messages at the first step that finds one, so `page` holds a whole result
// only when the message is empty. Only the first span is decoded; the later ones matter just for
// the count of bytes left over.
std::string DecodePage(const DecodeRequest& request, DecodedPage& page) {
    page = DecodedPage{};
    if (request.width < 1) return "width must be at least 1";
    if (request.coded.size > qfax::cli::kMaxRawBytes) {
        return "headerless data of more than " + std::to_string(qfax::cli::kMaxRawBytes >> 20) +
               " MiB is not read";
    }
    // A given height fixes the size of the rows, so too large a request ends here, before the data
    // is searched for end codes. With height -1 the same test waits for the decoded height.
    if (request.height >= 0) {
        if (std::string error =
                CheckRowBytes(request.form, request.width, request.height, request.maxRowBytes);
            !error.empty()) {
            return error;
        }
    }
    // Zero rows need no coded data, so this comes before the test for empty spans.
    if (request.height == 0) {
        page.image = qfax::cli::MakeImage(request.width, 0);
        return {};
    }
    const uint8_t* bytes = request.coded.bytes;
    const size_t size = request.coded.size;
    const std::vector<qfax::cli::RawPageSpan> spans =
        qfax::cli::SplitRawPages(bytes, size, request.formatCode, request.lsbFirst);
    if (spans.empty()) return "no coded lines found (the data holds no coded bits)";
    // The page's bits as data of their own, unless they are the whole data.
    const qfax::cli::RawPageSpan& first = spans.front();
    std::vector<uint8_t> own;
    size_t pageSize = size;
    // Spans count in bits: 10 bytes are 80 bits, and a page ending at bit 50 is copied. `own`
    // stands outside this block because `bytes` points into it until the decoding is done.
    if (first.firstBit != 0 || first.endBit < uint64_t(size) * 8) {
        own = qfax::cli::CopySpan(bytes, size, first, request.lsbFirst);
        bytes = own.data();
        pageSize = own.size();
        // Rounds down to the byte holding the next page's first bit: with 100 bytes and a second
        // page from bit 325, 325 / 8 = 40 and 60 bytes are reported.
        if (spans.size() > 1) page.bytesAfterPage = size - spans[1].firstBit / 8;
    }

    qfax::cli::RawDescription description;
    description.formatCode = request.formatCode;
    description.width = request.width;
    description.height = request.height;
    description.lsbFirst = request.lsbFirst;
    description.withoutEols = request.withoutEols;
    std::string notPage;
    if (std::string error = qfax::cli::LoadRawPage(bytes, pageSize, description, true, nullptr,
                                                   page.image, page.outcome, notPage);
        !error.empty()) {
        return error;
    }
    if (!notPage.empty()) return notPage;
    return CheckRowBytes(request.form, page.image.width, page.image.height, request.maxRowBytes);
}

}  // namespace qfax::python
