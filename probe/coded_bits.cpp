/*
 * Reads coded bits from a window or a whole stream and searches them for EOLs, each a run of at
 * least eleven zeros ended by a 1. A source either covers the window alone or copies it into a
 * buffer that Refill slides along the file when Peek nears its end. The searches change only
 * `bit`, a stream position, while a refill moves `origin` and `size`, so a position saved earlier
 * stays valid. Peek must come before BitsLeft, since a refill changes what is left.
 */
#include "probe/coded_bits.h"

#include <cstring>

#include "codes/bit_reverse.h"
#include "qfax/kernel.h"

namespace qfax::probe {
namespace {

constexpr uint32_t kKeepBehindBytes = 8;  // bytes a refill keeps behind the position

}  // namespace

BitSource WindowSource(const Window& w, bool lsbFirst) {
    return BitSource{w.bytes[lsbFirst ? 1 : 0], w.size, w.size, 0, 0, -1, lsbFirst, false};
}

BitSource StreamSource(const Window& w, bool lsbFirst, uint8_t* buffer, uint32_t capacity) {
    if (!w.cut) return WindowSource(w, lsbFirst);
    std::memcpy(buffer, w.bytes[lsbFirst ? 1 : 0], w.size + kSlackBytes);
    // Refill reads on from wherever the file stands, so it must first stand just past the window.
    KernelSeekFile(w.file, w.resume, 0);
    return BitSource{buffer, w.size, capacity, 0, 0, w.file, lsbFirst, true};
}

uint32_t ReadInto(int32_t file, uint8_t* bytes, uint32_t have, uint32_t capacity, bool& more) {
    while (have < capacity) {
        const uint32_t wanted = capacity - have;
        int32_t got = KernelReadFile(file, bytes + have, static_cast<int32_t>(wanted));
        if (got <= 0) {
            more = false;
            break;
        }
        if (static_cast<uint32_t>(got) > wanted) got = static_cast<int32_t>(wanted);
        have += static_cast<uint32_t>(got);
    }
    return have;
}

void ReverseBytes(uint8_t* bytes, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) bytes[i] = codes::BitReverseTable[bytes[i]];
}

void Refill(BitSource& s) {
    const uint64_t at = (s.bit - s.origin) >> 3;
    // At byte 4090 of 4096 this gives 4082: 14 bytes move to the front and `origin` grows by 32656
    // bits.
    uint32_t from = at > kKeepBehindBytes ? static_cast<uint32_t>(at - kKeepBehindBytes) : 0;
    if (from > s.size) from = s.size;
    const uint32_t kept = s.size - from;
    std::memmove(s.bytes, s.bytes + from, kept);
    s.origin += static_cast<uint64_t>(from) * 8;
    const uint32_t have = ReadInto(s.file, s.bytes, kept, s.capacity, s.more);
    // The kept bytes were reversed when they came in; a second pass would undo that.
    if (s.lsbFirst) ReverseBytes(s.bytes + kept, have - kept);
    s.size = have;
    std::memset(s.bytes + s.size, 0, kSlackBytes);
}

int64_t SkipZeros(BitSource& s, bool& ended) {
    int64_t zeros = 0;
    for (;;) {
        const uint64_t v = Peek(s);
        // Peek shifts out up to 7 bits, so only the top 56 are sure to be stream bits.
        const int64_t left = BitsLeft(s) < 56 ? BitsLeft(s) : 56;
        if (left <= 0) {
            ended = true;
            return zeros;
        }
        const uint64_t top = v & TopBits(left);
        if (top != 0) {
            const int lead = __builtin_clzll(top);
            s.bit += static_cast<uint64_t>(lead);
            ended = false;
            return zeros + lead;
        }
        s.bit += static_cast<uint64_t>(left);
        zeros += left;
    }
}

EolCheck TakeEol(BitSource& s) {
    {
        // Most often a 1 comes within the next bits: no need to move.
        const uint64_t v = Peek(s);
        const int64_t left = BitsLeft(s) < 56 ? BitsLeft(s) : 56;
        const uint64_t top = left > 0 ? v & TopBits(left) : 0;
        if (top != 0) {
            const int lead = __builtin_clzll(top);
            if (lead < 11) return EolCheck::NotEol;
            s.bit += static_cast<uint64_t>(lead) + 1;
            return EolCheck::Eol;
        }
    }
    const uint64_t mark = s.bit;
    bool ended = false;
    const int64_t zeros = SkipZeros(s, ended);
    if (ended) return EolCheck::Ended;
    if (zeros >= 11) {
        s.bit += 1;
        return EolCheck::Eol;
    }
    s.bit = mark;  // at most ten bits back: still in the buffer
    return EolCheck::NotEol;
}

bool FindEol(BitSource& s, uint64_t limit) {
    for (;;) {
        if (s.bit >= limit) return false;
        const uint64_t v = Peek(s);
        const int64_t left = BitsLeft(s) < 56 ? BitsLeft(s) : 56;
        if (left < 12) return false;
        // Bit i of t: the eleven bits from i downwards are all zero.
        const uint64_t z = ~v & TopBits(left);
        // Shifts by 1, 2, 4 and 3 widen the run of zeros each bit stands for to 2, 4, 8 and 11.
        uint64_t t = z & (z << 1);
        t &= t << 2;
        t &= t << 4;
        t &= t << 3;
        if (t == 0) {
            // The last ten bits may begin a run that goes on, so they are looked at again: 56 bits
            // advance by 46.
            s.bit += static_cast<uint64_t>(left - 10);
            continue;
        }
        s.bit += static_cast<uint64_t>(__builtin_clzll(t));
        bool ended = false;
        // Fill can make the run longer than eleven zeros, even past this word.
        SkipZeros(s, ended);
        if (ended) return false;
        s.bit += 1;
        return true;
    }
}

}  // namespace qfax::probe
