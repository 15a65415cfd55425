// Worker threads, reports and the progress bar.
#include "cli/batch.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <mutex>
#include <thread>

namespace qfax::cli {
namespace {

using Clock = std::chrono::steady_clock;

// Negated so that NaN fails the test too, along with the -1 that DrawBar passes when it has no
// estimate. The upper limit is 99:59:59; 3725.4 seconds gives "1:02:05".
std::string Duration(double seconds) {
    if (!(seconds >= 0) || seconds > 359999) return "--:--";
    const long total = long(seconds + 0.5);
    char text[32];
    if (total >= 3600) {
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60,
                      total % 60);
    } else {
        std::snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
    }
    return text;
}

// One instance is shared by all workers of a batch. The mutex guards both the counters and the
// output to stderr; ClearBar and DrawBar don't lock, so their caller must hold it.
struct Progress {
    std::mutex mutex;
    size_t total = 0;
    size_t finished = 0;
    long pages = 0;
    int failures = 0;
    bool enabled = false;
    bool terminal = false;
    bool barShown = false;
    Clock::time_point start = Clock::now();

    void ClearBar() {
        if (barShown) std::fputs("\r\033[K", stderr);
        barShown = false;
    }

    void DrawBar() {
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        const double rate = elapsed > 0 ? pages / elapsed : 0;
        // Assumes the remaining files take as long as the finished ones did on average: 10 of 40
        // files in 20 s leaves 2 * 30 = 60 s.
        const double left =
            finished > 0 ? elapsed / double(finished) * double(total - finished) : -1;
        constexpr int kWidth = 30;
        const int filled = total ? int(kWidth * finished / total) : kWidth;
        std::string bar(size_t(filled), '#');
        bar.append(size_t(kWidth - filled), '.');
        std::fprintf(stderr, "\r[%s] %zu/%zu files, %ld pages, %.1f pages/s, %s left", bar.c_str(),
                     finished, total, pages, rate, Duration(left).c_str());
        barShown = true;
    }

    void Report(const JobReport& report) {
        std::lock_guard<std::mutex> lock(mutex);
        ++finished;
        pages += report.pages;
        if (!report.ok) ++failures;
        // The bar goes first so that warnings and errors get clean lines of their own, and it is
        // redrawn below them.
        ClearBar();
        for (const std::string& warning : report.warnings) {
            std::fprintf(stderr, "qfax: warning: %s\n", warning.c_str());
        }
        if (!report.ok) PrintErrors(report);
        if (enabled) {
            if (terminal) {
                DrawBar();
            } else if (report.ok || report.pages > 0) {
                // Without a terminal, each file gets a plain line instead of a bar. A failed job
                // with no pages is left out, as PrintErrors has already spoken for it.
                std::fprintf(stderr, "[%zu/%zu] %s\n", finished, total, report.done.c_str());
            }
        }
        std::fflush(stderr);
    }

    void Finish() {
        std::lock_guard<std::mutex> lock(mutex);
        if (!enabled) return;
        if (terminal) {
            ClearBar();
            DrawBar();
            std::fputc('\n', stderr);
        }
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        std::fprintf(stderr, "%zu files, %ld pages in %.1f s; %d failed\n", total, pages, elapsed,
                     failures);
    }
};

}  // namespace

void PrintErrors(const JobReport& report) {
    if (!report.error.empty()) std::fprintf(stderr, "qfax: %s\n", report.error.c_str());
    for (const std::string& error : report.moreErrors) {
        std::fprintf(stderr, "qfax: %s\n", error.c_str());
    }
}

// The atomic counter hands each index to exactly one thread, in no fixed order of completion. The
// calling thread works too, so 8 threads for 3 items start only 2 more. `work` must not throw: an
// exception leaving a pool thread ends the process.
void ForEachIndex(size_t count, int threads, const std::function<void(size_t)>& work) {
    std::atomic<size_t> next{0};
    auto worker = [&] {
        for (size_t index; (index = next.fetch_add(1)) < count;) work(index);
    };
    const size_t helpers = std::min<size_t>(size_t(std::max(threads, 1)), count);
    std::vector<std::thread> pool;
    for (size_t i = 1; i < helpers; ++i) pool.emplace_back(worker);
    worker();
    for (std::thread& thread : pool) thread.join();
}

// The library may return 0 when it cannot tell the number of cores.
int DefaultThreads() {
    const unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : int(cores);
}

int RunBatch(size_t count, const BatchSettings& settings,
             const std::function<JobReport(size_t)>& work) {
    Progress progress;
    progress.total = count;
    progress.enabled = settings.progress;
    progress.terminal = isatty(STDERR_FILENO) == 1;
    std::atomic<size_t> next{0};
    auto worker = [&] {
        for (size_t index; (index = next.fetch_add(1)) < count;) {
            JobReport report;
            try {
                // An exception is turned into a failed report here, so one bad job neither stops
                // the others nor goes uncounted.
                report = work(index);
            } catch (const std::exception& failure) {
                report.ok = false;
                report.error = std::string("internal failure: ") + failure.what();
            }
            progress.Report(report);
        }
    };
    const size_t threads = std::max<size_t>(1, std::min<size_t>(size_t(settings.threads), count));
    std::vector<std::thread> pool;
    for (size_t i = 1; i < threads; ++i) pool.emplace_back(worker);
    worker();
    for (std::thread& thread : pool) thread.join();
    // The workers have to be joined first: only then are the totals final, and the failure count
    // can be read without the lock.
    progress.Finish();
    return progress.failures;
}

}  // namespace qfax::cli
