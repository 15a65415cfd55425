// Bi-level pictures held by the tool, and their PBM and PNG files.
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

// Empty when a width x height picture has pixels and fits the limit above,
// else a message.
std::string CheckPictureSize(int64_t width, int64_t height);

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

// A PNG held in memory.
std::string ReadPngBytes(const std::vector<uint8_t>& bytes, Image& image);

enum class PictureKind { None, Png, Pbm, OtherNetpbm };

// What the first bytes of a file say it is.
PictureKind PictureKindOf(const uint8_t* bytes, size_t count);

// Every picture of a PBM or PNG held in memory (a PNG holds one).
std::string ReadPictures(const std::vector<uint8_t>& bytes, std::vector<Image>& images,
                         std::string& leftOver);

// Reads a PNG file of any kind: grey and colour pictures are made bi-level
// at half intensity (a pixel whose luminance, composed over white where it
// is transparent, is below 128 of 255 becomes black).
std::string ReadPng(const std::string& path, Image& image);

// Reads a PBM or PNG file, telling them apart by their first bytes.
std::string ReadPicture(const std::string& path, Image& image);

// Writes P4, or a 1-bit greyscale PNG with the resolutions when known.
std::string WritePbm(const std::string& path, const Image& image);
std::string WritePng(const std::string& path, const Image& image);

// The same into memory; a P4 picture is appended, so that several make
// one multi-picture PBM.
void AppendPbm(const Image& image, std::vector<uint8_t>& out);
std::string EncodePng(const Image& image, std::vector<uint8_t>& out);

// Writes PBM or PNG by the name's extension (.pbm, .png; any case).
std::string WritePicture(const std::string& path, const Image& image);

// True when the name ends in one of the picture extensions WritePicture knows.
bool IsPictureName(const std::string& path);

// Lower-case extension of a file name with its dot (".tif"), or "".
std::string ExtensionOf(const std::string& path);

// Whole file contents; false when it cannot be read.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes);

// Writes the bytes, replacing the file; empty on success.
std::string WriteWholeFile(const std::string& path, const void* bytes, size_t count);

}  // namespace qfax::cli
