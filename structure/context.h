#pragma once

// The year and periods the screens work on. The top bar's selector chooses them and `mo.context` keeps the
// choice on the workstation; without a choice, the current year and the period of today's date apply.

#include "core/records.h"
#include "structure/periods.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace moranda {

class KeyValues;
class Reader;

struct PeriodContext {
    // Newest start first.
    std::vector<SchoolYear> years;
    std::optional<SchoolYear> year;
    // The periods of `year`, by index.
    std::vector<Term> yearTerms;
    // The school's cycles and those of the year's classes.
    std::vector<std::string> cycles;
    std::vector<PeriodGroup> groups;
    // The chosen period of each group, by group key.
    std::map<std::string, Term> selected;
};

PeriodContext periodContext(Reader& reader, KeyValues& local, const std::string& today);
// The chosen period for a cycle: the one of the group holding the cycle; without a cycle, the first chosen.
std::optional<Term> termFor(const PeriodContext& context, std::string_view cycle = {});

// Chooses period T of year Y: the previously chosen periods of Y whose cycles do not meet T's stay chosen
// beside it. Periods without a cycle list serve every cycle.
void chooseTerm(Reader& reader, KeyValues& local, const std::string& yearId, const std::string& termId);

// The top bar's selectors: the first lists every year with the periods of the first shown group, each further
// one the periods of another shown group of the chosen year. An option's value is "<yearId>|<termId>".
struct ContextOption {
    std::string value;
    std::string label;
    bool selected = false;
};
struct ContextSelector {
    std::string label;
    std::vector<ContextOption> options;
};
std::vector<ContextSelector> contextSelectors(Reader& reader, const PeriodContext& context,
    const std::vector<std::string>& schoolCycles, std::string_view focusCycle = {});

}
