// Files: the open-flag mapping, created-file permissions, refused flags, the
// read and write loops and seeking.
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "qfax/kernel.h"
#include "tests/support/images.h"
#include "tests/support/kernel_fixture.h"

namespace {

using qfax::test::KernelFixture;
using qfax::test::ReadFileBytes;
using qfax::test::TempPath;
using qfax::test::WriteFileBytes;

// Longer than kNew on purpose: after a write at offset 0 the tail "data" survives unless the open
// truncated the file, so the two outcomes can be told apart.
const std::vector<uint8_t> kOld = {'o', 'l', 'd', 'd', 'a', 't', 'a'};
const std::vector<uint8_t> kNew = {'N', 'E', 'W'};

// One open and what must follow from it. When opens is false, the fields canRead, canWrite and
// after are not looked at; when canWrite is false, after is not looked at, which is why such rows
// leave it empty.
struct FlagCase {
    const char* name;
    int32_t flags;
    int32_t permission;
    bool exists;  // the file is there before the open, holding kOld
    bool opens;
    bool canRead;
    bool canWrite;
    std::vector<uint8_t> after;  // the file after writing kNew (when canWrite)
};

class OpenFlagTest : public KernelFixture, public ::testing::WithParamInterface<FlagCase> {};

// Probes the handle instead of inspecting its flags: a one-byte read shows read access, a
// three-byte write shows write access, and the final content shows whether the open truncated,
// appended or overwrote.
TEST_P(OpenFlagTest, MapsToThePosixOpen) {
    const FlagCase& c = GetParam();
    std::string path = TempPath(".bin");
    if (c.exists) {
        ASSERT_TRUE(WriteFileBytes(path, kOld));
    }
    // For rows with exists false the path must not name a file yet, or the missing-file rows would
    // open something.
    int32_t handle = KernelOpenFile(path.c_str(), c.flags, c.permission);
    if (!c.opens) {
        EXPECT_EQ(handle, -1);
        EXPECT_EQ(kernel_testing::OpenFiles(), 0);
        // A refused open must not have touched the file. This matters for a row such as 0x200,
        // where a truncation done before the refusal would leave the file empty.
        if (c.exists) {
            EXPECT_EQ(ReadFileBytes(path), kOld);
        }
        std::remove(path.c_str());
        return;
    }
    ASSERT_NE(handle, -1);
    uint8_t byte;
    // The test is >= 0 and not == 1 because a new or truncated file is empty and a permitted read
    // then returns 0. Only -1 means that the handle cannot read.
    EXPECT_EQ(KernelReadFile(handle, &byte, 1) >= 0, c.canRead);
    // Takes back the byte the probe consumed. Without it kNew would land at offset 1 and an
    // existing file would end as "oNEWata". Write-only handles skip this, since their refused read
    // moved nothing.
    if (c.canRead) KernelSeekFile(handle, 0, 0);
    EXPECT_EQ(KernelWriteFile(handle, kNew.data(), 3), c.canWrite ? 3 : -1);
    EXPECT_EQ(KernelCloseFile(handle), 1);
    // Compared after the close, through a separate read of the path, so the check covers what
    // reached the file and not what the handle reports.
    if (c.canWrite) {
        EXPECT_EQ(ReadFileBytes(path), c.after);
    }
    std::remove(path.c_str());
}

// Three bytes written at offset 0 of the seven old ones: "old" is replaced and "data" stays.
const std::vector<uint8_t> kNewOverOld = {'N', 'E', 'W', 'd', 'a', 't', 'a'};
// An appending handle writes at the end although its position was never moved there: 7 old bytes
// and 3 new ones make 10.
const std::vector<uint8_t> kOldThenNew = {'o', 'l', 'd', 'd', 'a', 't', 'a', 'N', 'E', 'W'};

// The flags are sums of bits. The low two choose the access (0 read, 1 write, 2 both), 0x8
// appends, 0x100 creates, 0x200 truncates, and 0x400 refuses an existing file, but only together
// with 0x100. So 0x502 is 0x400 + 0x100 + 0x2 and fails on an existing file, while 0x402 lacks
// 0x100 and opens it as 0x2 would.
INSTANTIATE_TEST_SUITE_P(
    Cases, OpenFlagTest,
    ::testing::Values(
        FlagCase{"readExisting", 0x0, 0x100, true, true, true, false, {}},
        FlagCase{"readMissing", 0x0, 0x100, false, false, false, false, {}},
        FlagCase{"writeOnly", 0x1, 0x80, true, true, false, true, kNewOverOld},
        // 0x102 creates when missing and keeps the rest of a longer file.
        FlagCase{"readWriteCreateExisting", 0x102, 0x80, true, true, true, true, kNewOverOld},
        FlagCase{"readWriteCreateMissing", 0x102, 0x80, false, true, true, true, kNew},
        FlagCase{"truncate", 0x302, 0x80, true, true, true, true, kNew},
        FlagCase{"createExclusiveMissing", 0x502, 0x80, false, true, true, true, kNew},
        FlagCase{"createExclusiveExisting", 0x502, 0x80, true, false, false, false, {}},
        FlagCase{"exclusiveWithoutCreate", 0x402, 0x80, true, true, true, true, kNewOverOld},
        FlagCase{"append", 0x109, 0x80, true, true, false, true, kOldThenNew},
        FlagCase{"textAndBinaryIgnored", 0xC102, 0x80, true, true, true, true, kNewOverOld},
        FlagCase{"writeWithoutCreateMissing", 0x2, 0x80, false, false, false, false, {}},
        // Refused: access mode 3, unknown bits, truncating a read-only open,
        // unknown permission bits.
        FlagCase{"accessModeThree", 0x3, 0x100, true, false, false, false, {}},
        FlagCase{"unknownBit0x10", 0x12, 0x80, true, false, false, false, {}},
        FlagCase{"unknownBit0x40", 0x102 | 0x40, 0x80, true, false, false, false, {}},
        FlagCase{"unknownBit0x1000", 0x1102, 0x80, true, false, false, false, {}},
        FlagCase{"unknownHighBit",
                 static_cast<int32_t>(0x80000000u),
                 0x100,
                 true,
                 false,
                 false,
                 false,
                 {}},
        FlagCase{"truncateReadOnly", 0x200, 0x100, true, false, false, false, {}},
        FlagCase{"unknownPermission", 0x0, 0x4, true, false, false, false, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Pairs a permission argument with the mode the new file must get. Only the 0x80 bit changes the
// mode, adding the write bits; the read bits are there in all four cases, even for permission 0.
struct PermissionCase {
    const char* name;
    int32_t permission;
    mode_t mode;  // before the umask
};

class CreatedPermissionTest : public KernelFixture,
                              public ::testing::WithParamInterface<PermissionCase> {};

// Creates a file through KernelOpenFile, then asks the system for its mode. The path has to be
// missing beforehand, because a permission takes effect only when the open creates the file.
TEST_P(CreatedPermissionTest, OwnerCanAlwaysRead) {
    const PermissionCase& c = GetParam();
    // The umask can be read only by setting it, so it is set to 0 and put back at once. It belongs
    // to the whole process, so no file should be created between the two calls.
    mode_t mask = ::umask(0);
    ::umask(mask);
    std::string path = TempPath(".bin");
    int32_t handle = KernelOpenFile(path.c_str(), 0x102, c.permission);
    ASSERT_NE(handle, -1);
    // The new file is writable through this handle whatever its permission.
    EXPECT_EQ(KernelWriteFile(handle, kNew.data(), 3), 3);
    KernelCloseFile(handle);
    struct stat info;
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The mask 0777 drops the file type bits that st_mode also carries. With a umask of 022, for
    // example, 0666 is expected as 0644 and 0444 stays 0444.
    EXPECT_EQ(info.st_mode & 0777, c.mode & ~mask);
    std::remove(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(Cases, CreatedPermissionTest,
                         ::testing::Values(PermissionCase{"write", 0x80, 0666},
                                           PermissionCase{"readAndWrite", 0x180, 0666},
                                           PermissionCase{"read", 0x100, 0444},
                                           PermissionCase{"none", 0x0, 0444}),
                         [](const auto& info) { return std::string(info.param.name); });

// Linux itself lets a directory be opened for reading, so the -1 for "/tmp" shows a refusal that
// goes beyond what the system call would report.
TEST_F(KernelFixture, OpenRefusesNullNamesAndFolders) {
    EXPECT_EQ(KernelOpenFile(nullptr, 0, 0x100), -1);
    EXPECT_EQ(KernelOpenFile("", 0, 0x100), -1);
    EXPECT_EQ(KernelOpenFile("/tmp", 0, 0x100), -1);
}

// The descriptor behind the only open file of the process that names path.
int DescriptorOf(const std::string& path) {
    char real[PATH_MAX];
    // The links under /proc/self/fd hold resolved paths, so the path is resolved too before
    // comparing. A path that no longer exists cannot be resolved and gives -1, the same answer as
    // "not open".
    if (!::realpath(path.c_str(), real)) return -1;
    // Looks at descriptors 0 to 1023 only; a file open under a higher number is reported as not
    // found.
    for (int fd = 0; fd < 1024; ++fd) {
        char target[PATH_MAX];
        std::string link = "/proc/self/fd/" + std::to_string(fd);
        ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
        // readlink adds no terminating zero, so the string is built from the returned length. For
        // a number that is not open readlink returns -1, and the loop goes on.
        if (n > 0 && std::string(target, static_cast<size_t>(n)) == real) return fd;
    }
    return -1;
}

// Does not assume that a handle is a descriptor: the descriptor is looked up by the file's name,
// and its flags are then read from the system.
TEST_F(KernelFixture, OpenSetsCloseOnExec) {
    std::string path = TempPath(".bin");
    ASSERT_TRUE(WriteFileBytes(path, kOld));
    int32_t handle = KernelOpenFile(path.c_str(), 0, 0x100);
    ASSERT_NE(handle, -1);
    int fd = DescriptorOf(path);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
    EXPECT_EQ(KernelCloseFile(handle), 1);
    // Shows that the descriptor itself was closed, not just the handle forgotten. The file must
    // still exist here, since DescriptorOf returns -1 for a removed path whether it is open or
    // not.
    EXPECT_EQ(DescriptorOf(path), -1);
    // The handle ended with the first close, so a second close of the same number is refused.
    EXPECT_EQ(KernelCloseFile(handle), -1);
    std::remove(path.c_str());
}

TEST_F(KernelFixture, ReadLoopsUntilCountOrEnd) {
    // A pipe delivers what its writer has written so far: one read call of
    // the kernel gathers all the pieces.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // KernelOpenFile takes a name, so the pipe is reached through its /proc entry. Opening that
    // entry gives a second descriptor for the read end, which is why fds[0] must stay open until
    // the open is done and can be closed after it.
    std::string name = "/proc/self/fd/" + std::to_string(fds[0]);
    int32_t handle = KernelOpenFile(name.c_str(), 0, 0x100);
    ASSERT_NE(handle, -1);
    ::close(fds[0]);
    // Writes 5 pieces of 100 bytes and then closes the write end. That close is what lets the
    // reader see an end after 500 bytes; with the write end still open, the second read would wait
    // for more.
    std::thread writer([fd = fds[1]] {
        for (uint8_t piece = 0; piece < 5; ++piece) {
            uint8_t bytes[100];
            // The cast wraps at 256, so the byte at stream offset k is k mod 256: piece 2, index
            // 56 gives 256 and is stored as 0. The check after the read uses the same rule.
            for (int i = 0; i < 100; ++i) bytes[i] = static_cast<uint8_t>(piece * 100 + i);
            EXPECT_EQ(::write(fd, bytes, sizeof bytes), 100);
            // The pause makes the pieces arrive apart, so that a kernel read which stopped after
            // one system read would return too little.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ::close(fd);
    });
    std::vector<uint8_t> got(300);
    // Needs at least three pieces, so a result of 300 shows that the call went on reading after
    // the first short delivery.
    EXPECT_EQ(KernelReadFile(handle, got.data(), 300), 300);
    for (int i = 0; i < 300; ++i) ASSERT_EQ(got[i], static_cast<uint8_t>(i));
    EXPECT_EQ(KernelReadFile(handle, got.data(), 300), 200);  // short only at the end
    // The end of the pipe is reported as 0, not as an error, once the remaining 200 bytes are
    // gone.
    EXPECT_EQ(KernelReadFile(handle, got.data(), 300), 0);
    writer.join();
    KernelCloseFile(handle);
}

TEST_F(KernelFixture, NoLockIsHeldWhileAReadWaits) {
    // One thread waits in KernelReadFile on a pipe that has no data yet;
    // meanwhile this thread opens, reads and closes other handles. Were the
    // handle table locked during the read, they would wait for it: the pipe
    // gets its byte when they are done, or after two seconds at the latest.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::string name = "/proc/self/fd/" + std::to_string(fds[0]);
    int32_t pipeHandle = KernelOpenFile(name.c_str(), 0, 0x100);
    ASSERT_NE(pipeHandle, -1);
    ::close(fds[0]);
    // Atomic because the reader thread sets it while the main thread may be looking at it.
    std::atomic<bool> readEnded{false};
    std::thread reader([&] {
        uint8_t byte = 0;
        EXPECT_EQ(KernelReadFile(pipeHandle, &byte, 1), 1);
        readEnded = true;
    });
    std::mutex mutex;
    std::condition_variable othersDone;
    bool done = false;
    std::thread writer([&] {
        std::unique_lock<std::mutex> lock(mutex);
        // The predicate guards against spurious wakeups and against a notify that came before the
        // wait. If done stays false for two seconds, the byte is written anyway, so a locked
        // handle table makes the test fail instead of hang.
        othersDone.wait_for(lock, std::chrono::seconds(2), [&] { return done; });
        const uint8_t byte = 7;
        EXPECT_EQ(::write(fds[1], &byte, 1), 1);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the reader is waiting
    std::string path = TempPath(".bin");
    ASSERT_TRUE(WriteFileBytes(path, kOld));
    int32_t other = KernelOpenFile(path.c_str(), 0, 0x100);
    EXPECT_NE(other, -1);
    uint8_t bytes[16];
    // Asks for 16 bytes of a 7-byte file: the count stops at the end of the file.
    EXPECT_EQ(KernelReadFile(other, bytes, 16), static_cast<int32_t>(kOld.size()));
    EXPECT_EQ(KernelCloseFile(other), 1);
    int32_t memory = 0, stream = 0;
    EXPECT_EQ(KernelOpenMemoryFile(&memory, &stream, KERNEL_MEMORY_READ,
                                   reinterpret_cast<intptr_t>(bytes), 16),
              1);
    // Closing a memory file opened for reading returns its length, 16, though nothing was read
    // from it.
    EXPECT_EQ(KernelCloseMemoryFile(memory, nullptr, nullptr), 16);
    // Must come before done is set, because after that the writer may release the reader at any
    // time. If the calls above had been blocked, the two seconds would have passed, the byte would
    // have arrived and readEnded would be true.
    EXPECT_FALSE(readEnded) << "the other handles waited for the read";
    {
        // Changing done under the mutex keeps the writer from testing the predicate, finding it
        // false and then going to sleep past the notify.
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
    }
    othersDone.notify_one();
    // The writer is joined first because the reader's call ends only when the writer's byte
    // arrives. The write end stays open until both are done.
    writer.join();
    reader.join();
    ::close(fds[1]);
    EXPECT_EQ(KernelCloseFile(pipeHandle), 1);
    std::remove(path.c_str());
}

TEST_F(KernelFixture, WriteReportsWhatWentOutBeforeAFailure) {
    // A file size limit makes the system write stop part way and then fail:
    // the bytes that went out are reported, and -1 only when none did.
    std::string path = TempPath(".bin");
    int32_t handle = KernelOpenFile(path.c_str(), 0x302, 0x80);
    ASSERT_NE(handle, -1);
    struct rlimit before;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    // By default SIGXFSZ ends the process when a write passes the limit. Ignored, it leaves the
    // write to fail with an error, which is the case wanted here.
    void (*oldHandler)(int) = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = before;
    // Lowers only the soft limit. The hard limit stays as it was, so the old soft limit can be set
    // again without privileges.
    limited.rlim_cur = 1000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    std::vector<uint8_t> bytes(3000, 0x5A);
    // The system takes 1000 of the 3000 bytes, then refuses the other 2000; the partial count wins
    // over the error.
    const int32_t first = KernelWriteFile(handle, bytes.data(), 3000);
    // The file already stands at the limit, so not one of these 10 bytes can go out and the result
    // is -1. Both results are kept and checked later, because the limit covers the whole process,
    // including files that gtest may write.
    const int32_t second = KernelWriteFile(handle, bytes.data(), 10);
    ::setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(first, 1000);
    EXPECT_EQ(second, -1);
    KernelCloseFile(handle);
    EXPECT_EQ(ReadFileBytes(path), std::vector<uint8_t>(1000, 0x5A));
    std::remove(path.c_str());
}

// A count of 0 succeeds even with a null buffer; a null buffer with a positive count, a negative
// count and a handle that is not open are each refused with -1.
TEST_F(KernelFixture, ReadAndWriteRefusals) {
    std::string path = TempPath(".bin");
    int32_t handle = KernelOpenFile(path.c_str(), 0x302, 0x80);
    ASSERT_NE(handle, -1);
    uint8_t byte = 0;
    EXPECT_EQ(KernelWriteFile(handle, &byte, 0), 0);
    EXPECT_EQ(KernelWriteFile(handle, nullptr, 0), 0);
    EXPECT_EQ(KernelWriteFile(handle, nullptr, 1), -1);
    EXPECT_EQ(KernelWriteFile(handle, &byte, -1), -1);
    // The file was opened with 0x302 and nothing has been written, so a valid read gives 0, unlike
    // the -1 of the refusals below.
    EXPECT_EQ(KernelReadFile(handle, &byte, 1), 0);  // empty file: the end
    EXPECT_EQ(KernelReadFile(handle, nullptr, 1), -1);
    EXPECT_EQ(KernelReadFile(handle, &byte, -1), -1);
    EXPECT_EQ(KernelReadFile(-1, &byte, 1), -1);
    EXPECT_EQ(KernelReadFile(handle + 1000, &byte, 1), -1);
    EXPECT_EQ(KernelWriteFile(-1, &byte, 1), -1);
    KernelCloseFile(handle);
    // The refused and the zero-length writes must have left nothing in the file.
    EXPECT_EQ(ReadFileBytes(path).size(), 0u);
    std::remove(path.c_str());
}

TEST_F(KernelFixture, SeekOriginsAndTheSignedLimit) {
    std::string path = TempPath(".bin");
    int32_t handle = KernelOpenFile(path.c_str(), 0x302, 0x80);
    ASSERT_NE(handle, -1);
    std::vector<uint8_t> bytes(100);
    for (int i = 0; i < 100; ++i) bytes[i] = static_cast<uint8_t>(i);
    ASSERT_EQ(KernelWriteFile(handle, bytes.data(), 100), 100);
    // The steps run in order on one handle, so each starts where the last successful one ended. 10
    // plus 5 gives 15; minus 20 would give -5 and is refused, and {0, 1} still reports 15. From
    // the end, 100 - 1 gives 99. A position past the end is allowed up to 0x7FFFFFFF, the largest
    // int32_t; one more is refused. Origins other than 0, 1 and 2 are refused.
    struct Step {
        int32_t offset, origin, result;
    };
    // clang-format off
    const Step steps[] = {
        {10, 0, 10},  {5, 1, 15},          {-20, 1, -1},  {0, 1, 15}, {-1, 2, 99}, {0, 2, 100},
        {-1, 0, -1},  {0x7FFFFFFF, 0, 0x7FFFFFFF}, {1, 1, -1}, {0, 1, 0x7FFFFFFF},
        {0x7FFFFFFF, 2, -1}, {0, 3, -1}, {0, -1, -1}, {42, 0, 42},
    };
    // clang-format on
    for (const Step& s : steps)
        EXPECT_EQ(KernelSeekFile(handle, s.offset, s.origin), s.result)
            << "offset " << s.offset << " origin " << s.origin;
    uint8_t byte = 0;
    EXPECT_EQ(KernelReadFile(handle, &byte, 1), 1);
    // Every byte holds its own offset, so reading 42 proves that the last step really moved the
    // position and did not just report it.
    EXPECT_EQ(byte, 42);
    EXPECT_EQ(KernelSeekFile(-1, 0, 0), -1);
    KernelCloseFile(handle);

    // A file longer than 2^31 - 1 bytes: its end cannot be reported.
    ASSERT_EQ(::truncate(path.c_str(), 0x80000010LL), 0);
    // The truncate has extended the file to 0x80000010 bytes, 16 more than 2^31, without writing
    // them. The fresh handle starts at offset 0 of this longer file.
    handle = KernelOpenFile(path.c_str(), 0, 0x100);
    ASSERT_NE(handle, -1);
    EXPECT_EQ(KernelSeekFile(handle, 0, 2), -1);
    // 0x80000010 - 0x11 is 0x7FFFFFFF, the largest position that can be reported. The sum must
    // therefore be made in more than 32 bits, and only its result held against the limit.
    EXPECT_EQ(KernelSeekFile(handle, -0x11, 2), 0x7FFFFFFF);
    KernelCloseFile(handle);
    std::remove(path.c_str());
}

TEST_F(KernelFixture, HandlesOfFilesAndMemoryFilesDiffer) {
    std::string path = TempPath(".bin");
    ASSERT_TRUE(WriteFileBytes(path, kOld));
    uint8_t block[4] = {};
    int32_t memory = 0, stream = 0;
    ASSERT_EQ(KernelOpenMemoryFile(&memory, &stream, KERNEL_MEMORY_READ,
                                   reinterpret_cast<intptr_t>(block), 4),
              1);
    int32_t file = KernelOpenFile(path.c_str(), 0, 0x100);
    ASSERT_NE(file, -1);
    EXPECT_NE(file, stream);
    EXPECT_NE(file, memory);
    EXPECT_NE(memory, stream);
    // One file and one memory file make 2: the memory and stream handles of a memory file count as
    // a single open item.
    EXPECT_EQ(kernel_testing::OpenHandles(), 2);
    // Each close function refuses the other kind of handle and leaves it open, which the
    // successful KernelCloseFile(file) below confirms for the file.
    EXPECT_EQ(KernelCloseMemoryFile(file, nullptr, nullptr), -1);
    EXPECT_EQ(KernelCloseFile(memory), -1);
    EXPECT_EQ(KernelCloseFile(file), 1);
    KernelCloseMemoryFile(memory, nullptr, nullptr);
    EXPECT_EQ(kernel_testing::OpenHandles(), 0);
    std::remove(path.c_str());
}

}  // namespace

namespace {

// Entry points run from several threads at once: the handle table and the
// counts stay exact.
TEST_F(KernelFixture, HandlesFromManyThreads) {
    std::vector<std::thread> threads;
    // One counter for each thread, so no lock is needed: threads write to different elements, and
    // the main thread reads them only after the joins.
    std::vector<int> errors(8, 0);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t, &errors] {
            std::string path = TempPath(".bin");
            // The fill value is the thread's number, so bytes that came through another thread's
            // handle would show up as a mismatch.
            std::vector<uint8_t> data(3000, static_cast<uint8_t>(t));
            for (int i = 0; i < 100; ++i) {
                int32_t memory, stream;
                if (KernelOpenMemoryFile(&memory, &stream, KERNEL_MEMORY_READ,
                                         reinterpret_cast<intptr_t>(data.data()), 3000) != 1)
                    ++errors[t];
                // 0x302 empties the file in every round, so its length is again exactly what this
                // round writes.
                int32_t file = KernelOpenFile(path.c_str(), 0x302, 0x80);
                std::vector<uint8_t> got(3000);
                // Sends the bytes from the memory stream to the file and back, comparing after
                // both reads. The chain stops at the first wrong result, so a round adds at most
                // one error here.
                if (KernelReadFile(stream, got.data(), 3000) != 3000 || got != data ||
                    KernelWriteFile(file, got.data(), 3000) != 3000 ||
                    KernelSeekFile(file, 0, 0) != 0 ||
                    KernelReadFile(file, got.data(), 4000) != 3000 || got != data)
                    ++errors[t];
                KernelCloseFile(file);
                KernelCloseMemoryFile(memory, nullptr, nullptr);
            }
            std::remove(path.c_str());
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(errors, std::vector<int>(8, 0));
    EXPECT_EQ(kernel_testing::OpenHandles(), 0);
    // 8 threads times 100 rounds; the opens of memory files are not part of this count.
    EXPECT_EQ(kernel_testing::CallCount(kernel_testing::Service::OpenFile), 800u);
}

// Hundreds of memory files open at once, from several threads: the table
// grows past its first slots while other threads read through theirs, and
// every stream reads its own bytes.
TEST_F(KernelFixture, ManyMemoryFilesOpenAtOnceFromManyThreads) {
    constexpr int kThreads = 6;
    constexpr int kEach = 150;
    std::vector<std::thread> threads;
    std::vector<int> errors(kThreads, 0);
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t, &errors] {
            // Growing the outer vector moves the inner ones but keeps their buffers in place, so
            // the addresses already given to the kernel stay valid.
            std::vector<std::vector<uint8_t>> data;
            std::vector<int32_t> memory(kEach, -1), stream(kEach, -1);
            for (int i = 0; i < kEach; ++i) {
                // The value wraps at 256, so two threads can share one, but the 150 files of a
                // single thread all differ.
                data.emplace_back(64, static_cast<uint8_t>(t * kEach + i));
                if (KernelOpenMemoryFile(&memory[i], &stream[i], KERNEL_MEMORY_READ,
                                         reinterpret_cast<intptr_t>(data[i].data()), 64) != 1)
                    ++errors[t];
            }
            // Starts only when all 150 files of this thread are open, so up to 900 can be open at
            // the same time.
            for (int i = 0; i < kEach; ++i) {
                std::vector<uint8_t> got(64);
                if (KernelReadFile(stream[i], got.data(), 100) != 64 || got != data[i]) ++errors[t];
            }
            for (int i = 0; i < kEach; ++i)
                if (KernelCloseMemoryFile(memory[i], nullptr, nullptr) != 64) ++errors[t];
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(errors, std::vector<int>(kThreads, 0));
    EXPECT_EQ(kernel_testing::OpenMemoryFiles(), 0);
}

}  // namespace
