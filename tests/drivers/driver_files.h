// What the driver tests share: a kernel fixture that removes the temporary
// files a test wrote, the Windows bitmap information header that
// fltSaveBuffer reads, and the sizes a run asked of KernelAllocMemory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/kernel_fixture.h"

namespace qfax::test {

class TempFileFixture : public KernelFixture {
  protected:
    void TearDown() override;
    // A fresh temporary file name, removed after the test.
    std::string NewPath(const std::string& suffix = ".fax");
    // A temporary file holding `bytes`, removed after the test.
    std::string FileOf(const std::vector<uint8_t>& bytes, const std::string& suffix = ".fax");

  private:
    std::vector<std::string> paths_;
};

// A 40-byte bitmap information header: size, width, height, one plane,
// bit count; the rest zero.
std::vector<uint8_t> DibHeader(int32_t width, int32_t height, uint16_t bitCount = 1);

// The sizes of the KernelAllocMemory calls in the kernel's call log, in order.
std::vector<intptr_t> LoggedAllocationSizes();

}  // namespace qfax::test
