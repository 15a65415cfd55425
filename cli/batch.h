// Batch work: files handed out to worker threads, what each one reports
// printed as it finishes, and a progress bar on a terminal.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace qfax::cli {

// What one file's work reports.
struct JobReport {
    bool ok = true;
    int pages = 0;                        // pages written (or described)
    std::vector<std::string> warnings;    // printed as "qfax: warning: ..."
    std::string error;                    // set when the file failed
    std::vector<std::string> moreErrors;  // further failures of the file, after `error`
    std::string done;                     // the plain progress text, such as "a.tif -> out/a.png"

    // Marks the file failed, with one more message.
    void Fail(const std::string& message) {
        ok = false;
        (error.empty() ? error : moreErrors.emplace_back()) = message;
    }
};

// Every failure message of a report, `error` first, each printed as "qfax: ...".
void PrintErrors(const JobReport& report);

struct BatchSettings {
    int threads = 1;
    bool progress = false;  // report every finished file (a bar on a terminal, lines otherwise)
};

// Runs work(i) for every i below count on up to `threads` threads; reports
// are printed on standard error as the files finish. Returns how many failed.
int RunBatch(size_t count, const BatchSettings& settings,
             const std::function<JobReport(size_t)>& work);

// Runs work(i) for every i below count on up to `threads` threads, the
// calling one among them; work must not throw.
void ForEachIndex(size_t count, int threads, const std::function<void(size_t)>& work);

// The machine's cores, at least 1.
int DefaultThreads();

}  // namespace qfax::cli
