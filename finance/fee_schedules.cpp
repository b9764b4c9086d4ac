/*
 * Computes and saves class fee schedules in whole francs using only 64-bit integer arithmetic.
 * Sums go through addMoney and percentages through roundedShare, so overflow becomes a UserError
 * instead of a wrapped amount. The editor's helpers each build a new tranche list from dates read
 * as YYYY-MM-DD text: default, monthly, back to three, one more tranche, and a range of months.
 * When two schedules exist for one class and year, the lookups keep the oldest by createdAt, then
 * the smallest id. saveFeeSchedules validates every working copy before writing anything, then
 * writes only the changed ones in one transaction.
 */
#include "finance/fee_schedules.h"

#include "core/clock.h"
#include "core/ids.h"
#include "core/permissions.h"
#include "core/text.h"
#include "core/typed.h"
#include "structure/classes.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>

namespace moranda {

namespace {

    constexpr std::array<std::string_view, 12> kMonthNames { "Janvier", "Février", "Mars", "Avril", "Mai", "Juin",
        "Juillet", "Août", "Septembre", "Octobre", "Novembre", "Décembre" };

    // Both read fixed positions of a YYYY-MM-DD text, so callers pass text of that form; std::stoi
    // throws on non-digits.
    int yearOf(const std::string& date) { return std::stoi(date.substr(0, 4)); }
    int monthOf(const std::string& date) { return std::stoi(date.substr(5, 2)); }

    std::string twoDigits(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }
    std::string monthText(int year, int month) { return std::to_string(year) + "-" + twoDigits(month); }

    // The last day of the month through std::chrono, leap years included: month 2 of 2024 gives
    // 29, of 2025 gives 28.
    int lastDayOf(int year, int month)
    {
        std::chrono::year_month_day_last last { std::chrono::year(year),
            std::chrono::month_day_last(std::chrono::month(static_cast<unsigned>(month))) };
        return static_cast<int>(static_cast<unsigned>(last.day()));
    }

    // The calendar year the school year starts in, today's when the year has no start date.
    int startYear(const std::string& yearStart, const std::string& today)
    {
        return isValidDate(yearStart) ? yearOf(yearStart) : yearOf(today);
    }

    bool isMonth(const std::string& text)
    {
        // A YYYY-MM text is checked by making it the first of that month and reusing the date
        // check.
        return text.size() == 7 && text[4] == '-' && isValidDate(text + "-01");
    }

    // The month must be 1 to 12, as it indexes kMonthNames from zero.
    std::string monthLabel(int year, int month) { return std::string(kMonthNames[month - 1]) + " " + std::to_string(year); }

    // Percent of an amount rounded half up to the franc: 1005 at 90 kept gives 90450, plus 50 is
    // 90500, divided by 100 is 905.
    std::int64_t roundedShare(std::int64_t amount, std::int64_t keptPercent)
    {
        // Amounts are below 2^53 once validated, so amount × 100 cannot overflow; a stored amount out of range is
        // refused rather than wrapped.
        std::int64_t product = 0;
        if (__builtin_mul_overflow(amount, keptPercent, &product))
            throw UserError("Montant trop élevé pour être calculé.");
        return addMoney(product, 50) / 100;
    }

    // Whole francs rounded down to a multiple of 500.
    std::int64_t roundDown500(std::int64_t amount) { return amount / 500 * 500; }

}

std::int64_t addMoney(std::int64_t a, std::int64_t b)
{
    std::int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum))
        throw UserError("Montant trop élevé pour être calculé.");
    return sum;
}

std::string trancheId(const FeeTranche& tranche, std::size_t index)
{
    return tranche.id && !tranche.id->empty() ? *tranche.id : "tr-" + std::to_string(index);
}

std::vector<FeeTranche> withTrancheIds(std::vector<FeeTranche> tranches)
{
    for (std::size_t k = 0; k < tranches.size(); ++k)
        tranches[k].id = trancheId(tranches[k], k);
    return tranches;
}

