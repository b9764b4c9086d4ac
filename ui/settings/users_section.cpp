/*
 * Serves the settings section that lists staff accounts, and the forms and dialogs that create,
 * edit, deactivate and reactivate a member and reset his password or PIN. Each handler reads
 * through its own ReadTx, and each write goes through a staff function that takes
 * exchange.context(). A successful write shows the notice it returns and goes back to the section.
 * The member form is built from a FormState: openForm fills it from the stored record, postedState
 * fills it from the posted form, and formData turns it into view data. A refused save draws the
 * form again with its problems. The hidden "cible" field carries the edited member's id, and
 * "editeur" set to "1" marks that the class editor was shown.
 */
#include "ui/settings/users_section.h"

#include "core/clock.h"
#include "core/errors.h"
#include "core/format.h"
#include "core/password_rule.h"
#include "core/permissions.h"
#include "core/phone.h"
#include "core/store.h"
#include "core/text.h"
#include "core/typed.h"
#include "structure/context.h"
#include "structure/setup.h"
#include "staff/assignments.h"
#include "staff/credentials.h"
#include "staff/staff.h"
#include "ui/components/phone_input.h"
#include "ui/session/session_screens.h"

#include <map>

namespace moranda::ui {

namespace {

const std::string kSection = "/parametres/utilisateurs";
// The permission list given to the section descriptor and to every route in addUsersRoutes.
const std::vector<std::string> kManage { "users.manage" };

// The classes of the year marked current, else of the year chosen in the top bar.
std::string editorYear(Exchange& exchange, Reader& reader)
{
    // The period context comes from the store, the app's local entries and today's date. Its year
    // id, or an empty string when it has none, goes to assignmentYear. The id of what that returns
    // is the result, or an empty string when it returns nothing.
    auto context = periodContext(reader, exchange.app.localEntries(), exchange.app.clock().today());
    auto year = assignmentYear(reader, context.year ? context.year->id : std::string());
    return year ? year->id : std::string();
}

// The member named in the address, when the actor may act on his record.
User targetOf(Exchange& exchange, Reader& reader)
{
    // The ":id" route parameter. at() throws when it is missing, so this is called only from
    // handlers mounted on routes that carry it. requireManagedMember receives the actor for the
    // check on who may act.
    return requireManagedMember(reader, exchange.context().actor, exchange.params.at("id"));
}

// An empty 204 answer. confirmActivation uses it when it only posts a warning notice and opens no
// dialog.
Response noContent()
{
    Response response;
    response.status = 204;
    return response;
}

// A grid with one column per role and one row per entry of rightsMatrix. Each cell says whether
// holdsRow accepts that role's key for the row. The cells and the "roles" header are both built in
// the order of roles(), so the columns line up.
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
    // staffList receives the actor and the current time. Each of its rows is copied into the view
    // field by field.
    for (const auto& row : staffList(reader, exchange.context().actor, exchange.app.clock().nowMs())) {
        rows.push_back({ { "id", row.user.id }, { "initials", row.initials }, { "name", row.formalName },
            { "login", row.user.login }, { "role", row.roleLabel }, { "subject", row.subject },
            { "active", row.user.active }, { "status", row.status }, { "provisional", row.provisionalPassword },
            { "alerts", row.alerts }, { "lastLogin", row.lastLogin }, { "actions", row.actions },
            { "blocked", row.deactivationBlocked } });
    }
    // The count title is built from the number of rows shown. The live region redraws the page
    // when the users, classes or classSubjects tables change.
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
    // Starts from the school-wide context built with no phone. The phone typed in the form then
    // wins. Failing that, the phone stored on the record named by "cible" is used. If neither
    // exists, the phone stays as memberPasswordContext set it.
    PasswordContext context = memberPasswordContext(reader, std::nullopt);
    auto typed = formPhone(form, "personalPhone");
    if (!typed.empty())
        context.phone = typed;
    else if (auto user = getRecord<User>(reader, form.formValue("cible")))
        context.phone = user->personalPhone;
    return context;
}

// The hint is recomputed from the value against the context on every call. The error is empty
// unless a refusal supplies one.
Json passwordBlock(const std::string& value, const PasswordContext& context, const std::string& error = {})
{
    return { { "value", value }, { "hint", passwordRuleHint(value, context) }, { "error", error } };
}

// Checkboxes count as ticked only when their value is exactly "1". Fields that take several values
// become sets, so a repeated id is kept once.
StaffInput readInput(const Request& form)
{
    StaffInput input;
    input.civility = form.formValue("civility");
    input.firstName = form.formValue("firstName");
    input.lastName = form.formValue("lastName");
    input.login = form.formValue("login");
    input.role = form.formValue("role");
    input.subjectLabel = form.formValue("subjectLabel");
    input.schoolPhone = formPhone(form, "schoolPhone");
    input.personalPhone = formPhone(form, "personalPhone");
    input.email = form.formValue("email");
    input.receivesAlerts = form.formValue("receivesAlerts") == "1";
    auto channels = form.formValues("alertChannels");
    input.channels = std::set<std::string>(channels.begin(), channels.end());
    input.password = form.formValue("password");
    input.pin = form.formValue("pin");
    // The editor's ticks count only when the editor was shown and the chosen role parses to
    // Enseignant. For any other role they are ignored.
    input.assignmentsShown = form.formValue("editeur") == "1" && parseRole(input.role) == Role::Enseignant;
    auto subjects = form.formValues("matieres");
    input.classSubjectIds = std::set<std::string>(subjects.begin(), subjects.end());
    auto titular = form.formValues("titulaire");
    input.titularClassIds = std::set<std::string>(titular.begin(), titular.end());
    return input;
}

// Gives the field names used in the refusal sentence. The two alert and PIN labels depend on the
// role and on whether the member is new. Any field missing from the map gives an empty string, and
// formData then writes the refusal without a label.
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

// Flattens the assignment editor for the template. A subject is marked selected when its id equals
// the editor's filter. The count is sent as a string. hasSecondary and hasEarly let the template
// skip empty blocks.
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
    // Empty for a new member. isNew, the form action, the title and the role lock all follow from
    // this.
    std::optional<User> stored;
    StaffInput input;
    AssignmentState assignments;
    // Set only from a form posted with the editor shown.
    std::optional<std::string> filter;
    std::vector<FieldProblem> problems;
};

