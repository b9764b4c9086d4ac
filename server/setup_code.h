#pragma once

#include <string>

namespace moranda::server {

// The workstation set-up code that carries a server address and a school key in one pasteable text:
// "MOCFG1." + payload + "." + checksum, where the payload is the unpadded URL-safe Base64 of the UTF-8 JSON
// {"u": address, "k": key} and the checksum the CRC-32 (zlib's) of "MOCFG1." + payload, as eight lower-case
// hexadecimal digits.
std::string setupCode(const std::string& url, const std::string& key);

}
