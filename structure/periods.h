#pragma once

// The periods of a school year as pure rules: which cycles a period serves, the period of a date, the groups
// of cycles that share their periods, the periods of a new year, an even split of a year, the plan of a
// change of division for one cycle, and the labels every screen and document uses.

#include "core/records.h"
#include "structure/catalogue.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace moranda {

// Inclusive YYYY-MM-DD dates.
struct DateRange {
    std::string start;
    std::string end;
    bool operator==(const DateRange&) const = default;
};

// The kind each cycle uses; a cycle left out uses its default kind.
using CycleKinds = std::map<std::string, TermKind>;
// The date ranges of the periods of each kind, first period first.
using KindDates = std::map<TermKind, std::vector<DateRange>>;

// "trimestre" or "semestre", as stored.
std::string_view termKindKey(TermKind kind);
// The kind of a stored value; an unknown value raises CodecError.
TermKind parseTermKind(std::string_view value);
// A period stored without a kind is a trimester.
TermKind kindOf(const Term& term);
// 3 trimesters or 2 semesters.
int periodCount(TermKind kind);
// "Trimestres" or "Semestres".
std::string kindPluralLabel(TermKind kind);

// The given cycles in catalogue order, or all four when none is given.
std::vector<std::string> schoolCycleList(const std::vector<std::string>& cycles);

// True when the period has no cycle list or lists the cycle.
bool appliesTo(const Term& term, std::string_view cycle);
// The periods that apply to the cycle, by index.
std::vector<Term> termsOfCycle(const std::vector<Term>& terms, std::string_view cycle);
// The kind of the cycle's first period; none when the cycle has no period.
std::optional<TermKind> kindOfCycle(const std::vector<Term>& terms, std::string_view cycle);
// Among the periods by index: the one holding the date, else the last one already started, else the first.
std::optional<Term> currentTerm(const std::vector<Term>& terms, const std::string& date);

// Cycles that share exactly the same periods. `key` is their period ids joined by "|".
struct PeriodGroup {
    std::string key;
    std::vector<std::string> cycles;
    std::vector<Term> terms;
};
// Groups in the order they first appear, over the given cycles (all four when none) in catalogue order;
// cycles without periods are left out.
std::vector<PeriodGroup> periodGroups(const std::vector<Term>& terms, const std::vector<std::string>& cycles);

// A kind in use and the cycles using it.
struct KindUse {
    TermKind kind = TermKind::Trimestre;
    std::vector<std::string> cycles;
};
// The kinds the school cycles (all four when none) use, in order of first appearance.
std::vector<KindUse> kindsInUse(const std::vector<std::string>& schoolCycles, const CycleKinds& kinds);

// The periods of a new year: one per date range of each kind in use, ids "<yearId>:<kind>:<k>". When two
// kinds are in use each period lists the cycles of its kind; otherwise it lists none (every cycle).
std::vector<Term> buildTerms(const std::string& yearId, const std::vector<std::string>& schoolCycles,
    const CycleKinds& kinds, const KindDates& dates);

// The usual calendar of a year starting in the autumn of `startYear`: 1 October to 15 July.
DateRange defaultYearDates(int startYear);
// The usual periods of such a year: trimesters ending on 20 December, 31 March and 30 June, semesters on
// 15 February and 30 June.
std::vector<DateRange> defaultPeriodDates(TermKind kind, int startYear);

// Equal consecutive ranges covering the year, as many as the kind has periods.
std::vector<DateRange> splitYear(const std::string& start, const std::string& end, TermKind kind);

// What a change of division writes: periods to create, periods whose `cycles` change, periods to delete.
struct DivisionPlan {
    std::vector<Term> create;
    std::vector<Term> update;
    std::vector<Term> remove;
};
// Moves the cycle out of its current periods (a period left with no cycle is deleted) and into the year's
// periods of the new kind, created by an even split when the year has none. None when the cycle already
// uses that kind.
std::optional<DivisionPlan> planDivisionChange(const SchoolYear& year, const std::vector<Term>& terms,
    std::string_view cycle, TermKind kind, const std::vector<std::string>& schoolCycles);

// "Trimestre 2", "Semestre 1": the stored label.
std::string termLabel(TermKind kind, int n);
enum class LabelCase { Normal, Capitals };
// "1er trimestre", "2e semestre"; in capitals for document headings with the ordinal suffix kept small
// ("1er TRIMESTRE").
std::string termLongLabel(const Term& term, LabelCase labelCase = LabelCase::Normal);
// "T1", "S2".
std::string termCode(const Term& term);
// "1er trim.", "2e sem.".
std::string termShortLabel(const Term& term);
// The cycle labels in lower case joined by "-": "collège-lycée".
std::string cyclesLabel(const std::vector<std::string>& cycles);

}
