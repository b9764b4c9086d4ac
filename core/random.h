#pragma once

#include <cstdint>
#include <vector>

namespace moranda {

// The source of randomness for identifiers, salts and keys. Operations take it from their context so tests
// can fix it.
class Random {
public:
    virtual ~Random() = default;
    virtual void fill(std::uint8_t* out, std::size_t size) = 0;

    std::vector<std::uint8_t> bytes(std::size_t size);
    std::uint32_t next32();
};

// The operating system's cryptographic generator.
class SecureRandom final : public Random {
public:
    void fill(std::uint8_t* out, std::size_t size) override;
};

}
