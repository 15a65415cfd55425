// A kernel file handle that the entry point opened and must close on every
// path, also when an exception passes through.
#pragma once

#include <cstdint>

#include "qfax/kernel.h"

namespace qfax::front {

class OpenFile {
  public:
    explicit OpenFile(int32_t handle) : handle_(handle) {}
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    ~OpenFile() {
        if (handle_ == -1) return;
        try {
            KernelCloseFile(handle_);
        } catch (...) {
            // Already unwinding from another failure: that one is reported.
        }
    }

    int32_t handle() const { return handle_; }

    // Closes the file now; a failure of the close reaches the caller.
    void Close() {
        const int32_t handle = handle_;
        handle_ = -1;
        KernelCloseFile(handle);
    }

  private:
    int32_t handle_;
};

}  // namespace qfax::front
