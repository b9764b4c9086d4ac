/*
 * Holds the rules over a year's periods (Term records): which cycles each period serves, which
 * period a date falls in, how cycles group by shared periods, what periods a new year gets, and
 * what a change of division writes. A period with no cycle list serves every cycle, so several
 * functions first sort periods by index through byIndex or spell that implicit list out before
 * working on it. In periodGroups, kindsInUse, buildTerms and planDivisionChange an empty list of
 * school cycles stands for the whole catalogue, through schoolCycleList. Nothing here touches
 * storage; planDivisionChange only returns a DivisionPlan for a caller to write.
 */
#include "structure/periods.h"

#include "core/clock.h"
#include "core/errors.h"
#include "core/format.h"
#include "core/text.h"

#include <algorithm>

namespace moranda {

namespace {

    std::vector<Term> byIndex(std::vector<Term> terms)
    {
        // stable_sort keeps the incoming order among periods with equal index, such as T1 and S1
        // of a school split across both kinds, so results do not depend on the sort's luck.
        std::stable_sort(terms.begin(), terms.end(), [](const Term& a, const Term& b) { return a.index < b.index; });
        return terms;
    }

    bool contains(const std::vector<std::string>& list, std::string_view value)
    {
        return std::find(list.begin(), list.end(), value) != list.end();
    }

    TermKind kindFor(const CycleKinds& kinds, const std::string& cycle)
    {
        auto it = kinds.find(cycle);
        // A cycle missing from the map takes its default kind, so an empty map gives every cycle
        // its default.
        return it != kinds.end() ? it->second : defaultKindOfCycle(cycle);
    }

    Term newTerm(const std::string& yearId, TermKind kind, int k, const DateRange& range)
    {
        Term term;
        // Ids read "<yearId>:trimestre:2" with k counting from 1; cycles stays unset, so the new
        // period serves every cycle until a caller narrows it.
        term.id = yearId + ":" + std::string(termKindKey(kind)) + ":" + std::to_string(k);
        term.yearId = yearId;
        term.index = k;
        term.label = termLabel(kind, k);
        term.kind = std::string(termKindKey(kind));
        term.startDate = range.start;
        term.endDate = range.end;
        term.closed = false;
        return term;
    }

