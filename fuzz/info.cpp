// fltInfo on arbitrary file contents, then fltLoad on what it described.
// Every fltInfo and fltLoad call is timed (TimedCall).
//
// Input: a control byte, then the file. fltInfo sees the file with and
// without load options (the raw probe gets the options' stream
// description); a headered file that fltInfo describes is then loaded with
// fltLoad, whose callback checks every line, and so is a raw stream the
// probe described (without the probe's doubt of damage it must load without
// damage). With control bit 0x4 the file is also loaded as a raw stream
// whose description comes from the control byte.
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "fuzz/fuzz_common.h"

using namespace qfax::fuzz;

namespace {

std::string FilePath() {
    const char* dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    return std::string(dir) + "/qfax-fuzz-info-" + std::to_string(getpid()) + ".bin";
}

void WriteWhole(const std::string& path, const uint8_t* data, size_t size) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) Fail("cannot write the file for fltInfo");
    size_t done = 0;
    while (done < size) {
        const ssize_t n = write(fd, data + done, size - done);
        if (n <= 0) Fail("short write of the file for fltInfo");
        done += static_cast<size_t>(n);
    }
    close(fd);
}

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// State carried from batch to batch of one load. width is the sum the next line must reach and may
// rise as far as growthLimit; nextRow is both the expected first row of the next batch and the
// number of rows delivered so far.
struct LineWatch {
    int32_t width;
    int32_t growthLimit;
    bool group3;
    int32_t height;
    int32_t nextRow;
    bool sawEmpty;
};

QFAX_FUZZ_CHECKER int32_t QFAX_CALL WatchLines(FileDetails*, KernelBitmap*, void* lines,
                                               uint32_t batchFlags, int32_t firstRow,
                                               int32_t rowCount, intptr_t userData) {
    LineWatch& w = *reinterpret_cast<LineWatch*>(userData);
    QFAX_FUZZ_CHECK(!w.sawEmpty && firstRow == w.nextRow, firstRow, w.nextRow);
    QFAX_FUZZ_CHECK(rowCount >= 0 && rowCount <= w.height - firstRow, rowCount);
    QFAX_FUZZ_CHECK((batchFlags & 0x13) == 0x13, batchFlags);
    const uint8_t* p = static_cast<const uint8_t*>(lines);
    for (int32_t i = 0; i < rowCount; ++i) {
        uint32_t n;
        std::memcpy(&n, p, 4);
        QFAX_FUZZ_CHECK(n <= kMaxBatchUnits, n);
        int64_t sum = 0;
        for (uint32_t k = 0; k < n; ++k) {
            uint16_t run;
            std::memcpy(&run, p + 4 + 2 * static_cast<size_t>(k), 2);
            sum += run;
        }
        if (sum != w.width) {
            QFAX_FUZZ_CHECK(w.group3 && sum > w.width && sum <= w.growthLimit, sum, w.width);
            w.width = static_cast<int32_t>(sum);
        }
        p += 4 + 2 * static_cast<size_t>(n);
    }
    w.nextRow += rowCount;
    w.sawEmpty = rowCount == 0;
    return 1;
}

