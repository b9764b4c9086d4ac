/*
 * Checks how a student's fee account is worked out from a schedule of tranches and a list of
 * ledger entries. Small builders make tranches, plain collections, allocated receipts, reversals
 * and entries of a given kind, all for student s1 in year y25. describe and totals flatten a
 * position into one string, so each case compares a single line. Most tests run a table of cases
 * through check, which adds an optional percentage discount before calling computeAccountPosition.
 * Later tests cover allocation corrections, the proposed split of a new collection, its validation
 * and preview, the advance sentences, and the store-backed loaders over a shared school.
 */
#include "core/store.h"
#include "finance/account_position.h"
#include "tests/students/students_school.h"

#include <gtest/gtest.h>

using namespace moranda;

namespace {

// FeeTranche fields in order: id, label, amount, due date as ISO text, and empty extra data.
FeeTranche tranche(const std::string& id, const std::string& label, std::int64_t amount, const std::string& dueDate)
{
    return { id, label, amount, dueDate, Json() };
}

// Three instalments of 100 000 GNF due 15 October, 15 January and 15 March.
std::vector<FeeTranche> threeTranches()
{
    return { tranche("t1", "Tranche 1", 100000, "2025-10-15"), tranche("t2", "Tranche 2", 100000, "2026-01-15"),
        tranche("t3", "Tranche 3", 100000, "2026-03-15") };
}

// October 2025 to June 2026 at 50 000 GNF, due the 5th.
std::vector<FeeTranche> nineMonths()
{
    const char* names[] { "Octobre 2025", "Novembre 2025", "Décembre 2025", "Janvier 2026", "Février 2026", "Mars 2026",
        "Avril 2026", "Mai 2026", "Juin 2026" };
    const char* dates[] { "2025-10-05", "2025-11-05", "2025-12-05", "2026-01-05", "2026-02-05", "2026-03-05",
        "2026-04-05", "2026-05-05", "2026-06-05" };
    std::vector<FeeTranche> out;
    // Ids run m1 to m9, each matching the name and date at the same index.
    for (int k = 0; k < 9; ++k)
        out.push_back(tranche("m" + std::to_string(k + 1), names[k], 50000, dates[k]));
    return out;
}

// Every entry is cash at poste P1 and reuses its id as receipt number, so the receipt lists
// printed by describe show these ids.
PaymentEntry entry(const std::string& id, std::int64_t amount, const std::string& date, const std::string& time = "10:00")
{
    PaymentEntry e;
    e.id = id;
    e.receiptNo = id;
    e.amount = amount;
    e.date = date;
    e.time = time;
    e.studentId = "s1";
    e.yearId = "y25";
    e.mode = "especes";
    e.posteCode = "P1";
    return e;
}

// emplace makes the allocation present even when the list is empty. Each line names its tranche by
// id and reuses the id as label.
PaymentEntry allocated(const std::string& id, std::int64_t amount, const std::string& date,
    std::vector<std::pair<std::string, std::int64_t>> lines)
{
    auto e = entry(id, amount, date);
    e.allocation.emplace();
    for (const auto& [trancheId, share] : lines)
        e.allocation->push_back({ trancheId, trancheId, share, Json() });
    return e;
}

// The reversal carries the negated amount, points back through reversalOf and keeps the original
// kind. Its 16:00 time sorts it after same-day entries made at the default 10:00.
PaymentEntry reversal(const std::string& id, const PaymentEntry& of, const std::string& date)
{
    auto e = entry(id, -of.amount, date, "16:00");
    e.reversalOf = of.id;
    e.kind = of.kind;
    return e;
}

// kind marks entries that are not plain collections, such as remboursement, report_entrant or
// report_sortant; the caller chooses the sign of the amount.
PaymentEntry ofKind(const std::string& id, const std::string& kind, std::int64_t amount, const std::string& date)
{
    auto e = entry(id, amount, date);
    e.kind = kind;
    return e;
}

// "paid/remaining state [receipts] paidOn" per tranche, joined with " | ".
std::string describe(const AccountPosition& position)
{
    std::string out;
    for (const auto& t : position.tranches) {
        out += out.empty() ? "" : " | ";
        out += std::to_string(t.paid) + "/" + std::to_string(t.remaining) + " " + std::string(trancheStateKey(t.state));
        // Days late are printed only when non-zero, and paidOn only for a tranche that was
        // completed.
        if (t.daysLate)
            out += "+" + std::to_string(t.daysLate) + "j";
        out += " [";
        for (std::size_t k = 0; k < t.receipts.size(); ++k)
            out += (k ? "," : "") + t.receipts[k];
        out += "]";
        if (t.paidOn)
            out += " " + *t.paidOn;
    }
    return out;
}

std::string totals(const AccountPosition& p)
{
    // next is the index of the first tranche not fully paid, shown as - when there is none. The
    // paid count is the text from paidTranchesText, with a decimal comma.
    return "net " + std::to_string(p.net) + " paid " + std::to_string(p.paid) + " remaining "
        + std::to_string(p.remaining) + " overdue " + std::to_string(p.overdueAmount) + "/"
        + std::to_string(p.overdueDays) + "j due " + std::to_string(p.dueToDate) + " upcoming "
        + std::to_string(p.upcomingAmount) + " overpaid " + std::to_string(p.overpaid) + " "
        + std::string(accountStatusKey(p.status)) + " " + paidTranchesText(p) + " next "
        + (p.next ? std::to_string(*p.next) : "-");
}

std::string describe(const std::vector<AllocationLine>& lines)
{
    std::string out;
    for (const auto& line : lines)
        out += (out.empty() ? "" : " ") + line.trancheId + "=" + std::to_string(line.amount);
    return out;
}

struct PositionCase {
    std::string name;
    std::vector<FeeTranche> tranches;
    std::vector<PaymentEntry> payments;
    std::string today;
    std::string tranchesWanted;
    std::string totalsWanted;
    std::optional<std::int64_t> percent = std::nullopt;
};

// A percent becomes a discount of kind autre that lowers each tranche, as the 10 % and 100 % cases
// show. Each failure is tagged with the case name.
void check(const PositionCase& c)
{
    std::optional<StudentDiscount> discount;
    if (c.percent)
        discount = StudentDiscount { "autre", *c.percent, "Réduction", Json() };
    auto position = computeAccountPosition(c.tranches, c.payments, c.today, discount);
    EXPECT_EQ(describe(position), c.tranchesWanted) << c.name;
    EXPECT_EQ(totals(position), c.totalsWanted) << c.name;
}

TEST(AccountPosition, WithoutEntriesFollowsTheDueDates)
{
    // Status reads du while something remains but nothing is overdue, en_retard once an unpaid
    // tranche is due, and a_jour when nothing remains. In the leap-day case, 2025-10-15 to
    // 2028-03-01 is 365 + 365 + 138 = 868 days, and overdueDays takes that oldest delay.
    const std::vector<PositionCase> cases {
        { "before the first due date", threeTranches(), {}, "2025-10-14",
            "0/100000 a_echoir [] | 0/100000 a_echoir [] | 0/100000 a_echoir []",
            "net 300000 paid 0 remaining 300000 overdue 0/0j due 0 upcoming 300000 overpaid 0 du 0 next 0" },
        { "the due day itself is due, zero days late", threeTranches(), {}, "2025-10-15",
            "0/100000 en_retard [] | 0/100000 a_echoir [] | 0/100000 a_echoir []",
            "net 300000 paid 0 remaining 300000 overdue 100000/0j due 100000 upcoming 200000 overpaid 0 en_retard 0 next 0" },
        { "days counted on calendar dates across the leap day", threeTranches(), {}, "2028-03-01",
            "0/100000 en_retard+868j [] | 0/100000 en_retard+776j [] | 0/100000 en_retard+717j []",
            "net 300000 paid 0 remaining 300000 overdue 300000/868j due 300000 upcoming 0 overpaid 0 en_retard 0 next 0" },
        { "a full discount owes nothing", threeTranches(), {}, "2026-03-09",
            "0/0 payee [] | 0/0 payee [] | 0/0 payee []",
            "net 0 paid 0 remaining 0 overdue 0/0j due 0 upcoming 0 overpaid 0 a_jour 3 next -", 100 },
        { "no tranche", {}, {}, "2026-03-09", "",
            "net 0 paid 0 remaining 0 overdue 0/0j due 0 upcoming 0 overpaid 0 a_jour 0 next -" },
    };
    for (const auto& c : cases)
        check(c);
}

TEST(AccountPosition, UnallocatedEntriesFillTheTranchesInOrder)
{
    // In the reversal case the running sum reaches 150 000. The -100 000 reversal then removes 50
    // 000 from Tranche 2 and 50 000 from Tranche 1, last tranche first, and R1 and R2 stay in the
    // receipt lists although Tranche 2 ends at zero.
    auto r1 = entry("R1", 100000, "2025-10-10");
    // In the refund case R1's 250 000 fills 100 000 + 100 000 + 50 000. The -120 000 refund takes
    // the 50 000 of Tranche 3 and 70 000 of Tranche 2, leaving 30 000 there. A partial tranche not
    // yet due reads partielle, while one already due reads en_retard.
    auto r2 = entry("R2", 50000, "2025-11-02");
    // Entries are ordered by date, then time, then receipt number before filling, so R2, listed
    // first, still lands after R1. In the first case R2 pays half of Tranche 2, due 2026-01-15 and
    // thus 16 + 28 + 9 = 53 days late on 2026-03-09. Any partly paid tranche counts as a half in
    // the paid count, giving 1,5. due sums the amounts of tranches due by today, and upcoming sums
    // the remaining of the others.
    const std::vector<PositionCase> cases {
        { "a collection and a half", threeTranches(), { r2, r1 }, "2026-03-09",
            "100000/0 payee [R1] 2025-10-10 | 50000/50000 en_retard+53j [R2] | 0/100000 a_echoir []",
            "net 300000 paid 150000 remaining 150000 overdue 50000/53j due 200000 upcoming 100000 overpaid 0 en_retard 1,5 next 1" },
        { "a reversal empties from the last tranche; the receipts stay", { threeTranches()[0], threeTranches()[1] },
            { r1, r2, reversal("C1", r1, "2025-11-03") }, "2025-12-01",
            "50000/50000 en_retard+47j [R1] | 0/100000 a_echoir [R2]",
            "net 200000 paid 50000 remaining 150000 overdue 50000/47j due 100000 upcoming 100000 overpaid 0 en_retard 0,5 next 0" },
        { "a refund lowers the running sum", threeTranches(),
            { entry("R1", 250000, "2025-10-10"), ofKind("RB", "remboursement", -120000, "2025-12-01") }, "2025-12-02",
            "100000/0 payee [R1] 2025-10-10 | 30000/70000 partielle [R1] | 0/100000 a_echoir [R1]",
            "net 300000 paid 130000 remaining 170000 overdue 0/0j due 100000 upcoming 170000 overpaid 0 du 1,5 next 1" },
        { "a carry-in counts like a collection, a carry-out like a refund", threeTranches(),
            { ofKind("CI", "report_entrant", 120000, "2025-09-20"), entry("R1", 100000, "2025-10-10"),
                ofKind("CO", "report_sortant", -20000, "2025-10-11") },
            "2026-01-15",
            "100000/0 payee [CI] 2025-09-20 | 100000/0 payee [CI,R1] 2025-10-10 | 0/100000 a_echoir [R1]",
            "net 300000 paid 200000 remaining 100000 overdue 0/0j due 200000 upcoming 100000 overpaid 0 du 2 next 2" },
        { "more than the net is overpaid, never shown on the tranches", threeTranches(),
            { entry("R1", 250000, "2025-10-10"), entry("R2", 100000, "2025-10-11") }, "2026-03-09",
            "100000/0 payee [R1] 2025-10-10 | 100000/0 payee [R1] 2025-10-10 | 100000/0 payee [R1,R2] 2025-10-11",
            "net 300000 paid 350000 remaining 0 overdue 0/0j due 200000 upcoming 0 overpaid 50000 a_jour 3 next -" },
        { "same date and time: the receipt number decides", threeTranches(),
            { entry("B2", 150000, "2025-10-10"), entry("A1", 100000, "2025-10-10") }, "2025-10-10",
            "100000/0 payee [A1] 2025-10-10 | 100000/0 payee [B2] 2025-10-10 | 50000/50000 partielle [B2]",
            "net 300000 paid 250000 remaining 50000 overdue 0/0j due 0 upcoming 50000 overpaid 0 du 2,5 next 2" },
        { "the discount applies to each tranche", threeTranches(), { entry("R1", 90000, "2025-10-10") }, "2025-10-20",
            "90000/0 payee [R1] 2025-10-10 | 0/90000 a_echoir [] | 0/90000 a_echoir []",
            "net 270000 paid 90000 remaining 180000 overdue 0/0j due 90000 upcoming 180000 overpaid 0 du 1 next 1", 10 },
    };
    // In the carry-in case, CI's 120 000 covers Tranche 1 and 20 000 of Tranche 2. R1 completes
    // Tranche 2, whose paidOn becomes R1's date, and spills 20 000 into Tranche 3, which the -20
    // 000 carry-out removes. Money past the net goes to overpaid: 350 000 against 300 000 leaves
    // 50 000.
    for (const auto& c : cases)
        check(c);
}

TEST(AccountPosition, AllocatedReceiptsFillTheTranchesTheyName)
{
    // A1 puts its whole 100 000 on Tranche 3, leaving the due Tranche 1 unpaid and 17 days late on
    // 2025-11-01.
    auto a1 = allocated("A1", 100000, "2025-10-10", { { "t3", 100000 } });
    // Allocated lines fill their own tranche first, and unallocated money fills the others in
    // schedule order. A line naming an absent tranche, or the part a tranche cannot take, follows
    // that same order: 220 000 named on Tranche 2 gives it 100 000, then 100 000 to Tranche 1 and
    // 20 000 to Tranche 3. A reversed allocated receipt drops out together with its reversal.
    const std::vector<PositionCase> cases {
        { "an advance on the last tranche", threeTranches(), { a1 }, "2025-11-01",
            "0/100000 en_retard+17j [] | 0/100000 a_echoir [] | 100000/0 payee [A1] 2025-10-10",
            "net 300000 paid 100000 remaining 200000 overdue 100000/17j due 100000 upcoming 100000 overpaid 0 en_retard 1 next 0" },
        { "unallocated money fills around the allocated tranches", threeTranches(),
            { a1, entry("R2", 150000, "2025-10-12") }, "2025-11-01",
            "100000/0 payee [R2] 2025-10-12 | 50000/50000 partielle [R2] | 100000/0 payee [A1] 2025-10-10",
            "net 300000 paid 250000 remaining 50000 overdue 0/0j due 100000 upcoming 50000 overpaid 0 du 2,5 next 1" },
        { "a line naming a deleted tranche becomes a leftover placed by the default order", threeTranches(),
            { allocated("A1", 150000, "2025-11-01", { { "t2", 50000 }, { "gone", 100000 } }) }, "2025-11-01",
            "100000/0 payee [A1] 2025-11-01 | 50000/50000 partielle [A1] | 0/100000 a_echoir []",
            "net 300000 paid 150000 remaining 150000 overdue 0/0j due 100000 upcoming 150000 overpaid 0 du 1,5 next 1" },
        { "more than the named tranche can take goes on by the default order", threeTranches(),
            { allocated("A1", 220000, "2025-10-01", { { "t2", 220000 } }) }, "2025-10-01",
            "100000/0 payee [A1] 2025-10-01 | 100000/0 payee [A1] 2025-10-01 | 20000/80000 partielle [A1]",
            "net 300000 paid 220000 remaining 80000 overdue 0/0j due 0 upcoming 80000 overpaid 0 du 2,5 next 2" },
        { "a reversed allocated receipt and its reversal both drop out", threeTranches(),
            { a1, reversal("C1", a1, "2025-10-11"), entry("R2", 50000, "2025-10-12") }, "2025-11-01",
            "50000/50000 en_retard+17j [R2] | 0/100000 a_echoir [] | 0/100000 a_echoir []",
            "net 300000 paid 50000 remaining 250000 overdue 50000/17j due 100000 upcoming 200000 overpaid 0 en_retard 0,5 next 0" },
        // The refund empties the tranches the running sum filled, then the cap brings the allocated tranche down
        // to the 50 000 GNF actually kept.
        { "the cap cuts what is shown down to the money kept, from the last tranche", threeTranches(),
            { a1, entry("R2", 100000, "2025-10-12"), ofKind("RB", "remboursement", -150000, "2025-10-20") }, "2025-11-01",
            "0/100000 en_retard+17j [R2] | 0/100000 a_echoir [] | 50000/50000 partielle [A1]",
            "net 300000 paid 50000 remaining 250000 overdue 100000/17j due 100000 upcoming 150000 overpaid 0 en_retard 0,5 next 0" },
    };
    // In the cap case, R2 fills Tranche 1 and the -150 000 refund empties it. The money kept is
    // 100 000 + 100 000 - 150 000 = 50 000, so Tranche 3 shows 50 000 of A1's 100 000.
    for (const auto& c : cases)
        check(c);
}

TEST(AccountPosition, PaidTranchesReadWithADecimalComma)
{
    AccountPosition position;
    // paidHalfTranches counts halves: an even count prints as a whole number and an odd one gets
    // ,5, so 3 halves read 1,5 and 18 read 9.
    for (auto [halves, text] : std::vector<std::pair<std::int64_t, std::string>> { { 0, "0" }, { 1, "0,5" }, { 3, "1,5" }, { 18, "9" } }) {
        position.paidHalfTranches = halves;
        EXPECT_EQ(paidTranchesText(position), text);
    }
}

TEST(AccountPosition, CountsDaysOnCalendarDates)
{
    // The cases cross late-March and late-October weekends, a leap day and a year end, each
    // counted in calendar days. A start after the end gives a negative count, and an empty start
    // gives 0.
    const std::vector<std::tuple<std::string, std::string, std::int64_t>> cases { { "2026-03-08", "2026-03-09", 1 },
        { "2026-03-09", "2026-03-09", 0 }, { "2026-03-28", "2026-03-30", 2 }, { "2025-10-25", "2025-10-27", 2 },
        { "2024-02-28", "2024-03-01", 2 }, { "2025-12-31", "2026-01-01", 1 }, { "2026-03-10", "2026-03-09", -1 },
        { "", "2026-03-09", 0 } };
    for (const auto& [from, to, days] : cases)
        EXPECT_EQ(daysFromTo(from, to), days) << from << " → " << to;
}

TEST(AllocationCorrections, TheLatestValidCorrectionReplacesTheAllocation)
{
    auto payment = allocated("P1", 100000, "2025-11-02", { { "t1", 100000 } });
    // Builds a correction of P1 dated on the payment's own day at poste P1; the tests below then
    // change one field at a time.
    auto correction = [](const std::string& id, const std::string& time, std::vector<AllocationLine> lines) {
        PaymentAllocation c;
        c.id = id;
        c.paymentId = "P1";
        c.lines = std::move(lines);
        c.date = "2025-11-02";
        c.time = time;
        c.posteCode = "P1";
        return c;
    };
    auto good = correction("c1", "11:00", { { "t2", "Tranche 2", 60000, {} }, { "t3", "Tranche 3", 40000, {} } });
    auto later = correction("c2", "12:00", { { "t3", "Tranche 3", 100000, {} } });
    // Lines of 90 000 against a 100 000 payment do not add up to its amount.
    auto wrongSum = correction("c3", "13:00", { { "t1", "Tranche 1", 90000, {} } });
    auto otherDay = correction("c4", "14:00", { { "t2", "Tranche 2", 100000, {} } });
    otherDay.date = "2025-11-03";
    auto otherPoste = correction("c5", "15:00", { { "t2", "Tranche 2", 100000, {} } });
    otherPoste.posteCode = "P2";
    auto missing = correction("c6", "16:00", { { "t2", "Tranche 2", 100000, {} } });
    missing.paymentId = "P9";

    // c4 to c6 are later than c2 yet lose, because each differs from the payment in date, poste or
    // payment id. c3's lines total only 90 000. Of the valid c1 and c2, the later time wins
    // whatever the input order, and the payment records the correction's date.
    auto result = applyAllocationCorrections({ payment }, { later, good, wrongSum, otherDay, otherPoste, missing });
    ASSERT_EQ(result.size(), 1u);
    EXPECT_EQ(describe(*result[0].allocation), "t3=100000") << "sorted by time, the later one wins";
    EXPECT_EQ(result[0].allocationCorrectedOn, "2025-11-02");

    // A refund sharing the id P1 keeps no allocation and gets no correction date.
    auto refund = ofKind("P1", "remboursement", 100000, "2025-11-02");
    auto untouched = applyAllocationCorrections({ refund }, { good });
    EXPECT_FALSE(untouched[0].allocation) << "only collections are corrected";
    EXPECT_FALSE(untouched[0].allocationCorrectedOn);

    // With the corrected allocation, P1 pays Tranche 3, and Tranche 1 is 18 days late on
    // 2025-11-02.
    auto position = computeAccountPosition(threeTranches(), result, "2025-11-02");
    EXPECT_EQ(describe(position), "0/100000 en_retard+18j [] | 0/100000 a_echoir [] | 100000/0 payee [P1] 2025-11-02");
}

TEST(EffectivePayments, DropsReversalsAndWhatTheyReversed)
{
    // effectivePayments removes both the reversal C1 and the R1 it reverses, keeping only R2.
    auto r1 = entry("R1", 100000, "2025-10-10");
    auto r2 = entry("R2", 50000, "2025-10-11");
    auto kept = effectivePayments({ r1, r2, reversal("C1", r1, "2025-10-12") });
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].id, "R2");
}

