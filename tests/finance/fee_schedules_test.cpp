/*
 * Tests the fee schedule rules. Pure-function tests cover discounts and overflow refusal,
 * month-label detection, tranche validation, and the editor helpers that build default, monthly
 * and three-part schedules. A store-backed fixture then checks how one schedule per class is
 * picked when several exist, how saveFeeSchedules writes only changed classes under one audit
 * entry and refuses invalid input or missing rights, and how a copied year shifts due dates. The
 * small helpers build tranches and render them as text so that whole schedules can be compared as
 * one string.
 */
#include "core/store.h"
#include "finance/fee_schedules.h"
#include "structure/years.h"
#include "tests/students/students_school.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

using namespace moranda;

namespace {

// An empty id leaves the tranche's optional id unset, which lets trancheId's positional fallback
// be tested.
FeeTranche tranche(const std::string& label, std::int64_t amount, const std::string& dueDate, const std::string& id = {})
{
    FeeTranche t;
    if (!id.empty())
        t.id = id;
    t.label = label;
    t.amount = amount;
    t.dueDate = dueDate;
    return t;
}

// Every tranche gets the same due date, so only the amounts and the order take part in the
// comparison.
std::vector<FeeTranche> amounts(std::vector<std::int64_t> values)
{
    std::vector<FeeTranche> out;
    for (std::size_t k = 0; k < values.size(); ++k)
        out.push_back(tranche("Tranche " + std::to_string(k + 1), values[k], "2025-10-15"));
    return out;
}

// The discount kind is fixed, and only the percent varies across cases.
std::optional<StudentDiscount> percentOff(std::int64_t percent)
{
    StudentDiscount discount;
    discount.kind = "bourse";
    discount.percent = percent;
    return discount;
}

// "label amount dueDate" per tranche, joined with " | ".
std::string describe(const std::vector<FeeTranche>& tranches)
{
    std::string out;
    for (const auto& t : tranches)
        out += (out.empty() ? "" : " | ") + t.label + " " + std::to_string(t.amount) + " " + t.dueDate;
    return out;
}

TEST(ApplyDiscount, RoundsEachTrancheHalfUpAndPutsTheRemainderOnTheLastOne)
{
    struct Case {
        std::vector<std::int64_t> tranches;
        std::optional<std::int64_t> percent;
        std::int64_t gross;
        std::vector<std::int64_t> discounted;
        std::int64_t net;
    };
    const std::vector<Case> cases {
        { { 150001, 150001, 150001 }, 10, 450003, { 135001, 135001, 135001 }, 405003 },
        // A negative remainder: 3 × round(100 500,67) is one franc above round(301 502,01).
        { { 150001, 150001, 150001 }, 33, 450003, { 100501, 100501, 100500 }, 301502 },
        // A positive one: each quarter of 1 rounds to 0, the quarter of 3 rounds to 1.
        { { 1, 1, 1 }, 75, 3, { 0, 0, 1 }, 1 },
        { { 100000, 50000 }, 100, 150000, { 0, 0 }, 0 },
        { { 100000, 50000 }, 0, 150000, { 100000, 50000 }, 150000 },
        { { 100000, 50000 }, std::nullopt, 150000, { 100000, 50000 }, 150000 },
        { { 100000, 50000 }, 150, 150000, { 0, 0 }, 0 },
        { { 100000, 50000 }, -5, 150000, { 100000, 50000 }, 150000 },
        { { 25 }, 50, 25, { 13 }, 13 },
        { {}, 10, 0, {}, 0 },
    };
    for (const auto& c : cases) {
        // A case with no percent passes no discount at all, not a zero percent.
        auto result = applyDiscount(amounts(c.tranches), c.percent ? percentOff(*c.percent) : std::nullopt);
        std::string name = std::to_string(c.tranches.size()) + " tranches, " + (c.percent ? std::to_string(*c.percent) : "none");
        EXPECT_EQ(result.gross, c.gross) << name;
        EXPECT_EQ(result.amounts, c.discounted) << name;
        EXPECT_EQ(result.net, c.net) << name;
    }
}

// addMoney is expected to refuse both positive and negative overflow with the same message. Three
// tranches of kMax / 2, kMax / 2 and 2 overflow only when summed, so the refusal must come from
// the total.
TEST(ApplyDiscount, RefusesSumsBeyondWhatCanBeCounted)
{
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    EXPECT_EQ(support::refusal([] { addMoney(kMax, 1); }), "Montant trop élevé pour être calculé.");
    EXPECT_EQ(support::refusal([] { addMoney(-kMax, -2); }), "Montant trop élevé pour être calculé.");
    EXPECT_EQ(support::refusal([&] { applyDiscount(amounts({ kMax / 2, kMax / 2, 2 }), std::nullopt); }),
        "Montant trop élevé pour être calculé.");
    // The largest amount a tranche may hold is discounted exactly.
    auto largest = applyDiscount(amounts({ kMaxTrancheAmount }), percentOff(10));
    // This is 90% of kMaxTrancheAmount rounded half up, so the discount must not lose precision at
    // the largest allowed amount.
    EXPECT_EQ(largest.net, 8106479329266892);
    EXPECT_EQ(largest.amounts, std::vector<std::int64_t> { 8106479329266892 });
}

// Case and extra whitespace, tabs included, are accepted, but the accented spelling is required.
// The year must have exactly four digits and be separated by whitespace, and nothing else may
// surround the two words.
TEST(MonthlyTranche, IsAMonthNameAndAFourDigitYear)
{
    const std::vector<std::pair<std::string, bool>> cases {
        { "Octobre 2025", true },
        { "octobre 2025", true },
        { "OCTOBRE 2025", true },
        { "  Février   2026 ", true },
        { "AOÛT 2026", true },
        { "décembre\t2025", true },
        { "Octobre", false },
        { "Octobre2025", false },
        { "Octobre 25", false },
        { "Octobre 20255", false },
        { "Fevrier 2026", false },
        { "Frais d’inscription", false },
        { "Tranche 1", false },
        { "Mois d'octobre 2025", false },
    };
    for (const auto& [label, monthly] : cases)
        EXPECT_EQ(isMonthlyTranche(tranche(label, 1, "2025-10-05")), monthly) << label;
}

// Nine months are built from a single 900000 tranche. Keeping only five drops below the six-month
// threshold, and one lower-case or non-month label is enough to break the schedule.
TEST(MonthlyTranche, AScheduleIsMonthlyFromSixCapitalisedMonths)
{
    auto months = payByMonth(amounts({ 900000 }), "2025-10-01", "2025-09-01");
    EXPECT_TRUE(isMonthlySchedule(months));
    EXPECT_FALSE(isMonthlySchedule({ months.begin(), months.begin() + 5 })) << "five months";
    auto lowered = months;
    lowered[3].label = "janvier 2026";
    EXPECT_FALSE(isMonthlySchedule(lowered)) << "a label in lower case";
    auto mixed = months;
    mixed[8].label = "Tranche 9";
    EXPECT_FALSE(isMonthlySchedule(mixed));
}

// A label made only of spaces counts as missing, and the label is trimmed in messages, so " Frais
// " is reported as "Frais". The amount must be above 0 and at most kMaxTrancheAmount. The due date
// must be a real ISO date, so 2025-02-30 is refused. Equal due dates on consecutive tranches are
// allowed.
TEST(ValidateTranches, ReportsTheFirstBrokenRuleInOrder)
{
    const std::vector<std::pair<std::vector<FeeTranche>, std::optional<std::string>>> cases {
        { {}, "Ajoutez au moins une tranche." },
        { { tranche("Tranche 1", 1000, "2025-10-15"), tranche("  ", 0, "") }, "Tranche 2 : libellé manquant." },
        // The label comes before the amount, the amount before the date, the date before the order.
        { { tranche("", 0, ""), tranche("Tranche 2", 0, "") }, "Tranche 1 : libellé manquant." },
        { { tranche("Tranche 1", 0, "") }, "Tranche 1 : montant invalide." },
        { { tranche(" Frais ", -5, "2025-10-15") }, "Frais : montant invalide." },
        { { tranche("Frais", kMaxTrancheAmount + 1, "2025-10-15") }, "Frais : montant invalide." },
        { { tranche("Tranche 1", 1000, "15/10/2025") }, "Tranche 1 : date d'échéance manquante." },
        { { tranche("Tranche 1", 1000, "2025-02-30") }, "Tranche 1 : date d'échéance manquante." },
        { { tranche("Tranche 1", 1000, "") }, "Tranche 1 : date d'échéance manquante." },
        { { tranche("Tranche 1", 1000, "2026-01-15"), tranche("Tranche 2", 1000, "2025-10-15") },
            "Tranche 2 : l'échéance doit suivre celle de la tranche précédente." },
        { { tranche("Tranche 1", 1000, "2026-01-15"), tranche("Tranche 2", 1000, "2026-01-15") }, std::nullopt },
        { { tranche("Tranche 1", kMaxTrancheAmount, "2025-10-15") }, std::nullopt },
    };
    for (const auto& [tranches, message] : cases)
        EXPECT_EQ(validateTranches(tranches), message) << describe(tranches);
}

// The second argument stands for today. With no start date, its year replaces the start year, so
// the tranches fall on 15 October of that year and on 15 January and 15 March of the next.
TEST(ScheduleEditor, DefaultTranchesFollowTheYearStart)
{
    EXPECT_EQ(describe(defaultTranches("2025-10-01", "2026-03-09")),
        "Tranche 1 0 2025-10-15 | Tranche 2 0 2026-01-15 | Tranche 3 0 2026-03-15");
    EXPECT_EQ(describe(defaultTranches("", "2026-03-09")),
        "Tranche 1 0 2026-10-15 | Tranche 2 0 2027-01-15 | Tranche 3 0 2027-03-15");
}

// 1000000 / 9 = 111111.1, rounded down to a multiple of 500 gives 111000 for each of the first
// eight months, and June takes 1000000 − 8 × 111000 = 112000. Each month falls due on the 5th.
TEST(ScheduleEditor, PaysByMonthInNineTranchesRoundedTo500)
{
    auto months = payByMonth(amounts({ 400000, 300000, 300000 }), "2025-10-01", "2026-03-09");
    EXPECT_EQ(describe(months),
        "Octobre 2025 111000 2025-10-05 | Novembre 2025 111000 2025-11-05 | Décembre 2025 111000 2025-12-05 | "
        "Janvier 2026 111000 2026-01-05 | Février 2026 111000 2026-02-05 | Mars 2026 111000 2026-03-05 | "
        "Avril 2026 111000 2026-04-05 | Mai 2026 111000 2026-05-05 | Juin 2026 112000 2026-06-05");
    // Without a start date the months begin in October of the current year.
    auto fallback = payByMonth(amounts({ 8999 }), "", "2026-03-09");
    // 8999 / 9 = 999.9, which rounds down to 500, so the last month takes 8999 − 8 × 500 = 4999.
    EXPECT_EQ(fallback.front().label + " " + std::to_string(fallback.front().amount), "Octobre 2026 500");
    EXPECT_EQ(fallback.back().label + " " + std::to_string(fallback.back().amount), "Juin 2027 4999");
}

// The same round-down-to-500 rule applies: 1000000 / 3 gives 333000 twice and 334000 last. 1400 /
// 3 = 466 rounds down to 0, so the whole 1400 moves to the third tranche.
TEST(ScheduleEditor, BackToThreeTranchesKeepsTheTotal)
{
    auto months = payByMonth(amounts({ 1000000 }), "2025-10-01", "2026-03-09");
    EXPECT_EQ(describe(backToThreeTranches(months, "2025-10-01", "2026-03-09")),
        "Tranche 1 333000 2025-10-15 | Tranche 2 333000 2026-01-15 | Tranche 3 334000 2026-03-15");
    EXPECT_EQ(describe(backToThreeTranches(amounts({ 1400 }), "2025-10-01", "2026-03-09")),
        "Tranche 1 0 2025-10-15 | Tranche 2 0 2026-01-15 | Tranche 3 1400 2026-03-15");
}

// The new tranche repeats the last one's amount and due date, is labelled after the new count, and
// takes the given id. From an empty list it gets amount 0 and an empty due date.
TEST(ScheduleEditor, AddsATrancheLikeTheLastOne)
{
    auto added = addTranche({ tranche("Tranche 1", 200000, "2025-10-15", "tr-0") }, "nouvelle");
    EXPECT_EQ(describe(added), "Tranche 1 200000 2025-10-15 | Tranche 2 200000 2025-10-15");
    EXPECT_EQ(added.back().id, "nouvelle");
    EXPECT_EQ(describe(addTranche({}, "n")), "Tranche 1 0 ");
}

TEST(TrancheId, FallsBackOnThePosition)
{
    EXPECT_EQ(trancheId(tranche("T", 1, "2025-10-15", "abc"), 4), "abc");
    EXPECT_EQ(trancheId(tranche("T", 1, "2025-10-15"), 4), "tr-4");
}

// Empty, non-numeric, partly numeric or zero input falls back to 15. Surrounding spaces are
// trimmed, and values are clamped to 1–31, including digit strings too long for an integer.
TEST(MonthlyDialog, ReadsTheDueDay)
{
    const std::vector<std::pair<std::string, int>> cases { { "", 15 }, { "0", 15 }, { "abc", 15 }, { "12a", 15 },
        { "7", 7 }, { " 12 ", 12 }, { "31", 31 }, { "32", 31 }, { "400", 31 }, { "99999999999999999999", 31 },
        { "-3", 1 }, { "-99999999999999999999", 1 } };
    for (const auto& [typed, day] : cases)
        EXPECT_EQ(monthlyDueDay(typed), day) << typed;
}

// The helper is given 2025-12-01 as today. The range starts in the start month and ends in the
// following June, or at the year end if that comes sooner. With neither date it runs from October
// of today's year to July of the next.
TEST(MonthlyDialog, DefaultRangeEndsInJuneOrAtTheYearEnd)
{
    auto range = [](const std::string& start, const std::string& end) {
        auto r = defaultMonthRange(start, end, "2025-12-01");
        return r.start + " " + r.end;
    };
    EXPECT_EQ(range("2025-10-01", "2026-07-31"), "2025-10 2026-06");
    EXPECT_EQ(range("2025-10-01", "2026-05-31"), "2025-10 2026-05");
    EXPECT_EQ(range("2025-03-01", "2025-12-20"), "2025-03 2025-06") << "a year starting before July ends in its June";
    EXPECT_EQ(range("2025-10-01", ""), "2025-10 2026-06");
    EXPECT_EQ(range("", ""), "2025-10 2026-07");
}

// The chosen day is clamped to the month's length: 31 becomes 28 February 2026, 30 April and 29
// February 2028. Ids are taken in order from the list given.
TEST(MonthlyDialog, GeneratesOneTranchePerMonthOnTheChosenDay)
{
    auto plan = monthlyTranches("2026-01", "2026-04", 150000, 31, { "m1", "m2", "m3", "m4" });
    EXPECT_FALSE(plan.error);
    EXPECT_EQ(describe(plan.tranches),
        "Janvier 2026 150000 2026-01-31 | Février 2026 150000 2026-02-28 | Mars 2026 150000 2026-03-31 | "
        "Avril 2026 150000 2026-04-30");
    EXPECT_EQ(plan.tranches[1].id, "m2");
    EXPECT_EQ(monthlySummary(plan, 31), "Janvier 2026 à Avril 2026, échéance le 31 de chaque mois.");

    EXPECT_EQ(monthlyTranches("2028-02", "2028-02", 1000, 30, {}).tranches.front().dueDate, "2028-02-29");
    EXPECT_EQ(monthlyTranches("2025-11", "2026-02", 1000, 15, {}).tranches.back().label, "Février 2026");

    // A span of 36 months is cut to its first 24, so the plan ends in December 2026.
    auto long_ = monthlyTranches("2025-01", "2027-12", 1000, 15, {});
    EXPECT_EQ(long_.tranches.size(), 24u);
    EXPECT_EQ(long_.tranches.back().label, "Décembre 2026");

    auto reversed = monthlyTranches("2026-05", "2026-04", 1000, 15, {});
    EXPECT_EQ(reversed.error, "Le mois de fin doit suivre le mois de début.");
    EXPECT_TRUE(reversed.tranches.empty());
    // Missing months, a zero amount or an invalid month produce an empty plan with no error, and
    // its summary is empty; only a reversed range reports an error.
    for (auto [start, end, amount] : std::vector<std::tuple<std::string, std::string, std::int64_t>> {
             { "", "2026-04", 1000 }, { "2026-01", "", 1000 }, { "2026-01", "2026-04", 0 }, { "2026-13", "2027-01", 5 } }) {
        auto nothing = monthlyTranches(start, end, amount, 15, {});
        EXPECT_TRUE(nothing.tranches.empty() && !nothing.error) << start << " " << end << " " << amount;
        EXPECT_EQ(monthlySummary(nothing, 15), "");
    }
}

// The current year 2025–2026 with its classes 7e A (whose schedule the shared school writes), 7e B and the
// archived 8e A.
class FeeSchedules : public ::testing::Test, public support::StudentsSchool {
protected:
    // The schedule is saved directly, bypassing saveFeeSchedules and its checks. createdAt goes
    // into the record's unknown fields and is left out entirely when absent.
    FeeSchedule writeSchedule(const std::string& id, const std::string& classId, std::optional<std::string> createdAt,
        std::int64_t amount)
    {
        FeeSchedule schedule;
        schedule.id = id;
        schedule.yearId = "y25";
        schedule.classId = classId;
        if (createdAt)
            schedule.unknown["createdAt"] = *createdAt;
        schedule.tranches = { tranche("Tranche 1", amount, "2025-10-15", "t1") };
        return saveRecord(ctx, schedule);
    }