// Each tranche is rounded on its own, and the last one absorbs the gap to the rounded total. Three
// tranches of 105 at 10 % give gross 315 and net 284, since 28350 + 50 = 28400 and 28400 / 100 =
// 284. Each tranche rounds to 95, which sums to 285, so the last becomes 94. With no tranche,
// gross and net stay 0 and amounts stays empty.
DiscountedAmounts applyDiscount(const std::vector<FeeTranche>& tranches, const std::optional<StudentDiscount>& discount)
{
    DiscountedAmounts out;
    for (const auto& tranche : tranches)
        out.gross = addMoney(out.gross, tranche.amount);
    // No discount keeps the full 100 percent; a percent outside 0-100 is clamped first.
    std::int64_t rate = discount ? std::clamp<std::int64_t>(discount->percent, 0, 100) : 0;
    out.net = roundedShare(out.gross, 100 - rate);
    std::int64_t sum = 0;
    for (const auto& tranche : tranches) {
        out.amounts.push_back(roundedShare(tranche.amount, 100 - rate));
        sum = addMoney(sum, out.amounts.back());
    }
    if (!out.amounts.empty())
        out.amounts.back() += out.net - sum;
    return out;
}

namespace {

    // Lower case for the letters month names can hold: ASCII and the accented capitals of Latin-1 (É, Û ...).
    // Positions are computed for every student of the school, so this stays a plain byte walk.
    std::string lowerLatin(std::string_view text)
    {
        std::string out(text);
        for (std::size_t i = 0; i < out.size(); ++i) {
            auto c = static_cast<unsigned char>(out[i]);
            if (c >= 'A' && c <= 'Z')
                out[i] = static_cast<char>(c + 32);
            else if (c == 0xC3 && i + 1 < out.size()) {
                auto next = static_cast<unsigned char>(out[i + 1]);
                if (next >= 0x80 && next <= 0x9E && next != 0x97)
                    out[i + 1] = static_cast<char>(next + 32);
                ++i;
            }
        }
        return out;
    }

}

bool isMonthlyTranche(const FeeTranche& tranche)
{
    // The lowered month names are built once, on the first call, and shared by later calls.
    static const auto lowered = [] {
        std::array<std::string, 12> out;
        for (std::size_t k = 0; k < 12; ++k)
            out[k] = lowerLatin(kMonthNames[k]);
        return out;
    }();
    std::string label = lowerLatin(text::trim(tranche.label));
    // The first month name that prefixes the label decides. "octobre 2025" passes, while
    // "octobre2025" (no blank) and "octobre 25" (two digits) fail.
    for (const auto& name : lowered) {
        if (!label.starts_with(name))
            continue;
        std::string_view rest = std::string_view(label).substr(name.size());
        std::size_t blanks = 0;
        while (blanks < rest.size() && (rest[blanks] == ' ' || rest[blanks] == '\t'))
            ++blanks;
        rest.remove_prefix(blanks);
        return blanks > 0 && rest.size() == 4 && std::all_of(rest.begin(), rest.end(), [](char c) {
            return c >= '0' && c <= '9';
        });
    }
    return false;
}

// Unlike isMonthlyTranche, labels here are neither trimmed nor lowered, so "octobre 2025" does not
// match. Fewer than six tranches, an empty list included, never count as monthly.
bool isMonthlySchedule(const std::vector<FeeTranche>& tranches)
{
    if (tranches.size() < 6)
        return false;
    return std::all_of(tranches.begin(), tranches.end(), [](const FeeTranche& tranche) {
        return std::any_of(kMonthNames.begin(), kMonthNames.end(),
            [&](std::string_view name) { return std::string_view(tranche.label).starts_with(name); });
    });
}

