/*
 * Serves the school-year settings page, with one card per year in order of start date, newest
 * first. Each card shows the year's periods and their status, and for each cycle the choice of
 * trimesters or semesters. The dialogs for a year's label and dates, a period's dates, closing and
 * reopening a period, and a new year share dialogAction. On success it shows the notice and goes
 * back to the section; on a UserError it draws the dialog again with the message. Reads open a
 * short ReadTx and writes take exchange.context(). The section itself requires
 * "establishment.edit", and most routes require "settings.view".
 */
#include "ui/settings/year_section.h"

#include "core/clock.h"
#include "core/errors.h"
#include "core/format.h"
#include "core/settings.h"
#include "core/store.h"
#include "core/typed.h"
#include "structure/periods.h"
#include "structure/years.h"
#include "ui/components/date_input.h"

namespace moranda::ui {

namespace {

// Where successful dialogs and redirects lead back to.
std::string sectionPath = "/parametres/annee";

std::vector<std::string> schoolCycles(Reader& reader) { return readSettings<IdentitySettings>(reader).cycles; }

Json yearCard(Exchange& exchange, Reader& reader, const SchoolYear& year, const std::vector<std::string>& cycles)
{
    auto terms = findRecords<Term>(reader, "yearId", year.id);
    // Periods are grouped by the key of their kind, then ordered by index within each kind. Two
    // trimesters with indexes 2 and 1 come out as 1, 2, kept together apart from any semesters.
    std::sort(terms.begin(), terms.end(), [](const Term& a, const Term& b) {
        auto ka = termKindKey(kindOf(a));
        auto kb = termKindKey(kindOf(b));
        return ka != kb ? ka < kb : a.index < b.index;
    });
    // The cycle suffix is added to a period's label only when the periods fall into more than one
    // group.
    bool severalGroups = periodGroups(terms, cycles).size() > 1;
    bool canEdit = exchange.can("establishment.edit");
    Json rows = Json::array();
    for (const auto& term : terms) {
        auto label = term.label;
        if (severalGroups && term.cycles)
            label += " (" + cyclesLabel(*term.cycles) + ")";
        std::string status = "Ouvert";
        // A closed period shows its closing date when closedAt is set. The instant becomes
        // milliseconds, then a local date, then text.
        if (term.closed)
            status = "Clôturé" + (term.closedAt ? " le " + fmt::date(formatLocalDate(localFromMs(*msFromInstant(*term.closedAt)))) : std::string());
        rows.push_back({ { "id", term.id }, { "label", label }, { "start", fmt::date(term.startDate) },
            { "end", fmt::date(term.endDate) }, { "status", status }, { "closed", term.closed }, { "canEdit", canEdit },
            { "canReopen", term.closed && exchange.can("grades.reopen") } });
    }
    Json division = Json::array();
    for (const auto& cycle : schoolCycleList(cycles)) {
        auto kind = kindOfCycle(terms, cycle);
        // When divisionBlocker gives a reason, the select shows the choice saved for next year in
        // DecoupageSettings.next. Failing that it shows the current kind, then Trimestre. The note
        // says the choice applies to the following year. With a blocker the select always has a
        // kind, so the "Choisir" entry only appears when there is no blocker and no kind yet.
        auto blocker = divisionBlocker(reader, year.id, cycle);
        std::optional<TermKind> shown = kind;
        if (blocker) {
            auto next = readSettings<DecoupageSettings>(reader).next;
            shown = next.contains(cycle) ? parseTermKind(next.at(cycle)) : kind.value_or(TermKind::Trimestre);
        }
        Json options = Json::array();
        if (!shown)
            options.push_back({ { "value", "" }, { "label", "Choisir" }, { "selected", true } });
        for (auto option : { TermKind::Trimestre, TermKind::Semestre })
            options.push_back({ { "value", std::string(termKindKey(option)) }, { "label", kindPluralLabel(option) },
                { "selected", shown == option } });
        division.push_back({ { "cycle", cycle }, { "label", cycleLabel(cycle) },
            { "now", kind ? kindPluralLabel(*kind) : std::string("Aucune période") }, { "options", options },
            { "note", blocker ? *blocker + " Votre choix vaudra pour l'année suivante." : std::string() } });
    }
    return { { "id", year.id }, { "label", year.label }, { "current", year.current }, { "start", fmt::date(year.startDate) },
        { "end", fmt::date(year.endDate) }, { "terms", rows }, { "division", division }, { "canEdit", canEdit } };
}

Response yearPage(Exchange& exchange)
{
    ReadTx reader(exchange.app.store());
    auto years = selectRecords<SchoolYear>(reader, Query { .table = "years" });
    // Years are sorted by start date, latest first.
    std::sort(years.begin(), years.end(), [](const SchoolYear& a, const SchoolYear& b) { return a.startDate > b.startDate; });
    auto cycles = schoolCycles(reader);
    Json cards = Json::array();
    for (const auto& year : years)
        cards.push_back(yearCard(exchange, reader, year, cycles));
    Json data = { { "years", cards }, { "canEdit", exchange.can("establishment.edit") },
        { "live", liveRegion(exchange.request, "annees", { "years", "terms", "settings" }) } };
    // A demo date, when set, is announced in a banner above the cards.
    auto demo = exchange.app.clock().demoDate();
    if (!demo.empty())
        data["demo"] = "Mode démonstration : la date du jour est fixée au " + fmt::date(demo) + " (section Démonstration).";
    return settingsPage(exchange, "annee", "settings/years", data);
}

// A dialog of the section: shown again with the refusal under it, or closed by going back to the section.
template <class Action> Response dialogAction(Exchange& exchange, const std::string& view, Json data, Action action)
{
    // Only a UserError keeps the dialog open. Other exceptions propagate. data is taken by value,
    // so the error is added to this copy.
    try {
        exchange.notify(action(), Tone::Success);
        return goTo(exchange.request, sectionPath);
    } catch (const UserError& refused) {
        data["error"] = refused.what();
        return exchange.fragment(view, data);
    }
}

Term termOf(Exchange& exchange)
{
    ReadTx reader(exchange.app.store());
    // Opens its own read transaction, which ends when the function returns. A missing period fails
    // with "Période introuvable.".
    return requireRecord<Term>(reader, exchange.params.at("term"), "Période introuvable.");
}

std::string lower(const std::string& label)
{
    // Lowers only the first byte, so "Trimestre 1" becomes "trimestre 1". An empty label is
    // returned unchanged.
    return label.empty() ? label : static_cast<char>(std::tolower(static_cast<unsigned char>(label[0]))) + label.substr(1);
}

Json newYearData(const NewYear& year, const YearProposal& proposal)
{
    Json kinds = Json::array();
    for (const auto& use : proposal.kinds) {
        Json periods = Json::array();
        // A kind with no dates in the year gives no period fields. Fields are named "{kind
        // key}_{n}_debut" and "_fin" with n starting at 1, which are the names postNewYear reads.
        auto dates = year.dates.contains(use.kind) ? year.dates.at(use.kind) : std::vector<DateRange>();
        for (std::size_t k = 0; k < dates.size(); ++k) {
            auto name = std::string(termKindKey(use.kind)) + "_" + std::to_string(k + 1);
            periods.push_back({ { "label", termLabel(use.kind, static_cast<int>(k + 1)) },
                { "start", dateInput(name + "_debut", dates[k].start) }, { "end", dateInput(name + "_fin", dates[k].end) } });
        }
        // The cycles suffix is added only when the proposal holds more than one kind.
        kinds.push_back({ { "label", kindPluralLabel(use.kind) + (proposal.kinds.size() > 1 ? " (" + cyclesLabel(use.cycles) + ")" : std::string()) },
            { "periods", periods } });
    }
    Json data = { { "label", year.label }, { "start", dateInput("debut", year.startDate) }, { "end", dateInput("fin", year.endDate) }, { "kinds", kinds },
        { "copy", year.copyFromBase }, { "current", year.makeCurrent } };
    // base is sent only when the proposal has a year to copy from.
    if (proposal.base)
        data["base"] = proposal.base->label;
    return data;
}

}

SettingsSection yearSection()
{
    // Registers key "annee" with "establishment.edit" as the required permission and yearPage as
    // the page.
    return { "annee", "Année scolaire", {}, { "establishment.edit" }, {}, {}, yearPage };
}

namespace {

Response postCurrentYear(Exchange& exchange)
{
    auto context = exchange.context();
    exchange.notify(setCurrentYear(context, exchange.params.at("year")), Tone::Success);
    // Sends a plain redirect to the section rather than using goTo.
    return Response::redirect(sectionPath);
}

Response editYearDialog(Exchange& exchange)
{
    ReadTx reader(exchange.app.store());
    auto year = requireRecord<SchoolYear>(reader, exchange.params.at("year"), "Année scolaire introuvable.");
    return exchange.fragment("settings/year_edit",
        { { "id", year.id }, { "title", year.label }, { "label", year.label }, { "start", dateInput("debut", year.startDate) }, { "end", dateInput("fin", year.endDate) } });
}

Response postYearEdit(Exchange& exchange)
{
    const auto& form = exchange.request;
    // The dialog data is rebuilt from the posted values, so a refused edit shows what was typed,
    // including the posted title.
    Json data = { { "id", exchange.params.at("year") }, { "title", form.formValue("titre") }, { "label", form.formValue("label") },
        { "start", dateInput("debut", formDate(form, "debut")) }, { "end", dateInput("fin", formDate(form, "fin")) } };
    return dialogAction(exchange, "settings/year_edit", data, [&] {
        auto context = exchange.context();
        return updateYear(context, exchange.params.at("year"), form.formValue("label"), formDate(form, "debut"), formDate(form, "fin"));
    });
}

Response termDatesDialog(Exchange& exchange)
{
    auto term = termOf(exchange);
    return exchange.fragment("settings/term_dates", { { "id", term.id }, { "label", term.label }, { "start", dateInput("debut", term.startDate) }, { "end", dateInput("fin", term.endDate) } });
}

Response postTermDates(Exchange& exchange)
{
    // The period is read only for its id and label. Both dates come from the form.
    auto term = termOf(exchange);
    const auto& form = exchange.request;
    Json data = { { "id", term.id }, { "label", term.label }, { "start", dateInput("debut", formDate(form, "debut")) }, { "end", dateInput("fin", formDate(form, "fin")) } };
    return dialogAction(exchange, "settings/term_dates", data, [&] {
        auto context = exchange.context();
        return updateTermDates(context, term.id, formDate(form, "debut"), formDate(form, "fin"));
    });
}

Response closeTermDialog(Exchange& exchange)
{
    auto term = termOf(exchange);
    ReadTx reader(exchange.app.store());
    // The period is read in termOf's transaction, then the blockers in a second one. The title
    // counts the blockers; with none, it is left out.
    auto blockers = closeBlockers(reader, term.id);
    Json data = { { "id", term.id }, { "label", lower(term.label) }, { "blockers", blockers } };
    if (!blockers.empty())
        data["blockersTitle"] = fmt::count(static_cast<std::int64_t>(blockers.size()), "évaluation") + " encore en brouillon";
    return exchange.fragment("settings/term_close", data);
}

Response postTermClosing(Exchange& exchange)
{
    auto term = termOf(exchange);
    // The data given to dialogAction holds only the id and label. A refusal shows the dialog with
    // just the message.
    return dialogAction(exchange, "settings/term_close", { { "id", term.id }, { "label", lower(term.label) } }, [&] {
        auto context = exchange.context();
        return closeTerm(context, term.id);
    });
}

Response reopenTermDialog(Exchange& exchange)
{
    auto term = termOf(exchange);
    return exchange.fragment("settings/term_reopen", { { "id", term.id }, { "label", lower(term.label) } });
}

Response postTermReopening(Exchange& exchange)
{
    auto term = termOf(exchange);
    return dialogAction(exchange, "settings/term_reopen", { { "id", term.id }, { "label", lower(term.label) } }, [&] {
        auto context = exchange.context();
        return reopenTerm(context, term.id);
    });
}

Response postTermSplit(Exchange& exchange)
{
    // The blocker is read in a transaction that ends before the write. When it is set, the choice
    // is saved for the following year and its notice shown. Otherwise the new division is applied
    // now. This matches the note yearCard shows.
    const auto& yearId = exchange.params.at("year");
    auto cycle = exchange.request.formValue("cycle");
    auto kind = parseTermKind(exchange.request.formValue("kind"));
    auto context = exchange.context();
    std::optional<std::string> blocker;
    {
        ReadTx reader(exchange.app.store());
        blocker = divisionBlocker(reader, yearId, cycle);
    }
    exchange.notify(blocker ? chooseNextDivision(context, yearId, cycle, kind).notice
                            : applyDivisionChange(context, yearId, cycle, kind),
        Tone::Success);
    return Response::redirect(sectionPath);
}

Response newYearDialog(Exchange& exchange)
{
    ReadTx reader(exchange.app.store());
    // The proposal is built from today's date. Its dates fill the dialog's fields.
    auto proposal = proposeNewYear(reader, exchange.app.clock().today());
    return exchange.fragment("settings/year_new", newYearData(proposal.year, proposal));
}

Response postNewYear(Exchange& exchange)
{
    YearProposal proposal;
    {
        ReadTx reader(exchange.app.store());
        // The proposal is built again, then the posted values overwrite it. The number and kinds
        // of periods therefore come from the proposal, not from the form.
        proposal = proposeNewYear(reader, exchange.app.clock().today());
    }
    const auto& form = exchange.request;
    auto year = proposal.year;
    year.label = form.formValue("label");
    year.startDate = formDate(form, "debut");
    year.endDate = formDate(form, "fin");
    // Copying is kept only when the proposal has a base year.
    year.copyFromBase = proposal.base && form.formValue("copier") == "1";
    year.makeCurrent = form.formValue("en_cours") == "1";
    for (auto& [kind, ranges] : year.dates) {
        for (std::size_t k = 0; k < ranges.size(); ++k) {
            auto name = std::string(termKindKey(kind)) + "_" + std::to_string(k + 1);
            // Each range is replaced in place, using the same field names as newYearData.
            ranges[k] = { formDate(form, name + "_debut"), formDate(form, name + "_fin") };
        }
    }
    // A refusal draws the dialog again from the posted year, with the same proposal for the kinds
    // and the base.
    return dialogAction(exchange, "settings/year_new", newYearData(year, proposal), [&] {
        auto context = exchange.context();
        return createYear(context, year);
    });
}

}

void addYearRoutes(Router& router)
{
    // Every route requires "settings.view", except reopening a period, which requires
    // "grades.reopen".
    router.post("/parametres/annee/:year/en-cours", { "settings.view" }, postCurrentYear);
    router.get("/parametres/annee/:year/modifier", { "settings.view" }, editYearDialog);
    router.post("/parametres/annee/:year/modifier", { "settings.view" }, postYearEdit);
    router.get("/parametres/annee/periode/:term/dates", { "settings.view" }, termDatesDialog);
    router.post("/parametres/annee/periode/:term/dates", { "settings.view" }, postTermDates);
    router.get("/parametres/annee/periode/:term/cloturer", { "settings.view" }, closeTermDialog);
    router.post("/parametres/annee/periode/:term/cloturer", { "settings.view" }, postTermClosing);
    router.get("/parametres/annee/periode/:term/rouvrir", { "grades.reopen" }, reopenTermDialog);
    router.post("/parametres/annee/periode/:term/rouvrir", { "grades.reopen" }, postTermReopening);
    router.post("/parametres/annee/:year/decoupage", { "settings.view" }, postTermSplit);
    router.get("/parametres/annee/nouvelle", { "settings.view" }, newYearDialog);
    router.post("/parametres/annee/nouvelle", { "settings.view" }, postNewYear);
}

}
