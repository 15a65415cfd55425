// Helpers of the decoder tests: coded bytes served through a kernel memory
// file, decoder calls into guarded output buffers, RunLines read back as
// vectors, and whole images decoded the way a loading driver does it.
#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "codes/t4_code_lists.h"
#include "decoder/decoder.h"
#include "tests/support/images.h"
#include "tests/support/qfax_encode.h"

namespace qfax::test {

// A kernel memory file over a copy of `bytes`, closed on destruction.
class MemorySource {
  public:
    explicit MemorySource(std::vector<uint8_t> bytes);
    ~MemorySource();
    MemorySource(const MemorySource&) = delete;
    MemorySource& operator=(const MemorySource&) = delete;
    int32_t file() const { return file_; }

  private:
    std::vector<uint8_t> bytes_;
    int32_t memory_ = -1;
    int32_t file_ = -1;
};

// An open decoder over its own source; closes (releasing) on destruction.
struct OpenDecoder {
    MemorySource source;
    DecoderState state{};
    LoadRequest request{};
    int32_t openResult = 0;

    OpenDecoder(std::vector<uint8_t> bytes, int32_t formatCode, uint32_t width,
                bool lsbFirst = false, bool smallSteps = false, uint32_t byteLimit = 0,
                bool withRequest = true);
    ~OpenDecoder();
    int32_t status() const { return request.status; }
};

using Runs = std::vector<uint16_t>;

// One decoder call (the line decoder the format code selects, or the
// two-dimensional one when twoDim) into a buffer of kMinOutputBytes with
// guard bytes behind it. Fails the test when the guard is touched, the lines
// take more units than one call may write, or a line's runs do not add up
// to `width` (0: the state's width before or after the call).
struct CallResult {
    int32_t got = 0;
    std::vector<Runs> lines;
    size_t units = 0;
};
CallResult CallDecoder(DecoderState& state, int32_t linesWanted, bool twoDim = false,
                       uint32_t width = 0);

// Parses `count` RunLines.
std::vector<Runs> ParseRunLines(const uint8_t* lines, int32_t count, size_t* bytes = nullptr);

// Runs in pixels: {white, black, ...} summed into a line's pixel colours
// (for messages): "w5 b3 w2".
std::string DescribeRuns(const Runs& runs);

// Decodes a whole image as a driver does: calls for the lines still missing
// until `height` lines came (a call giving 0 ends it) and expands them.
struct ImageResult {
    Bitmap image;
    int32_t lines = 0;
    int32_t status = 1;
    int32_t stopReason = 0;
    int32_t calls = 0;
};
ImageResult DecodeImage(const std::vector<uint8_t>& bytes, int32_t formatCode, int width,
                        int height, bool lsbFirst, int32_t perCall = 1 << 30,
                        bool smallSteps = false, uint32_t byteLimit = 0);

// `times` copies of the bit string `bits`, as BitBytes
// (tests/support/qfax_encode.h) takes it.
std::string Repeat(const std::string& bits, size_t times);

// The bit string of a T.4 code, and the codes of a whole run of one colour
// (extended make-up codes of 2560, a make-up code, the terminating code).
std::string CodeBits(const codes::T4Code& code);
std::string RunBits(bool black, uint32_t run);

// The parts streamed one after another, for labels (string concatenation
// draws bogus warnings from GCC 12 at -O2).
template <typename... Parts>
std::string Text(const Parts&... parts) {
    std::ostringstream text;
    (text << ... << parts);
    return text.str();
}

// True for the format codes DecodeGroup3Lines handles.
bool IsGroup3Format(int32_t formatCode);

}  // namespace qfax::test
