/*
 * Serves the setup screens of a workstation with no active school: a start page listing the other
 * schools registered on this workstation, and the five-step wizard that creates one. Every wizard
 * request posts all five steps' fields, so readInput rebuilds the whole SetupInput each time and
 * wizardData turns it back into the page, with the step number travelling in "etape". postWizard
 * moves between steps, checking only the current step on "suivant", and any other action runs the
 * full validation and createSchool before sending the user to the login page. postWizardHelp
 * answers live typing with a fragment built from the same posted input.
 */
#include "ui/structure/setup_screens.h"

#include "core/clock.h"
#include "core/data_folder.h"
#include "core/errors.h"
#include "core/format.h"
#include "core/password_rule.h"
#include "core/schools.h"
#include "core/text.h"
#include "structure/catalogue.h"
#include "structure/periods.h"
#include "structure/setup.h"
#include "ui/components/date_input.h"
#include "ui/session/session_screens.h"

namespace moranda::ui {

namespace {

// Indexed by step minus one; the five entries match the range 1–5 that postWizard allows and the
// loop in wizardData.
const std::vector<std::string> kStepLabels { "Établissement", "Fondateur", "Année scolaire", "Classes", "Poste" };
const std::vector<std::string> kStepHeadings { "Votre établissement",
    "Compte du fondateur (il créera ensuite le directeur et l’administrateur)", "Année scolaire", "Classes",
    "Ce poste de travail" };

// Field name of one class-count input: a level "7e" with no series gives "classes_7e", and a
// series is appended after another underscore.
std::string countField(const ClassCount& row) { return "classes_" + row.level + (row.series.empty() ? "" : "_" + row.series); }

// k is zero-based, so the first period of a kind gets "_1_" followed by "debut" or "fin";
// readInput and wizardData must build the same names.
std::string periodField(TermKind kind, std::size_t k, const char* end)
{
    return std::string(termKindKey(kind)) + "_" + std::to_string(k + 1) + "_" + end;
}

// A class count as typed: a whole number, clamped to 0–9.
int classCount(const std::string& text)
{
    // Anything but one to three digits counts as 0, so "-1", "abc" and "1234" all give 0, while
    // "12" gives 9; the length limit also keeps stoi from overflowing.
    if (text.empty() || text.size() > 3 || text.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    return std::min(std::stoi(text), 9);
}

// The wizard's input as posted: every step travels with every request, so going back keeps what was typed.
// The acronym and the login hold their suggestion until the user edits them, whether or not the suggestion
// has reached the page yet: a name pasted just before "Suivant" is checked with the acronym it gives.
SetupInput readInput(Exchange& exchange)
{
    const auto& form = exchange.request;
    // Starts from today's defaults and overwrites each field; the default period lists fix how
    // many period dates are read below.
    auto input = defaultSetupInput(exchange.app.clock().today());
    auto& identity = input.identity;
    identity.name = form.formValue("name");
    // Until the acronym has been edited, it is recomputed from the posted name on every request.
    identity.acronym = form.formValue("acronymEdited") == "1" ? form.formValue("acronym") : suggestAcronym(identity.name);
    // Any value other than "public", including none, is stored as "prive".
    identity.status = form.formValue("status") == "public" ? "public" : "prive";
    identity.cycles = inCycleOrder(form.formValues("cycles"));
    identity.city = form.formValue("city");
    identity.commune = form.formValue("commune");
    identity.headTitle = form.formValue("headTitle");
    identity.headName = form.formValue("headName");
    auto& founder = input.founder;
    founder.civility = form.formValue("civility");
    founder.firstName = form.formValue("firstName");
    founder.lastName = form.formValue("lastName");
    founder.login = form.formValue("loginEdited") == "1" ? form.formValue("login") : suggestLogin(founder.firstName, founder.lastName);
    founder.password = form.formValue("password");
    founder.passwordConfirmation = form.formValue("confirmation");
    founder.pin = form.formValue("pin");
    input.year.label = form.formValue("yearLabel");
    input.year.startDate = formDate(form, "yearStart");
    input.year.endDate = formDate(form, "yearEnd");
    // The pointers write straight into input.year, and each kind reads as many periods as its
    // default list holds.
    for (auto [kind, ranges] : { std::pair { TermKind::Trimestre, &input.year.trimesters }, std::pair { TermKind::Semestre, &input.year.semesters } }) {
        for (std::size_t k = 0; k < ranges->size(); ++k)
            (*ranges)[k] = { formDate(form, periodField(kind, k, "debut")), formDate(form, periodField(kind, k, "fin")) };
    }
    // A missing or empty count field reads as 0.
    for (auto& row : input.classes)
        row.count = classCount(form.formValue(countField(row)));
    input.workstation.name = form.formValue("posteName");
    input.workstation.code = form.formValue("posteCode");
    return input;
}

Json titleChoices(const std::string& chosen)
{
    Json titles = Json::array();
    for (const char* title : { "Proviseur", "Principal", "Directeur" })
        titles.push_back({ { "title", title }, { "selected", chosen == title } });
    return titles;
}

// "3 classes : 7e A, 8e A, 9e A", or "0 classe : aucune".
std::string classSummary(const SetupInput& input)
{
    // The plural "s" is added only above one, so both 0 and 1 stay singular.
    auto names = generateClassNames(chosenClassCounts(input));
    std::string joined;
    for (const auto& name : names)
        joined += (joined.empty() ? "" : ", ") + name;
    return std::to_string(names.size()) + " classe" + (names.size() > 1 ? "s" : "") + " : " + (names.empty() ? "aucune" : joined);
}

Json wizardData(const SetupInput& input, int step, const std::vector<std::string>& problems, const Request& request)
{
    Json steps = Json::array();
    // On step 3, steps 1 and 2 are marked done and step 3 current.
    for (int i = 0; i < 5; ++i)
        steps.push_back({ { "number", std::to_string(i + 1) }, { "label", kStepLabels[i] }, { "done", i + 1 < step }, { "current", i + 1 == step } });
    const auto& identity = input.identity;
    Json cycleList = Json::array();
    for (const auto& cycle : cycles())
        cycleList.push_back({ { "key", cycle.key }, { "label", cycle.label },
            { "on", std::find(identity.cycles.begin(), identity.cycles.end(), cycle.key) != identity.cycles.end() } });
    Json civilities = Json::array();
    for (const char* civility : { "M.", "Mme", "Mlle" })
        civilities.push_back({ { "value", civility }, { "selected", input.founder.civility == civility } });

    // Period blocks: the kinds the chosen cycles use, with their cycles; unused kinds travel hidden.
    auto uses = kindsInUse(identity.cycles, {});
    Json kinds = Json::array();
    for (auto [kind, ranges] : { std::pair { TermKind::Trimestre, &input.year.trimesters }, std::pair { TermKind::Semestre, &input.year.semesters } }) {
        // When a chosen cycle uses this kind, its label names those cycles in parentheses.
        auto use = std::find_if(uses.begin(), uses.end(), [&](const KindUse& u) { return u.kind == kind; });
        Json periods = Json::array();
        for (std::size_t k = 0; k < ranges->size(); ++k)
            periods.push_back({ { "label", termLabel(kind, static_cast<int>(k + 1)) }, { "start", dateInput(periodField(kind, k, "debut"), (*ranges)[k].start) },
                { "end", dateInput(periodField(kind, k, "fin"), (*ranges)[k].end) } });
        kinds.push_back({ { "label", kindPluralLabel(kind) + (use != uses.end() ? " (" + cyclesLabel(use->cycles) + ")" : std::string()) },
            { "used", use != uses.end() }, { "periods", periods } });
    }
    std::string paymentNote;
    // The note appears only once the first trimester has a valid start date.
    if (!input.year.trimesters.empty() && isValidDate(input.year.trimesters.front().start))
        paymentNote = "Trois échéances de paiement seront créées, la première au " + fmt::date(input.year.trimesters.front().start)
            + " + 14 jours ; montants à renseigner dans Paramètres › Frais & échéances.";

    Json rows = Json::array();
    // Every count row is sent, and rows whose level belongs to an unchosen cycle are flagged not
    // shown, so their counts keep posting; the cycle taken is the one of the last level whose name
    // matches.
    for (const auto& row : input.classes) {
        std::string cycle;
        for (const auto& level : levels()) {
            if (level.name == row.level)
                cycle = level.cycle;
        }
        bool shown = std::find(identity.cycles.begin(), identity.cycles.end(), cycle) != identity.cycles.end();
        rows.push_back({ { "cycle", cycleLabel(cycle) }, { "level", row.level },
            { "series", row.series.empty() ? std::string("—") : row.series + " · " + seriesLabel(row.series) },
            { "field", countField(row) }, { "count", std::to_string(row.count) }, { "shown", shown } });
    }
    auto names = generateClassNames(chosenClassCounts(input));

    std::string cycleLabels;
    for (const auto& cycle : identity.cycles)
        cycleLabels += (cycleLabels.empty() ? "" : ", ") + cycleLabel(cycle);
    // The step-5 recap; an empty school name shows as "—".
    Json summary = {
        { "school", (identity.name.empty() ? std::string("—") : identity.name) + " (" + identity.acronym + ") · "
                + (identity.status == "public" ? "Public" : "Privé") + " · " + cycleLabels },
        { "founder", "Fondateur : " + input.founder.civility + " " + input.founder.firstName + " " + text::upper(input.founder.lastName)
                + " — identifiant " + input.founder.login },
        { "year", "Année " + input.year.label + " : du " + fmt::date(input.year.startDate) + " au " + fmt::date(input.year.endDate) },
        { "classes", std::to_string(names.size()) + " classe" + (names.size() > 1 ? "s" : "") },
    };
    PasswordContext context { std::nullopt, identity.name };
    // heading uses step minus one, so step must already lie in 1–5; the edited flags are echoed as
    // posted so that a typed acronym or login stays fixed on later requests.
    return { { "step", std::to_string(step) }, { "heading", kStepHeadings[step - 1] }, { "steps", steps },
        { "first", step == 1 }, { "last", step == 5 }, { "problems", problems }, { "hasProblems", !problems.empty() },
        { "s1", step == 1 }, { "s2", step == 2 }, { "s3", step == 3 }, { "s4", step == 4 }, { "s5", step == 5 },
        { "identity", { { "name", identity.name }, { "acronym", identity.acronym }, { "public", identity.status == "public" },
                          { "city", identity.city }, { "commune", identity.commune }, { "headName", identity.headName } } },
        { "complex", identity.cycles.size() >= 2 },
        { "acronymEdited", request.formValue("acronymEdited") }, { "loginEdited", request.formValue("loginEdited") },
        { "cycleList", cycleList }, { "titles", titleChoices(identity.headTitle) }, { "civilities", civilities },
        { "founder", { { "firstName", input.founder.firstName }, { "lastName", input.founder.lastName }, { "login", input.founder.login },
                         { "password", input.founder.password }, { "confirmation", input.founder.passwordConfirmation }, { "pin", input.founder.pin } } },
        { "hint", passwordRuleHint(input.founder.password, context) },
        { "year", { { "label", input.year.label }, { "start", dateInput("yearStart", input.year.startDate) }, { "end", dateInput("yearEnd", input.year.endDate) } } },
        { "kinds", kinds }, { "paymentNote", paymentNote }, { "rows", rows }, { "classSummary", classSummary(input) },
        { "workstation", { { "name", input.workstation.name }, { "code", input.workstation.code } } }, { "summary", summary } };
}

Response wizardPage(Exchange& exchange, const SetupInput& input, int step, const std::vector<std::string>& problems)
{
    return exchange.page(Page { .title = "Installation", .view = "structure/wizard", .data = wizardData(input, step, problems, exchange.request) });
}

}

namespace {

// Lists the schools registered on this workstation other than the active one, each a target of
// postSetupSchool.
Response setupStart(Exchange& exchange)
{
    Json others = Json::array();
    auto& local = exchange.app.localEntries();
    for (const auto& school : otherSchools(local, activeSchoolKey(local)))
        others.push_back({ { "key", school.key }, { "name", school.name } });
    return exchange.page(Page { .title = "Installation", .view = "structure/start", .data = { { "others", others }, { "hasOthers", !others.empty() } } });
}

Response wizardScreen(Exchange& exchange)
{
    return wizardPage(exchange, defaultSetupInput(exchange.app.clock().today()), 1, {});
}

Response postWizard(Exchange& exchange)
{
    auto input = readInput(exchange);
    auto stepText = exchange.request.formValue("etape");
    // Only a single character from '1' to '5' is accepted; "12", "0" or a missing value fall back
    // to step 1.
    int step = stepText.size() == 1 && stepText[0] >= '1' && stepText[0] <= '5' ? stepText[0] - '0' : 1;
    auto action = exchange.request.formValue("action");
    // Going back never validates and stops at step 1.
    if (action == "precedent")
        return wizardPage(exchange, input, std::max(1, step - 1), {});
    // Moving forward checks only the current step; with problems the user stays where they are,
    // otherwise advances, capped at 5.
    if (action == "suivant") {
        auto problems = stepProblems(input, static_cast<SetupStep>(step));
        return wizardPage(exchange, input, problems.empty() ? std::min(5, step + 1) : step, problems);
    }
    // Any other action is the final creation: the whole input is validated and problems are shown
    // on step 5 whatever step they belong to.
    auto problems = validateSetup(input);
    if (!problems.empty())
        return wizardPage(exchange, input, 5, problems);
    // A refusal from createSchool is shown on step 5 with the input kept; other exceptions
    // propagate.
    try {
        createSchool(exchange.app.store(), exchange.app.localEntries(), input);
    } catch (const UserError& refused) {
        return wizardPage(exchange, input, 5, { refused.what() });
    }
    exchange.notify("Établissement créé. Connectez-vous avec le compte du fondateur.", Tone::Success);
    return Response::redirect("/connexion");
}

// Live help while typing: the suggested acronym and login, the password rule, the head title and badge
// that go with the chosen cycles, and the classes the counts make. Each field asks for the parts it
// changes, so a title chosen by hand only follows the cycles when they change.
Response postWizardHelp(Exchange& exchange)
{
    auto input = readInput(exchange);
    const auto& identity = input.identity;
    Json data = { { "acronym", identity.acronym }, { "login", input.founder.login },
        { "hint", passwordRuleHint(input.founder.password, PasswordContext { std::nullopt, identity.name }) },
        { "titles", titleChoices(headTitleForCycles(identity.cycles).value_or(identity.headTitle)) },
        { "complex", identity.cycles.size() >= 2 }, { "classSummary", classSummary(input) } };
    return exchange.fragment("structure/wizard_help", data);
}

Response postSetupSchool(Exchange& exchange)
{
    auto& local = exchange.app.localEntries();
    // params.at throws when the route carries no key.
    const auto& key = exchange.params.at("key");
    // Only a key returned by otherSchools is accepted, so the active school or an unknown key ends
    // in NotFoundError.
    for (const auto& school : otherSchools(local, activeSchoolKey(local))) {
        if (school.key == key) {
            exchange.app.switchSchool(key);
            return Response::redirect("/");
        }
    }
    throw NotFoundError("Établissement introuvable sur ce poste.");
}

}

// Every setup route uses Gate::Setup; the help route only renders a fragment and never stores
// anything.
void addSetupRoutes(Router& router)
{
    router.add({ "GET", "/installation", Gate::Setup, {}, setupStart });
    router.add({ "GET", "/installation/assistant", Gate::Setup, {}, wizardScreen });
    router.add({ "POST", "/installation/assistant", Gate::Setup, {}, postWizard });
    router.add({ "POST", "/installation/aide", Gate::Setup, {}, postWizardHelp });
    router.add({ "POST", "/installation/etablissement/:key", Gate::Setup, {}, postSetupSchool });
}

}
