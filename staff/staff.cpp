/*
 * Manages staff records in local mode. For create and update, the form's secrets are derived
 * first, then a write transaction checks the actor's rights and saveStaff validates, merges the
 * form over the stored record, audits, saves, writes teaching assignments and commits. Activation
 * changes and history restores go through the same guards: one's own role and status never change,
 * acting on another needs a higher role, and the last active manager cannot be removed. staffList
 * builds the listing rows with their alert summary and blockers. staffInputOf turns a record back
 * into form input, so restores reuse staffProblems.
 */
#include "staff/staff.h"

#include "core/errors.h"
#include "core/format.h"
#include "core/history.h"
#include "core/ids.h"
#include "core/password_rule.h"
#include "core/permissions.h"
#include "core/phone.h"
#include "core/random.h"
#include "core/secrets.h"
#include "core/store.h"
#include "core/text.h"
#include "core/typed.h"
#include "staff/credentials.h"
#include "structure/teacher_assignment.h"

#include <algorithm>
#include <map>

namespace moranda {

namespace {

// Shared refusal used when the actor's role does not outrank the member's.
constexpr const char* kManageOthers = "Seul un rôle supérieur peut modifier cette fiche.";

const std::vector<std::string>& civilities()
{
    static const std::vector<std::string> list { "M.", "Mme", "Mlle" };
    return list;
}

// The founder, the administrator and the general director keep the school manageable: one of them must
// always be active.
bool isActiveManager(const User& user) { return user.active && isManagerRole(user.role.text()); }

// Reads every user record. The excluded id keeps the member being changed from counting as the
// remaining manager.
bool anotherActiveManager(Reader& reader, const std::string& exceptId)
{
    auto users = selectRecords<User>(reader, Query {});
    return std::any_of(
        users.begin(), users.end(), [&](const User& u) { return u.id != exceptId && isActiveManager(u); });
}

bool isLoginChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
}

// Run on the lower-cased and trimmed login, so " Jean.D " is tested as "jean.d". Length must be 3
// to 32 characters.
bool isValidLogin(const std::string& login)
{
    return login.size() >= 3 && login.size() <= 32 && std::all_of(login.begin(), login.end(), isLoginChar);
}

std::optional<std::string> nonEmpty(std::string value)
{
    return value.empty() ? std::nullopt : std::optional<std::string>(std::move(value));
}

// Index of the role in roles(). A role not listed gets roles().size() and so sorts after every
// listed role.
std::size_t listingPosition(const Coded<Role>& role)
{
    const auto& listed = roles();
    return std::find_if(listed.begin(), listed.end(), [&](const RoleInfo& r) { return role == r.value; }) - listed.begin();
}

// Keeps the order of alertChannels() and drops unknown keys: {"email", "fax", "sms"} gives ["sms",
// "email"].
std::vector<std::string> tickedChannels(const std::set<std::string>& ticked)
{
    std::vector<std::string> out;
    for (const auto& channel : alertChannels())
        if (ticked.contains(channel.key))
            out.push_back(channel.key);
    return out;
}

namespace {

