// Fault sweeps over every entry point, from one table: each allocation
// failing in turn, each kernel service call throwing in turn, reads that
// fail from some call on, reads that come short, and the callback, the row
// functions and the kernel's row services failing and throwing. Every run
// must give its documented status, leave no allocation and no handle behind,
// and, where the fault loses no data, give exactly the image of a clean run.
#include <cstdio>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kernel/kernel_testing.h"
#include "qfax/kernel.h"
#include "qfax/qfax.h"
#include "tests/support/headered_fax.h"
#include "tests/support/images.h"
#include "tests/support/kernel_fixture.h"
#include "tests/support/qfax_encode.h"

namespace qfax::test {
namespace {

namespace kt = kernel_testing;
using kt::Service;

// ---- what a run is told to do, and what it saw ----

struct Controls {
    int answerAt = -1;      // callback number (0-based) that answers `answer`
    int32_t answer = 1;
    int throwAt = -1;       // callback number that throws
    int fetchFailAt = -1;   // fetch number that returns `fetchFailure`
    int32_t fetchFailure = -5;
    int fetchThrowAt = -1;  // fetch number that throws
    int32_t prepareResult = 1;
    bool prepareThrows = false;
    int rowCallbackFailAt = -1;  // Q_SaveRawFax's row callback
    int rowCallbackThrowAt = -1;

    // Seen by the callback and the row functions.
    int callbacks = 0;
    int fetches = 0;
    int prepares = 0;
    int releases = 0;
    int rowCallbacks = 0;
    int32_t status = 1;  // the load request's status word after the run
    Bitmap image;        // what a load delivered
    std::vector<uint8_t> coded;  // what a save wrote
};

Controls *gControls = nullptr;

struct Thrown : std::runtime_error {
    Thrown() : std::runtime_error("thrown by the test") {}
};

int32_t QFAX_CALL PaintLines(FileDetails *, KernelBitmap *, void *lines, uint32_t, int32_t firstRow,
                             int32_t rowCount, intptr_t userData) {
    Controls &c = *reinterpret_cast<Controls *>(userData);
    const int call = c.callbacks++;
    if (call == c.throwAt) throw Thrown();
    ExpandRunLines(static_cast<const uint8_t *>(lines), rowCount, c.image, firstRow);
    return call == c.answerAt ? c.answer : 1;
}

// Row functions over the image in gControls' source.
const Bitmap *gSource = nullptr;
std::vector<uint8_t> gRowBuffer;
RowColourInfo gColour{1};

int32_t QFAX_CALL Prepare(KernelBitmap *bitmap, KernelBitmap **workBitmap, int32_t, uint32_t *,
                          uint8_t **rowBuffer, int32_t, uint32_t, uint32_t,
                          RowColourInfo **colourInfo) {
    ++gControls->prepares;
    if (gControls->prepareThrows) throw Thrown();
    *workBitmap = bitmap;
    gRowBuffer.assign(static_cast<size_t>(bitmap->bytesPerRow), 0);
    if (rowBuffer) *rowBuffer = gRowBuffer.data();
    *colourInfo = &gColour;
    return gControls->prepareResult;
}

int32_t QFAX_CALL Release(KernelBitmap *, KernelBitmap **, uint32_t *, uint8_t **,
                          RowColourInfo **) {
    ++gControls->releases;
    return 1;
}

int32_t QFAX_CALL Fetch(KernelBitmap *bitmap, KernelBitmap *, uint8_t *rowBuffer, int32_t rowIndex,
                        int32_t, uint32_t, uint32_t, uint32_t, RowColourInfo *) {
    const int fetch = gControls->fetches++;
    if (fetch == gControls->fetchThrowAt) throw Thrown();
    if (fetch == gControls->fetchFailAt) return gControls->fetchFailure;
    std::memset(rowBuffer, 0, static_cast<size_t>(bitmap->bytesPerRow));
    std::memcpy(rowBuffer, gSource->row(rowIndex), gSource->stride());
    return 1;
}

int32_t QFAX_CALL RowSeen(KernelBitmap *, uint8_t *, intptr_t) {
    const int call = gControls->rowCallbacks++;
    if (call == gControls->rowCallbackThrowAt) throw Thrown();
    return call == gControls->rowCallbackFailAt ? 0 : 1;
}

SaveRequest SaveRequestFor(KernelBitmap *bitmap, int32_t formatCode, SaveOptions *options) {
    SaveRequest request{};
    request.bitmap = bitmap;
    request.bitsPerPixel = 1;
    request.formatCode = formatCode;
    request.PrepareSaveRows = Prepare;
    request.ReleaseSaveRows = Release;
    request.FetchSaveRows = Fetch;
    request.options = options;
    return request;
}

// ---- the shared test data ----

constexpr int kWidth = 203;
constexpr int kHeight = 37;
constexpr uint32_t kTileWidth = 64;
constexpr uint32_t kTileHeight = 16;

struct Data {
    Bitmap image = MakeStrokes(kWidth, kHeight, 11);
    std::string headeredPath = TempPath(".fax");
    std::string rawPath = TempPath(".g3");
    std::vector<uint8_t> g4 = QfaxEncode(image, 68, 0);
    std::vector<uint8_t> g3Lsb = QfaxEncode(image, 66, 1);
    std::vector<uint8_t> g3TwoDim = QfaxEncode(image, 67, 0);
    std::vector<uint8_t> aligned = QfaxEncode(image, 162, 0);
    // Strips of 10 rows, Group 4, one after another.
    std::vector<uint8_t> strips;
    std::vector<uint32_t> stripOffsets, stripCounts;
    // A grid of 64 x 16 tiles, Group 3 2D, tile 5 stored uncompressed.
    std::vector<uint8_t> tiles;
    std::vector<uint32_t> tileOffsets, tileCounts;
    std::vector<uint8_t> tileRaw;

