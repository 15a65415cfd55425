// The Python module's CCITTFaxDecode filter (and its page decoding) over
// arbitrary bytes and parameters: the code path qfax.ccitt_decode and
// qfax.decode run, without the interpreter.
//
// Input: a K selector, a flags byte, a width selector and value (3 bytes),
// a rows value (2 bytes), then the coded data, which lies in a block of
// exactly its size. Flags: bit 0 EncodedByteAlign, 1 EndOfLine, 2
// EndOfBlock, 3 BlackIs1, 4 Rows 0 (until the page ends), 5 decode with
// qfax.decode's page decoding instead (format from the K selector, the
// pixels' limit or the packed rows' by bit 6, bit order by bit 7).
#include <algorithm>
#include <vector>

#include "fuzz/fuzz_common.h"
#include "python/src/decode_page.h"
#include "python/src/pdf_filter.h"
#include "python/src/row_buffer.h"

using namespace qfax::fuzz;
using qfax::python::CodedData;
using qfax::python::DecodedPage;
using qfax::python::RowBytes;
using qfax::python::RowForm;

namespace {

// Rows held per input: enough for every geometry the choices make, small
// enough for the sanitizers' speed. Pages of unknown height grow with the
// coded data (one bit a row in Group 4), so they keep to narrow widths.
constexpr uint64_t kRowBytesLimit = 4u << 20;
constexpr int32_t kUnknownHeightWidthLimit = 4096;

int64_t ChooseK(uint8_t selector) {
    static constexpr int64_t kValues[] = {-1, 0, 1, 4, -1000000, 2147483647, -2147483648LL, 2};
    return kValues[selector % 8];
}

// A page the decode returned: its rows fill its block, the bits past the
// width of every row are white, and the damage report names a row of the
// page, or the row after it (a page of unknown height whose decoder stopped
// before its data ended loses what follows). The rows as pixels (the module's other form) are 0 or
// 1 and match.
QFAX_FUZZ_CHECKER void CheckPage(const DecodedPage& page, bool inverted, int32_t askedRows) {
    const qfax::cli::Image& image = page.image;
    QFAX_FUZZ_CHECK(image.height >= 0 && image.stride == RowBytes(RowForm::Packed, image.width),
                    image.height);
    if (askedRows >= 0) QFAX_FUZZ_CHECK(image.height == askedRows, image.height, askedRows);
    QFAX_FUZZ_CHECK(image.rows.size() == size_t(image.height) * image.stride, image.height);
    const uint8_t white = inverted ? 0xFF : 0x00;
    const int spare = int(image.stride * 8) - image.width;
    if (spare > 0) {
        const uint8_t mask = uint8_t((1u << spare) - 1);
        for (int32_t y = 0; y < image.height; ++y) {
            const uint8_t last = image.rows[size_t(y) * image.stride + image.stride - 1];
            QFAX_FUZZ_CHECK((last & mask) == (white & mask), y);
        }
    }
    const qfax::cli::LoadOutcome& outcome = page.outcome;
    if (outcome.Damaged()) {
        QFAX_FUZZ_CHECK(outcome.firstDamagedRow <= image.height, outcome.firstDamagedRow,
                        image.height);
    }
    QFAX_FUZZ_CHECK(outcome.paddedLines >= 0 && outcome.paddedLines <= image.height,
                    outcome.paddedLines, image.height);
    if (image.height == 0) return;
    std::vector<uint8_t> pixels(size_t(image.width) * size_t(image.height));
    qfax::python::UnpackRows(image.rows.data(), image.stride, image.width, image.height,
                             pixels.data());
    for (int32_t y = 0; y < image.height; y += 1 + image.height / 8) {
        for (int32_t x = 0; x < image.width; ++x) {
            const uint8_t bit =
                (image.rows[size_t(y) * image.stride + size_t(x) / 8] >> (7 - x % 8)) & 1;
            QFAX_FUZZ_CHECK(pixels[size_t(y) * size_t(image.width) + size_t(x)] == bit, y, x);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    InputReader in{data, size};
    const uint8_t kSelector = in.Byte();
    const uint8_t flags = in.Byte();
    const uint8_t widthSelector = in.Byte();
    int32_t width = ChooseWidth(widthSelector, in.U16(), 200000);
    const uint16_t rowsRaw = in.U16();
    size_t codedSize;
    const uint8_t* coded = in.Take(in.size, &codedSize);
    const std::vector<uint8_t> codedCopy(coded, coded + codedSize);
    const CodedData block{codedCopy.data(), codedCopy.size()};
    // Rows within the limit of the run, whatever the width.
    const bool untilEnd = (flags & 0x10) != 0;
    if (untilEnd) width = std::min(width, kUnknownHeightWidthLimit);
    const int32_t maxRows =
        int32_t(kRowBytesLimit / uint64_t(std::max<int64_t>(int64_t(width) + 7, 8) / 8 * 8));
    const int32_t rows = untilEnd ? 0 : std::min<int32_t>(rowsRaw % 3000, maxRows);

    StartRun(false, StrictRun(data, size));
    {
        DecodedPage page;
        if (flags & 0x20) {
            qfax::python::DecodeRequest request;
            request.coded = block;
            request.formatCode = ChooseFormat(kSelector);
            request.width = width;
            request.height = untilEnd ? -1 : rows;
            request.lsbFirst = (flags & 0x80) != 0;
            request.form = (flags & 0x40) ? RowForm::Packed : RowForm::Pixels;
            request.maxRowBytes = kRowBytesLimit;
            const std::string error = TimedCall("the module's page decoding", size, [&] {
                return qfax::python::DecodePage(request, page);
            });
            if (width < 1) QFAX_FUZZ_CHECK(!error.empty(), width);
            if (error.empty()) CheckPage(page, false, request.height);
        } else {
            qfax::python::FilterParameters parameters;
            parameters.K = ChooseK(kSelector);
            parameters.Columns = width;
            parameters.Rows = rows;
            parameters.EncodedByteAlign = (flags & 0x1) != 0;
            parameters.EndOfLine = (flags & 0x2) != 0;
            parameters.EndOfBlock = (flags & 0x4) != 0;
            parameters.BlackIs1 = (flags & 0x8) != 0;
            const std::string error = TimedCall("the module's CCITTFaxDecode filter", size, [&] {
                return qfax::python::FilterDecode(parameters, block, page, kRowBytesLimit);
            });
            const bool refused = !qfax::python::CheckFilterParameters(parameters).empty();
            if (refused) QFAX_FUZZ_CHECK(!error.empty(), width, rows);
            if (error.empty()) CheckPage(page, !parameters.BlackIs1, rows > 0 ? rows : -1);
        }
    }
    CheckNothingLive("the module's decode");
    return 0;
}
