#pragma once

// Salted hashes of staff passwords and PINs. A secret is never stored, logged or shown: only its hash and
// salt are kept, and checking a secret recomputes the hash.

#include "core/json.h"

#include <string>
#include <string_view>

namespace moranda {

struct SecretHash {
    // 64 lower-case hexadecimal characters.
    std::string hash;
    // 32 lower-case hexadecimal characters (16 random bytes).
    std::string salt;
};

// PBKDF2-HMAC-SHA-256 over the UTF-8 bytes of the secret with a new salt from the system's cryptographic
// generator.
SecretHash hashSecret(std::string_view secret);
// The fields a staff record keeps for a new password or PIN: `passwordHash`/`passwordSalt` or
// `pinHash`/`pinSalt`, with a new salt.
Json passwordFields(std::string_view password);
Json pinFields(std::string_view pin);
// True when the secret gives the stored hash with the stored salt. The comparison takes the same time
// wherever the texts differ; an empty or malformed stored hash never matches.
bool verifySecret(std::string_view secret, std::string_view hash, std::string_view salt);

}
