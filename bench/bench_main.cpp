// qfax against libtiff, in memory, in one process: decode (fltLoadBuffer
// against TIFFReadEncodedStrip of the same strip) and encode (fltSaveBuffer
// against TIFFWriteEncodedStrip), for every coding. Each pair runs
// alternately, sample by sample, and the figure is the median of the paired
// ratios: on a shared machine absolute times drift, the ratio of neighbouring
// samples much less.
//
// Four tables:
//   - single pages: each page of the shared corpus (and a 1 x 1 page) decoded
//     and coded over and over, with a memset of the page's packed size beside
//     each decode as the physical reference and the kernel's high-water mark
//     of live allocations in one call;
//   - rotating: sets of different pages (page_set.h), each sample running
//     through the whole set, page after page, so that neither side's branch
//     predictor can learn one page; the figure to quote;
//   - per call: what a call on the smallest pages costs, in nanoseconds;
//   - scaling: Group 4 decode and encode of mosaics of the page set at growing
//     sizes, to show that the cost per output byte stays flat.
//
// Options (besides Google Benchmark's own), from the environment:
// QFAX_BENCH_MIN_TIME, the seconds spent on each benchmark (0.25; twice that
// for a rotating set of crops); QFAX_BENCH_SAMPLES, the samples of a rotating
// set of whole pages (15, each one pass through the set); QFAX_BENCH_PAGES,
// the folder of the rendered page set (the build's `pages` folder, which
// `make bench` fills with scripts/bench_pages.sh); QFAX_BENCH_ALONE=1 also
// decodes and codes each crop of the sets over and over on its own, and
// prints what that reads against the same crops in turn.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/memory_tiff.h"
#include "bench/page_set.h"
#include "kernel/kernel_testing.h"
#include "qfax/qfax.h"
#include "qfax/status.h"
#include "tests/support/images.h"