    // Runs once at static initialisation and registers how stored channel keys of the User table
    // read as labels. A key not in alertChannels() is returned as is.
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
    // Each of the four secret fields is erased from the serialised copy, whether present or not.
    Json doc(user);
    for (const char* field : { "passwordHash", "passwordSalt", "pinHash", "pinSalt" })
        doc.erase(field);
    return doc;
}

// The record the form's values describe, over the stored one so that fields this version does not know,
// the login fields and the metadata stay as they are.
User recordFromInput(User user, const StaffInput& input)
{
    // The teacher flag decides two fields: only teachers keep a subject label, and only
    // non-teachers can receive alerts.
    bool teacher = parseRole(input.role) == Role::Enseignant;
    user.civility = input.civility;
    user.firstName = text::trim(input.firstName);
    user.lastName = text::upper(text::trim(input.lastName));
    user.login = text::lower(text::trim(input.login));
    user.role = Coded<Role>::fromText(input.role);
    user.subjectLabel = teacher ? nonEmpty(text::trim(input.subjectLabel)) : std::nullopt;
    user.schoolPhone = normalisePhone(input.schoolPhone);
    user.personalPhone = normalisePhone(input.personalPhone);
    user.email = nonEmpty(text::trim(input.email));
    // receivesAlerts is stored as true or left absent, never false. The channel list is left
    // absent when every channel is ticked. staffList and this code both read an absent list as
    // "all channels", so ticking all three stores nothing.
    user.receivesAlerts = !teacher && input.receivesAlerts ? std::optional<bool>(true) : std::nullopt;
    auto channels = tickedChannels(input.channels);
    user.alertChannels = channels.size() == alertChannels().size()
        ? std::nullopt
        : std::optional<std::vector<std::string>>(std::move(channels));
    return user;
}

// Hashing is slow on purpose, so the secrets of the form are derived before the write transaction opens.
Json secretFields(const StaffInput& input, bool created)
{
    Json fields = Json::object();
    if (created && !input.password.empty())
        fields.update(passwordFields(input.password));
    if (isPinFormat(input.pin))
        fields.update(pinFields(input.pin));
    return fields;
}

SavedStaff saveStaff(Context& ctx, Tx& tx, const std::optional<User>& stored, const StaffInput& input,
    const Json& secrets, const std::string& yearId)
{
    auto problems = staffProblems(tx, ctx.actor, stored, input);
    if (!problems.empty())
        throw InvalidFields(std::move(problems));

    // A new record gets a fresh id, starts active and must change its password at first login. An
    // update keeps the stored record under the form's values.
    User base;
    if (stored) {
        base = *stored;
    } else {
        base.id = newUuid(ctx.store.random());
        base.active = true;
        base.mustChangePassword = true;
    }
    User user = recordFromInput(base, input);
    Json doc(user);
    // Secrets are merged into the document only, so they reach the save but never the User value
    // used in the audit texts.
    doc.update(secrets);
    AuditDescription audit { stored ? "user.update" : "user.create", "user", user.id,
        std::string(stored ? "Compte modifié : " : "Compte créé : ") + staffFormalName(user) + " ("
            + roleLabel(user.role.text()) + ")" };
    // Only updates carry before and after images, both stripped of secrets.
    if (stored) {
        audit.before = withoutSecrets(*stored);
        audit.after = withoutSecrets(user);
    }
    // Continues with the record as saved, so the login shown and the id returned are the stored
    // ones.
    user = saveRecord(ctx, User::kTable, doc, { audit }).get<User>();

    std::string notice = stored ? "Compte modifié." : "Compte créé. Identifiant : " + user.login;
    // Assignments are written only for teachers whose form showed the editor and whose year exists
    // in this transaction. The notice then adds the number of classes given.
    if (user.role == Role::Enseignant && input.assignmentsShown && getRecord<SchoolYear>(tx, yearId)) {
        int count = writeAssignments(ctx, user, yearId, { input.classSubjectIds, input.titularClassIds });
        notice += " · " + fmt::count(count, "classe attribuée", "classes attribuées");
    }
    // saveStaff commits the caller's transaction itself; on any throw above, the Tx is left
    // uncommitted.
    tx.commit();
    return { user.id, notice };
}

}

// Restoring a past value of a staff record follows the same rules as the form: the role and the status of
// one's own record never change, and only a higher role changes them on another's.
void registerStaffRestorer()
{
    // Registers how a past value of one User field is written back, within one write transaction
    // that re-reads the record.
    registerHistoryRestorer(User::kTable,
        [](Context& ctx, const std::string& id, const std::string& field, const Json& value,
            const AuditDescription& audit) {
            requirePermission(ctx.actor.role, "users.manage");
            Tx tx(ctx.store);
            auto found = getRecord<User>(tx, id);
            if (!found)
                throw NotFoundError("Fiche introuvable sur ce poste.");
            const User stored = *found;
            // Role and status restores refuse one's own record and need the actor to outrank the
            // current role. A role restore also needs the restored value to be a role string the
            // actor outranks; any other value is refused.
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

            // Works on the raw stored document, so fields the User type does not map survive. A
            // null past value removes the field instead of storing null.
            Json doc = *tx.get(User::kTable, id);
            if (value.is_null())
                doc.erase(field);
            else
                doc[field] = value;
            User restored = doc.get<User>();
            // Restoring an inactive status on an active member passes the same deactivation checks
            // as the toggle, including the last-manager rule.
            if (stored.active && !restored.active)
                if (auto blocker = deactivationBlocker(tx, ctx.actor, stored))
                    throw StateError(*blocker);
            // Validates the restored record as if it came from the form. The input carries no
            // password or PIN, and a stored record is given, so neither is checked.
            auto problems = staffProblems(tx, ctx.actor, stored, staffInputOf(restored));
            if (!problems.empty())
                throw InvalidFields(std::move(problems));
            // Applies the same case and trimming as recordFromInput, so a restored login matches
            // the form's stored form.
            restored.lastName = text::upper(text::trim(restored.lastName));
            restored.login = text::lower(text::trim(restored.login));
            saveRecord(ctx, restored, { audit });
            tx.commit();
        });
}

