// Raw fax loading: decodes a raw CCITT stream from a file the caller has
// opened and hands the decoded lines in batches to the kernel's load
// callback.
#include <cstdint>

#include "decoder/decoder.h"
#include "drivers/load_support.h"
#include "drivers/load_work.h"
#include "drivers/raw_load.h"
#include "qfax/kernel.h"
#include "qfax/qfax.h"

using namespace qfax;
using namespace qfax::drivers;

namespace {

struct RawLoad {
    LoadRequest* request;
    int32_t file;
    const FaxStreamDesc* streamDesc;
    FileDetails* fileDetails;
    KernelBitmap* bitmap;
    LoadCallback callback;
    intptr_t userData;
    int32_t batchLines;
};

// Bitmap set-up, buffers, decoder and the batch loop. What it obtains is left
// in `work` for the caller to release on every path.
int32_t RunRawLoad(const RawLoad& load, LoadWork& work) {
    const FaxStreamDesc& desc = *load.streamDesc;
    SetUpLoadBitmap(load.bitmap, load.streamDesc);

    const int32_t allocated = AllocateLoadBuffers(work);
    if (allocated != QFAX_OK) return allocated;

    // Rows of width 0 hold nothing to decode: the file is not read.
    const bool empty = desc.width == 0;
    if (!empty) {
        KernelSeekFile(load.file, desc.dataOffset, 0);
        work.state.linesWithoutEols = LinesWithoutEols(desc.faxFlags);
        const int32_t opened = DecoderOpen(
            load.request, &work.state, desc.formatCode, static_cast<uint32_t>(desc.width),
            (desc.faxFlags & QFAX_FAXFLAG_LSB_FIRST) ? 1 : 0, load.file,
            WantsSmallSteps(load.request->flags) ? 1 : 0, 0);
        if (opened != QFAX_OK) return opened;
    }

    const LineDecoder decodeLines = LineDecoderFor(desc.formatCode);
    const bool convert = (desc.faxFlags & QFAX_FAXFLAG_CONVERT) != 0;
    const int32_t height = desc.height;
    int32_t result = QFAX_OK;
    int32_t done = 0;
    while (done < height) {
        const int32_t wanted = LinesWanted(done, height, load.batchLines);
        const int32_t got = empty ? EmptyLines(work.runBuffer, wanted)
                                  : DecodeBatch(decodeLines, &work.state, work.runBuffer, wanted);
        void* lines = work.runBuffer;
        if (convert) {
            // A refused conversion leaves nothing valid to hand on.
            const int32_t converted =
                KernelConvertRunLines(work.runBuffer, work.conversionBuffer, got);
            if (converted < 1) return converted;
            lines = work.conversionBuffer;
        }
        result = load.callback(load.fileDetails, load.bitmap, lines,
                               LoadBatchFlags(done, got, height), done, got, load.userData);
        if (result != QFAX_OK) break;
        if (got == 0) {
            // A stopped state always gives white lines, so this does not
            // happen; were it to, the load ends here, reported.
            load.request->status = QFAX_STATUS_DAMAGED;
            break;
        }
        done += got;
    }
    return result;
}

}  // namespace

int32_t qfax::drivers::LoadRawFax(LoadRequest* request, int32_t file, FaxStreamDesc* streamDesc,
                                  FileDetails* fileDetails, KernelBitmap* bitmap,
                                  LoadCallback callback, int32_t bitsPerPixel, intptr_t userData) {
    if (request == nullptr || bitmap == nullptr || streamDesc == nullptr || callback == nullptr) {
        return QFAX_ERR_ARGUMENT;
    }
    const RawLoad load{request, file,     streamDesc, fileDetails,
                       bitmap,  callback, userData,   LoadBatchLines(request->flags)};
    if (streamDesc->width >= kLoadWidthLimit) return QFAX_ERR_WIDTH;
    if (bitsPerPixel != 1) return QFAX_ERR_ARGUMENT;

    // Any exception from a kernel service, the decoder or the callback ends
    // the load with -149, after the ordinary clean-up.
    LoadWork work{};
    int32_t result;
    try {
        result = RunRawLoad(load, work);
    } catch (...) {
        result = QFAX_ERR_EXCEPTION;
    }
    if (!ReleaseLoadWork(work)) result = QFAX_ERR_EXCEPTION;
    return result;
}
