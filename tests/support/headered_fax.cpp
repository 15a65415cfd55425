#include "tests/support/headered_fax.h"

#include <algorithm>

namespace qfax::test {
namespace {

void Put16(std::vector<uint8_t>& file, size_t offset, uint16_t value) {
    file[offset] = static_cast<uint8_t>(value);
    file[offset + 1] = static_cast<uint8_t>(value >> 8);
}

}  // namespace

std::vector<uint8_t> MakeHeaderedFax(const HeaderedFaxFields& fields,
                                     const std::vector<uint8_t>& coded) {
    std::vector<uint8_t> file(512 + coded.size(), fields.filler);
    file[0] = 0xDC;
    file[1] = 0xDC;
    file[2] = 0x00;
    file[3] = 0x00;
    Put16(file, 6, fields.height);
    Put16(file, 8, fields.width);
    file[12] = fields.compression;
    file[13] = fields.bitOrder;
    Put16(file, 16, fields.yResolution);
    Put16(file, 18, fields.xResolution);
    std::copy(coded.begin(), coded.end(), file.begin() + 512);
    return file;
}

std::vector<uint8_t> MakeHeaderedFaxPrefix(const HeaderedFaxFields& fields, size_t length) {
    // The coded part is filler bytes, so the whole file is the header's
    // 512 bytes followed by filler, cut or extended to the length.
    std::vector<uint8_t> file = MakeHeaderedFax(
        fields, std::vector<uint8_t>(length > 512 ? length - 512 : 0, fields.filler));
    file.resize(length);
    return file;
}

}  // namespace qfax::test
