#pragma once

// Staff records and their management in local mode: the staff list, the staff form's checks and its save
// (with a teacher's classes for the current year), deactivating and reactivating an account, resetting a
// password to a provisional one, and setting or removing a PIN. Every operation needs `users.manage` and the
// management rule of the roles: nobody changes their own role or deactivates themselves, an actor manages
// and gives only the roles below his own (the founder manages everybody), and at least one active founder,
// administrator or general director always remains. A refusal is a UserError carrying the sentence to show.

#include "core/identity.h"
#include "core/records.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace moranda {

class Random;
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

// The year whose classes the assignment editor shows: the year marked current, else the given one.
std::optional<SchoolYear> assignmentYear(Reader& reader, const std::string& fallbackYearId);

// The teacher's classes as the assignment editor shows them.
struct AssignmentChip {
    std::string classSubjectId;
    std::string subjectId;
    // The subject's short name, or its name when the editor is filtered on it.
    std::string label;
    bool ticked = false;
    // Last name of another teacher holding it, and "Actuellement : {short name} (sera remplacé)".
    std::string heldBy;
    std::string tooltip;
    // Shown under the current filter.
    bool visible = true;
};
struct AssignmentClass {
    std::string classId;
    std::string name;
    std::vector<AssignmentChip> chips;
    bool visible = true;
};
struct AssignmentCycle {
    // "Collège" or "Lycée".
    std::string label;
    std::vector<AssignmentClass> classes;
};
struct TitularBox {
    std::string classId;
    // "CP1 A · Salle 3"
    std::string label;
    bool ticked = false;
    // "Actuellement : {short name} (sera remplacé)" or "Toutes les matières de la classe".
    std::string description;
};
struct FilterSubject {
    std::string id;
    std::string name;
};
struct AssignmentEditor {
    std::string yearId;
    std::string yearLabel;
    bool hasClasses = false;
    // The subjects of the collège and lycée classes, in subject order; the chosen one, empty for all.
    std::vector<FilterSubject> subjects;
    std::string filter;
    std::vector<AssignmentCycle> secondary;
    // "Maternelle & primaire · classe tenue (titulaire)" or "Primaire · classe tenue (titulaire)".
    std::string earlyTitle;
    std::vector<TitularBox> early;
    // Distinct classes with a ticked subject or held as titular.
    int count = 0;
};

// What the editor starts from: the member's holdings in that year, or what the form last posted.
struct AssignmentState {
    std::set<std::string> classSubjectIds;
    std::set<std::string> titularClassIds;
};
AssignmentState heldAssignments(Reader& reader, const std::string& teacherId, const std::string& yearId);
// `filter`: a subject id, "" for all, or none to start from the subject label (then the first held subject).
AssignmentEditor assignmentEditor(Reader& reader, const std::string& teacherId, const std::string& subjectLabel,
    const std::string& yearId, const AssignmentState& state, const std::optional<std::string>& filter);

struct SavedStaff {
    std::string id;
    std::string notice;
};
// Create or change a member. Refused field checks raise InvalidFields; editing a member the actor may not
// manage raises PermissionError. For a teacher whose editor was shown, the classes of `yearId` are written
// in the same transaction.
SavedStaff createStaff(Context& ctx, const StaffInput& input, const std::string& yearId);
SavedStaff updateStaff(Context& ctx, const std::string& userId, const StaffInput& input, const std::string& yearId);

// Gives the teacher exactly the ticked class subjects of the year's collège and lycée classes and the ticked
// maternelle and primaire classes as titular, taking them from whoever held them. Returns the number of
// distinct classes he then has.
int writeAssignments(Context& ctx, const User& teacher, const std::string& yearId, const AssignmentState& ticked);

// "Compte désactivé." / "Compte réactivé."
std::string setStaffActive(Context& ctx, const std::string& userId, bool active);

// Three syllables and four digits ("kotabi4827"), the first of up to 20 candidates that passes the password
// rule with the school's name, else the 20th.
std::string provisionalPassword(Random& random, const std::string& schoolName);
// Sets a provisional password the member must change at the next login, and clears the failed-login
// counter of his identifier.
std::string resetStaffPassword(Context& ctx, const std::string& userId, const std::string& password);
std::string setStaffPin(Context& ctx, const std::string& userId, const std::string& pin);
std::string removeStaffPin(Context& ctx, const std::string& userId);

}
