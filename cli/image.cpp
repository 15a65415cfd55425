// Bi-level pictures: orientation, PBM files, picture kinds.
#include "cli/image.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>

#include "cli/png_pictures.h"

namespace qfax::cli {
namespace {

// Rows are packed most significant bit first, so x = 10 lies in byte 1 (10 >> 3) and is brought
// down by a shift of 5 (7 - 2). Nothing here checks bounds: x and y must lie within the picture.
bool PixelAt(const Image& image, int32_t x, int32_t y) {
    return (image.rows[size_t(y) * image.stride + size_t(x >> 3)] >> (7 - (x & 7))) & 1;
}

// Sets a bit and never clears one, so callers start from the all-white picture of MakeImage. For x
// = 10 the mask is 0x80 >> 2 = 0x20 in byte 1.
void SetBlack(Image& image, int32_t x, int32_t y) {
    image.rows[size_t(y) * image.stride + size_t(x >> 3)] |= uint8_t(0x80 >> (x & 7));
}

// Reads the header of a PBM: magic, width, height, each separated by
// whitespace and comments; leaves `at` on the single whitespace byte after
// the height.
struct PbmCursor {
    // A reference, not a copy: the vector must outlive the cursor and keep its contents while it
    // is read.
    const std::vector<uint8_t>& bytes;
    size_t at = 0;

    // A comment is skipped up to its line end, not past it; the line end is then taken as
    // whitespace on the next turn. May stop at the end of the bytes, so callers test `at` before
    // reading.
    void SkipSpaceAndComments() {
        while (at < bytes.size()) {
            if (bytes[at] == '#') {
                while (at < bytes.size() && bytes[at] != '\n' && bytes[at] != '\r') ++at;
            } else if (std::isspace(bytes[at])) {
                ++at;
            } else {
                return;
            }
        }
    }

    // Takes unsigned decimal digits only, so "-5" or the end of the data gives false. On success
    // the cursor rests on the first byte after the digits, which the P4 reader depends on.
    bool Number(int64_t& value) {
        SkipSpaceAndComments();
        if (at >= bytes.size() || !std::isdigit(bytes[at])) return false;
        value = 0;
        while (at < bytes.size() && std::isdigit(bytes[at])) {
            value = value * 10 + (bytes[at] - '0');
            // Stops a long run of digits before it can overflow: a value that passes is at most
            // 2^40, and ten times that plus 9 still fits in int64_t.
            if (value > (int64_t{1} << 40)) return false;
            ++at;
        }
        return true;
    }
};

}  // namespace

// Works on 64-bit values so that a header's numbers are judged before they are narrowed; whatever
// passes fits in int32_t.
std::string CheckPictureGeometry(int64_t width, int64_t height) {
    if (width < 1 || height < 1) {
        return "picture has no pixels (" + std::to_string(width) + " x " + std::to_string(height) +
               ")";
    }
    if (width > kMaxPictureWidth) {
        return "picture is " + std::to_string(width) + " pixels wide; at most " +
               std::to_string(kMaxPictureWidth) + " can be coded";
    }
    if (height > kMaxPictureHeight) {
        return "picture is " + std::to_string(height) + " rows high; at most " +
               std::to_string(kMaxPictureHeight) + " are taken";
    }
    return {};
}

Image MakeImage(int32_t width, int32_t height) {
    Image image;
    image.width = width;
    image.height = height;
    // Rounds up to whole bytes: 10 pixels take 2 bytes, 8 pixels take 1.
    image.stride = (size_t(width) + 7) / 8;
    image.rows.assign(image.stride * size_t(height), 0);
    return image;
}

void ClearPadding(Image& image) {
    // For a width of 10 the stride is 2 bytes, so 6 bits are spare and the mask is 0xC0, which
    // keeps the top two bits of each row's last byte.
    const int spare = int(image.stride * 8) - image.width;
    // A width that is a multiple of 8 has no padding, and a stride of 0 has no last byte to mask.
    if (spare <= 0 || image.stride == 0) return;
    const uint8_t keep = uint8_t(0xFF << spare);
    for (int32_t y = 0; y < image.height; ++y) {
        image.rows[size_t(y) * image.stride + image.stride - 1] &= keep;
    }
}

void InvertImage(Image& image) {
    for (uint8_t& byte : image.rows) byte = uint8_t(~byte);
    // Inverting turned the zero padding into ones, so it must be cleared again.
    ClearPadding(image);
}

// Builds a new picture and leaves the stored one alone. An orientation outside 1 to 8 is treated
// as 1.
Image OrientForDisplay(const Image& stored, int32_t orientation) {
    const int32_t w = stored.width;
    const int32_t h = stored.height;
    const bool swapped = orientation >= 5 && orientation <= 8;
    Image shown = MakeImage(swapped ? h : w, swapped ? w : h);
    // The resolutions follow their axes: when rows become columns, the stored vertical resolution
    // becomes the horizontal one.
    shown.xResolution = swapped ? stored.yResolution : stored.xResolution;
    shown.yResolution = swapped ? stored.xResolution : stored.yResolution;
    if (orientation == 4 || orientation == 1 || orientation < 1 || orientation > 8) {
        // Whole rows keep their bytes: copy them, bottom up for 4.
        for (int32_t y = 0; y < h; ++y) {
            const int32_t from = orientation == 4 ? h - 1 - y : y;
            std::memcpy(&shown.rows[size_t(y) * shown.stride],
                        &stored.rows[size_t(from) * stored.stride], stored.stride);
        }
        return shown;
    }
    for (int32_t r = 0; r < h; ++r) {
        for (int32_t c = 0; c < w; ++c) {
            // The new picture is already white, so only black pixels have to be carried over.
            if (!PixelAt(stored, c, r)) continue;
            int32_t x = c, y = r;
            // Maps stored column c and row r to the shown x and y. With 3 x 2 stored pixels and
            // orientation 6, the result is 2 x 3 and the first stored pixel goes to x = 2 - 1 - 0
            // = 1, y = 0, the top right corner.
            switch (orientation) {
                case 2:
                    x = w - 1 - c;
                    break;  // first row top, first column right
                case 3:
                    x = w - 1 - c;
                    y = h - 1 - r;
                    break;  // bottom right
                case 5:
                    x = r;
                    y = c;
                    break;  // first row left, first column top
                case 6:
                    x = h - 1 - r;
                    y = c;
                    break;  // right, top
                case 7:
                    x = h - 1 - r;
                    y = w - 1 - c;
                    break;  // right, bottom
                case 8:
                    x = r;
                    y = w - 1 - c;
                    break;  // left, bottom
                default:
                    break;
            }
            SetBlack(shown, x, y);
        }
    }
    return shown;
}

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes) {
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) return false;
    bytes.clear();
    uint8_t chunk[1 << 16];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file.get())) > 0) {
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    // fread returns 0 at the end of the file and on an error alike; only ferror tells them apart.
    // After an error `bytes` still holds what was read before it.
    return !std::ferror(file.get());
}

