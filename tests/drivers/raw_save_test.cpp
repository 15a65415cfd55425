// Q_SaveRawFax and fltSave: argument checks, row functions, row order,
// inversion, the row callback, the 117 switch, byte totals and clean-up.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "kernel/kernel_testing.h"
#include "qfax/kernel.h"
#include "qfax/qfax.h"
#include "tests/drivers/driver_files.h"
#include "tests/drivers/save_rows.h"
#include "tests/support/images.h"
#include "tests/support/kernel_fixture.h"
#include "tests/support/qfax_encode.h"

namespace qfax::test {
namespace {

namespace kt = kernel_testing;

const int32_t kFormats[] = {66, 67, 68, 117, 162};

// total starts at 0xFFFFFFFF, so a save that never writes it cannot match the size of the file.
struct SaveOutcome {
    int32_t result = 0;
    uint32_t total = 0xFFFFFFFF;
    std::vector<uint8_t> bytes;
};

// Runs saves against a SaveRowsScript that plays the caller's row functions: a test fills a
// script, names it with UseSaveRows, builds the request and calls Save. The expected bytes come
// from QfaxEncode on the image the coder should have seen, so whole streams are compared.
class RawSave : public TempFileFixture {
  protected:
    // The scripts are locals of the test bodies and are gone by now, so the pointer given to
    // UseSaveRows is dropped before the rest of the clean-up.
    void TearDown() override {
        UseSaveRows(nullptr);
        TempFileFixture::TearDown();
    }

