/*
 * Creates schools under a fresh random key and finds a school from a presented key; in both cases
 * the store only ever sees the key's SHA-256.
 */
#include "server/schools.h"

#include "core/encoding.h"
#include "core/ids.h"
#include "core/random.h"
#include "core/text.h"

#include <stdexcept>

namespace moranda::server {

namespace {

    constexpr std::size_t kKeyBytes = 20;

}

NewSchool createSchool(ServerStore& store, const std::string& name, Random& random)
{
    std::string clean = text::trim(name);
    if (clean.empty())
        throw std::invalid_argument("Le nom de l'établissement est obligatoire.");
    // The key hash starts empty and is filled just below from the key generated here; the id and
    // key both come from the caller's Random.
    NewSchool created { { newUuid(random), clean, {} }, randomHex(random, kKeyBytes) };
    created.school.keyHash = sha256Hex(created.key);
    store.addSchool(created.school);
    return created;
}

std::optional<School> schoolForKey(ServerStore& store, std::string_view key)
{
    if (key.empty())
        return std::nullopt;
    return store.schoolByKeyHash(sha256Hex(key));
}

}
