#pragma once

// Operations on school years and their periods: changing the division of a cycle (this year, or the next one
// when this year is fixed), closing and reopening a period, making a year current, editing a year's or a
// period's dates, and creating a new year from the previous one. Each checks the actor's rights, runs in one
// transaction through the write path, and returns the notice the screen shows; a refusal is a UserError
// carrying the sentence to show.

#include "core/records.h"
#include "structure/periods.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace moranda {

class Reader;
struct Context;

// Why the cycle's division can no longer change in that year (a closed period, or evaluations, catch-ups,
// exam slots, appreciations, council decisions or archived report cards in its periods), or none.
std::optional<std::string> divisionBlocker(Reader& reader, const std::string& yearId, std::string_view cycle);

// Moves the cycle to the kind in that year. A pending choice for the cycle is dropped when the year is later
// than the current one, since it is now applied.
std::string applyDivisionChange(Context& ctx, const std::string& yearId, std::string_view cycle, TermKind kind);

enum class NextDivision { Applied, Pending };
struct NextDivisionResult {
    NextDivision outcome = NextDivision::Pending;
    std::string notice;
};
// For a year whose division is fixed: applies the kind to the next existing year, or keeps it in
// `decoupage.next` until the next year is created.
NextDivisionResult chooseNextDivision(Context& ctx, const std::string& yearId, std::string_view cycle, TermKind kind);

// The period's evaluations still in draft, as "Subject — Evaluation (Class)"; a period closes only without any.
std::vector<std::string> closeBlockers(Reader& reader, const std::string& termId);
std::string closeTerm(Context& ctx, const std::string& termId);
std::string reopenTerm(Context& ctx, const std::string& termId);

// Saves every year, with `current` set on the chosen one only.
std::string setCurrentYear(Context& ctx, const std::string& yearId);
std::string updateYear(Context& ctx, const std::string& yearId, const std::string& label, const std::string& startDate,
    const std::string& endDate);
std::string updateTermDates(
    Context& ctx, const std::string& termId, const std::string& startDate, const std::string& endDate);

// What the new-year dialog collects.
struct NewYear {
    std::string label;
    std::string startDate;
    std::string endDate;
    // The kind of each school cycle.
    CycleKinds kinds;
    // The period dates of each kind in use.
    KindDates dates;
    // Copy the base year's classes, class subjects and fee schedules.
    bool copyFromBase = true;
    bool makeCurrent = true;
};

// The dialog's starting values, and what it shows besides them.
struct YearProposal {
    NewYear year;
    // The current year, else the latest: the year copied from and moved one year on.
    std::optional<SchoolYear> base;
    // The period blocks: kinds in use and their cycles.
    std::vector<KindUse> kinds;
};
YearProposal proposeNewYear(Reader& reader, const std::string& today);

// Creates the year and its periods, clears the pending divisions and, when asked, copies the base year's
// classes that are not archived with their class subjects and fee schedules (due dates one year later).
std::string createYear(Context& ctx, const NewYear& input);

}
