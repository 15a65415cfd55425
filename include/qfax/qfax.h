/* The codec's exported entry points. */
#pragma once

#include <stdint.h>

#include "platform.h"
#include "records.h"
#include "status.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Library entry: stores the module handle on reason 1 (process attach). */
QFAX_EXPORT int32_t QFAX_CALL DllMain(void* module, uint32_t reason, void* reserved);

/* loadOptions may be null, so it must be tested before use. formatName has 20 units including its
   terminating zero, which leaves 19 for the name. */
QFAX_EXPORT int32_t QFAX_CALL fltInfo(InfoRequest* request);
/* Read request->status as well as the result: it stays 1 while nothing has gone wrong, and the
   codec stores -62 for damaged data there. */
QFAX_EXPORT int32_t QFAX_CALL fltLoad(LoadRequest* request);
/* Rows come through the request's own functions: what PrepareSaveRows hands back is passed to
   FetchSaveRows and finally to ReleaseSaveRows. */
QFAX_EXPORT int32_t QFAX_CALL fltSave(SaveRequest* request);

/* Decodes codedSize bytes into height rows of ((width + 31) / 32) * 4 bytes. */
QFAX_EXPORT int32_t QFAX_CALL fltLoadBuffer(const void* codedData, uint32_t codedSize, void* rows,
                                            int32_t formatCode, int32_t width, int32_t height,
                                            int32_t seventh, int32_t eighth, uint32_t bufferFlags);

/* Codes the rows of a device-independent bitmap (header: the Windows
   BITMAPINFOHEADER layout) into the block *block of size bytes. */
QFAX_EXPORT int32_t QFAX_CALL fltSaveBuffer(const void* pixels, const void* header, uint32_t size,
                                            void** block, int32_t spare5, uint32_t encoderFlags,
                                            int32_t formatCode, int32_t spare8, int32_t reserved);

/* Without request, file details, bitmap and callback this probes headerless data, and streamDesc
   then carries the findings out. The loaders ignore the probe's doubt bits, so they need not be
   cleared before a load. The probe finds format 66 with EOLs only; for data without them the
   caller sets QFAX_FAXFLAG_NO_EOLS. */
QFAX_EXPORT int32_t QFAX_CALL Q_LoadRawFax(LoadRequest* request, int32_t file,
                                           FaxStreamDesc* streamDesc, FileDetails* fileDetails,
                                           KernelBitmap* bitmap, LoadCallback callback,
                                           int32_t bitsPerPixel, intptr_t userData);

/* rowCallback may be null. It sees rows after inversion, so any change it makes must use that
   polarity. */
QFAX_EXPORT int32_t QFAX_CALL Q_SaveRawFax(SaveRequest* request, int32_t file, KernelBitmap* bitmap,
                                           int32_t bitsPerPixel, int32_t formatCode,
                                           uint32_t rowValue1, uint32_t rowValue2,
                                           uint32_t rowValue3, uint32_t* totalOut,
                                           uint32_t encoderFlags, RowCallback rowCallback,
                                           intptr_t callbackData);

/* Tile offsets count from streamDesc's dataOffset: with dataOffset 512, an offset of 100 means
   612. A byte count of 0 sets no limit on that tile. */
QFAX_EXPORT int32_t QFAX_CALL Q_LoadTiledFax(LoadRequest* request, int32_t file,
                                             FaxStreamDesc* streamDesc, const TileLayout* layout,
                                             FileDetails* fileDetails, KernelBitmap* bitmap,
                                             LoadCallback callback, int32_t bitsPerPixel,
                                             intptr_t userData, uint8_t* rawFlags);

/* Unlike the loader, this takes layout without const, so callers must not rely on its contents
   staying the same. */
QFAX_EXPORT int32_t QFAX_CALL Q_SaveTiledFax(SaveRequest* request, int32_t file,
                                             KernelBitmap* bitmap, TileLayout* layout,
                                             uint8_t* rawFlags, uint32_t gap, int32_t bitsPerPixel,
                                             int32_t formatCode, uint32_t rowValue1,
                                             uint32_t rowValue2, uint32_t rowValue3,
                                             uint32_t* totalOut, uint32_t encoderFlags);

#ifdef __cplusplus
}
#endif