    // This returns every schedule of the class in y25, whereas chosen returns only the one the
    // lookup picks.
    std::vector<FeeSchedule> stored(const std::string& classId)
    {
        ReadTx read(*school.store);
        return selectRecords<FeeSchedule>(read, Query {}.eq("yearId", "y25").eq("classId", classId));
    }

    // This is the single schedule that scheduleOfClass resolves for the class in y25, or nothing.
    std::optional<FeeSchedule> chosen(const std::string& classId)
    {
        ReadTx read(*school.store);
        return scheduleOfClass(read, "y25", classId);
    }
};

// The oldest createdAt wins; on equal instants the smallest id breaks the tie. schedulesOfYear
// must resolve the same way, and fs-7a is the schedule the shared school writes for 7e A.
TEST_F(FeeSchedules, TwoSchedulesOfOneClassResolveTheSameWayEverywhere)
{
    writeSchedule("zz", "c7b", "2025-09-01T08:00:00.000Z", 1000);
    writeSchedule("aa", "c7b", "2025-09-02T08:00:00.000Z", 2000);
    EXPECT_EQ(chosen("c7b")->id, "zz") << "the oldest wins over the smallest id";
    writeSchedule("bb", "c7b", "2025-09-01T08:00:00.000Z", 3000);
    EXPECT_EQ(chosen("c7b")->id, "bb") << "same instant: the smallest id";
    {
        ReadTx read(*school.store);
        EXPECT_EQ(schedulesOfYear(read, "y25").at("c7b").id, "bb");
        EXPECT_EQ(schedulesOfYear(read, "y25").at("c7a").id, "fs-7a");
    }
    EXPECT_FALSE(chosen("c6a")) << "6e A belongs to the other year";

    // The editor writes into the schedule every workstation reads, never a third one.
    ctx.actor.role = "comptable";
    saveFeeSchedules(ctx, "y25", { { "c7b", { tranche("Tranche 1", 5000, "2025-10-15", "t1") } } });
    // Three records remain, which shows the save updated bb in place instead of adding a record.
    EXPECT_EQ(stored("c7b").size(), 3u);
    EXPECT_EQ(chosen("c7b")->id, "bb");
    EXPECT_EQ(chosen("c7b")->tranches.front().amount, 5000);
}

// Only 7e B differs from what is stored, so only it is written and named. 7e A keeps version 1.
TEST_F(FeeSchedules, SavesOnlyTheChangedClassesWithOneAuditEntry)
{
    ctx.actor.role = "comptable";
    auto sevenA = chosen("c7a")->tranches;
    std::vector<FeeTranche> sevenB { tranche("Tranche 1", 300000, "2025-10-15"), tranche("Tranche 2", 200000, "2026-01-15") };
    auto written = saveFeeSchedules(ctx, "y25", { { "c7a", sevenA }, { "c7b", sevenB } });
    EXPECT_EQ(written, std::vector<std::string> { "7e B" });

    auto created = stored("c7b");
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(describe(created[0].tranches), "Tranche 1 300000 2025-10-15 | Tranche 2 200000 2026-01-15");
    // A newly created schedule gets its createdAt from the fixture clock, and later updates keep
    // it.
    EXPECT_EQ(scheduleCreatedAt(created[0]), "2026-03-09T09:41:00.000Z");
    EXPECT_EQ(stored("c7a")[0].meta.version, 1) << "an unchanged class is not rewritten";

    // The clock is moved forward one minute so the two audit entries get distinct times and can be
    // sorted.
    school.realClock.advance(60000);
    sevenA[1].amount = 60000;
    sevenB[0].label = "Inscription";
    // The classes are passed as 7e B then 7e A, yet the names come back as 7e A, 7e B, so the
    // returned order does not follow the input.
    EXPECT_EQ(saveFeeSchedules(ctx, "y25", { { "c7b", sevenB }, { "c7a", sevenA } }),
        (std::vector<std::string> { "7e A", "7e B" }));
    EXPECT_EQ(stored("c7b")[0].id, created[0].id) << "updated in place";
    EXPECT_EQ(scheduleCreatedAt(stored("c7b")[0]), scheduleCreatedAt(created[0]));
    EXPECT_EQ(stored("c7a")[0].tranches[1].amount, 60000);

    auto entries = audits("settings.fees_update");
    ASSERT_EQ(entries.size(), 2u);
    std::sort(entries.begin(), entries.end(), [](const AuditEntry& a, const AuditEntry& b) { return a.at < b.at; });
    EXPECT_EQ(entries[0].summary, "Échéanciers modifiés : 7e B");
    EXPECT_EQ(entries[1].summary, "Échéanciers modifiés : 7e A, 7e B");
    EXPECT_EQ(entries[1].entity + " " + entries[1].entityId, "settings fees");

    // Saving the same tranches again changes nothing, so the call returns no class and writes no
    // audit entry.
    EXPECT_TRUE(saveFeeSchedules(ctx, "y25", { { "c7b", sevenB } }).empty());
    EXPECT_EQ(audits("settings.fees_update").size(), 2u) << "nothing changed, nothing written";
}

// Every class is validated before anything is written. Each invalid class adds one problem, what()
// carries the first message, and the valid 7e B is not saved either.
TEST_F(FeeSchedules, RefusesInvalidCopiesWithoutWritingAnything)
{
    ctx.actor.role = "comptable";
    std::vector<FeeTranche> good { tranche("Tranche 1", 300000, "2025-10-15") };
    // Each tranche is checked whole before the next: the first one's amount is reported before the second's label.
    std::vector<FeeTranche> bad { tranche("Tranche 1", 0, "2025-10-15"), tranche("", 5, "2025-12-01") };
    try {
        saveFeeSchedules(ctx, "y25", { { "c7b", good }, { "c7a", bad }, { "c8x", {} } });
        FAIL() << "no refusal";
    } catch (const ScheduleErrors& e) {
        EXPECT_STREQ(e.what(), "Tranche 1 : montant invalide.");
        ASSERT_EQ(e.problems.size(), 2u);
        EXPECT_EQ(e.problems[0].classId + " " + e.problems[0].message, "c7a Tranche 1 : montant invalide.");
        EXPECT_EQ(e.problems[1].classId + " " + e.problems[1].message, "c8x Ajoutez au moins une tranche.");
    }
    EXPECT_TRUE(stored("c7b").empty());
    EXPECT_TRUE(audits("settings.fees_update").empty());

    // 6e A belongs to the other year, so it is not found under y25.
    EXPECT_EQ(support::refusal([&] { saveFeeSchedules(ctx, "y25", { { "c6a", good } }); }), "Classe introuvable.")
        << "a class of another year";
}

// Each allowed role raises the amount by one before saving, so every save is a real change and
// returns 7e B.
TEST_F(FeeSchedules, OnlyHoldersOfFeesEditSaveSchedules)
{
    std::vector<FeeTranche> good { tranche("Tranche 1", 300000, "2025-10-15") };
    for (std::string role : { "secretaire", "enseignant", "surveillant", "censeur" }) {
        ctx.actor.role = role;
        EXPECT_EQ(support::refusal([&] { saveFeeSchedules(ctx, "y25", { { "c7b", good } }); }),
            "Vous n'avez pas les droits pour cette action.")
            << role;
    }
    EXPECT_TRUE(stored("c7b").empty());
    for (std::string role : { "fondateur", "comptable", "directeur" }) {
        ctx.actor.role = role;
        good[0].amount += 1;
        EXPECT_EQ(saveFeeSchedules(ctx, "y25", { { "c7b", good } }), std::vector<std::string> { "7e B" }) << role;
    }
}

// The copy moves each due date one year later: 2023-10-15 becomes 2024-10-15, 2026-03-31 becomes
// 2027-03-31, and 2024-02-29 is clamped to 2025-02-28.
TEST_F(FeeSchedules, ACopiedYearMovesDueDatesOneYearLater)
{
    std::vector<FeeTranche> tranches { tranche("Tranche 1", 1000, "2025-10-15", "a"),
        tranche("Tranche 2", 1000, "2026-02-28", "b"), tranche("Tranche 3", 1000, "2026-03-31", "c") };
    ctx.actor.role = "comptable";
    saveFeeSchedules(ctx, "y25", { { "c7a", tranches } });
    ctx.actor.role = "directeur";
    {
        // A leap-year tranche is written as it would have been in 2027–2028.
        auto schedule = *chosen("c7a");
        schedule.tranches[1].dueDate = "2024-02-29";
        schedule.tranches[0].dueDate = "2023-10-15";
        saveRecord(ctx, schedule);
    }
    // The proposal is read inside its own transaction, which is closed before createYear writes.
    YearProposal proposal;
    {
        ReadTx read(*school.store);
        proposal = proposeNewYear(read, "2026-03-09");
    }
    createYear(ctx, proposal.year);
    ReadTx read(*school.store);
    auto years = selectRecords<SchoolYear>(read, Query {}.eq("current", true));
    // After the copy exactly one year is current, and it is the one that received the copied
    // schedule.
    ASSERT_EQ(years.size(), 1u);
    auto copies = findRecords<FeeSchedule>(read, "yearId", years[0].id);
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(describe(copies[0].tranches), "Tranche 1 1000 2024-10-15 | Tranche 2 1000 2025-02-28 | Tranche 3 1000 2027-03-31");
    EXPECT_EQ(*copies[0].tranches[1].id, "b") << "tranche ids survive the copy";
}

}
