/*
 * Works out which year and which period of each period group the screens use, from the choice
 * stored under `mo.context`, and builds the top bar's selectors from it. The stored value is a
 * JSON object with `yearId` and `termIds`; chooseTerm writes it and both periodContext and
 * chooseTerm read it back through storedChoice. termFor and contextSelectors only read a
 * PeriodContext, so periodContext must run first.
 */
#include "structure/context.h"

#include "core/key_values.h"
#include "core/local_keys.h"
#include "core/settings.h"
#include "core/store.h"
#include "core/typed.h"

#include <algorithm>

namespace moranda {

namespace {

// Stays with an empty year and no periods when nothing usable is stored.
struct StoredChoice {
    std::string yearId;
    std::vector<std::string> termIds;
};

// `mo.context`; an older value holding one `termId` reads as a list of one.
StoredChoice storedChoice(KeyValues& local)
{
    StoredChoice choice;
    auto text = local.get(localkeys::kContext);
    if (!text)
        return choice;
    // Parsing without exceptions: malformed text yields a value that is not an object, so the
    // empty choice is returned instead of throwing.
    auto value = Json::parse(*text, nullptr, false);
    if (!value.is_object())
        return choice;
    choice.yearId = value.value("yearId", "");
    // `termIds` wins when both keys exist; entries that are not strings are skipped.
    if (value.contains("termIds") && value["termIds"].is_array()) {
        for (const auto& id : value["termIds"]) {
            if (id.is_string())
                choice.termIds.push_back(id.get<std::string>());
        }
    } else if (value.contains("termId") && value["termId"].is_string()) {
        choice.termIds.push_back(value["termId"].get<std::string>());
    }
    return choice;
}

std::vector<std::string> identityCycles(Reader& reader)
{
    return readSettings<IdentitySettings>(reader).cycles;
}

std::vector<Term> termsOfYear(Reader& reader, const std::string& yearId)
{
    auto terms = findRecords<Term>(reader, "yearId", yearId);
    std::sort(terms.begin(), terms.end(), [](const Term& a, const Term& b) { return a.index < b.index; });
    return terms;
}

// A term without a cycle list meets every term; otherwise the two meet when they share at least
// one cycle, e.g. {college} and {lycee} do not meet, {college} and no list do.
bool cyclesMeet(const Term& a, const Term& b)
{
    if (!a.cycles || !b.cycles)
        return true;
    return std::any_of(a.cycles->begin(), a.cycles->end(),
        [&](const std::string& cycle) { return std::find(b.cycles->begin(), b.cycles->end(), cycle) != b.cycles->end(); });
}

// The option value the selectors carry and the screen splits back into year and period.
std::string optionValue(const std::string& yearId, const std::string& termId) { return yearId + "|" + termId; }

}

PeriodContext periodContext(Reader& reader, KeyValues& local, const std::string& today)
{
    PeriodContext context;
    // Sorted by start date descending, compared as the stored values, so front() is the newest
    // start.
    context.years = selectRecords<SchoolYear>(reader, Query { .table = "years" });
    std::sort(context.years.begin(), context.years.end(),
        [](const SchoolYear& a, const SchoolYear& b) { return a.startDate > b.startDate; });
    auto choice = storedChoice(local);
    auto find = [&](auto test) {
        auto it = std::find_if(context.years.begin(), context.years.end(), test);
        return it == context.years.end() ? std::optional<SchoolYear>() : std::optional<SchoolYear>(*it);
    };
    // Fallback order: the stored year, then the first year flagged current, then the newest; with
    // no year at all, the context stays empty.
    context.year = find([&](const SchoolYear& year) { return year.id == choice.yearId; });
    if (!context.year)
        context.year = find([](const SchoolYear& year) { return year.current; });
    if (!context.year && !context.years.empty())
        context.year = context.years.front();
    if (!context.year)
        return context;

    context.yearTerms = termsOfYear(reader, context.year->id);
    context.cycles = identityCycles(reader);
    for (const auto& schoolClass : findRecords<SchoolClass>(reader, "yearId", context.year->id))
        context.cycles.push_back(schoolClass.cycle);
    context.cycles = inCycleOrder(context.cycles);
    context.groups = periodGroups(context.yearTerms, context.cycles);
    // For each group, the first of its terms (by index) found among the stored ids; else the term
    // currentTerm picks for today; else the group gets no entry in `selected`.
    for (const auto& group : context.groups) {
        auto chosen = std::find_if(group.terms.begin(), group.terms.end(), [&](const Term& term) {
            return std::find(choice.termIds.begin(), choice.termIds.end(), term.id) != choice.termIds.end();
        });
        if (chosen != group.terms.end())
            context.selected.emplace(group.key, *chosen);
        else if (auto current = currentTerm(group.terms, today))
            context.selected.emplace(group.key, *current);
    }
    return context;
}

std::optional<Term> termFor(const PeriodContext& context, std::string_view cycle)
{
    // Groups are tried in order; a group holding the cycle but with nothing chosen is passed over,
    // so a later group may answer. An empty cycle matches every group, giving the first chosen.
    for (const auto& group : context.groups) {
        bool holds = cycle.empty() || std::find(group.cycles.begin(), group.cycles.end(), cycle) != group.cycles.end();
        if (holds && context.selected.contains(group.key))
            return context.selected.at(group.key);
    }
    return std::nullopt;
}

void chooseTerm(Reader& reader, KeyValues& local, const std::string& yearId, const std::string& termId)
{
    // When termId is not a period of yearId, the earlier choices are dropped and only termId is
    // stored.
    auto terms = termsOfYear(reader, yearId);
    auto chosen = std::find_if(terms.begin(), terms.end(), [&](const Term& term) { return term.id == termId; });
    std::vector<std::string> ids;
    if (chosen != terms.end()) {
        auto previous = storedChoice(local);
        for (const auto& term : terms) {
            // Example: stored T1 (college) and T1 (lycee) of the same year; choosing T2 (college)
            // keeps T1 (lycee), drops T1 (college), and stores [T1 lycee, T2 college].
            bool kept = previous.yearId == yearId
                && std::find(previous.termIds.begin(), previous.termIds.end(), term.id) != previous.termIds.end();
            if (kept && term.id != termId && !cyclesMeet(term, *chosen))
                ids.push_back(term.id);
        }
    }
    // The chosen period goes last, after the kept ones.
    ids.push_back(termId);
    local.set(localkeys::kContext, Json { { "yearId", yearId }, { "termIds", ids } }.dump());
}

std::vector<ContextSelector> contextSelectors(
    Reader& reader, const PeriodContext& context, const std::vector<std::string>& schoolCycles, std::string_view focusCycle)
{
    if (!context.year || context.groups.empty())
        return {};
    std::vector<PeriodGroup> shown;
    for (const auto& group : context.groups) {
        if (focusCycle.empty() || std::find(group.cycles.begin(), group.cycles.end(), focusCycle) != group.cycles.end())
            shown.push_back(group);
    }
    // A focus cycle that no group holds falls back to showing every group.
    if (shown.empty())
        shown = context.groups;
    const auto& first = shown.front();
    auto selectedIn = [&](const PeriodGroup& group, const Term& term) {
        auto it = context.selected.find(group.key);
        return it != context.selected.end() && it->second.id == term.id;
    };

    ContextSelector years { "Année et période", {} };
    // The cycle suffix depends on all groups of the year, not just the shown ones.
    bool several = context.groups.size() > 1;
    for (const auto& year : context.years) {
        if (year.id == context.year->id) {
            for (const auto& term : first.terms) {
                auto label = several ? year.label + " · " + term.label + " (" + cyclesLabel(first.cycles) + ")"
                                     : "Année " + year.label + " · " + term.label;
                years.options.push_back({ optionValue(year.id, term.id), label, selectedIn(first, term) });
            }
            continue;
        }
        // Other years are regrouped by the school's cycles alone; their options are never marked
        // selected.
        auto groups = periodGroups(termsOfYear(reader, year.id), inCycleOrder(schoolCycles));
        if (groups.empty())
            continue;
        auto match = std::find_if(groups.begin(), groups.end(), [&](const PeriodGroup& group) {
            return std::any_of(group.cycles.begin(), group.cycles.end(), [&](const std::string& cycle) {
                return std::find(first.cycles.begin(), first.cycles.end(), cycle) != first.cycles.end();
            });
        });
        // The group sharing a cycle with the first shown group, else that year's first group.
        const auto& group = match == groups.end() ? groups.front() : *match;
        for (const auto& term : group.terms) {
            auto label = "Année " + year.label + " · " + term.label;
            if (groups.size() > 1)
                label += " (" + cyclesLabel(group.cycles) + ")";
            years.options.push_back({ optionValue(year.id, term.id), label, false });
        }
    }
    std::vector<ContextSelector> selectors { years };
    // Further selectors start at the second shown group and list only the chosen year's periods.
    for (std::size_t i = 1; i < shown.size(); ++i) {
        ContextSelector more { "Période · " + cyclesLabel(shown[i].cycles), {} };
        for (const auto& term : shown[i].terms)
            more.options.push_back({ optionValue(context.year->id, term.id), term.label, selectedIn(shown[i], term) });
        selectors.push_back(more);
    }
    return selectors;
}

}
