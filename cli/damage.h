// What a decoded page lost, and the words that tell a person so. Every loss
// the tool knows of is said here, in one place: damaged coded data, white
// padding where the data ran out, pages that could not be read at all.
#pragma once

#include <cstdint>
#include <string>

namespace qfax::cli {

// How a load went when it did not fail.
struct LoadOutcome {
    int32_t statusWord = 1;        // the request's status word after the load
    int32_t firstDamagedRow = -1;  // rows before it decoded cleanly; -1 when none is damaged
    int32_t paddedLines = 0;       // rows of white padding in place of decoded data
    bool rowLimitReached = false;  // height unknown and the load stopped at the row limit
    std::string doubt;             // why the data may not be coded as it was read; empty: none
    bool Damaged() const { return statusWord != 1; }
};

// The warning for a page whose coded data was damaged or ran short, such as
// "coded data damaged from row 1067: 1081 lines padded with white"; empty
// when the load met no damage.
std::string DamageMessage(const LoadOutcome& outcome);

// The warning for a picture of unknown height cut at the row limit.
std::string RowLimitMessage(int32_t rowLimit);

// Headerless data that does not read as the coding it is decoded with: its
// first lines do not decode cleanly. `reading` names it ("g3, msb first,
// 1728 pixels wide"; the width left out when not known); `readsAs` is how it
// does read, when the probe knows; `suggestWidth` adds that a width given
// makes the tool decode it as described.
std::string NotAPageMessage(const std::string& reading, const std::string& readsAs,
                            bool suggestWidth);

// Headerless data decoded as described although the probe does not
// recognise it so.
std::string NotRecognisedMessage(const std::string& reading, const std::string& readsAs);

// What the probe doubts of a reading it recognised in headerless data
// (`reading` as ReadingText gives it): no reading decodes the data to its
// end without damage; the width is a guess; another coding or bit order
// reads as well.
std::string DamagedReadingMessage(const std::string& reading);
std::string GuessedWidthMessage(int32_t width);
std::string GuessedCodingMessage(const std::string& reading);

// How coded data is read, for messages: "g4, msb first, 1728 pixels wide".
std::string ReadingText(const std::string& codingName, bool lsbFirst, int32_t width);

// Coded data after the end of page `page` (an RTC or EOFB) that does not
// decode as a further page.
std::string LeftOverMessage(int page, uint64_t bytes);

// A headered fax file that ends at its header.
std::string NoCodedDataMessage(int32_t height);

// A TIFF page whose strips or tiles reach beyond the end of the file.
std::string MissingBytesMessage(uint64_t missing, uint64_t declared);

// A TIFF whose chain of pages breaks after page `pagesRead`.
std::string LostPagesMessage(size_t pagesRead, const std::string& reason);

}  // namespace qfax::cli
