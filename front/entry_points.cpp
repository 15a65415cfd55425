// The kernel's filter entry points: argument checks, file opening, probing
// of the headered fax file, and routing to the stream drivers.
#include <cstdint>

#include "drivers/buffer_drivers.h"
#include "front/fax_file_header.h"
#include "front/open_file.h"
#include "front/record_rules.h"
#include "qfax/kernel.h"
#include "qfax/qfax.h"

namespace qfax::front {
namespace {

// The array length counts the closing zero: 17 characters plus one make N = 18 in StoreFormatName,
// and the same holds for the Group 4 name.
constexpr char16_t kGroup3Name[] = u"CCITT Group 3 Fax";
constexpr char16_t kGroup4Name[] = u"CCITT Group 4 Fax";

// N is deduced from the literal, so a name too long for the field stops the build instead of being
// cut off at run time.
template <size_t N>
void StoreFormatName(FileDetails* details, const char16_t (&name)[N]) {
    static_assert(N <= sizeof details->formatName / sizeof details->formatName[0]);
    // Runs over the whole field, not just the name: for N = 18, index 17 takes the literal's own
    // zero and index 18 onward is cleared, so nothing of an earlier, longer name stays behind.
    for (size_t i = 0; i < sizeof details->formatName / sizeof details->formatName[0]; ++i) {
        details->formatName[i] = i < N ? name[i] : u'\0';
    }
}

// Reads one byte of the file; false when the read does not deliver it.
bool ReadByte(int32_t file, uint8_t& byte) { return KernelReadFile(file, &byte, 1) == 1; }

// Works from the parsed header alone and reads nothing more from the file. The format code set
// here marks the record as headered; fltLoad tests for that mark and only then has
// DescribeHeaderedStream read the actual coding.
void DescribeHeaderedFile(FileDetails* details, const FaxFileHeader& header) {
    StoreFormatName(details, kGroup4Name);
    details->formatCode = QFAX_FORMAT_HEADERED;
    details->width = header.width;
    details->height = header.height;
    details->bitsPerPixel = 1;
    details->orientation = 1;
    details->zeroedWord = 0;
    details->imageSize = ImageSizeOf(1, header.width, header.height);
    details->xResolution = header.xResolution;
    details->yResolution = header.yResolution;
    // ORed in, so bits the caller already holds in infoFlags survive.
    details->infoFlags |= 0x40;
}

// A file without the header: the stream description of the query (or one
// that knows nothing) goes to the raw loader, which probes the stream.
int32_t DescribeRawStream(InfoRequest* request, int32_t file) {
    // Braces zero the remaining fields; -1 in these three stands for "not known". This local
    // record serves only when the query brings no loadOptions.
    FaxStreamDesc unknown{};
    unknown.formatCode = -1;
    unknown.width = -1;
    unknown.height = -1;
    FaxStreamDesc* desc = &unknown;
    if (request->loadOptions != nullptr) {
        desc = request->loadOptions->streamDesc;
        request->loadOptions->probeMark = 1;
    }
    // Called with no request, bitmap or callback. The same desc is read back below, so with
    // loadOptions present the caller's own record is the one passed in and used.
    const int32_t result = Q_LoadRawFax(nullptr, file, desc, nullptr, nullptr, nullptr, 1, 0);
    if (result != QFAX_OK) return result;
    // A successful probe can still leave a format code outside this range, such as the initial -1.
    // The answer is then 0, distinct from QFAX_OK, and fileDetails has not been touched.
    if (desc->formatCode < QFAX_FORMAT_G3_1D || desc->formatCode > QFAX_FORMAT_G4) return 0;

    FileDetails* details = request->fileDetails;
    if (desc->formatCode == QFAX_FORMAT_G4) {
        StoreFormatName(details, kGroup4Name);
    } else {
        StoreFormatName(details, kGroup3Name);
    }
    details->formatCode = desc->formatCode;
    details->width = desc->width;
    details->height = desc->height;
    details->bitsPerPixel = desc->bitsPerPixel;
    details->xResolution = desc->xResolution;
    details->yResolution = desc->yResolution;
    details->orientation = OrientationFromFaxFlags(desc->faxFlags);
    details->zeroedWord = 0;
    details->imageSize = ImageSizeOf(desc->bitsPerPixel, desc->width, desc->height);
    details->infoFlags |= 0x40;
    return QFAX_OK;
}

// The stream description of a headered fax file, from its file details and
// its two coding bytes. Returns 1, or -7 when a coding byte cannot be read.
int32_t DescribeHeaderedStream(int32_t file, const FileDetails* details, FaxStreamDesc* desc) {
    desc->width = details->width;
    desc->height = details->height;
    desc->bitsPerPixel = details->bitsPerPixel;
    desc->xResolution = details->xResolution;
    desc->yResolution = details->yResolution;
    // The reads below leave the file position just after the coding bytes, so the start of the
    // coded data is passed on as an offset.
    desc->dataOffset = kFaxFileDataOffset;
    // A plain assignment, which drops flags left from earlier use of the record. It has to come
    // before the bit order test, which ORs its flag in.
    desc->faxFlags = 1;  // rows stored from the top

    KernelSeekFile(file, kFaxFileCompressionOffset, 0);
    uint8_t compression = 0;
    if (!ReadByte(file, compression)) return QFAX_ERR_SHORT_FILE;
    // details->formatCode holds only the headered mark, so the code for the stream comes from the
    // compression byte.
    desc->formatCode = FormatCodeFromCompression(compression);
    // No second seek: the bit order byte directly follows the compression byte. Zero adds the
    // least-significant-bit-first flag, other values leave faxFlags at 1.
    uint8_t bitOrder = 0;
    if (!ReadByte(file, bitOrder)) return QFAX_ERR_SHORT_FILE;
    if (bitOrder == 0) desc->faxFlags |= QFAX_FAXFLAG_LSB_FIRST;
    return QFAX_OK;
}

}  // namespace
}  // namespace qfax::front

