// Fault sweeps over every entry point, from one table: each allocation
// failing in turn, each kernel service call throwing in turn, reads that
// fail from some call on, reads that come short, kernel services answering
// with a failure, and the callback and the row functions failing and
// throwing. Every run must give its documented status and leave no
// allocation and no handle behind; where the fault loses no data it must
// give exactly the image of a clean run.
//
// Faults are armed only while the entry point itself runs (FaultWindow), so
// that the test's own kernel calls (memory files, bitmap records) are never
// hit and the call numbers are those of the entry point.
#include <cstdio>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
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

// ---- the fault window ----

// Arms faults right before the entry point is called and records what the
// kernel saw during the call; everything is reset again when it returns or
// throws.
struct FaultWindow {
    std::function<void()> arm;  // sets the faults; empty for a clean run
    uint64_t calls[kt::kServiceCount] = {};
    uint64_t allocations = 0;
    uint64_t failedAllocations = 0;
    uint64_t thrown = 0;
    uint64_t forced = 0;

    template <typename Entry>
    int32_t Call(Entry&& entry) {
        kt::Reset();
        if (arm) arm();
        struct Close {
            FaultWindow& window;
            ~Close() { window.Record(); }
        } close{*this};
        return entry();
    }
    void Record() {
        for (int i = 0; i < kt::kServiceCount; ++i)
            calls[i] = kt::CallCount(static_cast<Service>(i));
        allocations = kt::AllocationCount();
        failedAllocations = kt::FailedAllocationCount();
        thrown = kt::ThrownCount();
        forced = kt::ForcedCount();
        kt::Reset();
    }
    uint64_t CallsOf(Service service) const { return calls[static_cast<int>(service)]; }
};

// ---- what a run is told to do, and what it saw ----

struct Controls {
    int answerAt = -1;  // callback number (0-based) that answers `answer`
    int32_t answer = 1;
    int throwAt = -1;      // callback number that throws
    int fetchFailAt = -1;  // fetch number that returns `fetchFailure`
    int32_t fetchFailure = -5;
    int fetchThrowAt = -1;  // fetch number that throws
    int32_t prepareResult = 1;
    bool prepareThrows = false;
    int rowCallbackFailAt = -1;  // Q_SaveRawFax's row callback
    int rowCallbackThrowAt = -1;

    FaultWindow window;
    // Seen by the callback and the row functions.
    int callbacks = 0;
    int fetches = 0;
    int prepares = 0;
    int releases = 0;
    int rowCallbacks = 0;
    int32_t status = 1;             // the load request's status word after the run
    Bitmap image;                   // what a load delivered
    std::vector<uint8_t> coded;     // what a save wrote
    std::vector<uint8_t> rawFlags;  // what Q_SaveTiledFax marked
    FileDetails details{};          // what fltInfo described
};

Controls* gControls = nullptr;

struct Thrown : std::runtime_error {
    Thrown() : std::runtime_error("thrown by the test") {}
};

int32_t QFAX_CALL PaintLines(FileDetails*, KernelBitmap*, void* lines, uint32_t, int32_t firstRow,
                             int32_t rowCount, intptr_t userData) {
    Controls& c = *reinterpret_cast<Controls*>(userData);
    const int call = c.callbacks++;
    if (call == c.throwAt) throw Thrown();
    ExpandRunLines(static_cast<const uint8_t*>(lines), rowCount, c.image, firstRow);
    return call == c.answerAt ? c.answer : 1;
}

// Row functions over the test image.
const Bitmap* gSource = nullptr;
std::vector<uint8_t> gRowBuffer;
RowColourInfo gColour{1};

int32_t QFAX_CALL Prepare(KernelBitmap* bitmap, KernelBitmap** workBitmap, int32_t, uint32_t*,
                          uint8_t** rowBuffer, int32_t, uint32_t, uint32_t,
                          RowColourInfo** colourInfo) {
    ++gControls->prepares;
    if (gControls->prepareThrows) throw Thrown();
    *workBitmap = bitmap;
    gRowBuffer.assign(static_cast<size_t>(bitmap->bytesPerRow), 0);
    if (rowBuffer) *rowBuffer = gRowBuffer.data();
    *colourInfo = &gColour;
    return gControls->prepareResult;
}

int32_t QFAX_CALL Release(KernelBitmap*, KernelBitmap**, uint32_t*, uint8_t**, RowColourInfo**) {
    ++gControls->releases;
    return 1;
}

int32_t QFAX_CALL Fetch(KernelBitmap* bitmap, KernelBitmap*, uint8_t* rowBuffer, int32_t rowIndex,
                        int32_t, uint32_t, uint32_t, uint32_t, RowColourInfo*) {
    const int fetch = gControls->fetches++;
    if (fetch == gControls->fetchThrowAt) throw Thrown();
    if (fetch == gControls->fetchFailAt) return gControls->fetchFailure;
    std::memset(rowBuffer, 0, static_cast<size_t>(bitmap->bytesPerRow));
    std::memcpy(rowBuffer, gSource->row(rowIndex), gSource->stride());
    return 1;
}

