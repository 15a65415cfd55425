// The probe's coded bits: the window of the first coded bytes in both bit
// orders, bit sources over it (or over the whole stream, reading on from the
// file), and the EOL search.
#pragma once

#include <cstdint>
#include <cstring>

namespace qfax::probe {

inline constexpr uint32_t kSlackBytes = 16;  // zero bytes kept after the data of a buffer
// Bytes read first: a stream that ends within them gets buffers of its size,
// and is taken as a whole when its readings are ranked.
inline constexpr uint32_t kHeadBytes = 4096;

// The first coded bytes of the stream, as read and bit-reversed, each
// followed by kSlackBytes zeros.
struct Window {
    uint8_t* bytes[2];  // [0] as read, [1] bit-reversed
    uint32_t size;
    bool cut;        // the file goes on past the window
    int32_t file;    // where the stream continues
    int32_t resume;  // file offset of the byte after the window
};

// Coded bits, first bit most significant, in a buffer followed by
// kSlackBytes zeros. `bit` counts from the first bit of the stream; `origin`
// is the stream bit at bytes[0]. With `more` set the file may hold further
// bytes, which come in (bit-reversed when lsbFirst) as the position nears
// the end of the buffer.
struct BitSource {
    uint8_t* bytes;
    uint32_t size;
    uint32_t capacity;
    uint64_t origin;
    uint64_t bit;
    int32_t file;
    bool lsbFirst;
    bool more;
};

// The window's bytes in one bit order.
BitSource WindowSource(const Window& w, bool lsbFirst);

// The whole stream from its first bit: the window's bytes copied into
// `buffer` (`capacity` bytes, at least the window's size, plus
// kSlackBytes), then the file from the end of the window on.
BitSource StreamSource(const Window& w, bool lsbFirst, uint8_t* buffer, uint32_t capacity);

// Reads until `bytes` holds `capacity` bytes or the file gives no more
// (`more` then becomes false). Returns the bytes held.
uint32_t ReadInto(int32_t file, uint8_t* bytes, uint32_t have, uint32_t capacity, bool& more);

void ReverseBytes(uint8_t* bytes, uint32_t count);

void Refill(BitSource& s);

// The next 64 bits; at least the top 56 are the stream's (zeros past its end).
[[gnu::always_inline]] inline uint64_t Peek(BitSource& s) {
    if (s.more && ((s.bit - s.origin) >> 3) + kSlackBytes > s.size) Refill(s);
    const uint64_t rel = s.bit - s.origin;
    if ((rel >> 3) >= s.size) return 0;
    uint64_t v;
    std::memcpy(&v, s.bytes + (rel >> 3), sizeof v);
    return __builtin_bswap64(v) << (rel & 7);
}

// Bits left, counted after a Peek; a large number while the file may go on.
[[gnu::always_inline]] inline int64_t BitsLeft(const BitSource& s) {
    if (s.more) return int64_t{1} << 40;
    return static_cast<int64_t>(s.size) * 8 - static_cast<int64_t>(s.bit - s.origin);
}

// The top `count` bits of a word set.
inline uint64_t TopBits(int64_t count) {
    return count >= 64 ? ~uint64_t{0} : ~(~uint64_t{0} >> count);
}

// Consumes zeros up to the next 1 (left unconsumed) and returns how many;
// `ended` when the data ran out first.
int64_t SkipZeros(BitSource& s, bool& ended);

enum class EolCheck { Eol, NotEol, Ended };

// An EOL here (any fill before it included) is consumed; otherwise the
// position stays (unless the data ended in zeros).
EolCheck TakeEol(BitSource& s);

// Moves past the next EOL; false when the data ends first, or when no EOL
// begins before stream bit `limit`.
bool FindEol(BitSource& s, uint64_t limit = ~uint64_t{0});

}  // namespace qfax::probe
