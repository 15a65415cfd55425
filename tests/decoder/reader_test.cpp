// The coded input reader: opening and reopening the state, reads through the
// kernel (sizes, byte limit, short and failing reads), bit reversal, and the
// window after every consume, alignment and refill, up to and past the last
// real bit of the data.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "codes/bit_reverse.h"
#include "kernel/kernel_testing.h"
#include "qfax/kernel.h"
#include "tests/decoder/decoder_harness.h"
#include "tests/support/kernel_fixture.h"
#include "tests/support/tiff_oracle.h"

namespace qfax::test {
namespace {

using kernel_testing::Service;

class DecoderReader : public KernelFixture {};

// The fixed seed makes a run repeatable, since std::mt19937 yields the same sequence for a seed on
// every standard library. Each byte is the low 8 bits of one draw.
std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(n);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
    return bytes;
}

// Bit `i` of a stream held first bit most significant.
int StreamBit(const std::vector<uint8_t>& stream, uint64_t i) {
    // The window can reach past the last byte, and the bits there are expected to be zero, so an
    // index past the end is a normal case here.
    if (i / 8 >= stream.size()) return 0;
    // Bit 10, for example, is in byte 1 at shift 7 - 2 = 5, the third bit from the top.
    return (stream[i / 8] >> (7 - i % 8)) & 1;
}

// Checks the state's window against the stream at bit `consumed`: the top
// 16 + bitCount bits are the next bits of the stream (zeros past its end),
// the bits below them zero, and the position agrees.
void ExpectWindowAt(const DecoderState& state, const std::vector<uint8_t>& stream,
                    uint64_t consumed) {
    // A failing ASSERT returns from this helper only, so the calling test goes on with its next
    // step.
    ASSERT_GE(state.bitCount, 1);
    ASSERT_LE(state.bitCount, 16);
    const int valid = 16 + state.bitCount;
    // Bytes before the buffer's start, then the buffer up to readPosition.
    const int64_t position =
        static_cast<int64_t>(state.totalRead) - state.bufferedBytes + state.readPosition;
    // Bits fetched minus bits still in the window must equal the bits consumed. With totalRead 5,
    // bufferedBytes 5, readPosition 4 and bitCount 16, that is 8 * 4 - 32 = 0, a stream just
    // opened. The sum is signed, so a wrong position shows as a negative number instead of
    // wrapping.
    ASSERT_EQ(8 * position - valid, static_cast<int64_t>(consumed));
    uint32_t expected = 0;
    for (int i = 0; i < valid; ++i)
        expected |= static_cast<uint32_t>(StreamBit(stream, consumed + i)) << (31 - i);
    ASSERT_EQ(state.bitWindow, expected) << "at bit " << consumed;
}

TEST_F(DecoderReader, WidthIsCheckedFirstAsUnsigned) {
    // The last two values are negative when read as signed, so a signed comparison with the upper
    // bound would let them through. 200001 is the first width refused, and 200000 is accepted
    // below.
    for (const uint32_t width : {200001u, 0xFFFFFFFFu, 0x80000000u}) {
        DecoderState state;
        // A fill pattern that is not zero makes stray writes visible, even a write of zeros. The
        // file argument is -1 here, so the result -11 also shows that the width is judged before
        // the file is used.
        std::memset(&state, 0xA5, sizeof state);
        DecoderState before = state;
        EXPECT_EQ(DecoderOpen(nullptr, &state, 68, width, 0, -1, 0, 0), -11) << width;
        EXPECT_EQ(std::memcmp(&state, &before, sizeof state), 0) << "the state was touched";
    }
    OpenDecoder widest({0x80}, 68, 200000);
    EXPECT_EQ(widest.openResult, 1);
    // The first bit of 0x80 is the one-bit vertical code V0, which makes the whole line white. Its
    // run is split as 3 * 65534 + 3398 = 200000, with black runs of zero between the parts to keep
    // the colours alternating.
    EXPECT_EQ(CallDecoder(widest.state, 1).lines,
              std::vector<Runs>{Runs({65534, 0, 65534, 0, 65534, 0, 3398})});
}

TEST_F(DecoderReader, OpenLoadsTheWindow) {
    // Four of the five bytes fill the 32-bit window and the fifth stays in the buffer, hence
    // readPosition 4 beside totalRead 5.
    OpenDecoder decoder({0x12, 0x34, 0x56, 0x78, 0x9A}, 68, 8);
    EXPECT_EQ(decoder.state.bitWindow, 0x12345678u);
    EXPECT_EQ(decoder.state.bitCount, 16);
    EXPECT_EQ(decoder.state.readPosition, 4u);
    EXPECT_EQ(decoder.state.tagWord, 0x80000000u);
    EXPECT_EQ(decoder.state.stopReason, 0);
    EXPECT_EQ(decoder.state.totalRead, 5u);
    EXPECT_EQ(decoder.state.readSize, 200000u);
    EXPECT_EQ(decoder.state.refillThreshold, 5u);
    // The OR of the three elements is zero only if each of them is zero.
    EXPECT_EQ(decoder.state.referenceLine[0] | decoder.state.referenceLine[1] |
                  decoder.state.referenceLine[2],
              0);
}

TEST_F(DecoderReader, AThreeByteSourceIsFollowedByAZeroByte) {
    OpenDecoder decoder({0xAB, 0xCD, 0xEF}, 68, 8);
    EXPECT_EQ(decoder.openResult, 1);
    EXPECT_EQ(decoder.state.bitWindow, 0xABCDEF00u);
    EXPECT_EQ(decoder.state.stopReason, 0);
    // All 24 real bits can be consumed; the 25th is past the end.
    EXPECT_TRUE(ConsumeBits(&decoder.state, 16));
    // 16 + 8 takes exactly the 24 real bits. Reaching the end is not yet an error; stopReason
    // changes only when a consume goes beyond it.
    EXPECT_TRUE(ConsumeBits(&decoder.state, 8));
    EXPECT_EQ(decoder.state.bitWindow, 0u);
    EXPECT_EQ(decoder.state.stopReason, 0);
    EXPECT_FALSE(ConsumeBits(&decoder.state, 1));
    EXPECT_EQ(decoder.state.stopReason, StopEndOfData);
}

TEST_F(DecoderReader, AnEmptySourceStopsAtOpen) {
    OpenDecoder decoder({}, 68, 8);
    // Opening succeeds even without data. A caller learns of the missing input from stopReason,
    // not from the result.
    EXPECT_EQ(decoder.openResult, 1);
    EXPECT_EQ(decoder.state.stopReason, StopEndOfData);
    EXPECT_EQ(decoder.state.totalRead, 0u);
    // A failing first read is the same.
    kernel_testing::ForceResult(Service::ReadFile, -5);
    OpenDecoder failing({1, 2, 3}, 68, 8);
    EXPECT_EQ(failing.openResult, 1);
    EXPECT_EQ(failing.state.stopReason, StopEndOfData);
}

TEST_F(DecoderReader, LeastSignificantBitFirstBytesAreReversed) {
    // Each byte is mirrored on its own and the byte order stays: 0x01 becomes 0x80, 0xB0 becomes
    // 0x0D, 0x0F becomes 0xF0 and 0x80 becomes 0x01.
    OpenDecoder decoder({0x01, 0xB0, 0x0F, 0x80}, 68, 8, true);
    EXPECT_EQ(decoder.state.bitWindow, 0x800DF001u);
    // Whole streams too, across refills.
    const std::vector<uint8_t> stream = RandomBytes(450000, 7);
    std::vector<uint8_t> reversed(stream);
    for (uint8_t& b : reversed) b = codes::BitReverseTable[b];
    // The bytes were mirrored beforehand, so the reader's own reversal must give back `stream`,
    // which is what the window is compared with.
    OpenDecoder big(reversed, 68, 8, true);
    uint64_t consumed = 0;
    // 13 shares no factor with 8 or 16, so the consumes pass through every bit offset within a
    // byte. The 450000 bytes are more than two full reads of 200000.
    while (consumed + 13 <= 8 * stream.size()) {
        ASSERT_TRUE(ConsumeBits(&big.state, 13));
        consumed += 13;
        // This holds at every 1000th consume, which keeps the bit-by-bit comparison affordable.
        if (consumed % 13000 == 0) ExpectWindowAt(big.state, stream, consumed);
    }
}

// Walks a stream with consumes of every size and alignments, checking the
// window after each step, under several read patterns.
TEST_F(DecoderReader, ConsumeAndAlignFollowTheStream) {
    struct Pattern {
        const char* name;
        size_t bytes;
        bool smallReads;
        int32_t limitTransfer;  // 0: whole reads
    };
    // clang-format off
    const Pattern patterns[] = {
        {"large reads", 520000, false, 0},
        {"small reads", 9000, true, 0},
        {"short reads of 777 bytes", 30000, false, 777},
        {"short reads of 3 bytes", 3000, false, 3},
        {"small and short reads", 9000, true, 1000},
    };
    // clang-format on
    for (const Pattern& p : patterns) {
        SCOPED_TRACE(p.name);
        // All patterns run in one test body, so each starts from a reset kernel; a limitTransfer
        // of 0 sets no limit of its own.
        kernel_testing::Reset();
        if (p.limitTransfer != 0) kernel_testing::LimitTransfer(Service::ReadFile, p.limitTransfer);
        const std::vector<uint8_t> stream = RandomBytes(p.bytes, 11);
        OpenDecoder decoder(stream, 68, 8, false, p.smallReads);
        ASSERT_EQ(decoder.openResult, 1);
        std::mt19937 random(3);
        uint64_t consumed = 0;
        const uint64_t end = 8 * stream.size();
        for (;;) {
            // Values 0 to 15 consume 1 to 16 bits, and the other two of the 18 align, about one
            // step in nine.
            const int step = static_cast<int>(random() % 18);  // 16, 17: align
            if (step >= 16) {
                // Rounds up to a whole byte: 13 becomes 16, while 16 stays 16, so aligning an
                // aligned stream must consume nothing.
                const uint64_t aligned = (consumed + 7) / 8 * 8;
                if (aligned > end) break;
                ASSERT_TRUE(AlignToByte(&decoder.state));
                consumed = aligned;
            } else {
                const int n = step + 1;
                // Stopping before a step that would pass the end leaves at most 15 bits, which the
                // loop below takes one at a time.
                if (consumed + n > end) break;
                ASSERT_TRUE(ConsumeBits(&decoder.state, n)) << "at bit " << consumed;
                consumed += n;
            }
            ASSERT_EQ(decoder.state.stopReason, 0);
            ExpectWindowAt(decoder.state, stream, consumed);
            // bitCount alone tells how far the next byte boundary is. After 13 bits bitCount % 8
            // is 3, and 3 more bits reach bit 16.
            ASSERT_EQ(decoder.state.bitCount % 8 == 0, consumed % 8 == 0) << "at bit " << consumed;
        }
        // Up to the last real bit, then one more.
        while (consumed < end) {
            ASSERT_TRUE(ConsumeBits(&decoder.state, 1));
            ++consumed;
        }
        EXPECT_EQ(decoder.state.stopReason, 0);
        EXPECT_EQ(decoder.state.bitWindow, 0u) << "peeks past the end see zeros";
        EXPECT_FALSE(ConsumeBits(&decoder.state, 1));
        EXPECT_EQ(decoder.state.stopReason, StopEndOfData);
        // totalRead counts bytes of the source only, not the zeros seen behind them.
        EXPECT_EQ(decoder.state.totalRead, stream.size());
    }
}

TEST_F(DecoderReader, SmallReadsAskForAtMost2048BytesAndRefillPast1536) {
    const std::vector<uint8_t> stream = RandomBytes(10000, 5);
    // Logging has to be on before the open, because the open makes the first read and its size is
    // checked below too.
    kernel_testing::SetLogging(true);
    OpenDecoder decoder(stream, 68, 8, false, true);
    EXPECT_EQ(decoder.state.readSize, 2048u);
    EXPECT_EQ(decoder.state.refillThreshold, 1536u);
    EXPECT_EQ(kernel_testing::CallCount(Service::ReadFile), 1u);
    // Well before byte 1536 nothing more is read; well after it, once.
    for (int i = 0; i < 1500 * 8 / 16; ++i) ASSERT_TRUE(ConsumeBits(&decoder.state, 16));
    // 750 consumes of 16 bits reach byte 1500. The window holds at most 4 bytes, so the reader has
    // fetched no further than byte 1504, still short of 1536.
    EXPECT_EQ(kernel_testing::CallCount(Service::ReadFile), 1u);
    // These 25 consumes move on to byte 1550, past the threshold, and must cause one read, not one
    // per consume.
    for (int i = 0; i < 50 * 8 / 16; ++i) ASSERT_TRUE(ConsumeBits(&decoder.state, 16));
    EXPECT_EQ(kernel_testing::CallCount(Service::ReadFile), 2u);
    for (int i = 0; i < (10000 - 1550) * 8 / 16; ++i) ASSERT_TRUE(ConsumeBits(&decoder.state, 16));
    EXPECT_FALSE(ConsumeBits(&decoder.state, 1));
    for (const kernel_testing::CallRecord& call : kernel_testing::CallLog()) {
        if (call.service != Service::ReadFile) continue;
        EXPECT_LE(call.args[2], 2048) << kernel_testing::FormatCall(call);
    }
}

TEST_F(DecoderReader, AByteLimitReadsExactlyThatMuchInOneRead) {
    const std::vector<uint8_t> stream = RandomBytes(5000, 9);
    // The source holds 4000 bytes more than the limit, so the end seen below comes from the limit
    // and not from the file.
    OpenDecoder decoder(stream, 68, 8, false, false, 1000);
    EXPECT_EQ(decoder.state.totalRead, 1000u);
    EXPECT_EQ(kernel_testing::CallCount(Service::ReadFile), 1u);
    for (int i = 0; i < 1000 * 8 / 16; ++i) ASSERT_TRUE(ConsumeBits(&decoder.state, 16)) << i;
    EXPECT_EQ(decoder.state.stopReason, 0);
    EXPECT_FALSE(ConsumeBits(&decoder.state, 1));
    EXPECT_EQ(decoder.state.stopReason, StopEndOfData);
    EXPECT_EQ(decoder.state.totalRead, 1000u);
    // Running out at the limit must not try another read.
    EXPECT_EQ(kernel_testing::CallCount(Service::ReadFile), 1u);
}

TEST_F(DecoderReader, AFailingLaterReadEndsTheDataWhereTheRealBitsEnd) {
    const std::vector<uint8_t> stream = RandomBytes(300000, 13);
    kernel_testing::ForceResult(Service::ReadFile, -3, 2, true);
    OpenDecoder decoder(stream, 68, 8);
    // 100000 consumes of 16 bits use up the 200000 bytes of the first read. The failure after it
    // is reported as the end of the data, with no reason of its own.
    for (int i = 0; i < 200000 * 8 / 16; ++i) ASSERT_TRUE(ConsumeBits(&decoder.state, 16)) << i;
    EXPECT_FALSE(ConsumeBits(&decoder.state, 1));
    EXPECT_EQ(decoder.state.stopReason, StopEndOfData);
}

TEST_F(DecoderReader, RefillInputKeepsTheWindow) {
    const std::vector<uint8_t> stream = RandomBytes(3000, 17);
    kernel_testing::LimitTransfer(Service::ReadFile, 1000);
    OpenDecoder decoder(stream, 68, 8);
    uint64_t consumed = 0;
    for (int round = 0; round < 40; ++round) {
        // The steps run from 5 to 15 bits, so the refill is called at changing bit offsets and
        // long before the buffer is used up.
        ASSERT_TRUE(ConsumeBits(&decoder.state, 5 + round % 11));
        consumed += 5 + round % 11;
        ASSERT_TRUE(RefillInput(&decoder.state));
        // The unread bytes now start at the front of the buffer, yet the window and the position
        // computed by ExpectWindowAt must not move.
        EXPECT_EQ(decoder.state.readPosition, 0u);
        ExpectWindowAt(decoder.state, stream, consumed);
    }
}

TEST_F(DecoderReader, ReopeningKeepsAllBuffersOrRenewsAll) {
    MemorySource first(RandomBytes(100, 1));
    // The state must start zeroed, because the open looks at the buffer pointers to decide whether
    // to keep or allocate.
    DecoderState state{};
    ASSERT_EQ(DecoderOpen(nullptr, &state, 68, 8, 0, first.file(), 0, 0), 1);
    EXPECT_EQ(kernel_testing::AllocationCount(), 3u);
    EXPECT_EQ(kernel_testing::LiveAllocations(), 3);

    MemorySource second({0xFF, 0x00});
    // This step and the two assignments after it leave a used, stopped state, so the checks below
    // show that the open resets it.
    ASSERT_TRUE(ConsumeBits(&state, 5));
    state.stopReason = StopInvalidCode;
    state.tagWord = 0;
    ASSERT_EQ(DecoderOpen(nullptr, &state, 67, 16, 1, second.file(), 1, 0), 1);
    EXPECT_EQ(kernel_testing::AllocationCount(), 3u) << "all buffers present: nothing allocated";
    EXPECT_EQ(state.stopReason, 0);
    EXPECT_EQ(state.tagWord, 0x80000000u);
    EXPECT_EQ(state.bitWindow, 0xFF000000u);
    EXPECT_EQ(state.totalRead, 2u);

    // Only some present: those are freed and all three allocated anew.
    KernelFreeMemory(state.inputBuffer);
    // The null pointer marks the buffer as missing; the other two are still set.
    state.inputBuffer = nullptr;
    MemorySource third({0x0F});
    ASSERT_EQ(DecoderOpen(nullptr, &state, 68, 8, 0, third.file(), 0, 0), 1);
    // Three more allocations with three live ones show that the two remaining buffers were freed
    // and not leaked.
    EXPECT_EQ(kernel_testing::AllocationCount(), 6u);
    EXPECT_EQ(kernel_testing::LiveAllocations(), 3);
    EXPECT_EQ(state.bitWindow, 0x0F000000u);

    DecoderClose(&state, 0);
    EXPECT_EQ(kernel_testing::LiveAllocations(), 3) << "release 0 keeps the buffers";
    DecoderClose(&state, 1);
    EXPECT_EQ(kernel_testing::LiveAllocations(), 0);
    // Cleared pointers let a later open see that no buffers are left.
    EXPECT_EQ(state.referenceLine, nullptr);
    EXPECT_EQ(state.codingLine, nullptr);
    EXPECT_EQ(state.inputBuffer, nullptr);
}

TEST_F(DecoderReader, AReopenedStateStartsClean) {
    // A stale tail from a longer first stream must not show behind a
    // shorter second one.
    MemorySource first(std::vector<uint8_t>(5000, 0xFF));
    DecoderState state{};
    ASSERT_EQ(DecoderOpen(nullptr, &state, 68, 8, 0, first.file(), 0, 0), 1);
    MemorySource second({0x80});
    ASSERT_EQ(DecoderOpen(nullptr, &state, 68, 8, 0, second.file(), 0, 0), 1);
    // The input buffer is kept from the first open, so 0xFF bytes read into the lower 24 bits
    // would mean that old contents leaked in.
    EXPECT_EQ(state.bitWindow, 0x80000000u);
    for (int i = 0; i < 8; ++i) EXPECT_TRUE(ConsumeBits(&state, 1));
    EXPECT_EQ(state.bitWindow, 0u);
    EXPECT_FALSE(ConsumeBits(&state, 1));
    DecoderClose(&state, 1);
}

TEST_F(DecoderReader, EveryAllocationFailureGivesMinusOne) {
    const int made = SweepAllocationFailures(
        [] {
            MemorySource source({0x80});
            DecoderState state{};
            const int32_t result = DecoderOpen(nullptr, &state, 68, 8, 0, source.file(), 0, 0);
            // Closing must also work after a failed open, whichever of the three allocations
            // failed.
            DecoderClose(&state, 1);
            return result;
        },
        [](const FaultRun& run) { EXPECT_EQ(run.result, -1) << Describe(run); });
    EXPECT_EQ(made, 3);
}

// Coded data of several hundred kilobytes, read in pieces shorter than a
// read asks for, ends where its real bits end: the lines come out as libtiff
// decodes them, and the next call finds the data exhausted at once instead
// of decoding the zeros behind it.
TEST_F(DecoderReader, LongStreamsReadInShortPiecesEndAtTheirRealEnd) {
    const Bitmap page = MakeNoise(1728, 900, 0.5, 21);
    for (const auto& [format, coding] :
         {std::pair{68, TiffCoding::G4}, std::pair{66, TiffCoding::G3_1D}}) {
        SCOPED_TRACE(format);
        const std::vector<uint8_t> strip = TiffEncodeStrip(page, coding, false);
        // Noise codes to more than its 194400 raw bytes. The size matters because a strip that
        // fits one read of 200000 bytes would never reach a refill.
        ASSERT_GT(strip.size(), 300000u);
        for (const int32_t piece : {0, 65537, 150001}) {
            SCOPED_TRACE(piece);
            kernel_testing::Reset();
            if (piece != 0) kernel_testing::LimitTransfer(Service::ReadFile, piece);
            OpenDecoder decoder(strip, format, 1728);
            Bitmap image(1728, page.height);
            std::vector<uint8_t> buffer(kMinOutputBytes);
            int32_t lines = 0;
            // A call may return fewer lines than asked for, so each one asks for the rest and its
            // lines are placed after those already decoded.
            while (lines < page.height) {
                const int32_t got =
                    format == 68
                        ? DecodeTwoDimLines(&decoder.state, buffer.data(), page.height - lines)
                        : DecodeGroup3Lines(&decoder.state, buffer.data(), page.height - lines);
                // Stopping on zero lines or an error also keeps this loop from running forever.
                ASSERT_GT(got, 0);
                ExpandRunLines(buffer.data(), got, image, lines);
                lines += got;
            }
            EXPECT_EQ(FirstDifferentRow(image, page), -1);
            EXPECT_EQ(decoder.status(), 1);
            const CallResult after = CallDecoder(decoder.state, 10);
            EXPECT_EQ(decoder.state.stopReason, StopEndOfData);
            EXPECT_EQ(after.got, 0) << "decoded the zeros behind the data";
        }
    }
}

}  // namespace
}  // namespace qfax::test
