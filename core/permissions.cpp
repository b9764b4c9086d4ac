/*
 * kGrid holds the policy as one string per permission key, with one character per role, in the
 * column order of kRoles. Each query parses the role, takes its Role value as the column, finds
 * the key in kGrid by linear scan and tests for 'x'. An unknown key throws, while an unknown role
 * holds no permission and ranks 3. The file also derives role labels, ranks, who may manage whom,
 * each role's landing path, the displayed rights matrix, and the set of classes a teacher may see,
 * read from the store.
 */
#include "core/permissions.h"

#include "core/errors.h"
#include "core/records.h"
#include "core/store.h"

#include <algorithm>
#include <array>
#include <stdexcept>

namespace moranda {

namespace {

    // The roles in the column order of the grid below.
    constexpr std::array<RoleInfo, 10> kRoles { {
        { Role::Fondateur, "fondateur", "Fondateur", 0 },
        { Role::Admin, "admin", "Administrateur", 1 },
        { Role::Directeur, "directeur", "Directeur général", 2 },
        { Role::Proviseur, "proviseur", "Proviseur", 3 },
        { Role::DirecteurEtudes, "directeur_etudes", "Directeur des études", 3 },
        { Role::Censeur, "censeur", "Censeur", 3 },
        { Role::Surveillant, "surveillant", "Surveillant général", 3 },
        { Role::Comptable, "comptable", "Comptable", 3 },
        { Role::Secretaire, "secretaire", "Secrétaire", 3 },
        { Role::Enseignant, "enseignant", "Enseignant", 3 },
    } };

    // Each kRoles column maps to one character in roles; any character other than 'x' denies.
    struct Grant {
        std::string_view key;
        // One character per role of kRoles, in that order: 'x' grants the key.
        std::string_view roles;
    };

    // The whole policy. Only the accountant collects money, only the founder reverses a payment, nobody
    // backdates, and the general director manages all teaching and administration without seeing the cash.
    // The last four keys are held by single roles outside the common list.
    // Columns: fondateur, admin, directeur, proviseur, directeur_etudes, censeur, surveillant, comptable,
    // secretaire, enseignant.
    constexpr Grant kGrid[] = {
    { "dashboard.view", "xxxxxxxxx-" },
    { "students.view", "xxxxxxxxxx" },
    { "students.edit", "xxxx----x-" },
    { "students.import", "xxxx----x-" },
    { "students.archive", "xxxx----x-" },
    { "photos.view", "xxxxxxxxxx" },
    { "photos.edit", "xxxx----x-" },
    { "finance.view", "xx-----x--" },
    { "finance.collect", "-------x--" },
    { "finance.reverse", "x---------" },
    { "finance.backdate", "----------" },
    { "finance.close_day", "xx-----x--" },
    { "fees.edit", "xxxx---x--" },
    { "establishment.edit", "xxx-------" },
    { "pedagogy.edit", "xxxxx-----" },
    { "bulletins.view", "xxxxxx----" },
    { "catchup.manage", "xxxxx-----" },
    { "catchup.force", "x---x-----" },
    { "carnet.generate", "x-xx---x--" },
    { "grades.view_all", "xxxxxx--x-" },
    { "grades.enter_own", "xxxx-----x" },
    { "grades.enter_all", "xxxx------" },
    { "grades.validate", "xxxxx-----" },
    { "grades.reopen", "xxxx------" },
    { "appreciations.edit", "xxxxx----x" },
    { "bulletins.generate", "xxxxx---x-" },
    { "badges.generate", "xxxx----x-" },
    { "council.edit", "xxxxx-----" },
    { "ranking.view", "xxxxxx--xx" },
    { "attendance.view", "xxxxxxx-xx" },
    { "attendance.edit", "xxxx-xx-xx" },
    { "attendance.justify", "xxxx-xx-x-" },
    { "lesson_reports.create", "xxxx-----x" },
    { "lesson_reports.view_all", "xxxxxxx-x-" },
    { "staff_attendance.view", "xxxx-xx-x-" },
    { "staff_attendance.edit", "xxxx-xx---" },
    { "absence_requests.manage", "xxxx-xx-x-" },
    { "absence_requests.request_own", "xxxx-----x" },
    { "absence_requests.decide", "xxxx------" },
    { "sms.send", "xxxx-xxxx-" },
    { "settings.view", "xxxxxxxxx-" },
    { "settings.edit", "xxxx------" },
    { "users.manage", "xxx-------" },
    { "accounts.repair", "x---------" },
    { "backup.export", "xx--------" },
    { "backup.restore", "xxx-------" },
    { "audit.view", "xxxx------" },
    { "sync.configure", "xxxx------" },
    { "online_payments.configure", "xx-----x--" },
    { "payroll.view", "xxxx---x--" },
    { "payroll.manage", "xxxx------" },
    { "payroll.pay", "xxxx---x--" },
    { "rules.manage", "xxxx------" },
    { "discipline.view_all", "xxxx-xx-x-" },
    { "discipline.manage", "xxxx-xx---" },
    { "expenses.view", "xxxx---x--" },
    { "expenses.manage", "-------x--" },
    { "my_classes.view", "---------x" },
    { "payroll.view_own", "---------x" },
    { "discipline.report", "---------x" },
    };

