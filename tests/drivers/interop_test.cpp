// The corpus pages end to end through the entry points, pixel-exact against
// libtiff: strips that libtiff codes load through fltLoadBuffer and
// Q_LoadRawFax to the page, what fltSave and fltSaveBuffer code decodes with
// libtiff to the page, and a headered fax file around a libtiff strip loads
// through fltInfo and fltLoad. Under QFAX_TEST_REDUCED=1 (the sanitizer runs)
// only the small pages are taken.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qfax/kernel.h"
#include "qfax/qfax.h"
#include "tests/drivers/driver_files.h"
#include "tests/drivers/load_batches.h"
#include "tests/drivers/save_rows.h"
#include "tests/support/corpus.h"
#include "tests/support/headered_fax.h"
#include "tests/support/images.h"
#include "tests/support/tiff_oracle.h"

namespace qfax::test {
namespace {

// Lets one loop drive both sides: the format goes to our entry points, the coding to libtiff.
struct Pairing {
    int32_t format;
    TiffCoding coding;
};

// Our format codes beside the libtiff codings of the same stream; 67 has a
// tag bit after every EOL and reads both with and without fill bits.
// clang-format off
const Pairing kPairings[] = {
    {162, TiffCoding::Rle},      {66, TiffCoding::G3_1D}, {67, TiffCoding::G3_2D},
    {67, TiffCoding::G3_2DFill}, {68, TiffCoding::G4},
};
// clang-format on

struct Page {
    std::string name;
    Bitmap image;
};

// The corpus pages; reduced to those of at most a million pixels.
std::vector<Page> Pages(const Corpus& corpus) {
    std::vector<Page> pages;
    for (const std::string& path : corpus.Pages()) {
        Page page{BaseName(path), {}};
        if (!ReadPbm(path, page.image)) {
            // Marks the test as failed but goes on, so one unreadable page does not keep the
            // others from being checked.
            ADD_FAILURE() << "cannot read " << path;
            continue;
        }
        // The cast comes before the multiplication, so large pages cannot overflow int. At width
        // 1728, a height of 578 gives 998,784 pixels and stays; 579 gives 1,000,512 and is skipped
        // in a reduced run.
        if (ReducedRun() && static_cast<int64_t>(page.image.width) * page.image.height > 1000000)
            continue;
        pages.push_back(std::move(page));
    }
    return pages;
}

// Names the page, format, coding and bit order in failure messages, as one test body runs through
// all of them.
std::string Label(const Page& page, const Pairing& p, bool lsb) {
    return page.name + " format " + std::to_string(p.format) + " as " + TiffCodingName(p.coding) +
           (lsb ? " lsb" : " msb");
}

// Joins the removal of temporary files with the corpus parameter, from which the pages are read
// anew for each test.
class DriverInterop : public TempFileFixture, public CorpusTest {
  protected:
    void SetUp() override {
        TempFileFixture::SetUp();
        pages_ = Pages(GetParam());
        // Without pages the loops in the tests would run zero times and pass without checking
        // anything.
        ASSERT_FALSE(pages_.empty());
    }
    void TearDown() override {
        // A failed ASSERT leaves the test body before its own reset. This one keeps the next test
        // from using a script that no longer exists.
        UseSaveRows(nullptr);
        TempFileFixture::TearDown();
    }

