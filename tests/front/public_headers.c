/* Every public header, compiled as C: a C program of the toolkit must be
   able to include them. The layout it sees is handed to the C++ tests. */
#include <stddef.h>

#include "qfax/kernel.h"
#include "qfax/platform.h"
#include "qfax/qfax.h"
#include "qfax/records.h"
#include "qfax/status.h"

#if defined(__cplusplus)
#error "this file must be compiled as C"
#endif

/* Sizes and field offsets of the records as C lays them out. */
size_t CRecordLayout(size_t* values, size_t capacity);

size_t CRecordLayout(size_t* values, size_t capacity) {
    // clang-format off
    const size_t layout[] = {
        sizeof(KernelBitmap),           offsetof(KernelBitmap, yResolution),
        sizeof(FileDetails),            offsetof(FileDetails, formatName),
        offsetof(FileDetails, infoFlags), sizeof(FaxStreamDesc),
        offsetof(FaxStreamDesc, faxFlags), sizeof(LoadRequest),
        offsetof(LoadRequest, status),  sizeof(InfoRequest),
        offsetof(InfoRequest, loadOptions), sizeof(SaveRequest),
        offsetof(SaveRequest, options), sizeof(TileLayout),
        offsetof(TileLayout, tileCount), sizeof(RowColourInfo),
        sizeof(SaveOptions),            (size_t)QFAX_ERR_BLOCK_SIZE,
        (size_t)QFAX_FORMAT_MH_ALIGNED,
    };
    // clang-format on
    const size_t count = sizeof layout / sizeof layout[0];
    for (size_t i = 0; i < count && i < capacity; ++i) values[i] = layout[i];
    return count;
}
