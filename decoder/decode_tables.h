// Run-code lookup tables of the decoder, built at compile time from the T.4
// code lists. WhiteRunTable is indexed by the next 12 coded bits,
// BlackRunTable by the next 13; an entry is code length * 4096 + run length.
// Indices no code covers (exactly those beginning with eight zero bits: an
// EOL or fill) hold kNoRunCode.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "codes/t4_code_lists.h"

namespace qfax {

inline constexpr uint16_t kNoRunCode = 0x0FFF;  // length 0, value 4095
inline constexpr int kWhiteIndexBits = 12;
inline constexpr int kBlackIndexBits = 13;

template <int IndexBits, size_t... Counts>
consteval std::array<uint16_t, (1u << IndexBits)> MakeRunTable(
    const codes::T4Code (&... lists)[Counts]) {
  std::array<uint16_t, (1u << IndexBits)> table{};
  for (auto& entry : table) entry = kNoRunCode;
  auto fill = [&table](const auto& list) {
    for (const codes::T4Code& code : list) {
      const unsigned spare = IndexBits - code.length;
      const unsigned first = static_cast<unsigned>(code.bits) << spare;
      for (unsigned i = 0; i < (1u << spare); ++i) {
        if (table[first + i] != kNoRunCode) throw "two codes share a prefix";
        table[first + i] = static_cast<uint16_t>(code.length * 4096 + code.value);
      }
    }
  };
  (fill(lists), ...);
  return table;
}

inline constexpr std::array<uint16_t, 4096> WhiteRunTable = MakeRunTable<kWhiteIndexBits>(
    codes::kWhiteTerminating, codes::kWhiteMakeUp, codes::kExtendedMakeUp);
inline constexpr std::array<uint16_t, 8192> BlackRunTable = MakeRunTable<kBlackIndexBits>(
    codes::kBlackTerminating, codes::kBlackMakeUp, codes::kExtendedMakeUp);

}  // namespace qfax