    std::vector<Page> pages_;
};

constexpr uint8_t kGuard = 0x5C;
// An odd number, so the coded data starts at an offset that is not aligned to 2 or 4 bytes.
constexpr int32_t kJunkBytes = 41;  // before the coded data of a raw file

TEST_P(DriverInterop, LibtiffStripsLoadThroughFltLoadBufferAndQLoadRawFax) {
    for (const Page& page : pages_) {
        const Bitmap& image = page.image;
        for (const Pairing& p : kPairings) {
            for (bool lsb : {false, true}) {
                SCOPED_TRACE(Label(page, p, lsb));
                // The strip comes from libtiff and not from our encoder, so an error shared by our
                // encoder and decoder cannot hide itself.
                const std::vector<uint8_t> strip = TiffEncodeStrip(image, p.coding, lsb);
                ASSERT_FALSE(strip.empty());

                // Memory to memory, with a guard row behind the image; the
                // least-significant-bit-first strips also through the run
                // conversion.
                const size_t imageBytes = Stride32(image.width) * static_cast<size_t>(image.height);
                // The buffer has one row more than the image. A decoder that writes a row too many
                // changes the guard instead of memory that belongs to something else.
                std::vector<uint8_t> rows(imageBytes + Stride32(image.width), kGuard);
                // 0x48 is 0x8 for least significant bit first plus 0x40 for the run conversion.
                // The other bit order passes 0 and so takes the plain way.
                ASSERT_EQ(
                    fltLoadBuffer(strip.data(), static_cast<uint32_t>(strip.size()), rows.data(),
                                  p.format, image.width, image.height, 0, 0, lsb ? 0x48u : 0u),
                    QFAX_OK);
                EXPECT_EQ(
                    FirstDifferentRow(FromPadded32(rows.data(), image.width, image.height), image),
                    -1);
                for (size_t i = imageBytes; i < rows.size(); ++i) ASSERT_EQ(rows[i], kGuard);

                // A raw file behind some junk; the least-significant-bit-first
                // strips in small steps and through the run conversion.
                std::vector<uint8_t> bytes(kJunkBytes, 0xFF);
                bytes.resize(kJunkBytes + strip.size());
                std::memcpy(bytes.data() + kJunkBytes, strip.data(), strip.size());
                const std::string path = FileOf(bytes);
                // The data offset skips the junk. The flags 0x49 are 0x1, 0x8 and 0x40 together;
                // strips with the most significant bit first have just 0x1.
                FaxStreamDesc desc{0,   p.format, image.width, image.height,      1,
                                   204, 196,      kJunkBytes,  lsb ? 0x49u : 0x1u};
                KernelBitmap bitmap{};
                bitmap.width = image.width;
                bitmap.height = image.height;
                bitmap.bitsPerPixel = 1;
                bitmap.colourCount = 2;
                // Only the flags and the status are filled in. The file, description, bitmap and
                // callback go to Q_LoadRawFax as arguments of their own, while fltLoad takes them
                // from the request.
                LoadRequest request{};
                request.flags = lsb ? QFAX_LOAD_SMALL_STEPS : 0;
                request.status = 1;
                LoadBatches batches(image.width, image.height);
                const int32_t file = KernelOpenFile(path.c_str(), 0, 0x100);
                ASSERT_NE(file, -1);
                const int32_t result = Q_LoadRawFax(&request, file, &desc, nullptr, &bitmap,
                                                    LoadBatches::Callback, 1, batches.UserData());
                // Closed before the result is checked, because a failed ASSERT returns at once and
                // would leave the file open.
                KernelCloseFile(file);
                ASSERT_EQ(result, QFAX_OK);
                EXPECT_EQ(request.status, 1);
                EXPECT_EQ(FirstDifferentRow(batches.image, image), -1);
                ASSERT_FALSE(batches.batches.empty());
                // The last batch must carry the end flag, which tells the callback that the page
                // is complete.
                EXPECT_TRUE(batches.batches.back().flags & QFAX_BATCH_LAST);
            }
        }
    }
}

TEST_P(DriverInterop, WhatFltSaveAndFltSaveBufferCodeDecodesWithLibtiff) {
    for (const Page& page : pages_) {
        const Bitmap& image = page.image;
        // These rows come straight from the image, while the script below hands out white as 1.
        // Both savers must still produce the same bytes.
        const std::vector<uint8_t> padded = ToPadded32(image);
        const std::vector<uint8_t> header = DibHeader(image.width, image.height);
        for (const Pairing& p : kPairings) {
            for (bool lsb : {false, true}) {
                SCOPED_TRACE(Label(page, p, lsb));
                // fltSave over row functions that hand out white as 1, as a
                // bitmap with a white-first palette does: the saver inverts.
                SaveRowsScript script;
                script.image = &image;
                script.blackIsOne = 0;
                UseSaveRows(&script);
                KernelBitmap bitmap = BitmapRecordOf(image);
                // Bit 0 of the options selects least significant bit first. The call to
                // fltSaveBuffer below passes the same value directly as its flags.
                SaveOptions options{lsb ? 1u : 0u};
                SaveRequest request = MakeSaveRequest(&bitmap, p.format, &options);
                const std::string path = NewPath();
                request.fileName = path.c_str();
                ASSERT_EQ(fltSave(&request), QFAX_OK);
                UseSaveRows(nullptr);
                // What fltSave wrote serves twice: libtiff decodes it, and its length and bytes
                // are the measure for fltSaveBuffer.
                const std::vector<uint8_t> saved = ReadFileBytes(path);
                Bitmap back;
                std::string error;
                // Format 67 comes up twice in kPairings, so its output has to decode under both
                // libtiff settings, with and without fill bits.
                ASSERT_TRUE(
                    TiffDecodeStrip(saved, image.width, image.height, p.coding, lsb, back, &error))
                    << error;
                EXPECT_EQ(FirstDifferentRow(back, image), -1);

                // fltSaveBuffer into a block of exactly that size.
                std::vector<uint8_t> block(saved.size() + 16, kGuard);
                void* where = block.data();
                ASSERT_EQ(
                    fltSaveBuffer(padded.data(), header.data(), static_cast<uint32_t>(saved.size()),
                                  &where, 0, lsb ? 1u : 0u, p.format, 0, 0),
                    QFAX_OK);
                // Checked while the 16 guard bytes are still there; the resize below removes them.
                for (size_t i = saved.size(); i < block.size(); ++i) ASSERT_EQ(block[i], kGuard);
                block.resize(saved.size());
                EXPECT_TRUE(block == saved);
                // Emptied so that the second comparison cannot pass on the picture left over from
                // the first decode.
                back = Bitmap();
                ASSERT_TRUE(
                    TiffDecodeStrip(block, image.width, image.height, p.coding, lsb, back, &error))
                    << error;
                EXPECT_EQ(FirstDifferentRow(back, image), -1);
            }
        }
    }
}

TEST_P(DriverInterop, HeaderedFilesAroundLibtiffStripsLoadThroughFltInfoAndFltLoad) {
    struct Case {
        uint8_t compression;
        TiffCoding coding;
    };
    // Compression 2 goes with the one-dimensional coding and must be reported as format 66,
    // compression 4 with G4 and format 68.
    const Case cases[] = {{2, TiffCoding::G3_1D}, {4, TiffCoding::G4}};
    for (const Page& page : pages_) {
        const Bitmap& image = page.image;
        for (const Case& c : cases) {
            for (bool lsb : {false, true}) {
                SCOPED_TRACE(page.name + " compression " + std::to_string(c.compression) +
                             (lsb ? " lsb" : " msb"));
                HeaderedFaxFields fields;
                // The header fields hold 16 bits. A page wider or higher than 65535 would lose its
                // upper bits here, and the size checks after fltInfo would then fail.
                fields.width = static_cast<uint16_t>(image.width);
                fields.height = static_cast<uint16_t>(image.height);
                fields.compression = c.compression;
                // Here 0 stands for least significant bit first, the reverse of what the name of
                // the flag might suggest.
                fields.bitOrder = lsb ? 0 : 1;
                fields.xResolution = 204;
                fields.yResolution = 196;
                // Fills the gap between the header and the data with a value other than zero, so
                // that reading from the wrong offset shows.
                fields.filler = 0xA5;
                const std::string path =
                    FileOf(MakeHeaderedFax(fields, TiffEncodeStrip(image, c.coding, lsb)));

                FileDetails details{};
                InfoRequest info{path.c_str(), &details, nullptr};
                // Has to come before fltLoad, which uses the format code in the details to choose
                // the headered route.
                ASSERT_EQ(fltInfo(&info), QFAX_OK);
                EXPECT_EQ(details.formatCode, QFAX_FORMAT_HEADERED);
                EXPECT_EQ(details.width, image.width);
                EXPECT_EQ(details.height, image.height);

                // Starts out as zeros. For a headered file the caller supplies only the space and
                // fltLoad fills it from the header, as the format check below confirms.
                FaxStreamDesc desc{};
                KernelBitmap bitmap{};
                bitmap.width = details.width;
                bitmap.height = details.height;
                bitmap.bitsPerPixel = 1;
                bitmap.colourCount = 2;
                LoadBatches batches(image.width, image.height);
                // The status, last in the list, starts at 1 and must still be 1 after an undamaged
                // load.
                LoadRequest request{path.c_str(),
                                    &bitmap,
                                    0,
                                    LoadBatches::Callback,
                                    batches.UserData(),
                                    &details,
                                    0,
                                    &desc,
                                    1};
                ASSERT_EQ(fltLoad(&request), QFAX_OK);
                EXPECT_EQ(request.status, 1);
                EXPECT_EQ(desc.formatCode, c.compression == 2 ? 66 : 68);
                EXPECT_EQ(FirstDifferentRow(batches.image, image), -1);
            }
        }
    }
}

// The tests above are parameterised and run only once they are instantiated. This has to supply
// the corpus that SetUp gets from GetParam.
INSTANTIATE_CORPUS_TESTS(DriverInterop);

}  // namespace
}  // namespace qfax::test