// Tranche positions as of 2025-11-20 by default, used as input to the proposal, choice and
// validation helpers.
std::vector<TranchePosition> positionsOf(const std::vector<FeeTranche>& tranches,
    const std::vector<PaymentEntry>& payments = {}, const std::string& today = "2025-11-20")
{
    return computeAccountPosition(tranches, payments, today).tranches;
}

TEST(ProposeAllocation, FillsWhatIsDueThenTheSurplusByItsRule)
{
    auto four = threeTranches();
    four.push_back(tranche("t4", "Tranche 4", 100000, "2026-05-15"));
    auto mixed = nineMonths();
    mixed.insert(mixed.begin() + 3, tranche("ex", "Examen", 30000, "2026-01-20"));
    mixed.push_back(tranche("fin", "Frais de fin d'année", 40000, "2026-06-30"));
    std::vector<FeeTranche> othersFirst { tranche("ins", "Inscription", 20000, "2025-10-01"),
        tranche("a", "Frais A", 10000, "2026-01-10"), tranche("b", "Frais B", 10000, "2026-02-10"),
        tranche("c", "Frais C", 10000, "2026-03-10"), tranche("m4", "Avril 2026", 50000, "2026-04-05"),
        tranche("m5", "Mai 2026", 50000, "2026-05-05") };
    struct Case {
        std::string name;
        std::vector<TranchePosition> tranches;
        std::int64_t amount;
        std::string date;
        std::optional<AdvanceMode> mode;
        std::string wanted;
    };
    // What is due means instalments due by the date or, for months, every month up to the date's
    // month. For instalments the next instalment joins it, and so does a non-monthly tranche next
    // in the list. The surplus goes by mode: MoisSuivant in list order, FinAnnee from the last
    // tranche back. In mixed schedules the group of the first surplus tranche is filled first: in
    // the othersFirst case, ins 20 000 is due, a 10 000 comes next, then c and b from the last,
    // then m4 and m5, 140 000 in all.
    const std::vector<Case> cases {
        { "the due tranche and the next instalment first", positionsOf(threeTranches()), 250000, "2025-11-01",
            std::nullopt, "t1=100000 t2=100000 t3=50000" },
        { "instalments: the surplus from the last one", positionsOf(four), 350000, "2025-11-01", std::nullopt,
            "t1=100000 t2=100000 t4=100000 t3=50000" },
        { "instalments, next month first", positionsOf(four), 350000, "2025-11-01", AdvanceMode::MoisSuivant,
            "t1=100000 t2=100000 t3=100000 t4=50000" },
        { "instalments, end of year first", positionsOf(four), 350000, "2025-11-01", AdvanceMode::FinAnnee,
            "t1=100000 t2=100000 t4=100000 t3=50000" },
        { "months: what is due by month, then the next months", positionsOf(nineMonths()), 180000, "2025-11-01",
            std::nullopt, "m1=50000 m2=50000 m3=50000 m4=30000" },
        { "months, end of year first", positionsOf(nineMonths()), 180000, "2025-11-01", AdvanceMode::FinAnnee,
            "m1=50000 m2=50000 m9=50000 m8=30000" },
        { "paid tranches are skipped", positionsOf(nineMonths(), { entry("R1", 75000, "2025-10-01") }), 60000,
            "2025-11-20", std::nullopt, "m2=25000 m3=35000" },
        { "mixed: the monthly group first when the first surplus tranche is monthly", positionsOf(mixed), 200000,
            "2025-11-01", std::nullopt, "m1=50000 m2=50000 m3=50000 m4=50000" },
        { "mixed, beyond the months: the other tranches from the last one", positionsOf(mixed), 500000, "2025-11-01",
            std::nullopt,
            "m1=50000 m2=50000 m3=50000 m4=50000 m5=50000 m6=50000 m7=50000 m8=50000 m9=50000 fin=40000 ex=10000" },
        { "a next instalment that is not monthly comes with what is due", positionsOf(mixed), 200000, "2025-12-10",
            std::nullopt, "m1=50000 m2=50000 m3=50000 ex=30000 m4=20000" },
        { "mixed: the other group first, from the last one, when the first surplus tranche is not monthly",
            positionsOf(othersFirst), 140000, "2025-11-01", std::nullopt,
            "ins=20000 a=10000 c=10000 b=10000 m4=50000 m5=40000" },
        { "an amount above everything stops at what is left", positionsOf(threeTranches()), 500000, "2025-11-01",
            std::nullopt, "t1=100000 t2=100000 t3=100000" },
        { "nothing to allocate", positionsOf(threeTranches()), 0, "2025-11-01", std::nullopt, "" },
    };
    // Paid tranches take nothing: after R1's 75 000 covers m1 and half of m2, 60 000 gives m2 its
    // remaining 25 000 and m3 35 000. The amount is capped at the total remaining, and zero yields
    // no lines.
    for (const auto& c : cases)
        EXPECT_EQ(describe(proposeAllocation(c.tranches, c.amount, c.date, c.mode)), c.wanted) << c.name;
}

