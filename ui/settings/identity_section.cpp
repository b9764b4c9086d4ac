/*
 * Backs the identity settings form and its logo and print-preview routes. The stored identity JSON
 * is the base. draftIdentity lays the posted fields over it, passing cycle and head-title changes
 * through toggleCycle and setHeadTitle. saveDraft hands the result to saveIdentity and turns
 * refused fields into labelled form errors. The telephone is stored as +224 followed by digits and
 * shown as grouped digits in an extra phoneDigits key, which the save removes again.
 */
#include "ui/settings/identity_section.h"

#include "core/clock.h"
#include "core/identity.h"
#include "core/logo.h"
#include "core/settings.h"
#include "core/store.h"
#include "structure/catalogue.h"
#include "documents/frame.h"
#include "documents/generation_pool.h"
#include "ui/documents/pdf_output.h"

namespace moranda::ui {

namespace {

// Labels for field errors returned by saveIdentity; errors on any other field carry an empty
// label.
const std::map<std::string, std::string>& fieldLabels()
{
    static const std::map<std::string, std::string> labels { { "name", "Nom de l'établissement" }, { "acronym", "Sigle" },
        { "cycles", "Cycles" }, { "nif", "NIF (ou identifiant Moranda MO-…)" }, { "phone", "Téléphone" },
        { "email", "Email" } };
    return labels;
}

const std::vector<std::string> kTextFields { "name", "acronym", "status", "headName", "approvalNumber", "nif", "motto",
    "address", "commune", "city", "phone2", "email", "ministryLine", "dceLine" };

Json storedIdentity(Exchange& exchange)
{
    ReadTx reader(exchange.app.store());
    return readSettings<IdentitySettings>(reader);
}

// The nine digits after the fixed +224, grouped 3-2-2-2 as they are typed.
std::string phoneDigits(const std::string& phone)
{
    std::string digits;
    // For +224621234567 the prefix is dropped and non-digits are skipped, leaving 621234567,
    // grouped as 621 23 45 67.
    for (char c : phone.starts_with("+224") ? phone.substr(4) : phone) {
        if (c >= '0' && c <= '9')
            digits += c;
    }
    std::string grouped;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i == 3 || i == 5 || i == 7)
            grouped += ' ';
        grouped += digits[i];
    }
    return grouped;
}

Json draftIdentity(Exchange& exchange)
{
    const auto& form = exchange.request;
    auto identity = storedIdentity(exchange);
    // A field the school never filled stays absent while it is left empty, so it counts as no change.
    for (const auto& field : kTextFields) {
        // A posted field replaces the stored one when the school already had that field or the new
        // value is not empty.
        if (form.form.contains(field) && (identity.contains(field) || !form.formValue(field).empty()))
            identity[field] = form.formValue(field);
    }
    if (form.form.contains("phone")) {
        std::string digits;
        for (char c : form.formValue("phone")) {
            if (c >= '0' && c <= '9')
                digits += c;
        }
        // Only the digits are kept and the country code is added back; an empty entry stores an
        // empty string rather than removing the key.
        identity["phone"] = digits.empty() ? std::string() : "+224" + digits;
    }
    if (form.form.contains("logo")) {
        // An empty logo field removes the logo. The delete route empties that field, so the
        // removal takes effect when the form is saved.
        if (form.formValue("logo").empty())
            identity.erase("logo");
        else
            identity["logo"] = form.formValue("logo");
    }
    // Only what the user changed goes through the cycle and title rules.
    auto chosen = form.formValues("cycles");
    auto stored = identity.value("cycles", Json::array());
    // A cycle is toggled only when its checkbox differs from what is stored, so an unchanged cycle
    // list never calls toggleCycle.
    for (const auto& cycle : cycles()) {
        bool on = std::find(chosen.begin(), chosen.end(), cycle.key) != chosen.end();
        bool was = std::find(stored.begin(), stored.end(), cycle.key) != stored.end();
        if (on != was)
            identity = toggleCycle(identity, cycle.key, on);
    }
    // A title is set only for a checked cycle, and only when it differs from the stored title, or
    // from the cycle's default when none is stored.
    for (const auto& cycle : chosen) {
        auto title = form.formValue("headTitle_" + cycle);
        auto current = identity.value("headTitles", Json::object()).value(cycle, defaultHeadTitle(cycle));
        if (!title.empty() && title != current)
            identity = setHeadTitle(identity, cycle, title);
    }
    return identity;
}

std::vector<FieldError> saveDraft(Exchange& exchange, const Json& draft)
{
    auto context = exchange.context();
    try {
        saveIdentity(context, exchange.app.localEntries(), draft, exchange.app.clock().realNowMs());
    } catch (const InvalidFields& refused) {
        std::vector<FieldError> errors;
        for (const auto& problem : refused.problems()) {
            auto label = fieldLabels().find(problem.field);
            errors.push_back({ problem.field, label == fieldLabels().end() ? std::string() : label->second, problem.message });
        }
        return errors;
    }
    return {};
}

