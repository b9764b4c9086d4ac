#include "core/phone.h"

#include "core/format.h"
#include "core/text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace moranda {

std::optional<std::string> normalisePhone(std::string_view typed)
{
    std::string digits;
    for (char c : typed)
        if (c >= '0' && c <= '9')
            digits += c;
    if (digits.starts_with("00224"))
        digits.erase(0, 5);
    else if (digits.starts_with("224") && digits.size() == 12)
        digits.erase(0, 3);
    if (digits.size() != 9 || (digits[0] != '6' && digits[0] != '3'))
        return std::nullopt;
    return "+224" + digits;
}

std::string formatPhone(std::string_view typed)
{
    if (text::trim(typed).empty())
        return std::string(fmt::kDash);
    auto phone = normalisePhone(typed);
    if (!phone)
        return std::string(typed);
    std::string_view digits = std::string_view(*phone).substr(4);
    std::string out = "+224 ";
    out += digits.substr(0, 3);
    for (std::size_t at = 3; at < 9; at += 2) {
        out += ' ';
        out += digits.substr(at, 2);
    }
    return out;
}

bool isValidEmail(std::string_view typed)
{
    // White space of any script counts, not only the ASCII space: a pasted address often carries a no-break one.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(typed.data());
    auto size = static_cast<std::int32_t>(typed.size());
    for (std::int32_t i = 0; i < size;) {
        UChar32 c;
        U8_NEXT(bytes, i, size, c);
        if (c < 0 || u_isUWhiteSpace(c))
            return false;
    }
    auto at = typed.find('@');
    if (at == std::string_view::npos || at == 0 || typed.find('@', at + 1) != std::string_view::npos)
        return false;
    // The domain is names separated by dots, none empty, and ends with one of two characters or more: a@b.c
    // cannot receive mail.
    std::string_view domain = typed.substr(at + 1);
    auto lastDot = domain.rfind('.');
    if (lastDot == std::string_view::npos || domain.size() - lastDot - 1 < 2)
        return false;
    if (domain.front() == '.' || domain.find("..") != std::string_view::npos)
        return false;
    return true;
}

}
