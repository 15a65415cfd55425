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
#include <cstring>
#include <functional>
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
    Image* image = nullptr;  // rows in the order they are stored in the file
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
    }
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

    Image& image = *load.image;
    const int64_t end = int64_t(firstRow) + rowCount;
    if (load.untilDataEnds && end > image.height) {
        if (!CheckPictureSize(image.width, end).empty()) return kStopTooLarge;
        try {
            image.rows.resize(size_t(end) * image.stride, 0);
        } catch (const std::bad_alloc&) {
            return QFAX_ERR_NO_MEMORY;
        }
        image.height = int32_t(end);
    }
    for (int32_t i = 0; i < rowCount; ++i) {
        uint32_t count;
        std::memcpy(&count, at, sizeof count);
        at += sizeof count;
        const int64_t row = int64_t(firstRow) + i;
        if (row < image.height) {
            ExpandRunLine(at, count, &image.rows[size_t(row) * image.stride], image.width);
        }
        at += 2 * size_t(count);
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

int32_t FileSizeOf(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return -1;
    long size = -1;
    if (std::fseek(file, 0, SEEK_END) == 0) size = std::ftell(file);
    std::fclose(file);
    return size < 0 || size > 0x7FFFFFFF ? -1 : int32_t(size);
}

struct KernelFile {
    int32_t handle;
    explicit KernelFile(int32_t opened) : handle(opened) {}
    ~KernelFile() {
        if (handle != -1) KernelCloseFile(handle);
    }
    KernelFile(const KernelFile&) = delete;
    KernelFile& operator=(const KernelFile&) = delete;
};

// Bytes in memory read through a kernel memory file: the loaders take its
// handle as they take a file's.
struct MemoryReadFile {
    int32_t memory = -1;
    int32_t handle = -1;
    explicit MemoryReadFile(CodedBytes bytes) {
        if (bytes.size > 0x7FFFFFFF || KernelOpenMemoryFile(&memory, &handle, KERNEL_MEMORY_READ,
                                                            reinterpret_cast<intptr_t>(bytes.data),
                                                            intptr_t(bytes.size)) != 1) {
            memory = handle = -1;
        }
    }
    ~MemoryReadFile() {
        if (memory == -1) return;
        uint32_t size = 0;
        void* block = nullptr;
        KernelCloseMemoryFile(memory, &size, &block);
    }
    MemoryReadFile(const MemoryReadFile&) = delete;
    MemoryReadFile& operator=(const MemoryReadFile&) = delete;
};

// Runs a save into a memory block: `save` codes into the kernel memory file
// it is given, and tells how many bytes it wrote. The first block is a
// guess; when the coded data outgrows it, the memory file tells how much a
// second pass needs. `coded` ends where the codec's output ends.
std::string SaveIntoMemory(uint64_t capacity,
                           const std::function<int32_t(int32_t, uint64_t&)>& save,
                           std::vector<uint8_t>& coded) {
    for (int pass = 0; pass < 2; ++pass) {
        if (capacity > 0x7FFFFFFF) return "coded picture would exceed 2 GiB";
        try {
            coded.assign(size_t(capacity), 0);
        } catch (const std::bad_alloc&) {
            return StatusMessage(QFAX_ERR_NO_MEMORY);
        }
        int32_t memory = -1, handle = -1;
        if (KernelOpenMemoryFile(&memory, &handle, KERNEL_MEMORY_WRITE, intptr_t(capacity),
                                 reinterpret_cast<intptr_t>(coded.data())) != 1) {
            return StatusMessage(QFAX_ERR_NO_MEMORY);
        }
        uint64_t written = 0;
        const int32_t status = save(handle, written);
        uint32_t needed = 0;
        void* address = coded.data();
        KernelCloseMemoryFile(memory, &needed, &address);
        if (status != QFAX_OK) return StatusMessage(status);
        if (needed <= capacity) {
            if (written > capacity) return "codec reported more output than it wrote";
            coded.resize(size_t(written));
            return {};
        }
        if (pass == 1) return "coded pieces did not fit in memory";
        capacity = needed;
    }
    return {};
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
void FillLoadRequest(LoadRequest& request, const char* fileName, KernelBitmap* bitmap,
                     LoadContext* load, FileDetails* details, FaxStreamDesc* desc) {
    std::memset(&request, 0, sizeof request);
    request.fileName = fileName;
    request.bitmap = bitmap;
    request.callback = &ReceiveLines;
    request.userData = reinterpret_cast<intptr_t>(load);
    request.fileDetails = details;
    request.streamDesc = desc;
    request.status = QFAX_OK;
}

SaveRequest SaveRequestFor(KernelBitmap* bitmap, const SaveChoice& choice, SaveOptions* options) {
    SaveRequest request;
    std::memset(&request, 0, sizeof request);
    request.fileName = "";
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

// The stream description a probe starts from: what is known of the data.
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

// What the probe of headerless data answered, read in one place: a coding
// of 66, 67 or 68 is a recognition, anything else is none.
void ReadProbeAnswer(const FaxStreamDesc& desc, uint64_t codedBytes, FileProbe& probe) {
    if (desc.formatCode < QFAX_FORMAT_G3_1D || desc.formatCode > QFAX_FORMAT_G4) {
        probe.status = 0;
        return;
    }
    probe.formatCode = desc.formatCode;
    probe.lsbFirst = (desc.faxFlags & QFAX_FAXFLAG_LSB_FIRST) != 0;
    probe.codedBytes = codedBytes;
    probe.width = desc.width;
    probe.height = desc.height;
    probe.xResolution = desc.xResolution;
    probe.yResolution = desc.yResolution;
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
        for (int value = 0; value < 256; ++value) {
            int reversed = 0;
            for (int bit = 0; bit < 8; ++bit) reversed |= ((value >> bit) & 1) << (7 - bit);
            table[size_t(value)] = uint8_t(reversed);
        }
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

std::string ProbeFile(const std::string& path, const RawDescription& given, FileProbe& probe) {
    probe = FileProbe{};
    FaxStreamDesc desc = ProbeDescription(given);
    FileDetails details;
    std::memset(&details, 0, sizeof details);
    LoadRequest options;
    std::memset(&options, 0, sizeof options);
    options.fileName = path.c_str();
    options.fileDetails = &details;
    options.streamDesc = &desc;
    options.status = QFAX_OK;
    InfoRequest info{path.c_str(), &details, &options};

    probe.status = fltInfo(&info);
    if (probe.status == QFAX_ERR_OPEN_READ) return StatusMessage(QFAX_ERR_OPEN_READ);
    if (probe.status != QFAX_OK) return {};
    const int32_t fileSize = FileSizeOf(path);
    if (details.formatCode == QFAX_FORMAT_HEADERED) {
        // fltInfo names every headered file alike; the coding and bit order
        // are the header's bytes 12 and 13.
        uint8_t header[14] = {};
        FILE* file = std::fopen(path.c_str(), "rb");
        if (!file) return StatusMessage(QFAX_ERR_OPEN_READ);
        const size_t got = std::fread(header, 1, sizeof header, file);
        std::fclose(file);
        if (got != sizeof header) return StatusMessage(QFAX_ERR_SHORT_FILE);
        probe.formatCode = QFAX_FORMAT_HEADERED;
        probe.codingInHeader = header[12] == 2 ? QFAX_FORMAT_G3_1D : QFAX_FORMAT_G4;
        probe.lsbFirst = header[13] == 0;
        probe.codedBytes = fileSize > 512 ? uint64_t(fileSize - 512) : 0;
        probe.width = details.width;
        probe.height = details.height;
        probe.xResolution = details.xResolution;
        probe.yResolution = details.yResolution;
        return {};
    }
    ReadProbeAnswer(desc, fileSize > desc.dataOffset ? uint64_t(fileSize - desc.dataOffset) : 0,
                    probe);
    return {};
}

std::string ProbeRawData(CodedBytes bytes, const RawDescription& given, FileProbe& probe) {
    probe = FileProbe{};
    MemoryReadFile file(bytes);
    if (file.handle == -1) return StatusMessage(QFAX_ERR_NO_MEMORY);
    FaxStreamDesc desc = ProbeDescription(given);
    probe.status = Q_LoadRawFax(nullptr, file.handle, &desc, nullptr, nullptr, nullptr, 1, 0);
    if (probe.status != QFAX_OK) return {};
    ReadProbeAnswer(desc, bytes.size, probe);
    return {};
}

std::string LoadHeaderedFax(const std::string& path, Image& image, LoadOutcome& outcome) {
    outcome = LoadOutcome{};
    FileDetails details;
    std::memset(&details, 0, sizeof details);
    InfoRequest info{path.c_str(), &details, nullptr};
    const int32_t described = fltInfo(&info);
    if (described != QFAX_OK) return StatusMessage(described);
    if (details.formatCode != QFAX_FORMAT_HEADERED) return "not a headered fax file";
    if (std::string error = CheckPictureSize(details.width, details.height); !error.empty()) {
        return "header says: " + error;
    }
    FileProbe probe;
    if (std::string error = ProbeFile(path, RawDescription{}, probe); !error.empty()) return error;

    Image stored = MakeImage(details.width, details.height);
    KernelBitmap bitmap = BitmapRecord(details.width, details.height);
    FaxStreamDesc desc;
    std::memset(&desc, 0, sizeof desc);
    LoadRequest request;
    LoadContext load;
    load.image = &stored;
    load.request = &request;
    load.askedRows = details.height;
    load.decoderWidth = details.width;
    load.watchStatus = true;
    load.watchBudget = !IsGroup3Family(probe.codingInHeader);
    FillLoadRequest(request, path.c_str(), &bitmap, &load, &details, &desc);

    const int32_t result = fltLoad(&request);
    if (result != QFAX_OK) return StatusMessage(result);
    outcome = OutcomeOf(load, request.status, details.height);
    image = ShownPicture(stored, bitmap);
    return {};
}

namespace {

// Decodes headerless coded data that starts at `dataOffset` of an open file.
std::string LoadRawFrom(int32_t handle, int32_t dataOffset, const RawDescription& description,
                        Image& image, LoadOutcome& outcome) {
    outcome = LoadOutcome{};
    if (description.formatCode < 0) return "coding of the raw data is not known";
    if (description.width < 1) return "width of the raw data is not known";
    const bool untilDataEnds = description.height < 0;
    const int32_t height = untilDataEnds ? kUnknownHeightRows : description.height;
    if (std::string error = CheckPictureSize(description.width, untilDataEnds ? 1 : height);
        !error.empty()) {
        return error;
    }

    Image stored = MakeImage(description.width, untilDataEnds ? 0 : height);
    KernelBitmap bitmap = BitmapRecord(description.width, height);
    FaxStreamDesc desc;
    std::memset(&desc, 0, sizeof desc);
    desc.formatCode = description.formatCode;
    desc.width = description.width;
    desc.height = height;
    desc.bitsPerPixel = 1;
    desc.xResolution = description.xResolution;
    desc.yResolution = description.yResolution;
    desc.dataOffset = dataOffset;
    desc.faxFlags = kFaxFlagTopDown | (description.lsbFirst ? QFAX_FAXFLAG_LSB_FIRST : 0);
    FileDetails details;
    std::memset(&details, 0, sizeof details);
    details.formatCode = description.formatCode;
    details.width = description.width;
    details.height = height;
    details.bitsPerPixel = 1;
    LoadRequest request;
    LoadContext load;
    load.image = &stored;
    load.request = &request;
    load.askedRows = height;
    load.decoderWidth = description.width;
    load.untilDataEnds = untilDataEnds;
    load.tagBits = description.formatCode == QFAX_FORMAT_G3_2D;
    load.watchStatus = true;
    load.watchBudget = !IsGroup3Family(description.formatCode);
    FillLoadRequest(request, nullptr, &bitmap, &load, &details, &desc);

    const int32_t result = Q_LoadRawFax(&request, handle, &desc, &details, &bitmap, &ReceiveLines,
                                        1, reinterpret_cast<intptr_t>(&load));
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
        if (stored.height == 0) return "no coded lines found (is the coding or width right?)";
        outcome.rowLimitReached = load.firstPaddedRow < 0 && load.rowsDelivered >= height;
    } else {
        outcome = OutcomeOf(load, request.status, height);
    }
    image = ShownPicture(stored, bitmap);
    return {};
}

// Decodes the pieces of one page from an open file.
std::string LoadTiffPageFrom(int32_t handle, const TiffPage& page, Image& image,
                             LoadOutcome& outcome) {
    outcome = LoadOutcome{};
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
                    (page.lsbFirst ? QFAX_FAXFLAG_LSB_FIRST : 0);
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
    FillLoadRequest(request, nullptr, &bitmap, &load, &details, &desc);

    const int32_t result = Q_LoadTiledFax(&request, handle, &desc, &layout, &details, &bitmap,
                                          &ReceiveLines, 1, reinterpret_cast<intptr_t>(&load),
                                          rawFlags.empty() ? nullptr : rawFlags.data());
    if (result != QFAX_OK) return StatusMessage(result);
    outcome.statusWord = request.status;
    outcome.paddedLines = page.height - std::min(load.rowsDelivered, page.height);
    image = ShownPicture(stored, bitmap);
    return {};
}

}  // namespace

std::string LoadRawFax(const std::string& path, const RawDescription& description, Image& image,
                       LoadOutcome& outcome) {
    KernelFile file(KernelOpenFile(path.c_str(), KERNEL_OPEN_READ, KERNEL_PERMISSION_READ));
    if (file.handle == -1) return StatusMessage(QFAX_ERR_OPEN_READ);
    return LoadRawFrom(file.handle, 0, description, image, outcome);
}

std::string LoadRawData(CodedBytes bytes, int32_t dataOffset, const RawDescription& description,
                        Image& image, LoadOutcome& outcome) {
    MemoryReadFile file(bytes);
    if (file.handle == -1) return StatusMessage(QFAX_ERR_NO_MEMORY);
    return LoadRawFrom(file.handle, dataOffset, description, image, outcome);
}

std::string LoadTiffPage(const std::string& path, const TiffPage& page, Image& image,
                         LoadOutcome& outcome) {
    KernelFile file(KernelOpenFile(path.c_str(), KERNEL_OPEN_READ, KERNEL_PERMISSION_READ));
    if (file.handle == -1) return StatusMessage(QFAX_ERR_OPEN_READ);
    return LoadTiffPageFrom(file.handle, page, image, outcome);
}

std::string LoadTiffPageData(CodedBytes bytes, const TiffPage& page, Image& image,
                             LoadOutcome& outcome) {
    MemoryReadFile file(bytes);
    if (file.handle == -1) return StatusMessage(QFAX_ERR_NO_MEMORY);
    return LoadTiffPageFrom(file.handle, page, image, outcome);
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
    SaveRequest request = SaveRequestFor(&bitmap, choice, &options);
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

std::string SaveRawFax(const std::string& path, const Image& image, const SaveChoice& choice,
                       bool header) {
    std::vector<uint8_t> bytes;
    if (std::string error = EncodeRawData(image, choice, header, bytes); !error.empty()) {
        return error;
    }
    return WriteWholeFile(path, bytes.data(), bytes.size());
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
    SaveRequest request = SaveRequestFor(&bitmap, choice, &options);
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

std::string SaveTiff(const std::string& path, const Image& image, const SaveChoice& choice,
                     uint32_t pieceRows, uint32_t tileWidth, uint32_t tileHeight) {
    TiffPage page;
    std::vector<uint8_t> coded;
    if (std::string error =
            EncodePieces(image, choice, pieceRows, tileWidth, tileHeight, page, coded);
        !error.empty()) {
        return error;
    }
    return WriteTiff(path, page, coded.data());
}

}  // namespace qfax::cli
