#include "ui/settings/users_section.h"

#include "core/clock.h"
#include "core/errors.h"
#include "core/format.h"
#include "core/password_rule.h"
#include "core/permissions.h"
#include "core/phone.h"
#include "core/settings.h"
#include "core/store.h"
#include "core/text.h"
#include "core/typed.h"
#include "structure/context.h"
#include "structure/setup.h"
#include "sync/staff.h"
#include "ui/session/session_screens.h"

#include <map>

namespace moranda::ui {

namespace {

const std::string kSection = "/parametres/utilisateurs";
const std::vector<std::string> kManage { "users.manage" };

std::string schoolName(Reader& reader)
{
    return readSettings<IdentitySettings>(reader).name;
}

// The classes of the year marked current, else of the year chosen in the top bar.
std::string editorYear(Exchange& exchange, Reader& reader)
{
    auto context = periodContext(reader, exchange.app.localEntries(), exchange.app.clock().today());
    auto year = assignmentYear(reader, context.year ? context.year->id : std::string());
    return year ? year->id : std::string();
}

// The member named in the address, when the actor may act on his record.
User targetOf(Exchange& exchange, Reader& reader)
{
    auto user = requireRecord<User>(reader, exchange.params.at("id"), "Utilisateur introuvable.");
    if (!mayActOn(exchange.context().actor, user))
        throw PermissionError("Seul un rôle supérieur peut modifier cette fiche.");
    return user;
}

Response noContent()
{
    Response response;
    response.status = 204;
    return response;
}

Json rightsCard()
{
    Json roleLabels = Json::array();
    for (const auto& role : roles())
        roleLabels.push_back({ { "label", role.label } });
    Json rows = Json::array();
    for (const auto& row : rightsMatrix()) {
        Json cells = Json::array();
        for (const auto& role : roles())
            cells.push_back({ { "on", holdsRow(role.key, row) } });
        rows.push_back({ { "label", row.label }, { "cells", cells } });
    }
    return { { "roles", roleLabels }, { "rows", rows } };
}

Response usersPage(Exchange& exchange)
{
    ReadTx reader(exchange.app.store());
    Json rows = Json::array();
    for (const auto& row : staffList(reader, exchange.context().actor, exchange.app.clock().nowMs())) {
        rows.push_back({ { "id", row.user.id }, { "initials", row.initials }, { "name", row.formalName },
            { "login", row.user.login }, { "role", row.roleLabel }, { "subject", row.subject },
            { "active", row.user.active }, { "status", row.status }, { "provisional", row.provisionalPassword },
            { "alerts", row.alerts }, { "lastLogin", row.lastLogin }, { "actions", row.actions },
            { "blocked", row.deactivationBlocked } });
    }
    Json data = { { "rows", rows }, { "countTitle", fmt::count(static_cast<std::int64_t>(rows.size()), "compte") },
        { "canManage", exchange.can("users.manage") }, { "rights", rightsCard() },
        { "live", liveRegion(exchange.request, "utilisateurs", { "users", "classes", "classSubjects" }) } };
    return settingsPage(exchange, "utilisateurs", "settings/users", data);
}

// The password context of the member being edited: the personal phone typed in the form, else the one
// stored on the record named by `cible`.
PasswordContext passwordContextOf(Exchange& exchange, Reader& reader)
{
    const auto& form = exchange.request;
    PasswordContext context { std::nullopt, schoolName(reader) };
    auto typed = text::trim(form.formValue("telephone_personnel"));
    if (!typed.empty())
        context.phone = normalisePhone(typed).value_or(typed);
    else if (auto user = getRecord<User>(reader, form.formValue("cible")))
        context.phone = user->personalPhone;
    return context;
}

Json passwordBlock(const std::string& value, const PasswordContext& context, const std::string& error = {})
{
    return { { "value", value }, { "hint", passwordRuleHint(value, context) }, { "error", error } };
}

StaffInput readInput(const Request& form)
{
    StaffInput input;
    input.civility = form.formValue("civilite");
    input.firstName = form.formValue("prenom");
    input.lastName = form.formValue("nom");
    input.login = form.formValue("identifiant");
    input.role = form.formValue("role");
    input.subjectLabel = form.formValue("matiere");
    input.schoolPhone = form.formValue("ligne_etablissement");
    input.personalPhone = form.formValue("telephone_personnel");
    input.email = form.formValue("courriel");
    input.receivesAlerts = form.formValue("alertes") == "1";
    auto channels = form.formValues("canaux");
    input.channels = std::set<std::string>(channels.begin(), channels.end());
    input.password = form.formValue("mot_de_passe");
    input.pin = form.formValue("pin");
    input.assignmentsShown = form.formValue("editeur") == "1" && parseRole(input.role) == Role::Enseignant;
    auto subjects = form.formValues("matieres");
    input.classSubjectIds = std::set<std::string>(subjects.begin(), subjects.end());
    auto titular = form.formValues("titulaire");
    input.titularClassIds = std::set<std::string>(titular.begin(), titular.end());
    return input;
}

std::string fieldLabel(const std::string& field, bool teacher, bool isNew)
{
    if (field == "alertChannels")
        return teacher ? "Canaux pour les messages qui lui sont adressés (décisions d’autorisation)" : "Canaux";
    if (field == "pin")
        return isNew ? "Code PIN (facultatif)" : "Nouveau code PIN (facultatif)";
    static const std::map<std::string, std::string> labels { { "civility", "Civilité" }, { "firstName", "Prénom" },
        { "lastName", "Nom" }, { "login", "Identifiant de connexion" }, { "role", "Rôle" },
        { "schoolPhone", "Ligne de l'établissement" }, { "personalPhone", "Téléphone personnel" },
        { "email", "Adresse électronique" }, { "password", "Mot de passe provisoire" } };
    auto it = labels.find(field);
    return it == labels.end() ? std::string() : it->second;
}

Json editorData(const AssignmentEditor& editor)
{
    Json subjects = Json::array();
    for (const auto& subject : editor.subjects)
        subjects.push_back({ { "id", subject.id }, { "name", subject.name }, { "selected", subject.id == editor.filter } });
    Json secondary = Json::array();
    for (const auto& cycle : editor.secondary) {
        Json classes = Json::array();
        for (const auto& line : cycle.classes) {
            Json chips = Json::array();
            for (const auto& chip : line.chips)
                chips.push_back({ { "classSubjectId", chip.classSubjectId }, { "label", chip.label },
                    { "ticked", chip.ticked }, { "heldBy", chip.heldBy }, { "tooltip", chip.tooltip },
                    { "visible", chip.visible } });
            classes.push_back({ { "name", line.name }, { "visible", line.visible }, { "chips", chips } });
        }
        secondary.push_back({ { "label", cycle.label }, { "classes", classes } });
    }
    Json early = Json::array();
    for (const auto& box : editor.early)
        early.push_back({ { "classId", box.classId }, { "label", box.label }, { "ticked", box.ticked },
            { "description", box.description } });
    return { { "yearLabel", editor.yearLabel }, { "count", std::to_string(editor.count) },
        { "hasClasses", editor.hasClasses }, { "subjects", subjects }, { "secondary", secondary },
        { "hasSecondary", !editor.secondary.empty() }, { "early", early }, { "hasEarly", !editor.early.empty() },
        { "earlyTitle", editor.earlyTitle } };
}

// What the form shows: the values, the teacher's classes as ticked, and the problems of a refused save.
struct FormState {
    std::optional<User> stored;
    StaffInput input;
    AssignmentState assignments;
    std::optional<std::string> filter;
    std::vector<FieldProblem> problems;
};

Json formData(Exchange& exchange, Reader& reader, const FormState& state)
{
    const auto& input = state.input;
    const auto& stored = state.stored;
    auto actor = exchange.context().actor;
    bool isNew = !stored;
    bool teacher = parseRole(input.role) == Role::Enseignant;

    Json civilities = Json::array();
    for (const char* civility : { "M.", "Mme", "Mlle" })
        civilities.push_back({ { "value", civility }, { "selected", input.civility == civility } });
    Json roleOptions = Json::array();
    for (const auto& role : offeredRoles(actor, stored))
        roleOptions.push_back({ { "key", role }, { "label", roleLabel(role) }, { "selected", role == input.role } });
    Json channels = Json::array();
    for (const auto& channel : alertChannels())
        channels.push_back({ { "key", channel.key }, { "label", channel.label }, { "on", input.channels.contains(channel.key) } });

    Json errors = Json::object();
    for (const auto& problem : state.problems)
        if (!errors.contains(problem.field))
            errors[problem.field] = problem.message;
    std::string refusal;
    if (!state.problems.empty()) {
        const auto& first = state.problems.front();
        auto label = fieldLabel(first.field, teacher, isNew);
        refusal = label.empty() ? "Enregistrement refusé. " + first.message
                                : "Enregistrement refusé : « " + label + " ». " + first.message;
    }

    Json data = { { "action", isNew ? kSection + "/nouveau" : kSection + "/" + stored->id + "/modifier" },
        { "title", isNew ? std::string("Nouvel utilisateur") : "Modifier " + staffShortName(*stored) },
        { "cible", isNew ? std::string() : stored->id },
        { "history", isNew ? std::string() : "/historique/users/" + stored->id }, { "isNew", isNew },
        { "civilities", civilities }, { "firstName", input.firstName }, { "lastName", input.lastName },
        { "login", input.login }, { "example", kLoginExample }, { "roles", roleOptions },
        { "roleLocked", stored && stored->id == actor.id }, { "role", input.role }, { "teacher", teacher },
        { "subjectLabel", input.subjectLabel }, { "schoolPhone", input.schoolPhone },
        { "personalPhone", input.personalPhone }, { "email", input.email }, { "receivesAlerts", input.receivesAlerts },
        { "channelsLabel", fieldLabel("alertChannels", teacher, isNew) }, { "channels", channels },
        { "pinLabel", fieldLabel("pin", teacher, isNew) }, { "errors", errors }, { "refusal", refusal } };
    if (teacher) {
        auto yearId = editorYear(exchange, reader);
        auto editor = assignmentEditor(reader, isNew ? std::string() : stored->id, input.subjectLabel, yearId,
            state.assignments, state.filter);
        data["assignments"] = editorData(editor);
    }
    if (isNew) {
        PasswordContext context { normalisePhone(input.personalPhone), schoolName(reader) };
        data["password"] = passwordBlock(input.password, context,
            errors.contains("password") ? errors["password"].get<std::string>() : std::string());
    }
    return data;
}

// The form as posted: its values, the classes ticked in the editor (or those the member holds when the
// editor was not shown yet) and the subject chosen in its filter.
FormState postedState(Exchange& exchange, Reader& reader)
{
    const auto& form = exchange.request;
    FormState state;
    if (auto id = form.formValue("cible"); !id.empty()) {
        auto user = requireRecord<User>(reader, id, "Utilisateur introuvable.");
        if (!mayActOn(exchange.context().actor, user))
            throw PermissionError("Seul un rôle supérieur peut modifier cette fiche.");
        state.stored = std::move(user);
    }
    state.input = readInput(form);
    if (form.formValue("editeur") == "1") {
        state.assignments = { state.input.classSubjectIds, state.input.titularClassIds };
        state.filter = form.formValue("filtre");
    } else if (state.stored) {
        state.assignments = heldAssignments(reader, state.stored->id, editorYear(exchange, reader));
    }
    return state;
}

Response openForm(Exchange& exchange, const std::optional<std::string>& id)
{
    ReadTx reader(exchange.app.store());
    FormState state;
    if (id) {
        state.stored = targetOf(exchange, reader);
        state.input = staffInputOf(*state.stored);
        state.assignments = heldAssignments(reader, *id, editorYear(exchange, reader));
    } else {
        state.input.password = provisionalPassword(exchange.app.store().random(), schoolName(reader));
    }
    return exchange.fragment("settings/users_form", formData(exchange, reader, state));
}

Response saveForm(Exchange& exchange, const std::optional<std::string>& id)
{
    auto input = readInput(exchange.request);
    std::string yearId;
    {
        ReadTx reader(exchange.app.store());
        yearId = editorYear(exchange, reader);
    }
    try {
        auto context = exchange.context();
        auto saved = id ? updateStaff(context, *id, input, yearId) : createStaff(context, input, yearId);
        exchange.notify(saved.notice, Tone::Success);
        return goTo(exchange.request, kSection);
    } catch (const InvalidFields& refused) {
        ReadTx reader(exchange.app.store());
        auto state = postedState(exchange, reader);
        state.problems = refused.problems();
        return exchange.fragment("settings/users_form", formData(exchange, reader, state));
    }
}

// Deactivating or reactivating asks first, unless a rule forbids it: then the rule's warning and nothing else.
Response confirmActivation(Exchange& exchange, bool active)
{
    ReadTx reader(exchange.app.store());
    auto user = targetOf(exchange, reader);
    auto actor = exchange.context().actor;
    auto blocker = active ? reactivationBlocker(actor, user) : deactivationBlocker(reader, actor, user);
    if (blocker) {
        exchange.notify(*blocker, Tone::Warning);
        return noContent();
    }
    auto name = staffFormalName(user);
    return exchange.fragment("settings/confirm",
        { { "title", std::string(active ? "Réactiver" : "Désactiver") + " le compte de " + name + " ?" },
            { "text", active ? "L'utilisateur pourra de nouveau se connecter avec son mot de passe."
                             : "L'utilisateur ne pourra plus se connecter. Ses saisies et encaissements restent "
                               "conservés et attribués à son nom." },
            { "action", kSection + "/" + user.id + (active ? "/reactiver" : "/desactiver") },
            { "button", active ? "Réactiver" : "Désactiver" } });
}

Json resetData(const User& user, const Json& password, const std::string& refusal)
{
    return { { "id", user.id }, { "name", staffFormalName(user) }, { "password", password }, { "refusal", refusal } };
}

Json pinData(const User& user, const std::string& error)
{
    return { { "id", user.id }, { "name", staffFormalName(user) }, { "hasPin", user.pinHash.has_value() },
        { "error", error } };
}

}

SettingsSection usersSection()
{
    return { "utilisateurs", "Utilisateurs & rôles", {}, kManage, {}, {}, usersPage };
}

void addUsersRoutes(Router& router)
{
    router.get(kSection + "/nouveau", kManage, [](Exchange& exchange) { return openForm(exchange, std::nullopt); });
    router.post(kSection + "/nouveau", kManage, [](Exchange& exchange) { return saveForm(exchange, std::nullopt); });
    router.get(kSection + "/:id/modifier", kManage,
        [](Exchange& exchange) { return openForm(exchange, exchange.params.at("id")); });
    router.post(kSection + "/:id/modifier", kManage,
        [](Exchange& exchange) { return saveForm(exchange, exchange.params.at("id")); });

    // The form drawn again from what it holds: the parts that follow the role, the editor's filter and count,
    // and, for a new member whose identifier is still empty, the suggested identifier.
    router.post(kSection + "/formulaire", kManage, [](Exchange& exchange) {
        ReadTx reader(exchange.app.store());
        auto state = postedState(exchange, reader);
        // Suggested once both names are known, so that leaving the first name does not fill in a bare "e."
        // that would then stay, the identifier being no longer empty.
        auto suggestion = suggestLogin(state.input.firstName, state.input.lastName);
        bool complete = suggestion.find('.') != std::string::npos && !suggestion.ends_with('.');
        if (!state.stored && text::trim(state.input.login).empty() && complete)
            state.input.login = suggestion;
        return exchange.fragment("settings/users_form", formData(exchange, reader, state));
    });

    // The provisional password field: its live rule, or a newly generated password.
    router.post(kSection + "/mot-de-passe", kManage, [](Exchange& exchange) {
        ReadTx reader(exchange.app.store());
        auto context = passwordContextOf(exchange, reader);
        auto value = exchange.request.formValue("generer") == "1"
            ? provisionalPassword(exchange.app.store().random(), context.schoolName)
            : exchange.request.formValue("mot_de_passe");
        return exchange.fragment("settings/users_password", passwordBlock(value, context));
    });

    for (bool active : { false, true }) {
        std::string path = kSection + (active ? "/:id/reactiver" : "/:id/desactiver");
        router.get(path, kManage, [active](Exchange& exchange) { return confirmActivation(exchange, active); });
        router.post(path, kManage, [active](Exchange& exchange) {
            auto context = exchange.context();
            exchange.notify(setStaffActive(context, exchange.params.at("id"), active), Tone::Success);
            return goTo(exchange.request, kSection);
        });
    }

    router.get(kSection + "/:id/mot-de-passe", kManage, [](Exchange& exchange) {
        ReadTx reader(exchange.app.store());
        auto user = targetOf(exchange, reader);
        PasswordContext context { user.personalPhone, schoolName(reader) };
        auto password = provisionalPassword(exchange.app.store().random(), context.schoolName);
        return exchange.fragment("settings/users_reset", resetData(user, passwordBlock(password, context), {}));
    });
    router.post(kSection + "/:id/mot-de-passe", kManage, [](Exchange& exchange) {
        auto password = exchange.request.formValue("mot_de_passe");
        try {
            auto context = exchange.context();
            exchange.notify(resetStaffPassword(context, exchange.params.at("id"), password), Tone::Success);
            return goTo(exchange.request, kSection);
        } catch (const PermissionError&) {
            throw;
        } catch (const UserError& refused) {
            ReadTx reader(exchange.app.store());
            auto user = targetOf(exchange, reader);
            PasswordContext context { user.personalPhone, schoolName(reader) };
            return exchange.fragment("settings/users_reset", resetData(user, passwordBlock(password, context), refused.what()));
        }
    });

    router.get(kSection + "/:id/pin", kManage, [](Exchange& exchange) {
        ReadTx reader(exchange.app.store());
        return exchange.fragment("settings/users_pin", pinData(targetOf(exchange, reader), {}));
    });
    router.post(kSection + "/:id/pin", kManage, [](Exchange& exchange) {
        try {
            auto context = exchange.context();
            exchange.notify(setStaffPin(context, exchange.params.at("id"), exchange.request.formValue("pin")), Tone::Success);
            return goTo(exchange.request, kSection);
        } catch (const PermissionError&) {
            throw;
        } catch (const UserError& refused) {
            ReadTx reader(exchange.app.store());
            return exchange.fragment("settings/users_pin", pinData(targetOf(exchange, reader), refused.what()));
        }
    });
    router.post(kSection + "/:id/pin/supprimer", kManage, [](Exchange& exchange) {
        auto context = exchange.context();
        exchange.notify(removeStaffPin(context, exchange.params.at("id")), Tone::Success);
        return goTo(exchange.request, kSection);
    });
}

}