    Data() {
        HeaderedFaxFields fields;
        fields.width = kWidth;
        fields.height = kHeight;
        fields.compression = 4;
        fields.bitOrder = 1;
        WriteFileBytes(headeredPath, MakeHeaderedFax(fields, g4));
        WriteFileBytes(rawPath, g3Lsb);
        for (int top = 0; top < kHeight; top += 10) {
            stripOffsets.push_back(static_cast<uint32_t>(strips.size()));
            std::vector<uint8_t> coded = QfaxEncode(Cut(0, top, kWidth, 10), 68, 0);
            stripCounts.push_back(static_cast<uint32_t>(coded.size()));
            strips.insert(strips.end(), coded.begin(), coded.end());
        }
        int index = 0;
        for (uint32_t top = 0; top < static_cast<uint32_t>(kHeight); top += kTileHeight) {
            for (uint32_t left = 0; left < static_cast<uint32_t>(kWidth); left += kTileWidth, ++index) {
                const Bitmap tile = Cut(static_cast<int>(left), static_cast<int>(top),
                                        static_cast<int>(kTileWidth), static_cast<int>(kTileHeight));
                tileOffsets.push_back(static_cast<uint32_t>(tiles.size()));
                const bool raw = index == 5;
                tileRaw.push_back(raw ? 1 : 0);
                const std::vector<uint8_t> bytes = raw ? tile.bits : QfaxEncode(tile, 67, 0);
                tileCounts.push_back(static_cast<uint32_t>(bytes.size()));
                tiles.insert(tiles.end(), bytes.begin(), bytes.end());
            }
        }
    }
    ~Data() {
        std::remove(headeredPath.c_str());
        std::remove(rawPath.c_str());
    }
    // The piece of the image at (left, top), padded white to its size.
    Bitmap Cut(int left, int top, int width, int height) const {
        Bitmap piece(width, height);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                if (top + y < image.height && left + x < image.width && image.get(left + x, top + y))
                    piece.set(x, y, true);
        return piece;
    }
};

const Data &TestData() {
    static const Data data;
    return data;
}

// ---- the entry points ----

enum class Kind { Probe, Load, Save };

struct EntryPoint {
    const char *name;
    Kind kind;
    // Runs the entry point once over the test data with the given controls.
    std::function<int32_t(Controls &)> run;
    // Services whose exception a loader may let through: those it calls
    // before its decoding starts (set-up, buffers, the file of the entry point).
    std::vector<Service> setUpServices;
};

// A kernel memory file over `bytes` for the codec entry points.
struct MemoryIn {
    int32_t memory = -1, file = -1;
    explicit MemoryIn(const std::vector<uint8_t> &bytes) {
        KernelOpenMemoryFile(&memory, &file, KERNEL_MEMORY_READ,
                             reinterpret_cast<intptr_t>(bytes.data()),
                             static_cast<intptr_t>(bytes.size()));
    }
    ~MemoryIn() { KernelCloseMemoryFile(memory, nullptr, nullptr); }
};

struct MemoryOut {
    std::vector<uint8_t> block = std::vector<uint8_t>(1 << 16);
    int32_t memory = -1, file = -1;
    MemoryOut() {
        KernelOpenMemoryFile(&memory, &file, KERNEL_MEMORY_WRITE,
                             static_cast<intptr_t>(block.size()),
                             reinterpret_cast<intptr_t>(block.data()));
    }
    ~MemoryOut() { KernelCloseMemoryFile(memory, nullptr, nullptr); }
};

int32_t LoadFile(Controls &c, const std::string &path, FileDetails details, FaxStreamDesc desc) {
    c.image = Bitmap(kWidth, kHeight);
    KernelBitmap bitmap{};
    KernelSetupBitmapRecord(&bitmap, 164, kWidth, kHeight, 1);
    LoadRequest request{};
    request.fileName = path.c_str();
    request.bitmap = &bitmap;
    request.callback = PaintLines;
    request.userData = reinterpret_cast<intptr_t>(&c);
    request.fileDetails = &details;
    request.streamDesc = &desc;
    request.status = 1;
    const int32_t result = fltLoad(&request);
    c.status = request.status;
    return result;
}

int32_t LoadTiled(Controls &c, const std::vector<uint8_t> &file, uint32_t tileWidth,
                  uint32_t tileHeight, const std::vector<uint32_t> &offsets,
                  const std::vector<uint32_t> &counts, const uint8_t *rawFlags, int32_t format) {
    c.image = Bitmap(kWidth, kHeight);
    MemoryIn in(file);
    FaxStreamDesc desc{};
    desc.formatCode = format;
    desc.faxFlags = 1;
    TileLayout layout{tileWidth, tileHeight, const_cast<uint32_t *>(offsets.data()),
                      const_cast<uint32_t *>(counts.data()), static_cast<uint32_t>(offsets.size())};
    KernelBitmap bitmap{};
    KernelSetupBitmapRecord(&bitmap, 164, kWidth, kHeight, 1);
    FileDetails details{};
    details.width = kWidth;
    details.height = kHeight;
    LoadRequest request{};
    request.flags = QFAX_LOAD_SMALL_STEPS;
    request.status = 1;
    const int32_t result =
        Q_LoadTiledFax(&request, in.file, &desc, &layout, &details, &bitmap, PaintLines, 1,
                       reinterpret_cast<intptr_t>(&c), const_cast<uint8_t *>(rawFlags));
    c.status = request.status;
    return result;
}

const std::vector<Service> kLoadSetUp = {Service::OpenFile,      Service::AssignPalette,
                                         Service::AllocMemory,   Service::OpenMemoryFile,
                                         Service::SetupBitmapRecord, Service::AllocBitmapPixels,
                                         Service::BeginRowAccess};

std::vector<EntryPoint> EntryPoints() {
    std::vector<EntryPoint> points;
    points.push_back({"fltInfo", Kind::Probe, [](Controls &) {
                          FileDetails details{};
                          InfoRequest info{TestData().headeredPath.c_str(), &details, nullptr};
                          return fltInfo(&info);
                      }, {}});
    // fltLoad reads the two coding bytes of the header itself.
    std::vector<Service> headeredSetUp = kLoadSetUp;
    headeredSetUp.push_back(Service::SeekFile);
    headeredSetUp.push_back(Service::ReadFile);
    points.push_back({"fltLoad_headered_g4", Kind::Load, [](Controls &c) {
                          FileDetails details{};
                          details.formatCode = QFAX_FORMAT_HEADERED;
                          details.width = kWidth;
                          details.height = kHeight;
                          return LoadFile(c, TestData().headeredPath, details, FaxStreamDesc{});
                      }, headeredSetUp});
    points.push_back({"fltLoad_raw_g3_lsb", Kind::Load, [](Controls &c) {
                          FileDetails details{};
                          details.formatCode = 66;
                          FaxStreamDesc desc{};
                          desc.formatCode = 66;
                          desc.width = kWidth;
                          desc.height = kHeight;
                          desc.faxFlags = 1 | QFAX_FAXFLAG_LSB_FIRST | QFAX_FAXFLAG_CONVERT;
                          return LoadFile(c, TestData().rawPath, details, desc);
                      }, kLoadSetUp});
    points.push_back({"fltLoadBuffer_g3_2d", Kind::Load, [](Controls &c) {
                          const std::vector<uint8_t> &coded = TestData().g3TwoDim;
                          std::vector<uint8_t> rows(Stride32(kWidth) * kHeight);
                          const int32_t result =
                              fltLoadBuffer(coded.data(), static_cast<uint32_t>(coded.size()),
                                            rows.data(), 67, kWidth, kHeight, 0, 0, 0x40);
                          c.image = FromPadded32(rows.data(), kWidth, kHeight);
                          return result;
                      }, kLoadSetUp});
    points.push_back({"Q_LoadRawFax_162_small_steps", Kind::Load, [](Controls &c) {
                          c.image = Bitmap(kWidth, kHeight);
                          MemoryIn in(TestData().aligned);
                          FaxStreamDesc desc{};
                          desc.formatCode = 162;
                          desc.width = kWidth;
                          desc.height = kHeight;
                          desc.faxFlags = 1;
                          KernelBitmap bitmap{};
                          KernelSetupBitmapRecord(&bitmap, 164, kWidth, kHeight, 1);
                          LoadRequest request{};
                          request.flags = QFAX_LOAD_SMALL_STEPS;
                          request.status = 1;
                          const int32_t result =
                              Q_LoadRawFax(&request, in.file, &desc, nullptr, &bitmap, PaintLines,
                                           1, reinterpret_cast<intptr_t>(&c));
                          c.status = request.status;
                          return result;
                      }, kLoadSetUp});
    points.push_back({"Q_LoadTiledFax_strips", Kind::Load, [](Controls &c) {
                          const Data &d = TestData();
                          return LoadTiled(c, d.strips, kWidth, 10, d.stripOffsets, d.stripCounts,
                                           nullptr, 68);
                      }, kLoadSetUp});
    points.push_back({"Q_LoadTiledFax_tiles", Kind::Load, [](Controls &c) {
                          const Data &d = TestData();
                          return LoadTiled(c, d.tiles, kTileWidth, kTileHeight, d.tileOffsets,
                                           d.tileCounts, d.tileRaw.data(), 67);
                      }, kLoadSetUp});
    points.push_back({"fltSave_67", Kind::Save, [](Controls &c) {
                          const std::string path = TempPath(".g3");
                          KernelBitmap bitmap{};
                          KernelSetupBitmapRecord(&bitmap, 164, kWidth, kHeight, 1);
                          SaveOptions options{0};
                          SaveRequest request = SaveRequestFor(&bitmap, 67, &options);
                          request.fileName = path.c_str();
                          int32_t result = 0;
                          try {
                              result = fltSave(&request);
                          } catch (...) {
                              c.coded = ReadFileBytes(path);
                              std::remove(path.c_str());
                              throw;
                          }
                          c.coded = ReadFileBytes(path);
                          std::remove(path.c_str());
                          return result;
                      }, {}});
    points.push_back({"fltSaveBuffer_68", Kind::Save, [](Controls &c) {
                          const std::vector<uint8_t> rows = ToPadded32(TestData().image);
                          int32_t header[10] = {40, kWidth, kHeight, 0x10001, 0, 0, 0, 0, 0, 0};
                          std::vector<uint8_t> block(1 << 16);
                          void *where = block.data();
                          const int32_t result =
                              fltSaveBuffer(rows.data(), header, static_cast<uint32_t>(block.size()),
                                            &where, 0, 0, 68, 0, 0);
                          c.coded = block;
                          return result;
                      }, {}});
    points.push_back({"Q_SaveRawFax_117_row_callback", Kind::Save, [](Controls &c) {
                          MemoryOut out;
                          KernelBitmap bitmap{};
                          KernelSetupBitmapRecord(&bitmap, 164, kWidth, kHeight, 1);
                          SaveOptions options{0};
                          SaveRequest request = SaveRequestFor(&bitmap, 117, &options);
                          uint32_t total = 0;
                          const int32_t result = Q_SaveRawFax(&request, out.file, &bitmap, 1, 117,
                                                              0, 0, 0, &total, 0, RowSeen, 0);
                          c.coded.assign(out.block.begin(), out.block.begin() + total);
                          return result;
                      }, {}});
    points.push_back({"Q_SaveTiledFax_tiles_raw_flags", Kind::Save, [](Controls &c) {
                          MemoryOut out;
                          KernelBitmap bitmap{};
                          KernelSetupBitmapRecord(&bitmap, 164, kWidth, kHeight, 1);
                          SaveOptions options{0};
                          SaveRequest request = SaveRequestFor(&bitmap, 68, &options);
                          std::vector<uint32_t> offsets(12), counts(12);
                          std::vector<uint8_t> raw(12);
                          TileLayout layout{kTileWidth, kTileHeight, offsets.data(), counts.data(),
                                            12};
                          uint32_t total = 0;
                          const int32_t result =
                              Q_SaveTiledFax(&request, out.file, &bitmap, &layout, raw.data(), 0, 1,
                                             68, 0, 0, 0, &total, 0);
                          c.coded = out.block;
                          return result;
                      }, {}});
    return points;
}

const std::vector<EntryPoint> &Table() {
    static const std::vector<EntryPoint> table = EntryPoints();
    return table;
}

// One run with fresh controls; the row functions follow them.
struct Outcome {
    Controls controls;
    int32_t result = 0;
    bool threw = false;
};

Outcome RunPoint(const EntryPoint &point, const std::function<void(Controls &)> &setUp = {}) {
    Outcome run;
    if (setUp) setUp(run.controls);
    gControls = &run.controls;
    gSource = &TestData().image;
    try {
        run.result = point.run(run.controls);
    } catch (...) {
        run.threw = true;
    }
    gControls = nullptr;
    return run;
}

class EveryEntryPoint : public KernelFixture, public ::testing::WithParamInterface<size_t> {
protected:
    const EntryPoint &Point() const { return Table()[GetParam()]; }