namespace qfax::bench {
namespace {

using test::Bitmap;
using Clock = std::chrono::steady_clock;

struct Coding {
    const char* name;
    int32_t format;
    TiffCoding tiff;
};

// clang-format off
constexpr Coding kCodings[] = {
    {"g4", QFAX_FORMAT_G4, TiffCoding::G4},
    {"g3-1d", QFAX_FORMAT_G3_1D, TiffCoding::G3_1D},
    {"g3-2d", QFAX_FORMAT_G3_2D, TiffCoding::G3_2D},
    {"rle", QFAX_FORMAT_MH_ALIGNED, TiffCoding::Rle},
};
// clang-format on

// Pages of at most this many pixels go in the per-call table.
constexpr int64_t kSmallPagePixels = 1024;
// The crops of the rotating sets: sizes and how many of each.
struct CropSize {
    int width, height;
};
constexpr CropSize kCropSizes[] = {{1001, 613}, {1001, 200}, {13, 7}};
constexpr int kCropsPerSet = 24;

// A page in both row layouts: (width + 7) / 8 bytes a row for libtiff, rows
// padded to 32 bits for our entry points.
struct Page {
    // File name without its last four characters. It starts the case part of each benchmark name,
    // so a filter can select by page.
    std::string name;
    Bitmap image;
    std::vector<uint8_t> padded;
};

// Pages decoded in turn: one page of the single-page table, or a rotating set.
struct PageGroup {
    std::string name;
    std::string source;  // what the pages are, for the table's notes
    bool rotating = false;
    bool wholePages = false;            // a pass through the set is long: one pass a sample
    const PageGroup* partOf = nullptr;  // the set whose page this is, measured alone
    std::vector<std::unique_ptr<Page>> pages;
};

// One page of a case: libtiff's coded strip (the decode input) and a
// one-strip TIFF around it.
struct PageInput {
    const Page* page = nullptr;
    std::vector<uint8_t> tiffStrip;
    MemoryFile tiffFile;
};

// One group and coding: inputs, checks and results. Rates are pages per
// second; a sample runs once or more through every page of the group.
struct Case {
    const PageGroup* group = nullptr;
    Coding coding{};
    std::vector<PageInput> inputs;  // complete before any benchmark opens a TIFF on them
    int64_t oursBytes = 0, tiffBytes = 0;
    bool decodeOk = true, encodeOk = true, tiffOk = true;
    int64_t peakDecode = 0, peakEncode = 0;
    // Set as the last step of a benchmark, so they stay false when a filter leaves it out or
    // libtiff cannot open its file. PrintTable then prints dashes instead of zeros.
    bool decoded = false, encoded = false;
    // Rates are calls per second, that is, whole pages per second. A ratio above 1 means ours was
    // faster than the other side.
    double decodeOurs = 0, decodeTiff = 0, decodeRatio = 0, memsetRate = 0, memsetRatio = 0;
    double encodeOurs = 0, encodeTiff = 0, encodeRatio = 0;
};

struct ScaleCase {
    int width = 0, height = 0;
    int tiles = 0;  // tiles of the mosaic
    std::vector<uint8_t> padded;
    std::vector<uint8_t> coded;  // our Group 4 stream of the page
    bool decoded = false, encoded = false;
    double decodePixels = 0, encodePixels = 0;  // pixels per second
    double decodeNsPerByte = 0, encodeNsPerByte = 0;
};

double EnvNumber(const char* name, double fallback) {
    const char* text = std::getenv(name);
    const double value = text ? std::atof(text) : 0.0;
    return value > 0 ? value : fallback;
}

// Rounds up to whole 32-bit words: 1728 pixels give 1759 / 32 = 54 words, 216 bytes; 33 pixels
// give 2 words, 8 bytes. The cast comes first, so products with a height are also computed in
// size_t.
size_t Stride32(int width) { return (static_cast<size_t>(width) + 31) / 32 * 4; }

// A Windows bitmap information header for a 1-bit image.
std::vector<uint8_t> DibHeader(int width, int height) {
    // Fields not written below stay zero. The values are copied in host byte order, which matches
    // the little-endian bitmap layout on a little-endian machine.
    std::vector<uint8_t> header(40, 0);
    const int32_t size = 40, w = width, h = height;
    const uint16_t planes = 1, bits = 1;
    std::memcpy(header.data(), &size, 4);
    std::memcpy(header.data() + 4, &w, 4);
    std::memcpy(header.data() + 8, &h, 4);
    std::memcpy(header.data() + 12, &planes, 2);
    std::memcpy(header.data() + 14, &bits, 2);
    return header;
}

// A memory block large enough for any coded form of the page.
size_t BlockSizeFor(int width, int height) { return Stride32(width) * height * 3 + 65536; }

int32_t OurDecode(const std::vector<uint8_t>& coded, uint8_t* rows, int32_t format, int width,
                  int height) {
    return fltLoadBuffer(coded.data(), static_cast<uint32_t>(coded.size()), rows, format, width,
                         height, 0, 0, 0);
}

int32_t OurEncode(const uint8_t* padded, const std::vector<uint8_t>& header,
                  std::vector<uint8_t>& block, int32_t format) {
    void* address = block.data();
    return fltSaveBuffer(padded, header.data(), static_cast<uint32_t>(block.size()), &address, 0, 0,
                         format, 0, 0);
}

// Our coded bytes of a page: the bytes the encoder hands to KernelWriteFile,
// counted from the kernel's call log.
std::vector<uint8_t> OurCodedBytes(const uint8_t* padded, int width, int height, int32_t format) {
    std::vector<uint8_t> block(BlockSizeFor(width, height));
    const std::vector<uint8_t> header = DibHeader(width, height);
    kernel_testing::Reset();
    kernel_testing::SetLogging(true);
    const int32_t status = OurEncode(padded, header, block, format);
    uint64_t written = 0;
    for (const kernel_testing::CallRecord& call : kernel_testing::CallLog())
        if (call.service == kernel_testing::Service::WriteFile && call.argCount >= 3)
            written += static_cast<uint64_t>(call.args[2]);
    kernel_testing::SetLogging(false);
    kernel_testing::Reset();
    if (status != QFAX_OK || written > block.size()) return {};
    block.resize(written);
    return block;
}

// The kernel's high-water mark of live bytes during `call`.
int64_t PeakOf(const std::function<void()>& call) {
    kernel_testing::ResetPeakLiveBytes();
    const int64_t before = kernel_testing::LiveBytes();
    call();
    return kernel_testing::PeakLiveBytes() - before;
}

template <typename F>
double SecondsPerCall(F&& call, int reps) {
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < reps; ++i) call();
    return std::chrono::duration<double>(Clock::now() - start).count() / reps;
}

// Takes a copy because sorting reorders it; callers' samples keep the order in which they were
// paired. {3, 1, 2} gives 2, {1, 2, 3, 4} gives 2.5, and no values give 0.
double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Calls per sample, so that a sample of the slower side lasts about 200 us.
template <typename F, typename G>
int RepsFor(F& ours, G& theirs) {
    const double slower = std::max(SecondsPerCall(ours, 1), SecondsPerCall(theirs, 1));
    return std::clamp(static_cast<int>(std::ceil(2e-4 / std::max(slower, 1e-9))), 1, 20000);
}

struct PairResult {
    double ours = 0, theirs = 0, ratio = 0;    // calls per second, theirs/ours time
    double reference = 0, referenceRatio = 0;  // reference calls per second, ours/reference speed
};

// Runs ours, theirs (and the reference, when given) alternately, sample by
// sample, the order of ours and theirs switching every sample.
template <typename F, typename G>
PairResult RunPair(benchmark::State& state, F ours, G theirs,
                   const std::function<void()>* reference) {
    const int reps = RepsFor(ours, theirs);
    std::vector<double> a, b, c, ratios, referenceRatios;
    bool oursFirst = true;
    for (auto _ : state) {
        double ta, tb;
        if (oursFirst) {
            ta = SecondsPerCall(ours, reps);
            tb = SecondsPerCall(theirs, reps);
        } else {
            tb = SecondsPerCall(theirs, reps);
            ta = SecondsPerCall(ours, reps);
        }
        oursFirst = !oursFirst;
        a.push_back(ta);
        b.push_back(tb);
        ratios.push_back(tb / ta);
        if (reference) {
            const double tc = SecondsPerCall(*reference, reps);
            c.push_back(tc);
            referenceRatios.push_back(tc / ta);
        }
    }
    PairResult result;
    result.ours = 1 / Median(a);
    result.theirs = 1 / Median(b);
    result.ratio = Median(ratios);
    if (reference) {
        result.reference = 1 / Median(c);
        result.referenceRatio = Median(referenceRatios);
    }
    state.counters["ratio"] = result.ratio;
    return result;
}

void BenchDecode(benchmark::State& state, Case* c) {
    size_t paddedMax = 0, packedMax = 0;
    for (const PageInput& in : c->inputs) {
        paddedMax = std::max(paddedMax, in.page->padded.size());
        packedMax = std::max(packedMax, in.page->image.bits.size());
    }
    std::vector<uint8_t> ours(paddedMax), theirs(packedMax), reference(paddedMax);
    std::vector<TiffHandle> tifs;
    for (PageInput& in : c->inputs) {
        tifs.push_back(OpenMemoryTiff(in.tiffFile, "r"));
        if (!tifs.back()) {
            state.SkipWithError("libtiff cannot open a strip");
            return;
        }
    }
    const int32_t format = c->coding.format;
    auto decodeOurs = [&] {
        for (const PageInput& in : c->inputs) {
            OurDecode(in.tiffStrip, ours.data(), format, in.page->image.width,
                      in.page->image.height);
            benchmark::DoNotOptimize(ours.data());
        }
    };
    auto decodeTheirs = [&] {
        for (size_t i = 0; i < tifs.size(); ++i) {
            TIFFReadEncodedStrip(tifs[i].get(), 0, theirs.data(),
                                 static_cast<tmsize_t>(c->inputs[i].page->image.bits.size()));
            benchmark::DoNotOptimize(theirs.data());
        }
    };
    const std::function<void()> fill = [&] {
        for (const PageInput& in : c->inputs) {
            std::memset(reference.data(), 0, in.page->padded.size());
            benchmark::DoNotOptimize(reference.data());
            benchmark::ClobberMemory();
        }
    };
    const PairResult r =
        RunPair(state, decodeOurs, decodeTheirs, c->group->rotating ? nullptr : &fill);
    const double pages = static_cast<double>(c->inputs.size());
    c->decodeOurs = r.ours * pages;
    c->decodeTiff = r.theirs * pages;
    c->decodeRatio = r.ratio;
    c->memsetRate = r.reference * pages;
    c->memsetRatio = r.referenceRatio;
    c->decoded = true;
}

void BenchEncode(benchmark::State& state, Case* c) {
    size_t blockSize = 0;
    std::vector<std::vector<uint8_t>> headers;
    for (const PageInput& in : c->inputs) {
        const Bitmap& image = in.page->image;
        blockSize = std::max(blockSize, BlockSizeFor(image.width, image.height));
        headers.push_back(DibHeader(image.width, image.height));
    }
    std::vector<uint8_t> block(blockSize);
    // A TIFF open for writing all along for each page: libtiff codes the
    // strip again in place on every call, so its side pays for the coding,
    // not for tags and directories.
    std::vector<MemoryFile> files(c->inputs.size());
    std::vector<TiffHandle> tifs;
    for (size_t i = 0; i < c->inputs.size(); ++i) {
        tifs.push_back(OpenMemoryTiff(files[i], "w"));
        if (!tifs.back()) {
            state.SkipWithError("libtiff cannot open a TIFF for writing");
            return;
        }
        const Bitmap& image = c->inputs[i].page->image;
        SetPageTags(tifs.back().get(), image.width, image.height, c->coding.tiff);
    }
    const int32_t format = c->coding.format;
    auto encodeOurs = [&] {
        for (size_t i = 0; i < c->inputs.size(); ++i) {
            OurEncode(c->inputs[i].page->padded.data(), headers[i], block, format);
            benchmark::DoNotOptimize(block.data());
        }
    };
    auto encodeTheirs = [&] {
        for (size_t i = 0; i < tifs.size(); ++i) {
            const Bitmap& image = c->inputs[i].page->image;
            // The CCITT coders only read the rows; libtiff's signature is not const.
            TIFFWriteEncodedStrip(tifs[i].get(), 0, const_cast<uint8_t*>(image.bits.data()),
                                  static_cast<tmsize_t>(image.bits.size()));
            benchmark::DoNotOptimize(files[i].bytes.data());
        }
    };
    const PairResult r = RunPair(state, encodeOurs, encodeTheirs, nullptr);
    const double pages = static_cast<double>(c->inputs.size());
    c->encodeOurs = r.ours * pages;
    c->encodeTiff = r.theirs * pages;
    c->encodeRatio = r.ratio;
    c->encoded = true;
}

template <typename F>
double RunAlone(benchmark::State& state, F call) {
    const int reps = RepsFor(call, call);
    std::vector<double> samples;
    for (auto _ : state) samples.push_back(SecondsPerCall(call, reps));
    return Median(samples);
}

void BenchScaleDecode(benchmark::State& state, ScaleCase* s) {
    std::vector<uint8_t> rows(s->padded.size());
    const double seconds = RunAlone(state, [&] {
        OurDecode(s->coded, rows.data(), QFAX_FORMAT_G4, s->width, s->height);
        benchmark::DoNotOptimize(rows.data());
    });
    s->decodePixels = static_cast<double>(s->width) * s->height / seconds;
    s->decodeNsPerByte = seconds * 1e9 / static_cast<double>(rows.size());
    state.counters["pixels/s"] = s->decodePixels;
    s->decoded = true;
}

void BenchScaleEncode(benchmark::State& state, ScaleCase* s) {
    const std::vector<uint8_t> header = DibHeader(s->width, s->height);
    std::vector<uint8_t> block(s->coded.size() * 2 + 65536);
    const double seconds = RunAlone(state, [&] {
        OurEncode(s->padded.data(), header, block, QFAX_FORMAT_G4);
        benchmark::DoNotOptimize(block.data());
    });
    s->encodePixels = static_cast<double>(s->width) * s->height / seconds;
    s->encodeNsPerByte = seconds * 1e9 / static_cast<double>(s->padded.size());
    state.counters["pixels/s"] = s->encodePixels;
    s->encoded = true;
}

std::unique_ptr<Page> MakePage(std::string name, Bitmap image) {
    auto page = std::make_unique<Page>();
    page->name = std::move(name);
    page->image = std::move(image);
    page->padded = test::ToPadded32(page->image);
    return page;
}

// Inputs, checks, sizes and (for a single page) peaks of a group in one
// coding, all outside any timing.
std::unique_ptr<Case> PrepareCase(const PageGroup& group, const Coding& coding) {
    auto c = std::make_unique<Case>();
    c->group = &group;
    c->coding = coding;
    c->inputs.resize(group.pages.size());
    for (size_t i = 0; i < group.pages.size(); ++i) {
        const Page& page = *group.pages[i];
        PageInput& in = c->inputs[i];
        in.page = &page;
        const int width = page.image.width, height = page.image.height;
        MemoryFile written;
        if (TiffWritePage(written, page.image.bits.data(), width, height, coding.tiff))
            in.tiffStrip = TiffRawStrip(written);
        TiffWrapStrip(in.tiffFile, in.tiffStrip, width, height, coding.tiff);
        c->tiffBytes += static_cast<int64_t>(in.tiffStrip.size());

        std::vector<uint8_t> rows(Stride32(width) * height, 0);
        c->decodeOk = c->decodeOk &&
                      OurDecode(in.tiffStrip, rows.data(), coding.format, width, height) == 1 &&
                      rows == page.padded;
        const std::vector<uint8_t> ours =
            OurCodedBytes(page.padded.data(), width, height, coding.format);
        c->oursBytes += static_cast<int64_t>(ours.size());
        std::fill(rows.begin(), rows.end(), 0);
        c->encodeOk = c->encodeOk && !ours.empty() &&
                      OurDecode(ours, rows.data(), coding.format, width, height) == 1 &&
                      rows == page.padded;
        std::vector<uint8_t> theirs(page.image.bits.size());
        bool tiffOk = false;
        if (TiffHandle tif = OpenMemoryTiff(in.tiffFile, "r")) {
            tiffOk = TIFFReadEncodedStrip(tif.get(), 0, theirs.data(),
                                          static_cast<tmsize_t>(theirs.size())) ==
                         static_cast<tmsize_t>(theirs.size()) &&
                     theirs == page.image.bits;
        }
        c->tiffOk = c->tiffOk && tiffOk;
        if (!group.rotating) {
            c->peakDecode =
                PeakOf([&] { OurDecode(in.tiffStrip, rows.data(), coding.format, width, height); });
            const std::vector<uint8_t> header = DibHeader(width, height);
            std::vector<uint8_t> block(BlockSizeFor(width, height));
            c->peakEncode =
                PeakOf([&] { OurEncode(page.padded.data(), header, block, coding.format); });
        }
    }
    return c;
}

// Uses the first "model name" line of the Linux CPU listing; where the file or that line is
// absent, the result is the fallback text.
std::string MachineName() {
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    while (std::getline(cpuinfo, line)) {
        if (line.rfind("model name", 0) == 0) {
            const size_t colon = line.find(':');
            if (colon != std::string::npos) return line.substr(colon + 2);
        }
    }
    return "unknown CPU";
}

// The checks made before timing: "ok", or which of them failed.
std::string Checks(const Case& c) {
    std::string failed;
    if (!c.decodeOk) failed += " DECODE-MISMATCH";
    if (!c.encodeOk) failed += " ENCODE-MISMATCH";
    if (!c.tiffOk) failed += " LIBTIFF-MISMATCH";
    return failed.empty() ? "ok" : failed.substr(1);
}

double SizeRatio(const Case& c) {
    return c.tiffBytes == 0
               ? 0
               : 100.0 * static_cast<double>(c.oursBytes) / static_cast<double>(c.tiffBytes);
}

// Whether any case of the kind `belongs` picks was measured.
template <typename P>
bool AnyMeasured(const std::vector<std::unique_ptr<Case>>& cases, P belongs) {
    for (const auto& c : cases)
        if (belongs(*c) && (c->decoded || c->encoded)) return true;
    return false;
}

// The cells " ours | libtiff | ratio |" of one direction, dashes when it was not measured.
void PrintPair(bool measured, double ours, double theirs, double ratio) {
    if (measured)
        std::printf(" %.0f | %.0f | %.2f |", ours, theirs, ratio);
    else
        std::printf(" - | - | - |");
}

void PrintHeader() {
    std::string version = TIFFGetVersion();
    version = version.substr(0, version.find('\n'));
    std::printf("\nqfax against %s, same process, alternating; ratio = ours/libtiff speed\n",
                version.c_str());
    std::printf("machine: %s, %u hardware threads (shared: the ratios are the figure)\n",
                MachineName().c_str(), std::thread::hardware_concurrency());
    std::printf(
        "check = before timing, ours decodes libtiff's strip to the page (else "
        "DECODE-MISMATCH), our own stream decodes back to it (ENCODE-MISMATCH) and libtiff's "
        "decoder gives its own strip back (LIBTIFF-MISMATCH)\n");
}

void PrintSingleTable(const std::vector<std::unique_ptr<Case>>& cases) {
    if (!AnyMeasured(cases, [](const Case& c) { return !c.group->rotating && !c.group->partOf; }))
        return;
    std::printf("\nsingle pages, each decoded and coded over and over\n");
    std::printf(
        "memset = pages/s of a memset of the page's packed size; ours/memset = our decode "
        "speed as a share of it\n");
    std::printf("peak = the kernel's high-water mark of live bytes in one call, KiB\n\n");
    std::printf(
        "| page | coding | bytes ours | bytes libtiff | size | dec ours/s | dec libtiff/s | "
        "dec ratio | memset/s | ours/memset | enc ours/s | enc libtiff/s | enc ratio | "
        "peak dec | peak enc | check |\n");
    std::printf("|---|---|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|---|\n");
    for (const auto& c : cases) {
        if (c->group->rotating || c->group->partOf || (!c->decoded && !c->encoded)) continue;
        std::printf("| %s | %s | %lld | %lld | %.1f%% |", c->group->name.c_str(), c->coding.name,
                    static_cast<long long>(c->oursBytes), static_cast<long long>(c->tiffBytes),
                    SizeRatio(*c));
        if (c->decoded)
            std::printf(" %.0f | %.0f | %.2f | %.0f | %.1f%% |", c->decodeOurs, c->decodeTiff,
                        c->decodeRatio, c->memsetRate, 100.0 * c->memsetRatio);
        else
            std::printf(" - | - | - | - | - |");
        PrintPair(c->encoded, c->encodeOurs, c->encodeTiff, c->encodeRatio);
        std::printf(" %lld | %lld | %s |\n", static_cast<long long>(c->peakDecode / 1024),
                    static_cast<long long>(c->peakEncode / 1024), Checks(*c).c_str());
    }
}

void PrintRotatingTable(const std::vector<std::unique_ptr<PageGroup>>& groups,
                        const std::vector<std::unique_ptr<Case>>& cases) {
    if (!AnyMeasured(cases, [](const Case& c) { return c.group->rotating; })) return;
    std::printf(
        "\nrotating: each sample decodes (codes) every page of a set in turn, ours and "
        "libtiff alike; rates in pages/s, bytes the whole set's\n");
    for (const auto& group : groups)
        if (group->rotating)
            std::printf("  %s: %zu %s\n", group->name.c_str(), group->pages.size(),
                        group->source.c_str());
    std::printf(
        "\n| set | coding | bytes ours | bytes libtiff | size | dec ours/s | dec libtiff/s | "
        "dec ratio | enc ours/s | enc libtiff/s | enc ratio | check |\n");
    std::printf("|---|---|--:|--:|--:|--:|--:|--:|--:|--:|--:|---|\n");
    for (const auto& c : cases) {
        if (!c->group->rotating || (!c->decoded && !c->encoded)) continue;
        std::printf("| %s | %s | %lld | %lld | %.1f%% |", c->group->name.c_str(), c->coding.name,
                    static_cast<long long>(c->oursBytes), static_cast<long long>(c->tiffBytes),
                    SizeRatio(*c));
        PrintPair(c->decoded, c->decodeOurs, c->decodeTiff, c->decodeRatio);
        PrintPair(c->encoded, c->encodeOurs, c->encodeTiff, c->encodeRatio);
        std::printf(" %s |\n", Checks(*c).c_str());
    }
}

bool IsSmall(const PageGroup& group) {
    if (group.partOf) return false;
    for (const auto& page : group.pages)
        if (static_cast<int64_t>(page->image.width) * page->image.height > kSmallPagePixels)
            return false;
    return !group.pages.empty();
}

void PrintPerCallTable(const std::vector<std::unique_ptr<Case>>& cases) {
    if (!AnyMeasured(cases, [](const Case& c) { return IsSmall(*c.group); })) return;
    std::printf("\nper call: the small pages, nanoseconds a call (a rotating set's mean)\n\n");
    std::printf(
        "| page | coding | dec ours ns | dec libtiff ns | dec ratio | enc ours ns | "
        "enc libtiff ns | enc ratio | check |\n");
    std::printf("|---|---|--:|--:|--:|--:|--:|--:|---|\n");
    for (const auto& c : cases) {
        if (!IsSmall(*c->group) || (!c->decoded && !c->encoded)) continue;
        std::printf("| %s | %s |", c->group->name.c_str(), c->coding.name);
        PrintPair(c->decoded, 1e9 / c->decodeOurs, 1e9 / c->decodeTiff, c->decodeRatio);
        PrintPair(c->encoded, 1e9 / c->encodeOurs, 1e9 / c->encodeTiff, c->encodeRatio);
        std::printf(" %s |\n", Checks(*c).c_str());
    }
}

// Ratio of libtiff's summed time to ours over the pages of `set` measured
// alone in `coding` (0 when none was).
double AloneRatio(const std::vector<std::unique_ptr<Case>>& cases, const PageGroup* set,
                  const char* coding, bool decode) {
    double ours = 0, theirs = 0;
    for (const auto& c : cases) {
        if (c->group->partOf != set || std::strcmp(c->coding.name, coding) != 0) continue;
        if (decode ? !c->decoded : !c->encoded) return 0;
        ours += 1 / (decode ? c->decodeOurs : c->encodeOurs);
        theirs += 1 / (decode ? c->decodeTiff : c->encodeTiff);
    }
    return ours > 0 ? theirs / ours : 0;
}

void PrintAloneTable(const std::vector<std::unique_ptr<Case>>& cases) {
    if (!AnyMeasured(cases, [](const Case& c) { return c.group->partOf != nullptr; })) return;
    std::printf(
        "\neach page alone: every page of a set decoded (coded) over and over on its own, "
        "libtiff's summed time over ours, against the set in turn\n\n");
    std::printf("| set | coding | dec alone | dec in turn | enc alone | enc in turn |\n");
    std::printf("|---|---|--:|--:|--:|--:|\n");
    for (const auto& c : cases) {
        if (!c->group->rotating) continue;
        const double decodeAlone = AloneRatio(cases, c->group, c->coding.name, true);
        const double encodeAlone = AloneRatio(cases, c->group, c->coding.name, false);
        if (decodeAlone == 0 && encodeAlone == 0) continue;
        std::printf("| %s | %s | %.2f | %.2f | %.2f | %.2f |\n", c->group->name.c_str(),
                    c->coding.name, decodeAlone, c->decodeRatio, encodeAlone, c->encodeRatio);
    }
}

void PrintScaling(const std::vector<std::unique_ptr<ScaleCase>>& cases, size_t tilePages,
                  const std::string& tileSource) {
    bool any = false;
    for (const auto& s : cases) any = any || s->decoded || s->encoded;
    if (!any) return;
    std::printf(
        "\nscaling: Group 4, ours alone; a mosaic of %zu %s, one page a tile, tile (x, y) "
        "the page (y * across + x) mod %zu, so no page repeats in a mosaic of up to %zu "
        "tiles and a repeated one has other neighbours; flat ns per packed byte = linear "
        "cost\n\n",
        tilePages, tileSource.c_str(), tilePages, tilePages);
    std::printf(
        "| width | height | tiles | dec Mpixels/s | dec ns/byte | enc Mpixels/s | enc ns/byte "
        "|\n");
    std::printf("|--:|--:|--:|--:|--:|--:|--:|\n");
    for (const auto& s : cases) {
        if (!s->decoded && !s->encoded) continue;
        std::printf("| %d | %d | %d |", s->width, s->height, s->tiles);
        for (const bool decode : {true, false}) {
            if (decode ? s->decoded : s->encoded)
                std::printf(" %.0f | %.2f |", (decode ? s->decodePixels : s->encodePixels) / 1e6,
                            decode ? s->decodeNsPerByte : s->encodeNsPerByte);
            else
                std::printf(" - | - |");
        }
        std::printf("\n");
    }
}

std::string PageSetDir() {
    const char* dir = std::getenv("QFAX_BENCH_PAGES");
    return dir && *dir ? dir : QFAX_BENCH_PAGES_DIR;
}

using Groups = std::vector<std::unique_ptr<PageGroup>>;

void AddSingle(Groups& groups, std::unique_ptr<Page> page) {
    auto group = std::make_unique<PageGroup>();
    group->name = page->name;
    group->pages.push_back(std::move(page));
    groups.push_back(std::move(group));
}

// Single pages: every page of the corpus, then a page of one black pixel.
void AddSinglePages(Groups& groups, const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
        Bitmap image;
        if (!test::ReadPbm(path, image)) continue;
        const std::string name = test::BaseName(path);
        AddSingle(groups, MakePage(name.substr(0, name.size() - 4), std::move(image)));
    }
    Bitmap dot(1, 1);
    dot.set(0, 0, true);
    AddSingle(groups, MakePage("1x1_black", std::move(dot)));
}

