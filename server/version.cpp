/*
 * Parses "X.Y.Z" into a Version by cutting off one digit group at a time and consuming its dot.
 */
#include "server/version.h"

namespace moranda::server {

std::optional<Version> parseVersion(std::string_view text)
{
    long parts[3] = {};
    for (int i = 0; i < 3; ++i) {
        std::size_t end = i < 2 ? text.find('.') : text.size();
        if (end == std::string_view::npos)
            return std::nullopt;
        std::string_view part = text.substr(0, end);
        if (part.empty() || part.size() > 9)
            return std::nullopt;
        for (char c : part) {
            if (c < '0' || c > '9')
                return std::nullopt;
            parts[i] = parts[i] * 10 + (c - '0');
        }
        text.remove_prefix(i < 2 ? end + 1 : end);
    }
    return Version { parts[0], parts[1], parts[2] };
}

}
