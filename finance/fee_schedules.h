#pragma once

// The fee schedule of a class for a school year: its instalments (tranches), the student's discount on them,
// the rules the editor of "Frais & échéances" follows, and the one way schedules are saved. Amounts are whole
// Guinean francs; no floating point is involved anywhere.

#include "core/errors.h"
#include "core/records.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace moranda {

class Reader;
struct Context;

// The largest amount a tranche may hold: the largest integer a JSON reader of any workstation keeps exactly.
inline constexpr std::int64_t kMaxTrancheAmount = 9'007'199'254'740'991;

// a + b, refused with a French message when the sum leaves the 64-bit range: money is never allowed to wrap.
std::int64_t addMoney(std::int64_t a, std::int64_t b);

// The tranche's stable id: its own, else "tr-" and its zero-based position in the schedule.
std::string trancheId(const FeeTranche& tranche, std::size_t index);

// The tranches with every missing id written out as "tr-" and its position, so edits keep the allocations.
std::vector<FeeTranche> withTrancheIds(std::vector<FeeTranche> tranches);

struct DiscountedAmounts {
    std::int64_t gross = 0;
    // The discounted amount of each tranche, in schedule order; they always sum exactly to `net`.
    std::vector<std::int64_t> amounts;
    std::int64_t net = 0;
};
// The percent (clamped to 0-100) is taken off the total and off each tranche, each rounded half up to the
// franc; the difference between the rounded total and the sum of the rounded tranches lands on the last one.
DiscountedAmounts applyDiscount(const std::vector<FeeTranche>& tranches, const std::optional<StudentDiscount>& discount);

// A label made of a French month name and a four-digit year ("Octobre 2025", "octobre 2025"), any case.
bool isMonthlyTranche(const FeeTranche& tranche);
// The editor's test for "Revenir en 3 tranches": at least six tranches, each label starting with a capitalised
// month name ("Janvier" ... "Décembre").
bool isMonthlySchedule(const std::vector<FeeTranche>& tranches);

// The first rule the tranches break, as the sentence shown under the class's card; nothing when they are valid.
std::optional<std::string> validateTranches(const std::vector<FeeTranche>& tranches);

// "Créer l'échéancier": "Tranche 1" to "Tranche 3" at 0 GNF, due Y-10-15, (Y+1)-01-15 and (Y+1)-03-15, Y being
// the calendar year of the school year's start (of today when the year has none).
std::vector<FeeTranche> defaultTranches(const std::string& yearStart, const std::string& today);
// "Payer par mois (9 mensualités)": nine monthly tranches from the month of the year's start (1 October of
// today's year without one), due the 5th; the first eight carry the total / 9 rounded down to 500 GNF, the
// ninth the rest.
std::vector<FeeTranche> payByMonth(const std::vector<FeeTranche>& tranches, const std::string& yearStart,
    const std::string& today);
// "Revenir en 3 tranches": the default tranches with n, n and total - 2n, n being total / 3 rounded down to
// 500 GNF.
std::vector<FeeTranche> backToThreeTranches(const std::vector<FeeTranche>& tranches, const std::string& yearStart,
    const std::string& today);
// "Ajouter une tranche": "Tranche {n+1}" with the last tranche's amount and due date; `newId` names it.
std::vector<FeeTranche> addTranche(std::vector<FeeTranche> tranches, const std::string& newId);
// The sum of the amounts shown as "Total" on a class's card.
std::int64_t totalAmount(const std::vector<FeeTranche>& tranches);

// The monthly dialog "Ajouter des mensualités".
struct MonthRange {
    std::string start; // YYYY-MM
    std::string end;
};
// From the month of the year's start to the earlier of June of its second calendar year and the month of its
// end; 1 October of today's year to July of the next without a year.
MonthRange defaultMonthRange(const std::string& yearStart, const std::string& yearEnd, const std::string& today);
// The day typed in "Jour d'échéance": above 31 gives 31, below 1 gives 1, empty, zero or not a number gives 15.
int monthlyDueDay(const std::string& typed);
struct MonthlyPlan {
    std::vector<FeeTranche> tranches;
    // "Le mois de fin doit suivre le mois de début." when the range is reversed.
    std::optional<std::string> error;
};
// One tranche per month of the range, at most 24, labelled "Octobre 2025", due on the chosen day or the
// month's last day when it is shorter. Nothing while a month or the amount is missing or the amount is 0.
MonthlyPlan monthlyTranches(const std::string& startMonth, const std::string& endMonth, std::int64_t amount,
    int day, const std::vector<std::string>& newIds);
// "{first label} à {last label}, échéance le {day} de chaque mois."
std::string monthlySummary(const MonthlyPlan& plan, int day);

// The instant a schedule was first saved by the editor (`createdAt`, kept beside the record's own fields);
// empty for schedules written before it was recorded, which therefore count as the oldest.
std::string scheduleCreatedAt(const FeeSchedule& schedule);
// The schedule of a class for a year. Two workstations may each have created one while offline: every lookup
// takes the same one, the oldest by `createdAt` then the smallest id, so balances never depend on the
// workstation that computes them.
std::optional<FeeSchedule> scheduleOfClass(Reader& reader, const std::string& yearId, const std::string& classId);
// The chosen schedule of each class of the year, by class id.
std::map<std::string, FeeSchedule> schedulesOfYear(Reader& reader, const std::string& yearId);

// Saves the working copies of the section (class id → tranches) for the year: every copy is checked first and
// nothing is written when one fails (the class's name and its first message in the error); only the classes
// whose copy differs from the stored tranches are written, in one transaction with one audit entry. Returns the
// names of the classes written, in the order of the year's classes. Needs `fees.edit`.
struct ScheduleProblem {
    std::string classId;
    std::string message;
};
// The refusal of a save: the first message as the sentence, every failing class's first message with it.
class ScheduleErrors : public UserError {
public:
    explicit ScheduleErrors(std::vector<ScheduleProblem> list)
        : UserError(list.front().message)
        , problems(std::move(list))
    {
    }
    std::vector<ScheduleProblem> problems;
};
std::vector<std::string> saveFeeSchedules(
    Context& ctx, const std::string& yearId, const std::map<std::string, std::vector<FeeTranche>>& working);

}