TEST(ProposeAllocation, AsksWhereTheSurplusGoesOnlyWhenThereIsAChoice)
{
    auto four = threeTranches();
    four.push_back(tranche("t4", "Tranche 4", 100000, "2026-05-15"));
    // A choice is asked only when the amount exceeds what is due plus the next instalment and at
    // least two surplus tranches could take the rest. With four instalments that threshold is 200
    // 000; with nine months on 2025-11-01 it is the 100 000 of October and November.
    EXPECT_FALSE(needsAdvanceChoice(positionsOf(threeTranches()), 300000, "2025-11-01")) << "a single surplus tranche";
    EXPECT_TRUE(needsAdvanceChoice(positionsOf(four), 200001, "2025-11-01"));
    EXPECT_FALSE(needsAdvanceChoice(positionsOf(four), 200000, "2025-11-01")) << "no more than what is due";
    // Instalment schedules default to FinAnnee and monthly ones to MoisSuivant.
    EXPECT_EQ(defaultAdvanceMode(positionsOf(four), "2025-11-01"), AdvanceMode::FinAnnee);
    EXPECT_EQ(defaultAdvanceMode(positionsOf(nineMonths()), "2025-11-01"), AdvanceMode::MoisSuivant);
    EXPECT_TRUE(needsAdvanceChoice(positionsOf(nineMonths()), 100001, "2025-11-01"));
    EXPECT_FALSE(needsAdvanceChoice(positionsOf(nineMonths()), 100000, "2025-11-01"));
}

