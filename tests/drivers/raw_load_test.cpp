// Q_LoadRawFax: argument checks, the bitmap set-up, the batch protocol of
// the load callback, damaged data, conversion and the -149 catch.
#include <gtest/gtest.h>
#include <algorithm>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/kernel_testing.h"
#include "qfax/kernel.h"
#include "qfax/qfax.h"
#include "tests/drivers/driver_files.h"
#include "tests/drivers/load_batches.h"
#include "tests/support/images.h"
#include "tests/support/kernel_fixture.h"
#include "tests/support/lines_without_eols.h"
#include "tests/support/qfax_encode.h"

namespace qfax::test {
namespace {

namespace kt = kernel_testing;

constexpr int32_t kJunkBytes = 333;  // before the coded data, skipped by dataOffset

// Fits only files made by RawLoad::FileOf, because dataOffset is fixed at kJunkBytes. Fields not
// named here are zero. The value in reserved gives the byte comparison in
// EveryFormatAndBitOrderLoadsToTheSameRows something to notice if a load wrote there.
FaxStreamDesc DescOf(int32_t format, int width, int height, uint32_t faxFlags = 1) {
    FaxStreamDesc desc{};
    desc.reserved = 0x5EED;
    desc.formatCode = format;
    desc.width = width;
    desc.height = height;
    desc.bitsPerPixel = 1;
    desc.xResolution = 204;
    desc.yResolution = 196;
    desc.dataOffset = kJunkBytes;
    desc.faxFlags = faxFlags;
    return desc;
}

// Resolutions, orientation and palette start at zero, so the other values a test finds there after
// a load were put there by the load.
KernelBitmap LoadBitmap(int width, int height, int32_t colourCount = 2) {
    KernelBitmap bitmap{};
    bitmap.width = width;
    bitmap.height = height;
    bitmap.bitsPerPixel = 1;
    bitmap.colourCount = colourCount;
    return bitmap;
}

// Takes one load from file to result: FileOf writes the input, Load opens it through the kernel,
// calls Q_LoadRawFax with LoadBatches::Callback and closes it again. What happened is then read
// from the request, the bitmap, the batches and the kernel's call log.
class RawLoad : public TempFileFixture {
  protected:
    // A file of junk followed by the coded data.
    std::string FileOf(const std::vector<uint8_t>& coded) {
        // The buffer starts as 0xA7 throughout and the coded bytes overwrite it from index 333 on,
        // so 10 coded bytes give a file of 343. A load that ignored dataOffset would decode the
        // junk.
        std::vector<uint8_t> bytes(kJunkBytes + coded.size(), 0xA7);
        std::copy(coded.begin(), coded.end(), bytes.begin() + kJunkBytes);
        return TempFileFixture::FileOf(bytes, ".raw");
    }

