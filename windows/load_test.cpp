// Loads qfax.dll the way the toolkit does, at run time, finds its entry
// points by ordinal and round-trips images through fltSaveBuffer and
// fltLoadBuffer. Run under wine (or on Windows) from the folder that holds
// qfax.dll and QCORE.dll. "--probe" only shows that the program starts.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "qfax/qfax.h"

namespace {

using SaveBufferFn = decltype(&fltSaveBuffer);
using LoadBufferFn = decltype(&fltLoadBuffer);

struct Export {
    const char* name;
    WORD ordinal;
};

// clang-format off
constexpr Export kExports[] = {
    {"DllMain", 1},         {"fltInfo", 100},       {"fltLoad", 101},        {"fltSave", 102},
    {"fltLoadBuffer", 103}, {"fltSaveBuffer", 104}, {"Q_LoadRawFax", 200},   {"Q_SaveRawFax", 201},
    {"Q_LoadTiledFax", 202}, {"Q_SaveTiledFax", 203},
};
// clang-format on

FARPROC ByOrdinal(HMODULE module, WORD ordinal) {
    return GetProcAddress(module, MAKEINTRESOURCEA(ordinal));
}

size_t Stride(int32_t width) { return (static_cast<size_t>(width) + 31) / 32 * 4; }

// A page with something of everything a line coder meets: long white runs,
// long black runs, isolated pixels, edges that move by one column from row
// to row and by many, and rows that repeat.
std::vector<uint8_t> MakeRows(int32_t width, int32_t height) {
    const size_t stride = Stride(width);
    std::vector<uint8_t> rows(stride * static_cast<size_t>(height), 0);
    uint32_t noise = 12345;
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* row = rows.data() + stride * static_cast<size_t>(y);
        for (int32_t x = 0; x < width; ++x) {
            bool black = false;
            if (y % 16 < 4)
                black = (x / (y + 3)) % 2 == 1;  // bars of several widths
            else if (y % 16 < 8)
                black = x >= y && x < y + 40;  // a slanting band
            else if (y % 16 < 12) {            // sparse noise
                noise = noise * 1103515245u + 12345u;
                black = (noise >> 16) % 23 == 0;
            } else
                black = y % 16 == 15 && x > width / 3;  // a rule, then repeats
            if (black) row[x / 8] |= static_cast<uint8_t>(0x80u >> (x % 8));
        }
    }
    return rows;
}

bool SameImage(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int32_t width,
               int32_t height, int32_t* badRow) {
    const size_t stride = Stride(width);
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* p = a.data() + stride * static_cast<size_t>(y);
        const uint8_t* q = b.data() + stride * static_cast<size_t>(y);
        for (int32_t x = 0; x < width; ++x) {
            const uint8_t mask = static_cast<uint8_t>(0x80u >> (x % 8));
            if ((p[x / 8] & mask) != (q[x / 8] & mask)) {
                *badRow = y;
                return false;
            }
        }
    }
    return true;
}

struct RoundTrip {
    int32_t formatCode;
    int32_t width;
    int32_t height;
    uint32_t encoderFlags;  // 1: code least significant bit first
    uint32_t bufferFlags;   // 0x8: decode least significant bit first
};

// clang-format off
constexpr RoundTrip kRoundTrips[] = {
    {66, 1728, 64, 0, 0},  // Group 3, one-dimensional
    {67, 1728, 64, 0, 0},  // Group 3, two-dimensional
    {68, 1728, 64, 0, 0},  // Group 4
    {68, 203, 37, 0, 0},   // a width that is no multiple of 8 or 32
    {67, 1728, 64, 1, 0x8}, // both sides least significant bit first
};
// clang-format on

