#pragma once

// Telephone numbers of Guinea and e-mail addresses: the one rule for reading what staff type and for showing
// what is stored, on screens and documents alike.

#include <optional>
#include <string>
#include <string_view>

namespace moranda {

// "+224" and nine digits starting with 6 or 3, read from any typed form: only the digits count, and a leading
// 00224, or 224 when twelve digits are typed, is the country prefix. None when the text is not such a number.
std::optional<std::string> normalisePhone(std::string_view text);
// "+224 622 45 18 90" for a valid number; anything else non-empty as it is stored; "—" when empty.
std::string formatPhone(std::string_view text);
// A local part, "@" and a domain of dotted names whose last has two characters or more, with no white space
// anywhere.
bool isValidEmail(std::string_view text);

}
