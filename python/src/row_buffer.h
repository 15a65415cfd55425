// Rows of a decoded picture as the module hands them to numpy: one byte per
// pixel (0 white, 1 black) or packed rows (most significant bit first,
// 1 = black, bits past the width 0), in one block that numpy takes over.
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

// A block from the C heap, uninitialised, that grows by realloc; Release()
// hands it to its next owner (numpy frees it with std::free).
struct RowBuffer {
    uint8_t* bytes = nullptr;
    size_t capacity = 0;

    RowBuffer() = default;
    ~RowBuffer() { std::free(bytes); }
    RowBuffer(const RowBuffer&) = delete;
    RowBuffer& operator=(const RowBuffer&) = delete;
    RowBuffer(RowBuffer&& other) noexcept : bytes(other.bytes), capacity(other.capacity) {
        other.bytes = nullptr;
        other.capacity = 0;
    }
    RowBuffer& operator=(RowBuffer&& other) noexcept {
        std::swap(bytes, other.bytes);
        std::swap(capacity, other.capacity);
        return *this;
    }

    // At least `size` bytes, growing by half again at a time; false when the
    // heap refuses (the block stays as it was).
    bool Reserve(size_t size);
    uint8_t* Release() {
        uint8_t* block = bytes;
        bytes = nullptr;
        capacity = 0;
        return block;
    }
};

// Writes one RunLine (`count` 16-bit runs, white first) as a row of `width`
// pixels; runs past the width are cut, a row the runs do not fill ends white.
void WritePixelRow(const uint8_t* runs, uint32_t count, uint8_t* row, int32_t width);
void WritePackedRow(const uint8_t* runs, uint32_t count, uint8_t* row, int32_t width);

}  // namespace qfax::python
