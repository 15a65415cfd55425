// The status table of the tool.
#include "cli/messages.h"

#include <qfax/status.h>

namespace qfax::cli {
namespace {

// Turns the codec's numeric results into English through one table of codes and texts.
// StatusMessage looks a code up there, and DamageMessage builds on it to word the warning for a
// picture that was decoded only in part.
struct StatusText {
    int32_t status;
    const char* text;
};

// clang-format off
constexpr StatusText kStatusTexts[] = {
    {QFAX_OK, "success"},
    {0, "data not recognised"},
    {QFAX_ERR_NO_MEMORY, "out of memory"},
    {QFAX_ERR_TILE_WRITE, "an uncompressed tile row could not be written in full"},
    {QFAX_ERR_SHORT_FILE, "file is too short"},
    {QFAX_ERR_OPEN_READ, "file cannot be opened for reading"},
    {QFAX_ERR_DECODER_WIDTH, "width too large for the decoder (above 200000 pixels)"},
    {QFAX_ERR_WIDTH, "width not supported (200000 pixels or more)"},
    {QFAX_ERR_ARGUMENT, "invalid argument passed to the codec"},
    {QFAX_ERR_OPEN_WRITE, "file cannot be opened or created for writing"},
    {QFAX_ERR_BITS_PER_PIXEL, "only bi-level (1 bit per pixel) pictures can be coded"},
    {QFAX_STATUS_DAMAGED, "coded data damaged"},
    {QFAX_ERR_EXCEPTION, "internal failure while decoding"},
    {QFAX_ERR_BLOCK_SIZE, "memory block too small for the coded data"},
};
// clang-format on

}  // namespace

// Searches from the top, so the first row with the code wins. A code without a row still gives a
// usable text that contains the number.
std::string StatusMessage(int32_t status) {
    for (const StatusText& entry : kStatusTexts) {
        if (entry.status == status) return entry.text;
    }
    return "codec failure (status " + std::to_string(status) + ")";
}

// Data that ran out gets its own wording here, because the table's "file is too short" describes a
// file that could not be used at all.
std::string DamageMessage(int32_t statusWord, int32_t paddedLines) {
    std::string text = statusWord == QFAX_ERR_SHORT_FILE
                           ? "coded data ended before the picture was complete"
                           : StatusMessage(QFAX_STATUS_DAMAGED);
    // Three lines add ": 3 lines padded with white", one line takes the singular, and zero or less
    // adds nothing.
    if (paddedLines > 0) {
        text += ": " + std::to_string(paddedLines) +
                (paddedLines == 1 ? " line padded with white" : " lines padded with white");
    }
    return text;
}

}  // namespace qfax::cli
