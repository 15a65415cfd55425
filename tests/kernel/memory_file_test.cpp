// Memory files: mode 4 reads the caller's block, mode 8 writes into it and
// never past its end, and closing reports the final size.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "qfax/kernel.h"
#include "tests/support/kernel_fixture.h"

namespace {

using qfax::test::KernelFixture;

// Tests that open a stream successfully get two handles: the file handle carries reads, writes and
// seeks, and the memory handle is the one that closes. The class adds nothing to the fixture; it
// only groups the tests without a table, while the write and refusal tables need classes that also
// carry a parameter.
class MemoryFileTest : public KernelFixture {};

TEST_F(MemoryFileTest, ReadModeDeliversTheBlockThenEnd) {
    const uint8_t data[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    int32_t memory = 0, file = 0;
    // The last two arguments depend on the mode: reading takes the address and then the size,
    // writing takes the size and then the address.
    ASSERT_EQ(KernelOpenMemoryFile(&memory, &file, KERNEL_MEMORY_READ,
                                   reinterpret_cast<intptr_t>(data), 10),
              1);
    EXPECT_NE(memory, -1);
    EXPECT_NE(file, -1);
    uint8_t got[8] = {};
    // Ten bytes come out as 4, then the 6 that are left although 8 were asked for, then 0.
    // Reaching the end is not an error, which would be -1.
    EXPECT_EQ(KernelReadFile(file, got, 4), 4);
    EXPECT_EQ(0, std::memcmp(got, data, 4));
    EXPECT_EQ(KernelReadFile(file, got, 8), 6);  // a short read only at the end
    EXPECT_EQ(0, std::memcmp(got, data + 4, 6));
    EXPECT_EQ(KernelReadFile(file, got, 8), 0);
    // The last argument picks the origin: 0 is the start, 1 the current position, 2 the end. So
    // the position goes to 3, to 3 + 2 = 5, then to 10 - 1 = 9, which leaves a single byte with
    // the value 9.
    EXPECT_EQ(KernelSeekFile(file, 3, 0), 3);
    EXPECT_EQ(KernelSeekFile(file, 2, 1), 5);
    EXPECT_EQ(KernelSeekFile(file, -1, 2), 9);
    EXPECT_EQ(KernelReadFile(file, got, 8), 1);
    EXPECT_EQ(got[0], 9);
    EXPECT_EQ(KernelWriteFile(file, data, 1), -1);  // the caller's block is only read
    // The memory handle closes, the file handle does not.
    EXPECT_EQ(KernelCloseFile(file), -1);
    // The memory close refuses a file handle as well. Neither refusal may end the stream, because
    // the proper close below still has to report 10.
    EXPECT_EQ(KernelCloseMemoryFile(file, nullptr, nullptr), -1);
    uint32_t finalSize = 0;
    // A marker that is never dereferenced. Closing a read stream must leave the caller's pointer
    // as it was.
    void* block = reinterpret_cast<void*>(0x1234);
    EXPECT_EQ(KernelCloseMemoryFile(memory, &finalSize, &block), 10);
    EXPECT_EQ(finalSize, 10u);
    EXPECT_EQ(block, reinterpret_cast<void*>(0x1234));
    EXPECT_EQ(KernelCloseMemoryFile(memory, nullptr, nullptr), -1);  // already closed
    // The file handle was never closed by itself; it stopped working when its memory handle was
    // closed.
    EXPECT_EQ(KernelReadFile(file, got, 1), -1);
}

TEST_F(MemoryFileTest, EmptyReadStream) {
    int32_t memory = 0, file = 0;
    // A null address is accepted here because the size is 0. The refusal table below has the same
    // address with size 4.
    ASSERT_EQ(KernelOpenMemoryFile(&memory, &file, KERNEL_MEMORY_READ, 0, 0), 1);
    uint8_t got[4];
    EXPECT_EQ(KernelReadFile(file, got, 4), 0);
    // Starts at 99 so that the 0 can only come from the close.
    uint32_t finalSize = 99;
    KernelCloseMemoryFile(memory, &finalSize, nullptr);
    EXPECT_EQ(finalSize, 0u);
}

// Mode 8 over a block of 16 bytes inside guard bytes: each case writes the
// chunks in turn and seeks where asked.
struct WriteCase {
    const char* name;
    std::vector<int> chunks;  // byte counts, each a run of the next values
    // Smaller than the chunk where the block ends inside it: chunks of 10 and 7 into 16 bytes
    // store 10 and then 6.
    std::vector<int> stored;  // what each write reports
    uint32_t finalSize;       // larger of 16 and what all writes needed
    // With -1 there is no seek. Otherwise the target may leave a gap, lie past the block or go
    // back over bytes already stored.
    int seekBeforeLast = -1;  // absolute position before the last chunk
};

class MemoryWriteTest : public KernelFixture, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(MemoryWriteTest, StoresWhatFitsAndReportsTheNeededSize) {
    const WriteCase& c = GetParam();
    constexpr int kGuard = 32, kSize = 16;
    // One fill value covers both guards and the block, so a stray write shows up on either side.
    std::vector<uint8_t> area(kGuard + kSize + kGuard, 0xEE);
    uint8_t* block = area.data() + kGuard;
    int32_t memory = 0, file = 0;
    ASSERT_EQ(KernelOpenMemoryFile(&memory, &file, KERNEL_MEMORY_WRITE, kSize,
                                   reinterpret_cast<intptr_t>(block)),
              1);
    // Taken before the first write, so bytes that no write reaches must keep 0xEE. In "fits" 5 + 6
    // = 11 bytes are written and the last 5 stay as they were.
    std::vector<uint8_t> expected(block, block + kSize);
    // The values run on from chunk to chunk, so a chunk stored at the wrong place is noticed. The
    // longest case uses 160 of them, so none repeats within a case.
    uint8_t value = 1;
    int64_t position = 0;
    for (size_t i = 0; i < c.chunks.size(); ++i) {
        if (i + 1 == c.chunks.size() && c.seekBeforeLast >= 0) {
            ASSERT_EQ(KernelSeekFile(file, c.seekBeforeLast, 0), c.seekBeforeLast);
            // Only a forward seek leaves a gap. From 4 to 8 bytes 4 to 7 become zero; from 4 to 20
            // the zeros stop at the block's end, byte 15; from 12 back to 3 the loop does not run.
            for (int64_t p = position; p < c.seekBeforeLast && p < kSize; ++p)
                expected[p] = 0;  // a gap reads as zeros, as in a file
            position = c.seekBeforeLast;
        }
        std::vector<uint8_t> bytes(c.chunks[i]);
        for (uint8_t& b : bytes) b = value++;
        EXPECT_EQ(KernelWriteFile(file, bytes.data(), c.chunks[i]), c.stored[i]) << "write " << i;
        // The position moves on by the whole chunk, including bytes that found no room, because
        // later chunks are placed after them.
        for (int k = 0; k < c.chunks[i]; ++k, ++position)
            if (position < kSize) expected[position] = bytes[k];
    }
    uint32_t finalSize = 0;
    void* address = block;
    // The return value and finalSize carry the same number. For chunks of 10, 100 and 50 it is
    // 160, though only 16 bytes were stored.
    EXPECT_EQ(KernelCloseMemoryFile(memory, &finalSize, &address),
              static_cast<int32_t>(c.finalSize));
    EXPECT_EQ(finalSize, c.finalSize);
    EXPECT_EQ(address, block);
    EXPECT_EQ(std::vector<uint8_t>(block, block + kSize), expected);
    for (int i = 0; i < kGuard; ++i) {
        EXPECT_EQ(area[i], 0xEE) << "guard before, byte " << i;
        EXPECT_EQ(area[kGuard + kSize + i], 0xEE) << "guard after, byte " << i;
    }
}

// In "seekPastEnd" the second chunk starts at 20, so nothing is stored, yet the size needed
// becomes 20 + 3 = 23. In "seekBackOverwrites" the writes reach only 12, so the block's own 16 is
// reported.
INSTANTIATE_TEST_SUITE_P(
    Cases, MemoryWriteTest,
    ::testing::Values(WriteCase{"nothing", {}, {}, 16}, WriteCase{"fits", {5, 6}, {5, 6}, 16},
                      WriteCase{"exactly", {16}, {16}, 16},
                      WriteCase{"zeroCount", {16, 0}, {16, 0}, 16},
                      WriteCase{"oneOver", {10, 7}, {10, 6}, 17},
                      WriteCase{"wayOver", {10, 100, 50}, {10, 6, 0}, 160},
                      WriteCase{"seekPastEnd", {4, 3}, {4, 0}, 23, 20},
                      WriteCase{"seekIntoGap", {4, 4}, {4, 4}, 16, 8},
                      WriteCase{"seekBackOverwrites", {12, 2}, {12, 2}, 16, 3}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MemoryFileTest, WriteStreamReadsBackWhatWasStored) {
    uint8_t block[8] = {};
    int32_t memory = 0, file = 0;
    ASSERT_EQ(KernelOpenMemoryFile(&memory, &file, KERNEL_MEMORY_WRITE, 8,
                                   reinterpret_cast<intptr_t>(block)),
              1);
    const uint8_t bytes[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    EXPECT_EQ(KernelWriteFile(file, bytes, 12), 8);
    EXPECT_EQ(KernelSeekFile(file, 0, 1), 12);  // the position went on by the whole count
    // The end used as a seek origin is the size needed, 12, not the block's 8 bytes.
    EXPECT_EQ(KernelSeekFile(file, 0, 2), 12);
    EXPECT_EQ(KernelSeekFile(file, 6, 0), 6);
    uint8_t got[8] = {};
    // Reads stop at the block's end even though the stream counts 12 bytes: from position 6 only
    // bytes 6 and 7 can be delivered.
    EXPECT_EQ(KernelReadFile(file, got, 8), 2);
    EXPECT_EQ(got[0], 7);
    EXPECT_EQ(got[1], 8);
    KernelCloseMemoryFile(memory, nullptr, nullptr);
}

struct OpenCase {
    const char* name;
    int32_t mode;
    bool nullBlock;
    intptr_t size;
    // Only the memory handle's pointer becomes null; the file handle's stays valid.
    bool nullHandles;
};

class MemoryOpenRefusalTest : public KernelFixture,
                              public ::testing::WithParamInterface<OpenCase> {};

TEST_P(MemoryOpenRefusalTest, RefusedWithHandlesMinusOne) {
    const OpenCase& c = GetParam();
    uint8_t block[4];
    intptr_t address = c.nullBlock ? 0 : reinterpret_cast<intptr_t>(block);
    // Puts address and size in the order the mode expects, so that a case fails for its own reason
    // and not for swapped arguments. Modes other than write use the read order.
    intptr_t first = c.mode == KERNEL_MEMORY_WRITE ? c.size : address;
    intptr_t second = c.mode == KERNEL_MEMORY_WRITE ? address : c.size;
    // Starting at 7 proves that the refused call itself stored -1.
    int32_t memory = 7, file = 7;
    int32_t result = c.nullHandles ? KernelOpenMemoryFile(nullptr, &file, c.mode, first, second)
                                   : KernelOpenMemoryFile(&memory, &file, c.mode, first, second);
    EXPECT_NE(result, 1);
    EXPECT_EQ(file, -1);
    if (!c.nullHandles) {
        EXPECT_EQ(memory, -1);
    }
    // A refused open must not leave a half-made stream behind in the kernel's count.
    EXPECT_EQ(kernel_testing::OpenMemoryFiles(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MemoryOpenRefusalTest,
    ::testing::Values(OpenCase{"readNullBlock", KERNEL_MEMORY_READ, true, 4, false},
                      OpenCase{"writeNullBlock", KERNEL_MEMORY_WRITE, true, 4, false},
                      OpenCase{"readNegativeSize", KERNEL_MEMORY_READ, false, -1, false},
                      OpenCase{"writeNegativeSize", KERNEL_MEMORY_WRITE, false, -4, false},
                      OpenCase{"sizeAbove32Bits", KERNEL_MEMORY_READ, false,
                               static_cast<intptr_t>(1) << 32, false},
                      OpenCase{"modeZero", 0, false, 4, false},
                      OpenCase{"modeReadAndWrite", 12, false, 4, false},
                      OpenCase{"modeTwo", 2, false, 4, false},
                      OpenCase{"nullMemoryHandle", KERNEL_MEMORY_READ, false, 4, true}),
    [](const auto& info) { return std::string(info.param.name); });

// With no block at all a caller can measure first: the 5 bytes are counted but not stored, and the
// close tells how large a block would be needed.
TEST_F(MemoryFileTest, NullBlockOfSizeZeroWritesNothingAndCountsTheNeed) {
    int32_t memory = 0, file = 0;
    ASSERT_EQ(KernelOpenMemoryFile(&memory, &file, KERNEL_MEMORY_WRITE, 0, 0), 1);
    const uint8_t bytes[5] = {};
    EXPECT_EQ(KernelWriteFile(file, bytes, 5), 0);
    uint32_t finalSize = 0;
    KernelCloseMemoryFile(memory, &finalSize, nullptr);
    EXPECT_EQ(finalSize, 5u);
}

TEST_F(MemoryFileTest, SeekRefusesPositionsOutsideZeroTo2Pow31Minus1) {
    uint8_t block[4] = {};
    int32_t memory = 0, file = 0;
    ASSERT_EQ(KernelOpenMemoryFile(&memory, &file, KERNEL_MEMORY_READ,
                                   reinterpret_cast<intptr_t>(block), 4),
              1);
    EXPECT_EQ(KernelSeekFile(file, -1, 0), -1);
    // A position far past the 4-byte block is allowed, up to the largest signed 32-bit value. One
    // step more is refused.
    EXPECT_EQ(KernelSeekFile(file, 0x7FFFFFFF, 0), 0x7FFFFFFF);
    EXPECT_EQ(KernelSeekFile(file, 1, 1), -1);
    EXPECT_EQ(KernelSeekFile(file, 0, 1), 0x7FFFFFFF);  // a refused seek does not move
    // Counted from the end this would be 4 + 0x7FFFFFFF, which is above the limit. The next call
    // fails because there is no origin 3.
    EXPECT_EQ(KernelSeekFile(file, 0x7FFFFFFF, 2), -1);
    EXPECT_EQ(KernelSeekFile(file, 0, 3), -1);
    KernelCloseMemoryFile(memory, nullptr, nullptr);
}

}  // namespace
