// Damaged coded data: streams truncated, bit-flipped, overwritten, zeroed
// and decoded under the wrong framing, and plain random bytes. Every call of
// every decode is checked: the output stays inside its buffer and bound,
// every line's runs add up to the width, the last line's changing elements
// move forward and stay under the cap, a stopped state delivers exactly the
// lines asked for with -62 in the status word, and every decode ends.
// The plain and the wider build of the line decoders deliver the same lines
// and stop alike on every such stream.
// Under QFAX_TEST_REDUCED=1 (the sanitizer runs) fewer variants are taken.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "tests/decoder/decoder_harness.h"
#include "tests/support/corpus.h"
#include "tests/support/decoder_build.h"
#include "tests/support/kernel_fixture.h"
#include "tests/support/tiff_oracle.h"

namespace qfax::test {
namespace {

const int32_t kFormats[] = {66, 67, 117, 162, 68};

// The reference line after a call: entries falling from the width to the
// closing zero, no more than the cap allows, two more zeros behind.
void ExpectSoundReference(const DecoderState& state, const std::string& label) {
    const int32_t* list = state.referenceLine;
    uint32_t previous = state.width;
    size_t i = 0;
    for (; list[i] != 0; ++i) {
        const uint32_t entry = static_cast<uint32_t>(list[i]);
        if (entry > previous) {
            ADD_FAILURE() << label << ": element " << i << " moves backwards (" << entry
                          << " after " << previous << ")";
            return;
        }
        previous = entry;
        if (i > state.width + kLineEntrySlack) {
            ADD_FAILURE() << label << ": more elements than the cap";
            return;
        }
    }
    EXPECT_EQ(list[i + 1], 0) << label;
    EXPECT_EQ(list[i + 2], 0) << label;
}

struct Outcome {
    int32_t lines = 0;
    bool stopped = false;
};

// Decodes `height` lines as a driver does, with calls of `perCall` lines,
// checking every call.
Outcome DecodeChecked(const std::vector<uint8_t>& bytes, int32_t format, uint32_t width,
                      int32_t height, bool lsb, int32_t perCall, const std::string& label) {
    Outcome outcome;
    OpenDecoder decoder(bytes, format, width, lsb, perCall < 100);
    EXPECT_EQ(decoder.openResult, 1) << label;
    if (decoder.openResult != 1) return outcome;
    int calls = 0;
    while (outcome.lines < height) {
        const int32_t wanted = std::min(perCall, height - outcome.lines);
        const bool stoppedBefore = decoder.state.stopReason != StopNone;
        decoder.request.status = 1;
        const CallResult result = CallDecoder(decoder.state, wanted);  // guards, bound, widths
        if (::testing::Test::HasFailure()) {
            ADD_FAILURE() << label << ", call " << calls;
            return outcome;
        }
        if (stoppedBefore) {
            EXPECT_EQ(result.got, wanted)
                << label << ": a stopped state delivers every line asked for";
            EXPECT_EQ(decoder.status(), -62) << label;
            for (const Runs& runs : result.lines) {
                EXPECT_EQ(runs.size(), (decoder.state.width + 65533) / 65534 * 2 - 1)
                    << label << ": not white";
            }
        }
        if (result.got > 0) ExpectSoundReference(decoder.state, label);
        outcome.lines += result.got;
        if (result.got == 0) break;  // an extension code that stays where it is
        if (++calls > height + 10) {
            ADD_FAILURE() << label << ": no end after " << calls << " calls";
            break;
        }
    }
    outcome.stopped = decoder.state.stopReason != StopNone;
    return outcome;
}

// The damaged variants of one stream.
std::vector<std::pair<std::string, std::vector<uint8_t>>> Damage(const std::vector<uint8_t>& stream,
                                                                 uint32_t seed, int scale) {
    std::vector<std::pair<std::string, std::vector<uint8_t>>> out;
    std::mt19937 random(seed);
    const size_t n = stream.size();
    if (n == 0) return out;
    for (int i = 1; i <= 4 * scale; ++i) {
        const size_t cut = n * static_cast<size_t>(i) / static_cast<size_t>(4 * scale + 1);
        out.emplace_back(Text("cut at ", cut),
                         std::vector<uint8_t>(stream.begin(), stream.begin() + cut));
    }
    for (int i = 0; i < 5 * scale; ++i) {
        std::vector<uint8_t> flipped = stream;
        const int flips = i % 3 == 0 ? 1 : 1 + static_cast<int>(random() % 12);
        std::string name = "bits flipped:";
        for (int f = 0; f < flips; ++f) {
            const size_t bit = random() % (8 * n);
            flipped[bit / 8] ^= static_cast<uint8_t>(0x80u >> (bit % 8));
            name += Text(" ", bit);
        }
        out.emplace_back(name, std::move(flipped));
    }
    for (int i = 0; i < 2 * scale; ++i) {
        const size_t at = random() % n, length = 1 + random() % std::min<size_t>(n, 64);
        for (const int fill : {-1, 0x00, 0xFF}) {
            std::vector<uint8_t> overwritten = stream;
            for (size_t k = at; k < std::min(n, at + length); ++k)
                overwritten[k] =
                    static_cast<uint8_t>(fill < 0 ? random() : static_cast<uint32_t>(fill));
            out.emplace_back(Text("bytes ", at, "+", length, " set to ",
                                  fill < 0 ? "noise" : std::to_string(fill)),
                             std::move(overwritten));
        }
    }
    return out;
}

class DamagedInput : public KernelFixture {};

// One decode of a damaged libtiff strip: the bytes, the format code they are
// read as, the image's size and bit order, lines per call and a label.
struct DamagedDecode {
    const std::vector<uint8_t>& bytes;
    int32_t format;
    const Bitmap& image;
    bool lsb;
    int32_t perCall;
    std::string label;
};

// Each image coded by libtiff under every coding, its damaged variants (and
// with `whole` the strip itself) each read as every format code: decode()
// once for each, until a test failure. Returns how many decodes ran.
template <typename Decode>
int ForEachDamagedStrip(const std::vector<Bitmap>& images, uint32_t seed, int scale, bool whole,
                        Decode decode) {
    const TiffCoding codings[] = {TiffCoding::Rle, TiffCoding::G3_1D, TiffCoding::G3_2D,
                                  TiffCoding::G3_2DFill, TiffCoding::G4};
    int decodes = 0;
    for (const Bitmap& image : images) {
        for (const TiffCoding coding : codings) {
            const bool lsb = (seed & 1) != 0;
            const std::vector<uint8_t> strip = TiffEncodeStrip(image, coding, lsb);
            if (strip.empty()) {
                ADD_FAILURE() << "libtiff gave no strip";
                return decodes;
            }
            auto variants = Damage(strip, seed++, scale);
            if (whole) variants.emplace_back("whole", strip);
            for (const auto& [name, bytes] : variants) {
                for (const int32_t format : kFormats) {
                    decode(DamagedDecode{bytes, format, image, lsb,
                                         1 + static_cast<int32_t>(seed % 3) * 4,
                                         Text(TiffCodingName(coding), " ", image.width, "x",
                                              image.height, " ", name, " as ", format)});
                    ++decodes;
                    if (::testing::Test::HasFailure()) return decodes;
                }
            }
        }
    }
    return decodes;
}

TEST_F(DamagedInput, LibtiffStreamsDamagedAndUnderEveryFraming) {
    const int decodes = ForEachDamagedStrip(
        {MakeStrokes(300, 40, 1), MakeNoise(77, 20, 0.3, 2), MakeRectangles(1728, 24, 3),
         MakeNoise(1723, 6, 0.5, 4)},
        100, ReducedRun() ? 1 : 3, false, [](const DamagedDecode& d) {
            DecodeChecked(d.bytes, d.format, static_cast<uint32_t>(d.image.width), d.image.height,
                          d.lsb, d.perCall, d.label);
        });
    if (HasFailure()) return;
    EXPECT_GT(decodes, 1000);
}

TEST_F(DamagedInput, RandomBytes) {
    std::mt19937 random(77);
    const int count = ReducedRun() ? 60 : 300;
    for (int i = 0; i < count; ++i) {
        std::vector<uint8_t> bytes(1 + random() % 3000);
        const int kind = i % 4;  // noise, sparse ones, dense ones, mostly zero
        for (uint8_t& b : bytes) {
            const uint32_t r = random();
            b = kind == 0   ? static_cast<uint8_t>(r)
                : kind == 1 ? static_cast<uint8_t>(r & (r >> 8) & (r >> 16))
                : kind == 2 ? static_cast<uint8_t>(r | (r >> 8))
                            : static_cast<uint8_t>((r & 0xFF) < 8 ? r >> 8 : 0);
        }
        const uint32_t widths[] = {1, 8, 13, 1728, 70000, 200000};
        const uint32_t width = widths[random() % 6];
        const int32_t format = kFormats[i % 5];
        DecodeChecked(bytes, format, width, width > 10000 ? 20 : 200, (i & 8) != 0, 1 + i % 7,
                      Text("random stream ", i, " width ", width, " as ", format));
        if (HasFailure()) return;
    }
}

class DamagedCorpusInput : public DamagedInput, public CorpusTest {};

TEST_P(DamagedCorpusInput, CorpusStreamsTruncatedAndFlipped) {
    const Corpus& corpus = GetParam();
    Bitmap page;
    ASSERT_TRUE(ReadPbm(corpus.Page(corpus.text), page));
    struct Stream {
        const char* suffix;
        int32_t format;
        bool lsb;
    };
    // clang-format off
    const Stream streams[] = {
        {".g3", 66, false},
        {".gs.g4", 68, false},
        {".gs-2d.g3", 67, false},
        {".gs.rle", 162, false},
        {".lsb.g3", 66, true},
    };
    // clang-format on
    for (const Stream& s : streams) {
        const std::string file = corpus.text + s.suffix;
        const std::vector<uint8_t> bytes = ReadFileBytes(corpus.Path(file));
        if (bytes.empty()) {
            ADD_FAILURE() << "cannot read " << file;
            continue;
        }
        for (const auto& [name, damaged] : Damage(bytes, 5, ReducedRun() ? 1 : 2)) {
            DecodeChecked(damaged, s.format, static_cast<uint32_t>(page.width), page.height, s.lsb,
                          1 << 20, Text(file, " ", name));
            if (HasFailure()) return;
        }
    }
}

INSTANTIATE_CORPUS_TESTS(DamagedCorpusInput);

// The lines of damaged Group 3 data do not depend on how its bytes come in
// (reads of 200000 or 2048 bytes, short reads) nor on how many lines a call
// asks for: where the decoder looks back and ahead of a doubtful EOL it sees
// the same bits whatever the buffer holds.
TEST_F(DamagedInput, Group3LinesDoNotDependOnReadsOrCallSizes) {
    struct Mode {
        const char* name;
        bool smallReads;
        int32_t transfer;  // most bytes a read gives; 0: all it is asked for
        int32_t perCall;
    };
    const Mode modes[] = {{"large reads", false, 0, 1 << 20},
                          {"small reads", true, 0, 100},
                          {"short reads of 5 bytes", false, 5, 1},
                          {"small and short reads", true, 300, 7}};
    struct Decoded {
        std::vector<Runs> lines;
        int32_t status = 0;
    };
    const auto decode = [](const std::vector<uint8_t>& bytes, int32_t format, const Bitmap& image,
                           const Mode& mode) {
        kernel_testing::Reset();
        if (mode.transfer != 0)
            kernel_testing::LimitTransfer(kernel_testing::Service::ReadFile, mode.transfer);
        Decoded out;
        OpenDecoder decoder(bytes, format, static_cast<uint32_t>(image.width), false,
                            mode.smallReads);
        while (static_cast<int32_t>(out.lines.size()) < image.height) {
            const int32_t wanted =
                std::min(mode.perCall, image.height - static_cast<int32_t>(out.lines.size()));
            const CallResult result = CallDecoder(decoder.state, wanted);
            // A call that stops gives no line more; the next gives white ones.
            if (result.got == 0 && decoder.state.stopReason == StopNone) break;
            out.lines.insert(out.lines.end(), result.lines.begin(), result.lines.end());
        }
        out.status = decoder.status();
        return out;
    };
    int decodes = 0;
    uint32_t seed = 40;
    for (const Bitmap& image : {MakeStrokes(1728, 60, 21), MakeNoise(301, 40, 0.3, 22)}) {
        for (const auto& [coding, format] :
             {std::pair{TiffCoding::G3_1D, 66}, std::pair{TiffCoding::G3_2D, 67}}) {
            const std::vector<uint8_t> strip = TiffEncodeStrip(image, coding, false);
            ASSERT_FALSE(strip.empty());
            auto variants = Damage(strip, seed++, ReducedRun() ? 1 : 2);
            variants.emplace_back("whole", strip);
            for (const auto& [name, bytes] : variants) {
                const Decoded first = decode(bytes, format, image, modes[0]);
                for (const Mode& mode : modes) {
                    const Decoded other = decode(bytes, format, image, mode);
                    ASSERT_EQ(other.lines, first.lines)
                        << TiffCodingName(coding) << " " << image.width << ": " << name << ", "
                        << mode.name;
                    EXPECT_EQ(other.status, first.status) << name << ", " << mode.name;
                    ++decodes;
                }
            }
        }
    }
    kernel_testing::Reset();
    EXPECT_GT(decodes, 100);
}

// Everything a decode shows its caller: each call's lines, and at the end
// the state's stop, width, window and reference line and the status word.
struct Trace {
    std::vector<CallResult> calls;
    int32_t stopReason = 0;
    uint32_t width = 0;
    uint32_t bitWindow = 0;
    int32_t bitCount = 0;
    uint32_t readPosition = 0;
    int32_t status = 0;
    std::vector<int32_t> reference;
};

// byteLimit: as for OpenDecoder (the memory-buffer driver sets the whole
// size, so that the source ends with the last byte read).
Trace DecodeTrace(const std::vector<uint8_t>& bytes, int32_t format, uint32_t width, int32_t height,
                  bool lsb, int32_t perCall, uint32_t byteLimit = 0) {
    Trace trace;
    OpenDecoder decoder(bytes, format, width, lsb, perCall < 100, byteLimit);
    if (decoder.openResult != 1) return trace;
    int32_t lines = 0;
    while (lines < height && static_cast<int32_t>(trace.calls.size()) <= height + 10) {
        trace.calls.push_back(CallDecoder(decoder.state, std::min(perCall, height - lines)));
        lines += trace.calls.back().got;
        if (trace.calls.back().got == 0) break;
    }
    const DecoderState& state = decoder.state;
    trace.stopReason = state.stopReason;
    trace.width = state.width;
    trace.bitWindow = state.bitWindow;
    trace.bitCount = state.bitCount;
    trace.readPosition = state.readPosition;
    trace.status = decoder.status();
    for (size_t i = 0; i < 3 || state.referenceLine[i - 3] != 0 ||
                       state.referenceLine[i - 2] != 0 || state.referenceLine[i - 1] != 0;
         ++i)
        trace.reference.push_back(state.referenceLine[i]);
    return trace;
}

void ExpectSameTrace(const Trace& plain, const Trace& wide, const std::string& label) {
    ASSERT_EQ(plain.calls.size(), wide.calls.size()) << label;
    for (size_t i = 0; i < plain.calls.size(); ++i) {
        ASSERT_EQ(plain.calls[i].got, wide.calls[i].got) << label << ", call " << i;
        ASSERT_EQ(plain.calls[i].lines, wide.calls[i].lines) << label << ", call " << i;
    }
    EXPECT_EQ(plain.stopReason, wide.stopReason) << label;
    EXPECT_EQ(plain.width, wide.width) << label;
    EXPECT_EQ(plain.bitWindow, wide.bitWindow) << label;
    EXPECT_EQ(plain.bitCount, wide.bitCount) << label;
    EXPECT_EQ(plain.readPosition, wide.readPosition) << label;
    EXPECT_EQ(plain.status, wide.status) << label;
    EXPECT_EQ(plain.reference, wide.reference) << label;
}

class DecoderBuilds : public KernelFixture {
  protected:
    void TearDown() override {
        decoder_testing::SetVerticalStrings(true);
        decoder_testing::SetGroup3Shortcut(true);
        RestoreRequestedDecoders();
        KernelFixture::TearDown();
    }

