// The output writer's buffering: write-out between lines, rows too busy for
// the buffer, failed opens and repeated closes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "codes/bit_reverse.h"
#include "encoder/encoder.h"
#include "kernel/kernel_testing.h"
#include "qfax/kernel.h"
#include "tests/support/images.h"
#include "tests/support/qfax_encode.h"
#include "tests/support/tiff_oracle.h"

using namespace qfax;
using namespace qfax::test;
using kernel_testing::Service;

namespace {

struct TempFile {
    std::string path = TempPath(".fax");
    int32_t handle = KernelOpenFile(
        path.c_str(),
        KERNEL_OPEN_WRITE | KERNEL_OPEN_CREATE | KERNEL_OPEN_TRUNCATE | KERNEL_OPEN_BINARY,
        KERNEL_PERMISSION_READ | KERNEL_PERMISSION_WRITE);
    std::vector<uint8_t> Close() {
        KernelCloseFile(handle);
        std::vector<uint8_t> bytes = ReadFileBytes(path);
        std::remove(path.c_str());
        return bytes;
    }
};

void EncodeRows(EncoderState& state, const Bitmap& image) {
    for (int y = 0; y < image.height; ++y) {
        if (state.formatCode == 66)
            EncodeGroup3Line(&state, image.row(y));
        else
            EncodeTwoDimLine(&state, image.row(y));
    }
}

// Codes `image` with `filler` bytes already pending in the buffer, the line
// blocks' output swapped for one with guard bytes past its end. Returns the
// coded bytes that follow the filler; *guardsIntact says whether the writer
// kept inside the buffer; *writes receives the counts of the KernelWriteFile
// calls made while the rows were coded, each checked to hand over the
// buffer itself and no more than it holds.
std::vector<uint8_t> EncodeWithGuard(const Bitmap& image, int32_t format, uint32_t flags,
                                     uint32_t filler, bool* guardsIntact,
                                     std::vector<intptr_t>* writes) {
    constexpr size_t kGuard = 4096;
    std::vector<uint8_t> guarded(kOutputBufferBytes + kGuard, 0xEE);
    TempFile file;
    EncoderState state{};
    EXPECT_EQ(EncoderOpen(nullptr, &state, format, image.width, flags, file.handle), 0);
    // Filler goes in front of what the open put there.
    std::memset(guarded.data(), 0x5A, filler);
    std::memcpy(guarded.data() + filler, state.outputBuffer, state.pendingBytes);
    state.pendingBytes += filler;
    uint8_t* kernelBlock = state.outputBuffer;
    state.outputBuffer = guarded.data();
    kernel_testing::Reset();
    kernel_testing::SetLogging(true);
    EncodeRows(state, image);
    writes->clear();
    for (const kernel_testing::CallRecord& call : kernel_testing::CallLog()) {
        if (call.service != Service::WriteFile) continue;
        EXPECT_EQ(call.args[1], reinterpret_cast<intptr_t>(guarded.data()));
        EXPECT_LE(call.args[2], static_cast<intptr_t>(kOutputBufferBytes));
        writes->push_back(call.args[2]);
    }
    kernel_testing::SetLogging(false);
    *guardsIntact = true;
    for (size_t i = kOutputBufferBytes; i < guarded.size(); ++i)
        *guardsIntact &= guarded[i] == 0xEE;
    std::memcpy(kernelBlock, guarded.data(), state.pendingBytes);
    state.outputBuffer = kernelBlock;
    EncoderClose(&state);
    std::vector<uint8_t> bytes = file.Close();
    EXPECT_EQ(state.totalBytes, static_cast<int32_t>(bytes.size()));
    EXPECT_GE(bytes.size(), filler);
    bytes.erase(bytes.begin(), bytes.begin() + std::min<size_t>(filler, bytes.size()));
    return bytes;
}

// The whole stream of the busy cases below spelt from their codes: what a
// writer with an unbounded buffer hands over. A 0x55 row of width 60000 is
// 30000 pairs of one white and one black pixel: in a one-dimensional line
// each pair is white 1 (000111) and black 1 (010). In a two-dimensional line
// under a white row the first 29998 pairs are horizontal mode (001) with the
// same two runs; the last three changes lie within three pixels of the end
// of the reference line and take VL3, VL2 and VL1, and the end V0. A white
// row under a 0x55 row passes the reference pairs (0001) up to the last
// change, three pixels before the end, which takes VR3 (0000011).
// Format 66 rows are all busy; format 68 rows alternate, busy first.
std::vector<uint8_t> SpeltBusyStream(int32_t format, const std::vector<bool>& busyRows,
                                     bool lsbFirst) {
    const std::string eol = "000000000001";
    std::string bits;
    auto repeat = [&bits](const char* code, int times) {
        for (int i = 0; i < times; ++i) bits += code;
    };
    if (format == 66) bits = "0000" + eol;
    for (bool busy : busyRows) {
        if (format == 66) {
            repeat("000111010", 30000);
            while ((bits.size() + eol.size()) % 8 != 0) bits += '0';
            bits += eol;
        } else if (busy) {
            repeat("001000111010", 29998);
            bits +=
                "0000010"
                "000010"
                "010"
                "1";
        } else {
            repeat("0001", 29998);
            bits += "0000011";
        }
    }
    bits += eol;
    bits += eol;
    while (bits.size() % 16 != 0) bits += '0';
    std::vector<uint8_t> bytes = BitBytes(bits);
    if (lsbFirst)
        for (uint8_t& b : bytes) b = codes::BitReverseTable[b];
    return bytes;
}

// Rows of alternating pixels at width 60000 code to about 45000 bytes each
// (six bits per pixel pair in horizontal mode), more than the buffer keeps
// above its write-out level: the writer writes out within the line, never
// stores past the buffer, and hands over the stream an unbounded buffer
// would, wherever those writes fall.
TEST(EncoderWriter, BusyWideRowsStayInsideTheBuffer) {
    struct Case {
        const char* name;
        int32_t format;
        TiffCoding coding;
        std::vector<bool> busyRows;  // true: 0x55 row, false: white row
    };
    // clang-format off
    const Case cases[] = {
        {"68 busy/white", 68, TiffCoding::G4, {true, false, true, false, true, false, true}},
        {"66 six busy rows", 66, TiffCoding::G3_1D, {true, true, true, true, true, true}},
    };
    // clang-format on
    const int width = 60000;
    for (const Case& c : cases) {
        Bitmap image(width, static_cast<int>(c.busyRows.size()));
        for (int y = 0; y < image.height; ++y)
            if (c.busyRows[y]) std::memset(image.row(y), 0x55, image.stride());
        for (uint32_t flags : {0u, 1u}) {
            std::vector<uint8_t> reference;
            for (uint32_t filler : {0u, 1000u, 150000u, 183998u}) {
                bool intact = false;
                std::vector<intptr_t> writes;
                std::vector<uint8_t> coded =
                    EncodeWithGuard(image, c.format, flags, filler, &intact, &writes);
                EXPECT_TRUE(intact) << c.name << " filler " << filler;
                EXPECT_GE(writes.size(), 1u) << c.name << " filler " << filler;
                if (filler == 0) {
                    // Nothing reaches the write-out level between lines: the
                    // one write while the rows are coded is the full buffer,
                    // inside the last line.
                    EXPECT_EQ(writes, std::vector<intptr_t>{kOutputBufferBytes}) << c.name;
                    EXPECT_GT(coded.size(), kOutputBufferBytes) << c.name;
                    EXPECT_TRUE(coded == SpeltBusyStream(c.format, c.busyRows, flags == 1))
                        << c.name << " flags " << flags << ": " << coded.size() << " bytes";
                    reference = coded;
                    Bitmap back;
                    std::string error;
                    ASSERT_TRUE(TiffDecodeStrip(coded, width, image.height, c.coding, flags == 1,
                                                back, &error))
                        << c.name << ": " << error;
                    EXPECT_EQ(FirstDifferentRow(image, back), -1) << c.name << " flags " << flags;
                } else {
                    EXPECT_TRUE(coded == reference)
                        << c.name << " filler " << filler << " flags " << flags;
                }
            }
        }
    }
}

// More than 184000 pending bytes are written out at the start of a line,
// before it is coded; 184000 are not.
TEST(EncoderWriter, WritesOutBetweenLinesAboveTheThreshold) {
    for (uint32_t pending : {184000u, 184001u}) {
        for (int32_t format : {66, 68}) {
            TempFile file;
            EncoderState state{};
            ASSERT_EQ(EncoderOpen(nullptr, &state, format, 8, 0, file.handle), 0);
            std::memset(state.outputBuffer, 0, pending);
            state.pendingBytes = pending;
            kernel_testing::Reset();
            const uint8_t row = 0x0F;
            if (format == 66)
                EncodeGroup3Line(&state, &row);
            else
                EncodeTwoDimLine(&state, &row);
            const bool written = pending > kWriteOutThreshold;
            EXPECT_EQ(kernel_testing::CallCount(Service::WriteFile), written ? 1u : 0u) << pending;
            EXPECT_EQ(state.totalBytes, written ? static_cast<int32_t>(pending) : 0) << pending;
            EXPECT_EQ(state.pendingBytes < 100, written) << pending;
            EncoderClose(&state);
            file.Close();
        }
    }
}

// An open that cannot get its blocks reports 1; the close that follows
// writes nothing and frees what the open obtained; closing again is harmless.
TEST(EncoderWriter, FailedOpenThenCloseFreesEverything) {
    for (uint64_t failing = 1; failing <= 3; ++failing) {
        kernel_testing::Reset();
        const int64_t live = kernel_testing::LiveAllocations();
        kernel_testing::FailAllocation(failing);
        EncoderState state{};
        EXPECT_EQ(EncoderOpen(nullptr, &state, 66, 1728, 0, 5), 1) << failing;
        EXPECT_EQ(kernel_testing::LiveAllocations(), live + static_cast<int64_t>(failing - 1))
            << failing;
        EncoderClose(&state);
        EncoderClose(&state);
        EXPECT_EQ(kernel_testing::LiveAllocations(), live) << failing;
        EXPECT_EQ(kernel_testing::CallCount(Service::WriteFile), 0u) << failing;
        EXPECT_EQ(state.totalBytes, 0);
        kernel_testing::Reset();
    }
}

// The open takes both line blocks with room for a whole row's ChangeList (at
// least 100000 entries, width + 3 for wider rows), then the output buffer,
// and starts the stream by format code: an EOL for the Group 3 codes with
// EOLs, nothing otherwise; the reference line all white.
TEST(EncoderWriter, OpenSizesItsBlocksAndStartsTheStream) {
    struct Case {
        int32_t format;
        int32_t width;
        intptr_t lineBytes;
        std::vector<uint8_t> opening;
    };
    // clang-format off
    const Case cases[] = {
        {66, 1728, 400000, {0x00, 0x01}}, {67, 8, 400000, {0x00, 0x01}}, {117, 1, 400000, {0x00, 0x01}},
        {162, 99997, 400000, {}},         {68, 99998, 400004, {}},      {0, 199999, 800008, {}},
    };
    // clang-format on
    int owner = 0;
    for (const Case& c : cases) {
        TempFile file;
        kernel_testing::Reset();
        const int64_t live = kernel_testing::LiveAllocations();
        kernel_testing::SetPoisonNewBlocks(true);  // nothing reads as zero by chance
        kernel_testing::SetLogging(true);
        // Every field the open sets, even on a state left from an earlier
        // stream: a new stream always starts at line 0.
        EncoderState state;
        std::memset(&state, 0xA5, sizeof state);
        ASSERT_EQ(EncoderOpen(&owner, &state, c.format, c.width, 3, file.handle), 0) << c.format;
        kernel_testing::SetPoisonNewBlocks(false);
        std::vector<intptr_t> sizes, blocks;
        for (const kernel_testing::CallRecord& call : kernel_testing::CallLog()) {
            if (call.service != Service::AllocMemory) continue;
            sizes.push_back(call.args[0]);
            blocks.push_back(static_cast<intptr_t>(call.result));
        }
        kernel_testing::SetLogging(false);
        EXPECT_EQ(sizes, (std::vector<intptr_t>{c.lineBytes, c.lineBytes, kOutputBufferBytes}))
            << c.format;
        EXPECT_EQ(blocks, (std::vector<intptr_t>{reinterpret_cast<intptr_t>(state.referenceLine),
                                                 reinterpret_cast<intptr_t>(state.codingLine),
                                                 reinterpret_cast<intptr_t>(state.outputBuffer)}))
            << c.format;
        EXPECT_EQ(state.owner, &owner);
        EXPECT_EQ(state.formatCode, c.format);
        EXPECT_EQ(state.width, c.width);
        EXPECT_EQ(state.flags, 3u);
        EXPECT_EQ(state.output, file.handle);
        EXPECT_EQ(state.lineCount, 0u);
        EXPECT_EQ(state.totalBytes, 0);
        EXPECT_EQ(state.freeBits, 16u);
        EXPECT_EQ(state.accumulator >> 16 << 16,
                  state.accumulator);  // bits 0..15 zero between operations
        EXPECT_EQ(std::vector<int32_t>(state.referenceLine, state.referenceLine + 3),
                  (std::vector<int32_t>{0, 0, 0}));
        EXPECT_EQ(std::vector<uint8_t>(state.outputBuffer, state.outputBuffer + state.pendingBytes),
                  c.opening)
            << c.format;
        EXPECT_EQ(kernel_testing::CallCount(Service::WriteFile), 0u);
        EncoderClose(&state);
        EXPECT_EQ(kernel_testing::LiveAllocations(), live) << c.format;
        file.Close();
    }
}

// lineCount counts the lines begun by EncodeGroup3Line for 67 and 117 only.
TEST(EncoderWriter, LineCountRisesFor67And117Only) {
    const struct {
        int32_t format;
        uint32_t expected;
    } cases[] = {{66, 0}, {162, 0}, {67, 5}, {117, 5}};
    for (const auto& c : cases) {
        TempFile file;
        EncoderState state{};
        ASSERT_EQ(EncoderOpen(nullptr, &state, c.format, 8, 0, file.handle), 0);
        const uint8_t row = 0x3C;
        for (int y = 0; y < 5; ++y) EncodeGroup3Line(&state, &row);
        EXPECT_EQ(state.lineCount, c.expected) << c.format;
        EncoderClose(&state);
        file.Close();
    }
}

TEST(EncoderWriter, SecondCloseWritesNothingMore) {
    TempFile file;
    EncoderState state{};
    ASSERT_EQ(EncoderOpen(nullptr, &state, 68, 16, 0, file.handle), 0);
    EncoderClose(&state);
    kernel_testing::Reset();
    EncoderClose(&state);
    EXPECT_EQ(kernel_testing::CallCount(Service::WriteFile), 0u);
    EXPECT_EQ(kernel_testing::CallCount(Service::FreeMemory), 0u);
    EXPECT_EQ(state.totalBytes, 4);
    EXPECT_EQ(file.Close().size(), 4u);
}

// A row wider than the minimum line blocks hold (alternating pixels need one
// entry per pixel) scans and codes inside blocks sized for it.
TEST(EncoderWriter, RowsWiderThanTheMinimumLineBlocks) {
    for (int width : {16, 17, 1000, 99997, 99998, 150001, 199999}) {
        Bitmap image(width, 2);
        std::memset(image.row(0), 0x55, image.stride());
        std::memset(image.row(1), 0xAA, image.stride());
        for (int y = 0; y < 2 && width % 8; ++y)
            image.row(y)[image.stride() - 1] &= static_cast<uint8_t>(0xFF00 >> (width % 8));
        std::vector<uint8_t> coded = QfaxEncode(image, 68, 0);
        Bitmap back;
        std::string error;
        ASSERT_TRUE(TiffDecodeStrip(coded, width, 2, TiffCoding::G4, false, back, &error)) << error;
        EXPECT_EQ(FirstDifferentRow(image, back), -1) << width;
    }
}

}  // namespace
