// Memory buffer loading: decodes coded data held in memory, read through a
// kernel memory stream, into packed rows in the caller's memory.
#include <cstddef>
#include <cstdint>

#include "decoder/decoder.h"
#include "drivers/buffer_drivers.h"
#include "drivers/load_support.h"
#include "drivers/load_work.h"
#include "qfax/kernel.h"
#include "qfax/status.h"

namespace qfax::drivers {
namespace {

constexpr int32_t kBufferWidthLimit = 65536;

struct BufferLoad {
    uint32_t codedSize;
    uint8_t* rows;
    int32_t formatCode;
    int32_t width;
    int32_t height;
    uint32_t bufferFlags;
    int32_t fileHandle;
};

int32_t RunBufferLoad(const BufferLoad& load, LoadWork& work) {
    work.state.linesWithoutEols = LinesWithoutEols(load.bufferFlags);
    const int32_t opened = DecoderOpen(
        nullptr, &work.state, load.formatCode, static_cast<uint32_t>(load.width),
        (load.bufferFlags & QFAX_FAXFLAG_LSB_FIRST) ? 1 : 0, load.fileHandle, 0, load.codedSize);
    if (opened != QFAX_OK) return opened;

    const LineDecoder decodeLines = LineDecoderFor(load.formatCode);
    const bool convert = (load.bufferFlags & QFAX_FAXFLAG_CONVERT) != 0;
    const size_t rowStride = (static_cast<size_t>(load.width) + 31) / 32 * 4;
    int32_t result = QFAX_OK;
    int32_t done = 0;
    while (done < load.height) {
        const int32_t got =
            DecodeBatch(decodeLines, &work.state, work.runBuffer, load.height - done);
        void* lines = work.runBuffer;
        if (convert) {
            // A refused conversion leaves nothing valid to hand on.
            const int32_t converted =
                KernelConvertRunLines(work.runBuffer, work.conversionBuffer, got);
            if (converted < 1) return converted;
            lines = work.conversionBuffer;
        }
        result = KernelExpandRunLines(lines, load.rows + static_cast<size_t>(done) * rowStride,
                                      load.width, got);
        if (result != QFAX_OK || got == 0) break;
        done += got;
    }
    return result;
}

}  // namespace

int32_t LoadFaxBuffer(const void* codedData, uint32_t codedSize, void* rows, int32_t formatCode,
                      int32_t width, int32_t height, int32_t seventh, int32_t eighth,
                      uint32_t bufferFlags) {
    (void)seventh;
    (void)eighth;
    if (codedData == nullptr || rows == nullptr) return QFAX_ERR_ARGUMENT;
    if (width >= kBufferWidthLimit) return QFAX_ERR_WIDTH;
    // Rows of width 0 take no byte of the caller's memory, however many are
    // asked for: there is nothing to decode or write.
    if (width == 0) return QFAX_OK;

    // Any exception from a kernel service or the decoder ends the load with
    // -149, after the ordinary clean-up.
    LoadWork work{};
    int32_t memoryHandle = 0;
    bool streamOpen = false;
    int32_t result;
    try {
        result = AllocateLoadBuffers(work);
        if (result == QFAX_OK) {
            int32_t fileHandle = -1;
            result = KernelOpenMemoryFile(&memoryHandle, &fileHandle, KERNEL_MEMORY_READ,
                                          reinterpret_cast<intptr_t>(codedData),
                                          static_cast<intptr_t>(codedSize));
            streamOpen = result == QFAX_OK;
            if (streamOpen) {
                const BufferLoad load{
                    codedSize, static_cast<uint8_t*>(rows), formatCode, width, height, bufferFlags,
                    fileHandle};
                result = RunBufferLoad(load, work);
            }
        }
    } catch (...) {
        result = QFAX_ERR_EXCEPTION;
    }
    if (!ReleaseLoadWork(work)) result = QFAX_ERR_EXCEPTION;
    if (streamOpen) {
        try {
            KernelCloseMemoryFile(memoryHandle, nullptr, nullptr);
        } catch (...) {
            result = QFAX_ERR_EXCEPTION;
        }
    }
    return result;
}

}  // namespace qfax::drivers