// The rotating sets: the rendered page set (when there is one), then crops
// of the corpus's text and line-art pages and of every second page of the
// set past its copies of the corpus.
void AddRotatingSets(Groups& groups, const std::vector<NamedBitmap>& pageSet,
                     const std::string& setDir) {
    if (!pageSet.empty()) {
        auto group = std::make_unique<PageGroup>();
        group->name = "A4 pages";
        group->source = "pages of " + setDir + " (scripts/bench_pages.sh: corpus p01 and p02, " +
                        "bash(1), licence texts), " + std::to_string(pageSet[0].image.width) +
                        " x " + std::to_string(pageSet[0].image.height);
        group->rotating = true;
        group->wholePages = true;
        for (const NamedBitmap& page : pageSet)
            group->pages.push_back(MakePage(page.name, page.image));
        groups.push_back(std::move(group));
    }
    std::vector<const Bitmap*> sources;
    for (const auto& group : groups)
        for (const char* source : {"p01_text_fine", "p02_lineart_fine", "p06_wide_text_4864"})
            if (!group->rotating && group->name == source)
                sources.push_back(&group->pages[0]->image);
    const size_t corpusSources = sources.size();
    for (size_t i = 2; i < pageSet.size(); i += 2) sources.push_back(&pageSet[i].image);
    std::string described = std::to_string(corpusSources) + " corpus pages";
    if (sources.size() > corpusSources)
        described += " and " + std::to_string(sources.size() - corpusSources) + " pages of the set";
    for (const CropSize& size : kCropSizes) {
        std::vector<Bitmap> crops = ChooseCrops(sources, size.width, size.height, kCropsPerSet);
        if (crops.empty()) continue;
        auto group = std::make_unique<PageGroup>();
        group->name = std::to_string(size.width) + " x " + std::to_string(size.height) + " crops";
        group->source = "different crops of " + described + " (page_set.h: ChooseCrops)";
        group->rotating = true;
        for (size_t i = 0; i < crops.size(); ++i)
            group->pages.push_back(MakePage("crop" + std::to_string(i), std::move(crops[i])));
        groups.push_back(std::move(group));
    }
}

