// fltInfo: the argument check, the open for reading, the 20-byte header test
// and the FileDetails of a headered fax file; every path closes its file.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/kernel_testing.h"
#include "qfax/qfax.h"
#include "tests/support/headered_fax.h"
#include "tests/support/images.h"

namespace qfax::test {
namespace {

namespace kt = kernel_testing;

// Runs fltInfo on temporary files while the kernel test layer counts calls, logs them or injects
// faults. SetUp records the open handles and live allocations as a baseline. A test writes its
// file with FileOf, prepares a FileDetails, calls kt::Reset, runs fltInfo and checks the status,
// the record and the leftovers. Faults and logging have to be set after that reset, since they
// belong to the state it clears.
class FltInfo : public ::testing::Test {
  protected:
    void SetUp() override {
        kt::Reset();
        handlesBefore_ = kt::OpenHandles();
        allocationsBefore_ = kt::LiveAllocations();
    }
    void TearDown() override {
        kt::Reset();
        for (const std::string& path : paths_) std::remove(path.c_str());
    }

    // Records the path before writing, so TearDown also removes a file whose write failed or whose
    // test ended early at an ASSERT. A failed write is only reported; the caller still gets the
    // path.
    std::string FileOf(const std::vector<uint8_t>& bytes) {
        paths_.push_back(TempPath(".fax"));
        EXPECT_TRUE(WriteFileBytes(paths_.back(), bytes));
        return paths_.back();
    }

    // Every open was closed and nothing is left allocated.
    void ExpectNothingLeft() {
        // Both counts run from the last kt::Reset, while the two checks below compare with SetUp's
        // values, so that anything already open or allocated before the test does not count.
        EXPECT_EQ(kt::CallCount(kt::Service::OpenFile), kt::CallCount(kt::Service::CloseFile));
        EXPECT_EQ(kt::OpenHandles(), handlesBefore_);
        EXPECT_EQ(kt::LiveAllocations(), allocationsBefore_);
    }

    std::vector<std::string> paths_;
    int64_t handlesBefore_ = 0;
    int64_t allocationsBefore_ = 0;
};

// The 0xEE filler makes a field that fltInfo leaves unwritten show up as a wrong value. infoFlags
// starts with bits 31 and 0 set instead, to show whether earlier flags survive.
FileDetails ScribbledDetails() {
    FileDetails details;
    std::memset(&details, 0xEE, sizeof details);
    details.infoFlags = 0x80000001u;
    return details;
}

std::u16string NameOf(const FileDetails& details) {
    std::u16string name;
    // The loop is bounded by the array, so a name without a terminator cannot run past it.
    for (char16_t unit : details.formatName) {
        if (unit == 0) break;
        name += unit;
    }
    return name;
}

// The fields serve twice, for building the file and as the expected values.
struct HeaderCase {
    const char* what;
    HeaderedFaxFields fields;
    size_t length;  // of the file; 0: header, filler and 100 coded bytes
};

// The expected name and format code are the same in each row, whatever the compression byte says
// (2, 4 or 77). Odd bit-order bytes and a zero geometry are accepted too.
TEST_F(FltInfo, DescribesEveryHeaderedFaxFile) {
    // clang-format off
    const HeaderCase cases[] = {
        {"Group 3 coding, msb", {1728, 2292, 2, 1, 204, 196, 0x00}, 0},
        {"Group 4 coding, lsb", {1001, 613, 4, 0, 200, 100, 0xFF}, 0},
        {"other compression byte", {8, 1, 77, 255, 1, 2, 0xA5}, 0},
        {"largest geometry", {65535, 65535, 2, 0, 65535, 65534, 0x5A}, 0},
        {"exactly the header", {640, 480, 4, 1, 300, 300, 0xDC}, 20},
        {"zero geometry", {0, 0, 2, 0, 0, 0, 0x00}, 0},
    };
    // clang-format on
    for (const HeaderCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes =
            c.length ? MakeHeaderedFaxPrefix(c.fields, c.length)
                     : MakeHeaderedFax(c.fields, std::vector<uint8_t>(100, 0x42));
        const std::string path = FileOf(bytes);
        FileDetails details = ScribbledDetails();
        InfoRequest request{path.c_str(), &details, nullptr};
        kt::Reset();

        ASSERT_EQ(fltInfo(&request), QFAX_OK);
        EXPECT_EQ(NameOf(details), u"CCITT Group 4 Fax");
        // The name has 17 units, so index 17 must hold the terminator and not the filler.
        EXPECT_EQ(details.formatName[17], 0);
        EXPECT_EQ(details.formatCode, 121);
        EXPECT_EQ(details.width, c.fields.width);
        EXPECT_EQ(details.height, c.fields.height);
        EXPECT_EQ(details.bitsPerPixel, 1);
        // Rows of one bit per pixel are padded to four bytes. Width 1001 gives (1001 + 31) / 32 =
        // 32 words, or 128 bytes, times 613 rows = 78464. The int64_t factor widens the last
        // product before the cast.
        EXPECT_EQ(details.imageSize,
                  static_cast<int32_t>((c.fields.width + 31) / 32 * 4 * int64_t{c.fields.height}));
        EXPECT_EQ(details.orientation, 1);
        EXPECT_EQ(details.zeroedWord, 0);
        EXPECT_EQ(details.xResolution, c.fields.xResolution);
        EXPECT_EQ(details.yResolution, c.fields.yResolution);
        // This is the scribbled 0x80000001 with 0x40 added, so the flag must be or-ed in and not
        // assigned.
        EXPECT_EQ(details.infoFlags, 0x80000041u);
        ExpectNothingLeft();
    }
}

TEST_F(FltInfo, OpensForReadingAndReadsTwentyBytes) {
    const std::string path = FileOf(MakeHeaderedFax({}, {}));
    FileDetails details{};
    InfoRequest request{path.c_str(), &details, nullptr};
    kt::Reset();
    kt::SetLogging(true);
    ASSERT_EQ(fltInfo(&request), QFAX_OK);
    const std::vector<kt::CallRecord> log = kt::CallLog();
    // With the signature present there is one read and no seek. The ASSERT also guards the
    // indexing below.
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].service, kt::Service::OpenFile);
    EXPECT_EQ(log[0].text, path);
    EXPECT_EQ(log[0].args[1], 0);      // read only
    EXPECT_EQ(log[0].args[2], 0x100);  // read permission
    EXPECT_EQ(log[1].service, kt::Service::ReadFile);
    EXPECT_EQ(log[1].args[2], 20);
    EXPECT_EQ(log[2].service, kt::Service::CloseFile);
    EXPECT_EQ(log[2].args[0], log[0].result);
}