TEST(ValidateAllocation, ReportsTheFirstBrokenRule)
{
    // After R1's 130 000, Tranche 1 is paid, Tranche 2 has 70 000 left and Tranche 3 has 100 000.
    auto tranches = positionsOf(threeTranches(), { entry("R1", 130000, "2025-10-01") });
    auto line = [](const std::string& id, std::int64_t amount) { return AllocationLine { id, id, amount, Json() }; };
    // Each failing case breaks one rule: an unknown tranche id, a tranche named twice, a
    // non-positive amount, more than a tranche's remaining (even 1 on the paid Tranche 1), or
    // lines whose sum differs from the collected amount, no lines at all included. A valid split
    // gives nullopt.
    const std::vector<std::tuple<std::vector<AllocationLine>, std::int64_t, std::optional<std::string>>> cases {
        { { line("t2", 70000), line("t3", 30000) }, 100000, std::nullopt },
        { { line("zz", 10) }, 10, "Cette tranche n’existe pas dans l’échéancier." },
        { { line("t2", 10), line("t2", 10) }, 20, "Tranche 2 : une seule ligne par tranche." },
        { { line("t3", 0) }, 0, "Tranche 3 : saisissez un montant positif." },
        { { line("t3", -5) }, -5, "Tranche 3 : saisissez un montant positif." },
        { { line("t2", 70001) }, 70001, "Tranche 2 : le montant dépasse le reste de la tranche." },
        { { line("t1", 1) }, 1, "Tranche 1 : le montant dépasse le reste de la tranche." },
        { { line("t2", 50000) }, 60000, "La répartition doit être égale au montant encaissé." },
        { {}, 5, "La répartition doit être égale au montant encaissé." },
    };
    for (const auto& [lines, amount, message] : cases)
        EXPECT_EQ(validateAllocation(lines, amount, tranches), message) << describe(lines);
}

