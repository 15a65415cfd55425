// Page shapes: the widths a fax page may have, pictures padded to one, and
// low-resolution pages stretched to their shape on paper.
#pragma once

#include <cstdint>
#include <string>

#include "cli/image.h"

namespace qfax::cli {

// The line widths of fax pages, in pixels: A4 at 204 dpi, then B4, A3, and
// A4 at 408 dpi.
constexpr int32_t kFaxWidths[] = {1728, 2048, 2432, 3456};

bool IsFaxWidth(int32_t width);

// "1728, 2048, 2432 and 3456 pixels".
std::string FaxWidthsText();

// A picture at a fax width: kept when it has one, padded with white to
// 1728 pixels when narrower (centred), else refused with a message.
std::string FitToFaxWidth(Image& image);

// True when the vertical resolution is about half the horizontal one (98
// against 196 to 204 dpi): such a page shows squashed unless each row is
// shown twice.
bool IsLowResolution(const Image& image);

// Every row twice, and the vertical resolution doubled.
Image StretchRows(const Image& image);

}  // namespace qfax::cli