// A headered fax file whose header holds bytes that a text-mode read would
// change or stop at (CR LF, Ctrl-Z): fltInfo must see every byte as written.
// The file is written under its UTF-16 name; fltInfo gets the same name in
// UTF-8, the form the kernel takes file names in.
int CheckHeaderedFile(HMODULE module, const wchar_t* wideName, const char* utf8Name,
                      const char* what) {
    using InfoFn = decltype(&fltInfo);
    auto info = reinterpret_cast<InfoFn>(reinterpret_cast<void*>(ByOrdinal(module, 100)));
    if (info == nullptr) {
        std::printf("FAIL: fltInfo not found by ordinal\n");
        return 1;
    }
    uint8_t file[512 + 4] = {
        0xDC, 0xDC, 0x00, 0x00, 0x1A, 0x0D,  // signature, free bytes
        0x0D, 0x0A,                          // height 0x0A0D
        0x0A, 0x0D,                          // width 0x0D0A
        0x0D, 0x0A, 2,    0,    0x1A, 0x1A,  // free, compression, bit order, free
        0xC4, 0x00,                          // second resolution 196
        0xCC, 0x00};                         // first resolution 204
    FILE* out = _wfopen(wideName, L"wb");
    if (out == nullptr || std::fwrite(file, 1, sizeof file, out) != sizeof file) {
        std::printf("FAIL: cannot write the file for %s\n", what);
        if (out != nullptr) std::fclose(out);
        return 1;
    }
    std::fclose(out);
    FileDetails details{};
    InfoRequest request{utf8Name, &details, nullptr};
    const int32_t status = info(&request);
    _wremove(wideName);
    const bool right = status == 1 && details.formatCode == 121 && details.height == 0x0A0D &&
                       details.width == 0x0D0A && details.bitsPerPixel == 1 &&
                       details.yResolution == 196 && details.xResolution == 204;
    std::printf("%s: fltInfo on %s: status %d, format %d, %d x %d, %d x %d dpi\n",
                right ? "ok" : "FAIL", what, status, details.formatCode, details.width,
                details.height, details.xResolution, details.yResolution);
    return right ? 0 : 1;
}

// The row functions and the load callback live here, in the program, and
// the codec calls them across the DLL boundary with QFAX_CALL (stdcall):
// were the conventions not the same on both sides, the stack would be off
// after the first call.
struct SaveSide {
    const std::vector<uint8_t>* image = nullptr;
    size_t stride = 0;
    std::vector<uint8_t> rowBuffer;
    RowColourInfo colourInfo{1};
    int fetches = 0;
    int releases = 0;
    bool argumentsRight = true;
};
SaveSide* saveSide = nullptr;

int32_t QFAX_CALL Prepare(KernelBitmap* bitmap, KernelBitmap** workBitmap, int32_t one,
                          uint32_t* rowValue1, uint8_t** rowBuffer, int32_t one2,
                          uint32_t rowValue2, uint32_t rowValue3, RowColourInfo** colourInfo) {
    SaveSide& side = *saveSide;
    side.argumentsRight = side.argumentsRight && *workBitmap == bitmap && one == 1 && one2 == 1 &&
                          *rowValue1 == 11 && rowValue2 == 22 && rowValue3 == 33;
    side.rowBuffer.assign(side.stride + 8, 0);
    *rowBuffer = side.rowBuffer.data();
    *colourInfo = &side.colourInfo;
    return 1;
}

int32_t QFAX_CALL Release(KernelBitmap*, KernelBitmap**, uint32_t*, uint8_t**, RowColourInfo**) {
    ++saveSide->releases;
    return 1;
}

int32_t QFAX_CALL Fetch(KernelBitmap*, KernelBitmap*, uint8_t* rowBuffer, int32_t rowIndex,
                        int32_t one, uint32_t rowValue1, uint32_t rowValue2, uint32_t rowValue3,
                        RowColourInfo* colourInfo) {
    SaveSide& side = *saveSide;
    side.argumentsRight = side.argumentsRight && rowIndex == side.fetches && one == 1 &&
                          rowValue1 == 11 && rowValue2 == 22 && rowValue3 == 33 &&
                          colourInfo == &side.colourInfo;
    ++side.fetches;
    std::memcpy(rowBuffer, side.image->data() + side.stride * static_cast<size_t>(rowIndex),
                side.stride);
    return 1;
}

struct LoadSide {
    int32_t width = 0;
    std::vector<uint8_t> rows;
    int32_t nextRow = 0;
    bool argumentsRight = true;
};

// Draws the RunLines of a batch into the rows: white first, then black, and so on.
int32_t QFAX_CALL Receive(FileDetails*, KernelBitmap*, void* lines, uint32_t batchFlags,
                          int32_t firstRow, int32_t rowCount, intptr_t userData) {
    LoadSide& side = *reinterpret_cast<LoadSide*>(userData);
    side.argumentsRight =
        side.argumentsRight && firstRow == side.nextRow && (batchFlags & 0x13) == 0x13;
    const size_t stride = Stride(side.width);
    const uint8_t* at = static_cast<const uint8_t*>(lines);
    for (int32_t i = 0; i < rowCount; ++i) {
        uint32_t count;
        std::memcpy(&count, at, 4);
        at += 4;
        const size_t y = static_cast<size_t>(firstRow + i);
        if ((y + 1) * stride > side.rows.size()) return 0;
        uint8_t* row = side.rows.data() + y * stride;
        int64_t x = 0;
        for (uint32_t k = 0; k < count; ++k, at += 2) {
            uint16_t run;
            std::memcpy(&run, at, 2);
            for (int64_t end = x + run; (k & 1) && x < end && x < side.width; ++x)
                row[x / 8] |= static_cast<uint8_t>(0x80u >> (x % 8));
            if (!(k & 1)) x += run;
        }
    }
    side.nextRow = firstRow + rowCount;
    return 1;
}