TEST(AllocationPreview, ShowsWhatEachTrancheReachesAndTheNewRemaining)
{
    auto tranches = threeTranches();
    std::vector<PaymentEntry> payments { entry("R1", 130000, "2025-10-01") };
    auto position = computeAccountPosition(tranches, payments, "2025-11-20");
    // Tranche 1 is paid, so the 100 000 goes to Tranche 2's remaining 70 000 and then 30 000 to
    // Tranche 3, which is not yet due and so counts as advance. The new remaining is 170 000 - 100
    // 000 = 70 000.
    auto lines = proposeAllocation(position.tranches, 100000, "2025-11-20");
    EXPECT_EQ(describe(lines), "t2=70000 t3=30000");
    auto preview = allocationPreview(position, lines);
    EXPECT_EQ(preview.newRemaining, 70000);
    auto advance = provisionalAdvanceSentence(tranches, payments, "2025-11-20", 100000, lines, std::nullopt);
    // Amounts use a narrow no-break space between thousands and a no-break space before GNF.
    EXPECT_EQ(advance, "dont 30\u202F000\u00A0GNF d’avance sur Tranche 3");
    // Each imputed tranche shows the amount it reaches over its own amount. The advance sentence
    // follows when it is non-empty, then the new remaining with a note on the tranche state, or
    // Scolarité soldée when nothing remains.
    EXPECT_EQ(allocationPreviewText(preview, advance),
        "Imputation : Tranche 2 → 100\u202F000 / 100\u202F000 · Tranche 3 → 30\u202F000 / 100\u202F000 · dont "
        "30\u202F000\u00A0GNF d’avance sur Tranche 3 · Nouveau reste : 70\u202F000\u00A0GNF (Tranche 3 partiellement "
        "payée)");

    auto one = allocationPreview(position, { { "t2", "Tranche 2", 70000, {} } });
    EXPECT_EQ(allocationPreviewText(one, ""),
        "Imputation : Tranche 2 → 100\u202F000 / 100\u202F000 · Nouveau reste : 100\u202F000\u00A0GNF (Tranche 2 soldée)");
    auto all = allocationPreview(position, { { "t2", "Tranche 2", 70000, {} }, { "t3", "Tranche 3", 100000, {} } });
    EXPECT_EQ(allocationPreviewText(all, ""),
        "Imputation : Tranche 2 → 100\u202F000 / 100\u202F000 · Tranche 3 → 100\u202F000 / 100\u202F000 · Nouveau reste : "
        "0\u00A0GNF (Scolarité soldée)");
}