// Each page of the sets of crops as a single page of its own.
void AddAlonePages(Groups& groups) {
    const size_t sets = groups.size();
    for (size_t g = 0; g < sets; ++g) {
        const PageGroup* set = groups[g].get();
        if (!set->rotating || set->wholePages) continue;
        for (const auto& page : set->pages) {
            auto alone = std::make_unique<PageGroup>();
            alone->name = set->name + " " + page->name;
            alone->partOf = set;
            alone->pages.push_back(MakePage(page->name, page->image));
            groups.push_back(std::move(alone));
        }
    }
}

void RegisterCases(const std::vector<std::unique_ptr<Case>>& cases, double minTime, int samples) {
    for (const auto& c : cases) {
        Case* raw = c.get();
        const PageGroup& group = *c->group;
        std::string base = group.name + "/" + c->coding.name;
        std::replace(base.begin(), base.end(), ' ', '_');
        const std::string prefix = group.rotating ? "rotate/" : group.partOf ? "alone/" : "";
        for (const bool decode : {true, false}) {
            auto* bench = benchmark::RegisterBenchmark(
                (prefix + (decode ? "decode/" : "encode/") + base).c_str(),
                [raw, decode](benchmark::State& s) {
                    decode ? BenchDecode(s, raw) : BenchEncode(s, raw);
                });
            bench->Unit(benchmark::kMicrosecond);
            // A set of whole pages takes a fixed number of samples, one pass
            // each; a set of crops twice the time of a single page.
            if (group.wholePages)
                bench->Iterations(samples);
            else
                bench->MinTime(group.rotating ? 2 * minTime : minTime);
        }
    }
}