int32_t LoadWithWatch(const std::string& path, FileDetails* details, FaxStreamDesc* desc,
                      int32_t width, int32_t height, bool group3, LoadRequest& request,
                      size_t inputSize) {
    KernelBitmap bitmap{};
    KernelSetupBitmapRecord(&bitmap, 164, width, height, 1);
    LineWatch watch{width, ((width + 7) / 8) * 8, group3, height, 0, false};
    request = LoadRequest{};
    request.fileName = path.c_str();
    request.bitmap = &bitmap;
    request.callback = WatchLines;
    request.userData = reinterpret_cast<intptr_t>(&watch);
    request.fileDetails = details;
    request.streamDesc = desc;
    request.status = 1;
    const int32_t result = TimedCall("fltLoad", inputSize, [&] { return fltLoad(&request); });
    QFAX_FUZZ_CHECK(result == QFAX_OK, result);
    // Every row arrives, short data or not.
    QFAX_FUZZ_CHECK(watch.nextRow == height, watch.nextRow, height);
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = FilePath();
    InputReader in{data, size};
    const uint8_t control = in.Byte();
    size_t fileSize;
    const uint8_t* file = in.Take(in.size, &fileSize);
    WriteWhole(path, file, fileSize);

    StartRun((control & 1) != 0, StrictRun(data, size));
    const bool headered =
        fileSize >= 20 && file[0] == 0xDC && file[1] == 0xDC && file[2] == 0 && file[3] == 0;

    // Without load options.
    FileDetails details{};
    details.infoFlags = 0x100;
    InfoRequest info{path.c_str(), &details, nullptr};
    const int32_t plain = TimedCall("fltInfo", size, [&] { return fltInfo(&info); });
    CheckNothingLive("fltInfo");
    if (fileSize < 20) {
        QFAX_FUZZ_CHECK(plain == QFAX_ERR_SHORT_FILE, plain);
    } else if (headered) {
        QFAX_FUZZ_CHECK(plain == QFAX_OK, plain);
        const int32_t width = Le16(file + 8), height = Le16(file + 6);
        QFAX_FUZZ_CHECK(details.formatCode == QFAX_FORMAT_HEADERED);
        QFAX_FUZZ_CHECK(details.width == width && details.height == height);
        QFAX_FUZZ_CHECK(details.xResolution == Le16(file + 18) &&
                        details.yResolution == Le16(file + 16));
        QFAX_FUZZ_CHECK(details.imageSize == (width + 31) / 32 * 4 * height, details.imageSize);
        QFAX_FUZZ_CHECK(details.infoFlags == 0x140 && details.bitsPerPixel == 1 &&
                        details.orientation == 1 && details.formatName[17] == 0);
    } else {
        // A raw stream is recognised (1) or not (0); recognised, it is fully described.
        QFAX_FUZZ_CHECK(plain == QFAX_OK || plain == 0, plain);
        if (plain == QFAX_OK) {
            QFAX_FUZZ_CHECK(
                details.formatCode == 66 || details.formatCode == 67 || details.formatCode == 68,
                details.formatCode);
            QFAX_FUZZ_CHECK(details.width >= 1 && details.width < 200000, details.width);
            QFAX_FUZZ_CHECK(details.height >= 0, details.height);
            QFAX_FUZZ_CHECK(details.bitsPerPixel == 1 && (details.infoFlags & 0x140) == 0x140,
                            details.bitsPerPixel, details.infoFlags);
        } else {
            QFAX_FUZZ_CHECK(details.formatCode == 0 && details.infoFlags == 0x100,
                            details.formatCode, details.infoFlags);
        }
    }

    // With load options: the raw probe gets their stream description.
    FaxStreamDesc optionsDesc{};
    optionsDesc.formatCode = ChooseFormat(control >> 4);
    optionsDesc.width = (control & 2) ? 1728 : -1;
    optionsDesc.height = (control & 2) ? 40 : -1;
    LoadRequest options{};
    options.streamDesc = &optionsDesc;
    options.status = 1;
    FileDetails probed{};
    InfoRequest withOptions{path.c_str(), &probed, &options};
    const int32_t probe =
        TimedCall("fltInfo with load options", size, [&] { return fltInfo(&withOptions); });
    CheckNothingLive("fltInfo with load options");
    if (fileSize >= 20 && !headered) QFAX_FUZZ_CHECK(options.probeMark == 1);
    QFAX_FUZZ_CHECK(headered ? probe == plain : (fileSize < 20 ? probe == plain : true), probe);

    // Load what the probe of a raw stream described: every line it counted
    // is there to decode (the bound keeps a run short).
    if (plain == QFAX_OK && !headered && details.height <= 2000 &&
        static_cast<int64_t>(details.width) * details.height <= (8 << 20)) {
        // Probed again through load options, for the bit order it found.
        FaxStreamDesc described{};
        described.formatCode = -1;
        described.width = -1;
        described.height = -1;
        LoadRequest probeOptions{};
        probeOptions.streamDesc = &described;
        FileDetails again{};
        InfoRequest probeAgain{path.c_str(), &again, &probeOptions};
        QFAX_FUZZ_CHECK(TimedCall("fltInfo again", size, [&] { return fltInfo(&probeAgain); }) ==
                        QFAX_OK);
        QFAX_FUZZ_CHECK(described.formatCode == details.formatCode &&
                            described.width == details.width && described.height == details.height,
                        described.width, details.width);
        FileDetails rawDetails = details;
        LoadRequest request{};
        LoadWithWatch(path, &rawDetails, &described, described.width, described.height,
                      described.formatCode != 68, request, size);
        // A reading the probe found no damage in decodes without damage.
        if ((described.faxFlags & QFAX_FAXFLAG_PROBE_DAMAGED) == 0) {
            QFAX_FUZZ_CHECK(request.status == QFAX_OK, request.status);
        }
        CheckNothingLive("fltLoad of a probed raw stream");
    }

    // Load what fltInfo described.
    if (plain == QFAX_OK && details.formatCode == QFAX_FORMAT_HEADERED) {
        FaxStreamDesc desc{};
        desc.formatCode = 12345;
        LoadRequest request{};
        LoadWithWatch(path, &details, &desc, details.width, details.height, file[12] == 2, request,
                      size);
        QFAX_FUZZ_CHECK(desc.formatCode == (file[12] == 2 ? 66 : 68), desc.formatCode);
        QFAX_FUZZ_CHECK(desc.dataOffset == 512 && desc.width == details.width);
        QFAX_FUZZ_CHECK(((desc.faxFlags & QFAX_FAXFLAG_LSB_FIRST) != 0) == (file[13] == 0));
        CheckNothingLive("fltLoad of a headered file");
    }
    if (control & 4) {
        // The same file as a raw stream.
        FileDetails raw{};
        raw.formatCode = ChooseFormat(control >> 5);
        FaxStreamDesc desc{};
        desc.formatCode = raw.formatCode;
        desc.width = (control & 8) ? 1728 : 13;
        desc.height = (control & 0x80) ? 300 : 20;
        desc.dataOffset = (control & 0x40) ? 20 : 0;
        desc.faxFlags = (control & 0x10) ? QFAX_FAXFLAG_LSB_FIRST : 0u;
        LoadRequest request{};
        const bool group3 = desc.formatCode == 66 || desc.formatCode == 67 ||
                            desc.formatCode == 117 || desc.formatCode == 162;
        LoadWithWatch(path, &raw, &desc, desc.width, desc.height, group3, request, size);
        CheckNothingLive("fltLoad of a raw stream");
    }
    return 0;
}
