#include "sync/setup_code.h"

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

// The byte length of the white-space character that starts at `at`, or 0: ASCII's six, and the Unicode
// spaces (no-break, typographic, line and paragraph separators, ideographic, byte-order mark).
std::size_t whiteSpaceAt(std::string_view text, std::size_t at)
{
    auto byte = [&](std::size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u; };
    unsigned first = byte(at);
    if (first == ' ' || (first >= '\t' && first <= '\r'))
        return 1;
    if (first == 0xC2 && byte(at + 1) == 0xA0)
        return 2;
    unsigned second = byte(at + 1), third = byte(at + 2);
    bool spaceOf3 = (first == 0xE1 && second == 0x9A && third == 0x80)
        || (first == 0xE2 && second == 0x80
            && ((third >= 0x80 && third <= 0x8A) || third == 0xA8 || third == 0xA9 || third == 0xAF))
        || (first == 0xE2 && second == 0x81 && third == 0x9F) || (first == 0xE3 && second == 0x80 && third == 0x80)
        || (first == 0xEF && second == 0xBB && third == 0xBF);
    return spaceOf3 ? 3 : 0;
}

bool isBase64UrlSymbol(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

bool isLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// Unpadded URL-safe base64 back to bytes.
std::optional<Bytes> decodeBase64Url(std::string_view text)
{
    if (text.size() % 4 == 1)
        return std::nullopt;
    std::string standard(text);
    for (char& c : standard) {
        if (c == '-')
            c = '+';
        else if (c == '_')
            c = '/';
    }
    standard.append((4 - standard.size() % 4) % 4, '=');
    return base64Decode(standard);
}

std::string crc32Hex(std::string_view text)
{
    auto crc = crc32(0L, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size()));
    std::array<char, kChecksumDigits + 1> digits {};
    std::snprintf(digits.data(), digits.size(), "%08lx", static_cast<unsigned long>(crc));
    return std::string(digits.data(), kChecksumDigits);
}

std::optional<std::string> textMember(const Json& object, const char* name)
{
    auto it = object.find(name);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

}

std::string removeWhiteSpace(std::string_view text)
{
    std::string kept;
    kept.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (auto length = whiteSpaceAt(text, i)) {
            i += length;
        } else {
            kept += text[i];
            ++i;
        }
    }
    return kept;
}

std::optional<ServerBinding> parseSetupCode(std::string_view text)
{
    const std::string code = removeWhiteSpace(text);
    // "MOCFG1." payload "." eight lower-case hexadecimal digits.
    if (!code.starts_with(kPrefix) || code.size() < kPrefix.size() + 1 + 1 + kChecksumDigits)
        return std::nullopt;
    const std::size_t dot = code.size() - kChecksumDigits - 1;
    if (code[dot] != '.')
        return std::nullopt;
    const std::string_view payload = std::string_view(code).substr(kPrefix.size(), dot - kPrefix.size());
    const std::string_view checksum = std::string_view(code).substr(dot + 1);
    if (!std::all_of(payload.begin(), payload.end(), isBase64UrlSymbol)
        || !std::all_of(checksum.begin(), checksum.end(), isLowerHex))
        return std::nullopt;
    if (crc32Hex(code.substr(0, dot)) != checksum)
        return std::nullopt;

    auto bytes = decodeBase64Url(payload);
    if (!bytes)
        return std::nullopt;
    const Json object = parseOutsideJson(std::string(bytes->begin(), bytes->end()));
    if (!object.is_object())
        return std::nullopt;
    auto url = textMember(object, "u");
    auto key = textMember(object, "k");
    if (!url || !key || !isServerAddress(*url) || !isSchoolKey(*key))
        return std::nullopt;
    return ServerBinding { *url, *key };
}

SetupCodeReading readSetupCode(std::string_view text)
{
    auto binding = parseSetupCode(text);
    if (!binding)
        return { std::nullopt, std::string(kInvalidSetupCode) };
    if (auto problem = serverAddressProblem(binding->url))
        return { std::nullopt, *problem };
    return { binding, {} };
}

}
