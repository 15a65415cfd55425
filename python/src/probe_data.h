// The raw probe (Q_LoadRawFax without a request) over coded data in memory.
#pragma once

#include <cstdint>
#include <string>

#include "python/src/decode_page.h"

namespace qfax::python {

struct ProbeAnswer {
    bool recognised = false;
    int32_t formatCode = 0;  // 66, 67 or 68
    bool lsbFirst = false;
    int32_t width = 0;
    int32_t height = 0;
};

// Empty on success (recognised or not), else the tool's words for the status.
std::string ProbeData(CodedData coded, ProbeAnswer& answer);

}  // namespace qfax::python