TEST_F(FltInfo, FilesShorterThanTheHeaderGiveMinusSeven) {
    // These are 19 bytes of a real header, one too few: the length decides, even when the
    // signature is there.
    const std::vector<uint8_t> signature = MakeHeaderedFaxPrefix({}, 19);
    const std::vector<std::vector<uint8_t>> files = {
        {}, {0xDC}, signature, std::vector<uint8_t>(19, 0x00), std::vector<uint8_t>(19, 0xFF)};
    for (const std::vector<uint8_t>& bytes : files) {
        const std::string path = FileOf(bytes);
        FileDetails details = ScribbledDetails();
        // The copy lets memcmp show that a refused file leaves the whole record untouched.
        const FileDetails before = details;
        InfoRequest request{path.c_str(), &details, nullptr};
        kt::Reset();
        EXPECT_EQ(fltInfo(&request), QFAX_ERR_SHORT_FILE) << bytes.size() << " bytes";
        EXPECT_EQ(std::memcmp(&details, &before, sizeof details), 0);
        ExpectNothingLeft();
    }
}

TEST_F(FltInfo, FailingOrShortReadGivesMinusSevenAndCloses) {
    // The file itself is complete, so only the injected fault can cause the status. Even 19 of 20
    // bytes count as a failure.
    const std::string path = FileOf(MakeHeaderedFax({}, std::vector<uint8_t>(64, 1)));
    struct Fault {
        const char* what;
        void (*set)();
    };
    // clang-format off
    const Fault faults[] = {
        {"read fails", [] { kt::ForceResult(kt::Service::ReadFile, -1); }},
        {"read delivers nothing", [] { kt::ForceResult(kt::Service::ReadFile, 0); }},
        {"read comes short", [] { kt::LimitTransfer(kt::Service::ReadFile, 19); }},
    };
    // clang-format on
    for (const Fault& fault : faults) {
        FileDetails details{};
        InfoRequest request{path.c_str(), &details, nullptr};
        kt::Reset();
        fault.set();
        EXPECT_EQ(fltInfo(&request), QFAX_ERR_SHORT_FILE) << fault.what;
        ExpectNothingLeft();
    }
}

TEST_F(FltInfo, ExceptionFromAKernelServicePassesOnAfterTheFileIsClosed) {
    std::vector<uint8_t> raw = MakeHeaderedFax({}, std::vector<uint8_t>(64, 0));
    // Breaking the first signature byte sends fltInfo on to the seek, which a headered file does
    // not reach.
    raw[0] = 0x00;
    const std::string headered = FileOf(MakeHeaderedFax({}, std::vector<uint8_t>(64, 1)));
    const std::string unsigned_ = FileOf(raw);
    struct Case {
        const char* what;
        const std::string& path;
        kt::Service service;
    };
    // clang-format off
    const Case cases[] = {
        {"header read throws", headered, kt::Service::ReadFile},
        {"seek back to the start throws", unsigned_, kt::Service::SeekFile},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FileDetails details = ScribbledDetails();
        const FileDetails before = details;
        InfoRequest request{c.path.c_str(), &details, nullptr};
        kt::Reset();
        kt::ThrowOn(c.service, 1);
        EXPECT_THROW(fltInfo(&request), kt::KernelTestException);
        // Proves that the armed fault fired exactly once.
        EXPECT_EQ(kt::ThrownCount(), 1u);
        EXPECT_EQ(std::memcmp(&details, &before, sizeof details), 0);
        ExpectNothingLeft();
    }
}