// fltSave codes a page into a raw Group 4 file through the program's row
// functions; the coded bytes then go behind a fax file header, and fltInfo
// and fltLoad describe and decode that file, handing the lines to the
// program's callback. The rows must come back unchanged.
int CheckFileRoundTrip(HMODULE module) {
    auto info =
        reinterpret_cast<decltype(&fltInfo)>(reinterpret_cast<void*>(ByOrdinal(module, 100)));
    auto load =
        reinterpret_cast<decltype(&fltLoad)>(reinterpret_cast<void*>(ByOrdinal(module, 101)));
    auto save =
        reinterpret_cast<decltype(&fltSave)>(reinterpret_cast<void*>(ByOrdinal(module, 102)));
    if (info == nullptr || load == nullptr || save == nullptr) {
        std::printf("FAIL: fltInfo, fltLoad or fltSave not found by ordinal\n");
        return 1;
    }
    constexpr int32_t kWidth = 1728, kHeight = 64;
    const std::vector<uint8_t> image = MakeRows(kWidth, kHeight);
    const char* rawName = "qfax_load_test.g4";
    const char* faxName = "qfax_load_test_g4.fax";

    SaveSide side;
    side.image = &image;
    side.stride = Stride(kWidth);
    saveSide = &side;
    KernelBitmap bitmap{};
    bitmap.width = kWidth;
    bitmap.height = kHeight;
    bitmap.bitsPerPixel = 1;
    bitmap.bytesPerRow = static_cast<int32_t>(side.stride);
    bitmap.colourCount = 2;
    bitmap.orientation = 1;
    SaveOptions options{0};
    SaveRequest saveRequest{rawName, &bitmap, 1, 68, 11, 22, 33, Prepare, Release, Fetch, &options};
    const int32_t saved = save(&saveRequest);

    // The headered file: header, filler to 512, the coded bytes.
    std::vector<uint8_t> fax(512, 0);
    const uint8_t header[20] = {0xDC, 0xDC, 0, 0, 0, 0, kHeight, 0, kWidth & 0xFF, kWidth >> 8,
                                0,    0,    4, 1, 0, 0, 196,     0, 204,           0};
    std::memcpy(fax.data(), header, sizeof header);
    FILE* in = std::fopen(rawName, "rb");
    for (int c; in != nullptr && (c = std::fgetc(in)) != EOF;)
        fax.push_back(static_cast<uint8_t>(c));
    if (in != nullptr) std::fclose(in);
    std::remove(rawName);
    FILE* out = std::fopen(faxName, "wb");
    const bool written =
        out != nullptr && std::fwrite(fax.data(), 1, fax.size(), out) == fax.size();
    if (out != nullptr) std::fclose(out);

    FileDetails details{};
    InfoRequest infoRequest{faxName, &details, nullptr};
    const int32_t described = written ? info(&infoRequest) : 0;
    LoadSide received;
    received.width = kWidth;
    received.rows.assign(image.size(), 0);
    FaxStreamDesc desc{};
    KernelBitmap target{};
    target.width = kWidth;
    target.height = kHeight;
    target.bitsPerPixel = 1;
    target.colourCount = 2;
    LoadRequest loadRequest{
        faxName, &target, 0, Receive, reinterpret_cast<intptr_t>(&received), &details, 0, &desc, 1};
    const int32_t loaded = described == 1 ? load(&loadRequest) : 0;
    std::remove(faxName);

    int32_t badRow = -1;
    const bool right = saved == 1 && side.argumentsRight && side.fetches == kHeight &&
                       side.releases == 1 && fax.size() > 512 && described == 1 && loaded == 1 &&
                       loadRequest.status == 1 && received.argumentsRight &&
                       received.nextRow == kHeight && desc.formatCode == 68 &&
                       SameImage(image, received.rows, kWidth, kHeight, &badRow);
    std::printf(
        "%s: fltSave then fltInfo and fltLoad of a headered Group 4 file, %d x %d: "
        "save %d (%d rows fetched), %zu coded bytes, info %d, load %d, status %d%s\n",
        right ? "ok" : "FAIL", kWidth, kHeight, saved, side.fetches, fax.size() - 512, described,
        loaded, loadRequest.status, badRow >= 0 ? ", rows differ" : "");
    saveSide = nullptr;
    return right ? 0 : 1;
}