TEST(AdvancePart, NamesTheTranchesPaidAheadOfTime)
{
    auto months = nineMonths();
    // R1 pays October. R2 on 20 November pays November, which is due within its month, then
    // December and January in advance. R3 on 1 December finds January already paid and goes to
    // February.
    std::vector<PaymentEntry> payments { entry("R1", 50000, "2025-10-03"), entry("R2", 150000, "2025-11-20"),
        entry("R3", 40000, "2025-12-01") };
    EXPECT_EQ(advanceSentence(advancePart(months, payments, "R2")),
        "dont 100\u202F000\u00A0GNF d’avance sur Décembre 2025 et Janvier 2026")
        << "November is due by its month, December and January are ahead";
    EXPECT_EQ(advanceSentence(advancePart(months, payments, "R3")), "dont 40\u202F000\u00A0GNF d’avance sur Février 2026")
        << "January was already paid: the collection goes on February";
    EXPECT_TRUE(advancePart(months, payments, "R9").empty());

    auto refund = ofKind("RB", "remboursement", 30000, "2025-12-02");
    payments.push_back(refund);
    EXPECT_TRUE(advancePart(months, payments, "RB").empty()) << "an entry with a kind pays no advance";

    // Instalments: a tranche ahead of the first unpaid one and due after the date.
    auto three = threeTranches();
    // For instalments, a tranche counts as advance when it lies after the first unpaid one and
    // falls due after the payment date. Tranche 1 is only half paid here, so only Tranche 3's 100
    // 000 is advance.
    std::vector<PaymentEntry> early { allocated("A1", 150000, "2025-10-01", { { "t3", 100000 }, { "t1", 50000 } }) };
    EXPECT_EQ(advanceSentence(advancePart(three, early, "A1")), "dont 100\u202F000\u00A0GNF d’avance sur Tranche 3");
    std::vector<PaymentEntry> ahead { allocated("A1", 300000, "2025-10-01", { { "t3", 100000 }, { "t2", 100000 }, { "t1", 100000 } }) };
    EXPECT_EQ(advanceSentence(advancePart(three, ahead, "A1")),
        "dont 200\u202F000\u00A0GNF d’avance sur Tranche 3 et Tranche 2") << "in the order of the lines";
    // Without an allocation, the 300 000 fills Tranche 1 to 3 in order, and the 200 000 on Tranche
    // 2 and 3 is advance, listed in schedule order this time.
    auto first = advancePart(three, { entry("R1", 300000, "2025-10-01") }, "R1");
    EXPECT_EQ(advanceSentence(first), "dont 200\u202F000\u00A0GNF d’avance sur Tranche 2 et Tranche 3");

    auto reversed = entry("R1", 300000, "2025-10-01");
    // A receipt cancelled by a reversal yields no advance.
    EXPECT_TRUE(advancePart(three, { reversed, reversal("C1", reversed, "2025-10-01") }, "R1").empty());
    // Names are joined with commas and et before the last, and the amounts are summed: 1 + 2 + 3 =
    // 6.
    EXPECT_EQ(advanceSentence({ { "A", 1 }, { "B", 2 }, { "C", 3 } }), "dont 6\u00A0GNF d’avance sur A, B et C");
    EXPECT_EQ(advanceSentence({}), "");
}