// No file is written here, so SetUp's reset is enough for the zero count.
TEST_F(FltInfo, NullRequestMakesNoKernelCall) {
    EXPECT_EQ(fltInfo(nullptr), QFAX_ERR_ARGUMENT);
    EXPECT_EQ(kt::TotalCallCount(), 0u);
}

TEST_F(FltInfo, FileThatCannotBeOpenedGivesMinusTen) {
    FileDetails details = ScribbledDetails();
    const FileDetails before = details;
    const std::string missing = TempPath(".absent");
    InfoRequest request{missing.c_str(), &details, nullptr};
    EXPECT_EQ(fltInfo(&request), QFAX_ERR_OPEN_READ);

    const std::string path = FileOf(MakeHeaderedFax({}, {}));
    request.fileName = path.c_str();
    kt::Reset();
    // This time the file exists and the open itself is made to fail. No handle was obtained, so
    // nothing may be read or closed.
    kt::FailOpen(1);
    EXPECT_EQ(fltInfo(&request), QFAX_ERR_OPEN_READ);
    EXPECT_EQ(kt::CallCount(kt::Service::ReadFile), 0u);
    EXPECT_EQ(kt::CallCount(kt::Service::CloseFile), 0u);
    // The record is shared by both attempts, so this covers the missing file as well.
    EXPECT_EQ(std::memcmp(&details, &before, sizeof details), 0);
    EXPECT_EQ(kt::OpenHandles(), handlesBefore_);
}

TEST_F(FltInfo, FileWithoutSignatureGoesBackToItsStartAndIsClosed) {
    // Only the frame around the raw-stream probe: after the 20 bytes the file
    // is moved back by 20 from where it stands, and whatever the probe makes
    // of it, the file is closed last and nothing stays allocated.
    std::vector<uint8_t> bytes = MakeHeaderedFax({}, std::vector<uint8_t>(64, 0));
    // One wrong byte is enough to lose the signature; the length stays sufficient.
    bytes[1] = 0xDD;
    const std::string path = FileOf(bytes);
    struct Case {
        bool withOptions;
    };
    for (const Case c : {Case{false}, Case{true}}) {
        SCOPED_TRACE(c.withOptions ? "with load options" : "without load options");
        FileDetails details = ScribbledDetails();
        FaxStreamDesc desc{};
        LoadRequest options{};
        options.streamDesc = &desc;
        InfoRequest request{path.c_str(), &details, c.withOptions ? &options : nullptr};
        kt::Reset();
        kt::SetLogging(true);
        // The result is ignored because it depends on what the probe makes of the data.
        fltInfo(&request);
        // Without options the request carries a null pointer, so the local record must keep its
        // zero.
        EXPECT_EQ(options.probeMark, c.withOptions ? 1 : 0);
        const std::vector<kt::CallRecord> log = kt::CallLog();
        // Open, read, seek and close are the minimum; calls of the probe itself fall between the
        // seek and the close.
        ASSERT_GE(log.size(), 4u);
        EXPECT_EQ(log[1].service, kt::Service::ReadFile);
        EXPECT_EQ(log[2].service, kt::Service::SeekFile);
        EXPECT_EQ(log[2].args[0], log[0].result);
        // Origin 1 is the current position: 20 bytes were read, so moving by -20 must end at
        // offset 0.
        EXPECT_EQ(log[2].args[1], -20);
        EXPECT_EQ(log[2].args[2], 1);
        EXPECT_EQ(log[2].result, 0);
        EXPECT_EQ(log.back().service, kt::Service::CloseFile);
        EXPECT_EQ(log.back().args[0], log[0].result);
        ExpectNothingLeft();
    }
}

TEST_F(FltInfo, RequestWithoutFileDetailsIsRefusedBeforeAnyKernelCall) {
    const std::string path = FileOf(MakeHeaderedFax({}, {}));
    InfoRequest request{path.c_str(), nullptr, nullptr};
    // Drops whatever writing the file may have counted. The path is valid, so only the null
    // details pointer can cause the refusal.
    kt::Reset();
    EXPECT_EQ(fltInfo(&request), QFAX_ERR_ARGUMENT);
    EXPECT_EQ(kt::TotalCallCount(), 0u);
}

}  // namespace
}  // namespace qfax::test
