/*
 * Generates identifiers from a Random source: random version-4 UUID strings, 26-character ids
 * whose first ten characters encode a time, and four-character device codes; the last two draw
 * their symbols from kSortableAlphabet.
 */
#include "core/ids.h"

#include "core/encoding.h"
#include "core/random.h"

namespace moranda {

std::string newUuid(Random& random)
{
    auto b = random.bytes(16);
    // Sets the version nibble to 4 and the variant bits to 10, as for a random RFC 4122 UUID.
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0f) | 0x40);
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3f) | 0x80);
    std::string hex = bytesToHex(b);
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-"
        + hex.substr(20);
}

std::string newSortableId(Random& random, std::int64_t timeMs)
{
    std::string out(26, '0');
    auto t = static_cast<std::uint64_t>(timeMs < 0 ? 0 : timeMs);
    // Ten base-32 digits, most significant first, hold 50 bits of the time; a negative time is
    // written as zero.
    for (int i = 9; i >= 0; --i) {
        out[static_cast<std::size_t>(i)] = kSortableAlphabet[t % 32];
        t /= 32;
    }
    auto b = random.bytes(16);
    for (std::size_t i = 0; i < 16; ++i)
        out[10 + i] = kSortableAlphabet[b[i] % 32];
    return out;
}

std::string newDeviceCode(Random& random)
{
    std::string out;
    for (int i = 0; i < 4; ++i) {
        // r in [0, 1) from 32 random bits, then floor(r × 32).
        double r = random.next32() / 4294967296.0;
        // Since r < 1, r × 32 stays below 32; it equals the top five bits of the 32-bit value.
        out += kSortableAlphabet[static_cast<int>(r * 32) % 32];
    }
    return out;
}

}
