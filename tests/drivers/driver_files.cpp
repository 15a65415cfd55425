/*
 * Provides the temporary files, bitmap headers and allocation lists that the driver tests work
 * with. The fixture remembers each name it hands out and removes those files before the base class
 * tears down.
 */
#include "tests/drivers/driver_files.h"

#include <cstdio>
#include <cstring>

#include "kernel/kernel_testing.h"
#include "tests/support/images.h"

namespace qfax::test {

void TempFileFixture::TearDown() {
    // The result of remove is ignored, so a name that was handed out but never written does no
    // harm.
    for (const std::string& path : paths_) std::remove(path.c_str());
    KernelFixture::TearDown();
}

std::string TempFileFixture::NewPath(const std::string& suffix) {
    paths_.push_back(TempPath(suffix));
    return paths_.back();
}

std::string TempFileFixture::FileOf(const std::vector<uint8_t>& bytes, const std::string& suffix) {
    const std::string path = NewPath(suffix);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and would not compile in a
    // function that returns a string.
    EXPECT_TRUE(WriteFileBytes(path, bytes));
    return path;
}

std::vector<uint8_t> DibHeader(int32_t width, int32_t height, uint16_t bitCount) {
    std::vector<uint8_t> header(40, 0);
    const uint32_t size = 40;
    const uint16_t planes = 1;
    std::memcpy(&header[0], &size, 4);
    std::memcpy(&header[4], &width, 4);
    std::memcpy(&header[8], &height, 4);
    std::memcpy(&header[12], &planes, 2);
    std::memcpy(&header[14], &bitCount, 2);
    return header;
}

std::vector<intptr_t> LoggedAllocationSizes() {
    std::vector<intptr_t> sizes;
    for (const kernel_testing::CallRecord& call : kernel_testing::CallLog())
        if (call.service == kernel_testing::Service::AllocMemory) sizes.push_back(call.args[0]);
    return sizes;
}

}  // namespace qfax::test