    // A run without faults, for comparison.
    Outcome Clean() {
        kt::Reset();
        Outcome run = RunPoint(Point());
        EXPECT_FALSE(run.threw);
        EXPECT_EQ(run.result, QFAX_OK);
        if (Point().kind == Kind::Load) {
            EXPECT_EQ(FirstDifferentRow(run.controls.image, TestData().image), -1);
            EXPECT_EQ(run.controls.status, 1);
        }
        kt::Reset();
        return run;
    }
};

TEST_P(EveryEntryPoint, EachAllocationFailureGivesMinusOneAndLeavesNothing) {
    Clean();
    const int allocations = SweepAllocationFailures(
        [&] {
            Outcome run = RunPoint(Point());
            if (run.threw) ADD_FAILURE() << "the entry point threw";
            return run.result;
        },
        [](const FaultRun &run) { EXPECT_EQ(run.result, QFAX_ERR_NO_MEMORY); });
    if (Point().kind == Kind::Probe)
        EXPECT_EQ(allocations, 0);
    else
        EXPECT_GT(allocations, 0);
}

TEST_P(EveryEntryPoint, EachServiceThrowingIsCaughtOrPassedOnAfterTheCleanUp) {
    Clean();
    const EntryPoint &point = Point();
    const int thrown = SweepServiceExceptions(
        [&] {
            Outcome run = RunPoint(point);
            if (run.threw) throw kt::KernelTestException(Service::OpenFile, 0);
            return run.result;
        },
        [&](const FaultRun &run) {
            if (point.kind == Kind::Save || point.kind == Kind::Probe) {
                // Savers and the probe do not catch: the exception comes out.
                EXPECT_TRUE(run.escaped) << "result " << run.result;
                return;
            }
            bool setUp = false;
            for (Service s : point.setUpServices) setUp = setUp || s == run.service;
            if (run.escaped)
                EXPECT_TRUE(setUp) << "an exception while decoding must become -149";
            else
                EXPECT_EQ(run.result, QFAX_ERR_EXCEPTION);
        },
        {}, 4);
    EXPECT_GT(thrown, 0);
}

TEST_P(EveryEntryPoint, ReadsFailingFromAnyCallOnGiveTheDocumentedStatus) {
    const EntryPoint &point = Point();
    if (point.kind == Kind::Save) GTEST_SKIP() << "savers read nothing";
    Clean();
    Outcome clean = RunPoint(point);
    const uint64_t reads = kt::CallCount(Service::ReadFile);
    ASSERT_GT(reads, 0u);
    for (uint64_t nth = 1; nth <= reads + 1; ++nth) {
        SCOPED_TRACE("reads failing from call " + std::to_string(nth) + " of " +
                     std::to_string(reads));
        kt::Reset();
        const KernelLive before = KernelLiveNow();
        kt::ForceResult(Service::ReadFile, -1, nth, true);
        Outcome run = RunPoint(point);
        kt::Reset();
        ExpectNothingLeft(before, "failing reads");
        ASSERT_FALSE(run.threw);
        if (point.kind == Kind::Probe) {
            EXPECT_EQ(run.result, nth == 1 ? QFAX_ERR_SHORT_FILE : QFAX_OK);
            continue;
        }
        if (std::string(point.name) == "fltLoad_headered_g4" && nth <= 2) {
            // The compression or the bit-order byte cannot be read.
            EXPECT_EQ(run.result, QFAX_ERR_SHORT_FILE);
            continue;
        }
        // Missing data is no error of the load: the rows come padded with
        // white, and a load with a status word reports the damage there. An
        // uncompressed tile row that cannot be read in full ends the load.
        const bool tiles = std::string(point.name) == "Q_LoadTiledFax_tiles";
        if (tiles && run.result == QFAX_ERR_SHORT_FILE) continue;
        EXPECT_EQ(run.result, QFAX_OK);
        if (FirstDifferentRow(run.controls.image, clean.controls.image) != -1 &&
            std::string(point.name) != "fltLoadBuffer_g3_2d") {
            EXPECT_TRUE(run.controls.status == QFAX_STATUS_DAMAGED ||
                        run.controls.status == QFAX_ERR_SHORT_FILE)
                << "status " << run.controls.status;
        }
        if (nth > reads) {
            EXPECT_EQ(FirstDifferentRow(run.controls.image, clean.controls.image), -1);
        }
    }
}

TEST_P(EveryEntryPoint, ShortReadsLoseNothing) {
    const EntryPoint &point = Point();
    if (point.kind != Kind::Load) GTEST_SKIP() << "only loaders decode what they read";
    Outcome clean = Clean();
    // Reads that deliver fewer bytes than asked (an odd count among them)
    // must decode the same image with the same status.
    for (int32_t limit : {1, 3, 20, 333, 1000}) {
        SCOPED_TRACE("reads of at most " + std::to_string(limit) + " bytes");
        kt::Reset();
        const KernelLive before = KernelLiveNow();
        kt::LimitTransfer(Service::ReadFile, limit, 1, true);
        Outcome run = RunPoint(point);
        kt::Reset();
        ExpectNothingLeft(before, "short reads");
        ASSERT_FALSE(run.threw);
        if (std::string(point.name) == "Q_LoadTiledFax_tiles" && limit < 8) {
            // An uncompressed tile row (8 bytes) read short ends the load.
            EXPECT_EQ(run.result, QFAX_ERR_SHORT_FILE);
            continue;
        }
        EXPECT_EQ(run.result, QFAX_OK);
        EXPECT_EQ(run.controls.status, clean.controls.status);
        EXPECT_EQ(FirstDifferentRow(run.controls.image, TestData().image), -1);
    }
}

TEST_P(EveryEntryPoint, CallbackAndRowFunctionFailuresArePassedOnUnchanged) {
    const EntryPoint &point = Point();
    if (point.kind == Kind::Probe) GTEST_SKIP() << "fltInfo calls no callback";
    Outcome clean = Clean();
    if (std::string(point.name) == "fltLoadBuffer_g3_2d") {
        // Its row service is the kernel's KernelExpandRunLines.
        for (uint64_t nth : {1u, 2u}) {
            kt::Reset();
            kt::ForceResult(Service::ExpandRunLines, 0, nth);
            Outcome run = RunPoint(point);
            if (kt::ForcedCount() == 0) continue;
            kt::Reset();
            EXPECT_EQ(run.result, 0) << "expansion " << nth << " refused";
        }
        return;
    }
    if (point.kind == Kind::Load) {
        ASSERT_GT(clean.controls.callbacks, 0);
        for (int at = 0; at < clean.controls.callbacks; ++at) {
            for (int32_t answer : {0, -5, 7}) {
                Outcome run = RunPoint(point, [&](Controls &c) {
                    c.answerAt = at;
                    c.answer = answer;
                });
                EXPECT_EQ(run.result, answer) << "callback " << at;
                EXPECT_EQ(run.controls.callbacks, at + 1) << "the load stops at once";
            }
        }
        return;
    }
    // Savers: a refused preparation, a failing fetch, a refusing row callback.
    Outcome refused = RunPoint(point, [](Controls &c) { c.prepareResult = 0; });
    if (std::string(point.name) != "fltSaveBuffer_68") {
        EXPECT_EQ(refused.result, 0);
        EXPECT_EQ(refused.controls.releases, 1);
        EXPECT_EQ(refused.controls.fetches, 0);
        ASSERT_GT(clean.controls.fetches, 0);
        for (int at : {0, 1, clean.controls.fetches / 2, clean.controls.fetches - 1}) {
            Outcome run = RunPoint(point, [&](Controls &c) { c.fetchFailAt = at; });
            EXPECT_EQ(run.result, -5) << "fetch " << at;
            EXPECT_EQ(run.controls.releases, 1);
            EXPECT_EQ(run.controls.fetches, at + 1);
        }
    }
    if (std::string(point.name) == "Q_SaveRawFax_117_row_callback") {
        Outcome run = RunPoint(point, [](Controls &c) { c.rowCallbackFailAt = 3; });
        EXPECT_EQ(run.result, 0);
        EXPECT_EQ(run.controls.releases, 1);
        EXPECT_EQ(run.controls.fetches, 4);
    }
}

TEST_P(EveryEntryPoint, CallbackAndRowFunctionExceptions) {
    const EntryPoint &point = Point();
    if (point.kind == Kind::Probe || std::string(point.name) == "fltSaveBuffer_68")
        GTEST_SKIP() << "no callback or row function";
    Outcome clean = Clean();
    if (point.kind == Kind::Load) {
        // The loaders catch the callback's exception: -149 after the clean-up.
        for (int at = 0; at < clean.controls.callbacks; ++at) {
            const KernelLive before = KernelLiveNow();
            Outcome run = RunPoint(point, [&](Controls &c) { c.throwAt = at; });
            ExpectNothingLeft(before, "a throwing callback");
            EXPECT_FALSE(run.threw);
            EXPECT_EQ(run.result, QFAX_ERR_EXCEPTION) << "callback " << at;
        }
        return;
    }
    // Savers pass exceptions on, with everything released.
    const std::vector<std::function<void(Controls &)>> faults = {
        [](Controls &c) { c.prepareThrows = true; },
        [](Controls &c) { c.fetchThrowAt = 0; },
        [&](Controls &c) { c.fetchThrowAt = clean.controls.fetches - 1; },
        [](Controls &c) { c.rowCallbackThrowAt = 2; },
    };
    for (size_t i = 0; i < faults.size(); ++i) {
        const KernelLive before = KernelLiveNow();
        Outcome run = RunPoint(point, faults[i]);
        ExpectNothingLeft(before, "a throwing row function");
        if (i == 3 && std::string(point.name) != "Q_SaveRawFax_117_row_callback") continue;
        EXPECT_TRUE(run.threw) << "fault " << i;
        if (i > 0) {
            EXPECT_EQ(run.controls.releases, 1) << "fault " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, EveryEntryPoint, ::testing::Range<size_t>(0, Table().size()),
                         [](const ::testing::TestParamInfo<size_t> &info) {
                             return std::string(Table()[info.param].name);
                         });

}  // namespace
}  // namespace qfax::test
