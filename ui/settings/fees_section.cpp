/*
 * Serves the fee-schedule settings page. A GET draws each class of the chosen year with its stored
 * tranches. Each POST rebuilds the state from the store, lays the working copies posted in the
 * form over it, then either applies one card action or saves, and draws the page again. Nothing is
 * kept between requests, so the working copies, the open monthly dialog and its typed values all
 * travel in the form and are read back by readWorking and applyAction. Saving hands every working
 * copy to saveFeeSchedules at once. Refused classes are drawn again with their messages, and a
 * success redirects to the same year.
 */
#include "ui/settings/fees_section.h"

#include "core/clock.h"
#include "core/errors.h"
#include "core/format.h"
#include "core/ids.h"
#include "core/store.h"
#include "core/text.h"
#include "core/typed.h"
#include "finance/fee_schedules.h"
#include "structure/classes.h"
#include "structure/context.h"
#include "ui/components/date_input.h"

#include <algorithm>
#include <map>
#include <set>

namespace moranda::ui {

namespace {

// Base path of the section; the action route and the redirect after saving are built from it.
const char* kSection = "/parametres/frais";

// The section as the accountant sees it: the year's classes (archived ones left out), each with its stored
// tranches and the working copy being edited. The working copy travels in the form, so every action answers
// with the whole section drawn again from what was posted.
struct FeesState {
    // The year shown: the one asked for if it exists, otherwise the period context's year; left
    // empty when neither gives one, and then no classes are loaded.
    std::optional<SchoolYear> year;
    std::vector<SchoolYear> years;
    std::vector<SchoolClass> classes;
    // Tranches as saved, keyed by class id; a class with no saved schedule has no entry.
    std::map<std::string, std::vector<FeeTranche>> stored;
    // Tranches being edited, keyed by class id; a class appears in the editor, in the changed
    // count and in saving only while it has an entry here.
    std::map<std::string, std::vector<FeeTranche>> working;
    // The class whose monthly dialog is open, with what was typed in it.
    std::string monthlyClass;
    // Keyed by start, end, amount and day, read from the fields m<name>.<classId> of the open
    // dialog.
    std::map<std::string, std::string> monthlyFields;
    // Save refusals keyed by class id, shown on that class's card.
    std::map<std::string, std::string> problems;
};

// Empty when no year is selected; passed as the year start to the tranche builders.
std::string yearStart(const FeesState& state) { return state.year ? state.year->startDate : std::string(); }

// askedYear is an id from the query or the form; an unknown id falls back to the context's year
// rather than failing.
FeesState loadState(Exchange& exchange, Reader& reader, const std::string& askedYear)
{
    FeesState state;
    auto context = periodContext(reader, exchange.app.localEntries(), exchange.app.clock().today());
    state.years = context.years;
    if (!askedYear.empty())
        state.year = getRecord<SchoolYear>(reader, askedYear);
    if (!state.year)
        state.year = context.year;
    if (!state.year)
        return state;
    for (auto& schoolClass : classesOfYear(reader, state.year->id))
        if (!schoolClass.archived.value_or(false))
            state.classes.push_back(std::move(schoolClass));
    for (auto& [classId, schedule] : schedulesOfYear(reader, state.year->id))
        state.stored.emplace(classId, withTrancheIds(std::move(schedule.tranches)));
    return state;
}

// An amount as typed: spaces of any kind ignored, empty as 0; anything else than digits is refused by the
// tranche rules (a negative value stands for it).
std::int64_t readAmount(const std::string& typed)
{
    std::string digits;
    for (std::size_t i = 0; i < typed.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(typed[i]);
        // Plain spaces, narrow no-break spaces (three bytes in UTF-8) and no-break spaces (two
        // bytes) are all skipped, so 1 500 000 typed with any of them reads 1500000.
        if (c == ' ')
            continue;
        if (typed.compare(i, 3, "\u202F") == 0 || typed.compare(i, 2, "\u00A0") == 0) {
            // Steps past the remaining bytes of the multibyte space; the loop's ++i takes the
            // first one.
            i += typed.compare(i, 3, "\u202F") == 0 ? 2 : 1;
            continue;
        }
        // Any other character, including a minus sign or a decimal comma, turns the whole amount
        // into -1, so 12,5 gives -1.
        if (c < '0' || c > '9')
            return -1;
        digits += static_cast<char>(c);
    }
    if (digits.empty())
        return 0;
    // More than 16 digits could overflow stoll, since the int64 limit has 19 digits, so such an
    // amount reads as -1.
    if (digits.size() > 16)
        return -1;
    return std::stoll(digits);
}

// The fields of the section's form. The page's script sends them as one JSON object in `copie` (a year's
// tranches hold more fields than the app server reads in one form); without it they come one by one.
class FeesForm {
public:
    // The request is held by reference, so the form must not outlive it. When copie holds a JSON
    // object, its string members are taken. If copie does not parse or is not an object, every
    // field comes from the plain form, and any non-string member is also left to the plain form.
    explicit FeesForm(const Request& request)
        : m_request(request)
    {
        auto copy = request.formValue("copie");
        if (copy.empty())
            return;
        auto parsed = Json::parse(copy, nullptr, false);
        if (parsed.is_object())
            for (const auto& [name, value] : parsed.items())
                if (value.is_string())
                    m_fields.emplace(name, value.get<std::string>());
    }

