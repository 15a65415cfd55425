// The raw fax probe against a full decode of the same file, on every raw
// Group 3 and Group 4 page of the shared corpus. The probe is the all-null
// Q_LoadRawFax call fltInfo makes; the full decode is Q_LoadRawFax with the
// probe's findings and a callback that expands every batch into rows. Both
// open the file themselves. The two run alternately and the figure is the
// median of the paired ratios (probe time / decode time), so that drift of a
// shared machine cancels out.
//
// The last column names the probe's doubts (faxFlags bits).
//
// Usage: qfax_probe_bench [rounds] [name filter] [probe|decode]
// (rounds default 15). With `probe` or `decode` only that one runs, rounds
// times about 5 ms, for a profiler.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qfax/kernel.h"
#include "qfax/qfax.h"
#include "qfax/status.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Rows {
    std::vector<uint8_t> rows;
    int32_t stride = 0;
    int32_t width = 0;
};

int32_t QFAX_CALL ExpandBatch(FileDetails*, KernelBitmap*, void* lines, uint32_t, int32_t firstRow,
                              int32_t rowCount, intptr_t userData) {
    Rows& r = *reinterpret_cast<Rows*>(userData);
    if (rowCount > 0) {
        KernelExpandRunLines(lines, r.rows.data() + static_cast<size_t>(firstRow) * r.stride,
                             r.width, rowCount);
    }
    return QFAX_OK;
}

FaxStreamDesc Unknown() {
    FaxStreamDesc desc{};
    desc.formatCode = desc.width = desc.height = -1;
    desc.bitsPerPixel = 1;
    desc.faxFlags = 0x1;
    return desc;
}

int32_t Probe(const std::string& path, FaxStreamDesc& desc) {
    const int32_t file = KernelOpenFile(path.c_str(), KERNEL_OPEN_READ, KERNEL_PERMISSION_READ);
    if (file == -1) return -1;
    const int32_t result = Q_LoadRawFax(nullptr, file, &desc, nullptr, nullptr, nullptr, 1, 0);
    KernelCloseFile(file);
    return result;
}

int32_t Decode(const std::string& path, const FaxStreamDesc& found, Rows& rows) {
    FaxStreamDesc desc = found;
    desc.dataOffset = 0;
    KernelBitmap bitmap{};
    bitmap.width = desc.width;
    bitmap.height = desc.height;
    bitmap.bitsPerPixel = 1;
    bitmap.colourCount = 2;
    LoadRequest request{};
    request.status = QFAX_OK;
    const int32_t file = KernelOpenFile(path.c_str(), KERNEL_OPEN_READ, KERNEL_PERMISSION_READ);
    if (file == -1) return -1;
    const int32_t result = Q_LoadRawFax(&request, file, &desc, nullptr, &bitmap, ExpandBatch, 1,
                                        reinterpret_cast<intptr_t>(&rows));
    KernelCloseFile(file);
    return result;
}

// The probe's doubts, by name; "-" when there are none.
std::string DoubtText(uint32_t faxFlags) {
    std::string text;
    if (faxFlags & QFAX_FAXFLAG_PROBE_DAMAGED) text += "damaged ";
    if (faxFlags & QFAX_FAXFLAG_PROBE_WIDTH_GUESSED) text += "width ";
    if (faxFlags & QFAX_FAXFLAG_PROBE_CODING_GUESSED) text += "coding ";
    return text.empty() ? "-" : text.substr(0, text.size() - 1);
}

double Seconds(Clock::time_point from) {
    return std::chrono::duration<double>(Clock::now() - from).count();
}

// Runs `f` often enough to take about 5 ms, returns seconds per run.
template <typename F>
double Timed(int repeats, F&& f) {
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < repeats; ++i) f();
    return Seconds(start) / repeats;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    const std::string filter = argc > 2 ? argv[2] : "";
    const std::string only = argc > 3 ? argv[3] : "";
    const std::string dir = QFAX_CORPUS_DIR;
    std::FILE* manifest = std::fopen((dir + "/MANIFEST.tsv").c_str(), "r");
    if (manifest == nullptr) {
        std::printf("shared corpus not found at %s\n", dir.c_str());
        return 0;
    }
    std::printf("%-36s %-6s %5s %5s %10s %10s %7s %7s %7s  %s\n", "file", "coding", "width",
                "height", "probe ms", "decode ms", "ratio", "min", "max", "doubts");
    char line[4096];
    while (std::fgets(line, sizeof line, manifest) != nullptr) {
        char file[256], coding[64];
        int width = 0, height = 0;
        if (std::sscanf(line, "%255[^\t]\t%d\t%d\t%63[^\t]", file, &width, &height, coding) != 4) {
            continue;
        }
        const std::string kind = coding;
        if (kind.rfind("raw-g", 0) != 0) continue;
        if (!filter.empty() && std::string(file).find(filter) == std::string::npos) continue;
        const std::string path = dir + "/" + file;
        FaxStreamDesc found = Unknown();
        if (Probe(path, found) != QFAX_OK) {
            std::printf("%-36s not recognised\n", file);
            continue;
        }
        const bool right = found.width >= width && found.height == height;
        Rows rows;
        rows.width = found.width;
        rows.stride = (found.width + 31) / 32 * 4;
        rows.rows.assign(static_cast<size_t>(rows.stride) * found.height, 0);
        if (Decode(path, found, rows) != QFAX_OK) {
            std::printf("%-36s decode failed\n", file);
            continue;
        }
        // Repeats per sample: about 5 ms of decoding.
        const double once = Timed(1, [&] { Decode(path, found, rows); });
        const int repeats = std::clamp(static_cast<int>(0.005 / std::max(once, 1e-7)), 1, 10000);
        if (!only.empty()) {
            for (int r = 0; r < rounds * repeats; ++r) {
                if (only == "probe") {
                    FaxStreamDesc d = Unknown();
                    Probe(path, d);
                } else {
                    Decode(path, found, rows);
                }
            }
            std::printf("%-36s %s ran %d times\n", file, only.c_str(), rounds * repeats);
            continue;
        }
        std::vector<double> ratios;
        double probeSum = 0, decodeSum = 0;
        for (int r = 0; r < rounds; ++r) {
            const double p = Timed(repeats, [&] {
                FaxStreamDesc d = Unknown();
                Probe(path, d);
            });
            const double d = Timed(repeats, [&] { Decode(path, found, rows); });
            probeSum += p;
            decodeSum += d;
            ratios.push_back(p / d);
        }
        std::sort(ratios.begin(), ratios.end());
        std::printf("%-36s %-6s %5d %5d %10.3f %10.3f %7.3f %7.3f %7.3f  %s%s\n", file,
                    kind.c_str() + 4, found.width, found.height, 1e3 * probeSum / rounds,
                    1e3 * decodeSum / rounds, ratios[ratios.size() / 2], ratios.front(),
                    ratios.back(), DoubtText(found.faxFlags).c_str(),
                    right ? "" : "  (probe differs from the manifest)");
    }
    std::fclose(manifest);
    return 0;
}