std::string WriteWholeFile(const std::string& path, const void* bytes, size_t count) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return std::string("file cannot be opened or created for writing (") +
               std::strerror(errno) + ")";
    const bool written = std::fwrite(bytes, 1, count, file) == count;
    // Buffered bytes may reach the disk only at fclose, so its result counts as much as fwrite's.
    // It is a statement of its own so that the file is closed even after a short write.
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) {
        // Leaves no truncated file behind. Earlier contents are gone by then, since opening with
        // "wb" emptied the file.
        std::remove(path.c_str());
        return "file could not be written in full";
    }
    return {};
}

namespace {

// Reads one PBM picture (P4 or P1) whose magic number starts at `cursor.at`;
// leaves the cursor after its pixels.
std::string ReadOnePbm(PbmCursor& cursor, Image& image) {
    const std::vector<uint8_t>& bytes = cursor.bytes;
    if (bytes.size() - cursor.at < 2 || bytes[cursor.at] != 'P' ||
        (bytes[cursor.at + 1] != '4' && bytes[cursor.at + 1] != '1')) {
        return "not a PBM picture";
    }
    const bool plain = bytes[cursor.at + 1] == '1';
    cursor.at += 2;
    int64_t width = 0, height = 0;
    if (!cursor.Number(width) || !cursor.Number(height)) return "PBM header is damaged";
    if (std::string error = CheckPictureGeometry(width, height); !error.empty()) return error;
    // The pixels must be there before room is made for them: P4 takes a bit
    // per pixel, P1 at least a byte.
    const uint64_t stride = (uint64_t(width) + 7) / 8;
    // For 10 x 3 pixels P4 needs 2 * 3 = 6 bytes and P1 at least 30, as its digits may stand
    // without spaces between them. The geometry check above keeps these products far below
    // overflow.
    const uint64_t least = plain ? uint64_t(width) * uint64_t(height) : stride * uint64_t(height);
    if (bytes.size() - cursor.at < least) return "PBM pixel data is short";
    if (!plain) {
        if (cursor.at >= bytes.size() || !std::isspace(bytes[cursor.at])) {
            return "PBM header is damaged";
        }
        // Exactly one whitespace byte ends the header. Skipping more would eat pixel bytes that
        // happen to look like whitespace, such as 0x0A.
        ++cursor.at;
        const size_t need = size_t(stride) * size_t(height);
        // The earlier count still included the header's whitespace byte, so the test is repeated
        // for the pixels alone.
        if (bytes.size() - cursor.at < need) return "PBM pixel data is short";
        // The rows as they are, in one pass (no room cleared first).
        image = MakeImage(int32_t(width), 0);
        // MakeImage was called with height 0 just for the width and stride; the true height is set
        // here to match the rows assigned next.
        image.height = int32_t(height);
        image.rows.assign(bytes.begin() + std::ptrdiff_t(cursor.at),
                          bytes.begin() + std::ptrdiff_t(cursor.at + need));
        cursor.at += need;
    } else {
        image = MakeImage(int32_t(width), int32_t(height));
        for (int32_t y = 0; y < image.height; ++y) {
            for (int32_t x = 0; x < image.width; ++x) {
                cursor.SkipSpaceAndComments();
                // Still needed after the size check, because whitespace and comments use up bytes
                // that were counted there.
                if (cursor.at >= bytes.size()) return "PBM pixel data is short";
                const uint8_t digit = bytes[cursor.at++];
                if (digit == '1') {
                    SetBlack(image, x, y);
                } else if (digit != '0') {
                    return "PBM pixel data is damaged";
                }
            }
        }
    }
    // P4 data may carry anything in the bits past the width, while Image promises zeros there.
    ClearPadding(image);
    return {};
}

}  // namespace

