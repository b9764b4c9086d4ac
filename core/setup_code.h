#pragma once

// The set-up code that carries a server address and a school key in one pasteable text: "MOCFG1." + payload
// + "." + checksum, where the payload is the unpadded URL-safe Base64 of the UTF-8 JSON {"u": address, "k":
// key} and the checksum the CRC-32 (zlib's) of "MOCFG1." + payload, as eight lower-case hexadecimal digits.
// The school server writes codes, the workstation reads them: both through this one codec.

#include <optional>
#include <string>
#include <string_view>

namespace moranda {

// The code for an address and a key, address first so that codes read the same everywhere.
std::string setupCode(const std::string& url, const std::string& key);

// The code wrapping any payload text under its checksum (setupCode is this for the JSON of an address and a
// key); codes whose payload is not that JSON are refused by the reader.
std::string setupCodeOf(std::string_view payload);

struct SetupCodeContent {
    std::string url;
    std::string key;
};

// What a whole, unaltered code carries, or none: the form, the checksum, the Base64 and a JSON object with
// text members "u" and "k" are checked; what the address and key may be is the reader's rule.
std::optional<SetupCodeContent> decodeSetupCode(std::string_view code);

}
