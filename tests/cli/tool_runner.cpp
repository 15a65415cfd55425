#include "tests/cli/tool_runner.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "tests/support/tiled_tiff.h"

extern char** environ;

namespace qfax::test {
namespace {

std::string ReadText(const std::string& path) {
    const std::vector<uint8_t> bytes = ReadFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

ToolRun Spawn(const std::string& program, bool searchPath,
              const std::vector<std::string>& arguments, const std::string& where,
              const std::string& stdoutFile) {
    ToolRun run;
    const std::string outPath = stdoutFile.empty() ? TempPath(".out") : stdoutFile;
    const std::string errPath = TempPath(".err");
    std::vector<std::string> words;
    words.push_back(program);
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, where.c_str());
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t child = -1;
    const int spawned =
        searchPath ? posix_spawnp(&child, program.c_str(), &actions, nullptr, argv.data(), environ)
                   : posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned == 0) {
        int status = 0;
        while (waitpid(child, &status, 0) < 0) {}
        if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
    } else {
        run.err = "could not start " + program;
    }
    if (stdoutFile.empty()) {
        run.out = ReadText(outPath);
        std::remove(outPath.c_str());
    }
    run.err += ReadText(errPath);
    std::remove(errPath.c_str());
    return run;
}

}  // namespace

ToolRun RunQfax(const std::vector<std::string>& arguments, const std::string& where) {
    return Spawn(QFAX_TOOL, false, arguments, where, {});
}

ToolRun RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                   const std::string& where, const std::string& stdoutFile) {
    return Spawn(program, true, arguments, where, stdoutFile);
}

bool HavePrograms(const std::vector<std::string>& programs) {
    const char* path = std::getenv("PATH");
    if (!path) return false;
    for (const std::string& program : programs) {
        bool found = false;
        std::string folders = path;
        size_t start = 0;
        while (!found && start <= folders.size()) {
            const size_t end = std::min(folders.find(':', start), folders.size());
            const std::string candidate = folders.substr(start, end - start) + "/" + program;
            found = access(candidate.c_str(), X_OK) == 0;
            start = end + 1;
        }
        if (!found) return false;
    }
    return true;
}

// mkdtemp writes the final name over the X's, so it needs a writable buffer with a terminating
// zero. On failure `path` stays empty, which SetUp checks.
ScratchFolder::ScratchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qfax-cli-XXXXXX").string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data())) path = name.data();
}

ScratchFolder::~ScratchFolder() {
    if (path.empty()) return;
    std::error_code ignored;
    // The error_code form does not throw for file system errors, which a destructor must not let
    // out.
    std::filesystem::remove_all(path, ignored);
}

// Has to be an absolute path, since the tool and the peers run in the scratch folder.
std::string SamplePagePath() { return std::string(QFAX_TESTDATA_DIR) + "/fax_sample.pbm"; }

bool ReadPngWithNetpbm(const std::string& png, const std::string& scratchPbm, Bitmap& out) {
    const ToolRun run = RunProgram("pngtopnm", {png}, ".", scratchPbm);
    return run.exitCode == 0 && ReadPbm(scratchPbm, out);
}

std::string Describe(const ToolRun& run) {
    std::string text = "exit " + std::to_string(run.exitCode);
    if (run.signal) text += ", signal " + std::to_string(run.signal);
    return text + "\nstdout:\n" + run.out + "\nstderr:\n" + run.err;
}

const std::vector<std::string>& PeerPrograms() {
    static const std::vector<std::string> programs = {"tiffcp",  "tiffinfo",  "tiffcrop",
                                                      "tiffset", "pamtotiff", "pbmtog3",
                                                      "g3topbm", "pngtopnm",  "pnmtopng"};
    return programs;
}

// A skip or a fatal failure here keeps the test body from running, so tests can rely on the peers
// and the folder.
void CliTest::SetUp() {
    if (!HavePrograms(PeerPrograms())) {
        GTEST_SKIP() << "libtiff's tools (libtiff-tools) or netpbm are not installed; "
                        "the tool's end-to-end tests use them as peers";
    }
    ASSERT_FALSE(dir.path.empty()) << "no scratch folder";
}

ToolRun CliTest::Peer(const std::string& program, const std::vector<std::string>& arguments,
                      const std::string& stdoutName) const {
    return RunProgram(program, arguments, dir.path,
                      stdoutName.empty() ? std::string() : At(stdoutName));
}

Bitmap CliTest::Pbm(const std::string& name) const {
    Bitmap image;
    ReadPbm(name.empty() || name[0] == '/' ? name : At(name), image);
    return image;
}

Bitmap CliTest::Png(const std::string& name) const {
    Bitmap image;
    ReadPngWithNetpbm(At(name), At(name + ".via-netpbm.pbm"), image);
    return image;
}

Bitmap CliTest::TiffImage(const std::string& name) const {
    Bitmap image;
    ReadTiffImage(At(name), image);
    return image;
}

void CliTest::CopyIn(const std::string& from, const std::string& name) const {
    std::filesystem::copy_file(from, At(name), std::filesystem::copy_options::overwrite_existing);
}

void CliTest::MakeUncompressedSample(const std::string& name) const {
    const ToolRun run = Peer("pamtotiff",
                             {"-none", "-miniswhite", "-xresolution=204", "-yresolution=196",
                              "-rowsperstrip=613", SamplePagePath()},
                             name);
    ASSERT_TRUE(ExitedWith(run, 0)) << Describe(run);
}

bool CliTest::Exists(const std::string& name) const { return std::filesystem::exists(At(name)); }

std::vector<std::string> CliTest::Files(const std::string& sub) const {
    std::vector<std::string> names;
    const std::string folder = sub.empty() ? dir.path : At(sub);
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

::testing::AssertionResult ExitedWith(const ToolRun& run, int status) {
    if (run.signal != 0 || run.exitCode != status ||
        run.err.find("Sanitizer") != std::string::npos ||
        run.err.find("runtime error") != std::string::npos) {
        return ::testing::AssertionFailure()
               << "expected exit " << status << ", got " << Describe(run);
    }
    return ::testing::AssertionSuccess();
}

}  // namespace qfax::test
