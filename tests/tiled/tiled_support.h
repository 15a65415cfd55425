// Fixtures of the tiled tests: kernel files over temporary paths, a load
// callback that assembles what it receives, tiled files built from an image
// with our encoder, and save row functions over an in-memory image.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qfax/kernel.h"
#include "qfax/qfax.h"
#include "tests/support/images.h"

namespace qfax::test {

// A temporary file opened through the kernel; closed and removed at the end.
class KernelTempFile {
  public:
    // Holds `bytes`; opened for reading, or for reading and writing.
    explicit KernelTempFile(const std::vector<uint8_t>& bytes, bool writable = false);
    ~KernelTempFile();
    KernelTempFile(const KernelTempFile&) = delete;
    KernelTempFile& operator=(const KernelTempFile&) = delete;

    int32_t handle() const { return handle_; }
    const std::string& path() const { return path_; }
    void Close();
    std::vector<uint8_t> Bytes() const { return ReadFileBytes(path_); }

  private:
    std::string path_;
    int32_t handle_ = -1;
};

// Cut of `image` at (x, y), w x h pixels; what lies outside the image is white.
Bitmap Crop(const Bitmap& image, int x, int y, int w, int h);

// A container-like file: the coded tiles of an image in reading order, each
// after a few junk bytes, with their offsets and byte counts.
struct TiledData {
    std::vector<uint8_t> bytes;
    std::vector<uint32_t> offsets;
    std::vector<uint32_t> byteCounts;
};

// Codes each tileWidth x tileHeight tile of `image` (padding white) with our
// encoder. `junk` bytes of 0xFF stand before every tile.
TiledData BuildTiles(const Bitmap& image, int tileWidth, int tileHeight, int32_t formatCode,
                     bool lsbFirst, size_t junk = 7);

// Appends a coded piece (after `junk` bytes) to `data`.
void AppendTile(TiledData& data, const std::vector<uint8_t>& coded, size_t junk = 7);

// One call of the load callback.
struct LoadBatch {
    uint32_t flags;
    int32_t firstRow;
    int32_t rowCount;
    bool detailsNull;
};

// Assembles the rows the callback receives into `image`. Every line must
// have exactly `width` pixels; `badLines` counts those that do not.
struct LoadCapture {
    LoadCapture(int width, int rows);
    Bitmap image;
    std::vector<LoadBatch> batches;
    int badLines = 0;
    std::string firstBadLine;  // what the first bad line was, for failure messages
    int32_t answer = 1;        // what the callback returns...
    int answerFromCall = 0;    // ...from this call on (0-based); earlier calls return 1
    bool throwOnCall = false;
    const LoadRequest* watch = nullptr;  // its status word is noted at every call
    std::vector<int32_t> statusSeen;

    static int32_t QFAX_CALL Callback(FileDetails* fileDetails, KernelBitmap* bitmap, void* lines,
                                      uint32_t batchFlags, int32_t firstRow, int32_t rowCount,
                                      intptr_t userData);
    intptr_t user() { return reinterpret_cast<intptr_t>(this); }
};

// The records of one tiled load of a width x height bitmap.
struct LoadSetup {
    LoadSetup(int width, int height, int32_t formatCode, uint32_t faxFlags = 0x1);
    LoadRequest request{};
    FaxStreamDesc desc{};
    FileDetails details{};
    KernelBitmap bitmap{};
};

// Runs Q_LoadTiledFax over `file` with the tables of `data` (tileCount = its
// entries unless given).
int32_t LoadTiles(LoadSetup& setup, int32_t file, TiledData& data, uint32_t tileWidth,
                  uint32_t tileHeight, LoadCapture& capture, uint8_t* rawFlags = nullptr,
                  int64_t tileCount = -1);

// Save row functions over an image. Rows are fetched as the kernel would
// hand them: bytesPerRow bytes, white as 1 when blackIsOne is 0, and junk
// (black after any inversion) in the bits past the width.
struct RowSource {
    explicit RowSource(const Bitmap& image, bool blackIsOne = true);
    Bitmap image;
    KernelBitmap bitmap{};      // the caller's bitmap
    KernelBitmap workBitmap{};  // handed back by PrepareSaveRows when useWorkBitmap
    bool useWorkBitmap = false;
    RowColourInfo colour{};
    int32_t prepareResult = 1;
    int failFetch = -1;         // the fetch (0-based) that fails...
    int32_t failValue = -77;    // ...with this result
    bool throwOnFetch = false;  // or throws
    int prepares = 0;
    int releases = 0;
    std::vector<int32_t> fetched;  // row indices in fetch order
    SaveRequest request{};
};

// Runs Q_SaveTiledFax with `source`'s row functions.
int32_t SaveTiles(RowSource& source, int32_t file, TileLayout& layout, uint8_t* rawFlags,
                  uint32_t gap, int32_t formatCode, uint32_t encoderFlags = 0,
                  uint32_t* totalOut = nullptr);

// Decodes one coded tile with libtiff as a tileWidth x tileHeight strip of
// our format's coding. False when libtiff reports an error.
bool DecodeTileWithLibtiff(const std::vector<uint8_t>& coded, int tileWidth, int tileHeight,
                           int32_t formatCode, bool lsbFirst, Bitmap& out);

std::vector<uint8_t> Slice(const std::vector<uint8_t>& bytes, size_t offset, size_t count);

}  // namespace qfax::test
