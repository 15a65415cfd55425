// The tool's words for lost rows, bytes and pages.
#include "cli/damage.h"

#include <qfax/status.h>

namespace qfax::cli {
namespace {

// Only a count of exactly 1 takes the singular, so 0 gives "0 lines".
std::string Lines(int64_t count) {
    return std::to_string(count) + (count == 1 ? " line" : " lines");
}

}  // namespace

std::string DamageMessage(const LoadOutcome& outcome) {
    // Callers can use the empty text as the test for damage. Padding in an outcome whose status
    // word is 1 is not mentioned.
    if (!outcome.Damaged()) return {};
    std::string text =
        outcome.statusWord == QFAX_ERR_SHORT_FILE ? "coded data ran out" : "coded data damaged";
    // Row 0 is a real position, damage from the very first row, so only a negative row leaves the
    // position out.
    if (outcome.firstDamagedRow >= 0) {
        // A short file with first damaged row 40 and 60 padded lines gives "coded data ran out at
        // row 40: 60 lines padded with white".
        text += (outcome.statusWord == QFAX_ERR_SHORT_FILE ? " at row " : " from row ") +
                std::to_string(outcome.firstDamagedRow);
    }
    if (outcome.paddedLines > 0) text += ": " + Lines(outcome.paddedLines) + " padded with white";
    return text;
}

std::string RowLimitMessage(int32_t rowLimit) {
    return "the picture was cut at its first " + std::to_string(rowLimit) +
           " rows; give --height for a taller one";
}

std::string NotAPageMessage(const std::string& reading, const std::string& readsAs,
                            bool suggestWidth) {
    std::string text =
        "not fax data coded as " + reading + ": its first lines do not decode cleanly";
    // An empty `readsAs` drops the clause, so the sentence still ends properly without it.
    if (!readsAs.empty()) text += "; it reads as " + readsAs;
    if (suggestWidth) text += " (give --width as well to decode it as described)";
    return text;
}

std::string NotRecognisedMessage(const std::string& reading, const std::string& readsAs) {
    std::string text = "the data does not read cleanly as " + reading;
    if (!readsAs.empty()) text += "; it reads as " + readsAs;
    return text + ": the picture may not be the page";
}

std::string DamagedReadingMessage(const std::string& reading) {
    return "no coding decodes the data to its end without damage: it is damaged or cut, or not " +
           reading + " (--coding says how it is coded)";
}

std::string GuessedWidthMessage(int32_t width) {
    return "the width of " + std::to_string(width) +
           " pixels is a guess: the page decodes alike wider (a white right margin); give "
           "--width if it is another";
}

std::string GuessedCodingMessage(const std::string& reading) {
    return "the coding " + reading +
           " is a guess: the data decodes as cleanly in another coding or bit order; give "
           "--coding (and --lsb or --msb) if it is another";
}

// A width of 0 or less is left out. ProbeDoubts passes -1 for a guessed coding, where the width is
// not what is in doubt.
std::string ReadingText(const std::string& codingName, bool lsbFirst, int32_t width) {
    std::string text = codingName + (lsbFirst ? ", lsb first" : ", msb first");
    if (width > 0) text += ", " + std::to_string(width) + " pixels wide";
    return text;
}

// OpenRaw passes the count of pages already taken, so `page` is the last page that decoded, not
// the span that failed.
std::string LeftOverMessage(int page, uint64_t bytes) {
    return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes") + " after the end of page " +
           std::to_string(page) + " do not decode as a page and were not decoded";
}

std::string NoCodedDataMessage(int32_t height) {
    return "the file holds no coded data: " + Lines(height) + " padded with white";
}

// `declared` is the full total, missing bytes included: OpenTiff adds them to those present, so
// 300 present and 100 missing reads "100 of its 400".
std::string MissingBytesMessage(uint64_t missing, uint64_t declared) {
    return std::to_string(missing) + " of its " + std::to_string(declared) +
           " coded bytes lie beyond the end of the file";
}

// Pages are numbered from 1, so the count of pages read is also the last good page's number. An
// empty reason drops the brackets too.
std::string LostPagesMessage(size_t pagesRead, const std::string& reason) {
    return "the pages after page " + std::to_string(pagesRead) + " cannot be read" +
           (reason.empty() ? std::string() : " (" + reason + ")");
}

}  // namespace qfax::cli
