/*
 * Runs the encoder over a Bitmap and returns what it wrote, and converts byte vectors to and from
 * text. QfaxEncode sends the rows through a temporary file: open, one line call per row,
 * EncoderClose, KernelCloseFile, and then the read back. QfaxEncodePage edits that result so that
 * QFAX_FORMAT_G3_1D and QFAX_FORMAT_G3_2D end in a full RTC, built as text and packed by BitBytes.
 */
#include "tests/support/qfax_encode.h"

#include <cctype>
#include <cstdio>

#include "encoder/encoder.h"
#include "qfax/kernel.h"
#include "qfax/status.h"

namespace qfax::test {

std::vector<uint8_t> QfaxEncode(const Bitmap& image, int32_t formatCode, uint32_t flags,
                                int32_t* totalBytes) {
    std::string path = TempPath(".fax");
    int32_t file = KernelOpenFile(
        path.c_str(),
        KERNEL_OPEN_WRITE | KERNEL_OPEN_CREATE | KERNEL_OPEN_TRUNCATE | KERNEL_OPEN_BINARY,
        KERNEL_PERMISSION_READ | KERNEL_PERMISSION_WRITE);
    if (file == -1) return {};
    EncoderState state{};
    if (EncoderOpen(nullptr, &state, formatCode, image.width, flags, file) != 0) {
        EncoderClose(&state);
        KernelCloseFile(file);
        std::remove(path.c_str());
        return {};
    }
    const bool group3 = formatCode == QFAX_FORMAT_G3_1D || formatCode == QFAX_FORMAT_G3_2D ||
                        formatCode == QFAX_FORMAT_G3_2D_NOEOL ||
                        formatCode == QFAX_FORMAT_MH_ALIGNED;
    for (int y = 0; y < image.height; ++y) {
        // QFAX_FORMAT_G3_2D_NOEOL can change coder inside the page: EncodeGroup3Line while
        // state.lineCount is below 2, EncodeTwoDimLine from 2 on. The test is made again for each
        // row because the count lives in the encoder state.
        if (group3 && !(formatCode == QFAX_FORMAT_G3_2D_NOEOL && state.lineCount >= 2))
            EncodeGroup3Line(&state, image.row(y));
        else
            EncodeTwoDimLine(&state, image.row(y));
    }
    EncoderClose(&state);
    KernelCloseFile(file);
    if (totalBytes) *totalBytes = state.totalBytes;
    std::vector<uint8_t> bytes = ReadFileBytes(path);
    std::remove(path.c_str());
    return bytes;
}

std::vector<uint8_t> QfaxEncodePage(const Bitmap& image, int32_t formatCode) {
    constexpr uint32_t kBytePadding = 2;
    std::vector<uint8_t> coded = QfaxEncode(image, formatCode, kBytePadding);
    if ((formatCode != QFAX_FORMAT_G3_1D && formatCode != QFAX_FORMAT_G3_2D) || coded.size() < 3)
        return coded;
    // With byte padding the stream ends in the byte-aligned EOL of the last
    // line and the two closing EOLs, in three bytes; the rest of the RTC
    // takes their place.
    coded.resize(coded.size() - 3);
    const bool tagged = formatCode == QFAX_FORMAT_G3_2D;
    // The EOL left in place is the first of the six. In the tagged form its tag bit comes first,
    // then five tagged EOLs: 1 + 5 * 13 = 66 bits, packed in 9 bytes. Untagged, 5 * 12 = 60 bits
    // take 8 bytes.
    std::string rtc = tagged ? "1" : "";
    for (int i = 0; i < 5; ++i) rtc += tagged ? "0000000000011" : "000000000001";
    const std::vector<uint8_t> tail = BitBytes(rtc);
    coded.insert(coded.end(), tail.begin(), tail.end());
    return coded;
}

std::vector<uint8_t> HexBytes(const std::string& hex) {
    std::vector<uint8_t> bytes;
    std::string digits;
    for (char c : hex)
        if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
    // Digits pair up across spaces, and an odd last digit is dropped: "00 1" gives one byte.
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return bytes;
}

std::vector<uint8_t> BitBytes(const std::string& bits) {
    std::vector<uint8_t> bytes;
    int used = 0;
    for (char c : bits) {
        if (c != '0' && c != '1') continue;
        if (used % 8 == 0) bytes.push_back(0);
        if (c == '1') bytes.back() |= static_cast<uint8_t>(0x80 >> (used % 8));
        ++used;
    }
    return bytes;
}

std::string ToHex(const std::vector<uint8_t>& bytes) {
    std::string text;
    char part[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(part, sizeof part, i ? " %02x" : "%02x", bytes[i]);
        text += part;
    }
    return text;
}

// Short rows are filled with white and long ones cut at the stride. Bits past the width are copied
// as given, so the caller must keep them zero.
Bitmap BitmapOfRows(int width, const std::vector<std::vector<uint8_t>>& rows) {
    Bitmap image(width, static_cast<int>(rows.size()));
    for (size_t y = 0; y < rows.size(); ++y)
        for (size_t i = 0; i < image.stride() && i < rows[y].size(); ++i)
            image.row(static_cast<int>(y))[i] = rows[y][i];
    return image;
}

}  // namespace qfax::test