// Checks run tranche by tranche and stop at the first failure. Positions in messages are
// one-based, while labels are trimmed before use.
std::optional<std::string> validateTranches(const std::vector<FeeTranche>& tranches)
{
    if (tranches.empty())
        return "Ajoutez au moins une tranche.";
    for (std::size_t n = 0; n < tranches.size(); ++n) {
        const auto& tranche = tranches[n];
        std::string label = text::trim(tranche.label);
        if (label.empty())
            return "Tranche " + std::to_string(n + 1) + " : libellé manquant.";
        if (tranche.amount <= 0 || tranche.amount > kMaxTrancheAmount)
            return label + " : montant invalide.";
        if (!isValidDate(tranche.dueDate))
            return label + " : date d'échéance manquante.";
        // Due dates are compared as text, which follows date order for the fixed-width form. An
        // equal date is accepted; only an earlier one is refused.
        if (n > 0 && isValidDate(tranches[n - 1].dueDate) && tranche.dueDate < tranches[n - 1].dueDate)
            return label + " : l'échéance doit suivre celle de la tranche précédente.";
    }
    return std::nullopt;
}

std::vector<FeeTranche> defaultTranches(const std::string& yearStart, const std::string& today)
{
    int y = startYear(yearStart, today);
    return {
        { std::nullopt, "Tranche 1", 0, std::to_string(y) + "-10-15", Json() },
        { std::nullopt, "Tranche 2", 0, std::to_string(y + 1) + "-01-15", Json() },
        { std::nullopt, "Tranche 3", 0, std::to_string(y + 1) + "-03-15", Json() },
    };
}

std::int64_t totalAmount(const std::vector<FeeTranche>& tranches)
{
    std::int64_t total = 0;
    for (const auto& tranche : tranches)
        total = addMoney(total, tranche.amount);
    return total;
}

// A total of 1,000,000 gives 111,111 per month, rounded down to 111,000 for eight months, and
// 112,000 for the ninth. A total under 4,500 rounds the share to 0, so the ninth tranche carries
// it all. The returned tranches carry no id.
std::vector<FeeTranche> payByMonth(const std::vector<FeeTranche>& tranches, const std::string& yearStart,
    const std::string& today)
{
    std::int64_t total = totalAmount(tranches);
    std::int64_t share = roundDown500(total / 9);
    int year = isValidDate(yearStart) ? yearOf(yearStart) : yearOf(today);
    int month = isValidDate(yearStart) ? monthOf(yearStart) : 10;
    std::vector<FeeTranche> out;
    for (int k = 0; k < 9; ++k) {
        FeeTranche tranche;
        tranche.label = monthLabel(year, month);
        tranche.amount = k < 8 ? share : total - 8 * share;
        tranche.dueDate = monthText(year, month) + "-05";
        out.push_back(std::move(tranche));
        // After December the count goes on with January of the next calendar year.
        if (++month > 12) {
            month = 1;
            ++year;
        }
    }
    return out;
}

// A total of 1,000,000 gives 333,000, 333,000 and 334,000; the labels and due dates come from
// defaultTranches.
std::vector<FeeTranche> backToThreeTranches(const std::vector<FeeTranche>& tranches, const std::string& yearStart,
    const std::string& today)
{
    std::int64_t total = totalAmount(tranches);
    std::int64_t n = roundDown500(total / 3);
    auto out = defaultTranches(yearStart, today);
    out[0].amount = n;
    out[1].amount = n;
    out[2].amount = total - 2 * n;
    return out;
}

// Without a previous tranche, the new one keeps FeeTranche's default amount and due date.
std::vector<FeeTranche> addTranche(std::vector<FeeTranche> tranches, const std::string& newId)
{
    FeeTranche tranche;
    tranche.id = newId;
    tranche.label = "Tranche " + std::to_string(tranches.size() + 1);
    if (!tranches.empty()) {
        tranche.amount = tranches.back().amount;
        tranche.dueDate = tranches.back().dueDate;
    }
    tranches.push_back(std::move(tranche));
    return tranches;
}

