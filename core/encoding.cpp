/*
 * Converts bytes to and from lowercase hexadecimal and padded base64, and hashes text or bytes
 * with SHA-256 through OpenSSL. Both readers return an empty optional instead of throwing on bad
 * input.
 */
#include "core/encoding.h"

#include "core/random.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

namespace moranda {

std::string bytesToHex(const Bytes& bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (auto b : bytes) {
        // The high nibble comes first, so the byte 0xAB gives "ab".
        out += digits[b >> 4];
        out += digits[b & 0xf];
    }
    return out;
}

std::optional<Bytes> hexToBytes(std::string_view hex)
{
    // An odd count cannot pair into bytes, so "ABC" is refused before any digit is read.
    if (hex.size() % 2)
        return std::nullopt;
    auto value = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    Bytes out;
    out.reserve(hex.size() / 2);
    // Characters are read in pairs, upper and lower case alike, so "0a" and "0A" both give 10. One
    // bad character anywhere rejects the whole text.
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        int hi = value(hex[i]), lo = value(hex[i + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
    }
    return out;
}

std::string randomHex(Random& random, std::size_t count) { return bytesToHex(random.bytes(count)); }

Bytes sha256(std::string_view data)
{
    Bytes out(SHA256_DIGEST_LENGTH);
    SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), out.data());
    return out;
}

std::string sha256Hex(const Bytes& bytes)
{
    return bytesToHex(sha256(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
}

std::string sha256Hex(std::string_view text) { return bytesToHex(sha256(text)); }

std::string base64Encode(std::string_view data)
{
    // Four output characters are reserved for each started group of three bytes: 5 bytes give 4 ×
    // ((5 + 2) / 3) = 8. The string is then cut to the count OpenSSL reports.
    std::string out(4 * ((data.size() + 2) / 3), '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
        reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::string base64Encode(const Bytes& bytes)
{
    return base64Encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::optional<Bytes> base64Decode(std::string_view text)
{
    if (text.size() % 4)
        return std::nullopt;
    // Length and alphabet are checked first, so only padded standard base64 reaches the decoder.
    for (char c : text)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '='))
            return std::nullopt;
    Bytes out(3 * text.size() / 4);
    int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
        static_cast<int>(text.size()));
    if (n < 0)
        return std::nullopt;
    // EVP_DecodeBlock counts padded positions as zero bytes, so "QQ==" decodes to 3 bytes. The two
    // "=" then trim the result to 1 byte.
    std::size_t padding = 0;
    if (!text.empty() && text.back() == '=')
        padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
    out.resize(static_cast<std::size_t>(n) - padding);
    return out;
}

}