// A name that is not valid UTF-8 names no file: -10, as for a missing one.
int CheckInvalidName(HMODULE module) {
    using InfoFn = decltype(&fltInfo);
    auto info = reinterpret_cast<InfoFn>(reinterpret_cast<void*>(ByOrdinal(module, 100)));
    FileDetails details{};
    InfoRequest request{"qfax_\xff\xfe.fax", &details, nullptr};
    const int32_t status = info != nullptr ? info(&request) : 0;
    std::printf("%s: fltInfo on a name that is not UTF-8: status %d\n",
                status == -10 ? "ok" : "FAIL", status);
    return status == -10 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--probe") == 0) {
        std::puts("probe: running");
        return 0;
    }
    int failures = 0;
    HMODULE module = LoadLibraryA("qfax.dll");
    if (module == nullptr) {
        std::printf("FAIL: LoadLibrary(qfax.dll): error %lu\n", GetLastError());
        return 1;
    }

    for (const Export& entry : kExports) {
        FARPROC byOrdinal = ByOrdinal(module, entry.ordinal);
        FARPROC byName = GetProcAddress(module, entry.name);
        if (byOrdinal == nullptr || byOrdinal != byName) {
            std::printf("FAIL: ordinal %u does not lead to %s\n", entry.ordinal, entry.name);
            ++failures;
        }
    }

    auto save = reinterpret_cast<SaveBufferFn>(reinterpret_cast<void*>(ByOrdinal(module, 104)));
    auto load = reinterpret_cast<LoadBufferFn>(reinterpret_cast<void*>(ByOrdinal(module, 103)));
    if (save == nullptr || load == nullptr) {
        std::printf("FAIL: fltSaveBuffer or fltLoadBuffer not found by ordinal\n");
        FreeLibrary(module);
        return 1;
    }

    for (const RoundTrip& trip : kRoundTrips) {
        const std::vector<uint8_t> image = MakeRows(trip.width, trip.height);
        BITMAPINFOHEADER header{};
        header.biSize = sizeof header;
        header.biWidth = trip.width;
        header.biHeight = trip.height;
        header.biPlanes = 1;
        header.biBitCount = 1;

        // The memory file reports the block's capacity as its size, so the
        // block is large enough for any coding of the page and the decoder
        // reads at most that many bytes.
        std::vector<uint8_t> coded(image.size() * 4 + 4096, 0);
        void* block = coded.data();
        const int32_t saved = save(image.data(), &header, static_cast<uint32_t>(coded.size()),
                                   &block, 0, trip.encoderFlags, trip.formatCode, 0, 0);
        std::vector<uint8_t> decoded(image.size(), 0);
        const int32_t loaded =
            saved == 1 ? load(block, static_cast<uint32_t>(coded.size()), decoded.data(),
                              trip.formatCode, trip.width, trip.height, 0, 0, trip.bufferFlags)
                       : 0;
        int32_t badRow = -1;
        const bool same = saved == 1 && loaded == 1 &&
                          SameImage(image, decoded, trip.width, trip.height, &badRow);
        std::printf("%s: format %d, %d x %d%s: save %d, load %d%s\n", same ? "ok" : "FAIL",
                    trip.formatCode, trip.width, trip.height,
                    trip.bufferFlags != 0 ? ", lsb first" : "", saved, loaded,
                    badRow >= 0 ? ", rows differ" : "");
        if (badRow >= 0) std::printf("  first differing row: %d\n", badRow);
        if (!same) ++failures;
    }

    failures += CheckHeaderedFile(module, L"qfax_load_test.fax", "qfax_load_test.fax",
                                  "a headered fax file with CR, LF and Ctrl-Z header bytes");
    // e acute, a CJK ideograph and a character outside the basic plane.
    failures += CheckHeaderedFile(module, L"qfax_\u00e9\u4e2d\U0001F4E0.fax",
                                  "qfax_\xc3\xa9\xe4\xb8\xad\xf0\x9f\x93\xa0.fax",
                                  "a file whose name is not ASCII");
    failures += CheckInvalidName(module);
    failures += CheckFileRoundTrip(module);

    FreeLibrary(module);
    std::printf("%d failures\n", failures);
    return failures == 0 ? 0 : 1;
}