// A start of 2025-09 gives an end of June 2026; a start of 2025-03 gives June 2025. A year ending
// 2026-05-20 pulls the first case back to 2026-05, while a later end leaves June.
MonthRange defaultMonthRange(const std::string& yearStart, const std::string& yearEnd, const std::string& today)
{
    if (!isValidDate(yearStart)) {
        int y = yearOf(today);
        return { monthText(y, 10), monthText(y + 1, 7) };
    }
    int y = yearOf(yearStart);
    int m = monthOf(yearStart);
    std::string june = monthText(m > 6 ? y + 1 : y, 6);
    std::string end = june;
    if (isValidDate(yearEnd) && yearEnd.substr(0, 7) < june)
        end = yearEnd.substr(0, 7);
    return { yearStart.substr(0, 7), end };
}

// The text is trimmed first. An out-of-range number gives 1 when it starts with '-' and 31
// otherwise, and trailing text such as "12x" gives 15. A leading '+' is not read by
// std::from_chars, so it also gives 15.
int monthlyDueDay(const std::string& typed)
{
    std::string trimmed = text::trim(typed);
    if (trimmed.empty())
        return 15;
    long long value = 0;
    const char* first = trimmed.data();
    const char* last = trimmed.data() + trimmed.size();
    auto [end, error] = std::from_chars(first, last, value);
    if (error == std::errc::result_out_of_range)
        return trimmed.front() == '-' ? 1 : 31;
    if (error != std::errc() || end != last || value == 0)
        return 15;
    return static_cast<int>(std::clamp<long long>(value, 1, 31));
}

MonthlyPlan monthlyTranches(const std::string& startMonth, const std::string& endMonth, std::int64_t amount,
    int day, const std::vector<std::string>& newIds)
{
    MonthlyPlan plan;
    // A missing or malformed month, or an amount of 0 or less, returns an empty plan with no
    // error.
    if (!isMonth(startMonth) || !isMonth(endMonth) || amount <= 0)
        return plan;
    if (endMonth < startMonth) {
        plan.error = "Le mois de fin doit suivre le mois de début.";
        return plan;
    }
    int year = yearOf(startMonth);
    int month = monthOf(startMonth);
    // YYYY-MM texts compare in calendar order, so the loop stops after the end month, or at 24
    // tranches for a longer range.
    while (plan.tranches.size() < 24 && monthText(year, month) <= endMonth) {
        FeeTranche tranche;
        // Ids are taken from newIds by position; tranches beyond its size carry no id.
        if (plan.tranches.size() < newIds.size())
            tranche.id = newIds[plan.tranches.size()];
        tranche.label = monthLabel(year, month);
        tranche.amount = amount;
        // Day 31 in February 2026 becomes the 28th.
        tranche.dueDate = monthText(year, month) + "-" + twoDigits(std::min(day, lastDayOf(year, month)));
        plan.tranches.push_back(std::move(tranche));
        if (++month > 12) {
            month = 1;
            ++year;
        }
    }
    return plan;
}

std::string monthlySummary(const MonthlyPlan& plan, int day)
{
    if (plan.tranches.empty())
        return {};
    return plan.tranches.front().label + " à " + plan.tranches.back().label + ", échéance le " + std::to_string(day)
        + " de chaque mois.";
}

namespace {

    // An empty createdAt sorts before any recorded one, and the id breaks ties, so the choice is
    // the same on every workstation.
    bool countsBefore(const FeeSchedule& a, const FeeSchedule& b)
    {
        auto ka = scheduleCreatedAt(a), kb = scheduleCreatedAt(b);
        return ka != kb ? ka < kb : a.id < b.id;
    }

}

std::string scheduleCreatedAt(const FeeSchedule& schedule)
{
    // A non-object unknown field, a missing key or a non-string value all give an empty text.
    auto found = schedule.unknown.is_object() ? schedule.unknown.find("createdAt") : schedule.unknown.end();
    return found != schedule.unknown.end() && found->is_string() ? found->get<std::string>() : std::string();
}

