// Fault sweeps over the paths only the tiled entry points have: joining a
// grid with uncompressed and early-ending tiles, trimmed strips with an end
// call, the uncompressed fallback after a gap, and the temporary byte-count
// table. Every allocation fails in turn and every kernel call throws in turn;
// each run must give its status and leave nothing allocated or open.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/kernel_fixture.h"
#include "tests/support/qfax_encode.h"
#include "tests/tiled/tiled_support.h"

namespace qfax::test {
namespace {

class TiledSweep : public KernelFixture {};

// One load, its file and records made before the sweep so that the only
// kernel calls of a run are the loader's own.
struct LoadRun {
    TiledData data;
    std::vector<uint8_t> rawFlags;
    uint32_t tileWidth = 0, tileHeight = 0;
    int width = 0, height = 0;
    int32_t format = 0;
    std::unique_ptr<KernelTempFile> file;
    std::unique_ptr<LoadSetup> setup;

    int32_t operator()() {
        setup->request.status = 1;
        setup->bitmap.paletteObject = 0;
        LoadCapture capture(width, height);
        TileLayout layout{tileWidth, tileHeight, data.offsets.data(), data.byteCounts.data(),
                          static_cast<uint32_t>(data.offsets.size())};
        return Q_LoadTiledFax(&setup->request, file->handle(), &setup->desc, &layout,
                              &setup->details, &setup->bitmap, LoadCapture::Callback, 1,
                              capture.user(), rawFlags.empty() ? nullptr : rawFlags.data());
    }
    void Open() {
        file = std::make_unique<KernelTempFile>(data.bytes);
        setup = std::make_unique<LoadSetup>(width, height, format);
    }
};

// A 40 x 20 grid of 16 x 10 tiles: tile 1 uncompressed, tile 5 ends after
// four of its rows.
LoadRun GridWithRawAndShortTiles() {
    LoadRun run;
    const Bitmap image = MakeNoise(48, 20, 0.3, 21);
    for (int y = 0; y < 20; y += 10)
        for (int x = 0; x < 40; x += 16) {
            const int index = static_cast<int>(run.rawFlags.size());
            const Bitmap tile = Crop(image, x, y, 16, index == 5 ? 4 : 10);
            AppendTile(run.data, index == 1 ? tile.bits : QfaxEncode(tile, 162, 0));
            run.rawFlags.push_back(index == 1 ? 1 : 0);
        }
    run.tileWidth = 16;
    run.tileHeight = 10;
    run.width = 40;
    run.height = 20;
    run.format = 162;
    run.Open();
    return run;
}

// Strips 64 wide over a 50-pixel bitmap, the last one short: trimmed lines
// and the end call.
LoadRun TrimmedStripsEndingEarly() {
    LoadRun run;
    const Bitmap image = MakeStrokes(64, 20, 22);
    AppendTile(run.data, QfaxEncode(Crop(image, 0, 0, 64, 8), 67, 0));
    AppendTile(run.data, QfaxEncode(Crop(image, 0, 8, 64, 8), 67, 0));
    AppendTile(run.data, QfaxEncode(Crop(image, 0, 16, 64, 2), 67, 0));
    run.tileWidth = 64;
    run.tileHeight = 8;
    run.width = 50;
    run.height = 20;
    run.format = 67;
    run.Open();
    return run;
}

struct LoadSweepCase {
    const char* name;
    LoadRun (*make)();
};
void PrintTo(const LoadSweepCase& c, std::ostream* os) { *os << c.name; }

class TiledLoadSweep : public TiledSweep, public ::testing::WithParamInterface<LoadSweepCase> {};

TEST_P(TiledLoadSweep, AllocationFailuresGiveMinusOne) {
    LoadRun run = GetParam().make();
    ASSERT_EQ(run(), 1);
    EXPECT_EQ(run.setup->request.status, -62) << "a tile ends early";
    const int made = SweepAllocationFailures(
        std::ref(run), [](const FaultRun& fault) { EXPECT_EQ(fault.result, -1); });
    EXPECT_GT(made, 0);
}

TEST_P(TiledLoadSweep, KernelExceptionsBecomeMinus149) {
    LoadRun run = GetParam().make();
    const int thrown = SweepServiceExceptions(std::ref(run), [](const FaultRun& fault) {
        EXPECT_FALSE(fault.escaped);
        EXPECT_EQ(fault.result, -149);
    });
    EXPECT_GT(thrown, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, TiledLoadSweep,
    ::testing::Values(LoadSweepCase{"grid_raw_and_short", GridWithRawAndShortTiles},
                      LoadSweepCase{"trimmed_strips_ending_early", TrimmedStripsEndingEarly}),
    [](const auto& info) { return std::string(info.param.name); });

// One save into a file opened before the sweep; each run appends its tiles.
struct SaveRun {
    Bitmap image;
    uint32_t tileWidth = 0, tileHeight = 0;
    bool withCounts = true;
    bool withRawFlags = false;
    uint32_t gap = 0;
    std::unique_ptr<KernelTempFile> file;
    std::unique_ptr<RowSource> source;
    std::vector<uint8_t> lastRaw;  // the rawFlags of the last run

    int32_t operator()() {
        const size_t tiles = ((image.width + tileWidth - 1) / tileWidth) *
                             ((image.height + tileHeight - 1) / tileHeight);
        std::vector<uint32_t> offsets(tiles), counts(tiles);
        lastRaw.assign(tiles, 0);
        TileLayout layout{tileWidth, tileHeight, offsets.data(),
                          withCounts ? counts.data() : nullptr, 0};
        uint32_t total = 0;
        return SaveTiles(*source, file->handle(), layout, withRawFlags ? lastRaw.data() : nullptr,
                         gap, 68, 0, &total);
    }
    void Open() {
        file = std::make_unique<KernelTempFile>(std::vector<uint8_t>{}, true);
        source = std::make_unique<RowSource>(image);
    }
};

// Strokes on the left, noise on the right: some tiles fall back.
SaveRun FallbackAfterAGap() {
    SaveRun run;
    const Bitmap strokes = MakeStrokes(48, 12, 23);
    const Bitmap noise = MakeNoise(48, 12, 0.5, 24);
    run.image = Bitmap(40, 12);
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 40; ++x)
            run.image.set(x, y, x < 16 ? strokes.get(x, y) : noise.get(x, y));
    run.tileWidth = 16;
    run.tileHeight = 4;
    run.withRawFlags = true;
    run.gap = 3;
    run.Open();
    return run;
}

SaveRun OffsetsWithoutCounts() {
    SaveRun run;
    run.image = MakeStrokes(32, 20, 25);
    run.tileWidth = 16;
    run.tileHeight = 10;
    run.withCounts = false;
    run.Open();
    return run;
}

struct SaveSweepCase {
    const char* name;
    SaveRun (*make)();
};
void PrintTo(const SaveSweepCase& c, std::ostream* os) { *os << c.name; }

class TiledSaveSweep : public TiledSweep, public ::testing::WithParamInterface<SaveSweepCase> {};

TEST_P(TiledSaveSweep, AllocationFailuresGiveMinusOne) {
    SaveRun run = GetParam().make();
    ASSERT_EQ(run(), 1);
    if (run.withRawFlags) {
        EXPECT_NE(std::count(run.lastRaw.begin(), run.lastRaw.end(), 1), 0)
            << "some tiles fall back";
        EXPECT_NE(std::count(run.lastRaw.begin(), run.lastRaw.end(), 0), 0) << "some stay coded";
    }
    const int made = SweepAllocationFailures(
        std::ref(run), [&](const FaultRun& fault) { EXPECT_EQ(fault.result, -1); });
    EXPECT_GT(made, 0);
    EXPECT_EQ(run.source->prepares, run.source->releases);
}

TEST_P(TiledSaveSweep, KernelExceptionsPassThroughAfterTheCleanUp) {
    SaveRun run = GetParam().make();
    const int thrown = SweepServiceExceptions(std::ref(run), [&](const FaultRun& fault) {
        EXPECT_TRUE(fault.escaped) << "savers do not catch";
        EXPECT_EQ(run.source->prepares, run.source->releases);
    });
    EXPECT_GT(thrown, 0);
}

INSTANTIATE_TEST_SUITE_P(Paths, TiledSaveSweep,
                         ::testing::Values(SaveSweepCase{"fallback_after_a_gap", FallbackAfterAGap},
                                           SaveSweepCase{"offsets_without_counts",
                                                         OffsetsWithoutCounts}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qfax::test
