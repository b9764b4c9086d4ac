#pragma once

// Roles and permissions of the school's staff. Each member has exactly one role; one fixed grid grants each
// role its permission keys, and nothing else (no per-user override) decides what a member may do. Teachers
// additionally see only their own classes.

#include "core/role.h"

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace moranda {

class Reader;
struct Student;

// The ten roles in the order of the staff list and the rights matrix.
const std::vector<RoleInfo>& roles();
// The general director and those above: founder, administrator and general director.
bool isManagerRole(std::string_view role);
bool isKnownRole(std::string_view role);
// The role's label; an unknown stored value is shown as it is.
std::string roleLabel(std::string_view role);
// 3 for every role below the general director, and for an unknown value.
int roleRank(std::string_view role);

// Every permission key, in the order of the grid.
const std::vector<std::string_view>& permissionKeys();
// True when the role's set holds the key; false for no role or an unknown one. Asking for a key that does not
// exist is a programming fault (std::invalid_argument), so a misspelt key cannot silently refuse.
bool hasPermission(std::string_view role, std::string_view key);
// For screens offering an action under several keys: true when the role holds any of them.
bool hasAnyPermission(std::string_view role, const std::vector<std::string>& keys);
// Raises PermissionError with the message, or with the default sentence when the message is empty.
void requirePermission(std::string_view role, std::string_view key, const std::string& message = {});

// Whether an actor may manage (edit, deactivate, give the role of) a member holding the target role: the
// founder manages everybody, any other role only those standing strictly lower.
bool canManageRole(std::string_view actorRole, std::string_view targetRole);
// The screen a role lands on after login.
std::string_view landingPath(std::string_view role);

// One row of the "Droits par rôle" card: a role is ticked when it holds every permission of the row.
struct RightsRow {
    std::string_view label;
    std::vector<std::string_view> permissions;
};
const std::vector<RightsRow>& rightsMatrix();
bool holdsRow(std::string_view role, const RightsRow& row);

// The classes a member may see and act on: all of them, or the listed ones (a teacher's).
struct ClassScope {
    bool all = false;
    std::set<std::string> classIds;
};
// A teacher's scope is every class where they teach a subject plus every class they hold as main teacher;
// every other role sees all classes.
ClassScope classScope(Reader& reader, const std::string& userId, std::string_view role);
bool inScope(const ClassScope& scope, const std::string& classId);
// A student is in scope through their current class or one of their past classes.
bool inScope(const ClassScope& scope, const Student& student);

}
