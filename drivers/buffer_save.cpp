// Memory buffer saving: codes the rows of a device-independent bitmap into a
// caller's memory block through a kernel memory file.
#include <cstdint>
#include <cstring>

#include "drivers/buffer_drivers.h"
#include "drivers/save_support.h"
#include "encoder/encoder.h"
#include "qfax/kernel.h"
#include "qfax/status.h"

namespace qfax::drivers {
namespace {

// The fields of the bitmap information header that the saver reads.
struct DibGeometry {
    int32_t width;
    int32_t height;
    uint16_t bitCount;
};

DibGeometry ReadDibGeometry(const void* header) {
    const auto* bytes = static_cast<const uint8_t*>(header);
    DibGeometry geometry{};
    std::memcpy(&geometry.width, bytes + 4, sizeof geometry.width);
    std::memcpy(&geometry.height, bytes + 8, sizeof geometry.height);
    std::memcpy(&geometry.bitCount, bytes + 14, sizeof geometry.bitCount);
    return geometry;
}

constexpr int32_t kBufferWidthLimit = 65536;

// Closes the memory file when an exception passes; the ordinary paths close
// it themselves and read its final size.
class MemoryFileGuard {
  public:
    explicit MemoryFileGuard(int32_t memoryHandle) : memoryHandle_(memoryHandle) {}
    MemoryFileGuard(const MemoryFileGuard&) = delete;
    MemoryFileGuard& operator=(const MemoryFileGuard&) = delete;
    ~MemoryFileGuard() {
        if (!open_) return;
        try {
            KernelCloseMemoryFile(memoryHandle_, nullptr, nullptr);
        } catch (...) {}
    }
    uint32_t Close(void** block) {
        open_ = false;
        uint32_t finalSize = 0;
        KernelCloseMemoryFile(memoryHandle_, &finalSize, block);
        return finalSize;
    }

  private:
    int32_t memoryHandle_;
    bool open_ = true;
};

}  // namespace

int32_t SaveFaxBuffer(const void* pixels, const void* header, uint32_t size, void** block,
                      int32_t spare5, uint32_t encoderFlags, int32_t formatCode, int32_t spare8,
                      int32_t reserved) {
    (void)spare5;
    (void)spare8;
    if (header == nullptr || pixels == nullptr || size == 0 || block == nullptr) {
        return QFAX_ERR_ARGUMENT;
    }
    const DibGeometry geometry = ReadDibGeometry(header);
    if (geometry.bitCount != 1 || reserved != 0 || geometry.height == INT32_MIN) {
        return QFAX_ERR_ARGUMENT;
    }
    if (geometry.width >= kBufferWidthLimit) return QFAX_ERR_WIDTH;
    if (geometry.width <= 0) return QFAX_ERR_ARGUMENT;
    // The sign of the height does not change the order: rows are coded in
    // memory order from the first.
    const int32_t rowCount = geometry.height < 0 ? -geometry.height : geometry.height;
    const size_t stride = (static_cast<size_t>(geometry.width) + 31) / 32 * 4;

    EncoderState state{};
    int32_t memoryHandle = 0;
    int32_t file = -1;
    const int32_t opened =
        KernelOpenMemoryFile(&memoryHandle, &file, KERNEL_MEMORY_WRITE, static_cast<intptr_t>(size),
                             reinterpret_cast<intptr_t>(*block));
    if (opened != QFAX_OK) return opened;
    MemoryFileGuard memoryFile(memoryHandle);

    EncoderBlocksGuard blocks(state);
    if (EncoderOpen(nullptr, &state, formatCode, geometry.width, encoderFlags, file) != 0) {
        EncoderClose(&state);
        memoryFile.Close(block);
        return QFAX_ERR_NO_MEMORY;
    }

    LineEncoder encodeLine = LineEncoderFor(formatCode);
    const auto* row = static_cast<const uint8_t*>(pixels);
    for (int32_t n = 0; n < rowCount; ++n, row += stride) {
        encodeLine(&state, row);
        encodeLine = LineEncoderAfterRow(encodeLine, state);
    }
    EncoderClose(&state);

    // The memory file reports the larger of the block's size and the size
    // all writes needed: anything else than the block's size means the coded
    // data did not fit.
    const uint32_t finalSize = memoryFile.Close(block);
    return finalSize == size ? QFAX_OK : QFAX_ERR_BLOCK_SIZE;
}

}  // namespace qfax::drivers
