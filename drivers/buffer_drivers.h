// The memory twins of the raw drivers: coded data in a caller's block to
// packed rows, and the rows of a device-independent bitmap to coded data in a
// caller's block. fltLoadBuffer and fltSaveBuffer hand their arguments on
// unchanged.
#pragma once

#include <cstdint>

namespace qfax::drivers {

// Decodes up to codedSize bytes into height rows of ((width + 31) / 32) * 4
// bytes from `rows` on. The seventh and eighth arguments are not read;
// bufferFlags bit 0x8 is the bit order, bit 0x40 the run conversion, bit
// 0x800 (QFAX_FAXFLAG_NO_EOLS) 66 lines without EOLs between them.
int32_t LoadFaxBuffer(const void* codedData, uint32_t codedSize, void* rows, int32_t formatCode,
                      int32_t width, int32_t height, int32_t seventh, int32_t eighth,
                      uint32_t bufferFlags);

// Codes the |height| rows of the bitmap described by `header` (the Windows
// bitmap information header layout) into the block *block of `size` bytes.
int32_t SaveFaxBuffer(const void* pixels, const void* header, uint32_t size, void** block,
                      int32_t spare5, uint32_t encoderFlags, int32_t formatCode, int32_t spare8,
                      int32_t reserved);

}  // namespace qfax::drivers
