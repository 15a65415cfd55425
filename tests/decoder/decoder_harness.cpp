/*
 * Feeds coded bytes to the decoder through a kernel memory file and checks what comes back.
 * MemorySource holds the bytes and the file handle, and OpenDecoder opens a decoder state on that
 * file. CallDecoder makes one call and verifies the guard bytes and line widths, while DecodeImage
 * repeats calls until the image is full and expands the runs into a bitmap. RunBits goes the other
 * way and builds bit strings from the T.4 code tables.
 */
#include "tests/decoder/decoder_harness.h"

#include <algorithm>
#include <cstring>

#include <gtest/gtest.h>

#include "codes/run_line.h"
#include "qfax/kernel.h"

namespace qfax::test {

namespace {
constexpr size_t kGuardBytes = 256;
constexpr uint8_t kGuard = 0xCD;
}  // namespace

MemorySource::MemorySource(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {
    // A zero-length block still needs an address.
    static uint8_t empty = 0;
    uint8_t* address = bytes_.empty() ? &empty : bytes_.data();
    // bytes_ is a member and outlives the destructor's body, so the block stays valid until the
    // file over it has been closed.
    KernelOpenMemoryFile(&memory_, &file_, KERNEL_MEMORY_READ, reinterpret_cast<intptr_t>(address),
                         static_cast<intptr_t>(bytes_.size()));
}

MemorySource::~MemorySource() {
    // -1 is the handle's initial value, so a source whose open left it unset has nothing to close.
    // The block handed back is ignored, as its memory belongs to bytes_.
    if (memory_ != -1) {
        uint32_t size = 0;
        void* block = nullptr;
        KernelCloseMemoryFile(memory_, &size, &block);
    }
}

OpenDecoder::OpenDecoder(std::vector<uint8_t> bytes, int32_t formatCode, uint32_t width,
                         bool lsbFirst, bool smallSteps, uint32_t byteLimit, bool withRequest)
    : source(std::move(bytes)) {
    // Starting at 1 makes damage visible as a change, such as the -62 many cases expect. Without a
    // request the decoder is not given this field and status() stays 1.
    request.status = 1;
    openResult = DecoderOpen(withRequest ? &request : nullptr, &state, formatCode, width,
                             lsbFirst ? 1 : 0, source.file(), smallSteps ? 1 : 0, byteLimit);
}

// The body runs before the members are destroyed, so the decoder closes while source still holds
// its file open.
OpenDecoder::~OpenDecoder() { DecoderClose(&state, 1); }

std::vector<Runs> ParseRunLines(const uint8_t* lines, int32_t count, size_t* bytes) {
    std::vector<Runs> out;
    const uint8_t* p = lines;
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t n = codes::ReadRunCount(p);
        Runs runs(n);
        for (uint32_t r = 0; r < n; ++r) runs[r] = codes::ReadRun(p, r);
        out.push_back(std::move(runs));
        p += codes::RunLineBytes(n);
    }
    if (bytes) *bytes = static_cast<size_t>(p - lines);
    return out;
}

std::string DescribeRuns(const Runs& runs) {
    std::string text;
    for (size_t i = 0; i < runs.size(); ++i) {
        if (!text.empty()) text += ' ';
        // Runs alternate from white, so the parity of the index gives the colour; a leading empty
        // run is printed too, and {0, 8} gives "w0 b8".
        text += i % 2 == 0 ? 'w' : 'b';
        text += std::to_string(runs[i]);
    }
    return text;
}

std::string Repeat(const std::string& bits, size_t times) {
    std::string out;
    out.reserve(bits.size() * times);
    for (size_t i = 0; i < times; ++i) out += bits;
    return out;
}

std::string CodeBits(const codes::T4Code& code) {
    std::string text;
    // The length keeps leading zeros that the value alone would lose: bits 3 with length 4 gives
    // "0011 ".
    for (int i = code.length - 1; i >= 0; --i) text += ((code.bits >> i) & 1) != 0 ? '1' : '0';
    return text + ' ';
}

std::string RunBits(bool black, uint32_t run) {
    const codes::T4Code* terminating = black ? codes::kBlackTerminating : codes::kWhiteTerminating;
    const codes::T4Code* makeUp = black ? codes::kBlackMakeUp : codes::kWhiteMakeUp;
    std::string text;
    // 2623 is the longest run that one make-up code and a terminating code can hold. 5200 passes
    // here twice, leaving 80, which becomes the make-up code of 64 and the terminating code of 16.
    while (run > 2560 + 63) {
        text += CodeBits(codes::kExtendedMakeUp[12]);
        run -= 2560;
    }
    if (run >= 1792) {
        // Extended codes go up in steps of 64 from 1792 and serve both colours: 2623 picks index
        // 12 and leaves 63.
        text += CodeBits(codes::kExtendedMakeUp[(run - 1792) / 64]);
        run %= 64;
    } else if (run >= 64) {
        text += CodeBits(makeUp[run / 64 - 1]);
        run %= 64;
    }
    return text + CodeBits(terminating[run]);
}

bool IsGroup3Format(int32_t formatCode) {
    return formatCode == 66 || formatCode == 67 || formatCode == 117 || formatCode == 162;
}

CallResult CallDecoder(DecoderState& state, int32_t linesWanted, bool twoDim, uint32_t width) {
    std::vector<uint8_t> buffer(kMinOutputBytes + kGuardBytes, kGuard);
    CallResult result;
    const uint32_t widthBefore = state.width;
    result.got = twoDim || !IsGroup3Format(state.formatCode)
                     ? DecodeTwoDimLines(&state, buffer.data(), linesWanted)
                     : DecodeGroup3Lines(&state, buffer.data(), linesWanted);
    EXPECT_GE(result.got, 0);
    EXPECT_LE(result.got, linesWanted);
    for (size_t i = kMinOutputBytes; i < buffer.size(); ++i)
        if (buffer[i] != kGuard) {
            ADD_FAILURE() << "output guard byte " << (i - kMinOutputBytes) << " overwritten";
            break;
        }
    size_t bytes = 0;
    // The expectations above do not end the function, so a negative result is turned into zero
    // lines before parsing.
    result.lines = ParseRunLines(buffer.data(), std::max(result.got, 0), &bytes);
    result.units = bytes / 2;
    EXPECT_LE(result.units, kMaxCallUnits);
    // Group 3 lines may widen the state (more than once) during a call: then
    // the widths of the lines grow from the width before the call to the one
    // after it.
    uint64_t lowest = width != 0 ? width : widthBefore;
    // With a width given, both bounds are equal and each line must match it exactly. With 0, a
    // state that goes from 13 to 16 accepts sums from 13 to 16.
    const uint64_t highest = width != 0 ? width : state.width;
    for (size_t i = 0; i < result.lines.size(); ++i) {
        uint64_t sum = 0;
        for (uint16_t run : result.lines[i]) sum += run;
        for (uint16_t run : result.lines[i]) EXPECT_LE(run, codes::kMaxRunPiece);
        if (sum < lowest || sum > highest) {
            ADD_FAILURE() << "line " << i << " of the call has " << sum << " pixels, not " << lowest
                          << " to " << highest << ": " << DescribeRuns(result.lines[i]);
            break;
        }
        // Raising the bound to this sum rejects a narrower line after a wider one in the same
        // call.
        lowest = sum;
    }
    return result;
}

ImageResult DecodeImage(const std::vector<uint8_t>& bytes, int32_t formatCode, int width,
                        int height, bool lsbFirst, int32_t perCall, bool smallSteps,
                        uint32_t byteLimit) {
    ImageResult result;
    result.image = Bitmap(width, height);
    OpenDecoder decoder(bytes, formatCode, static_cast<uint32_t>(width), lsbFirst, smallSteps,
                        byteLimit);
    EXPECT_EQ(decoder.openResult, 1);
    if (decoder.openResult != 1) return result;
    std::vector<uint8_t> buffer(kMinOutputBytes + kGuardBytes, kGuard);
    while (result.lines < height) {
        const int32_t wanted = std::min(height - result.lines, perCall);
        const int32_t got = IsGroup3Format(formatCode)
                                ? DecodeGroup3Lines(&decoder.state, buffer.data(), wanted)
                                : DecodeTwoDimLines(&decoder.state, buffer.data(), wanted);
        ++result.calls;
        EXPECT_GE(got, 0);
        EXPECT_LE(got, wanted);
        for (size_t i = kMinOutputBytes; i < buffer.size(); ++i)
            if (buffer[i] != kGuard) {
                ADD_FAILURE() << "output guard byte " << (i - kMinOutputBytes) << " overwritten";
                // Restoring the pattern keeps one overrun from being reported again after later
                // calls.
                std::fill(buffer.begin() + kMinOutputBytes, buffer.end(), kGuard);
                break;
            }
        if (got <= 0) break;
        const size_t used = ExpandRunLines(buffer.data(), got, result.image, result.lines);
        EXPECT_LE(used / 2, kMaxCallUnits);
        result.lines += got;
        if (result.calls > height + 1000) {
            ADD_FAILURE() << "decoder makes no progress";
            break;
        }
    }
    result.status = decoder.status();
    result.stopReason = decoder.state.stopReason;
    return result;
}

}  // namespace qfax::test