    // A field from copie wins over a plain form field of the same name.
    std::string value(const std::string& name) const
    {
        auto found = m_fields.find(name);
        return found != m_fields.end() ? found->second : m_request.formValue(name);
    }

private:
    const Request& m_request;
    std::map<std::string, std::string> m_fields;
};

// Row field names join field, class and row: field("label", "c1", 0) gives label.c1.0.
std::string field(const std::string& name, const std::string& classId, std::size_t row)
{
    return name + "." + classId + "." + std::to_string(row);
}

// The working copies as posted: a class takes part when the form says it has a schedule being edited.
void readWorking(const FeesForm& form, FeesState& state)
{
    for (const auto& schoolClass : state.classes) {
        // has.<classId> equal to 1 marks a class whose card holds a schedule; other classes get no
        // working copy, even if they have a stored one.
        if (form.value("has." + schoolClass.id) != "1")
            continue;
        // n.<classId> holds the row count. A count that does not read (-1) gives an empty list,
        // and rows past 200 are ignored.
        auto count = readAmount(form.value("n." + schoolClass.id));
        std::vector<FeeTranche> tranches;
        for (std::int64_t k = 0; k < std::min<std::int64_t>(count, 200); ++k) {
            auto row = static_cast<std::size_t>(k);
            FeeTranche tranche;
            auto id = form.value(field("id", schoolClass.id, row));
            // A row posted without an id keeps none, so it matches no stored tranche below.
            if (!id.empty())
                tranche.id = id;
            tranche.label = form.value(field("label", schoolClass.id, row));
            tranche.amount = readAmount(form.value(field("amount", schoolClass.id, row)));
            auto due = text::trim(form.value(field("due", schoolClass.id, row)));
            // A due date that fmt::readDate accepts is kept as read; otherwise the trimmed text
            // stays as typed, for the save to judge.
            tranche.dueDate = fmt::readDate(due).value_or(due);
            tranches.push_back(std::move(tranche));
        }
        // Fields of the stored record the editor does not show stay as they were.
        auto stored = state.stored.find(schoolClass.id);
        // Matching goes by id, so a row that has moved still gets back the unknown fields of its
        // own record.
        if (stored != state.stored.end())
            for (auto& tranche : tranches)
                for (const auto& before : stored->second)
                    if (before.id && tranche.id == before.id)
                        tranche.unknown = before.unknown;
        state.working[schoolClass.id] = std::move(tranches);
    }
}

// A class counts as changed when it has a working copy and either nothing is stored for it or its
// stored list serializes to different JSON; a class with a stored schedule but no working copy is
// not listed.
std::vector<std::string> changedClasses(const FeesState& state)
{
    std::vector<std::string> out;
    for (const auto& schoolClass : state.classes) {
        auto working = state.working.find(schoolClass.id);
        if (working == state.working.end())
            continue;
        auto stored = state.stored.find(schoolClass.id);
        if (stored == state.stored.end() || Json(stored->second) != Json(working->second))
            out.push_back(schoolClass.id);
    }
    return out;
}

// While the dialog is closed it shows the year's default month range with an empty amount and day;
// while it is open it replays what was typed, so the preview and the error follow the last post.
Json monthlyDialog(Exchange& exchange, const FeesState& state, const SchoolClass& schoolClass, bool hasSchedule)
{
    bool open = state.monthlyClass == schoolClass.id;
    auto typed = [&](const std::string& name) {
        auto found = state.monthlyFields.find(name);
        return found == state.monthlyFields.end() ? std::string() : found->second;
    };
    auto range = defaultMonthRange(yearStart(state), state.year ? state.year->endDate : std::string(),
        exchange.app.clock().today());
    std::string start = open ? typed("start") : range.start;
    std::string end = open ? typed("end") : range.end;
    std::string amount = open ? typed("amount") : std::string();
    std::string day = open ? typed("day") : std::string();
    // Built with no ids, this plan only feeds the preview text, the error and the confirm button;
    // the real tranches are built in applyAction.
    auto plan = monthlyTranches(start, end, readAmount(amount), monthlyDueDay(day), {});
    int dueDay = monthlyDueDay(day);
    return { { "open", open }, { "opener", hasSchedule ? "Ajouter des mensualités" : "Saisir par mois" },
        { "start", start }, { "end", end }, { "amount", amount }, { "day", day },
        { "error", plan.error.value_or("") }, { "summary", monthlySummary(plan, dueDay) },
        { "confirm", plan.tranches.empty() ? std::string("Ajouter")
                                           : "Ajouter " + std::to_string(plan.tranches.size()) + " mensualités" },
        { "disabled", plan.tranches.empty() } };
}

Response feesScreen(Exchange& exchange, const FeesState& state)
{
    bool canEdit = exchange.can("fees.edit");
    auto changed = changedClasses(state);
    Json years = Json::array();
    for (const auto& year : state.years)
        years.push_back({ { "id", year.id }, { "label", year.label }, { "selected", state.year && year.id == state.year->id } });

    // Counts the classes of each level, so the apply-to-level option appears only when another
    // class shares the level.
    std::map<std::string, int> levelCount;
    for (const auto& schoolClass : state.classes)
        ++levelCount[schoolClass.level];
    Json cards = Json::array();
    for (const auto& schoolClass : state.classes) {
        auto working = state.working.find(schoolClass.id);
        bool has = working != state.working.end();
        Json card = { { "id", schoolClass.id }, { "name", schoolClass.name }, { "has", has },
            { "changed", std::find(changed.begin(), changed.end(), schoolClass.id) != changed.end() },
            { "monthly", monthlyDialog(exchange, state, schoolClass, has) } };
        if (auto problem = state.problems.find(schoolClass.id); problem != state.problems.end())
            card["problem"] = problem->second;
        if (has) {
            const auto& tranches = working->second;
            std::int64_t total = 0;
            Json rows = Json::array();
            for (std::size_t k = 0; k < tranches.size(); ++k) {
                const auto& tranche = tranches[k];
                // Only positive amounts enter the total, so refused amounts, read as -1, are
                // skipped.
                if (tranche.amount > 0)
                    total = addMoney(total, tranche.amount);
                // A refused amount (-1) is shown empty so it can be typed again, while 0 shows as
                // 0; removable follows the rule in applyAction that a schedule keeps at least one
                // row.
                rows.push_back({ { "index", k }, { "classId", schoolClass.id }, { "id", tranche.id.value_or("") },
                    { "label", tranche.label },
                    { "amount", tranche.amount > 0 ? std::to_string(tranche.amount) : tranche.amount == 0 ? "0" : "" },
                    { "due", dateInput(field("due", schoolClass.id, k), tranche.dueDate) },
                    { "dueName", field("due", schoolClass.id, k) }, { "removable", tranches.size() > 1 },
                    { "deleteLabel", "Supprimer " + tranche.label } });
            }
            card["rows"] = rows;
            card["count"] = tranches.size();
            card["total"] = "Total " + fmt::money(static_cast<double>(total));
            // Only one of the two conversions is offered, depending on whether the tranches
            // already form a monthly schedule.
            card["toMonths"] = !isMonthlySchedule(tranches);
            card["toThree"] = isMonthlySchedule(tranches);
            if (levelCount[schoolClass.level] > 1)
                card["level"] = "Appliquer à toutes les classes du même niveau (" + schoolClass.level + ")";
        }
        cards.push_back(card);
    }
    Json data = { { "years", years }, { "yearId", state.year ? state.year->id : std::string() },
        { "noYear", !state.year }, { "noClass", state.year && state.classes.empty() }, { "cards", cards },
        { "canEdit", canEdit }, { "unsaved", !changed.empty() },
        { "unsavedLabel", fmt::count(static_cast<std::int64_t>(changed.size()), "classe modifiée", "classes modifiées") } };
    return settingsPage(exchange, "frais", "settings/fees", data);
}

// The first view starts with working copies equal to the stored ones, so no card counts as
// changed.
Response feesPage(Exchange& exchange)
{
    ReadTx reader(exchange.app.store());
    auto state = loadState(exchange, reader, exchange.request.queryValue("annee"));
    state.working = state.stored;
    return feesScreen(exchange, state);
}

// Draws count fresh ids from the store's random source, used to build the monthly tranches.
std::vector<std::string> newIds(Exchange& exchange, std::size_t count)
{
    std::vector<std::string> ids;
    for (std::size_t k = 0; k < count; ++k)
        ids.push_back(newUuid(exchange.app.store().random()));
    return ids;
}

// Gives every tranche a new id, so a rebuilt schedule never reuses the ids of the rows it
// replaces.
std::vector<FeeTranche> withNewIds(Exchange& exchange, std::vector<FeeTranche> tranches)
{
    for (auto& tranche : tranches)
        tranche.id = newUuid(exchange.app.store().random());
    return tranches;
}

// One action of a class's card, on the working copies.
void applyAction(Exchange& exchange, const FeesForm& form, FeesState& state, const std::string& verb,
    const std::string& classId, const std::string& argument)
{
    // Only classes of the shown year, archived ones excluded, can be acted on; any other id is
    // refused as not found.
    auto schoolClass = std::find_if(
        state.classes.begin(), state.classes.end(), [&](const SchoolClass& c) { return c.id == classId; });
    if (schoolClass == state.classes.end())
        throw NotFoundError("Classe introuvable.");
    auto today = exchange.app.clock().today();
    // Indexing creates an empty working copy for a class that had none; it is erased again at the
    // end unless the action filled it.
    auto& tranches = state.working[classId];
    if (verb == "creer") {
        tranches = withNewIds(exchange, defaultTranches(yearStart(state), today));
    } else if (verb == "mois") {
        tranches = withNewIds(exchange, payByMonth(tranches, yearStart(state), today));
    } else if (verb == "trois") {
        tranches = withNewIds(exchange, backToThreeTranches(tranches, yearStart(state), today));
    } else if (verb == "ajouter") {
        tranches = addTranche(std::move(tranches), newUuid(exchange.app.store().random()));
    } else if (verb == "supprimer") {
        // argument is the row index; one that does not read becomes 0 through the max with -1. The
        // last remaining row is never removed, and supprimer:c1:2 on three rows leaves rows 0 and
        // 1.
        auto row = static_cast<std::size_t>(std::max<std::int64_t>(0, readAmount(argument)));
        if (tranches.size() > 1 && row < tranches.size())
            tranches.erase(tranches.begin() + static_cast<std::ptrdiff_t>(row));
    } else if (verb == "niveau") {
        // Copies this class's working tranches, ids included, over every other class of the same
        // level, replacing their working copies.
        for (const auto& other : state.classes)
            if (other.id != classId && other.level == schoolClass->level)
                state.working[other.id] = tranches;
    } else if (verb == "apercu" || verb == "mensualites") {
        // Both verbs keep the dialog open with the typed values; apercu only draws the preview
        // again.
        state.monthlyClass = classId;
        for (const auto* name : { "start", "end", "amount", "day" })
            state.monthlyFields[name] = form.value(std::string("m") + name + "." + classId);
        if (verb == "mensualites") {
            // The plan is offered 24 fresh ids. Its tranches are appended to the existing ones,
            // and the dialog closes only when the plan produced some; otherwise it stays open to
            // show the plan's error.
            auto plan = monthlyTranches(state.monthlyFields["start"], state.monthlyFields["end"],
                readAmount(state.monthlyFields["amount"]), monthlyDueDay(state.monthlyFields["day"]), newIds(exchange, 24));
            if (!plan.tranches.empty()) {
                tranches.insert(tranches.end(), plan.tranches.begin(), plan.tranches.end());
                state.monthlyClass.clear();
                state.monthlyFields.clear();
            }
        }
    } else {
        throw NotFoundError("Action inconnue.");
    }
    // An action that leaves no rows drops the class's working copy, so its card goes back to
    // having no schedule; creer is exempt, so its result stays even if empty.
    if (tranches.empty() && verb != "creer")
        state.working.erase(classId);
}

Response postFees(Exchange& exchange)
{
    auto action = exchange.request.formValue("action");
    ReadTx reader(exchange.app.store());
    auto state = loadState(exchange, reader, exchange.request.formValue("annee"));
    // Without a year there is nothing to edit; this redirect comes before the permission check.
    if (!state.year)
        return Response::redirect(kSection);
    // The route itself asks only for settings.view, so the right to edit is checked here.
    if (!exchange.can("fees.edit"))
        throw PermissionError();
    FeesForm form(exchange.request);
    readWorking(form, state);
    if (action == "enregistrer") {
        auto context = exchange.context();
        try {
            // All working copies are saved together. A ScheduleErrors refusal draws the posted
            // copies again with one message per refused class instead of redirecting.
            saveFeeSchedules(context, state.year->id, state.working);
        } catch (const ScheduleErrors& refused) {
            for (const auto& problem : refused.problems)
                state.problems[problem.classId] = problem.message;
            return feesScreen(exchange, state);
        }
        exchange.notify("Échéanciers enregistrés · les soldes sont recalculés", Tone::Success);
        // Redirecting after a success reloads the section from the store, for the same year.
        return Response::redirect(std::string(kSection) + "?annee=" + text::urlEncode(state.year->id));
    }
    // Other actions take the form verb:classId[:argument]: supprimer:c1:2 gives verb supprimer,
    // class c1 and argument 2, and niveau:c1 gives an empty argument.
    auto colon = action.find(':');
    if (colon == std::string::npos)
        throw NotFoundError("Action inconnue.");
    auto verb = action.substr(0, colon);
    auto rest = action.substr(colon + 1);
    auto second = rest.find(':');
    applyAction(exchange, form, state, verb, rest.substr(0, second),
        second == std::string::npos ? std::string() : rest.substr(second + 1));
    return feesScreen(exchange, state);
}

}

SettingsSection feesSection()
{
    return { "frais", "Frais & échéances", {}, { "fees.edit" }, {}, {}, feesPage };
}

void addFeesRoutes(Router& router)
{
    // Only the POST route is added here; the page itself is drawn by feesPage through the section
    // record.
    router.post(std::string(kSection) + "/modifier", { "settings.view" }, postFees);
}

}
