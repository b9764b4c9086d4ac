#pragma once

#include <compare>
#include <optional>
#include <string_view>

namespace moranda::server {

// An application version "X.Y.Z", compared part by part as numbers (1.10.0 is after 1.9.3).
struct Version {
    long major = 0;
    long minor = 0;
    long patch = 0;

    auto operator<=>(const Version&) const = default;
};

// Exactly three dot-separated groups of 1 to 9 digits; anything else gives none.
std::optional<Version> parseVersion(std::string_view text);

}
