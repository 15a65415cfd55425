// Q_LoadRawFax: the call with no request, file details, bitmap or callback
// (fltInfo's, on a file without the header) probes the stream and completes
// its description; every other call loads it.
#include <cstdint>

#include "drivers/raw_load.h"
#include "probe/probe.h"
#include "qfax/qfax.h"

extern "C" QFAX_EXPORT int32_t QFAX_CALL Q_LoadRawFax(LoadRequest* request, int32_t file,
                                                      FaxStreamDesc* streamDesc,
                                                      FileDetails* fileDetails,
                                                      KernelBitmap* bitmap, LoadCallback callback,
                                                      int32_t bitsPerPixel, intptr_t userData) {
    if (request == nullptr && fileDetails == nullptr && bitmap == nullptr && callback == nullptr &&
        streamDesc != nullptr) {
        return bitsPerPixel == 1 ? qfax::probe::ProbeRawFax(file, streamDesc) : QFAX_ERR_ARGUMENT;
    }
    return qfax::drivers::LoadRawFax(request, file, streamDesc, fileDetails, bitmap, callback,
                                     bitsPerPixel, userData);
}