    // Index of the role's column in the grid, or -1.
    int column(std::string_view role)
    {
        // The enum value is used directly as the index into kRoles and into every grant string, so
        // the Role order must match kRoles and the grid columns.
        auto known = parseRole(role);
        return known ? static_cast<int>(*known) : -1;
    }

    const Grant& grant(std::string_view key)
    {
        for (const auto& g : kGrid)
            if (g.key == key)
                return g;
        // A misspelt key raises an error instead of quietly denying, so callers learn about a
        // wrong key.
        throw std::invalid_argument("clé de permission inconnue : " + std::string(key));
    }

}

std::span<const RoleInfo> vocabulary(Role) { return kRoles; }

const std::vector<RoleInfo>& roles()
{
    static const std::vector<RoleInfo> listed = [] {
        std::vector<RoleInfo> out;
        // Display order differs from grid order, with the administrator listed after the censeur.
        // Each entry is fetched by its enum value.
        for (Role role : { Role::Fondateur, Role::Directeur, Role::Proviseur, Role::DirecteurEtudes, Role::Censeur,
                 Role::Admin, Role::Surveillant, Role::Comptable, Role::Secretaire, Role::Enseignant })
            out.push_back(kRoles[static_cast<std::size_t>(role)]);
        return out;
    }();
    return listed;
}

bool isManagerRole(std::string_view role)
{
    auto known = parseRole(role);
    // An unknown role parses to no value, which equals none of the three roles, so it is not a
    // manager.
    return known == Role::Fondateur || known == Role::Admin || known == Role::Directeur;
}

bool isKnownRole(std::string_view role) { return column(role) >= 0; }

std::string roleLabel(std::string_view role)
{
    int i = column(role);
    // An unknown role is shown under its raw string.
    return std::string(i >= 0 ? kRoles[static_cast<std::size_t>(i)].label : role);
}

int roleRank(std::string_view role)
{
    int i = column(role);
    // Rank 0 is the founder, then 1 and 2. Every other role, including an unknown one, ranks 3.
    return i >= 0 ? kRoles[static_cast<std::size_t>(i)].rank : 3;
}

const std::vector<std::string_view>& permissionKeys()
{
    static const std::vector<std::string_view> keys = [] {
        std::vector<std::string_view> out;
        for (const auto& g : kGrid)
            out.push_back(g.key);
        return out;
    }();
    return keys;
}

bool hasPermission(std::string_view role, std::string_view key)
{
    const Grant& g = grant(key);
    int i = column(role);
    // The key is checked before the role, so an unknown key throws even for an unknown role.
    return i >= 0 && g.roles[static_cast<std::size_t>(i)] == 'x';
}

bool hasAnyPermission(std::string_view role, const std::vector<std::string>& keys)
{
    // An empty key list grants nothing, and any unknown key among the keys throws.
    return std::any_of(keys.begin(), keys.end(), [&](const std::string& key) { return hasPermission(role, key); });
}

void requirePermission(std::string_view role, std::string_view key, const std::string& message)
{
    if (hasPermission(role, key))
        return;
    // An empty message gives the error's default text.
    if (message.empty())
        throw PermissionError();
    throw PermissionError(message);
}

bool canManageRole(std::string_view actorRole, std::string_view targetRole)
{
    // Apart from the founder, the target must rank strictly lower. For example, admin (1) may
    // manage directeur (2) and comptable (3) but not another admin. Directeur (2) manages only
    // rank-3 roles. Rank-3 roles manage nobody, since 3 > 3 is false.
    return parseRole(actorRole) == Role::Fondateur || roleRank(targetRole) > roleRank(actorRole);
}

std::string_view landingPath(std::string_view role)
{
    auto known = parseRole(role);
    // Teachers and the surveillant start on their daily screens, and every other role starts at
    // the root.
    if (known == Role::Enseignant)
        return "/mes-classes";
    if (known == Role::Surveillant)
        return "/presences/pointage";
    return "/";
}

const std::vector<RightsRow>& rightsMatrix()
{
    // The rows show only part of the grid. A row naming several keys is shown as held only when
    // the role holds all of them.
    static const std::vector<RightsRow> rows {
        { "Tableau de bord", { "dashboard.view" } },
        { "Consulter les élèves", { "students.view" } },
        { "Inscrire, modifier, importer les élèves", { "students.edit", "students.import" } },
        { "Archiver un élève", { "students.archive" } },
        { "Consulter les finances", { "finance.view" } },
        { "Encaisser un paiement", { "finance.collect" } },
        { "Clôturer la caisse du jour", { "finance.close_day" } },
        { "Contrepasser (annuler) un encaissement", { "finance.reverse" } },
        { "Antidater un encaissement", { "finance.backdate" } },
        { "Saisir les notes de ses classes", { "grades.enter_own" } },
        { "Saisir toutes les notes", { "grades.enter_all" } },
        { "Rouvrir une saisie validée", { "grades.reopen" } },
        { "Générer les bulletins", { "bulletins.generate" } },
        { "Consulter les bulletins", { "bulletins.view" } },
        { "Modifier classes, matières et emploi du temps", { "pedagogy.edit" } },
        { "Saisir les frais de scolarité", { "fees.edit" } },
        { "Modifier l’identité et le découpage", { "establishment.edit" } },
        { "Décisions du conseil", { "council.edit" } },
        { "Faire l’appel", { "attendance.edit" } },
        { "Justifier les absences", { "attendance.justify" } },
        { "Rapport de fin de cours (appel, leçon, compréhension)", { "lesson_reports.create" } },
        { "Consulter les rapports journaliers", { "lesson_reports.view_all" } },
        { "Pointer les enseignants (liste du jour)", { "staff_attendance.edit" } },
        { "Enregistrer les demandes d’autorisation d’absence", { "absence_requests.manage" } },
        { "Décider des autorisations d’absence", { "absence_requests.decide" } },
        { "Envoyer des SMS et messages", { "sms.send" } },
        { "Modifier les paramètres", { "settings.edit" } },
        { "Gérer les utilisateurs", { "users.manage" } },
        { "Réparer les comptes personnels (relier à une autre fiche, retirer)", { "accounts.repair" } },
        { "Exporter une sauvegarde", { "backup.export" } },
        { "Restaurer une sauvegarde", { "backup.restore" } },
        { "Consulter le journal", { "audit.view" } },
    };
    return rows;
}

bool holdsRow(std::string_view role, const RightsRow& row)
{
    // For example, the enrolment row needs both students.edit and students.import.
    return std::all_of(row.permissions.begin(), row.permissions.end(),
        [&](std::string_view key) { return hasPermission(role, key); });
}

ClassScope classScope(Reader& reader, const std::string& userId, std::string_view role)
{
    ClassScope scope;
    // Any role that is not a teacher sees every class, and this includes a role string that does
    // not parse.
    if (parseRole(role) != Role::Enseignant) {
        scope.all = true;
        return scope;
    }
    // Classes come from the subjects the teacher gives and from the classes where they are the
    // main teacher.
    for (const auto& classSubject : reader.where("classSubjects", "teacherId", userId))
        scope.classIds.insert(classSubject.value("classId", ""));
    // A class-subject row without classId adds "", which is removed here so that it never matches.
    // This erase runs before the main-teacher loop, whose ids are read as required strings.
    scope.classIds.erase("");
    for (const auto& schoolClass : reader.where("classes", "mainTeacherId", userId))
        scope.classIds.insert(schoolClass["id"].get<std::string>());
    return scope;
}

bool inScope(const ClassScope& scope, const std::string& classId)
{
    return scope.all || scope.classIds.contains(classId);
}

bool inScope(const ClassScope& scope, const Student& student)
{
    // A student is visible through their current class or through any class they were in before.
    if (inScope(scope, student.classId))
        return true;
    // Without a recorded history, only the current class counts.
    if (!student.pastClassIds)
        return false;
    return std::any_of(student.pastClassIds->begin(), student.pastClassIds->end(),
        [&](const std::string& classId) { return inScope(scope, classId); });
}

}
