// Bitmap records and palettes. Pixel memory is one block of height rows,
// bytesPerRow apart, top row first; at 1 bit per pixel the rows are packed
// most significant bit first with 1 = black.
#include <cstring>

#include "kernel/internal.h"
#include "qfax/kernel.h"

namespace qcore {
namespace {

// The record size callers give: a version tag, not the size of our record.
constexpr int32_t kBitmapRecordVersion = 164;
// The most pixel memory one bitmap may take.
constexpr uint64_t kMaxPixelBytes = 0x7FFFFFFF;

// ((width * bitsPerPixel + 31) / 32) * 4 without overflow; -1 when the
// geometry is negative or the row would not fit a 32-bit size.
int64_t RowBytes(int32_t width, int32_t bitsPerPixel) {
    if (width < 0 || bitsPerPixel <= 0 || bitsPerPixel > 32) return -1;
    int64_t bytes = (static_cast<int64_t>(width) * bitsPerPixel + 31) / 32 * 4;
    return bytes > INT32_MAX ? -1 : bytes;
}

}  // namespace
}  // namespace qcore

using namespace qcore;

extern "C" QCORE_EXPORT int32_t QFAX_KERNEL_CALL KernelSetupBitmapRecord(
    KernelBitmap* bitmap, int32_t recordSize, int32_t width, int32_t height, int32_t bitsPerPixel) {
    Call call = Enter(Service::SetupBitmapRecord, bitmap, recordSize, width, height, bitsPerPixel);
    if (call.forced) return Leave(call, call.forcedResult());
    if (!bitmap || recordSize != kBitmapRecordVersion) return Leave(call, kFail);
    std::memset(bitmap, 0, sizeof *bitmap);
    bitmap->width = width;
    bitmap->height = height;
    bitmap->bitsPerPixel = bitsPerPixel;
    // Geometry that cannot be stored keeps a row size of 0;
    // KernelAllocBitmapPixels refuses it.
    int64_t rowBytes = RowBytes(width, bitsPerPixel);
    bitmap->bytesPerRow = rowBytes < 0 ? 0 : static_cast<int32_t>(rowBytes);
    bitmap->colourCount = bitsPerPixel >= 1 && bitsPerPixel <= 8 ? 1 << bitsPerPixel : 0;
    bitmap->orientation = 1;
    return Leave(call, int32_t{1});
}

extern "C" QCORE_EXPORT int32_t QFAX_KERNEL_CALL KernelAllocBitmapPixels(KernelBitmap* bitmap,
                                                                         int32_t kind) {
    Call call = Enter(Service::AllocBitmapPixels, bitmap, kind);
    if (call.forced) return Leave(call, call.forcedResult());
    // One kind of memory only: the kind is not looked at.
    if (!bitmap || (bitmap->bitmapFlags & 1) || bitmap->height < 0) return Leave(call, kFail);
    int64_t rowBytes = RowBytes(bitmap->width, bitmap->bitsPerPixel);
    if (rowBytes < 0 || rowBytes != bitmap->bytesPerRow) return Leave(call, kFail);
    uint64_t size = static_cast<uint64_t>(rowBytes) * static_cast<uint64_t>(bitmap->height);
    if (size > kMaxPixelBytes) return Leave(call, kFail);
    void* pixels = AllocateBlock(size);
    if (!pixels) return Leave(call, kFail);
    std::memset(pixels, 0, size);
    bitmap->pixels = static_cast<uint8_t*>(pixels);
    bitmap->bitmapFlags |= 1;
    bitmap->rowAccess = 0;
    return Leave(call, int32_t{1});
}

extern "C" QCORE_EXPORT int32_t QFAX_KERNEL_CALL KernelBeginRowAccess(KernelBitmap* bitmap) {
    Call call = Enter(Service::BeginRowAccess, bitmap);
    if (call.forced) return Leave(call, call.forcedResult());
    if (!bitmap || !(bitmap->bitmapFlags & 1) || !bitmap->pixels) return Leave(call, kFail);
    ++bitmap->rowAccess;
    return Leave(call, int32_t{1});
}

extern "C" QCORE_EXPORT int32_t QFAX_KERNEL_CALL KernelEndRowAccess(KernelBitmap* bitmap) {
    Call call = Enter(Service::EndRowAccess, bitmap);
    if (call.forced) return Leave(call, call.forcedResult());
    if (!bitmap || bitmap->rowAccess <= 0) return Leave(call, kFail);
    --bitmap->rowAccess;
    return Leave(call, int32_t{1});
}

extern "C" QCORE_EXPORT int32_t QFAX_KERNEL_CALL KernelFreeBitmapPixels(KernelBitmap* bitmap) {
    Call call = Enter(Service::FreeBitmapPixels, bitmap);
    if (call.forced) return Leave(call, call.forcedResult());
    if (!bitmap) return Leave(call, kFail);
    if (bitmap->bitmapFlags & 1) FreeBlock(bitmap->pixels);
    bitmap->pixels = nullptr;
    bitmap->bitmapFlags &= ~1u;
    bitmap->rowAccess = 0;
    return Leave(call, int32_t{1});
}

extern "C" QCORE_EXPORT int32_t QFAX_KERNEL_CALL KernelAssignPalette(KernelBitmap* bitmap,
                                                                     const uint8_t* entries,
                                                                     int32_t count) {
    Call call = Enter(Service::AssignPalette, bitmap, entries, count);
    if (call.forced) return Leave(call, call.forcedResult());
    if (count < 0) count = 0;
    if (count > 256) count = 256;
    if (!bitmap || (count > 0 && !entries)) return Leave(call, kFail);
    if (count > 0) std::memcpy(bitmap->palette, entries, static_cast<size_t>(count) * 4);
    bitmap->paletteCount = count;
    return Leave(call, int32_t{1});
}

// The stand-in keeps palettes inside the record and makes no palette
// objects, so there is never anything to release.
extern "C" QCORE_EXPORT int32_t QFAX_KERNEL_CALL KernelReleasePaletteObject(int32_t paletteObject) {
    Call call = Enter(Service::ReleasePaletteObject, paletteObject);
    if (call.forced) return Leave(call, call.forcedResult());
    return Leave(call, int32_t{1});
}
