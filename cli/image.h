// Bi-level pictures held by the tool, their PBM files, and which picture
// files the tool reads (PNG itself: cli/png_pictures.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qfax::cli {

// Packed rows, most significant bit first, 1 = black; bits past the width
// are zero. Resolutions in dots per inch, 0 when unknown.
struct Image {
    int32_t width = 0;
    int32_t height = 0;
    int32_t xResolution = 0;
    int32_t yResolution = 0;
    size_t stride = 0;  // (width + 7) / 8
    std::vector<uint8_t> rows;
};

// The largest picture the tool holds in memory (packed rows), whatever a
// file's header claims.
constexpr uint64_t kMaxPictureBytes = uint64_t{1} << 29;

// The widest picture the codec takes, and the most rows a picture file may
// give.
constexpr int64_t kMaxPictureWidth = 199999;
constexpr int64_t kMaxPictureHeight = 1 << 20;

// Empty when a width x height picture has pixels and fits the limit above,
// else a message. (Inline: the PDF module checks with it too, and links
// nothing else of the tool's.)
inline std::string CheckPictureSize(int64_t width, int64_t height) {
    if (width < 1 || height < 1) {
        return "picture has no pixels (" + std::to_string(width) + " x " + std::to_string(height) +
               ")";
    }
    if (uint64_t(width + 7) / 8 * uint64_t(height) > kMaxPictureBytes) {
        return "picture of " + std::to_string(width) + " x " + std::to_string(height) +
               " pixels is too large (at most " + std::to_string(kMaxPictureBytes >> 20) +
               " MiB of pixels)";
    }
    return {};
}

// Empty when a picture file's width x height has pixels and lies within
// the widths and heights above, else a message.
std::string CheckPictureGeometry(int64_t width, int64_t height);

// An all-white picture; width and height must be at least 0.
Image MakeImage(int32_t width, int32_t height);

// Sets the bits past the width of every row to 0.
void ClearPadding(Image& image);

// Inverts every pixel (white becomes black and back).
void InvertImage(Image& image);

// The picture as it is meant to be seen, from rows stored with the given
// orientation (1 to 8: where the first stored row and the first stored
// column lie, as in the TIFF Orientation tag). 5 to 8 swap width and height.
Image OrientForDisplay(const Image& stored, int32_t orientation);

// Every function below returns an empty string on success, or a message
// that a person understands.

// Reads a PBM file (P4 or P1). Only its first picture is used.
std::string ReadPbm(const std::string& path, Image& image);

// Every picture of a PBM held in memory: netpbm's tools and ghostscript
// write several one after another. `leftOver` tells of bytes after the
// last picture that are not one; a damaged picture after the first fails
// the whole read, naming it.
std::string ReadPbmPictures(const std::vector<uint8_t>& bytes, std::vector<Image>& images,
                            std::string& leftOver);

enum class PictureKind { None, Png, Pbm, OtherNetpbm };

// What the first bytes of a file say it is.
PictureKind PictureKindOf(const uint8_t* bytes, size_t count);

// Every picture of a PBM or PNG held in memory (a PNG holds one).
std::string ReadPictures(const std::vector<uint8_t>& bytes, std::vector<Image>& images,
                         std::string& leftOver);

// The header of a P4 picture: "P4\nWIDTH HEIGHT\n"; its rows follow it.
std::string PbmHeader(const Image& image);

// A P4 picture appended to `out`, so that several make one multi-picture PBM.
void AppendPbm(const Image& image, std::vector<uint8_t>& out);

// True when the name ends in one of the picture extensions WritePicture knows.
bool IsPictureName(const std::string& path);

// Lower-case extension of a file name with its dot (".tif"), or "".
std::string ExtensionOf(const std::string& path);

// Whole file contents; false when it cannot be read.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes);

// Writes the bytes, replacing the file; empty on success.
std::string WriteWholeFile(const std::string& path, const void* bytes, size_t count);

}  // namespace qfax::cli
