/*
 * Builds and reads the pasteable set-up code. The payload text is encoded as unpadded URL-safe
 * Base64 and placed after the prefix. The prefix plus payload is then sealed with its CRC-32 as
 * eight lower-case hex digits. setupCode serialises the address and key as an ordered JSON object.
 * decodeSetupCode checks the shape, the alphabet and the checksum before any decoding or parsing,
 * and returns none on the first mismatch.
 */
#include "core/setup_code.h"

#include "core/encoding.h"
#include "core/outside_json.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdio>

namespace moranda {

namespace {

    constexpr std::string_view kPrefix = "MOCFG1.";
    constexpr std::size_t kChecksumDigits = 8;

    bool isBase64UrlSymbol(char c)
    {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    }

    bool isLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

    std::string encodeBase64Url(std::string_view data)
    {
        std::string out = base64Encode(data);
        // Trailing padding is dropped here; decodeBase64Url restores it from the length alone.
        while (!out.empty() && out.back() == '=')
            out.pop_back();
        for (char& c : out) {
            if (c == '+')
                c = '-';
            else if (c == '/')
                c = '_';
        }
        return out;
    }

    // Unpadded URL-safe base64 back to bytes.
    std::optional<Bytes> decodeBase64Url(std::string_view text)
    {
        // A length of 4n+1 cannot come from any byte count: full groups give 4 characters and a
        // final partial group gives 2 or 3.
        if (text.size() % 4 == 1)
            return std::nullopt;
        std::string standard(text);
        for (char& c : standard) {
            if (c == '-')
                c = '+';
            else if (c == '_')
                c = '/';
        }
        // Restores the padding from the length: 6 characters get two '=', 7 get one, and 8 get
        // none.
        standard.append((4 - standard.size() % 4) % 4, '=');
        return base64Decode(standard);
    }

    std::string crc32Hex(std::string_view text)
    {
        auto crc = crc32(0L, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size()));
        std::array<char, kChecksumDigits + 1> digits {};
        // %08lx keeps leading zeros, so a CRC of 0x1234 becomes "00001234"; the array's ninth slot
        // holds the terminating null that snprintf writes.
        std::snprintf(digits.data(), digits.size(), "%08lx", static_cast<unsigned long>(crc));
        return std::string(digits.data(), kChecksumDigits);
    }

    // Returns none when the member is absent or is not a string, so a numeric "k" is refused
    // rather than converted.
    std::optional<std::string> textMember(const Json& object, const char* name)
    {
        auto it = object.find(name);
        if (it == object.end() || !it->is_string())
            return std::nullopt;
        return it->get<std::string>();
    }

}

std::string setupCodeOf(std::string_view payload)
{
    std::string head = std::string(kPrefix) + encodeBase64Url(payload);
    // The checksum covers the prefix as well as the payload, so a change to either is caught.
    return head + "." + crc32Hex(head);
}

std::string setupCode(const std::string& url, const std::string& key)
{
    // ordered_json keeps insertion order, so dump always writes "u" before "k" and a given pair
    // always yields the same code.
    nlohmann::ordered_json payload { { "u", url }, { "k", key } };
    return setupCodeOf(payload.dump());
}

std::optional<SetupCodeContent> decodeSetupCode(std::string_view code)
{
    // "MOCFG1." payload "." eight lower-case hexadecimal digits.
    if (!code.starts_with(kPrefix) || code.size() < kPrefix.size() + 1 + 1 + kChecksumDigits)
        return std::nullopt;
    // The checksum sits at a fixed distance from the end. A 20-character code must have its dot at
    // index 11. The size check above guarantees at least one payload character.
    const std::size_t dot = code.size() - kChecksumDigits - 1;
    if (code[dot] != '.')
        return std::nullopt;
    const std::string_view payload = code.substr(kPrefix.size(), dot - kPrefix.size());
    const std::string_view checksum = code.substr(dot + 1);
    if (!std::all_of(payload.begin(), payload.end(), isBase64UrlSymbol)
        || !std::all_of(checksum.begin(), checksum.end(), isLowerHex))
        return std::nullopt;
    // Compared as text, which is why only lower-case hex digits passed the check above.
    if (crc32Hex(code.substr(0, dot)) != checksum)
        return std::nullopt;

    auto bytes = decodeBase64Url(payload);
    if (!bytes)
        return std::nullopt;
    const Json object = parseOutsideJson(std::string(bytes->begin(), bytes->end()));
    // A parse result that is an array, a bare string or anything else that is not an object is
    // refused.
    if (!object.is_object())
        return std::nullopt;
    auto url = textMember(object, "u");
    auto key = textMember(object, "k");
    if (!url || !key)
        return std::nullopt;
    return SetupCodeContent { *url, *key };
}

}