    // Replaces the planned update of the same period, or adds it.
    void planUpdate(DivisionPlan& plan, Term term)
    {
        // Taking the id out of the removal list lets a period an earlier step emptied be kept when
        // a later step gives it a cycle back; a later update of the same id replaces the earlier
        // one.
        std::erase_if(plan.remove, [&](const Term& t) { return t.id == term.id; });
        auto it = std::find_if(plan.update.begin(), plan.update.end(), [&](const Term& t) { return t.id == term.id; });
        if (it != plan.update.end())
            *it = std::move(term);
        else
            plan.update.push_back(std::move(term));
    }

}

// Every kind other than Semestre is stored as "trimestre".
std::string_view termKindKey(TermKind kind) { return kind == TermKind::Semestre ? "semestre" : "trimestre"; }

TermKind parseTermKind(std::string_view value)
{
    if (value == "trimestre")
        return TermKind::Trimestre;
    if (value == "semestre")
        return TermKind::Semestre;
    throw CodecError("Découpage inconnu : « " + std::string(value) + " ».");
}

// A stored kind that is neither key throws through parseTermKind rather than falling back.
TermKind kindOf(const Term& term) { return term.kind ? parseTermKind(*term.kind) : TermKind::Trimestre; }

int periodCount(TermKind kind) { return kind == TermKind::Semestre ? 2 : 3; }

std::string kindPluralLabel(TermKind kind) { return kind == TermKind::Semestre ? "Semestres" : "Trimestres"; }

std::vector<std::string> schoolCycleList(const std::vector<std::string>& cycleKeys)
{
    // When ordering the given keys leaves nothing, the whole catalogue is used in its own order.
    std::vector<std::string> ordered = inCycleOrder(cycleKeys);
    if (!ordered.empty())
        return ordered;
    for (const auto& cycle : cycles())
        ordered.push_back(cycle.key);
    return ordered;
}

bool appliesTo(const Term& term, std::string_view cycle) { return !term.cycles || contains(*term.cycles, cycle); }

std::vector<Term> termsOfCycle(const std::vector<Term>& terms, std::string_view cycle)
{
    std::vector<Term> out;
    for (const auto& term : terms)
        if (appliesTo(term, cycle))
            out.push_back(term);
    return byIndex(std::move(out));
}

std::optional<TermKind> kindOfCycle(const std::vector<Term>& terms, std::string_view cycle)
{
    auto own = termsOfCycle(terms, cycle);
    if (own.empty())
        return std::nullopt;
    // The first period by index decides the cycle's kind; later periods are not looked at.
    return kindOf(own.front());
}

std::optional<Term> currentTerm(const std::vector<Term>& terms, const std::string& date)
{
    // Plain string comparison orders YYYY-MM-DD dates correctly, which both scans below rely on.
    auto sorted = byIndex(terms);
    if (sorted.empty())
        return std::nullopt;
    for (const auto& term : sorted)
        if (term.startDate <= date && date <= term.endDate)
            return term;
    // A date in a gap, such as after a trimester ending 20 December and before one starting 5
    // January, gets the last period already started; a date before every period falls through to
    // the first.
    for (auto it = sorted.rbegin(); it != sorted.rend(); ++it)
        if (it->startDate <= date)
            return *it;
    return sorted.front();
}

std::vector<PeriodGroup> periodGroups(const std::vector<Term>& terms, const std::vector<std::string>& cycleKeys)
{
    std::vector<PeriodGroup> groups;
    for (const auto& cycle : schoolCycleList(cycleKeys)) {
        auto own = termsOfCycle(terms, cycle);
        if (own.empty())
            continue;
        std::string key;
        // The key joins ids in index order, so cycles served by the very same periods build equal
        // keys and share one group; collège and lycée on unlisted trimesters give one group
        // listing both.
        for (const auto& term : own)
            key += (key.empty() ? "" : "|") + term.id;
        auto group = std::find_if(groups.begin(), groups.end(), [&](const PeriodGroup& g) { return g.key == key; });
        if (group != groups.end())
            group->cycles.push_back(cycle);
        else
            groups.push_back({ key, { cycle }, std::move(own) });
    }
    return groups;
}

std::vector<KindUse> kindsInUse(const std::vector<std::string>& schoolCycles, const CycleKinds& kinds)
{
    std::vector<KindUse> uses;
    // Cycles are walked in catalogue order, so each kind appears where its first cycle does.
    for (const auto& cycle : schoolCycleList(schoolCycles)) {
        TermKind kind = kindFor(kinds, cycle);
        auto use = std::find_if(uses.begin(), uses.end(), [&](const KindUse& u) { return u.kind == kind; });
        if (use != uses.end())
            use->cycles.push_back(cycle);
        else
            uses.push_back({ kind, { cycle } });
    }
    return uses;
}

std::vector<Term> buildTerms(const std::string& yearId, const std::vector<std::string>& schoolCycles,
    const CycleKinds& kinds, const KindDates& dates)
{
    auto uses = kindsInUse(schoolCycles, kinds);
    std::vector<Term> out;
    for (const auto& use : uses) {
        auto ranges = dates.find(use.kind);
        // A kind in use with no ranges in dates gets no periods at all.
        if (ranges == dates.end())
            continue;
        for (std::size_t k = 0; k < ranges->second.size(); ++k) {
            Term term = newTerm(yearId, use.kind, static_cast<int>(k) + 1, ranges->second[k]);
            // With a single kind every period serves all cycles and cycles stays unset; only a
            // school mixing kinds lists the cycles of each kind.
            if (uses.size() > 1)
                term.cycles = use.cycles;
            out.push_back(std::move(term));
        }
    }
    return out;
}

DateRange defaultYearDates(int startYear)
{
    // For startYear N the year runs from N-10-01 to (N+1)-07-15.
    return { std::to_string(startYear) + "-10-01", std::to_string(startYear + 1) + "-07-15" };
}

std::vector<DateRange> defaultPeriodDates(TermKind kind, int startYear)
{
    std::string y = std::to_string(startYear), next = std::to_string(startYear + 1);
    if (kind == TermKind::Semestre)
        return { { y + "-10-01", next + "-02-15" }, { next + "-02-16", next + "-06-30" } };
    return { { y + "-10-01", y + "-12-20" }, { next + "-01-05", next + "-03-31" },
        { next + "-04-06", next + "-06-30" } };
}

std::vector<DateRange> splitYear(const std::string& start, const std::string& end, TermKind kind)
{
    int n = periodCount(kind);
    // The span counts both end days; raising it to n keeps every period at least one day long when
    // end does not follow start.
    int days = std::max(n, daysBetween(start, end) + 1);
    std::vector<DateRange> out;
    for (int t = 0; t < n; ++t)
        out.push_back({ addDays(start, days * t / n), addDays(start, days * (t + 1) / n - 1) });
    return out;
}

std::optional<DivisionPlan> planDivisionChange(const SchoolYear& year, const std::vector<Term>& terms,
    std::string_view cycle, TermKind kind, const std::vector<std::string>& schoolCycles)
{
    // A cycle with no period compares unequal to any kind, so it still gets a plan that joins or
    // creates periods of the kind.
    if (kindOfCycle(terms, cycle) == kind)
        return std::nullopt;
    // defaultSet is what a period without a cycle list stands for: the school's cycles plus this
    // one in catalogue order, or the whole catalogue when the school lists none. Spelling it out
    // lets one cycle leave or join a period that served every cycle.
    std::vector<std::string> defaultSet;
    if (schoolCycles.empty()) {
        defaultSet = schoolCycleList({});
    } else {
        auto withCycle = schoolCycles;
        withCycle.emplace_back(cycle);
        defaultSet = inCycleOrder(withCycle);
    }

    DivisionPlan plan;
    for (const auto& term : terms) {
        if (!appliesTo(term, cycle))
            continue;
        std::vector<std::string> remaining = term.cycles.value_or(defaultSet);
        std::erase(remaining, std::string(cycle));
        // A period left serving no cycle is deleted rather than kept empty.
        if (remaining.empty()) {
            plan.remove.push_back(term);
        } else {
            Term updated = term;
            updated.cycles = std::move(remaining);
            planUpdate(plan, std::move(updated));
        }
    }

    bool hasKind = false;
    // Every period of the new kind, whatever cycles it already serves, gets the cycle added to its
    // list in catalogue order.
    for (const auto& term : terms) {
        if (kindOf(term) != kind)
            continue;
        hasKind = true;
        std::vector<std::string> joined = term.cycles.value_or(defaultSet);
        joined.emplace_back(cycle);
        Term updated = term;
        updated.cycles = inCycleOrder(joined);
        planUpdate(plan, std::move(updated));
    }
    if (!hasKind) {
        // With no period of that kind in the year, the year is split evenly and each new period
        // lists only this cycle. Example: collège and lycée share unlisted trimesters and lycée
        // moves to semesters; both trimesters are updated to list collège alone, and S1 and S2 are
        // created for lycée.
        auto ranges = splitYear(year.startDate, year.endDate, kind);
        for (std::size_t k = 0; k < ranges.size(); ++k) {
            Term term = newTerm(year.id, kind, static_cast<int>(k) + 1, ranges[k]);
            term.cycles = std::vector<std::string> { std::string(cycle) };
            plan.create.push_back(std::move(term));
        }
    }
    return plan;
}

std::string termLabel(TermKind kind, int n)
{
    return (kind == TermKind::Semestre ? "Semestre " : "Trimestre ") + std::to_string(n);
}

std::string termLongLabel(const Term& term, LabelCase labelCase)
{
    // Only the word is upper-cased, so the ordinal from fmt::ordinal keeps its own case.
    std::string word = kindOf(term) == TermKind::Semestre ? "semestre" : "trimestre";
    if (labelCase == LabelCase::Capitals)
        word = text::upper(word);
    return fmt::ordinal(static_cast<int>(term.index)) + " " + word;
}

std::string termCode(const Term& term)
{
    // The letter of the kind followed by the index, e.g. T3 or S2.
    return (kindOf(term) == TermKind::Semestre ? "S" : "T") + std::to_string(term.index);
}

std::string termShortLabel(const Term& term)
{
    return fmt::ordinal(static_cast<int>(term.index)) + (kindOf(term) == TermKind::Semestre ? " sem." : " trim.");
}

std::string cyclesLabel(const std::vector<std::string>& cycleKeys)
{
    std::string out;
    // Cycles keep the order given; an empty list gives an empty string.
    for (const auto& cycle : cycleKeys)
        out += (out.empty() ? "" : "-") + text::lower(cycleLabel(cycle));
    return out;
}

}