// The form's view of the identity: the values, the cycles with their titles, the telephone digits.
Json formValues(Exchange& exchange)
{
    auto identity = storedIdentity(exchange);
    identity["phoneDigits"] = phoneDigits(identity.value("phone", ""));
    return identity;
}

Json logoBlock(const std::string& logo, const std::string& error)
{
    return { { "logo", logo }, { "error", error } };
}

Json identityView(const Json& values)
{
    Json view = values;
    Json list = Json::array();
    auto chosen = values.value("cycles", Json::array());
    for (const auto& cycle : cycles()) {
        bool on = std::find(chosen.begin(), chosen.end(), cycle.key) != chosen.end();
        // Each of the three offered titles is marked selected against the stored title or the
        // cycle's default.
        auto title = values.value("headTitles", Json::object()).value(cycle.key, defaultHeadTitle(cycle.key));
        Json titles = Json::array();
        for (const char* option : { "Proviseur", "Directeur", "Principal" })
            titles.push_back({ { "title", option }, { "selected", title == option } });
        list.push_back({ { "key", cycle.key }, { "label", cycle.label }, { "on", on }, { "titles", titles } });
    }
    view["cycleList"] = list;
    // complex is set when two or more cycles are checked; public is set when status is public, and
    // a missing status reads as prive.
    view["complex"] = chosen.size() >= 2;
    view["public"] = values.value("status", "prive") == "public";
    return view;
}

}

SettingsSection identitySection()
{
    SettingsForm form;
    form.values = formValues;
    form.draft = [](Exchange& exchange) {
        auto draft = draftIdentity(exchange);
        // The draft carries phoneDigits too, so a form drawn again shows the typed number grouped.
        draft["phoneDigits"] = phoneDigits(draft.value("phone", ""));
        return draft;
    };
    form.present = identityView;
    form.save = [](Exchange& exchange, const Json& draft) {
        auto identity = draft;
        // phoneDigits is only for display, so it is removed before saving.
        identity.erase("phoneDigits");
        return saveDraft(exchange, identity);
    };
    SettingsSection section { "identite", "Identité", {}, { "establishment.edit" }, "settings/identity", form, {} };
    return section;
}

namespace {

// A page in the frame of the printed documents, drawn from the stored settings: how the school's
// identity looks on its report cards, receipts and lists.
Response identityPreview(Exchange& exchange)
{
    Json settings;
    {
        ReadTx reader(exchange.app.store());
        settings = loadSettings(reader);
    }
    auto today = exchange.app.clock().today();
    auto frame = documents::frameSchoolFrom(settings);
    documents::Document document = documents::pageBase();
    document.title = "Aperçu de l'en-tête";
    document.content.push_back(documents::header(frame, "APERÇU", { "En-tête des documents imprimés" }));
    auto text = documents::paragraph(
        "Ce document montre l'en-tête que portent les bulletins, reçus et listes de l'établissement : "
        "logo, nom et coordonnées à gauche, pays et tutelle au centre, titre du document à droite.");
    text.spaceAfter = 12;
    document.content.push_back(std::move(text));
    document.content.push_back(documents::referenceFooter("APERCU", today));
    auto pdf = exchange.app.pdfs().generate(std::move(document)).get();
    // A school without an acronym gets Moranda in the file name.
    std::string acronym = frame.identity.acronym.empty() ? std::string("Moranda") : frame.identity.acronym;
    return deliverPdf(exchange, pdf, "Aperçu en-tête " + acronym + ".pdf", PdfDelivery::Open);
}

Response postLogo(Exchange& exchange)
{
    auto file = exchange.request.files.find("fichier");
    // Without a file, the current logo posted with the form is kept and a message is shown; a logo
    // that prepareLogo refuses likewise keeps the current one, with the refusal's message.
    if (file == exchange.request.files.end())
        return exchange.fragment("settings/logo", logoBlock(exchange.request.formValue("logo"), "Choisissez un fichier PNG ou JPG."));
    try {
        return exchange.fragment("settings/logo", logoBlock(prepareLogo(file->second.bytes, file->second.contentType), {}));
    } catch (const UserError& refused) {
        return exchange.fragment("settings/logo", logoBlock(exchange.request.formValue("logo"), refused.what()));
    }
}

}

void addIdentityRoutes(Router& router)
{
    router.get("/parametres/identite/apercu", { "settings.view" }, identityPreview);

    router.post("/parametres/identite/logo", { "establishment.edit" }, postLogo);
    router.post("/parametres/identite/logo/supprimer", { "establishment.edit" },
        [](Exchange& exchange) { return exchange.fragment("settings/logo", logoBlock({}, {})); });
}

}
