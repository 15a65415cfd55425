// fltLoad: the headered-file stream description, routing to the raw loader,
// its failures, and the file closed on every path.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/kernel_testing.h"
#include "qfax/qfax.h"
#include "tests/drivers/driver_files.h"
#include "tests/drivers/load_batches.h"
#include "tests/support/headered_fax.h"
#include "tests/support/images.h"
#include "tests/support/kernel_fixture.h"
#include "tests/support/qfax_encode.h"

namespace qfax::test {
namespace {

namespace kt = kernel_testing;

// Adds nothing to the base; it gives these tests their own suite name.
class FltLoad : public TempFileFixture {};

// Fills each byte with 0x77, so a field that fltLoad leaves alone can be told from one it sets to
// zero. An untouched 32-bit field reads 0x77777777.
FaxStreamDesc ScribbledDesc() {
    FaxStreamDesc desc;
    std::memset(&desc, 0x77, sizeof desc);
    return desc;
}

// The fields not set here stay zero, so an orientation or resolution found after a load was put
// there by fltLoad.
KernelBitmap LoadBitmap(int width, int height) {
    KernelBitmap bitmap{};
    bitmap.width = width;
    bitmap.height = height;
    bitmap.bitsPerPixel = 1;
    bitmap.colourCount = 2;
    return bitmap;
}

// fltInfo, then fltLoad with the details it filled.
struct Loaded {
    int32_t infoResult = 0;
    int32_t loadResult = 0;
    FileDetails details{};
    FaxStreamDesc desc{};
    KernelBitmap bitmap{};
    int32_t status = 0;
};

// The order matters: fltInfo fills the details, which give the bitmap its size and tell fltLoad
// which route to take. A failed fltInfo does not stop the load, so callers check infoResult
// themselves.
Loaded InfoThenLoad(const std::string& path, LoadBatches& batches, uint32_t requestFlags = 0) {
    Loaded out;
    InfoRequest info{path.c_str(), &out.details, nullptr};
    out.infoResult = fltInfo(&info);
    out.desc = ScribbledDesc();
    out.bitmap = LoadBitmap(out.details.width, out.details.height);
    LoadRequest request{};
    request.fileName = path.c_str();
    request.bitmap = &out.bitmap;
    request.flags = requestFlags;
    request.callback = LoadBatches::Callback;
    request.userData = batches.UserData();
    request.fileDetails = &out.details;
    request.streamDesc = &out.desc;
    // Starts at 1 and is copied out below. An undamaged load leaves it at 1, a damaged one puts
    // QFAX_STATUS_DAMAGED there.
    request.status = 1;
    out.loadResult = fltLoad(&request);
    out.status = request.status;
    return out;
}

TEST_F(FltLoad, HeaderedFileIsDescribedFromItsHeader) {
    const Bitmap image = MakeStrokes(1001, 77, 8);
    // Compression 2 becomes format 66, while 4, 3 and 0 all become 68. Bit order 0 adds 0x8 to the
    // flags, giving 0x9; any other value tried, 1 or 255, leaves 0x1.
    struct Case {
        uint8_t compression, bitOrder;
        int32_t formatCode;
        uint32_t faxFlags;
    };
    // clang-format off
    const Case cases[] = {
        {2, 0, 66, 0x9}, {2, 1, 66, 0x1}, {2, 255, 66, 0x1},
        {4, 0, 68, 0x9}, {3, 1, 68, 0x1}, {0, 0, 68, 0x9},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE("compression " + std::to_string(c.compression) + " bit order " +
                     std::to_string(c.bitOrder));
        HeaderedFaxFields fields;
        fields.width = 1001;
        fields.height = 77;
        fields.compression = c.compression;
        fields.bitOrder = c.bitOrder;
        fields.xResolution = 204;
        fields.yResolution = 98;
        // A filler that is not zero, so that a loader which starts reading before offset 512 meets
        // junk instead of harmless zeros.
        fields.filler = 0xC3;
        // The encoder flag follows the bit order field, so the data really has the order that the
        // header states. Otherwise the pixel comparison at the end could not hold.
        const std::string path = FileOf(
            MakeHeaderedFax(fields, QfaxEncode(image, c.formatCode, c.bitOrder == 0 ? 1 : 0)));
        LoadBatches batches(1001, 77);
        const Loaded out = InfoThenLoad(path, batches);
        ASSERT_EQ(out.infoResult, QFAX_OK);
        ASSERT_EQ(out.loadResult, QFAX_OK);
        // Still the scribbled value: fltLoad fills the other fields checked here but leaves this
        // one alone.
        EXPECT_EQ(out.desc.reserved, 0x77777777);
        EXPECT_EQ(out.desc.formatCode, c.formatCode);
        EXPECT_EQ(out.desc.width, 1001);
        EXPECT_EQ(out.desc.height, 77);
        EXPECT_EQ(out.desc.bitsPerPixel, 1);
        EXPECT_EQ(out.desc.xResolution, 204);
        EXPECT_EQ(out.desc.yResolution, 98);
        EXPECT_EQ(out.desc.dataOffset, 512);
        EXPECT_EQ(out.desc.faxFlags, c.faxFlags);
        EXPECT_EQ(out.bitmap.orientation, 1);
        EXPECT_EQ(out.bitmap.xResolution, 204);
        EXPECT_EQ(out.bitmap.yResolution, 98);
        EXPECT_EQ(out.status, 1);
        // FirstDifferentRow gives -1 when no row differs.
        EXPECT_EQ(FirstDifferentRow(batches.image, image), -1);
    }
}

TEST_F(FltLoad, BundledSamplesLoadToTheirPage) {
    // One reference page for both samples, so the two files must decode to the same pixels
    // although they are coded differently.
    Bitmap page;
    ASSERT_TRUE(ReadPbm(std::string(QFAX_TESTDATA_DIR) + "/fax_sample.pbm", page));
    for (const char* name : {"fax_sample_g4.fax", "fax_sample_g3_lsb.fax"}) {
        // Reading in small steps may change how the data arrives but not the picture, so both
        // passes have the same expectations.
        for (uint32_t flags : {0u, QFAX_LOAD_SMALL_STEPS}) {
            SCOPED_TRACE(name);
            LoadBatches batches(page.width, page.height);
            const Loaded out =
                InfoThenLoad(std::string(QFAX_TESTDATA_DIR) + "/" + name, batches, flags);
            ASSERT_EQ(out.infoResult, QFAX_OK);
            EXPECT_EQ(out.details.width, page.width);
            EXPECT_EQ(out.details.height, page.height);
            ASSERT_EQ(out.loadResult, QFAX_OK);
            EXPECT_EQ(out.status, 1);
            EXPECT_EQ(FirstDifferentRow(batches.image, page), -1);
        }
    }
}

TEST_F(FltLoad, OtherFormatCodesUseTheCallersDescription) {
    const Bitmap image = MakeRectangles(640, 30, 3);
    std::vector<uint8_t> bytes(100, 0xDC);  // even a signature-like start is not looked at
    // Coded with encoder flag 1, which goes with the 0x8 in the flags 0x9 of the description
    // below. The 100 bytes in front are skipped through its data offset of 100.
    const std::vector<uint8_t> coded = QfaxEncode(image, 162, 1);
    bytes.insert(bytes.end(), coded.begin(), coded.end());
    const std::string path = FileOf(bytes);
    // Leaves out 121, the code that selects the headered route, and tries its neighbours 120 and
    // 122. Only an exact match may make fltLoad read a header.
    for (int32_t detailsFormat : {0, 66, 120, 122}) {
        FileDetails details{};
        details.formatCode = detailsFormat;
        FaxStreamDesc desc{0, 162, 640, 30, 1, 1, 2, 100, 0x9};
        const FaxStreamDesc before = desc;
        KernelBitmap bitmap = LoadBitmap(640, 30);
        LoadBatches batches(640, 30);
        LoadRequest request{
            path.c_str(), &bitmap, 0, LoadBatches::Callback, batches.UserData(), &details, 0,
            &desc,        1};
        ASSERT_EQ(fltLoad(&request), QFAX_OK) << detailsFormat;
        // On this route the description is input only. Changing it would overwrite what the caller
        // supplied.
        EXPECT_EQ(std::memcmp(&desc, &before, sizeof desc), 0);
        EXPECT_EQ(FirstDifferentRow(batches.image, image), -1);
    }
}

TEST_F(FltLoad, FailuresCloseTheFile) {
    // Offsets count from 0. A 12-byte file ends just before the compression byte at offset 12; a
    // 13-byte file has that byte but lacks the bit order at offset 13.
    const std::string header12 = FileOf(MakeHeaderedFaxPrefix({}, 12));
    const std::string header13 = FileOf(MakeHeaderedFaxPrefix({}, 13));
    // A complete file, so the cases that use it can fail only because of what the request lacks.
    const std::string good = FileOf(MakeHeaderedFax({}, QfaxEncode(Bitmap(1728, 3), 68, 0)));
    const std::string missing = TempPath(".absent");
    struct Case {
        const char* what;
        const std::string* path;
        bool withBitmap;
        int32_t bitsPerPixel;
        bool withDesc;
        int32_t result;
        // It is 1 in each case, even where the bitmap or the description is at fault: the file is
        // opened before those are checked, so those error paths must close it again. A failed open
        // counts as a call too.
        uint64_t opens;
    };
    // clang-format off
    const Case cases[] = {
        {"no compression byte", &header12, true, 1, true, QFAX_ERR_SHORT_FILE, 1},
        {"no bit-order byte", &header13, true, 1, true, QFAX_ERR_SHORT_FILE, 1},
        {"cannot be opened", &missing, true, 1, true, QFAX_ERR_OPEN_READ, 1},
        {"no bitmap", &good, false, 1, true, QFAX_ERR_ARGUMENT, 1},
        {"bitmap of 4 bits per pixel", &good, true, 4, true, QFAX_ERR_ARGUMENT, 1},
        {"headered file without stream description", &good, true, 1, false, QFAX_ERR_ARGUMENT, 1},
    };
    // clang-format on
    for (const Case& c : cases) {
        // Filled by hand instead of by fltInfo, so that fltLoad takes the headered route even for
        // the files that are cut short inside the header.
        FileDetails details{};
        details.formatCode = 121;
        details.width = 1728;
        details.height = 3;
        details.bitsPerPixel = 1;
        FaxStreamDesc desc = ScribbledDesc();
        KernelBitmap bitmap = LoadBitmap(1728, 3);
        bitmap.bitsPerPixel = c.bitsPerPixel;
        LoadBatches batches(1728, 3);
        LoadRequest request{c.path->c_str(),
                            c.withBitmap ? &bitmap : nullptr,
                            0,
                            LoadBatches::Callback,
                            batches.UserData(),
                            &details,
                            0,
                            c.withDesc ? &desc : nullptr,
                            1};
        // Files written during setup must not count, so the log is cleared just before the load.
        kt::Reset();
        EXPECT_EQ(fltLoad(&request), c.result) << c.what;
        EXPECT_EQ(kt::CallCount(kt::Service::OpenFile), c.opens) << c.what;
        EXPECT_EQ(kt::OpenHandles(), atStart_.handles) << c.what;
        // The callback must not have received any rows when the load fails.
        EXPECT_TRUE(batches.batches.empty()) << c.what;
    }
    kt::Reset();
    // A null request is refused before the file is opened, unlike the cases above.
    EXPECT_EQ(fltLoad(nullptr), QFAX_ERR_ARGUMENT);
    EXPECT_EQ(kt::TotalCallCount(), 0u);
}

TEST_F(FltLoad, HeaderWithoutCodedDataLoadsWhiteAndReportsTheDamage) {
    // Files that end with the 20-byte header or inside the filler before
    // offset 512: the image is all white and the status word says so.
    for (size_t length : {size_t{20}, size_t{511}}) {
        for (uint8_t compression : {2, 4}) {
            SCOPED_TRACE("length " + std::to_string(length) + " compression " +
                         std::to_string(compression));
            HeaderedFaxFields fields;
            fields.width = 640;
            fields.height = 30;
            fields.compression = compression;
            // Filler made of ones: if it were taken for coded data, the image could hardly come
            // out white.
            fields.filler = 0xFF;
            const std::string path = FileOf(MakeHeaderedFaxPrefix(fields, length));
            LoadBatches batches(640, 30);
            const Loaded out = InfoThenLoad(path, batches);
            ASSERT_EQ(out.infoResult, QFAX_OK);
            EXPECT_EQ(out.details.width, 640);
            EXPECT_EQ(out.details.height, 30);
            EXPECT_EQ(out.loadResult, QFAX_OK);
            EXPECT_EQ(out.status, QFAX_STATUS_DAMAGED);
            ASSERT_FALSE(batches.batches.empty());
            // Even with nothing to decode, the callback gets its closing batch. A caller that
            // waits for this flag is not left hanging.
            EXPECT_TRUE(batches.batches.back().flags & QFAX_BATCH_LAST);
            EXPECT_EQ(FirstDifferentRow(batches.image, Bitmap(640, 30)), -1);
        }
    }
}

TEST_F(FltLoad, TruncatedHeaderedDataIsPaddedAndReported) {
    const Bitmap image = MakeStrokes(1728, 200, 4);
    std::vector<uint8_t> coded = QfaxEncode(image, 68, 0);
    // Keeps the first third of the coded data, so decoding starts well and then runs out.
    coded.resize(coded.size() / 3);
    HeaderedFaxFields fields;
    // Only the height is set. The test counts on the default width of the fields being 1728, like
    // the image.
    fields.height = 200;
    const std::string path = FileOf(MakeHeaderedFax(fields, coded));
    LoadBatches batches(1728, 200);
    const Loaded out = InfoThenLoad(path, batches);
    ASSERT_EQ(out.loadResult, QFAX_OK);
    EXPECT_EQ(out.status, QFAX_STATUS_DAMAGED);
    int32_t delivered = 0;
    // Adds up the rows over all batches, since the loader may split them as it likes. All 200 must
    // arrive, including those for which there was no data. Their pixels are not compared.
    for (const Batch& batch : batches.batches) delivered += batch.rowCount;
    EXPECT_EQ(delivered, 200);
}

}  // namespace
}  // namespace qfax::test
