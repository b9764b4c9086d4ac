#pragma once

// The roles of the school's staff, as stored in user records and sent to the school server.

#include "core/vocabulary.h"

namespace moranda {

// In the column order of the rights grid.
enum class Role { Fondateur, Admin, Directeur, Proviseur, DirecteurEtudes, Censeur, Surveillant, Comptable, Secretaire,
    Enseignant };

struct RoleInfo {
    Role value;
    // As stored in a user record and sent to the school server.
    std::string_view key;
    // The name every screen and document shows.
    std::string_view label;
    // 0 founder, 1 administrator, 2 general director, 3 everybody else; a smaller number stands higher.
    int rank;
};

// The ten roles in grid order.
std::span<const RoleInfo> vocabulary(Role);
// The role a stored text names; none for an unknown text, which holds no permission.
inline std::optional<Role> parseRole(std::string_view text) { return parseTerm<Role>(text); }

}
