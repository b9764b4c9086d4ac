/*
 * Turns the bytes from a subclass's fill into vectors and 32-bit numbers; the system generator
 * raises runtime_error rather than return unfilled bytes.
 */
#include "core/random.h"

#include <openssl/rand.h>

#include <stdexcept>

namespace moranda {

std::vector<std::uint8_t> Random::bytes(std::size_t size)
{
    std::vector<std::uint8_t> out(size);
    fill(out.data(), size);
    return out;
}

std::uint32_t Random::next32()
{
    std::uint8_t b[4];
    fill(b, 4);
    // The first byte is the most significant.
    return static_cast<std::uint32_t>(b[0]) << 24 | static_cast<std::uint32_t>(b[1]) << 16
        | static_cast<std::uint32_t>(b[2]) << 8 | b[3];
}

void SecureRandom::fill(std::uint8_t* out, std::size_t size)
{
    if (RAND_bytes(out, static_cast<int>(size)) != 1)
        throw std::runtime_error("le générateur aléatoire du système ne répond pas");
}

}
