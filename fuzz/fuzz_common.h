// Helpers shared by the fuzz targets: reading choices from the front of the
// fuzzer's bytes, the geometry weighting, RunLine checks and the check that a
// call left nothing allocated or open behind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "kernel/kernel_testing.h"
#include "qfax/kernel.h"
#include "qfax/qfax.h"
#include "qfax/records.h"
#include "qfax/status.h"

namespace qfax::fuzz {

// Check code of the targets (callbacks that walk the lines, row scans) is
// left without coverage instrumentation: its branches say nothing about the
// codec, and instrumented they cost more time than the decoding.
#define QFAX_FUZZ_CHECKER __attribute__((no_sanitize("coverage")))

// A finding: print what was violated and abort, so that libFuzzer keeps the input.
[[noreturn]] inline void Fail(const char* what, long long a = 0, long long b = 0) {
    std::fprintf(stderr, "FUZZ CHECK FAILED: %s (%lld, %lld)\n", what, a, b);
    std::abort();
}

#define QFAX_FUZZ_CHECK(cond, ...)                             \
    do {                                                       \
        if (!(cond)) ::qfax::fuzz::Fail(#cond, ##__VA_ARGS__); \
    } while (0)

// Takes choices from the front of the input; past its end every choice is 0.
struct InputReader {
    const uint8_t* data;
    size_t size;

    uint8_t Byte() {
        if (size == 0) return 0;
        uint8_t b = *data++;
        --size;
        return b;
    }
    uint16_t U16() { return static_cast<uint16_t>(Byte() | (Byte() << 8)); }
    uint32_t U32() { return U16() | (static_cast<uint32_t>(U16()) << 16); }
    // Up to `count` bytes, or fewer when the input ends first.
    const uint8_t* Take(size_t count, size_t* got) {
        *got = count < size ? count : size;
        const uint8_t* p = data;
        data += *got;
        size -= *got;
        return p;
    }
};

// The format codes the drivers tell apart, and one that falls under "every
// other code is Group 4".
inline int32_t ChooseFormat(uint8_t selector) {
    static constexpr int32_t kFormats[] = {QFAX_FORMAT_G3_1D,      QFAX_FORMAT_G3_2D,
                                           QFAX_FORMAT_G4,         QFAX_FORMAT_G3_2D_NOEOL,
                                           QFAX_FORMAT_MH_ALIGNED, 3};
    return kFormats[selector % 6];
}

inline bool IsGroup3(int32_t format) {
    return format == QFAX_FORMAT_G3_1D || format == QFAX_FORMAT_G3_2D ||
           format == QFAX_FORMAT_G3_2D_NOEOL || format == QFAX_FORMAT_MH_ALIGNED;
}

// Widths weighted towards the small and the standard ones. `limit` is the
// first width the entry point refuses; `selector` bits 4-7 all set pick a
// boundary or invalid width now and then.
inline int32_t ChooseWidth(uint8_t selector, uint16_t raw, int32_t limit) {
    static constexpr int32_t kStandard[] = {1728, 2048, 2432, 1216, 864,  3456, 4864,  1,
                                            2,    3,    7,    8,    9,    13,   15,    16,
                                            17,   31,   32,   33,   63,   64,   65,    1001,
                                            1725, 1735, 2560, 2561, 4096, 8191, 65534, 65535};
    if ((selector & 0xF0) == 0xF0) {
        const int32_t edges[] = {0,     -1,     limit - 1, limit,  65535,     65536,
                                 70000, 131069, 199999,    200000, INT32_MIN, 5};
        return edges[raw % (sizeof edges / sizeof edges[0])];
    }
    switch (selector & 3) {
        case 0:
            return kStandard[raw % (sizeof kStandard / sizeof kStandard[0])];
        case 1:
            return 1 + raw % 64;
        case 2:
            return 1 + raw % 4096;
        default:
            return 1 + static_cast<int32_t>(raw % static_cast<uint32_t>(limit - 1));
    }
}

// ((width + 31) / 32) * 4, the padded row of the memory interfaces; 0 for
// widths that are refused.
inline size_t Stride32(int32_t width) {
    return width > 0 ? ((static_cast<size_t>(width) + 31) / 32) * 4 : 0;
}

// Walks `count` RunLines from `lines`: every line's runs must add up to
// `width` (when `width` is not negative), and the batch must fit in
// `maxUnits` 16-bit units (count = 2 units). Returns the bytes the lines take.
QFAX_FUZZ_CHECKER inline size_t CheckRunLines(const void* lines, int32_t count, int64_t width,
                                              size_t maxUnits) {
    const uint8_t* p = static_cast<const uint8_t*>(lines);
    size_t units = 0;
    for (int32_t i = 0; i < count; ++i) {
        uint32_t n;
        std::memcpy(&n, p, 4);
        units += 2 + static_cast<size_t>(n);
        if (units > maxUnits)
            Fail("batch larger than its budget", static_cast<long long>(units),
                 static_cast<long long>(maxUnits));
        int64_t sum = 0;
        for (uint32_t k = 0; k < n; ++k) {
            uint16_t run;
            std::memcpy(&run, p + 4 + 2 * k, 2);
            if (run == 65535) Fail("run entry 65535", i, k);
            sum += run;
        }
        if (width >= 0 && sum != width) Fail("runs do not add up to the width", sum, width);
        p += 4 + 2 * static_cast<size_t>(n);
    }
    return static_cast<size_t>(p - static_cast<const uint8_t*>(lines));
}

// A digest of one RunLine's pixels: its runs with zero-length joins and
// empty runs merged away, so that two lines that paint the same pixels have
// the same digest however their runs are split. Returns the line's width in
// *width.
QFAX_FUZZ_CHECKER inline uint64_t LineDigest(const uint8_t* line, int64_t* width) {
    uint32_t n;
    std::memcpy(&n, line, 4);
    uint64_t hash = 14695981039346656037ull;
    int64_t x = 0, pending = 0;
    bool colour = false, pendingColour = false;
    auto mix = [&hash](uint64_t v) {
        for (int i = 0; i < 8; ++i) hash = (hash ^ ((v >> (8 * i)) & 0xFF)) * 1099511628211ull;
    };
    for (uint32_t k = 0; k < n; ++k, colour = !colour) {
        uint16_t run;
        std::memcpy(&run, line + 4 + 2 * static_cast<size_t>(k), 2);
        if (run == 0) continue;
        if (pending > 0 && colour != pendingColour) {
            mix(static_cast<uint64_t>(pending) << 1 | pendingColour);
            pending = 0;
        }
        pendingColour = colour;
        pending += run;
        x += run;
    }
    if (pending > 0) mix(static_cast<uint64_t>(pending) << 1 | pendingColour);
    *width = x;
    return hash;
}

// What a load delivered: one digest per row, in row order, and the status
// word it left; loads of the same data must agree whatever their steps.
struct DeliveredRows {
    std::vector<uint64_t> digests;
    int32_t status = 0;
};

QFAX_FUZZ_CHECKER inline void CheckSameRows(const DeliveredRows& a, const DeliveredRows& b,
                                            const char* what) {
    if (a.digests.size() != b.digests.size()) {
        std::fprintf(stderr, "%s: ", what);
        Fail("row counts differ", static_cast<long long>(a.digests.size()),
             static_cast<long long>(b.digests.size()));
    }
    for (size_t i = 0; i < a.digests.size(); ++i) {
        if (a.digests[i] != b.digests[i]) {
            std::fprintf(stderr, "%s: ", what);
            Fail("rows differ", static_cast<long long>(i));
        }
    }
    if (a.status != b.status) {
        std::fprintf(stderr, "%s: ", what);
        Fail("status words differ", a.status, b.status);
    }
}

// The most 16-bit units one decoder call writes: its budget of 199998 units
// plus the last line it starts, which a Group 3 line that grows into its
// byte padding can lengthen by a few runs.
inline constexpr size_t kMaxBatchUnits = 200025;

// Every call releases what it took and closes what it opened.
inline void CheckNothingLive(const char* where) {
    const int64_t blocks = kernel_testing::LiveAllocations();
    const int64_t handles = kernel_testing::OpenHandles();
    if (blocks != 0 || handles != 0) {
        std::fprintf(stderr, "after %s: ", where);
        Fail("live allocations or open handles left", blocks, handles);
    }
}

// Per input: the kernel's counters and faults start afresh, and new blocks
// are filled with 0xA5 when `poison` is set, so code that relies on zeroed
// blocks shows itself. One input in eight (chosen by its size) takes
// every block fresh from the heap, so that the sanitizer also sees a use
// after free; the others let the kernel reuse its large blocks (they then
// hold the previous run's bytes), which spares each run the page faults of
// some megabytes of new memory.
inline bool StrictRun(const uint8_t* data, size_t size) {
    (void)data;
    return size % 8 == 5;
}

inline void StartRun(bool poison, bool strict) {
    kernel_testing::Reset();
    kernel_testing::SetBlockReuse(!strict);
    kernel_testing::SetPoisonNewBlocks(poison);
}

// No call may take longer than kMaxCallMilliseconds on an input of fewer than
// kTimedInputBytes bytes. Counted in the thread's processor time, so that
// other work on a shared machine does not make a finding. The limit holds for
// the code as it ships, which the replay builds of the targets time
// (fuzz/replay_main.cpp); under libFuzzer the codec carries coverage tracing
// and the sanitizers, which make its loops up to about ten times slower, so
// there a call may take kInstrumentedSlowdown times as long. That still
// catches any cost that grows faster than the input.
inline constexpr double kMaxCallMilliseconds = 50;
inline constexpr size_t kTimedInputBytes = 100000;
#if defined(QFAX_FUZZ_REPLAY)
inline constexpr double kInstrumentedSlowdown = 1;
#else
inline constexpr double kInstrumentedSlowdown = 10;
#endif

inline double ThreadMilliseconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
}

// Runs `call` and fails when it took too long for an input of `inputSize` bytes.
template <typename Call>
auto TimedCall(const char* what, size_t inputSize, Call&& call) {
    const double start = ThreadMilliseconds();
    auto result = call();
    const double took = ThreadMilliseconds() - start;
    // QFAX_FUZZ_CALL_TIMES=1 prints every call's time.
    static const bool print = std::getenv("QFAX_FUZZ_CALL_TIMES") != nullptr;
    if (print) std::fprintf(stderr, "%s: %.2f ms\n", what, took);
    if (inputSize < kTimedInputBytes && took > kMaxCallMilliseconds * kInstrumentedSlowdown) {
        std::fprintf(stderr, "%s took %.1f ms on %zu bytes\n", what, took, inputSize);
        Fail("a call took too long", static_cast<long long>(took),
             static_cast<long long>(inputSize));
    }
    return result;
}

}  // namespace qfax::fuzz