// The scaling benchmarks: Group 4 mosaics of `tiles` at growing sizes, each
// page made when its benchmark first runs, so that a filter skips its cost.
std::vector<std::unique_ptr<ScaleCase>> RegisterScaling(const std::vector<const Bitmap*>& tiles,
                                                        double minTime) {
    std::vector<std::unique_ptr<ScaleCase>> scales;
    if (tiles.empty()) return scales;
    const int tileWidth = tiles[0]->width, tileHeight = tiles[0]->height;
    for (int width : {1728, 4864, 20000}) {
        for (int height : {1000, 2500, 5000, 10000, 20000}) {
            auto s = std::make_unique<ScaleCase>();
            s->width = width;
            s->height = height;
            s->tiles =
                ((width + tileWidth - 1) / tileWidth) * ((height + tileHeight - 1) / tileHeight);
            scales.push_back(std::move(s));
        }
    }
    for (const auto& s : scales) {
        ScaleCase* raw = s.get();
        const std::string name = std::to_string(s->width) + "x" + std::to_string(s->height);
        auto prepare = [raw, tiles] {
            if (!raw->padded.empty()) return;
            raw->padded = MosaicPage(tiles, raw->width, raw->height);
            raw->coded = OurCodedBytes(raw->padded.data(), raw->width, raw->height, QFAX_FORMAT_G4);
        };
        benchmark::RegisterBenchmark(("scale/decode/" + name).c_str(),
                                     [raw, prepare](benchmark::State& st) {
                                         prepare();
                                         BenchScaleDecode(st, raw);
                                     })
            ->MinTime(minTime)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("scale/encode/" + name).c_str(),
                                     [raw, prepare](benchmark::State& st) {
                                         prepare();
                                         BenchScaleEncode(st, raw);
                                     })
            ->MinTime(minTime)
            ->Unit(benchmark::kMillisecond);
    }
    return scales;
}

}  // namespace
}  // namespace qfax::bench

