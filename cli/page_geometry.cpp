// Fax widths, padding to them and the stretching of low-resolution pages.
#include "cli/page_geometry.h"

#include <cstring>

namespace qfax::cli {

// Fits one-bit pictures to the page widths of fax. FitToFaxWidth leaves a listed width alone,
// centres a narrower picture on the first width of the table and refuses a wider one;
// IsLowResolution finds pages with about half the vertical resolution, which StretchRows evens out
// by doubling rows.
bool IsFaxWidth(int32_t width) {
    for (const int32_t fax : kFaxWidths) {
        if (width == fax) return true;
    }
    return false;
}

std::string FaxWidthsText() {
    std::string text;
    const size_t count = sizeof kFaxWidths / sizeof kFaxWidths[0];
    for (size_t i = 0; i < count; ++i) {
        if (i > 0) text += i + 1 == count ? " and " : ", ";
        text += std::to_string(kFaxWidths[i]);
    }
    return text + " pixels";
}

std::string FitToFaxWidth(Image& image) {
    if (IsFaxWidth(image.width)) return {};
    const int32_t target = kFaxWidths[0];
    if (image.width > target) {
        return "picture is " + std::to_string(image.width) + " pixels wide, wider than a " +
               std::to_string(target) + "-pixel fax page and not a fax width (" + FaxWidthsText() +
               "): scale it to one of them";
    }
    Image padded = MakeImage(target, image.height);
    padded.xResolution = image.xResolution;
    padded.yResolution = image.yResolution;
    // A 1000-pixel picture on 1728 gets a left margin of 364 pixels: 45 whole bytes and a shift of
    // 4 bits. An odd remainder goes to the right.
    const int32_t left = (target - image.width) / 2;
    for (int32_t y = 0; y < image.height; ++y) {
        const uint8_t* from = &image.rows[size_t(y) * image.stride];
        uint8_t* to = &padded.rows[size_t(y) * padded.stride];
        // Each source byte lands on two target bytes, shifted by the margin.
        const int shift = left & 7;
        const size_t base = size_t(left >> 3);
        for (size_t i = 0; i < image.stride; ++i) {
            // ORing needs target rows that start as zero, since two neighbouring source bytes
            // share a target byte.
            to[base + i] |= uint8_t(from[i] >> shift);
            // The last source byte may have no right-hand neighbour in the target row, so the
            // spill is bounded by the stride.
            if (shift != 0 && base + i + 1 < padded.stride) {
                to[base + i + 1] |= uint8_t(from[i] << (8 - shift));
            }
        }
    }
    image = std::move(padded);
    return {};
}

// An unknown resolution counts as not low. 204x98 passes, as 1960 lies between 1836 and 2244;
// 204x196 gives 3920 and does not.
bool IsLowResolution(const Image& image) {
    if (image.xResolution <= 0 || image.yResolution <= 0) return false;
    // Within a tenth of one half: 98 against 178 to 218 dpi.
    const int64_t twice = 2 * int64_t(image.yResolution);
    return twice * 10 >= int64_t(image.xResolution) * 9 &&
           twice * 10 <= int64_t(image.xResolution) * 11;
}

Image StretchRows(const Image& image) {
    Image stretched = MakeImage(image.width, image.height * 2);
    stretched.xResolution = image.xResolution;
    stretched.yResolution = image.yResolution * 2;
    for (int32_t y = 0; y < image.height; ++y) {
        const uint8_t* row = &image.rows[size_t(y) * image.stride];
        // Both pictures have the same width, so the source's stride also steps through the target.
        std::memcpy(&stretched.rows[size_t(2 * y) * image.stride], row, image.stride);
        std::memcpy(&stretched.rows[size_t(2 * y + 1) * image.stride], row, image.stride);
    }
    return stretched;
}

}  // namespace qfax::cli
