// qfax against libtiff on every page of the shared corpus and every coding:
// decode (fltLoadBuffer against TIFFReadEncodedStrip of the same strip) and
// encode (fltSaveBuffer against TIFFWriteEncodedStrip), both in memory. Each
// pair runs in the same process, alternating call by call, and the figure is
// the median of the paired ratios: on a shared machine absolute times drift,
// the ratio of neighbouring samples much less. A memset of the page's packed
// size runs beside each decode as the physical reference. Then decode and
// encode of a tiled text page at growing sizes, to show the cost per output
// byte stays flat, and the kernel's high-water mark of live allocations for
// one decode and one encode of each page.
//
// Options (besides Google Benchmark's own): the environment variable
// QFAX_BENCH_MIN_TIME sets the seconds spent on each benchmark (0.25).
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

// A page in both row layouts: (width + 7) / 8 bytes a row for libtiff, rows
// padded to 32 bits for our entry points.
struct Page {
    std::string name;
    Bitmap image;
    std::vector<uint8_t> padded;
};

// One page and coding: inputs and results.
struct Case {
    const Page* page = nullptr;
    Coding coding{};
    std::vector<uint8_t> tiffStrip;  // libtiff's coded strip: the decode input
    MemoryFile tiffFile;             // a one-strip TIFF around it
    int64_t oursBytes = 0;
    bool decodeOk = false, encodeOk = false, tiffOk = false;
    int64_t peakDecode = 0, peakEncode = 0;
    bool decoded = false, encoded = false;
    double decodeOurs = 0, decodeTiff = 0, decodeRatio = 0, memsetRate = 0, memsetRatio = 0;
    double encodeOurs = 0, encodeTiff = 0, encodeRatio = 0;
};

struct ScaleCase {
    int width = 0, height = 0;
    std::vector<uint8_t> padded;
    std::vector<uint8_t> coded;  // our Group 4 stream of the page
    bool decoded = false, encoded = false;
    double decodePixels = 0, encodePixels = 0;  // pixels per second
    double decodeNsPerByte = 0, encodeNsPerByte = 0;
};

double MinTime() {
    const char* text = std::getenv("QFAX_BENCH_MIN_TIME");
    const double value = text ? std::atof(text) : 0.0;
    return value > 0 ? value : 0.25;
}

size_t Stride32(int width) { return (static_cast<size_t>(width) + 31) / 32 * 4; }

// A Windows bitmap information header for a 1-bit image.
std::vector<uint8_t> DibHeader(int width, int height) {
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
    double ours = 0, theirs = 0, ratio = 0;    // per second, per second, theirs/ours time
    double reference = 0, referenceRatio = 0;  // memset per second, ours/memset speed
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
    state.counters["ours/s"] = result.ours;
    state.counters["libtiff/s"] = result.theirs;
    state.counters["ratio"] = result.ratio;
    return result;
}

void BenchDecode(benchmark::State& state, Case* c) {
    const Page& page = *c->page;
    const int width = page.image.width, height = page.image.height;
    std::vector<uint8_t> ours(Stride32(width) * height);
    std::vector<uint8_t> theirs(page.image.bits.size());
    std::vector<uint8_t> reference(ours.size());
    TIFF* tif = OpenMemoryTiff(c->tiffFile, "r");
    if (tif == nullptr) {
        state.SkipWithError("libtiff cannot open the strip");
        return;
    }
    auto decodeOurs = [&] {
        OurDecode(c->tiffStrip, ours.data(), c->coding.format, width, height);
        benchmark::DoNotOptimize(ours.data());
    };
    auto decodeTheirs = [&] {
        TIFFReadEncodedStrip(tif, 0, theirs.data(), static_cast<tmsize_t>(theirs.size()));
        benchmark::DoNotOptimize(theirs.data());
    };
    const std::function<void()> fill = [&] {
        std::memset(reference.data(), 0, reference.size());
        benchmark::DoNotOptimize(reference.data());
        benchmark::ClobberMemory();
    };
    const PairResult r = RunPair(state, decodeOurs, decodeTheirs, &fill);
    TIFFClose(tif);
    c->decodeOurs = r.ours;
    c->decodeTiff = r.theirs;
    c->decodeRatio = r.ratio;
    c->memsetRate = r.reference;
    c->memsetRatio = r.referenceRatio;
    c->decoded = true;
}

