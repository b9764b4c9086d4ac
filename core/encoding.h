#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace moranda {

class Random;

using Bytes = std::vector<std::uint8_t>;

std::string bytesToHex(const Bytes& bytes);
// Empty optional when the text is not an even-length hexadecimal string.
std::optional<Bytes> hexToBytes(std::string_view hex);
// `count` random bytes as hexadecimal.
std::string randomHex(Random& random, std::size_t count = 16);
std::string sha256Hex(const Bytes& bytes);
std::string sha256Hex(std::string_view text);
Bytes sha256(std::string_view data);

// Standard base64 with padding.
std::string base64Encode(const Bytes& bytes);
std::string base64Encode(std::string_view data);
// Empty optional on a character outside the alphabet or a bad length.
std::optional<Bytes> base64Decode(std::string_view text);

}
