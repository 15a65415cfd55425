// A kernel memory file over bytes held in memory: the codec's loaders read
// it as they read a file.
#pragma once

#include <qfax/kernel.h>

#include <cstddef>
#include <cstdint>

namespace qfax::python {

struct MemoryReadFile {
    int32_t memory = -1;
    int32_t handle = -1;  // -1 when the kernel refused the block
    MemoryReadFile(const uint8_t* bytes, size_t size) {
        if (KernelOpenMemoryFile(&memory, &handle, KERNEL_MEMORY_READ,
                                 reinterpret_cast<intptr_t>(bytes), intptr_t(size)) != 1) {
            memory = handle = -1;
        }
    }
    ~MemoryReadFile() {
        if (memory != -1) KernelCloseMemoryFile(memory, nullptr, nullptr);
    }
    MemoryReadFile(const MemoryReadFile&) = delete;
    MemoryReadFile& operator=(const MemoryReadFile&) = delete;
};

}  // namespace qfax::python
