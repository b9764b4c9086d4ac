#pragma once

#include "server/store.h"

#include <optional>
#include <string>
#include <string_view>

namespace moranda {
class Random;
}

namespace moranda::server {

struct NewSchool {
    School school;
    // Shown once to the operator who creates the school; the store keeps only its hash.
    std::string key;
};

// Registers a school under a new random key: 40 lower-case hexadecimal characters (160 bits), safe in a URL.
// Refuses an empty name.
NewSchool createSchool(ServerStore& store, const std::string& name, Random& random);

// The school whose key this is. Schools are looked up by the SHA-256 of the key, never by the key itself: the
// time the lookup takes depends only on that hash, which tells nothing about the key.
std::optional<School> schoolForKey(ServerStore& store, std::string_view key);

}