// Joins the trimmed civility, first name and last name with single spaces and skips the empty
// ones: "Mme", "", "NOM" gives "Mme NOM".
std::string staffFormalName(const User& user)
{
    std::string out;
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

// Needs `users.manage`, and either the member's own record or a role the actor outranks.
bool mayActOn(const Actor& actor, const User& target)
{
    return hasPermission(actor.role, "users.manage")
        && (actor.id == target.id || canManageRole(actor.role, target.role.text()));
}

User requireManagedMember(Reader& reader, const Actor& actor, const std::string& userId)
{
    requirePermission(actor.role, "users.manage");
    User user = requireRecord<User>(reader, userId, "Utilisateur introuvable.");
    if (!mayActOn(actor, user))
        throw PermissionError(kManageOthers);
    return user;
}

// The checks run in this order, so the first failing one decides the message. The manager count is
// only read when the target is itself an active manager.
std::optional<std::string> deactivationBlocker(Reader& reader, const Actor& actor, const User& target)
{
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

// Unlike deactivation, reactivation does not refuse one's own record or look at the manager count.
std::optional<std::string> reactivationBlocker(const Actor& actor, const User& target)
{
    if (!hasPermission(actor.role, "users.manage"))
        return "Vous n'avez pas les droits pour cette action.";
    if (!canManageRole(actor.role, target.role.text()))
        return kManageOthers;
    return std::nullopt;
}

// The member's current role is always offered, even one the actor could not assign, so the form
// can show it unchanged.
std::vector<std::string> offeredRoles(const Actor& actor, const std::optional<User>& stored)
{
    std::vector<std::string> out;
    for (const auto& role : roles()) {
        std::string key(role.key);
        if ((stored && stored->role == role.value) || canManageRole(actor.role, key))
            out.push_back(key);
    }
    return out;
}

std::vector<StaffRow> staffList(Reader& reader, const Actor& actor, std::int64_t nowMs)
{
    requirePermission(actor.role, "settings.view");
    auto users = selectRecords<User>(reader, Query {});
    // Sorts by the role's listing position, then by last name and then first name, both compared
    // with French collation. Equal rows keep their read order.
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
        // An absent or empty subject label shows as "—".
        row.subject = user.subjectLabel && !user.subjectLabel->empty() ? *user.subjectLabel : "—";
        row.status = user.active ? "Actif" : "Désactivé";
        row.provisionalPassword = user.mustChangePassword;
        if (user.receivesAlerts.value_or(false)) {
            std::string labels;
            for (const auto& channel : alertChannels()) {
                // An absent channel list means every channel is on, as recordFromInput stores it.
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
        // The blocker is computed only for active members the actor may act on. An empty string
        // means deactivation is allowed.
        if (row.actions && user.active)
            row.deactivationBlocked = deactivationBlocker(reader, actor, user).value_or("");
        row.user = std::move(user);
        rows.push_back(std::move(row));
    }
    return rows;
}

// The password and PIN stay empty, and an absent channel list gives an empty set.
StaffInput staffInputOf(const User& user)
{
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
    auto add = [&](const char* field, std::string message) { problems.push_back({ field, std::move(message) }); };

    // Every failed check adds its own problem, so one field can collect several. A login shared
    // with two other records adds the duplicate message twice.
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
        for (const auto& other : findRecords<User>(reader, "login", login))
            if (!stored || other.id != stored->id)
                add("login", "Cet identifiant est déjà utilisé.");
    }

    // The role checks are exclusive: only the first that applies adds a message. The last one
    // refuses to turn the last active manager into a non-manager role.
    bool roleChanges = !stored || input.role != stored->role.text();
    if (!isKnownRole(input.role))
        add("role", "Choisissez un rôle.");
    else if (stored && stored->id == actor.id && roleChanges)
        add("role", "Vous ne pouvez pas modifier votre propre rôle.");
    else if (roleChanges && !canManageRole(actor.role, input.role))
        add("role", "Vous ne pouvez attribuer qu’un rôle inférieur au vôtre.");
    else if (stored && isActiveManager(*stored) && !isManagerRole(input.role) && !anotherActiveManager(reader, stored->id))
        add("role", "Il doit rester au moins un directeur ou administrateur.");

    // Phones are optional; a non-blank number that normalisePhone rejects is reported under its
    // own field.
    for (const auto& [field, phone] : { std::pair { "schoolPhone", &input.schoolPhone }, { "personalPhone", &input.personalPhone } })
        if (!text::trim(*phone).empty() && !normalisePhone(*phone))
            add(field, "Numéro guinéen invalide (9 chiffres).");
    auto email = text::trim(input.email);
    if (!email.empty() && !isValidEmail(email))
        add("email", "Adresse électronique invalide.");
    // Non-teachers who ask for alerts must tick at least one channel that alertChannels() knows.
    if (parseRole(input.role) != Role::Enseignant && input.receivesAlerts && tickedChannels(input.channels).empty())
        add("alertChannels", "Choisissez au moins un canal.");

    // The password is checked only when creating. When the personal phone does not normalise, its
    // trimmed raw text is checked against instead.
    if (!stored) {
        PasswordContext context = memberPasswordContext(reader, normalisePhone(input.personalPhone));
        if (!context.phone && !text::trim(input.personalPhone).empty())
            context.phone = text::trim(input.personalPhone);
        if (auto problem = passwordProblem(input.password, context))
            add("password", *problem);
    }
    // An empty PIN is accepted and simply not set; secretFields only derives a PIN that has the
    // right format.
    if (!input.pin.empty() && !isPinFormat(input.pin))
        add("pin", "4 chiffres.");
    return problems;
}

SavedStaff createStaff(Context& ctx, const StaffInput& input, const std::string& yearId)
{
    requirePermission(ctx.actor.role, "users.manage");
    // Secrets are derived before the write transaction opens. A password or PIN that fails
    // validation is derived anyway and then discarded when saveStaff throws.
    auto secrets = secretFields(input, true);
    Tx tx(ctx.store);
    return saveStaff(ctx, tx, std::nullopt, input, secrets, yearId);
}

SavedStaff updateStaff(Context& ctx, const std::string& userId, const StaffInput& input, const std::string& yearId)
{
    requirePermission(ctx.actor.role, "users.manage");
    auto secrets = secretFields(input, false);
    Tx tx(ctx.store);
    // The member is loaded and checked in the same transaction that saves it.
    User stored = requireManagedMember(tx, ctx.actor, userId);
    return saveStaff(ctx, tx, stored, input, secrets, yearId);
}

std::string setStaffActive(Context& ctx, const std::string& userId, bool active)
{
    requirePermission(ctx.actor.role, "users.manage");
    Tx tx(ctx.store);
    // Uses requireRecord instead of requireManagedMember because the blockers below carry the
    // rights checks and their own messages.
    User user = requireRecord<User>(tx, userId, "Utilisateur introuvable.");
    auto blocker = active ? reactivationBlocker(ctx.actor, user) : deactivationBlocker(tx, ctx.actor, user);
    if (blocker)
        throw PermissionError(*blocker);
    // The audit keeps the status before and after; the entry is written even when the status does
    // not change.
    bool before = user.active;
    user.active = active;
    std::string verb = active ? "réactivé" : "désactivé";
    saveRecord(ctx, user,
        { { active ? "user.activate" : "user.deactivate", "user", user.id,
            "Compte " + verb + " : " + staffFormalName(user), Json { { "active", before } },
            Json { { "active", active } } } });
    tx.commit();
    return "Compte " + verb + ".";
}

}
