/* The kernel's services that the codec calls: file access, memory, memory
   files, bitmap records, palettes and run-line conversions.

   Conventions: 32-bit results; handles are signed 32-bit and -1 is failure.
   A service with no result of its own gives 1 on success; every refused
   call gives -1.
   A RunLine is a 32-bit count N followed by N unsigned 16-bit runs,
   alternately white and black, white first; runs above 65534 are split into
   pieces joined by zero-length runs. Lines follow one another unpadded, so a
   count may sit at any 2-byte boundary. Packed rows are 1 bit per pixel,
   most significant bit first, 1 = black. */
#pragma once

#include <stdint.h>

#include "platform.h"
#include "records.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Open flags and permission bits (the Windows numbering of the POSIX open). */
enum {
    KERNEL_OPEN_READ = 0x0,
    KERNEL_OPEN_WRITE = 0x1,
    KERNEL_OPEN_READ_WRITE = 0x2,
    KERNEL_OPEN_APPEND = 0x8,
    KERNEL_OPEN_CREATE = 0x100,
    KERNEL_OPEN_TRUNCATE = 0x200,
    KERNEL_OPEN_EXCLUSIVE = 0x400,
    KERNEL_OPEN_TEXT = 0x4000,
    KERNEL_OPEN_BINARY = 0x8000,
    KERNEL_PERMISSION_READ = 0x100,
    KERNEL_PERMISSION_WRITE = 0x80
};

/* Memory file modes. */
enum {
    KERNEL_MEMORY_READ = 4, /* then block, size */
    KERNEL_MEMORY_WRITE = 8 /* then size, block */
};

QCORE_EXPORT int32_t QFAX_KERNEL_CALL KernelOpenFile(const char* name, int32_t openFlags,
                                                     int32_t permission);
QCORE_EXPORT int32_t QFAX_KERNEL_CALL KernelCloseFile(int32_t handle);
QCORE_EXPORT int32_t QFAX_KERNEL_CALL KernelReadFile(int32_t handle, void* buffer, int32_t count);
QCORE_EXPORT int32_t QFAX_KERNEL_CALL KernelSeekFile(int32_t handle, int32_t offset,
                                                     int32_t origin);
QCORE_EXPORT int32_t QFAX_KERNEL_CALL KernelWriteFile(int32_t handle, const void* bytes,
                                                      int32_t count);

QCORE_EXPORT void* QFAX_KERNEL_CALL KernelAllocMemory(uint32_t size);
QCORE_EXPORT int32_t QFAX_KERNEL_CALL KernelFreeMemory(void* block);

/* Mode 4: first is the block's address, second its size.
   Mode 8: first is the block's size, second its address. */
QCORE_EXPORT int32_t QFAX_KERNEL_CALL KernelOpenMemoryFile(int32_t* memoryHandle,
                                                           int32_t* fileHandle, int32_t mode,
                                                           intptr_t first, intptr_t second);
QCORE_EXPORT int32_t QFAX_KERNEL_CALL KernelCloseMemoryFile(int32_t memoryHandle,
                                                            uint32_t* finalSize, void** block);

QCORE_EXPORT int32_t QFAX_KERNEL_CALL KernelAssignPalette(KernelBitmap* bitmap,
                                                          const uint8_t* entries, int32_t count);
QCORE_EXPORT int32_t QFAX_KERNEL_CALL KernelReleasePaletteObject(int32_t paletteObject);
QCORE_EXPORT int32_t QFAX_KERNEL_CALL KernelSetupBitmapRecord(KernelBitmap* bitmap,
                                                              int32_t recordSize, int32_t width,
                                                              int32_t height, int32_t bitsPerPixel);
QCORE_EXPORT int32_t QFAX_KERNEL_CALL KernelAllocBitmapPixels(KernelBitmap* bitmap, int32_t kind);
QCORE_EXPORT int32_t QFAX_KERNEL_CALL KernelBeginRowAccess(KernelBitmap* bitmap);
QCORE_EXPORT int32_t QFAX_KERNEL_CALL KernelEndRowAccess(KernelBitmap* bitmap);
QCORE_EXPORT int32_t QFAX_KERNEL_CALL KernelFreeBitmapPixels(KernelBitmap* bitmap);

QCORE_EXPORT int32_t QFAX_KERNEL_CALL KernelConvertRunLines(const void* source, void* destination,
                                                            int32_t count);
QCORE_EXPORT int32_t QFAX_KERNEL_CALL KernelExpandRunLines(const void* lines, void* firstRow,
                                                           int32_t width, int32_t count);
QCORE_EXPORT int32_t QFAX_KERNEL_CALL KernelPackedToRuns(void* outLine, const uint8_t* packedRow,
                                                         int32_t bitOffset, int32_t width);
QCORE_EXPORT int32_t QFAX_KERNEL_CALL KernelPutRunSegment(KernelBitmap* bitmap, uint8_t* scratchRow,
                                                          const void* line, int32_t row,
                                                          int32_t firstColumn, int32_t width);
QCORE_EXPORT int32_t QFAX_KERNEL_CALL KernelGetRowRuns(KernelBitmap* bitmap, uint8_t* scratchRow,
                                                       void* outLines, int32_t firstRow,
                                                       int32_t count);

#ifdef __cplusplus
}
#endif
