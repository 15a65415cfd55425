// libtiff over memory (TIFFClientOpen on a byte vector), so that neither
// side of a benchmark pays for file I/O: a one-strip TIFF is built once, and
// its strip is decoded or a page coded into a fresh in-memory TIFF per call.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <tiffio.h>

namespace qfax::bench {

enum class TiffCoding { Rle, G3_1D, G3_2D, G4 };

// A growable in-memory file for TIFFClientOpen.
struct MemoryFile {
    std::vector<uint8_t> bytes;
    uint64_t position = 0;
};

// An open TIFF, closed when the handle goes.
using TiffHandle = std::unique_ptr<TIFF, void (*)(TIFF*)>;

// Opens `file` through libtiff ("r" maps the bytes, "w" starts them afresh);
// a null handle when libtiff fails. `file` must outlive the handle.
TiffHandle OpenMemoryTiff(MemoryFile& file, const char* mode);

// Sets the tags of a width x height page as one strip of `coding`. The Group 3
// codings write fill bits, so every EOL ends on a byte boundary, and use K = 4.
void SetPageTags(TIFF* tif, int width, int height, TiffCoding coding);

// Codes packed rows ((width + 7) / 8 bytes each) into a one-strip TIFF in
// `file`. False when libtiff fails.
bool TiffWritePage(MemoryFile& file, const uint8_t* rows, int width, int height, TiffCoding coding);

// The raw strip of a one-strip TIFF in memory (empty on failure).
std::vector<uint8_t> TiffRawStrip(MemoryFile& file);

// A one-strip TIFF in memory around already coded strip bytes.
bool TiffWrapStrip(MemoryFile& file, const std::vector<uint8_t>& strip, int width, int height,
                   TiffCoding coding);

// Silences libtiff's warnings and error messages (failures show in results).
void QuietTiff();

}  // namespace qfax::bench
