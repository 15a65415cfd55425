/*
 * Gives the tiled load and save tests their inputs and records what the code under test does with
 * them. For loading, BuildTiles encodes an image into tiles, LoadTiles passes them to
 * Q_LoadTiledFax, and LoadCapture::Callback paints the delivered run lines back into an image. For
 * saving, SaveTiles calls Q_SaveTiledFax, which gets its rows through Prepare, Fetch and Release.
 * Those three receive no user pointer and find their RowSource through the global currentSource,
 * so only one save can run at a time.
 */
#include "tests/tiled/tiled_support.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "codes/run_line.h"
#include "tests/support/qfax_encode.h"
#include "tests/support/tiff_oracle.h"

namespace qfax::test {

KernelTempFile::KernelTempFile(const std::vector<uint8_t>& bytes, bool writable)
    : path_(TempPath(".tiles")) {
    WriteFileBytes(path_, bytes);
    handle_ = KernelOpenFile(
        path_.c_str(), (writable ? KERNEL_OPEN_READ_WRITE : KERNEL_OPEN_READ) | KERNEL_OPEN_BINARY,
        KERNEL_PERMISSION_READ | KERNEL_PERMISSION_WRITE);
}

void KernelTempFile::Close() {
    // The value -1 marks a closed handle, so a test can close early to read the file and the
    // destructor can call this again.
    if (handle_ != -1) KernelCloseFile(handle_);
    handle_ = -1;
}

KernelTempFile::~KernelTempFile() {
    Close();
    std::remove(path_.c_str());
}

// Pixels outside the image on the right or below stay white: cutting 16 columns at x 16 from a
// 20-pixel row copies four. x and y must not be negative, as only the upper bounds are checked.
Bitmap Crop(const Bitmap& image, int x, int y, int w, int h) {
    Bitmap tile(w, h);
    for (int r = 0; r < h && y + r < image.height; ++r)
        for (int c = 0; c < w && x + c < image.width; ++c)
            if (image.get(x + c, y + r)) tile.set(c, r, true);
    return tile;
}

void AppendTile(TiledData& data, const std::vector<uint8_t>& coded, size_t junk) {
    data.bytes.insert(data.bytes.end(), junk, 0xFF);
    // Taken after the junk is added, so the offset points at the first coded byte: with 3 junk
    // bytes in empty data it is 3.
    data.offsets.push_back(static_cast<uint32_t>(data.bytes.size()));
    data.byteCounts.push_back(static_cast<uint32_t>(coded.size()));
    data.bytes.insert(data.bytes.end(), coded.begin(), coded.end());
}

TiledData BuildTiles(const Bitmap& image, int tileWidth, int tileHeight, int32_t formatCode,
                     bool lsbFirst, size_t junk) {
    TiledData data;
    for (int y = 0; y < image.height; y += tileHeight)
        for (int x = 0; x < image.width; x += tileWidth)
            AppendTile(data,
                       QfaxEncode(Crop(image, x, y, tileWidth, tileHeight), formatCode,
                                  lsbFirst ? 1u : 0u),
                       junk);
    // Junk after the last tile too, so a reader that ignores the byte count meets 0xFF bytes
    // there.
    data.bytes.insert(data.bytes.end(), junk, 0xFF);
    return data;
}

LoadCapture::LoadCapture(int width, int rows) : image(width, rows) {}

int32_t QFAX_CALL LoadCapture::Callback(FileDetails* fileDetails, KernelBitmap*, void* lines,
                                        uint32_t batchFlags, int32_t firstRow, int32_t rowCount,
                                        intptr_t userData) {
    auto* self = reinterpret_cast<LoadCapture*>(userData);
    const int call = static_cast<int>(self->batches.size());
    // Recorded before the throw and the answer below, so a call that fails on purpose is still
    // listed.
    self->batches.push_back({batchFlags, firstRow, rowCount, fileDetails == nullptr});
    if (self->watch != nullptr) self->statusSeen.push_back(self->watch->status);
    if (self->throwOnCall && call >= self->answerFromCall) throw std::runtime_error("callback");
    const auto* line = static_cast<const unsigned char*>(lines);
    for (int32_t i = 0; i < rowCount; ++i) {
        const uint32_t runs = codes::ReadRunCount(line);
        int64_t x = 0;
        const int y = firstRow + i;
        for (uint32_t k = 0; k < runs; ++k) {
            const int64_t run = codes::ReadRun(line, k);
            // Runs alternate from white, so odd ones are black. Painting is clipped to the image,
            // which lets a faulty line be reported below without writing outside the bitmap.
            if (k % 2 == 1 && y < self->image.height)
                for (int64_t p = x; p < x + run && p < self->image.width; ++p)
                    self->image.set(static_cast<int>(p), y, true);
            x += run;
        }
        // A line must add up to exactly the image width. All bad lines are counted, but only the
        // first is described.
        if (x != self->image.width || y >= self->image.height) {
            if (self->badLines++ == 0)
                self->firstBadLine = "row " + std::to_string(y) + ": " + std::to_string(x) +
                                     " pixels in " + std::to_string(runs) + " runs";
        }
        // Lines vary in length with their number of runs, so the next one can be found only from
        // this one's count.
        line += codes::RunLineBytes(runs);
    }
    return call >= self->answerFromCall ? self->answer : 1;
}

// The request points at this object's own members, so a copy of it would still refer to the
// original.
LoadSetup::LoadSetup(int width, int height, int32_t formatCode, uint32_t faxFlags) {
    request.status = 1;
    desc.formatCode = formatCode;
    desc.xResolution = 204;
    desc.yResolution = 196;
    desc.faxFlags = faxFlags;
    details.width = width;
    details.height = height;
    KernelSetupBitmapRecord(&bitmap, 164, width, height, 1);
    request.bitmap = &bitmap;
    request.fileDetails = &details;
    request.streamDesc = &desc;
}

int32_t LoadTiles(LoadSetup& setup, int32_t file, TiledData& data, uint32_t tileWidth,
                  uint32_t tileHeight, LoadCapture& capture, uint8_t* rawFlags, int64_t tileCount) {
    // A negative tileCount means all tiles in data. Any other value is passed on as it is, even if
    // it disagrees with the tables.
    TileLayout layout{tileWidth, tileHeight, data.offsets.data(), data.byteCounts.data(),
                      static_cast<uint32_t>(tileCount < 0 ? data.offsets.size() : tileCount)};
    return Q_LoadTiledFax(&setup.request, file, &setup.desc, &layout, &setup.details, &setup.bitmap,
                          LoadCapture::Callback, 1, capture.user(), rawFlags);
}

namespace {

RowSource* currentSource = nullptr;

int32_t QFAX_CALL Prepare(KernelBitmap*, KernelBitmap** workBitmap, int32_t, uint32_t* rowValue1,
                          uint8_t** rowBuffer, int32_t, uint32_t, uint32_t,
                          RowColourInfo** colourInfo) {
    RowSource& source = *currentSource;
    ++source.prepares;
    // No buffer is offered, which leaves the saver to allocate its own row buffer.
    if (rowBuffer != nullptr) *rowBuffer = nullptr;
    if (source.useWorkBitmap) *workBitmap = &source.workBitmap;
    *colourInfo = &source.colour;
    *rowValue1 += 1000;
    return source.prepareResult;
}

int32_t QFAX_CALL Release(KernelBitmap*, KernelBitmap**, uint32_t*, uint8_t**, RowColourInfo**) {
    ++currentSource->releases;
    return 1;
}

int32_t QFAX_CALL Fetch(KernelBitmap*, KernelBitmap* workBitmap, uint8_t* rowBuffer,
                        int32_t rowIndex, int32_t, uint32_t, uint32_t, uint32_t,
                        RowColourInfo* colourInfo) {
    RowSource& source = *currentSource;
    const int call = static_cast<int>(source.fetched.size());
    // Noted before the failure check, so the list also holds the row whose fetch fails, and its
    // size before the push is the call's index from 0.
    source.fetched.push_back(rowIndex);
    if (call == source.failFetch) {
        if (source.throwOnFetch) throw std::runtime_error("fetch");
        return source.failValue;
    }
    if (rowIndex < 0 || rowIndex >= source.image.height) return -99;
    const Bitmap& image = source.image;
    const size_t stride = image.stride();
    const size_t bytes = static_cast<size_t>(workBitmap->bytesPerRow);
    // Everything past the pixels starts as ones, which read black. For a width of 20, 0xFF >> 4 =
    // 0x0F then sets the low four bits of the third byte.
    std::memset(rowBuffer, 0xFF, bytes);
    std::memcpy(rowBuffer, image.row(rowIndex), stride);
    if (image.width % 8 != 0)
        rowBuffer[stride - 1] |= static_cast<uint8_t>(0xFFu >> (image.width % 8));
    // Junk past the width reads black once the saver has inverted the row.
    if (colourInfo->blackIsOne == 0) {
        // For inverted rows the junk must be zeros instead. With width 20 the mask 0xFF00 >> 4
        // ends in 0xF0, which keeps the four real pixels and clears the rest.
        for (size_t i = 0; i < stride; ++i) rowBuffer[i] = static_cast<uint8_t>(~rowBuffer[i]);
        if (image.width % 8 != 0)
            rowBuffer[stride - 1] &= static_cast<uint8_t>(0xFF00u >> (image.width % 8));
        std::memset(rowBuffer + stride, 0, bytes - stride);
    }
    return 1;
}

}  // namespace

RowSource::RowSource(const Bitmap& image_, bool blackIsOne) : image(image_) {
    KernelSetupBitmapRecord(&bitmap, 164, image.width, image.height, 1);
    // A copy, so a test can give the work bitmap and the request's bitmap different sizes.
    workBitmap = bitmap;
    colour.blackIsOne = blackIsOne ? 1 : 0;
    request.bitmap = &bitmap;
    request.bitsPerPixel = 1;
    request.PrepareSaveRows = Prepare;
    request.ReleaseSaveRows = Release;
    request.FetchSaveRows = Fetch;
}

int32_t SaveTiles(RowSource& source, int32_t file, TileLayout& layout, uint8_t* rawFlags,
                  uint32_t gap, int32_t formatCode, uint32_t encoderFlags, uint32_t* totalOut) {
    // Must come before the call, because the row functions use it as soon as the saver prepares.
    currentSource = &source;
    source.request.formatCode = formatCode;
    return Q_SaveTiledFax(&source.request, file, &source.bitmap, &layout, rawFlags, gap, 1,
                          formatCode, 5, 6, 7, totalOut, encoderFlags);
}

bool DecodeTileWithLibtiff(const std::vector<uint8_t>& coded, int tileWidth, int tileHeight,
                           int32_t formatCode, bool lsbFirst, Bitmap& out) {
    TiffCoding coding = TiffCoding::G4;
    switch (formatCode) {
        case 66:
            coding = TiffCoding::G3_1D;
            break;
        case 67:
            coding = TiffCoding::G3_2D;
            break;
        case 162:
            coding = TiffCoding::Rle;
            break;
        // 68 takes this path and keeps the G4 set above, as would any code not listed.
        default:
            break;
    }
    return TiffDecodeStrip(coded, tileWidth, tileHeight, coding, lsbFirst, out);
}

std::vector<uint8_t> Slice(const std::vector<uint8_t>& bytes, size_t offset, size_t count) {
    if (offset > bytes.size()) return {};
    // Cut off at the end of the data: 5 bytes from offset 8 of 10 give 2, so a wrong offset or
    // count shows up as a mismatch.
    const size_t end = offset + count > bytes.size() ? bytes.size() : offset + count;
    return std::vector<uint8_t>(bytes.begin() + static_cast<long>(offset),
                                bytes.begin() + static_cast<long>(end));
}

}  // namespace qfax::test