    // Q_SaveRawFax into a fresh kernel file.
    SaveOutcome Save(SaveRequest& request, KernelBitmap* bitmap, int32_t formatCode,
                     uint32_t encoderFlags = 0, RowCallback callback = nullptr,
                     intptr_t callbackData = 0) {
        // The file is closed before its bytes are read back. An exception is passed on after the
        // close, because ExceptionsPassThroughAfterTheCleanUp expects to see it. The row values
        // given as arguments are read from the request before the save starts, so they are the
        // ones from before prepare.
        const std::string path = NewPath(".raw");
        const int32_t file = KernelOpenFile(path.c_str(), 0x302, 0x180);
        EXPECT_NE(file, -1);
        SaveOutcome out;
        try {
            out.result = Q_SaveRawFax(&request, file, bitmap, 1, formatCode, request.rowValue1,
                                      request.rowValue2, request.rowValue3, &out.total,
                                      encoderFlags, callback, callbackData);
        } catch (...) {
            KernelCloseFile(file);
            throw;
        }
        KernelCloseFile(file);
        out.bytes = ReadFileBytes(path);
        return out;
    }
};

// Rows lie one after another at stride() bytes each, so the first rows are a prefix of bits. rows
// must not exceed the image's height, or the copy would read past the end.
Bitmap FirstRows(const Bitmap& image, int rows) {
    Bitmap part(image.width, rows);
    std::copy(image.bits.begin(), image.bits.begin() + image.stride() * rows, part.bits.begin());
    return part;
}

// Row y goes to height - 1 - y, so of 9 rows row 0 lands on 8 and row 4 stays. Rows are copied
// whole, which leaves the order of the pixels within them alone.
Bitmap Flipped(const Bitmap& image) {
    Bitmap flipped(image.width, image.height);
    for (int y = 0; y < image.height; ++y) {
        std::copy(image.row(y), image.row(y) + image.stride(), flipped.row(image.height - 1 - y));
    }
    return flipped;
}

TEST_F(RawSave, CodesEveryRowInEachFormatAndBitOrder) {
    const Bitmap image = MakeStrokes(301, 37, 5);
    for (int32_t format : kFormats) {
        for (uint32_t flags : {0u, 1u}) {
            SCOPED_TRACE("format " + std::to_string(format) + " flags " + std::to_string(flags));
            SaveRowsScript script;
            script.image = &image;
            UseSaveRows(&script);
            KernelBitmap bitmap = BitmapRecordOf(image);
            SaveRequest request = MakeSaveRequest(&bitmap, format, nullptr);
            const SaveOutcome out = Save(request, &bitmap, format, flags);
            ASSERT_EQ(out.result, QFAX_OK);
            EXPECT_EQ(out.bytes, QfaxEncode(image, format, flags));
            // The total must equal the size of the file, so framing and end codes are counted
            // along with the rows.
            EXPECT_EQ(out.total, out.bytes.size());
            EXPECT_EQ(script.prepareCalls, 1);
            EXPECT_EQ(script.releaseCalls, 1);
            EXPECT_EQ(script.fetchedRows.size(), 37u);
        }
    }
}

// Without rows, 66 and 68 still write bytes, while 162 leaves an empty file and a total of 0; each
// of them succeeds. Both sides of the comparison go through ToHex, so a failure prints readable
// bytes.
TEST_F(RawSave, EmptyBitmapGivesOnlyTheFraming) {
    const Bitmap image(1728, 0);
    struct Case {
        int32_t format;
        const char* bytes;
    };
    const Case cases[] = {{66, "00 01 00 10 01 00"}, {68, "00 10 01 00"}, {162, ""}};
    for (const Case& c : cases) {
        SaveRowsScript script;
        script.image = &image;
        UseSaveRows(&script);
        KernelBitmap bitmap = BitmapRecordOf(image);
        SaveRequest request = MakeSaveRequest(&bitmap, c.format, nullptr);
        const SaveOutcome out = Save(request, &bitmap, c.format);
        EXPECT_EQ(out.result, QFAX_OK);
        EXPECT_EQ(ToHex(out.bytes), ToHex(HexBytes(c.bytes))) << c.format;
        EXPECT_EQ(out.total, out.bytes.size());
    }
}

// The refused widths lie outside the range 1 to 199999. The rules differ from those of
// Q_LoadRawFax, which answers width 200000 with QFAX_ERR_WIDTH and leaves negative widths to the
// decoder; here both give the argument error.
TEST_F(RawSave, ArgumentChecksComeBeforeTheRowFunctions) {
    const Bitmap image = MakeRectangles(64, 4, 1);
    struct Case {
        const char* what;
        bool nullRequest, nullBitmap;
        int32_t bitsPerPixel, width;
        int32_t result;
    };
    // clang-format off
    const Case cases[] = {
        {"null request", true, false, 1, 64, QFAX_ERR_ARGUMENT},
        {"null bitmap", false, true, 1, 64, QFAX_ERR_ARGUMENT},
        {"4 bits per pixel", false, false, 4, 64, QFAX_ERR_ARGUMENT},
        {"0 bits per pixel", false, false, 0, 64, QFAX_ERR_ARGUMENT},
        {"width 200000", false, false, 1, 200000, QFAX_ERR_ARGUMENT},
        {"width 0", false, false, 1, 0, QFAX_ERR_ARGUMENT},
        {"width -1", false, false, 1, -1, QFAX_ERR_ARGUMENT},
        {"width INT32_MIN", false, false, 1, INT32_MIN, QFAX_ERR_ARGUMENT},
    };
    // clang-format on
    for (const Case& c : cases) {
        SaveRowsScript script;
        script.image = &image;
        UseSaveRows(&script);
        KernelBitmap bitmap = BitmapRecordOf(image);
        // Only the record's width is changed. The script's image stays 64 wide, which does not
        // matter as a refused save never gets to prepare it.
        bitmap.width = c.width;
        SaveRequest request = MakeSaveRequest(&bitmap, 68, nullptr);
        kt::Reset();
        // 77 is a marker: a refused save must leave the caller's total as it was and not set it to
        // 0.
        uint32_t total = 77;
        EXPECT_EQ(
            Q_SaveRawFax(c.nullRequest ? nullptr : &request, 5, c.nullBitmap ? nullptr : &bitmap,
                         c.bitsPerPixel, 68, 1, 2, 3, &total, 0, nullptr, 0),
            c.result)
            << c.what;
        EXPECT_EQ(script.prepareCalls, 0) << c.what;
        EXPECT_EQ(script.releaseCalls, 0) << c.what;
        EXPECT_EQ(total, 77u) << c.what;
        EXPECT_EQ(kt::TotalCallCount(), 0u) << c.what;
    }
}

// Each end of the widest row has a black pixel, in different rows, so losing either edge changes
// the stream.
TEST_F(RawSave, WidestRowsAreTaken) {
    Bitmap image(199999, 2);
    image.set(0, 0, true);
    image.set(199998, 1, true);
    SaveRowsScript script;
    script.image = &image;
    UseSaveRows(&script);
    KernelBitmap bitmap = BitmapRecordOf(image);
    SaveRequest request = MakeSaveRequest(&bitmap, 68, nullptr);
    const SaveOutcome out = Save(request, &bitmap, 68);
    EXPECT_EQ(out.result, QFAX_OK);
    EXPECT_EQ(out.bytes, QfaxEncode(image, 68, 0));
}

// A prepare result of 0 or -5 ends the save and is handed back, while 2 counts as success,
// although a fetch that answers 2 ends the save. The prepared bitmap is checked in its own right,
// since its width and row buffer need not be those of the bitmap the caller passed in.
TEST_F(RawSave, PreparedBitmapMustBeOneTheEncoderTakes) {
    const Bitmap image = MakeRectangles(64, 4, 2);
    struct Case {
        const char* what;
        int32_t prepareResult, workWidth;
        bool nullRowBuffer;
        int32_t result;
    };
    // clang-format off
    const Case cases[] = {
        {"prepare answers 0", 0, 0, false, 0},
        {"prepare answers -5", -5, 0, false, -5},
        {"prepare answers 2 (success)", 2, 0, false, QFAX_OK},
        {"prepared width 0", 1, -0x7FFFFFFF, false, QFAX_ERR_ARGUMENT},
        {"prepared width 200000", 1, 200000, false, QFAX_ERR_ARGUMENT},
        {"no row buffer", 1, 0, true, QFAX_ERR_ARGUMENT},
    };
    // clang-format on
    for (const Case& c : cases) {
        SaveRowsScript script;
        script.image = &image;
        script.prepareResult = c.prepareResult;
        // A workWidth of 0 still succeeds in the case that answers 2, so it does not ask for a
        // bitmap of no width; the case that wants one passes another value.
        script.workWidth = c.workWidth;
        script.nullRowBuffer = c.nullRowBuffer;
        UseSaveRows(&script);
        KernelBitmap bitmap = BitmapRecordOf(image);
        SaveRequest request = MakeSaveRequest(&bitmap, 66, nullptr);
        const SaveOutcome out = Save(request, &bitmap, 66);
        EXPECT_EQ(out.result, c.result) << c.what;
        // Release is due in each case, even when prepare itself answered with a failure.
        EXPECT_EQ(script.releaseCalls, 1) << c.what;
        // A refused bitmap must leave the file empty, so not even the framing may be written
        // before the checks are done.
        if (c.result != QFAX_OK) {
            EXPECT_TRUE(out.bytes.empty()) << c.what;
            EXPECT_TRUE(script.fetchedRows.empty()) << c.what;
        }
    }
}

// Prepare can change both what is coded and what fetch is told. The first row value is replaced by
// 99 and must reach each fetch, so it has to be read after prepare; the other two, 22 and 33, go
// through unchanged.
TEST_F(RawSave, CodesThePreparedBitmapsWidthWithTheChangedRowValue) {
    const Bitmap image = MakeStrokes(200, 6, 3);
    SaveRowsScript script;
    script.image = &image;
    script.workWidth = 120;  // the prepared bitmap is narrower
    script.preparedRowValue1 = 99;
    UseSaveRows(&script);
    KernelBitmap bitmap = BitmapRecordOf(image);
    SaveRequest request = MakeSaveRequest(&bitmap, 68, nullptr);
    const SaveOutcome out = Save(request, &bitmap, 68);
    ASSERT_EQ(out.result, QFAX_OK);
    // The expected image is the left 120 of the 200 columns: the coder must go by the prepared
    // width, not by that of the bitmap given to Save.
    Bitmap narrow(120, image.height);
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < 120; ++x) narrow.set(x, y, image.get(x, y));
    EXPECT_EQ(out.bytes, QfaxEncode(narrow, 68, 0));
    // fetchRowValues holds three numbers for each fetch, hence the step of 3.
    for (size_t i = 0; i < script.fetchRowValues.size(); i += 3) {
        EXPECT_EQ(script.fetchRowValues[i], 99u);
        EXPECT_EQ(script.fetchRowValues[i + 1], 22u);
        EXPECT_EQ(script.fetchRowValues[i + 2], 33u);
    }
    // Release must be given the prepared bitmap and not the caller's.
    EXPECT_EQ(script.releasedWorkBitmap, &script.workBitmap);
}

// Of these orientations 4 alone is fetched backwards, from row 8 down to 0; the others, 0
// included, start at the top. The script hands out rows by number, so fetching in reverse turns
// the page upside down, and the stream expected for 4 is that of the flipped image.
TEST_F(RawSave, BottomUpBitmapsAreFetchedFromTheLastRow) {
    const Bitmap image = MakeStrokes(150, 9, 8);
    for (int32_t orientation : {4, 1, 0, 2, 3, 5, 6, 7, 8}) {
        SaveRowsScript script;
        script.image = &image;
        UseSaveRows(&script);
        KernelBitmap bitmap = BitmapRecordOf(image, orientation);
        SaveRequest request = MakeSaveRequest(&bitmap, 68, nullptr);
        const SaveOutcome out = Save(request, &bitmap, 68);
        ASSERT_EQ(out.result, QFAX_OK);
        std::vector<int32_t> expected;
        for (int i = 0; i < 9; ++i) expected.push_back(orientation == 4 ? 8 - i : i);
        EXPECT_EQ(script.fetchedRows, expected) << "orientation " << orientation;
        EXPECT_EQ(out.bytes, QfaxEncode(orientation == 4 ? Flipped(image) : image, 68, 0))
            << "orientation " << orientation;
    }
}

// bytes must be set to the row length before the save, as RecordRow copies that many from each
// row. The size of rows doubles as the call counter that stopAt is compared with.
struct SeenRows {
    std::vector<std::vector<uint8_t>> rows;
    size_t bytes = 0;
    int stopAt = -1;  // call number (0-based) that answers 0
    bool blacken = false;
};

// The stop is tested before the row is recorded, so with stopAt 2 there are two recorded rows
// after three calls. The copy is made before blacken changes the buffer: rows keeps what the save
// handed over, while the change stays in the save's own buffer.
int32_t QFAX_CALL RecordRow(KernelBitmap*, uint8_t* row, intptr_t data) {
    SeenRows& seen = *reinterpret_cast<SeenRows*>(data);
    if (static_cast<int>(seen.rows.size()) == seen.stopAt) return 0;
    seen.rows.emplace_back(row, row + seen.bytes);
    if (seen.blacken) row[0] |= 0x80;
    return 1;
}

// With blackIsOne 0 the script hands out rows with white as 1. The save turns them round unless
// the options carry QFAX_SAVEFLAG_NO_INVERT, and a request without options behaves like one with
// flags of 0. Rows with black as 1 are left alone either way. The extra 1 in the last case must
// not change the bit order, which Q_SaveRawFax takes from its encoder flags argument.
TEST_F(RawSave, RowsCarryingWhiteAsOneAreInvertedUnlessForbidden) {
    const Bitmap image = MakeNoise(77, 5, 0.3, 4);
    struct Case {
        const char* what;
        uint8_t blackIsOne;
        bool withOptions;
        uint32_t saveFlags;
        bool inverted;  // whether the coded rows are the image inverted
    };
    // clang-format off
    const Case cases[] = {
        {"white as 1", 0, true, 0, false},
        {"white as 1, no options", 0, false, 0, false},
        {"white as 1, noInvert", 0, true, QFAX_SAVEFLAG_NO_INVERT, true},
        {"black as 1", 1, true, 0, false},
        {"black as 1, noInvert", 1, true, QFAX_SAVEFLAG_NO_INVERT | 1, false},
    };
    // clang-format on
    for (const Case& c : cases) {
        SaveRowsScript script;
        script.image = &image;
        script.blackIsOne = c.blackIsOne;
        UseSaveRows(&script);
        KernelBitmap bitmap = BitmapRecordOf(image);
        SaveOptions options{c.saveFlags};
        SaveRequest request = MakeSaveRequest(&bitmap, 66, c.withOptions ? &options : nullptr);
        SeenRows seen;
        seen.bytes = image.stride();
        const SaveOutcome out =
            Save(request, &bitmap, 66, 0, RecordRow, reinterpret_cast<intptr_t>(&seen));
        ASSERT_EQ(out.result, QFAX_OK) << c.what;
        Bitmap expected = image;
        if (c.inverted) {
            for (uint8_t& byte : expected.bits) byte = static_cast<uint8_t>(~byte);
        }
        ASSERT_EQ(seen.rows.size(), 5u);
        // The callback gets the rows after the inversion, so they must equal the rows that are
        // coded. They are compared whole, with the bits past the width included.
        for (int y = 0; y < 5; ++y) {
            EXPECT_EQ(seen.rows[y],
                      std::vector<uint8_t>(expected.row(y), expected.row(y) + image.stride()))
                << c.what << " row " << y;
        }
        // Bits past the width do not matter to the coder.
        for (int y = 0; y < expected.height; ++y) expected.row(y)[expected.stride() - 1] &= 0xF8;
        // 77 pixels are nine bytes and five bits, so the mask 0xF8 keeps the five used bits of the
        // tenth byte.
        EXPECT_EQ(out.bytes, QfaxEncode(expected, 66, 0)) << c.what;
    }
}

// The third row is fetched but refused by the callback and not coded, so three fetches go with a
// stream of two rows. The stream is still ended the way a two-row image would be, and the total
// covers those closing bytes.
TEST_F(RawSave, CallbackStopEndsAProperStream) {
    const Bitmap image = MakeStrokes(222, 10, 6);
    for (int32_t format : kFormats) {
        SaveRowsScript script;
        script.image = &image;
        UseSaveRows(&script);
        KernelBitmap bitmap = BitmapRecordOf(image);
        SaveRequest request = MakeSaveRequest(&bitmap, format, nullptr);
        SeenRows seen;
        seen.bytes = image.stride();
        seen.stopAt = 2;
        const SaveOutcome out =
            Save(request, &bitmap, format, 0, RecordRow, reinterpret_cast<intptr_t>(&seen));
        EXPECT_EQ(out.result, 0) << format;
        EXPECT_EQ(out.bytes, QfaxEncode(FirstRows(image, 2), format, 0)) << format;
        EXPECT_EQ(out.total, out.bytes.size()) << format;
        EXPECT_EQ(script.releaseCalls, 1);
        EXPECT_EQ(script.fetchedRows.size(), 3u);
    }
}

// Each round takes away one of the three functions. The save must look at all of them before it
// calls the first; otherwise prepare could run with no release to follow it.
TEST_F(RawSave, MissingRowFunctionsAreRefusedWithoutCallingAny) {
    const Bitmap image = MakeRectangles(64, 4, 1);
    for (int missing = 0; missing < 3; ++missing) {
        SaveRowsScript script;
        script.image = &image;
        UseSaveRows(&script);
        KernelBitmap bitmap = BitmapRecordOf(image);
        SaveRequest request = MakeSaveRequest(&bitmap, 68, nullptr);
        if (missing == 0) request.PrepareSaveRows = nullptr;
        if (missing == 1) request.ReleaseSaveRows = nullptr;
        if (missing == 2) request.FetchSaveRows = nullptr;
        kt::Reset();
        EXPECT_EQ(Q_SaveRawFax(&request, 5, &bitmap, 1, 68, 1, 2, 3, nullptr, 0, nullptr, 0),
                  QFAX_ERR_ARGUMENT)
            << missing;
        EXPECT_EQ(script.prepareCalls + script.releaseCalls, 0) << missing;
        EXPECT_TRUE(script.fetchedRows.empty()) << missing;
        EXPECT_EQ(kt::TotalCallCount(), 0u) << missing;
    }
}

// rowBytes and tailBytes must be set before the save, and the row buffer must really be that long
// in total, since ViewRow reads tailBytes bytes beyond the row.
struct CallbackView {
    std::vector<KernelBitmap*> bitmaps;
    std::vector<std::vector<uint8_t>> tails;  // the buffer's bytes past the row
    size_t rowBytes = 0;
    size_t tailBytes = 0;
};

int32_t QFAX_CALL ViewRow(KernelBitmap* workBitmap, uint8_t* row, intptr_t data) {
    CallbackView& view = *reinterpret_cast<CallbackView*>(data);
    view.bitmaps.push_back(workBitmap);
    view.tails.emplace_back(row + view.rowBytes, row + view.rowBytes + view.tailBytes);
    return 1;
}

TEST_F(RawSave, InversionStaysInsideTheRowAndTheCallbackSeesThePreparedBitmap) {
    // The prepared bitmap is 121 pixels wide: 16 row bytes. The row buffer
    // of the script holds 8 bytes of 0xCD more, which nothing may touch.
    const Bitmap image = MakeNoise(200, 6, 0.4, 5);
    // Inversion depends on the colour information of the prepared bitmap. Without it the save does
    // not turn white-as-1 rows round, so the page in the last case is coded inverted.
    struct Case {
        const char* what;
        uint8_t blackIsOne;  // how the script hands out the rows
        bool nullColourInfo;
        bool codedInverted;  // whether the coded rows are the image inverted
    };
    // clang-format off
    const Case cases[] = {
        {"white as 1: inverted back", 0, false, false},
        {"black as 1", 1, false, false},
        {"white as 1 without colour information: taken as fetched", 0, true, true},
    };
    // clang-format on
    for (const Case& c : cases) {
        SaveRowsScript script;
        script.image = &image;
        script.workWidth = 121;
        script.blackIsOne = c.blackIsOne;
        script.nullColourInfo = c.nullColourInfo;
        UseSaveRows(&script);
        KernelBitmap bitmap = BitmapRecordOf(image);
        SaveRequest request = MakeSaveRequest(&bitmap, 67, nullptr);
        CallbackView view;
        view.rowBytes = 16;
        view.tailBytes = 8;
        const SaveOutcome out =
            Save(request, &bitmap, 67, 0, ViewRow, reinterpret_cast<intptr_t>(&view));
        ASSERT_EQ(out.result, QFAX_OK) << c.what;
        ASSERT_EQ(view.bitmaps.size(), 6u) << c.what;
        for (size_t i = 0; i < view.bitmaps.size(); ++i) {
            EXPECT_EQ(view.bitmaps[i], &script.workBitmap) << c.what;
            // 121 pixels are 15 bytes and one bit, so the row ends after byte 16. An inversion
            // that ran on would turn 0xCD into 0x32 here.
            EXPECT_EQ(view.tails[i], std::vector<uint8_t>(8, 0xCD)) << c.what << " row " << i;
        }
        // Comparing with codedInverted flips a pixel only when that is true: black (true) against
        // true gives false, white. Copying pixel by pixel also cuts each row after column 120.
        Bitmap narrow(121, image.height);
        for (int y = 0; y < image.height; ++y)
            for (int x = 0; x < 121; ++x) narrow.set(x, y, image.get(x, y) != c.codedInverted);
        EXPECT_EQ(out.bytes, QfaxEncode(narrow, 67, 0)) << c.what;
    }
}

// RecordRow sets the top bit of each row's first byte, the leftmost pixel, in an otherwise white
// image. Column 0 must then be black in the stream, which shows that the coder reads the same
// buffer and only after the callback has returned.
TEST_F(RawSave, CallbackMayChangeTheRowBeforeItIsCoded) {
    const Bitmap image(64, 3);
    SaveRowsScript script;
    script.image = &image;
    UseSaveRows(&script);
    KernelBitmap bitmap = BitmapRecordOf(image);
    SaveRequest request = MakeSaveRequest(&bitmap, 68, nullptr);
    SeenRows seen;
    seen.bytes = image.stride();
    seen.blacken = true;
    const SaveOutcome out =
        Save(request, &bitmap, 68, 0, RecordRow, reinterpret_cast<intptr_t>(&seen));
    ASSERT_EQ(out.result, QFAX_OK);
    Bitmap expected(64, 3);
    for (int y = 0; y < 3; ++y) expected.set(0, y, true);
    EXPECT_EQ(out.bytes, QfaxEncode(expected, 68, 0));
}

// The fetch of row 5 fails, so rows 0 to 4 are coded and the stream is ended as for a five-row
// image. The failure is handed back as it is, and the positive 2 counts as one, unlike a prepare
// result of 2.
TEST_F(RawSave, FailedFetchEndsTheStreamWithItsStatus) {
    const Bitmap image = MakeStrokes(100, 8, 7);
    for (int32_t failure : {0, -3, 2}) {
        SaveRowsScript script;
        script.image = &image;
        script.failFetchAt = 5;
        script.fetchFailure = failure;
        UseSaveRows(&script);
        KernelBitmap bitmap = BitmapRecordOf(image);
        SaveRequest request = MakeSaveRequest(&bitmap, 67, nullptr);
        const SaveOutcome out = Save(request, &bitmap, 67);
        EXPECT_EQ(out.result, failure);
        EXPECT_EQ(out.bytes, QfaxEncode(FirstRows(image, 5), 67, 0));
        EXPECT_EQ(script.releaseCalls, 1);
    }
}

// A save in 66 makes at least three allocations, since failing the third must still end it.
// Prepare has run before them, so release is due. Rows are fetched only once the encoder is open,
// so none is fetched here, and the blocks obtained before the failing one must be given back.
TEST_F(RawSave, EncoderThatCannotOpenGivesMinusOne) {
    const Bitmap image = MakeStrokes(100, 4, 7);
    for (uint64_t nth : {1u, 2u, 3u}) {
        SaveRowsScript script;
        script.image = &image;
        UseSaveRows(&script);
        KernelBitmap bitmap = BitmapRecordOf(image);
        SaveRequest request = MakeSaveRequest(&bitmap, 66, nullptr);
        kt::FailAllocation(nth);
        const SaveOutcome out = Save(request, &bitmap, 66);
        EXPECT_EQ(out.result, QFAX_ERR_NO_MEMORY);
        EXPECT_TRUE(out.bytes.empty());
        EXPECT_EQ(script.releaseCalls, 1);
        EXPECT_TRUE(script.fetchedRows.empty());
        EXPECT_EQ(kt::LiveAllocations(), atStart_.allocations);
    }
}

// Unlike Q_LoadRawFax, which answers with QFAX_ERR_EXCEPTION, the save lets exceptions reach the
// caller, but only after release was called and the memory given back. One round throws from the
// row source, the other from the first write, so both ends of the coding are tried.
TEST_F(RawSave, ExceptionsPassThroughAfterTheCleanUp) {
    const Bitmap image = MakeStrokes(100, 4, 9);
    for (bool fromFetch : {true, false}) {
        SaveRowsScript script;
        script.image = &image;
        if (fromFetch) script.throwFetchAt = 2;
        UseSaveRows(&script);
        KernelBitmap bitmap = BitmapRecordOf(image);
        SaveRequest request = MakeSaveRequest(&bitmap, 68, nullptr);
        if (!fromFetch) kt::ThrowOn(kt::Service::WriteFile, 1);
        EXPECT_ANY_THROW(Save(request, &bitmap, 68));
        EXPECT_EQ(script.releaseCalls, 1);
        EXPECT_EQ(kt::LiveAllocations(), atStart_.allocations);
    }
}

// ---- fltSave ----

class FltSave : public RawSave {};

// The depth in the request is checked before the file is opened, so a refused save does not create
// one. The error is QFAX_ERR_BITS_PER_PIXEL, where Q_SaveRawFax answers a wrong depth with
// QFAX_ERR_ARGUMENT.
TEST_F(FltSave, NullRequestAndWrongDepthTouchNothing) {
    EXPECT_EQ(fltSave(nullptr), QFAX_ERR_ARGUMENT);
    const Bitmap image = MakeStrokes(100, 4, 9);
    SaveRowsScript script;
    script.image = &image;
    UseSaveRows(&script);
    KernelBitmap bitmap = BitmapRecordOf(image);
    SaveRequest request = MakeSaveRequest(&bitmap, 68, nullptr);
    const std::string path = NewPath();
    request.fileName = path.c_str();
    for (int32_t depth : {0, 4, 8, 24}) {
        request.bitsPerPixel = depth;
        EXPECT_EQ(fltSave(&request), QFAX_ERR_BITS_PER_PIXEL);
    }
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(kt::TotalCallCount(), 0u);
    EXPECT_EQ(script.prepareCalls, 0);
}

TEST_F(FltSave, CreatesTruncatesAndCodesWithTheSavesBitOrder) {
    const Bitmap image = MakeStrokes(300, 20, 12);
    // Of the save flags only bit 0x1 reaches the encoder: missing options and flags of 0 both give
    // 0, and 0xFFFFFFFF gives the same 1 as bit 0x1 alone.
    struct Case {
        bool withOptions;
        uint32_t saveFlags;
        uint32_t encoderFlags;
    };
    const Case cases[] = {{false, 0, 0}, {true, 0, 0}, {true, 1, 1}, {true, 0xFFFFFFFF, 1}};
    for (const Case& c : cases) {
        for (int32_t format : kFormats) {
            SaveRowsScript script;
            script.image = &image;
            UseSaveRows(&script);
            KernelBitmap bitmap = BitmapRecordOf(image);
            SaveOptions options{c.saveFlags};
            SaveRequest request =
                MakeSaveRequest(&bitmap, format, c.withOptions ? &options : nullptr);
            const std::string path = NewPath();
            // The old file is far longer than 300 x 20 coded pixels can be, so bytes left over
            // from it would fail the comparison if the open did not truncate.
            ASSERT_TRUE(WriteFileBytes(path, std::vector<uint8_t>(100000, 0x77)));
            request.fileName = path.c_str();
            kt::Reset();
            kt::SetLogging(true);
            EXPECT_EQ(fltSave(&request), QFAX_OK);
            const std::vector<kt::CallRecord> log = kt::CallLog();
            ASSERT_FALSE(log.empty());
            // The open must be the first kernel call and a close the last, with as many closes as
            // opens, so that the file is not held once fltSave has returned.
            EXPECT_EQ(log[0].service, kt::Service::OpenFile);
            EXPECT_EQ(log[0].args[1], 0x302);
            EXPECT_EQ(log[0].args[2], 0x80);
            EXPECT_EQ(log.back().service, kt::Service::CloseFile);
            EXPECT_EQ(kt::CallCount(kt::Service::OpenFile), kt::CallCount(kt::Service::CloseFile));
            // With noInvert among all flags the white-as-1 inversion is off,
            // but the script hands out black-as-1 rows either way.
            EXPECT_EQ(ReadFileBytes(path), QfaxEncode(image, format, c.encoderFlags))
                << format << " saveFlags " << c.saveFlags;
        }
    }
}

// The first failure comes from prepare, and its -33 is returned unchanged. The other two come from
// the open: once a folder is named as the file, once the kernel is told to fail for a usable path.
// Both give QFAX_ERR_OPEN_WRITE.
TEST_F(FltSave, StatusOfTheSaveAndOfTheOpenArePassedOn) {
    const Bitmap image = MakeStrokes(100, 4, 9);
    SaveRowsScript script;
    script.image = &image;
    script.prepareResult = -33;
    UseSaveRows(&script);
    KernelBitmap bitmap = BitmapRecordOf(image);
    SaveRequest request = MakeSaveRequest(&bitmap, 68, nullptr);
    const std::string path = NewPath();
    request.fileName = path.c_str();
    EXPECT_EQ(fltSave(&request), -33);
    EXPECT_EQ(script.releaseCalls, 1);

    // request.fileName only points at the text, so the folder's string is kept in a variable that
    // outlives the call.
    const std::string folder = std::filesystem::temp_directory_path().string();
    request.fileName = folder.c_str();
    EXPECT_EQ(fltSave(&request), QFAX_ERR_OPEN_WRITE);
    request.fileName = path.c_str();
    kt::FailOpen(1);
    EXPECT_EQ(fltSave(&request), QFAX_ERR_OPEN_WRITE);
}

}  // namespace
}  // namespace qfax::test
