// Runs the qfax tool and peer tools as processes, in a scratch folder of
// the test, and compares pictures.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/images.h"

namespace qfax::test {

struct ToolRun {
    int exitCode = -1;  // the exit status; -1 when the process did not exit normally
    int signal = 0;     // the signal that ended it, if any
    std::string out;    // standard output
    std::string err;    // standard error
};

// Runs the built qfax tool with `arguments` in folder `where`.
ToolRun RunQfax(const std::vector<std::string>& arguments, const std::string& where);

// Runs any program found on PATH with `arguments` in folder `where`;
// `stdoutFile`, when given, receives its standard output.
ToolRun RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                   const std::string& where, const std::string& stdoutFile = {});

// True when every program is on PATH.
bool HavePrograms(const std::vector<std::string>& programs);

// A fresh empty folder, removed with everything in it when the object goes.
struct ScratchFolder {
    std::string path;
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    std::string operator/(const std::string& name) const { return path + "/" + name; }
};

// The bundled 1001 x 613 page (odd width, text, frame, barcode).
std::string SamplePagePath();

// Reads a picture with netpbm (PNG through pngtopnm); false when it cannot.
bool ReadPngWithNetpbm(const std::string& png, const std::string& scratchPbm, Bitmap& out);

// Exit status and both outputs, for failure messages.
std::string Describe(const ToolRun& run);

// The peers the tests use: libtiff's tools and netpbm.
const std::vector<std::string>& PeerPrograms();

// A test with its own scratch folder; the tool runs there. Skips when a
// peer tool is missing.
class CliTest : public ::testing::Test {
  protected:
    ScratchFolder dir;

    void SetUp() override;

    ToolRun Qfax(const std::vector<std::string>& arguments) const {
        return RunQfax(arguments, dir.path);
    }
    // Runs a peer in the scratch folder; `stdoutName`, when given, is a file
    // of the folder that receives its standard output.
    ToolRun Peer(const std::string& program, const std::vector<std::string>& arguments,
                 const std::string& stdoutName = {}) const;
    std::string At(const std::string& name) const { return dir / name; }
    // The picture of a PBM of the folder (or an absolute path); empty on failure.
    Bitmap Pbm(const std::string& name) const;
    // The picture of a PNG of the folder, read by netpbm.
    Bitmap Png(const std::string& name) const;
    // The picture libtiff decodes from a TIFF of the folder.
    Bitmap TiffImage(const std::string& name) const;
    // Copies a file into the folder under `name`.
    void CopyIn(const std::string& from, const std::string& name) const;
    // An uncompressed min-is-white TIFF of the sample page at 204 x 196 dpi.
    void MakeUncompressedSample(const std::string& name) const;
    bool Exists(const std::string& name) const;
    // Names of the files of the folder, sorted.
    std::vector<std::string> Files(const std::string& sub = {}) const;
};

// The tool ended by itself with this status: no signal, no sanitizer report.
::testing::AssertionResult ExitedWith(const ToolRun& run, int status);

}  // namespace qfax::test
