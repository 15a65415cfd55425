// Q_LoadRawFax over a kernel memory file of arbitrary bytes.
//
// Input: format selector, two bytes of faxFlags, a control byte (small
// steps, block poisoning, where the callback stops), width selector and
// value, height, data offset, then the file image. The callback checks
// every batch: rows in order, the batch flags, at most 100 lines in small
// steps, every RunLine adding up to the line width, the batch within the
// decoder's budget. Every load delivers all the rows asked for, and the
// same data loaded in the other step size gives the same rows and status.
// Then the probe (the all-null call) on the same bytes, knowing nothing and
// knowing the load's fields. Every call is timed.
#include <initializer_list>
#include <vector>

#include "fuzz/fuzz_common.h"

using namespace qfax::fuzz;

namespace {

struct LoadWatch {
    FileDetails* details;
    KernelBitmap* bitmap;
    int32_t height;
    int32_t width;        // the current line width; Group 3 lines may grow it
    int32_t growthLimit;  // ... up to the width rounded up to a multiple of 8
    bool group3;
    bool smallSteps;
    int32_t nextRow;
    int32_t batches;
    int32_t stopAtBatch;  // -1: never stop
    int32_t stopValue;
    bool sawEmptyBatch;
    DeliveredRows rows;
};

QFAX_FUZZ_CHECKER int32_t QFAX_CALL WatchBatch(FileDetails* details, KernelBitmap* bitmap,
                                               void* lines, uint32_t batchFlags, int32_t firstRow,
                                               int32_t rowCount, intptr_t userData) {
    LoadWatch& w = *reinterpret_cast<LoadWatch*>(userData);
    QFAX_FUZZ_CHECK(details == w.details);
    QFAX_FUZZ_CHECK(bitmap == w.bitmap);
    QFAX_FUZZ_CHECK(!w.sawEmptyBatch, firstRow);
    QFAX_FUZZ_CHECK(firstRow == w.nextRow, firstRow, w.nextRow);
    QFAX_FUZZ_CHECK(rowCount >= 0 && rowCount <= w.height - firstRow, rowCount, firstRow);
    if (w.smallSteps) QFAX_FUZZ_CHECK(rowCount <= 100, rowCount);
    uint32_t expected = QFAX_BATCH_ALWAYS;
    if (firstRow == 0) expected |= QFAX_BATCH_FIRST;
    if (rowCount == 0 || firstRow + rowCount == w.height) expected |= QFAX_BATCH_LAST;
    QFAX_FUZZ_CHECK(batchFlags == expected, batchFlags, expected);

    {
        const uint8_t* p = static_cast<const uint8_t*>(lines);
        size_t units = 0;
        for (int32_t i = 0; i < rowCount; ++i) {
            uint32_t n;
            std::memcpy(&n, p, 4);
            units += 2 + static_cast<size_t>(n);
            QFAX_FUZZ_CHECK(units <= kMaxBatchUnits, static_cast<long long>(units));
            for (uint32_t k = 0; k < n; ++k) {
                uint16_t run;
                std::memcpy(&run, p + 4 + 2 * static_cast<size_t>(k), 2);
                QFAX_FUZZ_CHECK(run != 65535, i, k);
            }
            int64_t sum = 0;
            w.rows.digests.push_back(LineDigest(p, &sum));
            if (sum != w.width) {
                // A Group 3 line may take the byte padding of its width;
                // every later line keeps the grown width.
                QFAX_FUZZ_CHECK(w.group3 && sum > w.width && sum <= w.growthLimit, sum, w.width);
                w.width = static_cast<int32_t>(sum);
            }
            p += 4 + 2 * static_cast<size_t>(n);
        }
    }
    w.nextRow += rowCount;
    if (rowCount == 0) w.sawEmptyBatch = true;
    if (w.batches++ == w.stopAtBatch) return w.stopValue;
    return 1;
}

// What the probe answered about the fields it was given (`before`).
void CheckProbe(int32_t found, const FaxStreamDesc& before, const FaxStreamDesc& after) {
    if (before.width >= 200000) {
        QFAX_FUZZ_CHECK(found == QFAX_ERR_WIDTH, found);
        return;
    }
    const bool probes = before.formatCode == -1 || before.formatCode == 66 ||
                        before.formatCode == 67 || before.formatCode == 68;
    if (!probes || (before.width != -1 && before.width < 1)) QFAX_FUZZ_CHECK(found == 0, found);
    QFAX_FUZZ_CHECK(found == QFAX_OK || found == 0, found);
    if (found == 0) {
        QFAX_FUZZ_CHECK(std::memcmp(&before, &after, sizeof before) == 0);
        return;
    }
    QFAX_FUZZ_CHECK(after.formatCode >= 66 && after.formatCode <= 68, after.formatCode);
    QFAX_FUZZ_CHECK(before.formatCode == -1 || after.formatCode == before.formatCode);
    QFAX_FUZZ_CHECK(after.width >= 1 && after.width < 200000, after.width);
    QFAX_FUZZ_CHECK(before.width == -1 || after.width == before.width, after.width);
    QFAX_FUZZ_CHECK(before.height == -1 ? after.height >= 0 : after.height == before.height,
                    after.height);
    QFAX_FUZZ_CHECK(after.bitsPerPixel == 1 && after.reserved == before.reserved &&
                    after.dataOffset == before.dataOffset &&
                    after.xResolution == before.xResolution);
    const uint32_t probeBits = QFAX_FAXFLAG_LSB_FIRST | QFAX_FAXFLAG_PROBE_DOUBTS;
    QFAX_FUZZ_CHECK((after.faxFlags & ~probeBits) == (before.faxFlags & ~probeBits),
                    after.faxFlags);
    if (before.width != -1) {
        QFAX_FUZZ_CHECK((after.faxFlags & QFAX_FAXFLAG_PROBE_WIDTH_GUESSED) == 0, after.faxFlags);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    InputReader in{data, size};
    const int32_t format = ChooseFormat(in.Byte());
    // Orientation, polarity, bit order, conversion, 66 lines without EOLs.
    const uint32_t faxFlags = in.U16() & 0xFFDu;
    const uint8_t control = in.Byte();
    const uint8_t widthSelector = in.Byte();
    const int32_t width = ChooseWidth(widthSelector, in.U16(), 200000);
    const uint16_t heightRaw = in.U16();
    const uint8_t offsetRaw = in.Byte();
    size_t imageSize;
    const uint8_t* image = in.Take(in.size, &imageSize);
    std::vector<uint8_t> fileImage(image, image + imageSize);

    const bool smallSteps = (control & 1) != 0;
    const bool poison = (control & 2) != 0;
    int32_t height = heightRaw % ((control & 4) ? 5000 : 400);
    if ((control & 0x18) == 0x18) height = -height;
    const int32_t stopAtBatch = (control >> 5) == 0 ? -1 : (control >> 5) - 1;
    const int32_t stopValue = (control & 0x10) ? 0 : -5;

    FaxStreamDesc desc{};
    desc.reserved = 0x1234;
    desc.formatCode = format;
    desc.width = width;
    desc.height = height;
    desc.bitsPerPixel = 1;
    desc.xResolution = 204;
    desc.yResolution = 196;
    desc.dataOffset = offsetRaw < 200 ? offsetRaw % 24 : offsetRaw;
    desc.faxFlags = faxFlags;

    // Loads the file with or without small steps; the callback stops it at
    // stopAt (-1: never). With `probe`, the probe reads the bytes after it.
    auto load = [&](bool small, int32_t stopAt, bool probe, LoadWatch& watch, int32_t& result) {
        StartRun(poison, StrictRun(data, size));
        KernelBitmap bitmap{};
        KernelSetupBitmapRecord(&bitmap, 164, width > 0 && width < 200000 ? width : 1,
                                height > 0 ? height : 1, 1);
        bitmap.colourCount = 2;
        FileDetails details{};
        LoadRequest request{};
        request.flags = small ? QFAX_LOAD_SMALL_STEPS : 0u;
        request.status = 1;
        request.bitmap = &bitmap;
        request.fileDetails = &details;
        request.streamDesc = &desc;

        int32_t memoryHandle = 0, file = 0;
        uint8_t empty = 0;
        const int32_t opened = KernelOpenMemoryFile(
            &memoryHandle, &file, KERNEL_MEMORY_READ,
            reinterpret_cast<intptr_t>(fileImage.empty() ? &empty : fileImage.data()),
            static_cast<intptr_t>(fileImage.size()));
        QFAX_FUZZ_CHECK(opened == 1, opened);

        const int32_t growthLimit = width > 0 ? ((width + 7) / 8) * 8 : width;
        watch =
            LoadWatch{&details, &bitmap, height,    width, growthLimit, IsGroup3(format), small, 0,
                      0,        stopAt,  stopValue, false, {}};
        request.callback = WatchBatch;
        request.userData = reinterpret_cast<intptr_t>(&watch);

        result = TimedCall("Q_LoadRawFax", size, [&] {
            return Q_LoadRawFax(&request, file, &desc, &details, &bitmap, WatchBatch, 1,
                                reinterpret_cast<intptr_t>(&watch));
        });
        // The probe of the same bytes, knowing nothing and knowing the fields
        // the load was given (once, after the first load).
        for (const bool given : {false, true}) {
            if (!probe) break;
            FaxStreamDesc probed = desc;
            if (!given) probed.formatCode = probed.width = probed.height = -1;
            const FaxStreamDesc before = probed;
            KernelSeekFile(file, 0, 0);
            const int32_t found = TimedCall("the probe", size, [&] {
                return Q_LoadRawFax(nullptr, file, &probed, nullptr, nullptr, nullptr, 1, 0);
            });
            CheckProbe(found, before, probed);
        }
        KernelCloseMemoryFile(memoryHandle, nullptr, nullptr);
        watch.rows.status = request.status;
        watch.details = nullptr;
        watch.bitmap = nullptr;

        const bool stopped = stopAt >= 0 && watch.batches > stopAt;
        if (width >= 200000) {
            QFAX_FUZZ_CHECK(result == QFAX_ERR_WIDTH && watch.batches == 0, result);
        } else if (width < 0) {
            QFAX_FUZZ_CHECK(result == QFAX_ERR_DECODER_WIDTH && watch.batches == 0, result);
        } else if (stopped) {
            QFAX_FUZZ_CHECK(result == stopValue, result, stopValue);
        } else {
            QFAX_FUZZ_CHECK(result == QFAX_OK, result);
            // Every row asked for arrives, short data or not; the status word
            // says whether the data gave them all.
            QFAX_FUZZ_CHECK(!watch.sawEmptyBatch, watch.nextRow);
            if (height > 0)
                QFAX_FUZZ_CHECK(watch.nextRow == height, watch.nextRow, height);
            else
                QFAX_FUZZ_CHECK(watch.batches == 0, watch.batches);
        }
        QFAX_FUZZ_CHECK(request.status == 1 || request.status == QFAX_STATUS_DAMAGED,
                        request.status);
        QFAX_FUZZ_CHECK(desc.reserved == 0x1234);
        if (width < 200000) {
            QFAX_FUZZ_CHECK(bitmap.xResolution == 204 && bitmap.yResolution == 196);
        }
        KernelFreeBitmapPixels(&bitmap);
        CheckNothingLive("Q_LoadRawFax");
        return stopped;
    };

    LoadWatch first{}, other{};
    int32_t firstResult = 0, otherResult = 0;
    const bool stopped = load(smallSteps, stopAtBatch, true, first, firstResult);
    if (width < 0 || width >= 200000 || height <= 0) return 0;

    // The other step size, to the end: the same rows (as far as the first
    // load went when its callback stopped it) and the same status word.
    load(!smallSteps, -1, false, other, otherResult);
    if (stopped) {
        QFAX_FUZZ_CHECK(first.rows.digests.size() <= other.rows.digests.size());
        other.rows.digests.resize(first.rows.digests.size());
        other.rows.status = first.rows.status;
    }
    CheckSameRows(first.rows, other.rows, "full batches and small steps");
    return 0;
}