TEST(NonRefundableAdvance, SumsWhatWasPaidOnTranchesDueLater)
{
    // R1's 250 000 covers Tranche 1, Tranche 2 and 50 000 of Tranche 3. On 2025-12-01 Tranche 2
    // and Tranche 3 both fall due later, so 100 000 + 50 000 = 150 000 is non-refundable. On
    // 2026-03-15 Tranche 3 is due that day, nothing is later, and the sentence is empty.
    auto position = computeAccountPosition(threeTranches(), { entry("R1", 250000, "2025-10-01") }, "2025-12-01");
    auto advance = nonRefundableAdvance(position, "2025-12-01");
    EXPECT_EQ(advance.amount, 150000);
    EXPECT_EQ(nonRefundableSentence(advance),
        "Avance non remboursable : 150\u202F000\u00A0GNF (Tranche 2, Tranche 3). Selon la règle de l’école, cette somme "
        "reste acquise.");
    EXPECT_EQ(nonRefundableSentence(nonRefundableAdvance(position, "2026-03-15")), "");
}

// The shared school's 7e A owes 100 000 + 50 000 GNF in 2025–2026; 7e B has no schedule.
class StudentPositions : public ::testing::Test, public support::StudentsSchool {
protected:
    // Stores the entry as Json in the payments collection through the shared school's context.
    void pay(const PaymentEntry& payment) { saveRecord(ctx, "payments", Json(payment)); }
};

