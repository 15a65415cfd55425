#include "tests/support/headered_fax.h"

namespace qfax::test {
namespace {

void Put16(std::vector<uint8_t> &file, size_t offset, uint16_t value) {
    file[offset] = static_cast<uint8_t>(value);
    file[offset + 1] = static_cast<uint8_t>(value >> 8);
}

}  // namespace

std::vector<uint8_t> MakeHeaderedFax(const HeaderedFaxFields &fields,
                                     const std::vector<uint8_t> &coded) {
    std::vector<uint8_t> file(512, fields.filler);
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
    file.insert(file.end(), coded.begin(), coded.end());
    return file;
}

std::vector<uint8_t> MakeHeaderedFaxPrefix(const HeaderedFaxFields &fields, size_t length) {
    std::vector<uint8_t> file = MakeHeaderedFax(fields, {});
    file.resize(length, fields.filler);
    return file;
}

}  // namespace qfax::test
