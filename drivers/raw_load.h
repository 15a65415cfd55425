// Raw fax loading: the load of Q_LoadRawFax (every call but the probe's).
#pragma once

#include <cstdint>

#include "qfax/records.h"

namespace qfax::drivers {

// Decodes the raw stream `streamDesc` describes from `file` and hands the
// lines in batches to `callback`; the arguments are those of Q_LoadRawFax.
int32_t LoadRawFax(LoadRequest* request, int32_t file, FaxStreamDesc* streamDesc,
                   FileDetails* fileDetails, KernelBitmap* bitmap, LoadCallback callback,
                   int32_t bitsPerPixel, intptr_t userData);

}  // namespace qfax::drivers
