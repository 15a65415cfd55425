// Words for the codec's status codes. The codec reports numbers only; this
// one table turns them into what the tool tells a person.
#pragma once

#include <cstdint>
#include <string>

namespace qfax::cli {

// The message for a status that an entry point returned in place of 1.
std::string StatusMessage(int32_t status);

// The warning for a load that succeeded while its request's status word
// reports damage (-62) or coded data that ran out (-7); `paddedLines` rows
// of the picture are white padding, not decoded data.
std::string DamageMessage(int32_t statusWord, int32_t paddedLines);

}  // namespace qfax::cli
