// Times two commands as whole processes, the way a user runs them: each run
// is spawned, waited for and timed from the outside (wall clock from just
// before the spawn to the reaping), the two commands alternating run by run
// (A B, B A, A B, ...) so that drift of a shared machine falls on both alike.
// The figure is the median of the paired ratios, B's time over A's: with A
// our tool and B a peer, above 1 means ours is faster. Warm-up runs of each
// come first and are not counted. Pin the process to one processor (taskset)
// to measure one core; the commands inherit it.
//
// Usage: qfax_proc_bench [-n PAIRS] [-w WARMUP] [--label TEXT] [--peer-label TEXT]
//                        [--extra TEXT] -- [--stdout FILE] A ARGS... --vs [--stdout FILE] B ARGS...
// A command's standard output goes to FILE (created afresh each run) or to
// /dev/null, its standard error to /dev/null; a run that fails is run once
// more with its error output shown, and the row says it failed (exit 1).
//
// Prints one Markdown row: | label | peer label | A ms | B ms | ratio | min-max |
// (medians of the wall-clock times, then the paired ratios' median and range),
// and TEXT in a last cell when --extra gives it.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct Command {
    std::vector<std::string> args;
    std::string stdoutPath = "/dev/null";
};

struct Run {
    double seconds = 0;
    int status = 0;  // as from waitpid
};

// Spawns `command`, waits for it; its error output to /dev/null unless `showErrors`.
Run Execute(const Command& command, bool showErrors) {
    std::vector<char*> argv;
    for (const std::string& arg : command.args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, command.stdoutPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!showErrors)
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    Run run;
    pid_t pid = 0;
    const Clock::time_point start = Clock::now();
    const int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        std::fprintf(stderr, "qfax_proc_bench: cannot start %s: %s\n", argv[0],
                     std::strerror(error));
        run.status = -1;
        return run;
    }
    while (waitpid(pid, &run.status, 0) < 0) {
        if (errno != EINTR) {
            run.status = -1;
            return run;
        }
    }
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return run;
}

bool Succeeded(const Run& run) {
    return run.status >= 0 && WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0;
}

// "exits with status N", "is killed by signal N" or "cannot be run".
std::string HowItEnded(const Run& run) {
    if (run.status < 0) return "cannot be run";
    if (WIFSIGNALED(run.status))
        return "is killed by signal " + std::to_string(WTERMSIG(run.status));
    return "exits with status " + std::to_string(WEXITSTATUS(run.status));
}

double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string Joined(const Command& command) {
    std::string text;
    for (const std::string& arg : command.args) text += (text.empty() ? "" : " ") + arg;
    return text;
}

int Usage() {
    std::fprintf(stderr,
                 "usage: qfax_proc_bench [-n PAIRS] [-w WARMUP] [--label TEXT] [--peer-label "
                 "TEXT] [--extra TEXT] -- [--stdout FILE] A ARGS... --vs [--stdout FILE] B "
                 "ARGS...\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    int pairs = 15, warmup = 2;
    std::string label, peerLabel, extra;
    int i = 1;
    for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        const std::string option = argv[i];
        if (i + 1 >= argc) return Usage();
        if (option == "-n")
            pairs = std::max(1, std::atoi(argv[++i]));
        else if (option == "-w")
            warmup = std::max(0, std::atoi(argv[++i]));
        else if (option == "--label")
            label = argv[++i];
        else if (option == "--peer-label")
            peerLabel = argv[++i];
        else if (option == "--extra")
            extra = argv[++i];
        else
            return Usage();
    }
    Command commands[2];
    int side = 0;
    for (++i; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--vs" && side == 0) {
            side = 1;
        } else if (arg == "--stdout" && commands[side].args.empty() && i + 1 < argc) {
            commands[side].stdoutPath = argv[++i];
        } else {
            commands[side].args.push_back(arg);
        }
    }
    if (side != 1 || commands[0].args.empty() || commands[1].args.empty()) return Usage();
    if (label.empty()) label = Joined(commands[0]);
    if (peerLabel.empty()) peerLabel = Joined(commands[1]);

    for (int w = 0; w < warmup; ++w)
        for (const Command& command : commands) Execute(command, false);
    std::vector<double> times[2], ratios;
    for (int p = 0; p < pairs; ++p) {
        Run runs[2];
        const int first = p % 2;  // A first in even pairs, B first in odd ones
        for (int k = 0; k < 2; ++k) {
            const int s = (first + k) % 2;
            runs[s] = Execute(commands[s], false);
            if (!Succeeded(runs[s])) {
                Execute(commands[s], true);
                std::printf("| %s | %s | failed: %s %s |\n", label.c_str(), peerLabel.c_str(),
                            Joined(commands[s]).c_str(), HowItEnded(runs[s]).c_str());
                return 1;
            }
        }
        times[0].push_back(runs[0].seconds);
        times[1].push_back(runs[1].seconds);
        ratios.push_back(runs[1].seconds / runs[0].seconds);
    }
    std::printf("| %s | %s | %.2f | %.2f | %.2f | %.2f-%.2f |", label.c_str(), peerLabel.c_str(),
                1e3 * Median(times[0]), 1e3 * Median(times[1]), Median(ratios),
                *std::min_element(ratios.begin(), ratios.end()),
                *std::max_element(ratios.begin(), ratios.end()));
    if (!extra.empty()) std::printf(" %s |", extra.c_str());
    std::printf("\n");
    return 0;
}