void BenchEncode(benchmark::State& state, Case* c) {
    const Page& page = *c->page;
    const int width = page.image.width, height = page.image.height;
    const std::vector<uint8_t> header = DibHeader(width, height);
    std::vector<uint8_t> block(BlockSizeFor(width, height));
    // One TIFF open for writing all along: libtiff codes the strip again in
    // place on every call, so its side pays for the coding, not for tags and
    // directories.
    MemoryFile file;
    TIFF* tif = OpenMemoryTiff(file, "w");
    if (tif == nullptr) {
        state.SkipWithError("libtiff cannot open a TIFF for writing");
        return;
    }
    SetPageTags(tif, width, height, c->coding.tiff);
    const tmsize_t size = static_cast<tmsize_t>(page.image.bits.size());
    auto encodeOurs = [&] {
        OurEncode(page.padded.data(), header, block, c->coding.format);
        benchmark::DoNotOptimize(block.data());
    };
    auto encodeTheirs = [&] {
        // The CCITT coders only read the rows; libtiff's signature is not const.
        TIFFWriteEncodedStrip(tif, 0, const_cast<uint8_t*>(page.image.bits.data()), size);
        benchmark::DoNotOptimize(file.bytes.data());
    };
    const PairResult r = RunPair(state, encodeOurs, encodeTheirs, nullptr);
    TIFFClose(tif);
    c->encodeOurs = r.ours;
    c->encodeTiff = r.theirs;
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

// Rows padded to 32 bits of a page that repeats `source` across and down.
std::vector<uint8_t> TiledPage(const Bitmap& source, int width, int height) {
    const size_t stride = Stride32(width);
    // One band of source.height rows, bit by bit, then copied down.
    const int bandRows = std::min(height, source.height);
    std::vector<uint8_t> rows(stride * height, 0);
    for (int y = 0; y < bandRows; ++y) {
        uint8_t* row = rows.data() + stride * y;
        for (int x = 0; x < width; ++x)
            if (source.get(x % source.width, y))
                row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
    }
    for (int y = bandRows; y < height; ++y)
        std::memcpy(rows.data() + stride * y, rows.data() + stride * (y % bandRows), stride);
    return rows;
}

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

void PrintTable(const std::vector<std::unique_ptr<Case>>& cases) {
    std::string version = TIFFGetVersion();
    version = version.substr(0, version.find('\n'));
    std::printf("\nqfax against %s, same process, alternating; ratio = ours/libtiff speed\n",
                version.c_str());
    std::printf("machine: %s, %u hardware threads (shared: the ratios are the figure)\n",
                MachineName().c_str(), std::thread::hardware_concurrency());
    std::printf(
        "memset = pages/s of a memset of the page's packed size; ours/memset = our decode "
        "speed as a share of it\n");
    std::printf("peak = the kernel's high-water mark of live bytes in one call, KiB\n\n");
    std::printf(
        "| page | coding | bytes ours | bytes libtiff | size | dec ours/s | dec libtiff/s | "
        "dec ratio | memset/s | ours/memset | enc ours/s | enc libtiff/s | enc ratio | "
        "peak dec | peak enc |\n");
    std::printf("|---|---|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|\n");
    for (const auto& c : cases) {
        if (!c->decoded && !c->encoded) continue;
        const double sizeRatio = c->tiffStrip.empty()
                                     ? 0
                                     : 100.0 * static_cast<double>(c->oursBytes) /
                                           static_cast<double>(c->tiffStrip.size());
        std::string flags;
        if (!c->decodeOk) flags += " DECODE-MISMATCH";
        if (!c->encodeOk) flags += " ENCODE-MISMATCH";
        if (!c->tiffOk) flags += " LIBTIFF-MISMATCH";
        std::printf("| %s | %s | %lld | %zu | %.1f%% |", c->page->name.c_str(), c->coding.name,
                    static_cast<long long>(c->oursBytes), c->tiffStrip.size(), sizeRatio);
        if (c->decoded)
            std::printf(" %.0f | %.0f | %.2f | %.0f | %.1f%% |", c->decodeOurs, c->decodeTiff,
                        c->decodeRatio, c->memsetRate, 100.0 * c->memsetRatio);
        else
            std::printf(" - | - | - | - | - |");
        if (c->encoded)
            std::printf(" %.0f | %.0f | %.2f |", c->encodeOurs, c->encodeTiff, c->encodeRatio);
        else
            std::printf(" - | - | - |");
        std::printf(" %lld | %lld |%s\n", static_cast<long long>(c->peakDecode / 1024),
                    static_cast<long long>(c->peakEncode / 1024), flags.c_str());
    }
}

void PrintScaling(const std::vector<std::unique_ptr<ScaleCase>>& cases) {
    bool any = false;
    for (const auto& s : cases) any = any || s->decoded || s->encoded;
    if (!any) return;
    std::printf("\nscaling: Group 4, tiled text page; flat ns per packed byte = linear cost\n\n");
    std::printf("| width | height | dec Mpixels/s | dec ns/byte | enc Mpixels/s | enc ns/byte |\n");
    std::printf("|--:|--:|--:|--:|--:|--:|\n");
    for (const auto& s : cases) {
        if (!s->decoded && !s->encoded) continue;
        std::printf("| %d | %d | %.0f | %.2f | %.0f | %.2f |\n", s->width, s->height,
                    s->decodePixels / 1e6, s->decodeNsPerByte, s->encodePixels / 1e6,
                    s->encodeNsPerByte);
    }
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
    std::vector<std::unique_ptr<Page>> pages;
    for (const std::string& path : paths) {
        auto page = std::make_unique<Page>();
        if (!qfax::test::ReadPbm(path, page->image)) continue;
        std::string name = qfax::test::BaseName(path);
        page->name = name.substr(0, name.size() - 4);
        page->padded = qfax::test::ToPadded32(page->image);
        pages.push_back(std::move(page));
    }

    // Inputs, checks and peaks, outside any timing.
    std::vector<std::unique_ptr<Case>> cases;
    for (const auto& page : pages) {
        const int width = page->image.width, height = page->image.height;
        for (const Coding& coding : kCodings) {
            auto c = std::make_unique<Case>();
            c->page = page.get();
            c->coding = coding;
            MemoryFile written;
            if (TiffWritePage(written, page->image.bits.data(), width, height, coding.tiff))
                c->tiffStrip = TiffRawStrip(written);
            TiffWrapStrip(c->tiffFile, c->tiffStrip, width, height, coding.tiff);

            std::vector<uint8_t> rows(Stride32(width) * height, 0);
            c->decodeOk = OurDecode(c->tiffStrip, rows.data(), coding.format, width, height) == 1 &&
                          rows == page->padded;
            const std::vector<uint8_t> ours =
                OurCodedBytes(page->padded.data(), width, height, coding.format);
            c->oursBytes = static_cast<int64_t>(ours.size());
            std::fill(rows.begin(), rows.end(), 0);
            c->encodeOk = !ours.empty() &&
                          OurDecode(ours, rows.data(), coding.format, width, height) == 1 &&
                          rows == page->padded;
            std::vector<uint8_t> theirs(page->image.bits.size());
            if (TIFF* tif = OpenMemoryTiff(c->tiffFile, "r")) {
                c->tiffOk = TIFFReadEncodedStrip(tif, 0, theirs.data(),
                                                 static_cast<tmsize_t>(theirs.size())) ==
                                static_cast<tmsize_t>(theirs.size()) &&
                            theirs == page->image.bits;
                TIFFClose(tif);
            }
            c->peakDecode =
                PeakOf([&] { OurDecode(c->tiffStrip, rows.data(), coding.format, width, height); });
            const std::vector<uint8_t> header = DibHeader(width, height);
            std::vector<uint8_t> block(BlockSizeFor(width, height));
            c->peakEncode =
                PeakOf([&] { OurEncode(page->padded.data(), header, block, coding.format); });
            cases.push_back(std::move(c));
        }
    }

    const double minTime = MinTime();
    for (const auto& c : cases) {
        Case* raw = c.get();
        const std::string base = c->page->name + "/" + c->coding.name;
        benchmark::RegisterBenchmark(("decode/" + base).c_str(),
                                     [raw](benchmark::State& s) { BenchDecode(s, raw); })
            ->MinTime(minTime)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("encode/" + base).c_str(),
                                     [raw](benchmark::State& s) { BenchEncode(s, raw); })
            ->MinTime(minTime)
            ->Unit(benchmark::kMicrosecond);
    }

    // Scaling: the text page repeated across and down.
    std::vector<std::unique_ptr<ScaleCase>> scales;
    const Page* text = nullptr;
    for (const auto& page : pages)
        if (page->name.find("text_fine") != std::string::npos) text = page.get();
    if (text != nullptr) {
        for (int width : {1728, 4864, 20000}) {
            for (int height : {1000, 2500, 5000, 10000, 20000}) {
                auto s = std::make_unique<ScaleCase>();
                s->width = width;
                s->height = height;
                scales.push_back(std::move(s));
            }
        }
        for (const auto& s : scales) {
            ScaleCase* raw = s.get();
            const std::string name = std::to_string(s->width) + "x" + std::to_string(s->height);
            // Pages are made when their benchmark first runs, so that a
            // filter skips their cost.
            auto prepare = [raw, text] {
                if (!raw->padded.empty()) return;
                raw->padded = TiledPage(text->image, raw->width, raw->height);
                raw->coded =
                    OurCodedBytes(raw->padded.data(), raw->width, raw->height, QFAX_FORMAT_G4);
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
    }

    benchmark::RunSpecifiedBenchmarks();
    PrintTable(cases);
    PrintScaling(scales);
    benchmark::Shutdown();
    return 0;
}
