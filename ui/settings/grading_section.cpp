/*
 * Backs the grading-scheme settings form. The stored scheme is read from the settings, and a draft
 * is built by laying the posted fields over it. The draft is then turned into a view with
 * formatted thresholds, mention rows and a worked example. gradingSection wires these steps into
 * the SettingsForm hooks, passing the draft and the view around as JSON through gradingJson and
 * gradingScheme. Two extra routes draw parts of the form again from the current draft without
 * saving: the mentions table after a row is added or removed, and the worked example.
 */
#include "ui/settings/grading_section.h"

#include "assessment/grades.h"
#include "assessment/grading.h"
#include "core/errors.h"
#include "core/format.h"
#include "core/settings.h"
#include "core/store.h"
#include "ui/templates.h"

namespace moranda::ui {

namespace {

// Opens its own read transaction on each call, so each draft is built on a fresh read of the
// stored scheme.
GradingScheme storedScheme(Exchange& exchange)
{
    ReadTx reader(exchange.app.store());
    return gradingScheme(loadSettings(reader));
}

// The posted form read field by field as typed; a threshold that does not read keeps its previous value.
GradingScheme draftScheme(Exchange& exchange, const GradingScheme& previous)
{
    const auto& form = exchange.request;
    GradingScheme scheme = previous;
    // A field absent from the post keeps its previous value; a present whole number is read within
    // the given bounds by readWholeNumber.
    auto whole = [&](const char* name, std::int64_t& field, std::int64_t min, std::int64_t max) {
        if (form.form.contains(name))
            field = readWholeNumber(form.formValue(name), min, max);
    };
    auto threshold = [&](const char* name, std::int64_t& field) {
        if (!form.form.contains(name))
            return;
        if (auto value = readThreshold(form.formValue(name)))
            field = *value;
    };
    whole("devoirWeight", scheme.devoirWeight, 0, 9);
    whole("compositionWeight", scheme.compositionWeight, 0, 9);
    threshold("goodThreshold", scheme.goodThreshold);
    threshold("passThreshold", scheme.passThreshold);
    // Any value other than ignore is stored as zero.
    if (form.form.contains("unjustifiedAbsence"))
        scheme.unjustifiedAbsence = form.formValue("unjustifiedAbsence") == "ignore" ? "ignore" : "zero";
    whole("unrankedAfterMissedCompositions", scheme.unrankedAfterMissedCompositions, 1, 20);
    if (form.form.contains("catchUpDays"))
        scheme.catchUpDays = readCatchUpDays(form.formValue("catchUpDays"));
    whole("recoveryGreen", scheme.recoveryGreen, 0, 100);
    whole("recoveryAmber", scheme.recoveryAmber, 0, 100);
    whole("attendanceGreen", scheme.attendanceGreen, 0, 100);
    whole("attendanceAmber", scheme.attendanceAmber, 0, 100);
    // mentionsShown marks that the mention table was on the page; without it the stored mentions
    // stay as they are, so a post without the table cannot clear them.
    if (form.form.contains("mentionsShown")) {
        auto labels = form.formValues("mentionLabel");
        auto mins = form.formValues("mentionMin");
        std::vector<Mention> mentions;
        // Rows follow the posted labels. A minimum that is missing or does not read keeps the
        // previous mention's minimum at the same position, or 0 for a new row.
        for (std::size_t i = 0; i < labels.size(); ++i) {
            std::int64_t min = i < previous.mentions.size() ? previous.mentions[i].min : 0;
            if (i < mins.size())
                if (auto value = readThreshold(mins[i]))
                    min = *value;
            mentions.push_back({ labels[i], min });
        }
        scheme.mentions = mentions;
    }
    return scheme;
}

// The worked example of the banner: tests 10 and 8 on 20, composition 9,75, coefficient 3, every step rounded
// to the hundredth, half up.
Json example(const GradingScheme& scheme)
{
    std::string formula = "Moyenne matière = (moyenne des devoirs × " + std::to_string(scheme.devoirWeight) + " + composition × "
        + std::to_string(scheme.compositionWeight) + ") ÷ " + std::to_string(scheme.devoirWeight + scheme.compositionWeight);
    // With both weights at zero the division below would be by zero, so the text explains the rule
    // instead.
    if (scheme.devoirWeight + scheme.compositionWeight == 0)
        return { { "formula", formula }, { "text", "Les deux poids ne peuvent pas être nuls." } };
    std::int64_t tests = divRound(1000 + 800, 2);
    // Marks are in hundredths. With weights 1 and 2: tests (1000+800)/2 = 900, subject (900×1 +
    // 975×2)/3 = 950, shown as 9,50, which gives 2850, or 28,50 points, with coefficient 3.
    std::int64_t subject = divRound(tests * scheme.devoirWeight + 975 * scheme.compositionWeight,
        scheme.devoirWeight + scheme.compositionWeight);
    return { { "formula", formula },
        { "text", "Exemple — Philosophie, DIALLO Aïssatou : devoirs 10 et 8 (moyenne " + fmt::markFixed(tests, 2)
                + "), composition 9,75 → moyenne " + fmt::markFixed(subject, 2) + " · points avec coef. 3 : "
                + fmt::markFixed(subject * 3, 2) } };
}

Json mentionsView(const GradingScheme& scheme)
{
    Json rows = Json::array();
    for (std::size_t i = 0; i < scheme.mentions.size(); ++i)
        rows.push_back({ { "index", i }, { "label", scheme.mentions[i].label }, { "min", fmt::mark(scheme.mentions[i].min) } });
    return rows;
}

// The view keeps every stored key and adds the formatted ones the template needs.
Json present(const Json& values)
{
    GradingScheme scheme = gradingScheme(values);
    Json view = values;
    view["mentionRows"] = mentionsView(scheme);
    view["goodText"] = fmt::mark(scheme.goodThreshold);
    view["passText"] = fmt::mark(scheme.passThreshold);
    view["ignore"] = scheme.unjustifiedAbsence == "ignore";
    view["example"] = example(scheme);
    return view;
}

}

SettingsSection gradingSection()
{
    SettingsForm form;
    form.values = [](Exchange& exchange) { return gradingJson(storedScheme(exchange)); };
    form.draft = [](Exchange& exchange) { return gradingJson(draftScheme(exchange, storedScheme(exchange))); };
    form.present = present;
    // The draft JSON is read back into a scheme before saving. A PermissionError is let through,
    // while any other refusal becomes one error on scheme.
    form.save = [](Exchange& exchange, const Json& draft) -> std::vector<FieldError> {
        auto ctx = exchange.context();
        try {
            saveGradingScheme(ctx, gradingScheme(draft));
        } catch (const PermissionError&) {
            throw;
        } catch (const UserError& refused) {
            return { { "scheme", "", refused.what() } };
        }
        return {};
    };
    return SettingsSection { "bareme", "Barème de notation", {}, { "settings.edit" }, "settings/grading", form, {} };
}

void addGradingRoutes(Router& router)
{
    // Adding or removing a row of mentions redraws the table from the form as it stands; nothing is saved.
    router.post("/parametres/bareme/mentions", { "settings.edit" }, [](Exchange& exchange) {
        GradingScheme scheme = draftScheme(exchange, storedScheme(exchange));
        std::string action = exchange.request.formValue("mentionAction");
        if (action == "ajouter")
            scheme.mentions.push_back({ "", 0 });
        else if (action.starts_with("supprimer:")) {
            // Only 1 to 3 digits naming an existing row are accepted, so supprimer:2 removes the
            // third row; any other index leaves the table unchanged.
            std::string index = action.substr(10);
            if (!index.empty() && index.size() < 4 && index.find_first_not_of("0123456789") == std::string::npos
                && std::stoul(index) < scheme.mentions.size())
                scheme.mentions.erase(scheme.mentions.begin() + static_cast<std::ptrdiff_t>(std::stoul(index)));
        }
        return exchange.fragment("settings/_grading_mentions", { { "mentionRows", mentionsView(scheme) }, { "readOnly", false } });
    });
    // Viewing rights are enough here, because the route only works out the example again from the
    // posted values.
    router.post("/parametres/bareme/exemple", { "settings.view" }, [](Exchange& exchange) {
        return exchange.fragment("settings/_grading_example", { { "example", example(draftScheme(exchange, storedScheme(exchange))) } });
    });
}

}