    // Decodes each stream under both settings (each sets the decoders up)
    // and expects the same trace; limited: the reads end at the stream's
    // size, as in the memory-buffer driver.
    void ExpectAlike(const std::function<void()>& first, const std::function<void()>& second,
                     const std::vector<uint8_t>& bytes, int32_t format, uint32_t width,
                     int32_t height, bool lsb, int32_t perCall, const std::string& label,
                     bool limited) {
        const uint32_t limit = limited ? static_cast<uint32_t>(bytes.size()) : 0;
        first();
        const Trace a = DecodeTrace(bytes, format, width, height, lsb, perCall, limit);
        second();
        const Trace b = DecodeTrace(bytes, format, width, height, lsb, perCall, limit);
        ExpectSameTrace(a, b, limited ? label + ", reads limited to its size" : label);
    }

    // Whole, damaged and random streams of every kind under both settings.
    void ExpectAlikeOnEveryStream(const std::function<void()>& first,
                                  const std::function<void()>& second, bool limited = false) {
        int decodes = ForEachDamagedStrip(
            {MakeStrokes(300, 40, 1), MakeNoise(77, 20, 0.3, 2), MakeRectangles(1728, 24, 3)}, 500,
            1, true, [&](const DamagedDecode& d) {
                ExpectAlike(first, second, d.bytes, d.format, static_cast<uint32_t>(d.image.width),
                            d.image.height, d.lsb, d.perCall, d.label, limited);
            });
        if (HasFailure()) return;
        std::mt19937 random(91);
        for (int i = 0; i < 100; ++i) {
            std::vector<uint8_t> bytes(1 + random() % 2000);
            for (uint8_t& b : bytes) {
                const uint32_t r = random();
                b = i % 2 == 0 ? static_cast<uint8_t>(r) : static_cast<uint8_t>(r & (r >> 8));
            }
            const uint32_t widths[] = {13, 1728, 70000};
            const uint32_t width = widths[i % 3];
            ExpectAlike(first, second, bytes, kFormats[i % 5], width, width > 10000 ? 10 : 100,
                        (i & 4) != 0, 1 + i % 5,
                        Text("random stream ", i, " width ", width, " as ", kFormats[i % 5]),
                        limited);
            ++decodes;
            if (HasFailure()) return;
        }
        EXPECT_GT(decodes, 500);
    }
};

TEST_F(DecoderBuilds, DecodeAlikeWholeDamagedAndRandom) {
    if (!decoder_testing::WideLineDecodersAvailable())
        GTEST_SKIP() << "this processor runs only the plain build";
    ExpectAlikeOnEveryStream([] { decoder_testing::SetPlainLineDecoders(true); },
                             [] { decoder_testing::SetPlainLineDecoders(false); });
}

// Strings of vertical codes taken at once decode exactly as code by code.
TEST_F(DecoderBuilds, VerticalStringsDecodeAsCodeByCode) {
    ExpectAlikeOnEveryStream([] { decoder_testing::SetVerticalStrings(false); },
                             [] { decoder_testing::SetVerticalStrings(true); });
}

// A Group 3 2D call that begins with an EOL and a two-dimensional tag, sent
// straight to the two-dimensional decoder, leaves the same trace as through
// the Group 3 decoder's own EOL search.
TEST_F(DecoderBuilds, TwoDimensionalLineAfterAnEolDecodesAsThroughTheGroup3Decoder) {
    for (const bool limited : {false, true})
        ExpectAlikeOnEveryStream([] { decoder_testing::SetGroup3Shortcut(false); },
                                 [] { decoder_testing::SetGroup3Shortcut(true); }, limited);
}

}  // namespace
}  // namespace qfax::test
