// BitReverseTable: entry b is the byte b with its bit order reversed, for
// coded data stored with its first bit in the least significant position.
#pragma once

#include <array>
#include <cstdint>

namespace qfax::codes {

consteval std::array<uint8_t, 256> MakeBitReverseTable() {
    std::array<uint8_t, 256> table{};
    for (int b = 0; b < 256; ++b) {
        int r = 0;
        for (int i = 0; i < 8; ++i) r |= ((b >> i) & 1) << (7 - i);
        table[b] = static_cast<uint8_t>(r);
    }
    return table;
}

inline constexpr std::array<uint8_t, 256> BitReverseTable = MakeBitReverseTable();

static_assert(BitReverseTable[0x01] == 0x80 && BitReverseTable[0x0D] == 0xB0 &&
              BitReverseTable[0xFF] == 0xFF);

}  // namespace qfax::codes
