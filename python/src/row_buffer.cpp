// Row blocks and the expansion of decoded lines into rows.
#include "python/src/row_buffer.h"

#include <algorithm>
#include <cstring>

namespace qfax::python {

std::string CheckRowBytes(RowForm form, int32_t width, int64_t height, uint64_t limit) {
    if (uint64_t(RowBytes(form, width)) * uint64_t(std::max<int64_t>(height, 0)) <= limit) {
        return {};
    }
    std::string text = "picture of " + std::to_string(width) + " x " + std::to_string(height) +
                       " pixels is too large (at most " + std::to_string(limit >> 20) +
                       " MiB of rows";
    return text + (form == RowForm::Pixels ? "; packed rows hold 8 times as many pixels)" : ")");
}

bool RowBuffer::Reserve(size_t size) {
    if (size <= capacity) return true;
    const size_t grown = std::max(size, capacity + capacity / 2);
    void* moved = std::realloc(bytes, grown);
    if (!moved) return false;
    bytes = static_cast<uint8_t*>(moved);
    capacity = grown;
    return true;
}

namespace {

uint16_t RunAt(const uint8_t* runs, uint32_t index) {
    uint16_t run;
    std::memcpy(&run, runs + 2 * size_t(index), sizeof run);
    return run;
}

// Sets pixels [from, to) of a cleared packed row black.
void SetBlackRun(uint8_t* row, int32_t from, int32_t to) {
    const int32_t first = from >> 3;
    const int32_t last = (to - 1) >> 3;
    const uint8_t head = uint8_t(0xFF >> (from & 7));
    const uint8_t tail = uint8_t(0xFF << (7 - ((to - 1) & 7)));
    if (first == last) {
        row[first] |= uint8_t(head & tail);
        return;
    }
    row[first] |= head;
    std::memset(row + first + 1, 0xFF, size_t(last - first - 1));
    row[last] |= tail;
}

}  // namespace

void WritePixelRow(const uint8_t* runs, uint32_t count, uint8_t* row, int32_t width) {
    int32_t x = 0;
    for (uint32_t i = 0; i < count && x < width; ++i) {
        const int32_t end = std::min<int32_t>(width, x + RunAt(runs, i));
        std::memset(row + x, int(i & 1), size_t(end - x));
        x = end;
    }
    if (x < width) std::memset(row + x, 0, size_t(width - x));
}

void WritePackedRow(const uint8_t* runs, uint32_t count, uint8_t* row, int32_t width) {
    std::memset(row, 0, (size_t(width) + 7) / 8);
    int32_t x = 0;
    for (uint32_t i = 0; i < count && x < width; ++i) {
        const int32_t end = std::min<int32_t>(width, x + RunAt(runs, i));
        if ((i & 1) && end > x) SetBlackRun(row, x, end);
        x = end;
    }
}

}  // namespace qfax::python