std::string ReadPbmPictures(const std::vector<uint8_t>& bytes, std::vector<Image>& images,
                            std::string& leftOver) {
    images.clear();
    leftOver.clear();
    PbmCursor cursor{bytes, 0};
    // The body runs at least once, so empty input fails as "not a PBM picture" instead of
    // succeeding with no pictures.
    do {
        Image image;
        std::string error = ReadOnePbm(cursor, image);
        if (!error.empty()) {
            // An error in the first picture is passed on as it is; a later one gets its number, as
            // in "picture 2: ...". The pictures read before it stay in `images`.
            if (images.empty()) return error;
            return "picture " + std::to_string(images.size() + 1) + ": " + error;
        }
        images.push_back(std::move(image));
        // Pictures follow one another, whitespace between them allowed.
        while (cursor.at < bytes.size() && std::isspace(bytes[cursor.at])) ++cursor.at;
        // A 'P' sends the loop back to ReadOnePbm, where anything but P1 or P4 fails the read. Any
        // other byte ends the loop with success and is reported through `leftOver`.
        if (cursor.at < bytes.size() && bytes[cursor.at] != 'P') {
            leftOver = std::to_string(bytes.size() - cursor.at) + " bytes after picture " +
                       std::to_string(images.size()) + " are not a PBM picture";
            break;
        }
    } while (cursor.at < bytes.size());
    return {};
}

std::string ReadPbm(const std::string& path, Image& image) {
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(path, bytes)) return "file cannot be opened for reading";
    PbmCursor cursor{bytes, 0};
    return ReadOnePbm(cursor, image);
}

PictureKind PictureKindOf(const uint8_t* bytes, size_t count) {
    if (count >= 8 && std::memcmp(bytes, kPngSignature, 8) == 0) return PictureKind::Png;
    // The counts are tested first, so short or empty input is never read past its end.
    if (count >= 3 && bytes[0] == 'P' && bytes[1] >= '1' && bytes[1] <= '7' &&
        std::isspace(bytes[2])) {
        return bytes[1] == '1' || bytes[1] == '4' ? PictureKind::Pbm : PictureKind::OtherNetpbm;
    }
    return PictureKind::None;
}

std::string ReadPictures(const std::vector<uint8_t>& bytes, std::vector<Image>& images,
                         std::string& leftOver) {
    images.clear();
    leftOver.clear();
    switch (PictureKindOf(bytes.data(), bytes.size())) {
        case PictureKind::Png: {
            Image image;
            if (std::string error = ReadPngBytes(bytes, image); !error.empty()) return error;
            images.push_back(std::move(image));
            return {};
        }
        case PictureKind::Pbm:
            return ReadPbmPictures(bytes, images, leftOver);
        case PictureKind::OtherNetpbm:
            return "a grey or colour netpbm picture: give a PBM (P4 or P1) or a PNG";
        default:
            return "not a PBM or PNG picture";
    }
}

std::string PbmHeader(const Image& image) {
    // The final newline is the single whitespace byte that must stand between height and pixels.
    return "P4\n" + std::to_string(image.width) + " " + std::to_string(image.height) + "\n";
}

void AppendPbm(const Image& image, std::vector<uint8_t>& out) {
    const std::string header = PbmHeader(image);
    out.insert(out.end(), header.begin(), header.end());
    // Image rows already have the P4 layout (whole bytes per row, 1 = black), so they are appended
    // unchanged.
    out.insert(out.end(), image.rows.begin(), image.rows.end());
}

std::string ExtensionOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    // A dot before the last slash belongs to a directory: "scans.d/page" has no extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    std::string extension = path.substr(dot);
    // The cast matters because tolower is undefined for negative char values other than EOF, which
    // bytes above 0x7F can be.
    for (char& c : extension) c = char(std::tolower(static_cast<unsigned char>(c)));
    return extension;
}

bool IsPictureName(const std::string& path) {
    const std::string extension = ExtensionOf(path);
    return extension == ".pbm" || extension == ".png";
}

}  // namespace qfax::cli
