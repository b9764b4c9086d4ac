/*
 * Turns pasted text into a server binding. White space of any supported kind is stripped first, so
 * a code that a messaging application has wrapped or padded still decodes. The decoded address and
 * key are then checked. readSetupCode turns any failure into the single refusal message, or into
 * the address problem reported for an otherwise valid code.
 */
#include "sync/setup_code.h"

#include "core/setup_code.h"

namespace moranda {

namespace {

// The byte length of the white-space character that starts at `at`, or 0: ASCII's six, and the Unicode
// spaces (no-break, typographic, line and paragraph separators, ideographic, byte-order mark).
std::size_t whiteSpaceAt(std::string_view text, std::size_t at)
{
    // Bytes past the end read as 0, so the two- and three-byte checks near the end of the text
    // fail instead of reading out of range.
    auto byte = [&](std::size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u; };
    unsigned first = byte(at);
    // Space plus the range from tab to carriage return gives the six ASCII white-space characters,
    // each one byte long.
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

}

std::string removeWhiteSpace(std::string_view text)
{
    std::string kept;
    kept.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        // A non-zero length skips the whole multi-byte sequence. Any other byte is copied as it
        // is, so the bytes of other UTF-8 characters pass through unchanged.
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
    // Any failure (undecodable text, bad address or bad key) gives the same empty result; no
    // reason is kept.
    auto content = decodeSetupCode(removeWhiteSpace(text));
    if (!content || !isServerAddress(content->url) || !isSchoolKey(content->key))
        return std::nullopt;
    return ServerBinding { content->url, content->key };
}

SetupCodeReading readSetupCode(std::string_view text)
{
    auto binding = parseSetupCode(text);
    if (!binding)
        return { std::nullopt, std::string(kInvalidSetupCode) };
    // A code that parses can still be refused, with the address problem as the message, and then
    // no binding is returned.
    if (auto problem = serverAddressProblem(binding->url))
        return { std::nullopt, *problem };
    return { binding, {} };
}

}
