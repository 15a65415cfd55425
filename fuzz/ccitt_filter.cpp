// The Python module's CCITTFaxDecode filter (and its page decoding) over
// arbitrary bytes and parameters: the code path qfax.ccitt_decode and
// qfax.decode run, without the interpreter.
//
// Input: a K selector, a flags byte, a width selector and value (3 bytes),
// a rows value (2 bytes), then the coded data, which lies in a block of
// exactly its size. Flags: bit 0 EncodedByteAlign, 1 EndOfLine, 2
// EndOfBlock, 3 BlackIs1, 4 Rows 0 (until the page ends), 5 decode with
// qfax.decode's page decoding instead (format from the K selector, pixels
// or packed rows by bit 6, bit order by bit 7).
#include <algorithm>
#include <vector>

#include "fuzz/fuzz_common.h"
#include "python/src/decode_page.h"
#include "python/src/pdf_filter.h"

using namespace qfax::fuzz;
using qfax::python::CodedData;
using qfax::python::DecodedPage;
using qfax::python::RowBytes;
using qfax::python::RowForm;

namespace {

// Rows held per input: enough for every geometry the choices make, small
// enough for the sanitizers' speed.
constexpr uint64_t kRowBytesLimit = 4u << 20;

int64_t ChooseK(uint8_t selector) {
    static constexpr int64_t kValues[] = {-1, 0, 1, 4, -1000000, 2147483647, -2147483648LL, 2};
    return kValues[selector % 8];
}

// A page the decode returned: its rows lie in its block, the bits past the
// width of every packed row are white, every pixel is 0 or 1, and the damage
// report names a row of the page or the padding.
QFAX_FUZZ_CHECKER void CheckPage(const DecodedPage& page, RowForm form, bool inverted,
                                 int32_t askedRows) {
    QFAX_FUZZ_CHECK(page.height >= 0 && page.rows.bytes != nullptr, page.height);
    if (askedRows >= 0) QFAX_FUZZ_CHECK(page.height == askedRows, page.height, askedRows);
    const size_t rowBytes = RowBytes(form, page.width);
    QFAX_FUZZ_CHECK(page.rows.capacity >= size_t(page.height) * rowBytes, page.height);
    const uint8_t white = inverted ? 0xFF : 0x00;
    const int spare = int(rowBytes * 8) - page.width;
    for (int32_t y = 0; y < page.height; ++y) {
        const uint8_t* row = page.rows.bytes + size_t(y) * rowBytes;
        if (form == RowForm::Pixels) {
            for (size_t x = 0; x < rowBytes; ++x) QFAX_FUZZ_CHECK(row[x] <= 1, y, long(x));
        } else if (spare > 0) {
            const uint8_t mask = uint8_t((1u << spare) - 1);
            QFAX_FUZZ_CHECK((row[rowBytes - 1] & mask) == (white & mask), y);
        }
    }
    const auto& damage = page.damage;
    if (damage.Damaged()) {
        QFAX_FUZZ_CHECK(damage.firstRow < page.height || page.height == 0, damage.firstRow,
                        page.height);
        QFAX_FUZZ_CHECK(damage.statusWord != QFAX_OK, damage.statusWord);
    }
    QFAX_FUZZ_CHECK(damage.paddedRows >= 0 && damage.paddedRows <= page.height, damage.paddedRows,
                    page.height);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    InputReader in{data, size};
    const uint8_t kSelector = in.Byte();
    const uint8_t flags = in.Byte();
    const uint8_t widthSelector = in.Byte();
    const int32_t width = ChooseWidth(widthSelector, in.U16(), 200000);
    const uint16_t rowsRaw = in.U16();
    size_t codedSize;
    const uint8_t* coded = in.Take(in.size, &codedSize);
    const std::vector<uint8_t> codedCopy(coded, coded + codedSize);
    const CodedData block{codedCopy.data(), codedCopy.size()};
    // Rows within the limit of the run, whatever the width.
    const int32_t maxRows = int32_t(kRowBytesLimit / uint64_t(std::max(width, 1)));
    const int32_t rows = (flags & 0x10) ? 0 : std::min<int32_t>(rowsRaw % 3000, maxRows);

    StartRun(false, StrictRun(data, size));
    DecodedPage page;
    if (flags & 0x20) {
        qfax::python::DecodeRequest request;
        request.coded = block;
        request.formatCode = ChooseFormat(kSelector);
        request.width = width;
        request.height = rows > 0 ? rows : -1;
        request.lsbFirst = (flags & 0x80) != 0;
        request.form = (flags & 0x40) ? RowForm::Packed : RowForm::Pixels;
        request.maxRowBytes = kRowBytesLimit;
        const std::string error = qfax::python::DecodePage(request, page);
        if (width < 1) QFAX_FUZZ_CHECK(!error.empty(), width);
        if (error.empty()) CheckPage(page, request.form, false, request.height);
    } else {
        qfax::python::FilterParameters parameters;
        parameters.K = ChooseK(kSelector);
        parameters.Columns = width;
        parameters.Rows = rows;
        parameters.EncodedByteAlign = (flags & 0x1) != 0;
        parameters.EndOfLine = (flags & 0x2) != 0;
        parameters.EndOfBlock = (flags & 0x4) != 0;
        parameters.BlackIs1 = (flags & 0x8) != 0;
        const std::string error =
            qfax::python::FilterDecode(parameters, block, page, kRowBytesLimit);
        const bool refused = !qfax::python::CheckFilterParameters(parameters).empty();
        if (refused) QFAX_FUZZ_CHECK(!error.empty(), width, rows);
        if (error.empty()) {
            CheckPage(page, RowForm::Packed, !parameters.BlackIs1, rows > 0 ? rows : -1);
        }
    }
    page = DecodedPage{};
    CheckNothingLive("the module's decode");
    return 0;
}
