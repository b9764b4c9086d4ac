#pragma once

#include <string>
#include <string_view>

// Case, accents and French ordering of text, the same on every workstation (ICU, never the process locale).
namespace moranda::text {

std::string upper(std::string_view s);
std::string lower(std::string_view s);
// First letter of the text in capitals, the rest in lower case.
std::string capitalizeFirst(std::string_view s);
// Lower case without accents: the form used for search keys and accent-blind matching.
std::string fold(std::string_view s);
// French comparison ignoring case and accents: negative, zero or positive.
int compareFrench(std::string_view a, std::string_view b);
bool lessFrench(std::string_view a, std::string_view b);
// Bytes whose plain order is the order of compareFrench: made once per text, they sort long lists without
// collating the same texts again and again.
std::string sortKey(std::string_view s);
// Percent-encoding for an address: letters, digits, "-", "_", ".", "~" and "/" stay, every other byte is
// written %XX.
std::string urlEncode(std::string_view s);
// Removes leading and trailing white space.
std::string trim(std::string_view s);

}
