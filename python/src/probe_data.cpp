// The raw probe over a kernel memory file.
#include "python/src/probe_data.h"

#include <qfax/kernel.h>
#include <qfax/qfax.h>
#include <qfax/records.h>
#include <qfax/status.h>

#include <cstring>

#include "cli/messages.h"
#include "python/src/memory_file.h"

namespace qfax::python {

// Runs the raw probe on coded bytes in memory by giving them a file handle, then copies what it
// found into the answer. The answer is reset first, so an early return leaves the defaults.
std::string ProbeData(CodedData coded, ProbeAnswer& answer) {
    answer = ProbeAnswer{};
    if (coded.size > 0x7FFFFFFF) return "coded data larger than 2 GiB";
    MemoryReadFile file(coded.bytes, coded.size);
    if (file.handle == -1) return qfax::cli::StatusMessage(QFAX_ERR_NO_MEMORY);
    // Nothing is known: every field the probe may fill is -1.
    FaxStreamDesc desc;
    std::memset(&desc, 0, sizeof desc);
    desc.formatCode = -1;
    desc.width = -1;
    desc.height = -1;
    const int32_t status =
        Q_LoadRawFax(nullptr, file.handle, &desc, nullptr, nullptr, nullptr, 1, 0);
    // Status 0 is no error: the text is empty and recognised stays false.
    if (status == 0) return {};
    if (status != QFAX_OK) return qfax::cli::StatusMessage(status);
    // A format code outside this range leaves recognised false, though the fields below are still
    // copied.
    answer.recognised = desc.formatCode >= QFAX_FORMAT_G3_1D && desc.formatCode <= QFAX_FORMAT_G4;
    answer.formatCode = desc.formatCode;
    answer.lsbFirst = (desc.faxFlags & QFAX_FAXFLAG_LSB_FIRST) != 0;
    answer.width = desc.width;
    answer.height = desc.height;
    return {};
}

}  // namespace qfax::python