std::optional<FeeSchedule> scheduleOfClass(Reader& reader, const std::string& yearId, const std::string& classId)
{
    std::optional<FeeSchedule> chosen;
    // No matching document leaves the result empty.
    for (const auto& doc : reader.whereTuple(FeeSchedule::kTable, { "yearId", "classId" }, { yearId, classId })) {
        auto schedule = doc.get<FeeSchedule>();
        if (!chosen || countsBefore(schedule, *chosen))
            chosen = std::move(schedule);
    }
    return chosen;
}

std::map<std::string, FeeSchedule> schedulesOfYear(Reader& reader, const std::string& yearId)
{
    std::map<std::string, FeeSchedule> out;
    for (auto& schedule : findRecords<FeeSchedule>(reader, "yearId", yearId)) {
        auto found = out.find(schedule.classId);
        if (found == out.end())
            out.emplace(schedule.classId, std::move(schedule));
        else if (countsBefore(schedule, found->second))
            found->second = std::move(schedule);
    }
    return out;
}

std::vector<std::string> saveFeeSchedules(
    Context& ctx, const std::string& yearId, const std::map<std::string, std::vector<FeeTranche>>& working)
{
    // The permission is checked before the transaction opens or anything is read.
    requirePermission(ctx.actor.role, "fees.edit");
    Tx tx(ctx.store);
    auto classes = classesOfYear(tx, yearId);
    std::vector<ScheduleProblem> problems;
    for (const auto& schoolClass : classes) {
        auto copy = working.find(schoolClass.id);
        if (copy == working.end())
            continue;
        if (auto message = validateTranches(copy->second))
            problems.push_back({ schoolClass.id, *message });
    }
    // A working copy for a class outside the year is refused as not found, even when other copies
    // also failed validation.
    for (const auto& [classId, tranches] : working)
        if (std::none_of(classes.begin(), classes.end(), [&](const SchoolClass& c) { return c.id == classId; }))
            throw NotFoundError("Classe introuvable.");
    if (!problems.empty())
        throw ScheduleErrors(std::move(problems));

    auto stored = schedulesOfYear(tx, yearId);
    std::vector<FeeSchedule> changed;
    std::vector<std::string> names;
    Json before = Json::object(), after = Json::object();
    for (const auto& schoolClass : classes) {
        auto copy = working.find(schoolClass.id);
        if (copy == working.end())
            continue;
        auto found = stored.find(schoolClass.id);
        auto tranches = withTrancheIds(copy->second);
        Json newTranches = tranches;
        // Both sides get their missing ids filled the same way before comparing, so unset ids
        // alone never count as a change.
        if (found != stored.end() && Json(withTrancheIds(found->second.tranches)) == newTranches)
            continue;
        FeeSchedule schedule;
        if (found != stored.end()) {
            // An existing schedule keeps its id, its createdAt and its other fields; only its
            // tranches are replaced.
            schedule = found->second;
            before[schoolClass.id] = Json(found->second.tranches);
        } else {
            schedule.id = newUuid(ctx.store.random());
            schedule.yearId = yearId;
            schedule.classId = schoolClass.id;
            schedule.unknown["createdAt"] = ctx.store.clock().nowInstant();
            before[schoolClass.id] = nullptr;
        }
        schedule.tranches = std::move(tranches);
        after[schoolClass.id] = newTranches;
        changed.push_back(std::move(schedule));
        names.push_back(schoolClass.name);
    }
    // When nothing changed, the empty list is returned without writing, auditing or committing.
    if (changed.empty())
        return names;
    std::string summary = "Échéanciers modifiés : ";
    for (std::size_t k = 0; k < names.size(); ++k)
        summary += (k ? ", " : "") + names[k];
    // All changed schedules are saved with one audit entry, whose before holds null for classes
    // that had no schedule.
    saveRecords(ctx, changed, { { "settings.fees_update", "settings", "fees", summary, before, after, {} } });
    tx.commit();
    return names;
}

}