Json formData(Exchange& exchange, Reader& reader, const FormState& state)
{
    const auto& input = state.input;
    const auto& stored = state.stored;
    auto actor = exchange.context().actor;
    bool isNew = !stored;
    // The teacher layout follows the role in the form, not the stored role, so changing the select
    // and drawing the form again switches it.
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

    // Only the first message for each field is kept. The refusal banner names the first problem of
    // all. For problems [login "A", login "B", password "C"], errors holds login "A" and password
    // "C", and the banner reads "Enregistrement refusé : « Identifiant de connexion ». A".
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

    // A new member posts to "/nouveau", an existing one to "/{id}/modifier". roleLocked is true
    // when the actor is editing his own record.
    Json data = { { "action", isNew ? kSection + "/nouveau" : kSection + "/" + stored->id + "/modifier" },
        { "title", isNew ? std::string("Nouvel utilisateur") : "Modifier " + staffShortName(*stored) },
        { "cible", isNew ? std::string() : stored->id },
        { "history", isNew ? std::string() : "/historique/users/" + stored->id }, { "isNew", isNew },
        { "civilities", civilities }, { "firstName", input.firstName }, { "lastName", input.lastName },
        { "login", input.login }, { "example", kLoginExample }, { "roles", roleOptions },
        { "roleLocked", stored && stored->id == actor.id }, { "role", input.role }, { "teacher", teacher },
        { "subjectLabel", input.subjectLabel }, { "schoolPhone", phoneInput("schoolPhone", input.schoolPhone) },
        { "personalPhone", phoneInput("personalPhone", input.personalPhone) }, { "email", input.email },
        { "receivesAlerts", input.receivesAlerts },
        { "channelsLabel", fieldLabel("alertChannels", teacher, isNew) }, { "channels", channels },
        { "pinLabel", fieldLabel("pin", teacher, isNew) }, { "errors", errors }, { "refusal", refusal } };
    // The class editor is built only for teachers. A new member passes an empty user id, and the
    // editor follows the year from editorYear.
    if (teacher) {
        auto yearId = editorYear(exchange, reader);
        auto editor = assignmentEditor(reader, isNew ? std::string() : stored->id, input.subjectLabel, yearId,
            state.assignments, state.filter);
        data["assignments"] = editorData(editor);
    }
    // The password block is built only for a new member. Its rule is checked against the
    // normalised personal phone typed in the form, and it shows the "password" error when there is
    // one.
    if (isNew) {
        PasswordContext context = memberPasswordContext(reader, normalisePhone(input.personalPhone));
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
    // A non-empty "cible" loads the member again through requireManagedMember, so a posted id is
    // checked each time the form is drawn.
    if (auto id = form.formValue("cible"); !id.empty())
        state.stored = requireManagedMember(reader, exchange.context().actor, id);
    state.input = readInput(form);
    // Once the editor has been shown, the form's ticks are used. Before that, an existing member
    // starts from the classes he holds in the editor's year. A new member starts with no classes.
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
    // Editing fills the form and the classes from the stored record. A new form gets only a
    // generated provisional password; every other field stays at its default.
    if (id) {
        state.stored = targetOf(exchange, reader);
        state.input = staffInputOf(*state.stored);
        state.assignments = heldAssignments(reader, *id, editorYear(exchange, reader));
    } else {
        state.input.password
            = provisionalPassword(exchange.app.store().random(), memberPasswordContext(reader, std::nullopt).schoolName);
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
    // Reactivation is checked from the actor and the member alone, while deactivation also
    // consults the store. A blocker posts its warning and answers 204, so no dialog opens.
    auto blocker = active ? reactivationBlocker(actor, user) : deactivationBlocker(reader, actor, user);
    if (blocker) {
        exchange.notify(*blocker, Tone::Warning);
        return noContent();
    }
    auto name = staffFormalName(user);
    // The confirm dialog posts to "/reactiver" or "/desactiver", which changeActivation handles.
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
    // hasPin only tells whether a PIN hash is stored.
    return { { "id", user.id }, { "name", staffFormalName(user) }, { "hasPin", user.pinHash.has_value() },
        { "error", error } };
}

// An absent id means a new member in both openForm and saveForm.
Response newMemberForm(Exchange& exchange) { return openForm(exchange, std::nullopt); }
Response createMember(Exchange& exchange) { return saveForm(exchange, std::nullopt); }
Response editMemberForm(Exchange& exchange) { return openForm(exchange, exchange.params.at("id")); }
Response updateMember(Exchange& exchange) { return saveForm(exchange, exchange.params.at("id")); }

// The form drawn again from what it holds: the parts that follow the role, the editor's filter and count,
// and, for a new member whose identifier is still empty, the suggested identifier.
Response redrawForm(Exchange& exchange)
{
    ReadTx reader(exchange.app.store());
    auto state = postedState(exchange, reader);
    // Suggested once both names are known, so that leaving the first name does not fill in a bare "e."
    // that would then stay, the identifier being no longer empty.
    auto suggestion = suggestLogin(state.input.firstName, state.input.lastName);
    // The suggestion counts as complete when it contains a dot that is not its last character.
    // "x.y" passes, while "x." or a suggestion with no dot does not.
    bool complete = suggestion.find('.') != std::string::npos && !suggestion.ends_with('.');
    // Fills only a new member's blank identifier, judged after trimming. A typed or stored
    // identifier is never replaced.
    if (!state.stored && text::trim(state.input.login).empty() && complete)
        state.input.login = suggestion;
    return exchange.fragment("settings/users_form", formData(exchange, reader, state));
}

// The provisional password field: its live rule, or a newly generated password.
Response passwordField(Exchange& exchange)
{
    ReadTx reader(exchange.app.store());
    auto context = passwordContextOf(exchange, reader);
    // "generer" set to "1" draws a new provisional password. Otherwise the typed value is sent
    // back so that only its hint changes. No error is shown here.
    auto value = exchange.request.formValue("generer") == "1"
        ? provisionalPassword(exchange.app.store().random(), context.schoolName)
        : exchange.request.formValue("password");
    return exchange.fragment("settings/users_password", passwordBlock(value, context));
}

Response confirmDeactivation(Exchange& exchange) { return confirmActivation(exchange, false); }
Response confirmReactivation(Exchange& exchange) { return confirmActivation(exchange, true); }

Response changeActivation(Exchange& exchange, bool active)
{
    auto context = exchange.context();
    // Shows the notice that setStaffActive returns. Refusals are left to propagate.
    exchange.notify(setStaffActive(context, exchange.params.at("id"), active), Tone::Success);
    return goTo(exchange.request, kSection);
}
Response deactivateMember(Exchange& exchange) { return changeActivation(exchange, false); }
Response reactivateMember(Exchange& exchange) { return changeActivation(exchange, true); }

Response resetForm(Exchange& exchange)
{
    ReadTx reader(exchange.app.store());
    auto user = targetOf(exchange, reader);
    // The rule is checked against the member's stored personal phone. Each opening of the dialog
    // proposes a new password.
    auto context = memberPasswordContext(reader, user.personalPhone);
    auto password = provisionalPassword(exchange.app.store().random(), context.schoolName);
    return exchange.fragment("settings/users_reset", resetData(user, passwordBlock(password, context), {}));
}

Response resetPassword(Exchange& exchange)
{
    auto password = exchange.request.formValue("password");
    try {
        auto context = exchange.context();
        exchange.notify(resetStaffPassword(context, exchange.params.at("id"), password), Tone::Success);
        return goTo(exchange.request, kSection);
    } catch (const PermissionError&) {
        throw;
    } catch (const UserError& refused) {
        ReadTx reader(exchange.app.store());
        auto user = targetOf(exchange, reader);
        auto context = memberPasswordContext(reader, user.personalPhone);
        return exchange.fragment("settings/users_reset", resetData(user, passwordBlock(password, context), refused.what()));
    }
}

Response pinForm(Exchange& exchange)
{
    ReadTx reader(exchange.app.store());
    return exchange.fragment("settings/users_pin", pinData(targetOf(exchange, reader), {}));
}

Response savePin(Exchange& exchange)
{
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
}

Response removePin(Exchange& exchange)
{
    // The PIN is removed at once, with no dialog asking first.
    auto context = exchange.context();
    exchange.notify(removeStaffPin(context, exchange.params.at("id")), Tone::Success);
    return goTo(exchange.request, kSection);
}

}

SettingsSection usersSection()
{
    // Registers key "utilisateurs" with kManage as the required permission and usersPage as the
    // page. The other fields are left empty.
    return { "utilisateurs", "Utilisateurs & rôles", {}, kManage, {}, {}, usersPage };
}

void addUsersRoutes(Router& router)
{
    // Every route requires kManage. A GET draws a form or dialog and a POST acts. "/formulaire"
    // and "/mot-de-passe" carry no id and only draw part of the form again. The ":id" routes have
    // one more path segment.
    router.get(kSection + "/nouveau", kManage, newMemberForm);
    router.post(kSection + "/nouveau", kManage, createMember);
    router.get(kSection + "/:id/modifier", kManage, editMemberForm);
    router.post(kSection + "/:id/modifier", kManage, updateMember);
    router.post(kSection + "/formulaire", kManage, redrawForm);
    router.post(kSection + "/mot-de-passe", kManage, passwordField);
    router.get(kSection + "/:id/desactiver", kManage, confirmDeactivation);
    router.post(kSection + "/:id/desactiver", kManage, deactivateMember);
    router.get(kSection + "/:id/reactiver", kManage, confirmReactivation);
    router.post(kSection + "/:id/reactiver", kManage, reactivateMember);
    router.get(kSection + "/:id/mot-de-passe", kManage, resetForm);
    router.post(kSection + "/:id/mot-de-passe", kManage, resetPassword);
    router.get(kSection + "/:id/pin", kManage, pinForm);
    router.post(kSection + "/:id/pin", kManage, savePin);
    router.post(kSection + "/:id/pin/supprimer", kManage, removePin);
}

}