    // Q_LoadRawFax over a kernel file opened here.
    int32_t Load(const std::string& path, LoadRequest& request, FaxStreamDesc& desc,
                 KernelBitmap& bitmap, LoadBatches& batches, FileDetails* details = nullptr) {
        // The handle belongs to this method, not to the load, and is closed on both ways out.
        // ExceptionsBecomeMinus149AfterTheCleanUp compares the open handles before and after, so
        // one left open here would fail it.
        const int32_t file = KernelOpenFile(path.c_str(), 0, 0x100);
        EXPECT_NE(file, -1);
        int32_t result;
        try {
            result = Q_LoadRawFax(&request, file, &desc, details, &bitmap, LoadBatches::Callback, 1,
                                  batches.UserData());
        } catch (...) {
            KernelCloseFile(file);
            throw;
        }
        KernelCloseFile(file);
        return result;
    }
};

// The status starts at 1, the value the tests expect after an undamaged load. Finding 1 afterwards
// proves that no damage was reported, not that the load wrote the word.
LoadRequest RequestWith(uint32_t flags) {
    LoadRequest request{};
    request.flags = flags;
    request.status = 1;
    return request;
}

struct ExpectedBatch {
    uint32_t flags;
    int32_t firstRow;
    int32_t rowCount;
};

struct BatchCase {
    const char* what;
    uint32_t requestFlags;
    int height;
    std::vector<ExpectedBatch> expected;
};

// The flag values are built bit by bit: 0x13 is in each of them, 0x4 is added on the first batch
// and 0x8 on the last. So 250 lines in steps of 100 give 0x17, 0x13 and 0x1B, and a single batch
// gives 0x13 + 0x4 + 0x8 = 0x1F. Exactly 100 lines must not be followed by an empty batch, and 201
// lines leave a last batch of one row.
TEST_F(RawLoad, BatchesFollowTheCallbackProtocol) {
    // clang-format off
    const BatchCase cases[] = {
        {"small steps, 250 lines", QFAX_LOAD_SMALL_STEPS, 250,
         {{0x17, 0, 100}, {0x13, 100, 100}, {0x1B, 200, 50}}},
        {"small steps, exactly 100 lines", QFAX_LOAD_SMALL_STEPS | 0x1, 100, {{0x1F, 0, 100}}},
        {"small steps, 201 lines", QFAX_LOAD_SMALL_STEPS, 201,
         {{0x17, 0, 100}, {0x13, 100, 100}, {0x1B, 200, 1}}},
        {"whole image", 0, 250, {{0x1F, 0, 250}}},
        {"whole image, other flags ignored", ~QFAX_LOAD_SMALL_STEPS, 7, {{0x1F, 0, 7}}},
    };
    // clang-format on
    for (const BatchCase& c : cases) {
        SCOPED_TRACE(c.what);
        const Bitmap image = MakeStrokes(1728, c.height, 31);
        const std::string path = FileOf(QfaxEncode(image, 68, 0));
        LoadRequest request = RequestWith(c.requestFlags);
        FaxStreamDesc desc = DescOf(68, 1728, c.height);
        KernelBitmap bitmap = LoadBitmap(1728, c.height);
        LoadBatches batches(1728, c.height);
        FileDetails details{};
        kt::SetLogging(true);
        ASSERT_EQ(Load(path, request, desc, bitmap, batches, &details), QFAX_OK);
        // A wrong count has to stop the test, because the loop below indexes the recorded batches
        // by the expected ones.
        ASSERT_EQ(batches.batches.size(), c.expected.size());
        for (size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_EQ(batches.batches[i].flags, c.expected[i].flags) << "batch " << i;
            EXPECT_EQ(batches.batches[i].firstRow, c.expected[i].firstRow) << "batch " << i;
            EXPECT_EQ(batches.batches[i].rowCount, c.expected[i].rowCount) << "batch " << i;
            // Addresses are compared, not contents: the callback must get the caller's own records
            // and not copies.
            EXPECT_EQ(batches.batches[i].fileDetails, &details);
            EXPECT_EQ(batches.batches[i].bitmap, &bitmap);
        }
        EXPECT_EQ(FirstDifferentRow(batches.image, image), -1);
        EXPECT_EQ(request.status, 1);
        // Small steps read at most 2048 bytes at a time.
        const bool small = (c.requestFlags & QFAX_LOAD_SMALL_STEPS) != 0;
        for (const kt::CallRecord& call : kt::CallLog()) {
            if (call.service == kt::Service::ReadFile) {
                EXPECT_LE(call.args[2], small ? 2048 : 200000);
            }
            // Each logged seek must go to dataOffset, 333. The loop checks the seeks it finds but
            // does not require one.
            if (call.service == kt::Service::SeekFile) {
                EXPECT_EQ(call.args[1], kJunkBytes);
                EXPECT_EQ(call.args[2], 0);
            }
        }
    }
}

TEST_F(RawLoad, EveryFormatAndBitOrderLoadsToTheSameRows) {
    // 517 pixels fill 64 bytes and 5 bits of the next, so the rows do not end on a byte boundary
    // and a mistake in the tail would show. The same image is the reference for all ten
    // combinations of format and bit order.
    const Bitmap image = MakeNoise(517, 45, 0.15, 3);
    for (int32_t format : {66, 67, 68, 117, 162}) {
        for (bool lsb : {false, true}) {
            SCOPED_TRACE("format " + std::to_string(format) + (lsb ? " lsb" : " msb"));
            const std::string path = FileOf(QfaxEncode(image, format, lsb ? 1 : 0));
            LoadRequest request = RequestWith(0);
            // The two sides use different bits for the bit order: the encoder takes 1 for least
            // significant bit first, the descriptor 0x8, which together with the usual 0x1 makes
            // 0x9.
            FaxStreamDesc desc = DescOf(format, 517, 45, lsb ? 0x9 : 0x1);
            const FaxStreamDesc descBefore = desc;
            KernelBitmap bitmap = LoadBitmap(517, 45);
            LoadBatches batches(517, 45);
            ASSERT_EQ(Load(path, request, desc, bitmap, batches), QFAX_OK);
            EXPECT_EQ(FirstDifferentRow(batches.image, image), -1);
            EXPECT_EQ(request.status, 1);
            // The descriptor is the caller's and must come back byte for byte as it was.
            EXPECT_EQ(std::memcmp(&desc, &descBefore, sizeof desc), 0);
            // Without file details the callback gets none.
            ASSERT_FALSE(batches.batches.empty());
            EXPECT_EQ(batches.batches[0].fileDetails, nullptr);
        }
    }
}

// Orientation is 1 when fax flag 0x1 is set, whatever else is (0x11, 0x5); otherwise 0x10 gives 6
// (0x90) and neither gives 4 (0x4, 0x0). Bit 0x4 picks the first palette entry instead: 0 when
// set, 255 when clear. The palette count is colourCount held within 0 to 2, so 256 becomes 2 and
// -3 becomes 0.
TEST_F(RawLoad, BitmapGetsResolutionsOrientationAndPalette) {
    struct Case {
        uint32_t faxFlags;
        int32_t colourCount;
        int32_t orientation;
        int32_t paletteCount;
        uint8_t firstEntry;  // blue of entry 0
    };
    // clang-format off
    const Case cases[] = {
        {0x11, 2, 1, 2, 255}, {0x4, 2, 4, 2, 0},   {0x90, 2, 6, 2, 255},
        {0x0, 256, 4, 2, 255}, {0x1, 1, 1, 1, 255}, {0x5, -3, 1, 0, 0},
    };
    // clang-format on
    for (const Case& c : cases) {
        const std::string path = FileOf(QfaxEncode(Bitmap(64, 0), 68, 0));
        LoadRequest request = RequestWith(0);
        FaxStreamDesc desc = DescOf(68, 64, 0, c.faxFlags);
        desc.xResolution = 300;
        desc.yResolution = 77;
        KernelBitmap bitmap = LoadBitmap(64, 0, c.colourCount);
        LoadBatches batches;
        kt::Reset();
        kt::SetLogging(true);
        // Height 0: nothing is delivered, but the bitmap is set up and the
        // decoder has read the file.
        EXPECT_EQ(Load(path, request, desc, bitmap, batches), QFAX_OK);
        EXPECT_TRUE(batches.batches.empty());
        EXPECT_GE(kt::CallCount(kt::Service::ReadFile), 1u);
        EXPECT_EQ(bitmap.xResolution, 300);
        EXPECT_EQ(bitmap.yResolution, 77);
        EXPECT_EQ(bitmap.orientation, c.orientation) << std::hex << c.faxFlags;
        EXPECT_EQ(bitmap.paletteCount, c.paletteCount) << c.colourCount;
        EXPECT_EQ(bitmap.width, 64);
        EXPECT_EQ(bitmap.bitsPerPixel, 1);
        // With colourCount -3 the palette has no entries, so there is no first one to check.
        if (c.paletteCount > 0) {
            EXPECT_EQ(bitmap.palette[0], c.firstEntry);
        }
        // The count handed to AssignPalette must be the limited one, for instance 2 and not 256. A
        // case in which that call is not made passes too.
        for (const kt::CallRecord& call : kt::CallLog()) {
            if (call.service == kt::Service::AssignPalette) {
                EXPECT_EQ(call.args[2], c.paletteCount);
            }
        }
    }
}

// The cases fix an order: null pointers first, then width, then depth. A null request with width
// 200000 gives the argument error, and width 200000 with 4 bits per pixel gives the width error.
// File number 3 is not opened here, which does not matter because no kernel call may be made.
TEST_F(RawLoad, ArgumentChecksInOrderBeforeAnyKernelCall) {
    LoadRequest request = RequestWith(0);
    FaxStreamDesc desc = DescOf(68, 1728, 10);
    KernelBitmap bitmap = LoadBitmap(1728, 10);
    LoadBatches batches;
    const LoadCallback callback = LoadBatches::Callback;
    struct Case {
        const char* what;
        LoadRequest* request;
        KernelBitmap* bitmap;
        FaxStreamDesc* desc;
        LoadCallback callback;
        int32_t width, bitsPerPixel, result;
    };
    // clang-format off
    const Case cases[] = {
        {"null request", nullptr, &bitmap, &desc, callback, 1728, 1, QFAX_ERR_ARGUMENT},
        {"null bitmap", &request, nullptr, &desc, callback, 1728, 1, QFAX_ERR_ARGUMENT},
        {"null stream", &request, &bitmap, nullptr, callback, 1728, 1, QFAX_ERR_ARGUMENT},
        {"null callback", &request, &bitmap, &desc, nullptr, 1728, 1, QFAX_ERR_ARGUMENT},
        {"null request before width", nullptr, &bitmap, &desc, callback, 200000, 1,
         QFAX_ERR_ARGUMENT},
        {"width 200000", &request, &bitmap, &desc, callback, 200000, 1, QFAX_ERR_WIDTH},
        {"width INT32_MAX", &request, &bitmap, &desc, callback, INT32_MAX, 1, QFAX_ERR_WIDTH},
        {"width before depth", &request, &bitmap, &desc, callback, 200000, 4, QFAX_ERR_WIDTH},
        {"4 bits per pixel", &request, &bitmap, &desc, callback, 1728, 4, QFAX_ERR_ARGUMENT},
        {"0 bits per pixel", &request, &bitmap, &desc, callback, 1728, 0, QFAX_ERR_ARGUMENT},
    };
    // clang-format on
    for (const Case& c : cases) {
        // The table rows point at one shared descriptor and bitmap, so both are set afresh for
        // each case. Orientation 0 is none of the values the set-up produces in these tests (1, 4
        // and 6), so finding it afterwards shows that the set-up did not run.
        desc.width = c.width;
        bitmap.orientation = 0;
        kt::Reset();
        EXPECT_EQ(Q_LoadRawFax(c.request, 3, c.desc, nullptr, c.bitmap, c.callback, c.bitsPerPixel,
                               batches.UserData()),
                  c.result)
            << c.what;
        EXPECT_EQ(kt::TotalCallCount(), 0u) << c.what;
        EXPECT_EQ(bitmap.orientation, 0) << c.what;
        EXPECT_TRUE(batches.batches.empty()) << c.what;
    }
}

// Zero and negative heights count as a page without lines, not as an error, although the file
// holds five. INT32_MIN is the one height that cannot be negated in 32 bits. The set-up still
// runs: flags 0x10 give orientation 6, and two colours give two palette entries.
TEST_F(RawLoad, NoLinesWantedDeliversNothingAndSucceeds) {
    const std::string path = FileOf(QfaxEncode(MakeStrokes(64, 5, 3), 68, 0));
    for (int32_t height : {0, -1, -250, INT32_MIN}) {
        for (uint32_t flags : {0u, QFAX_LOAD_SMALL_STEPS}) {
            LoadRequest request = RequestWith(flags);
            FaxStreamDesc desc = DescOf(68, 64, height, 0x10);
            KernelBitmap bitmap = LoadBitmap(64, 5);
            LoadBatches batches;
            kt::Reset();
            EXPECT_EQ(Load(path, request, desc, bitmap, batches), QFAX_OK) << height;
            EXPECT_TRUE(batches.batches.empty()) << height;
            EXPECT_EQ(request.status, 1) << height;
            EXPECT_EQ(bitmap.orientation, 6) << height;
            EXPECT_EQ(bitmap.paletteCount, 2) << height;
            EXPECT_EQ(kt::LiveAllocations(), atStart_.allocations) << height;
        }
    }
}

TEST_F(RawLoad, WidthsTheDecoderRefusesOrTakes) {
    // 199999 is taken; a negative width passes the driver's check and the
    // decoder refuses it with -11 after the bitmap was set up.
    Bitmap image(199999, 2);
    // The black pixel sits in the last column of the last row, so the comparison fails if a run is
    // cut short at the greatest width.
    image.set(199998, 1, true);
    const std::string path = FileOf(QfaxEncode(image, 68, 0));
    LoadRequest request = RequestWith(0);
    FaxStreamDesc desc = DescOf(68, 199999, 2);
    KernelBitmap bitmap = LoadBitmap(199999, 2);
    LoadBatches batches(199999, 2);
    ASSERT_EQ(Load(path, request, desc, bitmap, batches), QFAX_OK);
    EXPECT_EQ(FirstDifferentRow(batches.image, image), -1);

    // The file is the one that just loaded, so the refusal comes from the width alone. Orientation
    // 1 follows from flags 0x11: a caller can find the bitmap changed even though the load failed.
    desc = DescOf(68, -5, 2, 0x11);
    bitmap = LoadBitmap(8, 2);
    LoadBatches refused;
    EXPECT_EQ(Load(path, request, desc, bitmap, refused), QFAX_ERR_DECODER_WIDTH);
    EXPECT_EQ(bitmap.orientation, 1);
    EXPECT_TRUE(refused.batches.empty());
}

// The single byte 0x20 is 00100000 in bits: 001 is the horizontal mode code, and the five zeros
// after it begin a run code that never ends.
TEST_F(RawLoad, DataEndingInTheFirstLineIsPaddedWhite) {
    // A horizontal mode code and the start of a run, then nothing: the first
    // decoder call completes no line, and the image still comes whole, white,
    // in one batch. The status word says so before the callback is called,
    // so it holds -62 whatever the callback answers.
    const std::string path = FileOf({0x20});
    for (int32_t answer : {1, 0, 7}) {
        for (uint32_t flags : {0u, QFAX_LOAD_SMALL_STEPS}) {
            LoadRequest request = RequestWith(flags);
            FaxStreamDesc desc = DescOf(68, 1728, 10);
            KernelBitmap bitmap = LoadBitmap(1728, 10);
            LoadBatches batches(1728, 10);
            batches.answerAt = 0;
            batches.answer = answer;
            EXPECT_EQ(Load(path, request, desc, bitmap, batches), answer);
            ASSERT_EQ(batches.batches.size(), 1u);
            // The batch is first and last at once. Ten rows are fewer than one small step, so both
            // modes must deliver alike.
            EXPECT_EQ(batches.batches[0].flags, 0x1Fu);
            EXPECT_EQ(batches.batches[0].rowCount, 10);
            EXPECT_EQ(FirstDifferentRow(batches.image, Bitmap(1728, 10)), -1);
            EXPECT_EQ(request.status, -62);
        }
    }
}

TEST_F(RawLoad, ShortGroup4DataIsPaddedAndReported) {
    const Bitmap image = MakeStrokes(1728, 120, 17);
    std::vector<uint8_t> coded = QfaxEncode(image, 68, 0);
    // Half of the coded bytes are cut off, so the decoder runs out inside the image. Damage does
    // not fail the load: the result stays QFAX_OK and only the request's status tells.
    coded.resize(coded.size() / 2);
    const std::string path = FileOf(coded);
    for (uint32_t flags : {0u, QFAX_LOAD_SMALL_STEPS}) {
        LoadRequest request = RequestWith(flags);
        FaxStreamDesc desc = DescOf(68, 1728, 120);
        KernelBitmap bitmap = LoadBitmap(1728, 120);
        LoadBatches batches(1728, 120);
        EXPECT_EQ(Load(path, request, desc, bitmap, batches), QFAX_OK);
        EXPECT_EQ(request.status, QFAX_STATUS_DAMAGED);
        // The rows are summed over the batches because only the total of 120 is fixed here; how
        // damaged data is split into batches is left open.
        int32_t delivered = 0;
        for (const Batch& batch : batches.batches) delivered += batch.rowCount;
        EXPECT_EQ(delivered, 120);
        EXPECT_TRUE(batches.batches.back().flags & QFAX_BATCH_LAST);
        // The rows decoded before the end are the image's.
        const int good = FirstDifferentRow(batches.image, image);
        // The index of the first wrong row is also the number of right rows before it. The check
        // fails too when no row differs, as the index is then -1, so the cut must really have cost
        // rows.
        EXPECT_GT(good, 10);
    }
}

// Bytes with their bits in the other order (data stored least significant
// bit first).
std::vector<uint8_t> Reversed(std::vector<uint8_t> bytes) {
    // Bit i moves to bit 7 - i, so 0x20 (bit 5) becomes 0x04 (bit 2). The vector was taken by
    // value, so the caller's bytes keep their order, which the next test relies on when it uses
    // them again.
    for (uint8_t& byte : bytes) {
        uint8_t turned = 0;
        for (int i = 0; i < 8; ++i)
            turned = static_cast<uint8_t>(turned | (((byte >> i) & 1) << (7 - i)));
        byte = turned;
    }
    return bytes;
}

// 66 with QFAX_FAXFLAG_NO_EOLS: lines that follow one another without EOLs
// load to the page in full batches and in small steps, and so does
// EOL-framed data (its EOLs are taken). Without the bit such lines are
// damage: every line after the first waits for an EOL.
TEST_F(RawLoad, LinesWithoutEolsLoadWhenTheStreamSaysSo) {
    const Bitmap image = MakeStrokes(1728, 230, 41);
    struct Case {
        const char* what;
        std::vector<uint8_t> coded;
        uint32_t faxFlags;
        bool exact;
        int32_t status;
    };
    // These bytes serve three cases: as they are with the flag, reversed, and without the flag,
    // where the very same lines must count as damage. The second argument chooses whether end
    // codes are written.
    const std::vector<uint8_t> noEols = CodeLinesWithoutEols(image, true);
    // clang-format off
    const Case cases[] = {
        {"without EOLs, told", noEols, 0x1 | QFAX_FAXFLAG_NO_EOLS, true, 1},
        {"without EOLs, no end codes, told", CodeLinesWithoutEols(image, false),
         0x1 | QFAX_FAXFLAG_NO_EOLS, true, 1},
        {"without EOLs, lsb first, told", Reversed(noEols),
         0x1 | QFAX_FAXFLAG_LSB_FIRST | QFAX_FAXFLAG_NO_EOLS, true, 1},
        {"with EOLs, told", QfaxEncode(image, 66, 0), 0x1 | QFAX_FAXFLAG_NO_EOLS, true, 1},
        {"without EOLs, not told", noEols, 0x1, false, QFAX_STATUS_DAMAGED},
    };
    // clang-format on
    for (const Case& c : cases) {
        // 230 rows are more than two small steps of 100, so the lines must also run on correctly
        // from one batch into the next.
        for (uint32_t flags : {0u, QFAX_LOAD_SMALL_STEPS}) {
            SCOPED_TRACE(std::string(c.what) + (flags != 0 ? ", small steps" : ""));
            const std::string path = FileOf(c.coded);
            LoadRequest request = RequestWith(flags);
            FaxStreamDesc desc = DescOf(66, 1728, 230, c.faxFlags);
            KernelBitmap bitmap = LoadBitmap(1728, 230);
            LoadBatches batches(1728, 230);
            ASSERT_EQ(Load(path, request, desc, bitmap, batches), QFAX_OK);
            EXPECT_EQ(request.status, c.status);
            int32_t delivered = 0;
            for (const Batch& batch : batches.batches) delivered += batch.rowCount;
            EXPECT_EQ(delivered, 230);
            if (c.exact) {
                EXPECT_EQ(FirstDifferentRow(batches.image, image), -1);
            } else {
                // Row 0 needs no EOL before it and comes out right; row 1 is the first to wait for
                // one. The check is exact, so a load that got more rows right would fail it as
                // well.
                EXPECT_EQ(FirstDifferentRow(batches.image, image), 1);
            }
        }
    }
}

// In small steps 250 rows would make three batches. Batch number 1 gives the odd answer, so
// exactly two are recorded and that answer is the result. The positive 2 stops the load just as 0
// and -5 do. The status stays 1, since a stop is not damage.
TEST_F(RawLoad, CallbackStopIsTheResult) {
    const Bitmap image = MakeStrokes(640, 250, 2);
    const std::string path = FileOf(QfaxEncode(image, 66, 0));
    for (int32_t answer : {0, -5, 2}) {
        LoadRequest request = RequestWith(QFAX_LOAD_SMALL_STEPS);
        FaxStreamDesc desc = DescOf(66, 640, 250);
        KernelBitmap bitmap = LoadBitmap(640, 250);
        LoadBatches batches(640, 250);
        batches.answerAt = 1;
        batches.answer = answer;
        EXPECT_EQ(Load(path, request, desc, bitmap, batches), answer);
        EXPECT_EQ(batches.batches.size(), 2u);
        EXPECT_EQ(request.status, 1);
    }
}

TEST_F(RawLoad, ConversionHandsOnTheConvertedLinesOfADenseWideLine) {
    // One line of 199999 one-pixel runs: 400002 bytes of RunLine.
    Bitmap image(199999, 2);
    // Black on the odd columns up to 199997 leaves white at both ends, so each pixel is a run of
    // its own and the row has as many runs as its width allows.
    for (int x = 1; x < 199999; x += 2) image.set(x, 0, true);
    image.set(5, 1, true);
    const std::string path = FileOf(QfaxEncode(image, 68, 0));
    LoadRequest request = RequestWith(0);
    // 0x41 is the usual 0x1 with 0x40, the bit set in the tests that expect ConvertRunLines to be
    // called.
    FaxStreamDesc desc = DescOf(68, 199999, 2, 0x41);
    KernelBitmap bitmap = LoadBitmap(199999, 2);
    LoadBatches batches(199999, 2);
    kt::SetLogging(true);
    ASSERT_EQ(Load(path, request, desc, bitmap, batches), QFAX_OK);
    EXPECT_EQ(request.status, 1);
    EXPECT_EQ(FirstDifferentRow(batches.image, image), -1);
    std::vector<kt::CallRecord> converts;
    for (const kt::CallRecord& call : kt::CallLog())
        if (call.service == kt::Service::ConvertRunLines) converts.push_back(call);
    // There must be one conversion for each batch. args[0] is the source and args[1] the target;
    // they must differ, and the callback must be given the target. args[2] is the row count of the
    // same batch.
    ASSERT_EQ(converts.size(), batches.batches.size());
    for (size_t i = 0; i < converts.size(); ++i) {
        EXPECT_NE(converts[i].args[0], converts[i].args[1]);
        EXPECT_EQ(reinterpret_cast<intptr_t>(batches.batches[i].lines), converts[i].args[1]);
        EXPECT_EQ(converts[i].args[2], batches.batches[i].rowCount);
    }
    ASSERT_FALSE(batches.batches.empty());
    EXPECT_GT(batches.batches[0].lineBytes, 400000u);
    // Both the run buffer and the conversion buffer hold the most that one
    // decoder call writes.
    const std::vector<intptr_t> sizes = LoggedAllocationSizes();
    // The first two allocations of the load are these buffers. 402000 bytes leave 1998 above the
    // 400002 of the dense line.
    ASSERT_GE(sizes.size(), 2u);
    EXPECT_EQ(sizes[0], 402000);
    EXPECT_EQ(sizes[1], 402000);
}

TEST_F(RawLoad, ExceptionsBecomeMinus149AfterTheCleanUp) {
    const Bitmap image = MakeStrokes(800, 150, 5);
    const std::string path = FileOf(QfaxEncode(image, 67, 0));
    // Each case arms one source of exceptions: throwAtBatch -1 keeps the callback from throwing,
    // and nth 0 arms no kernel call, so the service named beside it has no effect. The 150 rows
    // make two batches in small steps, which the second callback and the second conversion need,
    // and flags 0x41 bring in the conversion with its buffer.
    struct Case {
        const char* what;
        int throwAtBatch;
        kt::Service service;
        uint64_t nth;
    };
    // clang-format off
    const Case cases[] = {
        {"callback throws on the first batch", 0, kt::Service::ReadFile, 0},
        {"callback throws on a later batch", 1, kt::Service::ReadFile, 0},
        {"a read throws", -1, kt::Service::ReadFile, 1},
        {"the seek throws", -1, kt::Service::SeekFile, 1},
        {"the conversion throws", -1, kt::Service::ConvertRunLines, 2},
        {"the palette throws", -1, kt::Service::AssignPalette, 1},
        {"the second buffer throws", -1, kt::Service::AllocMemory, 2},
        {"a free throws", -1, kt::Service::FreeMemory, 1},
    };
    // clang-format on
    for (const Case& c : cases) {
        LoadRequest request = RequestWith(QFAX_LOAD_SMALL_STEPS);
        FaxStreamDesc desc = DescOf(67, 800, 150, 0x41);
        KernelBitmap bitmap = LoadBitmap(800, 150);
        LoadBatches batches(800, 150);
        batches.throwAt = c.throwAtBatch;
        kt::Reset();
        // The counts are taken before Load opens the file, so its handle has to be gone again at
        // the end too.
        const KernelLive before = KernelLiveNow();
        if (c.nth != 0) kt::ThrowOn(c.service, c.nth);
        kt::SetLogging(true);
        EXPECT_EQ(Load(path, request, desc, bitmap, batches), QFAX_ERR_EXCEPTION) << c.what;
        if (c.service == kt::Service::FreeMemory && c.nth != 0) {
            // The kernel kept the block whose free threw; the rest is released.
            EXPECT_EQ(kt::LiveAllocations(), before.allocations + 1) << c.what;
            // The call that threw has the block's address in args[0]. It is taken from the log
            // before kt::Reset and then freed properly, so that the allocation count is level
            // again for the next case.
            void* kept = nullptr;
            for (const kt::CallRecord& call : kt::CallLog())
                if (call.service == kt::Service::FreeMemory && call.threw)
                    kept = reinterpret_cast<void*>(call.args[0]);
            kt::Reset();
            ASSERT_NE(kept, nullptr) << c.what;
            KernelFreeMemory(kept);
            EXPECT_EQ(kt::LiveAllocations(), before.allocations) << c.what;
        } else {
            EXPECT_EQ(kt::LiveAllocations(), before.allocations) << c.what;
        }
        EXPECT_EQ(kt::OpenHandles(), before.handles) << c.what;
    }
}

// The conversion runs before the callback, so a refusal ends the load with no batch recorded. 0
// and negative results are handed back unchanged, and the buffers must be freed on this way out
// too.
TEST_F(RawLoad, RefusedConversionEndsTheLoadWithItsResult) {
    const Bitmap image = MakeStrokes(300, 20, 5);
    const std::string path = FileOf(QfaxEncode(image, 68, 0));
    for (int32_t refusal : {0, -1, -40}) {
        LoadRequest request = RequestWith(0);
        FaxStreamDesc desc = DescOf(68, 300, 20, 0x41);
        KernelBitmap bitmap = LoadBitmap(300, 20);
        LoadBatches batches(300, 20);
        kt::Reset();
        kt::ForceResult(kt::Service::ConvertRunLines, refusal);
        EXPECT_EQ(Load(path, request, desc, bitmap, batches), refusal);
        EXPECT_TRUE(batches.batches.empty());
        EXPECT_EQ(kt::LiveAllocations(), atStart_.allocations);
    }
}

}  // namespace
}  // namespace qfax::test
