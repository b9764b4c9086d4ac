#pragma once

// Staff records and their management in local mode: the staff list, the staff form's checks and its save
// (with a teacher's classes for the current year), deactivating and reactivating an account; passwords and
// PINs are in staff/credentials.h, the teacher's classes in staff/assignments.h. Every operation needs
// `users.manage` and the management rule of the roles: nobody changes their own role or deactivates
// themselves, an actor manages and gives only the roles below his own (the founder manages everybody), and at
// least one active founder, administrator or general director always remains. A refusal is a UserError
// carrying the sentence to show.

#include "core/identity.h"
#include "core/records.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace moranda {

class Reader;
struct Actor;
struct Context;

// "Mme Éla ZÉ": civility, first name and the last name as stored (in capitals).
std::string staffFormalName(const User& user);
// "Mme Zé": civility and last name.
std::string staffShortName(const User& user);

// The example identifier the login hint and its refusal show.
inline constexpr const char* kLoginExample = "m.diallo";

// The alert channels in the order of the form, with their labels.
struct AlertChannel {
    const char* key;
    const char* label;
};
const std::vector<AlertChannel>& alertChannels();

// Whether the actor may act on the member's record at all: his own, or one whose role he manages.
bool mayActOn(const Actor& actor, const User& target);
// The member of that id, when the actor may act on his record; else NotFoundError "Utilisateur introuvable."
// or PermissionError.
User requireManagedMember(Reader& reader, const Actor& actor, const std::string& userId);
// Why the actor may not deactivate the member (own account, rank, last manager), or none.
std::optional<std::string> deactivationBlocker(Reader& reader, const Actor& actor, const User& target);
// Why the actor may not reactivate the member, or none.
std::optional<std::string> reactivationBlocker(const Actor& actor, const User& target);
// Registers how the history restores a past value of a staff record: by the form's rules. The program calls
// it once at start.
void registerStaffRestorer();

// The roles the form offers: the record's own role, then every role the actor may give, in listing order.
std::vector<std::string> offeredRoles(const Actor& actor, const std::optional<User>& stored);

// One line of the staff list with the actions the actor is offered on it.
struct StaffRow {
    User user;
    std::string initials;
    std::string formalName;
    std::string roleLabel;
    // The subject label, or "—".
    std::string subject;
    // "Actif" or "Désactivé".
    std::string status;
    bool provisionalPassword = false;
    // "Reçoit les alertes · SMS, E-mail", or empty.
    std::string alerts;
    // Relative time of the last login, or "Jamais".
    std::string lastLogin;
    // "Modifier", the password reset, the PIN and the (de)activation are offered.
    bool actions = false;
    // Why "Désactiver le compte" is disabled, or empty.
    std::string deactivationBlocked;
};

// Every member by role listing order, then last name in French order. Viewing needs `settings.view`.
std::vector<StaffRow> staffList(Reader& reader, const Actor& actor, std::int64_t nowMs);

// What the staff form collects, as typed.
struct StaffInput {
    std::string civility = "M.";
    std::string firstName;
    std::string lastName;
    std::string login;
    std::string role = "enseignant";
    std::string subjectLabel;
    std::string schoolPhone;
    std::string personalPhone;
    std::string email;
    bool receivesAlerts = false;
    // The ticked channels among "sms", "whatsapp", "email".
    std::set<std::string> channels { "sms", "whatsapp", "email" };
    // The provisional password of a new member.
    std::string password;
    // Optional: empty leaves the PIN as it is.
    std::string pin;
    // A teacher's classes in the current year: the ticked class subjects (collège and lycée) and the classes
    // held as titular (maternelle and primaire). Only read when the editor was shown.
    bool assignmentsShown = false;
    std::set<std::string> classSubjectIds;
    std::set<std::string> titularClassIds;
};

// The form's values for an existing member.
StaffInput staffInputOf(const User& user);

// Every problem of the form at once, in the order of the form's fields (`civility`, `firstName`, `lastName`,
// `login`, `role`, `schoolPhone`, `personalPhone`, `email`, `alertChannels`, `password`, `pin`). A new
// member's password is checked against the personal phone and the school's name.
std::vector<FieldProblem> staffProblems(
    Reader& reader, const Actor& actor, const std::optional<User>& stored, const StaffInput& input);

struct SavedStaff {
    std::string id;
    std::string notice;
};
// Create or change a member. Refused field checks raise InvalidFields; editing a member the actor may not
// manage raises PermissionError. For a teacher whose editor was shown, the classes of `yearId` are written
// in the same transaction by writeAssignments, which gives new classes only to an active teacher.
SavedStaff createStaff(Context& ctx, const StaffInput& input, const std::string& yearId);
SavedStaff updateStaff(Context& ctx, const std::string& userId, const StaffInput& input, const std::string& yearId);

// "Compte désactivé." / "Compte réactivé."
std::string setStaffActive(Context& ctx, const std::string& userId, bool active);

}
