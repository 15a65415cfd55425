// Rows of a decoded picture in the forms the module hands to numpy: one
// byte per pixel (0 white, 1 black), or packed rows (most significant bit
// first, 1 = black, bits past the width 0).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>

#include "cli/image.h"

namespace qfax::python {

enum class RowForm { Pixels, Packed };

inline size_t RowBytes(RowForm form, int32_t width) {
    return form == RowForm::Pixels ? size_t(width) : (size_t(width) + 7) / 8;
}

// The largest block of rows held, whatever the coded data or a caller's
// height asks for: the tool's limit for a picture in memory.
inline constexpr uint64_t kMaxRowBytes = qfax::cli::kMaxPictureBytes;

// Empty when `height` rows of the form fit in `limit` bytes, else the message.
std::string CheckRowBytes(RowForm form, int32_t width, int64_t height, uint64_t limit);

// A block from the C heap, uninitialised; Release() hands it to its next
// owner (numpy frees it with std::free).
struct RowBuffer {
    uint8_t* bytes = nullptr;

    explicit RowBuffer(size_t size) : bytes(static_cast<uint8_t*>(std::malloc(size ? size : 1))) {}
    ~RowBuffer() { std::free(bytes); }
    RowBuffer(const RowBuffer&) = delete;
    RowBuffer& operator=(const RowBuffer&) = delete;
    uint8_t* Release() { return std::exchange(bytes, nullptr); }
};

// Packed rows as one byte per pixel: `height` rows of `width` bytes at `out`.
void UnpackRows(const uint8_t* packed, size_t stride, int32_t width, int32_t height, uint8_t* out);

}  // namespace qfax::python