int main(int argc, char** argv) {
    using namespace qfax::bench;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    QuietTiff();

    const std::vector<std::string> paths = qfax::test::CorpusPages();
    if (paths.empty()) {
        std::printf("qfax_bench: the shared corpus is absent (%s): nothing to measure\n",
                    QFAX_CORPUS_DIR);
        return 0;
    }
    const std::string setDir = PageSetDir();
    const std::vector<NamedBitmap> pageSet = LoadPageSet(setDir);
    if (pageSet.empty())
        std::printf(
            "qfax_bench: no page set in %s (scripts/bench_pages.sh makes it): the rotating "
            "table has crops of the corpus only, the scaling table tiles corpus pages\n",
            setDir.c_str());

    Groups groups;
    AddSinglePages(groups, paths);
    AddRotatingSets(groups, pageSet, setDir);
    if (EnvNumber("QFAX_BENCH_ALONE", 0) == 1) AddAlonePages(groups);
    std::vector<std::unique_ptr<Case>> cases;
    for (const auto& group : groups)
        for (const Coding& coding : kCodings) cases.push_back(PrepareCase(*group, coding));
    const double minTime = EnvNumber("QFAX_BENCH_MIN_TIME", 0.25);
    RegisterCases(cases, minTime, static_cast<int>(EnvNumber("QFAX_BENCH_SAMPLES", 15)));

    // Scaling: mosaics of the page set (or of the corpus's text and line-art pages).
    std::vector<const qfax::test::Bitmap*> tiles;
    std::string tileSource = "pages of the page set";
    for (const NamedBitmap& page : pageSet) tiles.push_back(&page.image);
    if (tiles.empty()) {
        tileSource = "corpus pages";
        for (const auto& group : groups)
            if (group->name == "p01_text_fine" || group->name == "p02_lineart_fine")
                tiles.push_back(&group->pages[0]->image);
    }
    const std::vector<std::unique_ptr<ScaleCase>> scales = RegisterScaling(tiles, minTime);

    benchmark::RunSpecifiedBenchmarks();
    PrintHeader();
    PrintSingleTable(cases);
    PrintRotatingTable(groups, cases);
    PrintPerCallTable(cases);
    PrintAloneTable(cases);
    PrintScaling(scales, tiles.size(), tileSource);
    benchmark::Shutdown();
    return 0;
}
