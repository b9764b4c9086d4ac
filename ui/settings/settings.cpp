/*
 * Runs the settings screen: a fixed list of sections, the routes that show a section, save a form
 * section or count its unsaved changes, and the frame that wraps every section. A section's `see`
 * permissions decide whether it is visible and its `edit` permissions whether it can be changed;
 * both are looked up by slug in settingsSections. A form section goes through values, then draft,
 * then save, and a refusal shows the draft again with its field errors and the number of changed
 * fields. A page section answers by itself and calls settingsPage to be framed.
 */
#include "ui/settings/settings.h"

#include "core/device.h"
#include "core/format.h"
#include "core/identity.h"
#include "core/permissions.h"
#include "core/store.h"
#include "sync/server_client.h"
#include "ui/settings/alerts_section.h"
#include "ui/settings/classes_section.h"
#include "ui/settings/fees_section.h"
#include "ui/settings/grading_section.h"
#include "ui/settings/identity_section.h"
#include "ui/settings/backup_section.h"
#include "ui/settings/journal_section.h"
#include "ui/settings/sync_section.h"
#include "ui/settings/users_section.h"
#include "ui/settings/year_section.h"
#include "ui/shell/shell.h"
#include "ui/templates.h"

namespace moranda::ui {

namespace {

// An empty `see` list means the section is shown to anyone who reached the settings; every route
// here already requires settings.view.
bool visible(const Exchange& exchange, const SettingsSection& section)
{
    return section.see.empty() || exchange.canAny(section.see);
}

// Returns a pointer into the static vector of settingsSections, so it stays valid for the whole
// run, or nullptr for an unknown slug.
const SettingsSection* findSection(const std::string& slug)
{
    for (const auto& section : settingsSections()) {
        if (section.slug == slug)
            return &section;
    }
    return nullptr;
}

// "Dernière modification par … le …" under the title.
Json lastChange(Exchange& exchange)
{
    // Selects the audit entries on entity "settings" ordered by "at" and keeps the front one. The
    // date shown is the first 10 characters of its stored "at", passed to fmt::date.
    ReadTx reader(exchange.app.store());
    Query query { .table = "audit" };
    query.eq("entity", "settings").order("at", true).page(1, 0);
    auto entries = reader.select(query);
    if (entries.empty())
        return { { "text", "Aucune modification enregistrée." } };
    const auto& entry = entries.front();
    return { { "text", "Dernière modification par " + entry.value("userName", "") + " le "
                           + fmt::date(entry.value("at", "").substr(0, 10)) },
        { "journal", exchange.can("audit.view") } };
}

// With a school server the settings reach the other workstations at the next exchange; without one they stay
// on this workstation.
std::string savedNotice(Exchange& exchange)
{
    // Used only when the form supplies neither a savedNotice function nor a savedText.
    return syncConfigured(getDevice(exchange.app.store())) ? "Paramètres enregistrés · synchronisés à la reconnexion"
                                                           : "Paramètres enregistrés sur ce poste";
}

// The unsaved-change bar: the count and the texts of the leaving dialog.
Json unsavedBar(std::int64_t count, const std::string& refusal)
{
    // A zero count gives an empty object as the frame's `bar`.
    if (count == 0)
        return Json::object();
    // For example, a count of 3 gives "3" as count, the plural label, and "3 modifications ne sont
    // pas enregistrées." as the leaving text.
    return { { "count", std::to_string(count) },
        { "label", fmt::count(count, "modification non enregistrée", "modifications non enregistrées") },
        { "leaving", count == 1 ? "1 modification n’est pas enregistrée."
                                : std::to_string(count) + " modifications ne sont pas enregistrées." },
        { "refusal", refusal } };
}

Response framePage(Exchange& exchange, const SettingsSection& current, const std::string& content, Json bar)
{
    Json menu = Json::array();
    for (const auto& section : settingsSections()) {
        if (visible(exchange, section))
            menu.push_back({ { "slug", section.slug }, { "label", section.label }, { "active", &section == &current } });
    }
    Json frame = { { "menu", menu }, { "content", content }, { "lastChange", lastChange(exchange) },
        { "readOnly", !canEditSection(exchange, current.slug) }, { "bar", bar }, { "slug", current.slug },
        { "isForm", current.form.has_value() } };
    return exchange.page(Page { .title = "Paramètres de l'établissement", .view = "settings/frame", .data = frame });
}

Response formPage(Exchange& exchange, const SettingsSection& section, const Json& values,
    const std::vector<FieldError>& errors, std::int64_t unsaved)
{
    Json fieldErrors = Json::object();
    for (const auto& error : errors)
        fieldErrors[error.field] = error.message;
    std::string refusal;
    // The refusal line uses the first error only. With a label it reads like "Enregistrement
    // refusé : « Nom du poste ». Nom du poste obligatoire."
    if (!errors.empty()) {
        const auto& first = errors.front();
        refusal = first.label.empty() ? "Enregistrement refusé. " + first.message
                                      : "Enregistrement refusé : « " + first.label + " ». " + first.message;
    }
    // `window`: documents open in the system's reader rather than in a new tab of the browser.
    Json data = { { "values", section.form->present ? section.form->present(values) : values }, { "errors", fieldErrors },
        { "readOnly", !canEditSection(exchange, section.slug) }, { "window", exchange.app.options().mode == HostMode::Window } };
    return framePage(exchange, section, render(section.view, data), unsavedBar(unsaved, refusal));
}

}

const std::vector<SettingsSection>& settingsSections()
{
    // A function-local static, built once on the first call, in menu order. The last entry is
    // built inline: visible with audit.view, editable with settings.edit, with no view or form,
    // and answered by journalSection.
    static const std::vector<SettingsSection> all {
        identitySection(),
        yearSection(),
        classesSection(),
        feesSection(),
        gradingSection(),
        usersSection(),
        alertsSection(),
        syncSection(),
        backupSection(),
        { "historique", "Historique", { "audit.view" }, { "settings.edit" }, {}, {}, journalSection },
    };
    return all;
}

bool canEditSection(const Exchange& exchange, const std::string& slug)
{
    auto* section = findSection(slug);
    // An unknown slug gives false.
    return section && exchange.canAny(section->edit);
}

Response settingsPage(Exchange& exchange, const std::string& slug, const std::string& view, Json data)
{
    // findSection is dereferenced without a check, so the slug must name a section of
    // settingsSections.
    data["readOnly"] = !canEditSection(exchange, slug);
    return framePage(exchange, *findSection(slug), render(view, data), Json::object());
}

namespace {

Response sectionScreen(Exchange& exchange)
{
    // The bare "/parametres" route has no :section parameter. The lookup then uses "" and finds
    // nothing, so it ends in the redirect to the identity section.
    auto* section = findSection(exchange.params.count("section") ? exchange.params.at("section") : "");
    if (!section)
        return Response::redirect("/parametres/identite");
    // A section the user may not see sends them to the landing page of their role.
    if (!visible(exchange, *section))
        return Response::redirect(std::string(landingPath(exchange.user()->role.text())));
    if (!section->form)
        return section->page(exchange);
    // First display: the stored values, no errors and zero unsaved changes.
    return formPage(exchange, *section, section->form->values(exchange), {}, 0);
}

// Saving a form section; "apres" names the page to go to once saved (leaving with unsaved changes).
Response postSection(Exchange& exchange)
{
    auto* section = findSection(exchange.params.at("section"));
    // An unknown, hidden or page section gives "not found". A visible form section that the user
    // may not edit throws PermissionError instead.
    if (!section || !section->form || !visible(exchange, *section))
        return notFoundScreen(exchange);
    if (!exchange.canAny(section->edit))
        throw PermissionError("Seul le directeur peut modifier ces paramètres.");
    auto draft = section->form->draft(exchange);
    auto errors = section->form->save(exchange, draft);
    // On refusal, the draft is drawn again with the number of fields that differ from the stored
    // values, so the unsaved-change bar stays.
    if (!errors.empty())
        return formPage(exchange, *section, draft, errors, changedFieldCount(section->form->values(exchange), draft));
    // Notice precedence: the form's savedNotice function, then its savedText, then the frame's
    // notice based on the workstation.
    if (section->form->savedNotice)
        exchange.notify(section->form->savedNotice(exchange), Tone::Success);
    else
        exchange.notify(section->form->savedText.empty() ? savedNotice(exchange) : section->form->savedText, Tone::Success);
    auto after = exchange.request.formValue("apres");
    // "apres" is followed only when it is a path on this host. A value starting with "//" would be
    // a scheme-relative address, so "/eleves" is kept while "//x" falls back to the section's own
    // page.
    bool local = after.starts_with('/') && !after.starts_with("//");
    return Response::redirect(local ? after : "/parametres/" + section->slug);
}

// The count of unsaved changes, as the form is edited.
Response postSectionDraft(Exchange& exchange)
{
    auto* section = findSection(exchange.params.at("section"));
    if (!section || !section->form || !visible(exchange, *section))
        return notFoundScreen(exchange);
    // Recounted on every draft post, by comparing the stored values with the posted form.
    auto count = changedFieldCount(section->form->values(exchange), section->form->draft(exchange));
    return exchange.fragment("settings/bar", { { "bar", unsavedBar(count, {}) }, { "slug", section->slug } });
}

}

void addSettingsRoutes(Router& router)
{
    // All four routes require only settings.view. The see and edit checks are made inside the
    // handlers.
    router.get("/parametres", { "settings.view" }, sectionScreen);
    router.get("/parametres/:section", { "settings.view" }, sectionScreen);
    router.post("/parametres/:section", { "settings.view" }, postSection);
    router.post("/parametres/:section/brouillon", { "settings.view" }, postSectionDraft);
}

}
