/*
 * Manages staff accounts: the sorted listing, form validation, creation and update with audit
 * entries, activation, provisional passwords, PINs and teachers' class assignments. Each writing
 * entry point requires "users.manage", and a target record is changed only by its owner or by a
 * role that may manage its role. A shared rule keeps at least one active manager, checked when
 * demoting, deactivating or restoring history. Secrets are hashed before a write transaction
 * opens. saveStaff then validates, saves the record and writes assignments in that same
 * transaction before committing. registerStaffRestorer makes history restores follow the same
 * rules.
 */
#include "sync/staff.h"

#include "core/errors.h"
#include "core/format.h"
#include "core/history.h"
#include "core/ids.h"
#include "core/password_rule.h"
#include "core/permissions.h"
#include "core/phone.h"
#include "core/random.h"
#include "core/secrets.h"
#include "core/settings.h"
#include "core/store.h"
#include "core/text.h"
#include "core/typed.h"
#include "structure/catalogue.h"
#include "structure/classes.h"

#include <algorithm>
#include <map>

namespace moranda {

namespace {

// Shared refusal used by requireActOn, the history restorer and both activation blockers.
constexpr const char* kManageOthers = "Seul un rôle supérieur peut modifier cette fiche.";

const std::vector<std::string>& civilities()
{
    // The only civilities staffProblems accepts; the match is exact, so letter case and spacing
    // must match.
    static const std::vector<std::string> list { "M.", "Mme", "Mlle" };
    return list;
}

// The founder, the administrator and the general director keep the school manageable: one of them must
// always be active.
bool isActiveManager(const User& user) { return user.active && isManagerRole(user.role.text()); }

// Loads every user and scans them. exceptId leaves out the member being demoted or deactivated:
// with managers A and B, deactivating A succeeds only because B counts.
bool anotherActiveManager(Reader& reader, const std::string& exceptId)
{
    auto users = selectRecords<User>(reader, Query {});
    return std::any_of(
        users.begin(), users.end(), [&](const User& u) { return u.id != exceptId && isActiveManager(u); });
}

std::string schoolName(Reader& reader)
{
    return readSettings<IdentitySettings>(reader).name;
}

bool isLoginChar(char c)
{
    // Only lower-case ASCII letters, digits, '.', '_' and '-'; staffProblems lowers and trims the
    // login before this check.
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
}

bool isValidLogin(const std::string& login)
{
    // Between 3 and 32 characters inclusive.
    return login.size() >= 3 && login.size() <= 32 && std::all_of(login.begin(), login.end(), isLoginChar);
}

bool isFourDigits(const std::string& pin)
{
    // Exactly four ASCII digits: "0123" passes, while "123", "12345" and "12a4" fail.
    return pin.size() == 4 && std::all_of(pin.begin(), pin.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::string> nonEmpty(std::string value)
{
    // Maps an empty string to an absent field, so blank optional values are stored as missing
    // rather than as "".
    return value.empty() ? std::nullopt : std::optional<std::string>(std::move(value));
}

std::size_t listingPosition(const Coded<Role>& role)
{
    const auto& listed = roles();
    // A role not found in roles() gets roles().size(), so it sorts after every listed role.
    return std::find_if(listed.begin(), listed.end(), [&](const RoleInfo& r) { return role == r.value; }) - listed.begin();
}

std::vector<std::string> tickedChannels(const std::set<std::string>& ticked)
{
    // Keeps only keys of known channels, in alertChannels() order; ticked keys that match no
    // channel are dropped.
    std::vector<std::string> out;
    for (const auto& channel : alertChannels())
        if (ticked.contains(channel.key))
            out.push_back(channel.key);
    return out;
}

namespace {

    // Runs once when the program loads, registering how stored alertChannels keys are shown as
    // labels for the users table; an unknown key is shown as it is. The bool exists only to run
    // this lambda.
    const bool kChannelLabelsRegistered = [] {
        registerFieldCodes(User::kTable, "alertChannels", [](const std::string& key) {
            for (const auto& channel : alertChannels())
                if (key == channel.key)
                    return std::string(channel.label);
            return key;
        });
        return true;
    }();

}

// What the audit keeps of a record: never its password or PIN hashes.
Json withoutSecrets(const User& user)
{
    // Serialises the whole record, then removes the four hash and salt fields.
    Json doc(user);
    for (const char* field : { "passwordHash", "passwordSalt", "pinHash", "pinSalt" })
        doc.erase(field);
    return doc;
}

User requireUser(Reader& reader, const std::string& id)
{
    // Throws with the given message when no user has this id.
    return requireRecord<User>(reader, id, "Utilisateur introuvable.");
}

void requireActOn(const Actor& actor, const User& target)
{
    // The permission is checked first, so a member lacking it gets that refusal rather than
    // kManageOthers.
    requirePermission(actor.role, "users.manage");
    if (!mayActOn(actor, target))
        throw PermissionError(kManageOthers);
}

// The record the form's values describe, over the stored one so that fields this version does not know,
// the login fields and the metadata stay as they are.
User recordFromInput(User user, const StaffInput& input)
{
    // The parsed role decides two things. Teachers keep a subject label and never receive alerts;
    // other roles lose the subject label.
    bool teacher = parseRole(input.role) == Role::Enseignant;
    user.civility = input.civility;
    user.firstName = text::trim(input.firstName);
    user.lastName = text::upper(text::trim(input.lastName));
    // The login is lowered and trimmed exactly as staffProblems does, so the duplicate check
    // compares the same value that is stored.
    user.login = text::lower(text::trim(input.login));
    user.role = Coded<Role>::fromText(input.role);
    user.subjectLabel = teacher ? nonEmpty(text::trim(input.subjectLabel)) : std::nullopt;
    user.schoolPhone = normalisePhone(input.schoolPhone);
    user.personalPhone = normalisePhone(input.personalPhone);
    user.email = nonEmpty(text::trim(input.email));
    // Stored only as true or absent, never as false.
    user.receivesAlerts = !teacher && input.receivesAlerts ? std::optional<bool>(true) : std::nullopt;
    auto channels = tickedChannels(input.channels);
    // Ticking every channel stores an absent field, which staffList reads as all channels. Ticking
    // sms, whatsapp and email gives nullopt; ticking only sms gives ["sms"].
    user.alertChannels = channels.size() == alertChannels().size()
        ? std::nullopt
        : std::optional<std::vector<std::string>>(std::move(channels));
    return user;
}

// Classes outside the early cycles are assigned per class subject; early-cycle classes are
// assigned through their titular teacher.
bool isSecondary(const SchoolClass& schoolClass) { return !isEarlyCycle(schoolClass.cycle); }

std::vector<SchoolClass> workingClasses(Reader& reader, const std::string& yearId)
{
    auto classes = classesOfYear(reader, yearId);
    // A class whose archived flag is absent counts as not archived.
    std::erase_if(classes, [](const SchoolClass& c) { return c.archived.value_or(false); });
    return classes;
}

std::string replacedText(Reader& reader, const std::string& holderId, std::string* lastName = nullptr)
{
    // Returns an empty text when the holder record is missing, and lastName is left untouched
    // then.
    auto holder = getRecord<User>(reader, holderId);
    if (!holder)
        return {};
    if (lastName)
        *lastName = holder->lastName;
    return "Actuellement : " + staffShortName(*holder) + " (sera remplacé)";
}

// Hashing is slow on purpose, so the secrets of the form are derived before the write transaction opens.
Json secretFields(const StaffInput& input, bool created)
{
    Json fields = Json::object();
    // The password is hashed only on creation and only if one was typed. A PIN is hashed only when
    // it is four digits; otherwise it is left out here, and staffProblems reports a malformed
    // non-empty PIN.
    if (created && !input.password.empty())
        fields.update(passwordFields(input.password));
    if (isFourDigits(input.pin))
        fields.update(pinFields(input.pin));
    return fields;
}

SavedStaff saveStaff(Context& ctx, Tx& tx, const std::optional<User>& stored, const StaffInput& input,
    const Json& secrets, const std::string& yearId)
{
    // Validation runs inside the caller's transaction, so the duplicate-login and last-manager
    // checks see the same data the write changes.
    auto problems = staffProblems(tx, ctx.actor, stored, input);
    if (!problems.empty())
        throw InvalidFields(std::move(problems));

    User base;
    // An update starts from a copy of the stored record. A creation starts from a new id, an
    // active account and a password that must be changed.
    if (stored) {
        base = *stored;
    } else {
        base.id = newUuid(ctx.store.random());
        base.active = true;
        base.mustChangePassword = true;
    }
    User user = recordFromInput(base, input);
    Json doc(user);
    // Hashes are merged after the conversion to JSON. New ones overwrite the stored ones, and an
    // update without a PIN keeps the stored hashes inherited from base.
    doc.update(secrets);
    AuditDescription audit { stored ? "user.update" : "user.create", "user", user.id,
        std::string(stored ? "Compte modifié : " : "Compte créé : ") + staffFormalName(user) + " ("
            + roleLabel(user.role.text()) + ")" };
    // Only updates record before and after values; a creation audit carries only its description.
    if (stored) {
        audit.before = withoutSecrets(*stored);
        audit.after = withoutSecrets(user);
    }
    // Continues with the record as saveRecord returned it, so the notice's login and the returned
    // id are the stored ones.
    user = saveRecord(ctx, User::kTable, doc, { audit }).get<User>();

    std::string notice = stored ? "Compte modifié." : "Compte créé. Identifiant : " + user.login;
    // Assignments are written only for teachers, only when the form showed the editor and only
    // when the year exists. They join this transaction, before the single commit.
    if (user.role == Role::Enseignant && input.assignmentsShown && getRecord<SchoolYear>(tx, yearId)) {
        int count = writeAssignments(ctx, user, yearId, { input.classSubjectIds, input.titularClassIds });
        notice += " · " + fmt::count(count, "classe attribuée", "classes attribuées");
    }
    tx.commit();
    return { user.id, notice };
}

}

// Restoring a past value of a staff record follows the same rules as the form: the role and the status of
// one's own record never change, and only a higher role changes them on another's.
void registerStaffRestorer()
{
    registerHistoryRestorer(User::kTable,
        [](Context& ctx, const std::string& id, const std::string& field, const Json& value,
            const AuditDescription& audit) {
            // The same permission is needed as for the form.
            requirePermission(ctx.actor.role, "users.manage");
            Tx tx(ctx.store);
            auto found = getRecord<User>(tx, id);
            if (!found)
                throw NotFoundError("Fiche introuvable sur ce poste.");
            const User stored = *found;
            // Role and status never change on one's own record. The actor must manage the current
            // role and, for a role restore, also the restored value; a non-string value is
            // refused.
            if (field == "role" || field == "active") {
                if (stored.id == ctx.actor.id)
                    throw PermissionError("Vous ne pouvez pas modifier votre propre rôle ni votre propre statut.");
                bool allowed = canManageRole(ctx.actor.role, stored.role.text())
                    && (field != "role" || (value.is_string() && canManageRole(ctx.actor.role, value.get<std::string>())));
                if (!allowed)
                    throw PermissionError("Seul un rôle supérieur peut changer ce rôle ou ce statut.");
            } else if (!mayActOn(ctx.actor, stored)) {
                throw PermissionError(kManageOthers);
            }

            // Edits the raw stored document, so fields that User does not model survive. A null
            // past value removes the field.
            Json doc = *tx.get(User::kTable, id);
            if (value.is_null())
                doc.erase(field);
            else
                doc[field] = value;
            User restored = doc.get<User>();
            // Restoring an inactive status goes through the deactivation checks, so the last
            // active manager cannot be switched off this way.
            if (stored.active && !restored.active)
                if (auto blocker = deactivationBlocker(tx, ctx.actor, stored))
                    throw StateError(*blocker);
            // The restored record is revalidated as form input. Because stored is given, no
            // password is required.
            auto problems = staffProblems(tx, ctx.actor, stored, staffInputOf(restored));
            if (!problems.empty())
                throw InvalidFields(std::move(problems));
            // Applies the same case normalisation as recordFromInput.
            restored.lastName = text::upper(text::trim(restored.lastName));
            restored.login = text::lower(text::trim(restored.login));
            saveRecord(ctx, restored, { audit });
            tx.commit();
        });
}

std::string staffFormalName(const User& user)
{
    std::string out;
    // Trimmed parts are joined by single spaces and empty parts are skipped: civility "M.", an
    // empty first name and a last name give "M." followed by the last name.
    for (const auto& part : { user.civility, user.firstName, user.lastName }) {
        auto trimmed = text::trim(part);
        if (!trimmed.empty())
            out += (out.empty() ? "" : " ") + trimmed;
    }
    return out;
}

std::string staffShortName(const User& user) { return fmt::formalName(user.civility, user.lastName); }

const std::vector<AlertChannel>& alertChannels()
{
    static const std::vector<AlertChannel> list { { "sms", "SMS" }, { "whatsapp", "WhatsApp" }, { "email", "E-mail" } };
    return list;
}

bool mayActOn(const Actor& actor, const User& target)
{
    // Members may always act on their own record if they have "users.manage"; on others only when
    // their role may manage the target's role.
    return hasPermission(actor.role, "users.manage")
        && (actor.id == target.id || canManageRole(actor.role, target.role.text()));
}

std::optional<std::string> deactivationBlocker(Reader& reader, const Actor& actor, const User& target)
{
    // Checks run in order and the first failing one gives the message: permission, self, role
    // rank, then the last active manager.
    if (!hasPermission(actor.role, "users.manage"))
        return "Vous n'avez pas les droits pour cette action.";
    if (actor.id == target.id)
        return "Vous ne pouvez pas désactiver votre propre compte.";
    if (!canManageRole(actor.role, target.role.text()))
        return kManageOthers;
    if (isActiveManager(target) && !anotherActiveManager(reader, target.id))
        return "Il doit rester au moins un directeur ou administrateur actif.";
    return std::nullopt;
}

std::optional<std::string> reactivationBlocker(const Actor& actor, const User& target)
{
    // Unlike deactivation, there is no self check and no last-manager check.
    if (!hasPermission(actor.role, "users.manage"))
        return "Vous n'avez pas les droits pour cette action.";
    if (!canManageRole(actor.role, target.role.text()))
        return kManageOthers;
    return std::nullopt;
}

std::vector<std::string> offeredRoles(const Actor& actor, const std::optional<User>& stored)
{
    std::vector<std::string> out;
    for (const auto& role : roles()) {
        std::string key(role.key);
        // Roles come in roles() order. The stored record's current role is offered even when the
        // actor could not assign it, so the form can still show it.
        if ((stored && stored->role == role.value) || canManageRole(actor.role, key))
            out.push_back(key);
    }
    return out;
}

std::vector<StaffRow> staffList(Reader& reader, const Actor& actor, std::int64_t nowMs)
{
    // Viewing the list needs only "settings.view"; what each row allows is worked out by mayActOn.
    requirePermission(actor.role, "settings.view");
    auto users = selectRecords<User>(reader, Query {});
    // Sorts by role listing position, then by last name in French order, then by first name. The
    // stable sort keeps store order for full ties.
    std::stable_sort(users.begin(), users.end(), [](const User& a, const User& b) {
        auto pa = listingPosition(a.role), pb = listingPosition(b.role);
        if (pa != pb)
            return pa < pb;
        int byLast = text::compareFrench(a.lastName, b.lastName);
        return byLast != 0 ? byLast < 0 : text::lessFrench(a.firstName, b.firstName);
    });

    std::vector<StaffRow> rows;
    for (auto& user : users) {
        StaffRow row;
        row.initials = fmt::initials(user.lastName, user.firstName);
        row.formalName = staffFormalName(user);
        row.roleLabel = roleLabel(user.role.text());
        row.subject = user.subjectLabel && !user.subjectLabel->empty() ? *user.subjectLabel : "—";
        row.status = user.active ? "Actif" : "Désactivé";
        row.provisionalPassword = user.mustChangePassword;
        // Alert text is shown only when receivesAlerts is true. An absent channel list lists every
        // channel.
        if (user.receivesAlerts.value_or(false)) {
            std::string labels;
            for (const auto& channel : alertChannels()) {
                bool on = !user.alertChannels
                    || std::find(user.alertChannels->begin(), user.alertChannels->end(), channel.key)
                        != user.alertChannels->end();
                if (on)
                    labels += (labels.empty() ? "" : ", ") + std::string(channel.label);
            }
            row.alerts = "Reçoit les alertes · " + labels;
        }
        row.lastLogin = user.lastLoginAt ? fmt::relative(*user.lastLoginAt, nowMs) : "Jamais";
        row.actions = mayActOn(actor, user);
        // Computed only for active rows the actor may act on. Each call may reload all users for
        // the last-manager check; an empty string means deactivation is allowed.
        if (row.actions && user.active)
            row.deactivationBlocked = deactivationBlocker(reader, actor, user).value_or("");
        row.user = std::move(user);
        rows.push_back(std::move(row));
    }
    return rows;
}

StaffInput staffInputOf(const User& user)
{
    // The inverse of recordFromInput, used to revalidate restored records. Password and PIN stay
    // empty, and channels are copied only when a list is stored.
    StaffInput input;
    input.civility = user.civility;
    input.firstName = user.firstName;
    input.lastName = user.lastName;
    input.login = user.login;
    input.role = user.role.text();
    input.subjectLabel = user.subjectLabel.value_or("");
    input.schoolPhone = user.schoolPhone.value_or("");
    input.personalPhone = user.personalPhone.value_or("");
    input.email = user.email.value_or("");
    input.receivesAlerts = user.receivesAlerts.value_or(false);
    if (user.alertChannels)
        input.channels = std::set<std::string>(user.alertChannels->begin(), user.alertChannels->end());
    return input;
}

std::vector<FieldProblem> staffProblems(
    Reader& reader, const Actor& actor, const std::optional<User>& stored, const StaffInput& input)
{
    std::vector<FieldProblem> problems;
    // Every problem found is collected, each keyed by its form field, rather than stopping at the
    // first.
    auto add = [&](const char* field, std::string message) { problems.push_back({ field, std::move(message) }); };

    if (std::find(civilities().begin(), civilities().end(), input.civility) == civilities().end())
        add("civility", "Choisissez une civilité.");
    if (text::trim(input.firstName).empty())
        add("firstName", "Prénom obligatoire.");
    if (text::trim(input.lastName).empty())
        add("lastName", "Nom obligatoire.");

    std::string login = text::lower(text::trim(input.login));
    if (!isValidLogin(login)) {
        add("login",
            std::string("Minuscules, chiffres, point ou tiret ; 3 caractères minimum (ex : ") + kLoginExample + ").");
    } else {
        // The member's own stored record does not count as a duplicate.
        for (const auto& other : findRecords<User>(reader, "login", login))
            if (!stored || other.id != stored->id)
                add("login", "Cet identifiant est déjà utilisé.");
    }

    // A creation always counts as a role change. Only the first failing rule in the chain is
    // reported, and the last-manager rule applies only when an active manager moves to a
    // non-manager role.
    bool roleChanges = !stored || input.role != stored->role.text();
    if (!isKnownRole(input.role))
        add("role", "Choisissez un rôle.");
    else if (stored && stored->id == actor.id && roleChanges)
        add("role", "Vous ne pouvez pas modifier votre propre rôle.");
    else if (roleChanges && !canManageRole(actor.role, input.role))
        add("role", "Vous ne pouvez attribuer qu’un rôle inférieur au vôtre.");
    else if (stored && isActiveManager(*stored) && !isManagerRole(input.role) && !anotherActiveManager(reader, stored->id))
        add("role", "Il doit rester au moins un directeur ou administrateur.");

    for (const auto& [field, phone] : { std::pair { "schoolPhone", &input.schoolPhone }, { "personalPhone", &input.personalPhone } })
        if (!text::trim(*phone).empty() && !normalisePhone(*phone))
            add(field, "Numéro guinéen invalide (9 chiffres).");
    auto email = text::trim(input.email);
    if (!email.empty() && !isValidEmail(email))
        add("email", "Adresse électronique invalide.");
    // Channels are required only for a non-teacher who receives alerts.
    if (parseRole(input.role) != Role::Enseignant && input.receivesAlerts && tickedChannels(input.channels).empty())
        add("alertChannels", "Choisissez au moins un canal.");

    if (!stored) {
        // Password rules apply only on creation. The context passes the personal phone, normalised
        // or else raw and trimmed, and the school name to passwordProblem.
        PasswordContext context { normalisePhone(input.personalPhone), schoolName(reader) };
        if (!context.phone && !text::trim(input.personalPhone).empty())
            context.phone = text::trim(input.personalPhone);
        if (auto problem = passwordProblem(input.password, context))
            add("password", *problem);
    }
    // An empty PIN is allowed and leaves the PIN unset.
    if (!input.pin.empty() && !isFourDigits(input.pin))
        add("pin", "4 chiffres.");
    return problems;
}

std::optional<SchoolYear> assignmentYear(Reader& reader, const std::string& fallbackYearId)
{
    // The first year marked current wins. Otherwise the fallback id is used when it is non-empty
    // and exists.
    auto current = findRecords<SchoolYear>(reader, "current", true);
    if (!current.empty())
        return current.front();
    return fallbackYearId.empty() ? std::nullopt : getRecord<SchoolYear>(reader, fallbackYearId);
}

AssignmentState heldAssignments(Reader& reader, const std::string& teacherId, const std::string& yearId)
{
    AssignmentState state;
    // An empty teacher id, as for a new member, holds nothing.
    if (teacherId.empty())
        return state;
    // Early-cycle classes count through mainTeacherId, secondary classes through each class
    // subject's teacherId.
    for (const auto& schoolClass : workingClasses(reader, yearId)) {
        if (!isSecondary(schoolClass)) {
            if (schoolClass.mainTeacherId == teacherId)
                state.titularClassIds.insert(schoolClass.id);
            continue;
        }
        for (const auto& row : classSubjectsOf(reader, schoolClass.id))
            if (row.classSubject.teacherId == teacherId)
                state.classSubjectIds.insert(row.classSubject.id);
    }
    return state;
}

AssignmentEditor assignmentEditor(Reader& reader, const std::string& teacherId, const std::string& subjectLabel,
    const std::string& yearId, const AssignmentState& state, const std::optional<std::string>& filter)
{
    AssignmentEditor editor;
    editor.yearId = yearId;
    if (auto year = getRecord<SchoolYear>(reader, yearId))
        editor.yearLabel = year->label;
    auto classes = workingClasses(reader, yearId);
    editor.hasClasses = !classes.empty();

    // Class subjects of each secondary class are loaded once and reused for the filter and the
    // chips. secondarySubjects gathers every subject they offer.
    std::map<std::string, std::vector<ClassSubjectRow>> taught;
    std::set<std::string> secondarySubjects;
    for (const auto& schoolClass : classes) {
        if (!isSecondary(schoolClass))
            continue;
        taught[schoolClass.id] = classSubjectsOf(reader, schoolClass.id);
        for (const auto& row : taught[schoolClass.id])
            secondarySubjects.insert(row.subject.id);
    }
    std::vector<Subject> filterSubjects;
    // The filter lists only subjects taught in some secondary class, in subjectsInOrder order.
    for (auto& subject : subjectsInOrder(reader))
        if (secondarySubjects.contains(subject.id))
            filterSubjects.push_back(std::move(subject));
    for (const auto& subject : filterSubjects)
        editor.subjects.push_back({ subject.id, subject.name });

    // Without a choice, the filter starts on the teacher's own subject, else on the first subject he holds.
    auto known = [&](const std::string& id) {
        return std::any_of(filterSubjects.begin(), filterSubjects.end(), [&](const Subject& s) { return s.id == id; });
    };
    if (filter) {
        // An explicit filter that is unknown falls back to an empty filter, which shows every
        // subject.
        editor.filter = known(*filter) ? *filter : std::string();
    } else {
        auto label = text::fold(text::trim(subjectLabel));
        // The first subject whose folded name or short name equals the folded label is chosen; a
        // blank label matches nothing.
        for (const auto& subject : filterSubjects)
            if (editor.filter.empty() && !label.empty()
                && (text::fold(subject.name) == label || text::fold(subject.shortName) == label))
                editor.filter = subject.id;
        // Otherwise the first subject, in filter order, in which the teacher holds any class
        // subject is chosen.
        for (const auto& subject : filterSubjects) {
            if (!editor.filter.empty())
                break;
            for (const auto& [classId, rows] : taught)
                for (const auto& row : rows)
                    if (row.subject.id == subject.id && state.classSubjectIds.contains(row.classSubject.id))
                        editor.filter = subject.id;
        }
    }

    std::set<std::string> heldClasses;
    bool nursery = false;
    for (const auto& schoolClass : classes) {
        if (!isSecondary(schoolClass)) {
            // The early-cycle title mentions the nursery as soon as one class has the "maternelle"
            // cycle.
            nursery = nursery || schoolClass.cycle == "maternelle";
            TitularBox box;
            box.classId = schoolClass.id;
            box.label = schoolClass.name + (schoolClass.room ? " · " + *schoolClass.room : "");
            box.ticked = state.titularClassIds.contains(schoolClass.id);
            // Names the other holder who would be replaced. When that holder's record is missing
            // or no one else holds the class, the generic description is used.
            if (schoolClass.mainTeacherId && *schoolClass.mainTeacherId != teacherId)
                box.description = replacedText(reader, *schoolClass.mainTeacherId);
            if (box.description.empty())
                box.description = "Toutes les matières de la classe";
            if (box.ticked)
                heldClasses.insert(schoolClass.id);
            editor.early.push_back(std::move(box));
            continue;
        }
        AssignmentClass line;
        line.classId = schoolClass.id;
        line.name = schoolClass.name;
        // A class line becomes visible as soon as one of its chips is visible.
        line.visible = false;
        for (const auto& row : taught[schoolClass.id]) {
            AssignmentChip chip;
            chip.classSubjectId = row.classSubject.id;
            chip.subjectId = row.subject.id;
            // The short name falls back to the full name. Short names are shown when all subjects
            // are listed, full names under a filter.
            const auto& shortName = row.subject.shortName.empty() ? row.subject.name : row.subject.shortName;
            chip.label = editor.filter.empty() ? shortName : row.subject.name;
            chip.ticked = state.classSubjectIds.contains(row.classSubject.id);
            if (row.classSubject.teacherId && *row.classSubject.teacherId != teacherId)
                chip.tooltip = replacedText(reader, *row.classSubject.teacherId, &chip.heldBy);
            chip.visible = editor.filter.empty() || row.subject.id == editor.filter;
            line.visible = line.visible || chip.visible;
            if (chip.ticked)
                heldClasses.insert(schoolClass.id);
            line.chips.push_back(std::move(chip));
        }
        std::string label = cycleLabel(schoolClass.cycle);
        // Cycle groups are created in the order their first class appears; the sort below then
        // reorders them.
        auto group = std::find_if(editor.secondary.begin(), editor.secondary.end(),
            [&](const AssignmentCycle& c) { return c.label == label; });
        if (group == editor.secondary.end())
            group = editor.secondary.insert(editor.secondary.end(), AssignmentCycle { label, {} });
        group->classes.push_back(std::move(line));
    }
    // Classes come by display order within each cycle; the cycles in their own order.
    std::stable_sort(editor.secondary.begin(), editor.secondary.end(), [](const AssignmentCycle& a, const AssignmentCycle& b) {
        // Cycles are ordered by their position in cycles(). A label not found there sorts last,
        // and the stable sort keeps first-seen order among equals.
        auto position = [](const std::string& label) {
            const auto& all = cycles();
            return std::find_if(all.begin(), all.end(), [&](const CycleInfo& c) { return c.label == label; }) - all.begin();
        };
        return position(a.label) < position(b.label);
    });
    editor.earlyTitle = nursery ? "Maternelle & primaire · classe tenue (titulaire)" : "Primaire · classe tenue (titulaire)";
    // Counts distinct classes with at least one tick, early or secondary.
    editor.count = static_cast<int>(heldClasses.size());
    return editor;
}

// The teacher ends up holding exactly what was ticked among the classes the editor shows; class subjects
// of the early cycles, archived classes and other years are left as they are. All writes join the caller's
// transaction, so the member and his classes are saved together or not at all.
int writeAssignments(Context& ctx, const User& teacher, const std::string& yearId, const AssignmentState& ticked)
{
    requirePermission(ctx.actor.role, "users.manage");
    Tx tx(ctx.store);
    std::vector<ClassSubject> subjects;
    std::vector<SchoolClass> classes;
    std::set<std::string> held;
    // Each class is taken by value, so changing it and moving it into the lists leaves the loaded
    // data alone.
    for (auto schoolClass : workingClasses(tx, yearId)) {
        if (!isSecondary(schoolClass)) {
            bool tick = ticked.titularClassIds.contains(schoolClass.id);
            if (tick)
                held.insert(schoolClass.id);
            // Only records whose holder changes are collected. Ticking a class held by another
            // teacher reassigns it; unticking clears it only when this teacher held it.
            if (tick && schoolClass.mainTeacherId != teacher.id) {
                schoolClass.mainTeacherId = teacher.id;
                classes.push_back(std::move(schoolClass));
            } else if (!tick && schoolClass.mainTeacherId == teacher.id) {
                schoolClass.mainTeacherId.reset();
                classes.push_back(std::move(schoolClass));
            }
            continue;
        }
        for (auto& row : classSubjectsOf(tx, schoolClass.id)) {
            auto& classSubject = row.classSubject;
            bool tick = ticked.classSubjectIds.contains(classSubject.id);
            if (tick)
                held.insert(schoolClass.id);
            // The same rule applies per class subject. If the teacher held subject X and now ticks
            // only Y, Y gets the teacher and X is cleared.
            if (tick && classSubject.teacherId != teacher.id) {
                classSubject.teacherId = teacher.id;
                subjects.push_back(std::move(classSubject));
            } else if (!tick && classSubject.teacherId == teacher.id) {
                classSubject.teacherId.reset();
                subjects.push_back(std::move(classSubject));
            }
        }
    }
    // The count includes ticked classes that were already held, not just the changed ones.
    int count = static_cast<int>(held.size());
    // Class-subject changes share one audit entry; titular changes are saved without an audit
    // description.
    if (!subjects.empty())
        saveRecords(ctx, subjects,
            { { "class_subject.teacher", "user", teacher.id,
                "Classes attribuées à " + staffShortName(teacher) + " : " + fmt::count(count, "classe") } });
    if (!classes.empty())
        saveRecords(ctx, classes);
    tx.commit();
    return count;
}

SavedStaff createStaff(Context& ctx, const StaffInput& input, const std::string& yearId)
{
    requirePermission(ctx.actor.role, "users.manage");
    // Hashes are computed before the transaction opens, as secretFields requires.
    auto secrets = secretFields(input, true);
    Tx tx(ctx.store);
    return saveStaff(ctx, tx, std::nullopt, input, secrets, yearId);
}

SavedStaff updateStaff(Context& ctx, const std::string& userId, const StaffInput& input, const std::string& yearId)
{
    requirePermission(ctx.actor.role, "users.manage");
    auto secrets = secretFields(input, false);
    Tx tx(ctx.store);
    // The target is loaded and the actor checked inside the transaction, before saveStaff
    // revalidates.
    User stored = requireUser(tx, userId);
    requireActOn(ctx.actor, stored);
    return saveStaff(ctx, tx, stored, input, secrets, yearId);
}

std::string setStaffActive(Context& ctx, const std::string& userId, bool active)
{
    requirePermission(ctx.actor.role, "users.manage");
    Tx tx(ctx.store);
    User user = requireUser(tx, userId);
    // The direction of the change chooses the blocker, and any message becomes a PermissionError.
    auto blocker = active ? reactivationBlocker(ctx.actor, user) : deactivationBlocker(tx, ctx.actor, user);
    if (blocker)
        throw PermissionError(*blocker);
    bool before = user.active;
    user.active = active;
    std::string verb = active ? "réactivé" : "désactivé";
    // The audit keeps the status before and after the change.
    saveRecord(ctx, user,
        { { active ? "user.activate" : "user.deactivate", "user", user.id,
            "Compte " + verb + " : " + staffFormalName(user), Json { { "active", before } },
            Json { { "active", active } } } });
    tx.commit();
    return "Compte " + verb + ".";
}

std::string provisionalPassword(Random& random, const std::string& schoolName)
{
    static constexpr std::string_view consonants = "bdfgkmnprstvz";
    static constexpr std::string_view vowels = "aeiou";
    static constexpr std::string_view digits = "23456789";
    // Each character is drawn from its alphabet by the random value modulo the alphabet size.
    auto pick = [&](std::string_view from) { return from[random.next32() % from.size()]; };
    std::string candidate;
    for (int attempt = 0; attempt < 20; ++attempt) {
        candidate.clear();
        // Three consonant-vowel syllables followed by four digits from 2 to 9 give ten characters,
        // such as "bafoku2389".
        for (int syllable = 0; syllable < 3; ++syllable) {
            candidate += pick(consonants);
            candidate += pick(vowels);
        }
        for (int digit = 0; digit < 4; ++digit)
            candidate += pick(digits);
        // Up to twenty candidates are drawn, stopping at the first one passwordProblem accepts.
        if (!passwordProblem(candidate, { std::nullopt, schoolName }))
            break;
    }
    return candidate;
}

std::string resetStaffPassword(Context& ctx, const std::string& userId, const std::string& password)
{
    requirePermission(ctx.actor.role, "users.manage");
    {
        // Checks run in a read transaction first, so passwordFields can hash outside the write
        // transaction. The write transaction then loads the record again and repeats the
        // permission check.
        ReadTx read(ctx.store);
        User user = requireUser(read, userId);
        requireActOn(ctx.actor, user);
        // The target's stored personal phone and the school name form the password context.
        if (auto problem = passwordProblem(password, { user.personalPhone, schoolName(read) }))
            throw UserError("Réinitialisation refusée : « Mot de passe provisoire ». " + *problem);
    }
    Json patch = passwordFields(password);
    // A reset password must always be changed at the next login.
    patch["mustChangePassword"] = true;

    Tx tx(ctx.store);
    User user = requireUser(tx, userId);
    requireActOn(ctx.actor, user);
    updateRecord(ctx, User::kTable, userId, patch,
        { { "user.password_reset", "user", userId, "Mot de passe réinitialisé : " + staffFormalName(user) } });
    // A member locked out by failed logins can use the new password at once.
    tx.erase(LoginAttempt::kTable, user.login);
    tx.commit();
    return "Mot de passe réinitialisé.";
}

std::string setStaffPin(Context& ctx, const std::string& userId, const std::string& pin)
{
    requirePermission(ctx.actor.role, "users.manage");
    // The PIN is checked and hashed before the write transaction opens.
    if (!isFourDigits(pin))
        throw UserError("Le code PIN doit comporter 4 chiffres.");
    Json patch = pinFields(pin);
    Tx tx(ctx.store);
    User user = requireUser(tx, userId);
    requireActOn(ctx.actor, user);
    updateRecord(
        ctx, User::kTable, userId, patch, { { "user.pin", "user", userId, "Code PIN défini : " + staffFormalName(user) } });
    tx.commit();
    return "Code PIN enregistré.";
}

std::string removeStaffPin(Context& ctx, const std::string& userId)
{
    requirePermission(ctx.actor.role, "users.manage");
    Tx tx(ctx.store);
    User user = requireUser(tx, userId);
    requireActOn(ctx.actor, user);
    // Setting hash and salt to null clears the PIN.
    updateRecord(ctx, User::kTable, userId, Json { { "pinHash", nullptr }, { "pinSalt", nullptr } },
        { { "user.pin", "user", userId, "Code PIN supprimé : " + staffFormalName(user) } });
    tx.commit();
    return "Code PIN supprimé.";
}

}
