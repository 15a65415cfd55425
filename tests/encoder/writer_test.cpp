// The output writer's buffering: write-out between lines, rows too busy for
// the buffer, failed opens and repeated closes.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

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
    int32_t handle = KernelOpenFile(path.c_str(),
                                    KERNEL_OPEN_WRITE | KERNEL_OPEN_CREATE | KERNEL_OPEN_TRUNCATE | KERNEL_OPEN_BINARY,
                                    KERNEL_PERMISSION_READ | KERNEL_PERMISSION_WRITE);
    std::vector<uint8_t> Close() {
        KernelCloseFile(handle);
        std::vector<uint8_t> bytes = ReadFileBytes(path);
        std::remove(path.c_str());
        return bytes;
    }
};

void EncodeRows(EncoderState &state, const Bitmap &image) {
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
// kept inside the buffer.
std::vector<uint8_t> EncodeWithGuard(const Bitmap &image, int32_t format, uint32_t flags, uint32_t filler,
                                     bool *guardsIntact, uint64_t *writes) {
    constexpr size_t kGuard = 4096;
    std::vector<uint8_t> guarded(kOutputBufferBytes + kGuard, 0xEE);
    TempFile file;
    EncoderState state{};
    EXPECT_EQ(EncoderOpen(nullptr, &state, format, image.width, flags, file.handle), 0);
    // Filler goes in front of what the open put there.
    std::memset(guarded.data(), 0x5A, filler);
    std::memcpy(guarded.data() + filler, state.outputBuffer, state.pendingBytes);
    state.pendingBytes += filler;
    uint8_t *kernelBlock = state.outputBuffer;
    state.outputBuffer = guarded.data();
    kernel_testing::Reset();
    EncodeRows(state, image);
    *writes = kernel_testing::CallCount(Service::WriteFile);
    *guardsIntact = true;
    for (size_t i = kOutputBufferBytes; i < guarded.size(); ++i) *guardsIntact &= guarded[i] == 0xEE;
    std::memcpy(kernelBlock, guarded.data(), state.pendingBytes);
    state.outputBuffer = kernelBlock;
    EncoderClose(&state);
    std::vector<uint8_t> bytes = file.Close();
    EXPECT_EQ(state.totalBytes, static_cast<int32_t>(bytes.size()));
    EXPECT_GE(bytes.size(), filler);
    bytes.erase(bytes.begin(), bytes.begin() + std::min<size_t>(filler, bytes.size()));
    return bytes;
}

// Rows of alternating pixels at width 60000 code to about 45000 bytes each
// (six bits per pixel pair in horizontal mode), more than the buffer keeps
// above its write-out level: the writer writes out within the line, and the
// byte stream does not depend on where those writes fall.
TEST(EncoderWriter, BusyWideRowsStayInsideTheBuffer) {
    struct Case {
        const char *name;
        int32_t format;
        TiffCoding coding;
        std::vector<bool> busyRows;  // true: 0x55 row, false: white row
    };
    const Case cases[] = {
        {"68 busy/white", 68, TiffCoding::G4, {true, false, true, false, true, false, true}},
        {"66 six busy rows", 66, TiffCoding::G3_1D, {true, true, true, true, true, true}},
    };
    const int width = 60000;
    for (const Case &c : cases) {
        Bitmap image(width, static_cast<int>(c.busyRows.size()));
        for (int y = 0; y < image.height; ++y)
            if (c.busyRows[y]) std::memset(image.row(y), 0x55, image.stride());
        for (uint32_t flags : {0u, 1u}) {
            std::vector<uint8_t> reference;
            for (uint32_t filler : {0u, 1000u, 150000u, 183998u}) {
                bool intact = false;
                uint64_t writes = 0;
                std::vector<uint8_t> coded = EncodeWithGuard(image, c.format, flags, filler, &intact, &writes);
                EXPECT_TRUE(intact) << c.name << " filler " << filler;
                EXPECT_GE(writes, 1u) << c.name << " filler " << filler;
                if (filler == 0) {
                    EXPECT_GT(coded.size(), kOutputBufferBytes) << c.name;
                    reference = coded;
                    Bitmap back;
                    std::string error;
                    ASSERT_TRUE(TiffDecodeStrip(coded, width, image.height, c.coding, flags == 1, back, &error))
                        << c.name << ": " << error;
                    EXPECT_EQ(FirstDifferentRow(image, back), -1) << c.name << " flags " << flags;
                } else {
                    EXPECT_TRUE(coded == reference) << c.name << " filler " << filler << " flags " << flags;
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
        EXPECT_EQ(kernel_testing::LiveAllocations(), live + static_cast<int64_t>(failing - 1)) << failing;
        EncoderClose(&state);
        EncoderClose(&state);
        EXPECT_EQ(kernel_testing::LiveAllocations(), live) << failing;
        EXPECT_EQ(kernel_testing::CallCount(Service::WriteFile), 0u) << failing;
        EXPECT_EQ(state.totalBytes, 0);
        kernel_testing::Reset();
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
    for (int width : {16, 17, 1000, 99997, 99998, 150001}) {
        Bitmap image(width, 2);
        std::memset(image.row(0), 0x55, image.stride());
        std::memset(image.row(1), 0xAA, image.stride());
        for (int y = 0; y < 2 && width % 8; ++y) image.row(y)[image.stride() - 1] &= static_cast<uint8_t>(0xFF00 >> (width % 8));
        std::vector<uint8_t> coded = QfaxEncode(image, 68, 0);
        Bitmap back;
        std::string error;
        ASSERT_TRUE(TiffDecodeStrip(coded, width, 2, TiffCoding::G4, false, back, &error)) << error;
        EXPECT_EQ(FirstDifferentRow(image, back), -1) << width;
    }
}

}  // namespace