TEST_F(StudentPositions, LoadsTheStudentsScheduleEntriesAndCorrections)
{
    // The 10 % discount turns 100 000 + 50 000 into 90 000 + 45 000, a net of 135 000.
    auto student = addStudent("s1", "DIALLO", "Awa", "c7a");
    student.discount = StudentDiscount { "fratrie", 10, "Remise fratrie −10 %", Json() };
    save(student);
    addStudent("s2", "BAH", "Ibrahima", "c7b");
    // P1 is allocated to t1, then correction c1 moves it to t2, so the position shows Tranche 2
    // paid. P2 belongs to year y24 and is left out.
    auto p1 = allocated("P1", 45000, "2025-10-10", { { "t1", 45000 } });
    pay(p1);
    auto other = entry("P2", 30000, "2024-10-10");
    other.yearId = "y24";
    pay(other);
    PaymentAllocation correction;
    correction.id = "c1";
    correction.paymentId = "P1";
    correction.lines = { { "t2", "Tranche 2", 45000, {} } };
    correction.reason = "Erreur de tranche";
    correction.date = "2025-10-10";
    correction.time = "11:00";
    correction.posteCode = "P1";
    saveRecord(ctx, correction);

    ReadTx read(*school.store);
    auto position = studentPosition(read, "s1", "y25", "2026-03-09");
    EXPECT_EQ(describe(position), "0/90000 en_retard+145j [] | 45000/0 payee [P1] 2025-10-10");
    EXPECT_EQ(position.net, 135000);
    // Passing P1 as the last argument leaves P1 out of the position, so both tranches come back
    // unpaid.
    EXPECT_EQ(describe(studentPosition(read, "s1", "y25", "2026-03-09", std::string("P1"))),
        "0/90000 en_retard+145j [] | 0/45000 en_retard+53j []");

    // An unknown student and a class with no schedule are each refused with a French message.
    EXPECT_EQ(support::refusal([&] { studentPosition(read, "zz", "y25", "2026-03-09"); }), "Élève introuvable.");
    EXPECT_EQ(support::refusal([&] { studentPosition(read, "s2", "y25", "2026-03-09"); }),
        "Aucun échéancier pour la classe de cette année : la situation de l’élève ne peut pas être calculée.");

    // studentAccount lists only the year's payments, with their correction date. For a class with
    // no schedule it still returns the class but no position.
    auto account = studentAccount(read, "s1", "y25", "2026-03-09");
    ASSERT_EQ(account.payments.size(), 1u);
    EXPECT_EQ(account.payments[0].allocationCorrectedOn, "2025-10-10");
    ASSERT_TRUE(account.position);
    EXPECT_EQ(account.position->remaining, 90000);
    auto none = studentAccount(read, "s2", "y25", "2026-03-09");
    EXPECT_FALSE(none.position);
    EXPECT_EQ(none.schoolClass->name, "7e B");
}

TEST_F(StudentPositions, YearPositionsCountTheYearsStudents)
{
    addStudent("s1", "DIALLO", "Awa", "c7a");
    addStudent("s2", "BAH", "Ibrahima", "c7b");
    // s3, archived with no past classes, and s4, transferred, are left out, as is s7 in 6e A.
    addStudent("s3", "CAMARA", "Fanta", "c7a", "archive");
    addStudent("s4", "SOW", "Mamadou", "c7a", "transfere");
    // s5 spent 2025–2026 in 7e A and is now in a class of another year, archived.
    auto promoted = addStudent("s5", "BARRY", "Oumou", "c6a", "archive");
    promoted.pastClassIds = std::vector<std::string> { "c7a" };
    save(promoted);
    // s6 was archived from 7e A but the class is listed among its past classes too.
    auto kept = addStudent("s6", "KOUROUMA", "Sékou", "c7a", "archive");
    kept.pastClassIds = std::vector<std::string> { "c7a" };
    save(kept);
    addStudent("s7", "TOURÉ", "Aïcha", "c6a");
    pay(entry("P1", 100000, "2025-10-10"));
    auto p2 = entry("P2", 20000, "2025-10-11");
    p2.studentId = "s5";
    pay(p2);

    ReadTx read(*school.store);
    // s5 appears under its past class c7a with its own 20 000 payment, owing 150 000 - 20 000 =
    // 130 000. s6 appears once, s2 has no schedule and shows -, and s1 owes 150 000 - 100 000 = 50
    // 000.
    auto rows = yearPositions(read, "y25", "2026-03-09");
    std::string seen;
    for (const auto& row : rows)
        seen += row.student.id + ":" + row.classId + ":" + std::to_string(row.payments.size()) + ":"
            + (row.position ? std::to_string(row.position->remaining) : "-") + " ";
    EXPECT_EQ(seen, "s1:c7a:1:50000 s2:c7b:0:- s5:c7a:1:130000 s6:c7a:0:150000 ");
}

}