using namespace qfax::front;

// Fills fileDetails from the header when the signature matches, otherwise from a probe of the raw
// stream. After the open, every branch sets result instead of returning, so the one Close below
// covers them all.
extern "C" QFAX_EXPORT int32_t QFAX_CALL fltInfo(InfoRequest* request) {
    // The record to fill is part of the request: without it nothing is done.
    if (request == nullptr || request->fileDetails == nullptr) return QFAX_ERR_ARGUMENT;
    const int32_t handle =
        KernelOpenFile(request->fileName, KERNEL_OPEN_READ, KERNEL_PERMISSION_READ);
    if (handle == -1) return QFAX_ERR_OPEN_READ;
    OpenFile file(handle);

    uint8_t header[kFaxFileHeaderBytes];
    int32_t result;
    // A full header's worth of bytes is required before the signature test, so a shorter file is
    // refused even if it is a raw stream.
    if (KernelReadFile(handle, header, kFaxFileHeaderBytes) != kFaxFileHeaderBytes) {
        result = QFAX_ERR_SHORT_FILE;
    } else if (HasFaxFileSignature(header)) {
        DescribeHeaderedFile(request->fileDetails, ParseFaxFileHeader(header));
        result = QFAX_OK;
    } else {
        // Steps back from the current position by exactly what was read, so the raw probe starts
        // at the file's first byte.
        KernelSeekFile(handle, -kFaxFileHeaderBytes, 1);
        result = DescribeRawStream(request, handle);
    }
    file.Close();
    return result;
}

// The headered mark in fileDetails is taken as given and the signature is not checked again, so
// the record must describe this same file.
extern "C" QFAX_EXPORT int32_t QFAX_CALL fltLoad(LoadRequest* request) {
    if (request == nullptr) return QFAX_ERR_ARGUMENT;
    const int32_t handle =
        KernelOpenFile(request->fileName, KERNEL_OPEN_READ, KERNEL_PERMISSION_READ);
    if (handle == -1) return QFAX_ERR_OPEN_READ;
    OpenFile file(handle);

    int32_t result = QFAX_OK;
    const FileDetails* details = request->fileDetails;
    if (details != nullptr && details->formatCode == QFAX_FORMAT_HEADERED) {
        // A headered file whose stream cannot be described is refused.
        result = request->streamDesc == nullptr
                     ? QFAX_ERR_ARGUMENT
                     : DescribeHeaderedStream(handle, details, request->streamDesc);
    }
    // Reached with QFAX_OK for raw files too, whose streamDesc goes on unchanged. With no bitmap
    // the loader gets a depth of 0, where DescribeRawStream passes 1.
    if (result == QFAX_OK) {
        KernelBitmap* bitmap = request->bitmap;
        result = Q_LoadRawFax(request, handle, request->streamDesc, request->fileDetails, bitmap,
                              request->callback, bitmap != nullptr ? bitmap->bitsPerPixel : 0,
                              request->userData);
    }
    file.Close();
    return result;
}

extern "C" QFAX_EXPORT int32_t QFAX_CALL fltSave(SaveRequest* request) {
    if (request == nullptr) return QFAX_ERR_ARGUMENT;
    // Checked before the open, because opening truncates: a request refused here leaves an
    // existing file intact.
    if (request->bitsPerPixel != 1) return QFAX_ERR_BITS_PER_PIXEL;
    // Truncation as well: a shorter stream saved over a longer file must not
    // leave the old tail behind it.
    const int32_t handle = KernelOpenFile(
        request->fileName, KERNEL_OPEN_READ_WRITE | KERNEL_OPEN_CREATE | KERNEL_OPEN_TRUNCATE,
        KERNEL_PERMISSION_WRITE);
    if (handle == -1) return QFAX_ERR_OPEN_WRITE;
    OpenFile file(handle);

    // Missing options count as no flags. Of those given, only the bit order flag is passed on to
    // the driver.
    const uint32_t saveFlags = request->options != nullptr ? request->options->saveFlags : 0;
    const int32_t result =
        Q_SaveRawFax(request, handle, request->bitmap, request->bitsPerPixel, request->formatCode,
                     request->rowValue1, request->rowValue2, request->rowValue3, nullptr,
                     saveFlags & QFAX_SAVEFLAG_LSB_FIRST, nullptr, 0);
    file.Close();
    return result;
}

extern "C" QFAX_EXPORT int32_t QFAX_CALL fltLoadBuffer(const void* codedData, uint32_t codedSize,
                                                       void* rows, int32_t formatCode,
                                                       int32_t width, int32_t height,
                                                       int32_t seventh, int32_t eighth,
                                                       uint32_t bufferFlags) {
    // Passes the arguments on in the same order and returns the driver's result; no file is opened
    // and nothing is checked at this level.
    return qfax::drivers::LoadFaxBuffer(codedData, codedSize, rows, formatCode, width, height,
                                        seventh, eighth, bufferFlags);
}

extern "C" QFAX_EXPORT int32_t QFAX_CALL fltSaveBuffer(const void* pixels, const void* header,
                                                       uint32_t size, void** block, int32_t spare5,
                                                       uint32_t encoderFlags, int32_t formatCode,
                                                       int32_t spare8, int32_t reserved) {
    return qfax::drivers::SaveFaxBuffer(pixels, header, size, block, spare5, encoderFlags,
                                        formatCode, spare8, reserved);
}
