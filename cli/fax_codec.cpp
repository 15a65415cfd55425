// The tool's side of the codec's entry points: load callback, save row
// functions, bitmap records, files and memory files.
#include "cli/fax_codec.h"

#include <qfax/kernel.h>
#include <qfax/qfax.h>
#include <qfax/records.h>
#include <qfax/status.h>
#include <tiffio.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>

#include "cli/messages.h"

namespace qfax::cli {
namespace {

// Result of the load callback that ends a load of unknown height where the
// coded data ends. Any value but 1 stops the driver and comes back as its
// result; this one is no status of the codec.
constexpr int32_t kStopAtDataEnd = 0x51FA;
// Result of the load callback that ends a load of unknown height whose
// picture outgrows kMaxPictureBytes.
constexpr int32_t kStopTooLarge = 0x51FB;

// Rows asked for when the height is unknown; the load stops where the data ends.
constexpr int32_t kUnknownHeightRows = kRawRowLimit;

// A decoder call writes at most this many 16-bit units and starts a line only
// while one of the current width still fits; a batch that ends short of the
// rows wanted with far more room left means the decoder has stopped.
constexpr int64_t kDecoderBudgetUnits = 199998;
constexpr int64_t kBudgetSlackUnits = 16;

constexpr uint32_t kFaxFlagTopDown = 0x1;
// Coded data ends at a byte, with no 16-bit padding: nothing but the coded
// lines and their end codes goes into a file.
constexpr uint32_t kEncoderFlagByteEnd = 0x2;

bool IsGroup3Family(int32_t formatCode) {
    return formatCode == QFAX_FORMAT_G3_1D || formatCode == QFAX_FORMAT_G3_2D ||
           formatCode == QFAX_FORMAT_G3_2D_NOEOL || formatCode == QFAX_FORMAT_MH_ALIGNED;
}

// The faxFlags bit that gives a bitmap each orientation (none gives 4).
uint32_t OrientationFlag(int32_t orientation) {
    switch (orientation) {
        case 2:
            return 0x200;
        case 3:
            return 0x80;
        case 4:
            return 0;
        case 5:
            return 0x100;
        case 6:
            return 0x10;
        case 7:
            return 0x400;
        case 8:
            return 0x20;
        default:
            return kFaxFlagTopDown;
    }
}

// Sets pixels [from, to) of a packed row black.
void SetBlackRun(uint8_t* row, int32_t from, int32_t to) {
    if (from >= to) return;
    const int32_t first = from >> 3;
    const int32_t last = (to - 1) >> 3;
    const uint8_t head = uint8_t(0xFF >> (from & 7));
    const uint8_t tail = uint8_t(0xFF << (7 - ((to - 1) & 7)));
    if (first == last) {
        row[first] |= uint8_t(head & tail);
        return;
    }
    row[first] |= head;
    std::memset(row + first + 1, 0xFF, size_t(last - first - 1));
    row[last] |= tail;
}

// Expands one RunLine (runs alternately white and black, white first) into
// a cleared packed row of `width` pixels; runs past the width are cut.
void ExpandRunLine(const uint8_t* runs, uint32_t count, uint8_t* row, int32_t width) {
    int32_t x = 0;
    for (uint32_t i = 0; i < count && x < width; ++i) {
        uint16_t run;
        std::memcpy(&run, runs + 2 * size_t(i), sizeof run);
        const int32_t end = std::min<int32_t>(width, x + run);
        if ((i & 1) && end > x) SetBlackRun(row, x, end);
        x = end;
    }
}

// 16-bit units a white line of `width` pixels takes in a decoder's output:
// the 32-bit count and its runs, pieces of at most 65534 joined by zero runs.
int64_t WhiteLineUnits(int32_t width) {
    return width <= 65534 ? 3 : 3 + 2 * int64_t((width - 1) / 65534);
}

// Whether one RunLine holds a black pixel within the width.
bool RunLineHasBlack(const uint8_t* runs, uint32_t count, int32_t width) {
    int64_t x = 0;
    for (uint32_t i = 0; i < count && x < width; ++i) {
        uint16_t run;
        std::memcpy(&run, runs + 2 * size_t(i), sizeof run);
        if ((i & 1) && run > 0) return true;
        x += run;
    }
    return false;
}

struct BatchShape {
    bool anyBlack = false;
    bool lastBlack = false;
    int64_t units = 0;
};

BatchShape ShapeOf(const uint8_t* at, int32_t rowCount, int32_t width) {
    BatchShape shape;
    for (int32_t i = 0; i < rowCount; ++i) {
        uint32_t count;
        std::memcpy(&count, at, sizeof count);
        at += sizeof count;
        shape.lastBlack = RunLineHasBlack(at, count, width);
        shape.anyBlack |= shape.lastBlack;
        at += 2 * size_t(count);
        shape.units += int64_t(count) + 2;
    }
    return shape;
}

struct LoadContext {
    Image* image = nullptr;  // rows in the order they are stored in the file; null: not kept
    int32_t rowOffset = 0;   // the picture's row of the load's first row
    LoadRequest* request = nullptr;
    int32_t askedRows = 0;  // the height the driver was given
    int32_t decoderWidth = 0;
    bool untilDataEnds = false;   // height unknown: stop where the coded data ends
    bool watchStatus = false;     // the decoder's status marks damage and padding (raw data)
    bool watchBudget = false;     // the two-dimensional decoder's short batch marks its stop
    int32_t firstPaddedRow = -1;  // where white padding in place of coded data begins
    int32_t rowsDelivered = 0;
    bool tagBits = false;       // Group 3 data with a tag bit after each EOL (67)
    int32_t damage = 1;         // the first status other than 1 the decoder wrote
    int32_t strayLineEnd = -1;  // end of a batch with a status whose last line is white
    bool statusInRows = false;  // a status came with a batch of decoded lines, not padding
};

// Status watch. The status word is cleared after every batch, so a status
// seen in a batch was written while its lines were decoded. A stopped
// decoder writes -62 and fills the whole request with white lines, as many as
// its output budget holds: such a batch is padding from its first row. Any
// other batch with a status met damage and goes on. When the height is not
// known, a batch of white lines that fills the budget exactly is padding
// too, status or not: decoding real lines stops short of that.
//
// Data with tag bits that ends in two EOLs leaves one line more: the tag bit
// read after the last line's EOL is the first bit of the next EOL, so the
// decoder takes a white two-dimensional line from the end codes (writing
// -62) and ends its call there. When the picture ends where the data ends,
// that line comes right before the end and is dropped.
void WatchStatus(LoadContext& load, const BatchShape& shape, int32_t firstRow, int32_t rowCount) {
    const int32_t status = load.request->status;
    const bool fresh = status != QFAX_OK;
    if (fresh) {
        load.request->status = QFAX_OK;
        if (load.damage == QFAX_OK) load.damage = status;
    }
    if (load.firstPaddedRow >= 0) return;
    const bool strayBefore = load.tagBits && load.untilDataEnds && load.strayLineEnd == firstRow;
    const int64_t wanted = int64_t(load.askedRows) - firstRow;
    const int64_t fits = kDecoderBudgetUnits / WhiteLineUnits(load.decoderWidth);
    const bool full = rowCount == wanted || rowCount == fits;
    const bool padding = rowCount > 0 && !shape.anyBlack && full &&
                         (fresh || (load.untilDataEnds && rowCount == fits));
    // A batch of no lines says the same as padding: the data has ended.
    if (padding || (rowCount == 0 && strayBefore)) {
        load.firstPaddedRow = strayBefore ? firstRow - 1 : firstRow;
    } else if (rowCount > 0) {
        load.strayLineEnd = fresh && !shape.lastBlack ? firstRow + rowCount : -1;
        load.statusInRows |= fresh;
    }
}

// The bytes of one RunLine of `count` runs.
size_t RunLineBytes(uint32_t count) { return sizeof(uint32_t) + 2 * size_t(count); }

// Expands `count` lines of a batch into the picture's rows from `firstRow`
// on, through the kernel's word-wide expansion. The kernel writes rows of
// whole 32-bit units, ours are whole bytes: where the two differ, the lines
// go through a buffer of the thread's a few rows at a time. Lines the kernel
// refuses are expanded here, a byte at a time.
void ExpandRows(Image& image, const uint8_t* lines, int32_t firstRow, int32_t count) {
    const size_t kernelStride = (size_t(image.width) + 31) / 32 * 4;
    uint8_t* rows = &image.rows[size_t(firstRow) * image.stride];
    if (kernelStride == image.stride) {
        if (KernelExpandRunLines(lines, rows, image.width, count) == 1) return;
    } else {
        constexpr int32_t kRowsAtOnce = 64;
        thread_local std::vector<uint8_t> buffer;
        buffer.resize(kernelStride * kRowsAtOnce);
        const uint8_t* at = lines;
        for (int32_t done = 0; done < count;) {
            const int32_t n = std::min(kRowsAtOnce, count - done);
            const uint8_t* next = at;
            for (int32_t i = 0; i < n; ++i) {
                uint32_t runs;
                std::memcpy(&runs, next, sizeof runs);
                next += RunLineBytes(runs);
            }
            if (KernelExpandRunLines(at, buffer.data(), image.width, n) != 1) {
                lines = at;
                firstRow += done;
                count -= done;
                rows = &image.rows[size_t(firstRow) * image.stride];
                break;
            }
            for (int32_t i = 0; i < n; ++i) {
                std::memcpy(rows + size_t(done + i) * image.stride,
                            &buffer[size_t(i) * kernelStride], image.stride);
            }
            done += n;
            at = next;
            if (done == count) return;
        }
    }
    for (int32_t i = 0; i < count; ++i) {
        uint32_t runs;
        std::memcpy(&runs, lines, sizeof runs);
        uint8_t* row = rows + size_t(i) * image.stride;
        std::memset(row, 0, image.stride);
        ExpandRunLine(lines + sizeof runs, runs, row, image.width);
        lines += RunLineBytes(runs);
    }
}

// Expands a batch of lines into the picture's rows; a picture of unknown
// height (`grow`) is made taller to hold them, rows past a known height are
// left out.
int32_t KeepRows(Image& image, const uint8_t* at, int32_t firstRow, int32_t rowCount, bool grow) {
    const int64_t end = int64_t(firstRow) + rowCount;
    if (grow && end > image.height) {
        if (!CheckPictureSize(image.width, end).empty()) return kStopTooLarge;
        try {
            image.rows.resize(size_t(end) * image.stride, 0);
        } catch (const std::bad_alloc&) {
            return QFAX_ERR_NO_MEMORY;
        }
        image.height = int32_t(end);
    }
    const int64_t kept = std::clamp<int64_t>(int64_t(image.height) - firstRow, 0, rowCount);
    if (kept > 0 && image.stride > 0) ExpandRows(image, at, firstRow, int32_t(kept));
    return QFAX_OK;
}

int32_t QFAX_CALL ReceiveLines(FileDetails*, KernelBitmap*, void* lines, uint32_t, int32_t firstRow,
                               int32_t rowCount, intptr_t userData) {
    LoadContext& load = *reinterpret_cast<LoadContext*>(userData);
    if (load.untilDataEnds && load.firstPaddedRow >= 0) return kStopAtDataEnd;
    if (rowCount < 0 || firstRow < 0) return QFAX_ERR_ARGUMENT;

    const uint8_t* at = static_cast<const uint8_t*>(lines);
    const BatchShape shape = ShapeOf(at, rowCount, load.decoderWidth);
    if (load.watchStatus) WatchStatus(load, shape, firstRow, rowCount);
    if (load.firstPaddedRow < 0 && load.watchBudget) {
        const int64_t wanted = int64_t(load.askedRows) - firstRow;
        const int64_t left = kDecoderBudgetUnits - shape.units;
        if (rowCount < wanted && left >= load.decoderWidth + 3 + kBudgetSlackUnits) {
            load.firstPaddedRow = firstRow + rowCount;
        }
    }
    // Padding of a picture whose height is not known is not kept.
    if (load.untilDataEnds && load.firstPaddedRow >= 0 && load.firstPaddedRow <= firstRow) {
        return kStopAtDataEnd;
    }

    const int64_t end = int64_t(firstRow) + rowCount;
    if (load.image) {
        if (const int32_t kept =
                KeepRows(*load.image, at, load.rowOffset + firstRow, rowCount, load.untilDataEnds);
            kept != QFAX_OK) {
            return kept;
        }
    }
    load.rowsDelivered = int32_t(std::max<int64_t>(load.rowsDelivered, end));
    if (load.untilDataEnds && load.firstPaddedRow >= 0) return kStopAtDataEnd;
    return QFAX_OK;
}

// How a load of known height went: the first damage the decoder reported
// (else the status word the driver left), and the rows of white padding.
LoadOutcome OutcomeOf(const LoadContext& load, int32_t finalStatus, int32_t height) {
    LoadOutcome outcome;
    outcome.statusWord = load.damage != QFAX_OK ? load.damage : finalStatus;
    const int32_t decoded =
        load.firstPaddedRow >= 0 ? load.firstPaddedRow : std::min(load.rowsDelivered, height);
    outcome.paddedLines = std::max(0, height - decoded);
    if (outcome.paddedLines > 0 && outcome.statusWord == QFAX_OK) {
        outcome.statusWord = QFAX_STATUS_DAMAGED;
    }
    return outcome;
}

// The stored rows as they are meant to be seen: the palette the driver gave
// the bitmap decides which pixel value is black, its orientation where the
// rows go.
Image ShownPicture(Image& stored, const KernelBitmap& bitmap) {
    stored.xResolution = bitmap.xResolution;
    stored.yResolution = bitmap.yResolution;
    const bool zeroIsBlack = bitmap.paletteCount >= 2 && bitmap.palette[0] == 0 &&
                             bitmap.palette[1] == 0 && bitmap.palette[2] == 0;
    if (zeroIsBlack) InvertImage(stored);
    if (bitmap.orientation == 1) return std::move(stored);
    return OrientForDisplay(stored, bitmap.orientation);
}

KernelBitmap BitmapRecord(int32_t width, int32_t height) {
    KernelBitmap bitmap;
    std::memset(&bitmap, 0, sizeof bitmap);
    KernelSetupBitmapRecord(&bitmap, 164, width, height, 1);
    return bitmap;
}

// Row functions of a save: rows come straight from the picture held in the
// bitmap record's pixels, already 1 = black.
RowColourInfo gBlackIsOne{1};

int32_t QFAX_CALL PrepareSaveRows(KernelBitmap* bitmap, KernelBitmap** workBitmap, int32_t,
                                  uint32_t*, uint8_t** rowBuffer, int32_t, uint32_t, uint32_t,
                                  RowColourInfo** colourInfo) {
    if (!bitmap || !workBitmap || !colourInfo) return QFAX_ERR_ARGUMENT;
    *workBitmap = bitmap;
    *colourInfo = &gBlackIsOne;
    if (rowBuffer) {
        *rowBuffer = static_cast<uint8_t*>(
            KernelAllocMemory(uint32_t(std::max<int32_t>(bitmap->bytesPerRow, 1))));
        if (!*rowBuffer) return QFAX_ERR_NO_MEMORY;
    }
    return QFAX_OK;
}

int32_t QFAX_CALL ReleaseSaveRows(KernelBitmap*, KernelBitmap**, uint32_t*, uint8_t** rowBuffer,
                                  RowColourInfo**) {
    if (rowBuffer && *rowBuffer) {
        KernelFreeMemory(*rowBuffer);
        *rowBuffer = nullptr;
    }
    return QFAX_OK;
}

int32_t QFAX_CALL FetchSaveRows(KernelBitmap*, KernelBitmap* workBitmap, uint8_t* rowBuffer,
                                int32_t rowIndex, int32_t, uint32_t, uint32_t, uint32_t,
                                RowColourInfo*) {
    if (!workBitmap || !rowBuffer || !workBitmap->pixels || rowIndex < 0 ||
        rowIndex >= workBitmap->height) {
        return QFAX_ERR_ARGUMENT;
    }
    std::memcpy(rowBuffer, workBitmap->pixels + size_t(rowIndex) * size_t(workBitmap->bytesPerRow),
                size_t(workBitmap->bytesPerRow));
    return QFAX_OK;
}

// The bitmap record of a picture to save: its pixels are the picture's rows.
KernelBitmap SaveBitmap(const Image& image) {
    KernelBitmap bitmap = BitmapRecord(image.width, image.height);
    bitmap.bytesPerRow = int32_t(image.stride);
    bitmap.pixels = const_cast<uint8_t*>(image.rows.data());
    bitmap.orientation = 1;
    bitmap.xResolution = image.xResolution;
    bitmap.yResolution = image.yResolution;
    return bitmap;
}

// A load request that hands the lines to ReceiveLines with `load` as its
// user data; status 1 until the driver notes damage.
void FillLoadRequest(LoadRequest& request, const char* name, KernelBitmap* bitmap,
                     LoadContext* load, FileDetails* details, FaxStreamDesc* desc) {
    std::memset(&request, 0, sizeof request);
    request.fileName = name;
    request.bitmap = bitmap;
    request.callback = &ReceiveLines;
    request.userData = reinterpret_cast<intptr_t>(load);
    request.fileDetails = details;
    request.streamDesc = desc;
    request.status = QFAX_OK;
}

SaveRequest SaveRequestFor(const std::string& path, KernelBitmap* bitmap, const SaveChoice& choice,
                           SaveOptions* options) {
    SaveRequest request;
    std::memset(&request, 0, sizeof request);
    request.fileName = path.c_str();
    request.bitmap = bitmap;
    request.bitsPerPixel = 1;
    request.formatCode = choice.formatCode;
    request.PrepareSaveRows = &PrepareSaveRows;
    request.ReleaseSaveRows = &ReleaseSaveRows;
    request.FetchSaveRows = &FetchSaveRows;
    options->saveFlags = choice.lsbFirst ? QFAX_SAVEFLAG_LSB_FIRST : 0;
    request.options = options;
    return request;
}

void PutLittle16(uint8_t* at, uint32_t value) {
    at[0] = uint8_t(value);
    at[1] = uint8_t(value >> 8);
}

// A byte with its bits in the other order.
uint8_t ReversedBits(uint8_t byte) {
    uint8_t reversed = 0;
    for (int i = 0; i < 8; ++i) reversed = uint8_t(reversed | (((byte >> i) & 1) << (7 - i)));
    return reversed;
}

// A kernel memory file that reads a block the caller keeps.
struct KernelMemoryFile {
    int32_t memory = -1;
    int32_t handle = -1;
    KernelMemoryFile(const uint8_t* bytes, size_t size) {
        if (size > 0x7FFFFFFF ||
            KernelOpenMemoryFile(&memory, &handle, KERNEL_MEMORY_READ,
                                 reinterpret_cast<intptr_t>(bytes), intptr_t(size)) != 1) {
            memory = handle = -1;
        }
    }
    ~KernelMemoryFile() {
        if (memory == -1) return;
        uint32_t size = 0;
        void* block = nullptr;
        KernelCloseMemoryFile(memory, &size, &block);
    }
    KernelMemoryFile(const KernelMemoryFile&) = delete;
    KernelMemoryFile& operator=(const KernelMemoryFile&) = delete;
};

// Runs a save into a memory block: `save` codes into the kernel memory file
// it is given, and tells how many bytes it wrote. The first block is a
// guess; when the coded data outgrows it, the memory file tells how much a
// second pass needs. `coded` ends where the codec's output ends.
//
// The block reads as zeros where nothing was written (a save may skip
// bytes), and is taken from calloc, which hands out fresh memory as it
// comes from the system, untouched: the guess is twice the packed picture,
// most of which a save never reaches, and writing zeros over all of it made
// a page fault for every 4 KiB.
std::string SaveIntoMemory(uint64_t capacity,
                           const std::function<int32_t(int32_t, uint64_t&)>& save,
                           std::vector<uint8_t>& coded) {
    for (int pass = 0; pass < 2; ++pass) {
        if (capacity > 0x7FFFFFFF) return "coded picture would exceed 2 GiB";
        const std::unique_ptr<uint8_t, decltype(&std::free)> block(
            static_cast<uint8_t*>(std::calloc(std::max<size_t>(size_t(capacity), 1), 1)),
            &std::free);
        if (!block) return StatusMessage(QFAX_ERR_NO_MEMORY);
        int32_t memory = -1, handle = -1;
        if (KernelOpenMemoryFile(&memory, &handle, KERNEL_MEMORY_WRITE, intptr_t(capacity),
                                 reinterpret_cast<intptr_t>(block.get())) != 1) {
            return StatusMessage(QFAX_ERR_NO_MEMORY);
        }
        uint64_t written = 0;
        const int32_t status = save(handle, written);
        uint32_t needed = 0;
        void* address = block.get();
        KernelCloseMemoryFile(memory, &needed, &address);
        if (status != QFAX_OK) return StatusMessage(status);
        if (needed <= capacity) {
            if (written > capacity) return "codec reported more output than it wrote";
            try {
                coded.assign(block.get(), block.get() + written);
            } catch (const std::bad_alloc&) {
                return StatusMessage(QFAX_ERR_NO_MEMORY);
            }
            return {};
        }
        if (pass == 1) return "coded pieces did not fit in memory";
        capacity = needed;
    }
    return {};
}

// A stream description for the raw probe: the fields given, -1 for the rest.
FaxStreamDesc ProbeDescription(const RawDescription& given) {
    FaxStreamDesc desc;
    std::memset(&desc, 0, sizeof desc);
    desc.formatCode = given.formatCode;
    desc.width = given.width;
    desc.height = given.height;
    desc.bitsPerPixel = 1;
    desc.xResolution = given.xResolution;
    desc.yResolution = given.yResolution;
    desc.faxFlags = kFaxFlagTopDown | (given.lsbFirst ? QFAX_FAXFLAG_LSB_FIRST : 0);
    return desc;
}

// What the raw probe answered, from its result and the stream description it
// completed (given a height, it leaves it as given). Every reading of the
// probe's answer goes through here.
void TakeProbeAnswer(int32_t result, const FaxStreamDesc& desc, bool heightGiven,
                     uint64_t codedBytes, FileProbe& probe) {
    probe = FileProbe{};
    if (result != QFAX_OK || desc.formatCode < QFAX_FORMAT_G3_1D ||
        desc.formatCode > QFAX_FORMAT_G4) {
        probe.status = result == QFAX_OK ? 0 : result;
        return;
    }
    probe.status = QFAX_OK;
    probe.formatCode = desc.formatCode;
    probe.lsbFirst = (desc.faxFlags & QFAX_FAXFLAG_LSB_FIRST) != 0;
    probe.width = desc.width;
    probe.height = desc.height;
    probe.xResolution = desc.xResolution;
    probe.yResolution = desc.yResolution;
    probe.codedBytes = codedBytes;
    probe.heightCounted = !heightGiven;
    probe.damaged = (desc.faxFlags & QFAX_FAXFLAG_PROBE_DAMAGED) != 0;
    probe.widthGuessed = (desc.faxFlags & QFAX_FAXFLAG_PROBE_WIDTH_GUESSED) != 0;
    probe.codingGuessed = (desc.faxFlags & QFAX_FAXFLAG_PROBE_CODING_GUESSED) != 0;
}

// The raw probe of Q_LoadRawFax on coded bytes in memory.
void ProbeStream(const CodedBytes& coded, const RawDescription& given, FileProbe& probe) {
    KernelMemoryFile file(coded.data, coded.size);
    if (file.handle == -1) {
        probe = FileProbe{};
        probe.status = QFAX_ERR_NO_MEMORY;
        return;
    }
    FaxStreamDesc desc = ProbeDescription(given);
    // Without request, file details, bitmap and callback the raw loader probes.
    const int32_t result =
        Q_LoadRawFax(nullptr, file.handle, &desc, nullptr, nullptr, nullptr, 1, 0);
    TakeProbeAnswer(result, desc, given.height >= 0, coded.size, probe);
}

// The Group 4 decoder mends a line whose codes run past its end or back
// without a word. The probe, given the coding and width, counts the lines to
// the end of the block strictly: it stops at the first such line. Returns
// that count (0 when the data reads in the other bit order), or -1 when the
// probe gives none.
int32_t StrictGroup4Rows(const CodedBytes& coded, const RawDescription& description) {
    RawDescription given = description;
    given.height = -1;
    FileProbe probe;
    ProbeStream(coded, given, probe);
    if (probe.status != QFAX_OK || probe.formatCode != QFAX_FORMAT_G4 ||
        probe.width != description.width) {
        return -1;
    }
    // Data that reads in the other bit order does not read in this one.
    return probe.lsbFirst == description.lsbFirst ? probe.height : 0;
}

// Where damage begins. The codec says only that a load met damage (-62 in
// the status word), not where; the loads below find the first damaged row
// by loading the same bytes again, from a kernel memory file, asking for
// fewer rows each time, and add what the status word cannot tell: Group 4
// lines mended without a word (the probe's strict count) and a decoder that
// stopped for good before the data ended (a row of our own after the data).

// Notes damage from `row` on, unless damage was seen before it.
void NoteDamage(LoadOutcome& outcome, int32_t row) {
    if (outcome.statusWord == QFAX_OK) outcome.statusWord = QFAX_STATUS_DAMAGED;
    if (outcome.firstDamagedRow < 0 || row < outcome.firstDamagedRow) {
        outcome.firstDamagedRow = row;
    }
}

// One load of coded bytes in memory through Q_LoadRawFax: `rows` rows, or
// until the data ends when `untilDataEnds` (then `rows` is the row limit).
// The lines go into `stored` from its row `rowOffset` on (null: they are
// only counted); `layoutFlags` are the faxFlags of orientation and polarity.
// Returns the loader's result; `statusWord` receives the request's status
// word.
int32_t DecodeStream(const CodedBytes& coded, const RawDescription& description, int32_t rows,
                     bool untilDataEnds, Image* stored, LoadContext& load, KernelBitmap& bitmap,
                     int32_t& statusWord, uint32_t layoutFlags = kFaxFlagTopDown,
                     int32_t rowOffset = 0) {
    KernelMemoryFile file(coded.data, coded.size);
    if (file.handle == -1) return QFAX_ERR_NO_MEMORY;
    bitmap = BitmapRecord(description.width, rows);
    FaxStreamDesc desc;
    std::memset(&desc, 0, sizeof desc);
    desc.formatCode = description.formatCode;
    desc.width = description.width;
    desc.height = rows;
    desc.bitsPerPixel = 1;
    desc.xResolution = description.xResolution;
    desc.yResolution = description.yResolution;
    desc.dataOffset = 0;
    desc.faxFlags = layoutFlags | (description.lsbFirst ? QFAX_FAXFLAG_LSB_FIRST : 0) |
                    (description.withoutEols ? QFAX_FAXFLAG_NO_EOLS : 0);
    FileDetails details;
    std::memset(&details, 0, sizeof details);
    details.formatCode = description.formatCode;
    details.width = description.width;
    details.height = rows;
    details.bitsPerPixel = 1;
    LoadRequest request;
    load.image = stored;
    load.rowOffset = rowOffset;
    load.request = &request;
    load.askedRows = rows;
    load.decoderWidth = description.width;
    load.untilDataEnds = untilDataEnds;
    load.tagBits = description.formatCode == QFAX_FORMAT_G3_2D;
    load.watchStatus = true;
    load.watchBudget = !IsGroup3Family(description.formatCode);
    FillLoadRequest(request, "", &bitmap, &load, &details, &desc);
    const int32_t result = Q_LoadRawFax(&request, file.handle, &desc, &details, &bitmap,
                                        &ReceiveLines, 1, reinterpret_cast<intptr_t>(&load));
    statusWord = request.status;
    return result;
}

// Whether the first `rows` rows decode with no damage and no padding.
bool RowsDecodeCleanly(const CodedBytes& coded, const RawDescription& description, int32_t rows) {
    LoadContext load;
    KernelBitmap bitmap;
    int32_t status = QFAX_OK;
    const int32_t result =
        DecodeStream(coded, description, rows, false, nullptr, load, bitmap, status);
    return result == QFAX_OK && !OutcomeOf(load, status, rows).Damaged();
}

// The first row that does not decode cleanly, found by asking for fewer and
// fewer rows: the first `clean` rows are known to decode cleanly, the first
// `damaged` rows (more than `clean`) are known not to. A load that is asked
// for N rows reports damage exactly when one of them is damaged or missing,
// wherever its calls to the decoder end.
int32_t FirstDamagedRow(const CodedBytes& coded, const RawDescription& description, int32_t clean,
                        int32_t damaged) {
    while (damaged - clean > 1) {
        const int32_t middle = clean + (damaged - clean) / 2;
        if (RowsDecodeCleanly(coded, description, middle)) {
            clean = middle;
        } else {
            damaged = middle;
        }
    }
    return clean;
}

// The first damaged row of a load of known height that reported damage; the
// rows of padding are damaged, and the damage may begin before them.
int32_t LocateDamage(const CodedBytes& coded, const RawDescription& description,
                     const LoadOutcome& outcome) {
    const int32_t height = description.height;
    int32_t damaged = height;
    if (outcome.paddedLines > 0 && outcome.paddedLines < height) {
        const int32_t firstPadded = height - outcome.paddedLines;
        if (!RowsDecodeCleanly(coded, description, firstPadded + 1)) damaged = firstPadded + 1;
    } else if (outcome.paddedLines >= height) {
        damaged = 1;
    }
    return FirstDamagedRow(coded, description, 0, damaged);
}

// What the probe counted of the same bytes, read in the same coding, bit
// order and width, for LoadCoded: the lines of its strict count (Group 4:
// those before the first line the decoder mends without a word; Group 3:
// every line), and whether it read the page to its end without damage.
struct ProbeCount {
    int32_t lines = -1;  // -1: none made
    bool clean = false;
    bool toMake = false;  // none made yet: LoadCoded makes the Group 4 count itself
};
const ProbeCount kNoCount{};
const ProbeCount kCountGroup4{-1, false, true};

// The count of a probe's answer that recognised the bytes as described;
// none when the probe was given a height (then it counts no further).
ProbeCount CountOf(const FileProbe& answer) {
    if (!answer.heightCounted) return kNoCount;
    return {answer.height, !answer.damaged, false};
}

// One white row coded by our encoder (Q_SaveRawFax into a kernel memory
// file) in the coding, width and bit order of a description, closing codes
// included; empty when it cannot be made.
std::vector<uint8_t> CodedWhiteRow(const RawDescription& description) {
    const Image row = MakeImage(description.width, 1);
    // A white row takes a few codes; the closing codes a few bytes more.
    std::vector<uint8_t> block(size_t(description.width) / 4 + 64, 0);
    int32_t memory = -1, handle = -1;
    if (KernelOpenMemoryFile(&memory, &handle, KERNEL_MEMORY_WRITE, intptr_t(block.size()),
                             reinterpret_cast<intptr_t>(block.data())) != 1) {
        return {};
    }
    KernelBitmap bitmap = SaveBitmap(row);
    SaveOptions options{};
    SaveChoice choice;
    choice.formatCode = description.formatCode;
    choice.lsbFirst = description.lsbFirst;
    SaveRequest request = SaveRequestFor("", &bitmap, choice, &options);
    uint32_t total = 0;
    const int32_t status =
        Q_SaveRawFax(&request, handle, &bitmap, 1, choice.formatCode, 0, 0, 0, &total,
                     (choice.lsbFirst ? 1u : 0u) | kEncoderFlagByteEnd, nullptr, 0);
    uint32_t size = 0;
    void* address = block.data();
    KernelCloseMemoryFile(memory, &size, &address);
    if (status != QFAX_OK || total > block.size()) return {};
    block.resize(total);
    return block;
}

// Rows a load of unknown height gives before the data ends.
int32_t RowsToDataEnd(const CodedBytes& coded, const RawDescription& description) {
    LoadContext load;
    KernelBitmap bitmap;
    int32_t status = QFAX_OK;
    const int32_t result =
        DecodeStream(coded, description, kUnknownHeightRows, true, nullptr, load, bitmap, status);
    if (result != QFAX_OK && result != kStopAtDataEnd) return -1;
    return load.firstPaddedRow >= 0 ? load.firstPaddedRow : load.rowsDelivered;
}

// A decoder that meets a code it cannot get past (an extension code in a
// two-dimensional line) stops there for good, and with the height unknown
// its load ends the way it ends where the data does. Whether decoding went
// on to the end shows when a white row of our own follows the data, behind
// an EOFB for the codings of blocks (which also closes a line left open): a
// decoder that reaches the end decodes it as one row more. One-dimensional
// lines hold no code that stops the decoder: they get no such row (empty).
std::vector<uint8_t> WithWhiteRowAfter(const CodedBytes& coded, const RawDescription& description) {
    if (description.formatCode == QFAX_FORMAT_G3_1D ||
        description.formatCode == QFAX_FORMAT_MH_ALIGNED) {
        return {};
    }
    const std::vector<uint8_t> row = CodedWhiteRow(description);
    if (row.empty()) return {};
    std::vector<uint8_t> extended(coded.data, coded.data + coded.size);
    if (description.formatCode == QFAX_FORMAT_G4 ||
        description.formatCode == QFAX_FORMAT_G3_2D_NOEOL) {
        // EOFB: two EOLs, 000000000001 000000000001.
        for (const uint8_t byte : {0x00, 0x10, 0x01}) {
            extended.push_back(description.lsbFirst ? ReversedBits(byte) : byte);
        }
    }
    extended.insert(extended.end(), row.begin(), row.end());
    return extended;
}

// The damage of data of unknown height that decoded to `rows` rows: a
// status that came with them, or a decoder that stopped before the end.
// Most often one load of the rows and the white row after them shows both
// clean; only when it does not is each looked for alone.
//
// Group 4 data is read more strictly by the probe than by the decoder:
// every code that the decoder reports as damage, and every code it cannot
// get past, the probe counts as damage, as it does the lines the decoder
// mends without a word, and the page ends for both at its EOFB or the end
// of the data. Where the probe read the page to its end without damage in
// as many lines as the load gave, the rows decoded cleanly (a status that
// came with them was the EOFB's) and the decoder went on to the end, and
// neither is looked for: that would take another decode of the page, or
// two. (Group 3 pages end where the two read their end codes differently:
// a page whose RTC is damaged reads cleanly to the probe, while the
// decoder stops in it.)
void CheckUnknownHeight(const CodedBytes& coded, const RawDescription& description, int32_t rows,
                        bool statusInRows, const ProbeCount& count, LoadOutcome& outcome) {
    if (description.formatCode == QFAX_FORMAT_G4 && count.clean && count.lines == rows) return;
    RawDescription known = description;
    known.height = rows;
    const std::vector<uint8_t> extended = WithWhiteRowAfter(coded, description);
    if (!statusInRows && extended.empty()) return;
    if (!extended.empty()) {
        RawDescription more = description;
        more.height = rows + 1;
        if (RowsDecodeCleanly(CodedBytes(extended), more, rows + 1)) return;
    }
    if (statusInRows && !RowsDecodeCleanly(coded, known, rows)) {
        NoteDamage(outcome, FirstDamagedRow(coded, known, 0, rows));
    }
    if (!extended.empty()) {
        RawDescription open = description;
        open.height = -1;
        const int32_t reached = RowsToDataEnd(CodedBytes(extended), open);
        // Where the decoder stopped before the data ended, the rest of
        // the page is lost: damaged from there.
        if (reached >= 0 && reached <= rows) NoteDamage(outcome, rows);
    }
}

// Decodes coded bytes in memory into `image` (null: only the outcome).
// `count` is what the probe counted of these bytes, kCountGroup4 to make the
// Group 4 count here, or kNoCount.
std::string LoadCoded(const CodedBytes& coded, const RawDescription& description, Image* image,
                      LoadOutcome& outcome, const ProbeCount& count) {
    outcome = LoadOutcome{};
    if (description.formatCode < 0) return "coding of the raw data is not known";
    if (description.width < 1) return "width of the raw data is not known";
    const bool untilDataEnds = description.height < 0;
    const int32_t height = untilDataEnds ? kUnknownHeightRows : description.height;
    if (std::string error = CheckPictureSize(description.width, untilDataEnds ? 1 : height);
        !error.empty()) {
        return error;
    }
    Image stored = MakeImage(description.width, untilDataEnds || !image ? 0 : height);
    // Room for as many rows as the probe counted, so that the picture does
    // not move as it grows.
    if (untilDataEnds && image && count.lines > 0 &&
        CheckPictureSize(description.width, count.lines).empty()) {
        try {
            stored.rows.reserve(size_t(count.lines) * stored.stride);
        } catch (const std::bad_alloc&) {
            return StatusMessage(QFAX_ERR_NO_MEMORY);
        }
    }
    LoadContext load;
    KernelBitmap bitmap;
    int32_t status = QFAX_OK;
    const int32_t result = DecodeStream(coded, description, height, untilDataEnds,
                                        image ? &stored : nullptr, load, bitmap, status);
    if (result == kStopTooLarge) {
        return CheckPictureSize(description.width, int64_t(load.rowsDelivered) + 1) +
               "; give --height to decode the first rows";
    }
    if (result != QFAX_OK && result != kStopAtDataEnd) return StatusMessage(result);
    if (untilDataEnds) {
        // Where the data ends is the picture's end, not damage; what the
        // decoder makes of the end codes cannot be told from damage.
        const int32_t rows = load.firstPaddedRow >= 0 ? load.firstPaddedRow : load.rowsDelivered;
        stored.height = std::min(rows, stored.height);
        stored.rows.resize(size_t(stored.height) * stored.stride);
        outcome.rowLimitReached = load.firstPaddedRow < 0 && load.rowsDelivered >= height;
        // A status that came with decoded lines may have been written past
        // the last of them, by the end codes: the rows themselves tell.
        if (rows > 0 && !outcome.rowLimitReached) {
            CheckUnknownHeight(coded, description, rows, load.statusInRows, count, outcome);
        }
    } else {
        outcome = OutcomeOf(load, status, height);
        if (outcome.Damaged()) outcome.firstDamagedRow = LocateDamage(coded, description, outcome);
    }
    if (description.formatCode == QFAX_FORMAT_G4 && (count.toMake || count.lines >= 0)) {
        const int32_t decoded =
            untilDataEnds
                ? std::max(0, load.firstPaddedRow >= 0 ? load.firstPaddedRow : load.rowsDelivered)
                : height - outcome.paddedLines;
        const int32_t strict = count.toMake ? StrictGroup4Rows(coded, description) : count.lines;
        if (strict >= 0 && strict < decoded) NoteDamage(outcome, strict);
    }
    if (image) *image = ShownPicture(stored, bitmap);
    return {};
}

// The coded bytes of piece `index` of a TIFF page, as far as the block holds them.
CodedBytes PieceBytes(CodedBytes block, const TiffPage& page, size_t index) {
    const uint64_t offset = std::min<uint64_t>(page.offsets[index], block.size);
    const uint64_t count = std::min<uint64_t>(page.byteCounts[index], block.size - offset);
    return CodedBytes(block.data + offset, size_t(count));
}

// The first damaged row and the rows of padding of a TIFF page whose load
// reported damage: each coded strip or tile is decoded again alone, from its
// own bytes. In a row of tiles the padding of its most padded tile counts.
std::string LocateTiffDamage(CodedBytes block, const TiffPage& page, LoadOutcome& outcome) {
    const uint64_t across = (uint64_t(page.width) + page.pieceWidth - 1) / page.pieceWidth;
    const uint64_t down = (uint64_t(page.height) + page.pieceHeight - 1) / page.pieceHeight;
    int32_t firstDamaged = -1;
    int64_t padded = 0;
    for (uint64_t row = 0; row < down; ++row) {
        const int32_t top = int32_t(row * page.pieceHeight);
        int32_t rows = std::min<int32_t>(int32_t(page.pieceHeight), page.height - top);
        int32_t rowDamage = -1;
        int32_t rowPadding = 0;
        bool last = false;
        for (uint64_t column = 0; column < across; ++column) {
            const uint64_t index = row * across + column;
            if (index >= page.offsets.size()) break;
            // The last strip of a layout with fewer strips than the height
            // needs yields every row that remains.
            if (across == 1 && index + 1 == page.offsets.size()) {
                rows = page.height - top;
                last = true;
            }
            const CodedBytes bytes = PieceBytes(block, page, index);
            RawDescription piece;
            piece.formatCode = page.formatCode;
            piece.width = int32_t(page.pieceWidth);
            piece.height = rows;
            piece.lsbFirst = page.lsbFirst;
            piece.withoutEols = page.withoutEols;
            LoadOutcome pieceOutcome;
            if (!LoadCoded(bytes, piece, nullptr, pieceOutcome, kCountGroup4).empty()) {
                continue;
            }
            if (!pieceOutcome.Damaged()) continue;
            const int32_t at = std::max(0, pieceOutcome.firstDamagedRow);
            rowDamage = rowDamage < 0 ? at : std::min(rowDamage, at);
            rowPadding = std::max(rowPadding, pieceOutcome.paddedLines);
        }
        if (rowDamage >= 0 && firstDamaged < 0) firstDamaged = top + rowDamage;
        padded += rowPadding;
        if (last) break;
    }
    outcome.firstDamagedRow = firstDamaged;
    if (firstDamaged >= 0) outcome.paddedLines = int32_t(std::min<int64_t>(padded, page.height));
    return {};
}

// A TIFF page of coded strips (not tiles), each strip decoded as headerless
// data of its rows through Q_LoadRawFax, straight into the picture: the
// tiled loader takes the same lines through a bitmap of its own, expanded
// and taken back to runs (for a text page, 495 KB more to fill and read).
// False, with `image` untouched, when the page is laid out otherwise or a
// strip meets damage: the tiled load then makes the page, and its damage
// report.
bool LoadStripsAsRaw(CodedBytes block, const TiffPage& page, Image& image) {
    if (page.tiled || page.compression == COMPRESSION_NONE || page.formatCode == 0 ||
        page.pieceHeight == 0 || page.width < 1 || page.height < 1 ||
        page.pieceWidth != uint32_t(page.width)) {
        return false;
    }
    const uint64_t strips = (uint64_t(page.height) + page.pieceHeight - 1) / page.pieceHeight;
    if (page.offsets.size() != strips || !CheckPictureSize(page.width, page.height).empty()) {
        return false;
    }
    Image stored = MakeImage(page.width, page.height);
    const uint32_t layoutFlags =
        OrientationFlag(page.orientation) | (page.minIsBlack ? QFAX_FAXFLAG_POLARITY : 0);
    KernelBitmap bitmap;
    for (size_t strip = 0; strip < page.offsets.size(); ++strip) {
        const int32_t top = int32_t(strip * page.pieceHeight);
        RawDescription piece;
        piece.formatCode = page.formatCode;
        piece.width = page.width;
        piece.height = std::min<int32_t>(int32_t(page.pieceHeight), page.height - top);
        piece.lsbFirst = page.lsbFirst;
        piece.withoutEols = page.withoutEols;
        piece.xResolution = page.xResolution;
        piece.yResolution = page.yResolution;
        LoadContext load;
        int32_t status = QFAX_OK;
        const int32_t result = DecodeStream(PieceBytes(block, page, strip), piece, piece.height,
                                            false, &stored, load, bitmap, status, layoutFlags, top);
        if (result != QFAX_OK || OutcomeOf(load, status, piece.height).Damaged()) return false;
    }
    image = ShownPicture(stored, bitmap);
    return true;
}

}  // namespace

bool ReadFaxHeader(CodedBytes bytes, FaxHeader& header) {
    if (bytes.size < 20 || bytes.data[0] != 0xDC || bytes.data[1] != 0xDC || bytes.data[2] != 0 ||
        bytes.data[3] != 0) {
        return false;
    }
    auto little16 = [&](size_t at) { return int32_t(bytes.data[at] | (bytes.data[at + 1] << 8)); };
    header.height = little16(6);
    header.width = little16(8);
    header.formatCode = bytes.data[12] == 2 ? QFAX_FORMAT_G3_1D : QFAX_FORMAT_G4;
    header.lsbFirst = bytes.data[13] == 0;
    header.yResolution = little16(16);
    header.xResolution = little16(18);
    return true;
}

std::vector<uint8_t> MakeFaxHeader(const FaxHeader& header) {
    std::vector<uint8_t> bytes(kHeaderedDataOffset, 0);
    bytes[0] = bytes[1] = 0xDC;
    PutLittle16(&bytes[6], uint32_t(std::clamp(header.height, 0, 65535)));
    PutLittle16(&bytes[8], uint32_t(std::clamp(header.width, 0, 65535)));
    bytes[12] = header.formatCode == QFAX_FORMAT_G3_1D ? 2 : 4;
    bytes[13] = header.lsbFirst ? 0 : 1;
    PutLittle16(&bytes[16], uint32_t(std::clamp(header.yResolution, 0, 65535)));
    PutLittle16(&bytes[18], uint32_t(std::clamp(header.xResolution, 0, 65535)));
    return bytes;
}

void ReverseBitOrder(std::vector<uint8_t>& bytes) {
    static const auto kReversed = [] {
        std::array<uint8_t, 256> table{};
        for (int value = 0; value < 256; ++value)
            table[size_t(value)] = ReversedBits(uint8_t(value));
        return table;
    }();
    for (uint8_t& byte : bytes) byte = kReversed[byte];
}

const std::vector<CodingName>& CodingNames() {
    // clang-format off
    static const std::vector<CodingName> names = {
        {"g3", QFAX_FORMAT_G3_1D},
        {"g3-2d", QFAX_FORMAT_G3_2D},
        {"g4", QFAX_FORMAT_G4},
        {"g3-2d-noeol", QFAX_FORMAT_G3_2D_NOEOL},
        {"mh", QFAX_FORMAT_MH_ALIGNED},
    };
    // clang-format on
    return names;
}

std::string CodingNameOf(int32_t formatCode) {
    for (const CodingName& coding : CodingNames()) {
        if (coding.formatCode == formatCode) return coding.name;
    }
    return "format " + std::to_string(formatCode);
}

std::string ProbeCodedBytes(const uint8_t* bytes, size_t size, const RawDescription& given,
                            FileProbe& probe) {
    ProbeStream(CodedBytes(bytes, size), given, probe);
    return probe.status == QFAX_ERR_NO_MEMORY ? StatusMessage(QFAX_ERR_NO_MEMORY) : std::string();
}

std::string LoadRawPage(const uint8_t* bytes, size_t size, RawDescription& description,
                        bool widthGiven, const FileProbe* asked, Image& image, LoadOutcome& outcome,
                        std::string& notPage, FileProbe* answered) {
    image = Image{};
    outcome = LoadOutcome{};
    notPage.clear();
    if (answered) *answered = FileProbe{};
    const CodedBytes coded(bytes, size);
    const bool heightGiven = description.height >= 0;
    ProbeCount count = kNoCount;
    std::string doubt;
    // The probe reads 66 with EOLs only.
    if (description.formatCode >= QFAX_FORMAT_G3_1D && description.formatCode <= QFAX_FORMAT_G4 &&
        !description.withoutEols) {
        RawDescription given = description;
        given.width = widthGiven ? description.width : -1;
        given.height = -1;
        // An answer had with the height given counted no further: it does
        // for these bytes unless it met damage in Group 4 data, whose
        // strict count is then needed.
        FileProbe answer;
        if (asked &&
            (asked->heightCounted || !asked->damaged || description.formatCode != QFAX_FORMAT_G4)) {
            answer = *asked;
        } else {
            ProbeStream(coded, given, answer);
        }
        if (answer.status == QFAX_ERR_NO_MEMORY) return StatusMessage(QFAX_ERR_NO_MEMORY);
        if (answered) *answered = answer;
        const bool recognised = answer.status == QFAX_OK &&
                                answer.formatCode == description.formatCode &&
                                answer.lsbFirst == description.lsbFirst &&
                                (!widthGiven || answer.width == description.width);
        if (recognised) {
            description.width = answer.width;
            count = CountOf(answer);
        } else {
            // How the data does read, if the probe knows: another width or
            // the other bit order.
            FileProbe other = answer;
            if (widthGiven && answer.status != QFAX_OK) {
                given.width = -1;
                ProbeStream(coded, given, other);
            }
            const bool readsOtherwise =
                other.status == QFAX_OK && other.formatCode == description.formatCode;
            const std::string readsAs = readsOtherwise ? ReadingText(CodingNameOf(other.formatCode),
                                                                     other.lsbFirst, other.width)
                                                       : std::string();
            const std::string reading =
                ReadingText(CodingNameOf(description.formatCode), description.lsbFirst,
                            widthGiven ? description.width : -1);
            // Without a width given the probe's is all there is to go by. A
            // reading in the other bit order, or Group 3 lines (which add up
            // to their width) read at another width, shows the description
            // wrong; Group 4 data with a white margin reads at any wider
            // width too, so there the width given stands.
            const bool shownWrong = readsOtherwise && (other.lsbFirst != description.lsbFirst ||
                                                       description.formatCode != QFAX_FORMAT_G4);
            if ((!widthGiven && !heightGiven) || shownWrong) {
                notPage = NotAPageMessage(reading, readsAs, !readsOtherwise);
                return {};
            }
            doubt = NotRecognisedMessage(reading, readsAs);
        }
    }
    if (std::string error = LoadCoded(coded, description, &image, outcome, count); !error.empty()) {
        return error;
    }
    outcome.doubt = doubt;
    if (image.height == 0) {
        notPage = "no coded lines found (is the coding or width right?)";
    } else if (outcome.firstDamagedRow == 0) {
        notPage = NotAPageMessage(ReadingText(CodingNameOf(description.formatCode),
                                              description.lsbFirst, description.width),
                                  {}, false);
    }
    if (!notPage.empty()) {
        image = Image{};
        outcome = LoadOutcome{};
    }
    return {};
}

std::string LoadTiffPageData(CodedBytes block, const TiffPage& page, Image& image,
                             LoadOutcome& outcome) {
    outcome = LoadOutcome{};
    if (LoadStripsAsRaw(block, page, image)) return {};
    KernelMemoryFile file(block.data, block.size);
    if (file.handle == -1) return StatusMessage(QFAX_ERR_NO_MEMORY);

    std::vector<uint32_t> offsets = page.offsets;
    std::vector<uint32_t> byteCounts = page.byteCounts;
    // Uncompressed pieces are handed to the loader as raw tiles.
    std::vector<uint8_t> rawFlags;
    if (page.compression == COMPRESSION_NONE) rawFlags.assign(offsets.size(), 1);
    TileLayout layout{page.pieceWidth, page.pieceHeight, offsets.data(), byteCounts.data(),
                      uint32_t(offsets.size())};

    Image stored = MakeImage(page.width, page.height);
    KernelBitmap bitmap = BitmapRecord(page.width, page.height);
    FaxStreamDesc desc;
    std::memset(&desc, 0, sizeof desc);
    desc.formatCode = page.formatCode == 0 ? QFAX_FORMAT_G4 : page.formatCode;
    desc.width = page.width;
    desc.height = page.height;
    desc.bitsPerPixel = 1;
    desc.xResolution = page.xResolution;
    desc.yResolution = page.yResolution;
    desc.dataOffset = 0;
    desc.faxFlags = OrientationFlag(page.orientation) |
                    (page.minIsBlack ? QFAX_FAXFLAG_POLARITY : 0) |
                    (page.lsbFirst ? QFAX_FAXFLAG_LSB_FIRST : 0) |
                    (page.withoutEols ? QFAX_FAXFLAG_NO_EOLS : 0);
    FileDetails details;
    std::memset(&details, 0, sizeof details);
    details.formatCode = desc.formatCode;
    details.width = page.width;
    details.height = page.height;
    details.bitsPerPixel = 1;
    LoadRequest request;
    LoadContext load;
    load.image = &stored;
    load.request = &request;
    load.askedRows = page.height;
    load.decoderWidth = int32_t(page.pieceWidth);
    FillLoadRequest(request, "", &bitmap, &load, &details, &desc);

    const int32_t result = Q_LoadTiledFax(&request, file.handle, &desc, &layout, &details, &bitmap,
                                          &ReceiveLines, 1, reinterpret_cast<intptr_t>(&load),
                                          rawFlags.empty() ? nullptr : rawFlags.data());
    if (result != QFAX_OK) return StatusMessage(result);
    outcome.statusWord = request.status;
    outcome.paddedLines = page.height - std::min(load.rowsDelivered, page.height);
    if (outcome.paddedLines > 0 && outcome.statusWord == QFAX_OK) {
        outcome.statusWord = QFAX_STATUS_DAMAGED;
    }
    if (outcome.Damaged() && page.compression != COMPRESSION_NONE) {
        if (std::string error = LocateTiffDamage(block, page, outcome); !error.empty()) {
            return error;
        }
    }
    image = ShownPicture(stored, bitmap);
    return {};
}

std::string LoadHeaderedData(CodedBytes file, std::optional<bool> lsbFirst, Image& image,
                             LoadOutcome& outcome) {
    outcome = LoadOutcome{};
    FaxHeader header;
    if (!ReadFaxHeader(file, header)) return "not a headered fax file";
    if (std::string error = CheckPictureSize(header.width, header.height); !error.empty()) {
        return "header says: " + error;
    }
    RawDescription stream;
    stream.formatCode = header.formatCode;
    stream.width = header.width;
    stream.height = header.height;
    stream.lsbFirst = lsbFirst.value_or(header.lsbFirst);
    stream.xResolution = header.xResolution;
    stream.yResolution = header.yResolution;
    const size_t offset = std::min<size_t>(file.size, kHeaderedDataOffset);
    return LoadCoded(CodedBytes(file.data + offset, file.size - offset), stream, &image, outcome,
                     kCountGroup4);
}

std::string EncodeRawData(const Image& image, const SaveChoice& choice, bool header,
                          std::vector<uint8_t>& out) {
    out.clear();
    if (header && choice.formatCode != QFAX_FORMAT_G3_1D && choice.formatCode != QFAX_FORMAT_G4) {
        return "a headered fax file holds g3 or g4 coding only";
    }
    if (header && (image.width > 65535 || image.height > 65535)) {
        return "a headered fax file holds at most 65535 x 65535 pixels";
    }
    KernelBitmap bitmap = SaveBitmap(image);
    SaveOptions options{};
    SaveRequest request = SaveRequestFor("", &bitmap, choice, &options);
    std::vector<uint8_t> coded;
    const uint64_t guess = uint64_t(image.stride) * uint64_t(image.height) * 2 + 4096;
    std::string error = SaveIntoMemory(
        guess,
        [&](int32_t handle, uint64_t& written) {
            uint32_t total = 0;
            const int32_t status =
                Q_SaveRawFax(&request, handle, &bitmap, 1, choice.formatCode, 0, 0, 0, &total,
                             (choice.lsbFirst ? 1u : 0u) | kEncoderFlagByteEnd, nullptr, 0);
            written = total;
            return status;
        },
        coded);
    if (!error.empty()) return error;
    if (header) {
        FaxHeader fields;
        fields.formatCode = choice.formatCode;
        fields.lsbFirst = choice.lsbFirst;
        fields.width = image.width;
        fields.height = image.height;
        fields.xResolution = image.xResolution;
        fields.yResolution = image.yResolution;
        out = MakeFaxHeader(fields);
        out.insert(out.end(), coded.begin(), coded.end());
    } else {
        out = std::move(coded);
    }
    return {};
}

uint16_t TiffCompressionOf(int32_t formatCode) {
    switch (formatCode) {
        case QFAX_FORMAT_G3_1D:
        case QFAX_FORMAT_G3_2D:
            return COMPRESSION_CCITTFAX3;
        case QFAX_FORMAT_G4:
            return COMPRESSION_CCITTFAX4;
        case QFAX_FORMAT_MH_ALIGNED:
            return COMPRESSION_CCITTRLE;
        default:
            return 0;
    }
}

std::string EncodePieces(const Image& image, const SaveChoice& choice, uint32_t pieceRows,
                         uint32_t tileWidth, uint32_t tileHeight, TiffPage& page,
                         std::vector<uint8_t>& coded) {
    page = TiffPage{};
    page.compression = TiffCompressionOf(choice.formatCode);
    if (page.compression == 0) return "TIFF holds g3, g3-2d, g4 or mh coding only";
    page.formatCode = choice.formatCode;
    // Our Group 3 lines end in byte-aligned EOLs.
    page.byteAligned = true;
    page.width = image.width;
    page.height = image.height;
    page.lsbFirst = choice.lsbFirst;
    page.xResolution = image.xResolution;
    page.yResolution = image.yResolution;
    page.tiled = tileWidth != 0;
    page.pieceWidth = page.tiled ? tileWidth : uint32_t(image.width);
    page.pieceHeight = page.tiled
                           ? tileHeight
                           : std::min<uint32_t>(pieceRows == 0 ? uint32_t(image.height) : pieceRows,
                                                uint32_t(image.height));
    if (page.pieceWidth == 0 || page.pieceHeight == 0) return "strip or tile size is 0";
    const uint64_t across = (uint64_t(image.width) + page.pieceWidth - 1) / page.pieceWidth;
    const uint64_t down = (uint64_t(image.height) + page.pieceHeight - 1) / page.pieceHeight;
    const uint64_t pieces = across * down;
    if (pieces > (1u << 24)) return "too many strips or tiles";
    page.offsets.assign(size_t(pieces), 0);
    page.byteCounts.assign(size_t(pieces), 0);

    KernelBitmap bitmap = SaveBitmap(image);
    SaveOptions options{};
    SaveRequest request = SaveRequestFor("", &bitmap, choice, &options);
    const uint32_t encoderFlags = (choice.lsbFirst ? 1u : 0u) | kEncoderFlagByteEnd;
    const uint64_t guess = uint64_t(image.stride) * uint64_t(image.height) * 2 + pieces * 32 + 4096;
    std::string error = SaveIntoMemory(
        guess,
        [&](int32_t handle, uint64_t& written) {
            TileLayout layout{page.pieceWidth, page.pieceHeight, page.offsets.data(),
                              page.byteCounts.data(), uint32_t(pieces)};
            uint32_t total = 0;
            const int32_t status = Q_SaveTiledFax(&request, handle, &bitmap, &layout, nullptr, 0, 1,
                                                  choice.formatCode, 0, 0, 0, &total, encoderFlags);
            written = 0;
            for (size_t piece = 0; piece < page.offsets.size(); ++piece) {
                written = std::max<uint64_t>(
                    written, uint64_t(page.offsets[piece]) + page.byteCounts[piece]);
            }
            return status;
        },
        coded);
    if (!error.empty()) return error;
    for (size_t piece = 0; piece < page.offsets.size(); ++piece) {
        if (uint64_t(page.offsets[piece]) + page.byteCounts[piece] > coded.size()) {
            return "codec reported pieces outside its output";
        }
        page.codedBytes += page.byteCounts[piece];
    }
    return {};
}

}  // namespace qfax::cli
