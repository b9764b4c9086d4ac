#include "messaging/sms_text.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <vector>

namespace moranda {

namespace {

    // The code points of the text; a byte that is not UTF-8 is kept as U+FFFD.
    std::vector<UChar32> codePoints(std::string_view text)
    {
        std::vector<UChar32> out;
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
        auto size = static_cast<std::int32_t>(text.size());
        for (std::int32_t i = 0; i < size;) {
            UChar32 c;
            U8_NEXT(bytes, i, size, c);
            out.push_back(c < 0 ? 0xFFFD : c);
        }
        return out;
    }

    void append(std::string& out, UChar32 c)
    {
        std::array<char, 4> buffer {};
        std::int32_t length = 0;
        // A code point takes at most four bytes.
        U8_APPEND_UNSAFE(reinterpret_cast<std::uint8_t*>(buffer.data()), length, c);
        out.append(buffer.data(), static_cast<std::size_t>(length));
    }

    // The basic table of the 7-bit alphabet and its extension table, outside the printable ASCII range.
    constexpr std::array<UChar32, 41> kGsmOutsideAscii { U'£', U'¥', U'è', U'é', U'ù', U'ì', U'ò', U'Ç', U'Ø',
        U'ø', U'Å', U'å', U'Δ', U'Φ', U'Γ', U'Λ', U'Ω', U'Π', U'Ψ', U'Σ', U'Θ', U'Ξ', U'Æ', U'æ', U'ß', U'É', U'¤',
        U'¡', U'Ä', U'Ö', U'Ñ', U'Ü', U'§', U'¿', U'ä', U'ö', U'ñ', U'ü', U'à', U'€', U'\n' };

    bool isGsm(UChar32 c)
    {
        if (c == '\r')
            return true;
        // The printable ASCII range is in the alphabet except the backquote (the "$" and "@" are, the
        // "{ } [ ] ~ \ | ^" through the extension table).
        if (c >= 0x20 && c <= 0x7E)
            return c != '`';
        return std::find(kGsmOutsideAscii.begin(), kGsmOutsideAscii.end(), c) != kGsmOutsideAscii.end();
    }

    bool isQuoteSpace(UChar32 c) { return c == U' ' || c == 0x00A0 || c == 0x202F; }

    // The replacement of a character the normalisation changes; empty when it stays.
    std::string_view replacement(UChar32 c)
    {
        switch (c) {
        case U'â': return "a";
        case U'ê': return "e";
        case U'î': return "i";
        case U'ô': return "o";
        case U'û': return "u";
        case U'ë': return "e";
        case U'ï': return "i";
        case U'ÿ': return "y";
        case U'ç': return "c";
        case U'œ': return "oe";
        case U'æ': return "ae";
        case U'Œ': return "OE";
        case U'Â': return "A";
        case U'Ê': return "E";
        case U'Î': return "I";
        case U'Ô': return "O";
        case U'Û': return "U";
        case U'Ë': return "E";
        case U'Ï': return "I";
        case U'È': return "E";
        case U'À': return "A";
        case U'Ù': return "U";
        case 0x2019:
        case 0x2018: return "'";
        case 0x201C:
        case 0x201D:
        case 0x00AB:
        case 0x00BB: return "\"";
        case 0x2013:
        case 0x2014:
        case 0x2212: return "-";
        case 0x2026: return "...";
        case 0x00A0:
        case 0x202F: return " ";
        default: return {};
        }
    }

    // Characters an SMS body keeps as they are, outside the printable ASCII range.
    constexpr std::array<UChar32, 27> kKept { U'£', U'¥', U'è', U'é', U'ù', U'ì', U'ò', U'Ç', U'Ø', U'ø', U'Å',
        U'å', U'Ä', U'Ö', U'Ñ', U'Ü', U'ä', U'ö', U'ñ', U'ü', U'à', U'É', U'§', U'¿', U'¡', U'€', U'\n' };

    bool isKept(UChar32 c)
    {
        return c == '\r' || (c >= 0x20 && c <= 0x7E) || std::find(kKept.begin(), kKept.end(), c) != kKept.end();
    }

}

SmsSegments smsSegments(std::string_view text)
{
    auto points = codePoints(text);
    SmsSegments out;
    out.length = static_cast<std::int64_t>(points.size());
    out.unicode = std::any_of(points.begin(), points.end(), [](UChar32 c) { return !isGsm(c); });
    std::int64_t single = out.unicode ? 70 : 160;
    std::int64_t part = out.unicode ? 67 : 153;
    if (out.length <= single) {
        out.perSms = single;
        out.count = out.length == 0 ? 0 : 1;
    } else {
        out.perSms = part;
        out.count = (out.length + part - 1) / part;
    }
    return out;
}

std::string toSmsAlphabet(std::string_view text)
{
    auto points = codePoints(text);
    // First the quotation marks with the spaces inside them, so that « Bon pour accord » reads "Bon pour accord".
    std::vector<UChar32> quoted;
    for (std::size_t i = 0; i < points.size(); ++i) {
        UChar32 c = points[i];
        if (c == 0x00AB) {
            quoted.push_back('"');
            while (i + 1 < points.size() && isQuoteSpace(points[i + 1]))
                ++i;
        } else if (isQuoteSpace(c)) {
            std::size_t end = i;
            while (end < points.size() && isQuoteSpace(points[end]))
                ++end;
            if (end < points.size() && points[end] == 0x00BB) {
                quoted.push_back('"');
                i = end;
            } else {
                quoted.insert(quoted.end(), points.begin() + static_cast<std::ptrdiff_t>(i),
                    points.begin() + static_cast<std::ptrdiff_t>(end));
                i = end - 1;
            }
        } else {
            quoted.push_back(c);
        }
    }
    std::string out;
    out.reserve(text.size());
    for (UChar32 c : quoted) {
        auto plain = isKept(c) ? std::string_view {} : replacement(c);
        if (plain.empty())
            append(out, c);
        else
            out += plain;
    }
    return out;
}

}