int32_t QFAX_CALL RowSeen(KernelBitmap*, uint8_t*, intptr_t) {
    const int call = gControls->rowCallbacks++;
    if (call == gControls->rowCallbackThrowAt) throw Thrown();
    return call == gControls->rowCallbackFailAt ? 0 : 1;
}

SaveRequest SaveRequestFor(KernelBitmap* bitmap, int32_t formatCode, SaveOptions* options) {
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
constexpr size_t kTiles = 12;  // 4 across, 3 down

void Append(std::vector<uint8_t>& to, const std::vector<uint8_t>& bytes) {
    const size_t at = to.size();
    to.resize(at + bytes.size());
    if (!bytes.empty()) std::memcpy(to.data() + at, bytes.data(), bytes.size());
}

struct Data {
    Bitmap image;
    std::string headeredPath = TempPath(".fax");
    std::string rawPath = TempPath(".g3");
    std::string plainPath = TempPath(".bin");  // no header: probed as a raw stream
    std::vector<uint8_t> g4, g3Lsb, g3TwoDim, aligned;
    // Strips of 10 rows, Group 4, one after another.
    std::vector<uint8_t> strips;
    std::vector<uint32_t> stripOffsets, stripCounts;
    // A grid of 64 x 16 tiles, Group 3 2D, tile 5 stored uncompressed.
    std::vector<uint8_t> tiles;
    std::vector<uint32_t> tileOffsets, tileCounts;
    std::vector<uint8_t> tileRaw;

    Data() : image(MakeStrokes(kWidth, kHeight, 11)) {
        // Noise in the first tile, so that the tiled saver stores it uncompressed.
        const Bitmap noise =
            MakeNoise(static_cast<int>(kTileWidth), static_cast<int>(kTileHeight), 0.5, 5);
        for (int y = 0; y < noise.height; ++y)
            for (int x = 0; x < noise.width; ++x) image.set(x, y, noise.get(x, y));
        g4 = QfaxEncode(image, 68, 0);
        g3Lsb = QfaxEncode(image, 66, 1);
        g3TwoDim = QfaxEncode(image, 67, 0);
        aligned = QfaxEncode(image, 162, 0);

        HeaderedFaxFields fields;
        fields.width = kWidth;
        fields.height = kHeight;
        fields.compression = 4;
        fields.bitOrder = 1;
        WriteFileBytes(headeredPath, MakeHeaderedFax(fields, g4));
        WriteFileBytes(rawPath, g3Lsb);
        WriteFileBytes(plainPath, g4);
        for (int top = 0; top < kHeight; top += 10) {
            stripOffsets.push_back(static_cast<uint32_t>(strips.size()));
            const std::vector<uint8_t> coded = QfaxEncode(Cut(0, top, kWidth, 10), 68, 0);
            stripCounts.push_back(static_cast<uint32_t>(coded.size()));
            Append(strips, coded);
        }
        size_t index = 0;
        for (uint32_t top = 0; top < static_cast<uint32_t>(kHeight); top += kTileHeight) {
            for (uint32_t left = 0; left < static_cast<uint32_t>(kWidth);
                 left += kTileWidth, ++index) {
                const Bitmap tile =
                    Cut(static_cast<int>(left), static_cast<int>(top), static_cast<int>(kTileWidth),
                        static_cast<int>(kTileHeight));
                tileOffsets.push_back(static_cast<uint32_t>(tiles.size()));
                const bool raw = index == 5;
                tileRaw.push_back(raw ? 1 : 0);
                const std::vector<uint8_t> bytes = raw ? tile.bits : QfaxEncode(tile, 67, 0);
                tileCounts.push_back(static_cast<uint32_t>(bytes.size()));
                Append(tiles, bytes);
            }
        }
    }
    ~Data() {
        std::remove(headeredPath.c_str());
        std::remove(rawPath.c_str());
        std::remove(plainPath.c_str());
    }
    // The piece of the image at (left, top), padded white to its size.
    Bitmap Cut(int left, int top, int width, int height) const {
        Bitmap piece(width, height);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                if (top + y < image.height && left + x < image.width &&
                    image.get(left + x, top + y))
                    piece.set(x, y, true);
        return piece;
    }
};

const Data& TestData() {
    static const Data data;
    return data;
}

// ---- the entry points ----

// Probe: fltInfo on a headered file, which takes nothing but the file.
// RawProbe: fltInfo on a file without the header, which the raw loader
// probes (a driver of its own: it allocates, and it catches).
enum class Kind { Probe, RawProbe, Load, Save };

// Calls of one service that an entry point makes before its loading driver
// starts catching: an exception there may come out of the call (after the
// clean-up) instead of becoming -149.
struct SetUpCalls {
    Service service;
    uint64_t calls;
};

struct EntryPoint {
    const char* name;
    Kind kind;
    // Runs the entry point once over the test data with the given controls;
    // the entry point itself runs inside c.window.Call.
    std::function<int32_t(Controls&)> run;
    std::vector<SetUpCalls> setUp = {};
    int32_t cleanResult = QFAX_OK;  // what a run without faults returns
};

// A kernel memory file over `bytes` for the codec entry points.
struct MemoryIn {
    int32_t memory = -1, file = -1;
    explicit MemoryIn(const std::vector<uint8_t>& bytes) {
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

int32_t LoadFile(Controls& c, const std::string& path, FileDetails details, FaxStreamDesc desc) {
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
    const int32_t result = c.window.Call([&] { return fltLoad(&request); });
    c.status = request.status;
    return result;
}

int32_t LoadTiled(Controls& c, const std::vector<uint8_t>& file, uint32_t tileWidth,
                  uint32_t tileHeight, const std::vector<uint32_t>& offsets,
                  const std::vector<uint32_t>& counts, const uint8_t* rawFlags, int32_t format) {
    c.image = Bitmap(kWidth, kHeight);
    MemoryIn in(file);
    FaxStreamDesc desc{};
    desc.formatCode = format;
    desc.faxFlags = 1;
    TileLayout layout{tileWidth, tileHeight, const_cast<uint32_t*>(offsets.data()),
                      const_cast<uint32_t*>(counts.data()), static_cast<uint32_t>(offsets.size())};
    KernelBitmap bitmap{};
    KernelSetupBitmapRecord(&bitmap, 164, kWidth, kHeight, 1);
    FileDetails details{};
    details.width = kWidth;
    details.height = kHeight;
    LoadRequest request{};
    request.flags = QFAX_LOAD_SMALL_STEPS;
    request.status = 1;
    const int32_t result = c.window.Call([&] {
        return Q_LoadTiledFax(&request, in.file, &desc, &layout, &details, &bitmap, PaintLines, 1,
                              reinterpret_cast<intptr_t>(&c), const_cast<uint8_t*>(rawFlags));
    });
    KernelReleasePaletteObject(bitmap.paletteObject);
    c.status = request.status;
    return result;
}

// What Q_LoadRawFax does before it catches: the palette, its two buffers.
const std::vector<SetUpCalls> kRawLoadSetUp = {{Service::AssignPalette, 1},
                                               {Service::AllocMemory, 2}};
// fltLoadBuffer: its two buffers and the memory stream.
const std::vector<SetUpCalls> kBufferLoadSetUp = {{Service::AllocMemory, 2},
                                                  {Service::OpenMemoryFile, 1}};
// Q_LoadTiledFax: the strip bitmap, the palette and its two buffers.
// clang-format off
const std::vector<SetUpCalls> kTiledLoadSetUp = {
    {Service::SetupBitmapRecord, 1}, {Service::AllocBitmapPixels, 1},
    {Service::BeginRowAccess, 1},    {Service::ReleasePaletteObject, 1},
    {Service::AssignPalette, 1},     {Service::AllocMemory, 2}};

std::vector<SetUpCalls> Plus(std::vector<SetUpCalls> calls, const std::vector<SetUpCalls> &more) {
    for (const SetUpCalls &c : more) calls.push_back(c);
    return calls;
}
// clang-format on

std::vector<EntryPoint> EntryPoints() {
    std::vector<EntryPoint> points;
    points.push_back({"fltInfo_headered", Kind::Probe, [](Controls& c) {
                          InfoRequest info{TestData().headeredPath.c_str(), &c.details, nullptr};
                          return c.window.Call([&] { return fltInfo(&info); });
                      }});
    // Without the signature the file is probed as a raw stream. fltInfo
    // itself opens the file, reads 20 bytes and seeks back.
    points.push_back({"fltInfo_raw_probe",
                      Kind::RawProbe,
                      [](Controls& c) {
                          InfoRequest info{TestData().plainPath.c_str(), &c.details, nullptr};
                          return c.window.Call([&] { return fltInfo(&info); });
                      },
                      {{Service::OpenFile, 1}, {Service::ReadFile, 1}, {Service::SeekFile, 1}}});
    // fltLoad opens the file and reads the two coding bytes of the header itself.
    points.push_back({"fltLoad_headered_g4", Kind::Load,
                      [](Controls& c) {
                          FileDetails details{};
                          details.formatCode = QFAX_FORMAT_HEADERED;
                          details.width = kWidth;
                          details.height = kHeight;
                          return LoadFile(c, TestData().headeredPath, details, FaxStreamDesc{});
                      },
                      Plus({{Service::OpenFile, 1}, {Service::SeekFile, 1}, {Service::ReadFile, 2}},
                           kRawLoadSetUp)});
    points.push_back({"fltLoad_raw_g3_lsb", Kind::Load,
                      [](Controls& c) {
                          FileDetails details{};
                          details.formatCode = 66;
                          FaxStreamDesc desc{};
                          desc.formatCode = 66;
                          desc.width = kWidth;
                          desc.height = kHeight;
                          desc.faxFlags = 1 | QFAX_FAXFLAG_LSB_FIRST | QFAX_FAXFLAG_CONVERT;
                          return LoadFile(c, TestData().rawPath, details, desc);
                      },
                      Plus({{Service::OpenFile, 1}}, kRawLoadSetUp)});
    points.push_back({"fltLoadBuffer_g3_2d", Kind::Load,
                      [](Controls& c) {
                          const std::vector<uint8_t>& coded = TestData().g3TwoDim;
                          std::vector<uint8_t> rows(Stride32(kWidth) * kHeight);
                          const int32_t result = c.window.Call([&] {
                              return fltLoadBuffer(coded.data(),
                                                   static_cast<uint32_t>(coded.size()), rows.data(),
                                                   67, kWidth, kHeight, 0, 0, 0x40);
                          });
                          c.image = FromPadded32(rows.data(), kWidth, kHeight);
                          return result;
                      },
                      kBufferLoadSetUp});
    points.push_back({"Q_LoadRawFax_162_small_steps", Kind::Load,
                      [](Controls& c) {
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
                          const int32_t result = c.window.Call([&] {
                              return Q_LoadRawFax(&request, in.file, &desc, nullptr, &bitmap,
                                                  PaintLines, 1, reinterpret_cast<intptr_t>(&c));
                          });
                          c.status = request.status;
                          return result;
                      },
                      kRawLoadSetUp});
    points.push_back({"Q_LoadTiledFax_strips", Kind::Load,
                      [](Controls& c) {
                          const Data& d = TestData();
                          return LoadTiled(c, d.strips, kWidth, 10, d.stripOffsets, d.stripCounts,
                                           nullptr, 68);
                      },
                      kTiledLoadSetUp});
    points.push_back({"Q_LoadTiledFax_tiles", Kind::Load,
                      [](Controls& c) {
                          const Data& d = TestData();
                          return LoadTiled(c, d.tiles, kTileWidth, kTileHeight, d.tileOffsets,
                                           d.tileCounts, d.tileRaw.data(), 67);
                      },
                      kTiledLoadSetUp});
    points.push_back({"fltSave_67", Kind::Save, [](Controls& c) {
                          const std::string path = TempPath(".g3");
                          KernelBitmap bitmap{};
                          KernelSetupBitmapRecord(&bitmap, 164, kWidth, kHeight, 1);
                          SaveOptions options{0};
                          SaveRequest request = SaveRequestFor(&bitmap, 67, &options);
                          request.fileName = path.c_str();
                          struct Remove {
                              Controls& c;
                              const std::string& path;
                              ~Remove() {
                                  c.coded = ReadFileBytes(path);
                                  std::remove(path.c_str());
                              }
                          } remove{c, path};
                          return c.window.Call([&] { return fltSave(&request); });
                      }});
    points.push_back({"fltSaveBuffer_68", Kind::Save, [](Controls& c) {
                          const std::vector<uint8_t> rows = ToPadded32(TestData().image);
                          int32_t header[10] = {40, kWidth, kHeight, 0x10001, 0, 0, 0, 0, 0, 0};
                          std::vector<uint8_t> block(1 << 16);
                          void* where = block.data();
                          const int32_t result = c.window.Call([&] {
                              return fltSaveBuffer(rows.data(), header,
                                                   static_cast<uint32_t>(block.size()), &where, 0,
                                                   0, 68, 0, 0);
                          });
                          c.coded = block;
                          return result;
                      }});
    points.push_back({"Q_SaveRawFax_117_row_callback", Kind::Save, [](Controls& c) {
                          MemoryOut out;
                          KernelBitmap bitmap{};
                          KernelSetupBitmapRecord(&bitmap, 164, kWidth, kHeight, 1);
                          SaveOptions options{0};
                          SaveRequest request = SaveRequestFor(&bitmap, 117, &options);
                          uint32_t total = 0;
                          const int32_t result = c.window.Call([&] {
                              return Q_SaveRawFax(&request, out.file, &bitmap, 1, 117, 0, 0, 0,
                                                  &total, 0, RowSeen, 0);
                          });
                          c.coded.assign(out.block.begin(), out.block.begin() + total);
                          return result;
                      }});
    points.push_back(
        {"Q_SaveTiledFax_tiles_raw_flags", Kind::Save, [](Controls& c) {
             MemoryOut out;
             KernelBitmap bitmap{};
             KernelSetupBitmapRecord(&bitmap, 164, kWidth, kHeight, 1);
             SaveOptions options{0};
             SaveRequest request = SaveRequestFor(&bitmap, 68, &options);
             std::vector<uint32_t> offsets(kTiles), counts(kTiles);
             c.rawFlags.assign(kTiles, 0xEE);
             TileLayout layout{kTileWidth, kTileHeight, offsets.data(), counts.data(), kTiles};
             uint32_t total = 0;
             const int32_t result = c.window.Call([&] {
                 return Q_SaveTiledFax(&request, out.file, &bitmap, &layout, c.rawFlags.data(), 0,
                                       1, 68, 0, 0, 0, &total, 0);
             });
             c.coded = out.block;
             return result;
         }});
    return points;
}

const std::vector<EntryPoint>& Table() {
    static const std::vector<EntryPoint> table = EntryPoints();
    return table;
}

bool Named(const EntryPoint& point, const char* name) { return std::string(point.name) == name; }

// The loaders and probes read the file; the savers read nothing.
bool Reads(const EntryPoint& point) { return point.kind != Kind::Save; }

// Entry points that call a load callback or a save's row functions: not the
// probes, and not the memory-to-memory calls, which take rows in memory.
bool HasCallbacks(const EntryPoint& point) {
    return point.kind != Kind::Probe && point.kind != Kind::RawProbe &&
           !Named(point, "fltLoadBuffer_g3_2d") && !Named(point, "fltSaveBuffer_68");
}

bool SameDescription(const FileDetails& a, const FileDetails& b) {
    return a.formatCode == b.formatCode && a.width == b.width && a.height == b.height &&
           a.imageSize == b.imageSize && a.orientation == b.orientation;
}

// One run with fresh controls; the row functions follow them.
struct Outcome {
    Controls controls;
    int32_t result = 0;
    bool threw = false;        // an exception came out of the run
    bool kernelThrew = false;  // ... and it was the kernel's
};

Outcome RunPoint(const EntryPoint& point, const std::function<void(Controls&)>& setUp = {},
                 std::function<void()> arm = {}) {
    Outcome run;
    if (setUp) setUp(run.controls);
    run.controls.window.arm = std::move(arm);
    gControls = &run.controls;
    gSource = &TestData().image;
    try {
        run.result = point.run(run.controls);
    } catch (const kt::KernelTestException&) {
        run.threw = true;
        run.kernelThrew = true;
    } catch (...) {
        run.threw = true;
    }
    gControls = nullptr;
    return run;
}

class EveryEntryPoint : public KernelFixture, public ::testing::WithParamInterface<size_t> {
  protected:
    const EntryPoint& Point() const { return Table()[GetParam()]; }

    // A run without faults, for comparison.
    Outcome Clean() {
        const KernelLive before = KernelLiveNow();
        Outcome run = RunPoint(Point());
        ExpectNothingLeft(before, "a run without faults");
        EXPECT_FALSE(run.threw);
        EXPECT_EQ(run.result, Point().cleanResult);
        if (Point().kind == Kind::Load) {
            EXPECT_EQ(FirstDifferentRow(run.controls.image, TestData().image), -1);
            EXPECT_EQ(run.controls.status, 1);
        }
        if (Point().kind == Kind::RawProbe) {
            // The Group 4 stream is recognised as such.
            EXPECT_EQ(run.controls.details.formatCode, QFAX_FORMAT_G4);
        }
        return run;
    }

    // One run with `arm` setting the faults, checked for leftovers.
    Outcome Faulted(const std::string& what, std::function<void()> arm,
                    const std::function<void(Controls&)>& setUp = {}) {
        const KernelLive before = KernelLiveNow();
        Outcome run = RunPoint(Point(), setUp, std::move(arm));
        ExpectNothingLeft(before, what);
        return run;
    }
};

// The same sweeps over the entry points that each check applies to.
class EveryReader : public EveryEntryPoint {};
class EveryServiceAnswer : public EveryEntryPoint {};
class EveryCallbackUser : public EveryEntryPoint {};

TEST_P(EveryEntryPoint, EachAllocationFailureGivesMinusOneAndLeavesNothing) {
    const EntryPoint& point = Point();
    const Outcome clean = Clean();
    const uint64_t allocations = clean.controls.window.allocations;
    if (point.kind == Kind::Probe) {
        EXPECT_EQ(allocations, 0u);
    } else {
        EXPECT_GT(allocations, 0u);
    }
    for (uint64_t nth = 1; nth <= allocations; ++nth) {
        const std::string what =
            "allocation " + std::to_string(nth) + " of " + std::to_string(allocations) + " failing";
        SCOPED_TRACE(what);
        const Outcome run = Faulted(what, [nth] { kt::FailAllocation(nth); });
        EXPECT_EQ(run.controls.window.failedAllocations, 1u);
        EXPECT_FALSE(run.threw);
        EXPECT_EQ(run.result, QFAX_ERR_NO_MEMORY);
        if (point.kind == Kind::Save) {
            EXPECT_EQ(run.controls.releases, run.controls.prepares);
        }
    }
}

TEST_P(EveryEntryPoint, EachServiceThrowingIsCaughtOrPassedOnAfterTheCleanUp) {
    const EntryPoint& point = Point();
    const Outcome clean = Clean();
    int thrown = 0;
    for (int s = 0; s < kt::kServiceCount; ++s) {
        const Service service = static_cast<Service>(s);
        // A throwing release would leave its resource behind by design.
        if (IsReleaseService(service)) continue;
        const uint64_t count = clean.controls.window.CallsOf(service);
        std::vector<uint64_t> calls;
        for (uint64_t k = 1; k <= std::min<uint64_t>(count, 4); ++k) calls.push_back(k);
        if (count > 4) calls.push_back(count);
        uint64_t setUpCalls = 0;
        for (const SetUpCalls& c : point.setUp)
            if (c.service == service) setUpCalls = c.calls;
        for (uint64_t nth : calls) {
            const std::string what = std::string(kt::ServiceName(service)) + " call " +
                                     std::to_string(nth) + " of " + std::to_string(count) +
                                     " throwing";
            SCOPED_TRACE(what);
            const Outcome run = Faulted(what, [service, nth] { kt::ThrowOn(service, nth); });
            if (run.controls.window.thrown == 0) continue;  // the run took another path
            ++thrown;
            if (point.kind == Kind::Save || point.kind == Kind::Probe) {
                // Savers and the probe do not catch: the exception comes out,
                // after everything was released.
                EXPECT_TRUE(run.kernelThrew) << "result " << run.result;
                if (point.kind == Kind::Save) {
                    EXPECT_EQ(run.controls.releases, run.controls.prepares);
                }
                continue;
            }
            if (run.threw) {
                EXPECT_TRUE(run.kernelThrew);
                EXPECT_LE(nth, setUpCalls) << "an exception while loading must become -149";
            } else {
                EXPECT_EQ(run.result, QFAX_ERR_EXCEPTION);
            }
        }
    }
    EXPECT_GT(thrown, 0);
}

TEST_P(EveryReader, ReadsFailingFromAnyCallOnGiveTheDocumentedStatus) {
    const EntryPoint& point = Point();
    const Outcome clean = Clean();
    const uint64_t reads = clean.controls.window.CallsOf(Service::ReadFile);
    ASSERT_GT(reads, 0u);
    // A read that fails and one that finds nothing more are alike.
    for (int32_t failure : {-1, 0}) {
        for (uint64_t nth = 1; nth <= reads + 1; ++nth) {
            const std::string what = "reads answering " + std::to_string(failure) + " from call " +
                                     std::to_string(nth) + " of " + std::to_string(reads);
            SCOPED_TRACE(what);
            const Outcome run = Faulted(
                what, [failure, nth] { kt::ForceResult(Service::ReadFile, failure, nth, true); });
            ASSERT_FALSE(run.threw);
            if (point.kind == Kind::Probe) {
                // The probe reads the 20 header bytes at once.
                EXPECT_EQ(run.result, nth == 1 ? QFAX_ERR_SHORT_FILE : point.cleanResult);
                continue;
            }
            if (point.kind == Kind::RawProbe) {
                // Data that ends early is recognised or not (0), never an error.
                if (nth == 1) {
                    EXPECT_EQ(run.result, QFAX_ERR_SHORT_FILE);
                } else if (nth > reads) {
                    EXPECT_EQ(run.result, point.cleanResult);
                    EXPECT_TRUE(SameDescription(run.controls.details, clean.controls.details));
                } else {
                    EXPECT_TRUE(run.result == 0 || run.result == QFAX_OK) << run.result;
                }
                continue;
            }
            if (Named(point, "fltLoad_headered_g4") && nth <= 2) {
                // The compression or the bit-order byte cannot be read.
                EXPECT_EQ(run.result, QFAX_ERR_SHORT_FILE);
                continue;
            }
            // An uncompressed tile row that cannot be read in full ends the load.
            if (Named(point, "Q_LoadTiledFax_tiles") && run.result == QFAX_ERR_SHORT_FILE) continue;
            // Otherwise missing data is no error of the load: the rows come
            // padded with white, and a load with a status word reports the
            // damage there.
            EXPECT_EQ(run.result, QFAX_OK);
            const bool same = FirstDifferentRow(run.controls.image, clean.controls.image) == -1;
            if (!same && !Named(point, "fltLoadBuffer_g3_2d")) {
                EXPECT_TRUE(run.controls.status == QFAX_STATUS_DAMAGED ||
                            run.controls.status == QFAX_ERR_SHORT_FILE)
                    << "status " << run.controls.status;
            }
            if (nth > reads) {
                EXPECT_TRUE(same) << "no read failed, yet the image differs";
            }
        }
    }
}

TEST_P(EveryReader, ShortReadsLoseNothing) {
    const EntryPoint& point = Point();
    const Outcome clean = Clean();
    // Reads that deliver fewer bytes than asked (odd counts among them) must
    // give the same image with the same status.
    for (int32_t limit : {1, 3, 20, 333, 1000}) {
        const std::string what = "reads of at most " + std::to_string(limit) + " bytes";
        SCOPED_TRACE(what);
        const Outcome run =
            Faulted(what, [limit] { kt::LimitTransfer(Service::ReadFile, limit, 0, true); });
        ASSERT_FALSE(run.threw);
        if (point.kind == Kind::Probe || point.kind == Kind::RawProbe) {
            // The 20 header bytes must come in one read; after them a raw
            // stream is described as from whole reads.
            EXPECT_EQ(run.result, limit < 20 ? QFAX_ERR_SHORT_FILE : point.cleanResult);
            if (limit >= 20) {
                EXPECT_TRUE(SameDescription(run.controls.details, clean.controls.details));
            }
            continue;
        }
        if (Named(point, "Q_LoadTiledFax_tiles") && limit < static_cast<int32_t>(kTileWidth / 8)) {
            // An uncompressed tile row read short ends the load.
            EXPECT_EQ(run.result, QFAX_ERR_SHORT_FILE);
            continue;
        }
        EXPECT_EQ(run.result, QFAX_OK);
        EXPECT_EQ(run.controls.status, clean.controls.status);
        EXPECT_EQ(FirstDifferentRow(run.controls.image, TestData().image), -1);
    }
}

// Kernel services that answer with a failure instead of throwing: each
// entry point passes the answer on (or its own status for a failed open).
struct ServiceFailure {
    const char* point;
    const char* what;
    std::function<void()> arm;
    int32_t result;
};

const std::vector<ServiceFailure>& ServiceFailures() {
    // clang-format off
    static const std::vector<ServiceFailure> failures = {
        {"fltInfo_headered", "open", [] { kt::FailOpen(); }, QFAX_ERR_OPEN_READ},
        {"fltInfo_raw_probe", "open", [] { kt::FailOpen(); }, QFAX_ERR_OPEN_READ},
        {"fltLoad_headered_g4", "open", [] { kt::FailOpen(); }, QFAX_ERR_OPEN_READ},
        {"fltLoad_raw_g3_lsb", "open", [] { kt::FailOpen(); }, QFAX_ERR_OPEN_READ},
        {"fltSave_67", "open", [] { kt::FailOpen(); }, QFAX_ERR_OPEN_WRITE},
        {"fltLoadBuffer_g3_2d", "memory stream refused",
         [] { kt::ForceResult(Service::OpenMemoryFile, -3); }, -3},
        {"fltLoadBuffer_g3_2d", "first expansion refused",
         [] { kt::ForceResult(Service::ExpandRunLines, 0, 1); }, 0},
        {"fltLoadBuffer_g3_2d", "second expansion refused",
         [] { kt::ForceResult(Service::ExpandRunLines, -8, 2); }, -8},
        {"fltSaveBuffer_68", "memory stream refused",
         [] { kt::ForceResult(Service::OpenMemoryFile, -3); }, -3},
        {"Q_LoadTiledFax_strips", "strip pixels refused",
         [] { kt::ForceResult(Service::AllocBitmapPixels, -4); }, -4},
        {"Q_LoadTiledFax_tiles", "strip pixels refused",
         [] { kt::ForceResult(Service::AllocBitmapPixels, -4); }, -4},
        {"Q_LoadTiledFax_tiles", "raw row not converted",
         [] { kt::ForceResult(Service::PackedToRuns, 0, 3); }, 0},
        {"Q_SaveTiledFax_tiles_raw_flags", "raw rows written short",
         [] { kt::LimitTransfer(Service::WriteFile, 3); }, QFAX_ERR_TILE_WRITE},
    };
    // clang-format on
    return failures;
}

// Entry points that have a service answer of their own to pass on.
bool HasServiceFailures(const EntryPoint& point) {
    for (const ServiceFailure& f : ServiceFailures())
        if (Named(point, f.point)) return true;
    return false;
}

TEST_P(EveryServiceAnswer, KernelServiceFailuresGiveTheirStatus) {
    const EntryPoint& point = Point();
    int made = 0;
    for (const ServiceFailure& f : ServiceFailures()) {
        if (!Named(point, f.point)) continue;
        SCOPED_TRACE(f.what);
        const Outcome run = Faulted(f.what, f.arm);
        EXPECT_FALSE(run.threw);
        EXPECT_EQ(run.result, f.result);
        if (point.kind == Kind::Save) {
            EXPECT_EQ(run.controls.releases, run.controls.prepares);
        }
        ++made;
    }
    EXPECT_GT(made, 0);
}

TEST_P(EveryCallbackUser, CallbackAndRowFunctionFailuresArePassedOnUnchanged) {
    const EntryPoint& point = Point();
    const Outcome clean = Clean();
    if (point.kind == Kind::Load) {
        ASSERT_GT(clean.controls.callbacks, 0);
        for (int at = 0; at < clean.controls.callbacks; ++at) {
            for (int32_t answer : {0, -5, 7}) {
                const std::string what =
                    "callback " + std::to_string(at) + " answering " + std::to_string(answer);
                const Outcome run = Faulted(what, {}, [&](Controls& c) {
                    c.answerAt = at;
                    c.answer = answer;
                });
                EXPECT_EQ(run.result, answer) << what;
                EXPECT_EQ(run.controls.callbacks, at + 1) << what << ": the load stops at once";
            }
        }
        return;
    }
    // Savers: a refused preparation, a failing fetch, a refusing row callback.
    ASSERT_GT(clean.controls.fetches, 0);
    EXPECT_EQ(clean.controls.releases, 1);
    for (int32_t refusal : {0, -3}) {
        const Outcome refused = Faulted("a refused preparation", {},
                                        [refusal](Controls& c) { c.prepareResult = refusal; });
        EXPECT_EQ(refused.result, refusal);
        EXPECT_EQ(refused.controls.releases, 1);
        EXPECT_EQ(refused.controls.fetches, 0);
    }
    for (int at : {0, 1, clean.controls.fetches / 2, clean.controls.fetches - 1}) {
        const std::string what = "fetch " + std::to_string(at) + " failing";
        const Outcome run = Faulted(what, {}, [&](Controls& c) { c.fetchFailAt = at; });
        EXPECT_EQ(run.result, -5) << what;
        EXPECT_EQ(run.controls.releases, 1) << what;
        EXPECT_EQ(run.controls.fetches, at + 1) << what;
    }
    if (Named(point, "Q_SaveRawFax_117_row_callback")) {
        const Outcome run =
            Faulted("row callback refusing", {}, [](Controls& c) { c.rowCallbackFailAt = 3; });
        EXPECT_EQ(run.result, 0);
        EXPECT_EQ(run.controls.releases, 1);
        EXPECT_EQ(run.controls.fetches, 4);
    }
}

TEST_P(EveryCallbackUser, CallbackAndRowFunctionExceptions) {
    const EntryPoint& point = Point();
    const Outcome clean = Clean();
    if (point.kind == Kind::Load) {
        // The loaders catch the callback's exception: -149 after the clean-up.
        for (int at = 0; at < clean.controls.callbacks; ++at) {
            const std::string what = "callback " + std::to_string(at) + " throwing";
            const Outcome run = Faulted(what, {}, [&](Controls& c) { c.throwAt = at; });
            EXPECT_FALSE(run.threw) << what;
            EXPECT_EQ(run.result, QFAX_ERR_EXCEPTION) << what;
        }
        return;
    }
    // Savers pass exceptions on, with everything released.
    struct Fault {
        const char* what;
        std::function<void(Controls&)> setUp;
    };
    // clang-format off
    std::vector<Fault> faults = {
        {"preparation throwing", [](Controls &c) { c.prepareThrows = true; }},
        {"first fetch throwing", [](Controls &c) { c.fetchThrowAt = 0; }},
        {"last fetch throwing", [&](Controls &c) { c.fetchThrowAt = clean.controls.fetches - 1; }},
    };
    // clang-format on
    if (Named(point, "Q_SaveRawFax_117_row_callback"))
        faults.push_back({"row callback throwing", [](Controls& c) { c.rowCallbackThrowAt = 2; }});
    for (const Fault& f : faults) {
        const Outcome run = Faulted(f.what, {}, f.setUp);
        EXPECT_TRUE(run.threw) << f.what;
        EXPECT_FALSE(run.kernelThrew) << f.what;
        EXPECT_EQ(run.controls.releases, run.controls.prepares) << f.what;
    }
}

// The indices of the table's entry points that `applies` holds for.
std::vector<size_t> PointsWhere(bool (*applies)(const EntryPoint&)) {
    std::vector<size_t> indices;
    for (size_t i = 0; i < Table().size(); ++i)
        if (applies == nullptr || applies(Table()[i])) indices.push_back(i);
    return indices;
}

std::string PointName(const ::testing::TestParamInfo<size_t>& info) {
    return Table()[info.param].name;
}

INSTANTIATE_TEST_SUITE_P(Table, EveryEntryPoint, ::testing::ValuesIn(PointsWhere(nullptr)),
                         PointName);
INSTANTIATE_TEST_SUITE_P(Table, EveryReader, ::testing::ValuesIn(PointsWhere(Reads)), PointName);
INSTANTIATE_TEST_SUITE_P(Table, EveryServiceAnswer,
                         ::testing::ValuesIn(PointsWhere(HasServiceFailures)), PointName);
INSTANTIATE_TEST_SUITE_P(Table, EveryCallbackUser, ::testing::ValuesIn(PointsWhere(HasCallbacks)),
                         PointName);

// The tiled saver stores the noisy first tile uncompressed: the raw-row
// write failure above goes through that path.
TEST(TiledSaveFixture, FirstTileIsStoredUncompressed) {
    for (size_t i = 0; i < Table().size(); ++i) {
        if (!Named(Table()[i], "Q_SaveTiledFax_tiles_raw_flags")) continue;
        const Outcome run = RunPoint(Table()[i]);
        ASSERT_EQ(run.result, QFAX_OK);
        ASSERT_EQ(run.controls.rawFlags.size(), kTiles);
        EXPECT_EQ(run.controls.rawFlags[0], 1);
    }
}

// The tenth entry point takes nothing: it only notes the module handle.
TEST(LibraryEntry, TakesNoKernelResource) {
    kt::Reset();
    const KernelLive before = KernelLiveNow();
    static int module = 0;
    for (uint32_t reason : {0u, 1u, 2u, 3u}) EXPECT_EQ(DllMain(&module, reason, nullptr), 1);
    EXPECT_EQ(kt::TotalCallCount(), 0u);
    ExpectNothingLeft(before, "DllMain");
}

}  // namespace
}  // namespace qfax::test
