/*
 * Computes a student's fee position for a year from the fee tranches, the discount and the payment
 * entries, and provides the helpers that propose, validate, preview and describe how a collection
 * is split over tranches. computeAccountPosition is the core: it sorts entries by date, time and
 * receipt, places allocated collections on the tranches they name, spreads every other entry as a
 * running sum from the first tranche, places what allocations could not hold with
 * proposeAllocation, then trims tranches down to the money actually kept. The Reader-based
 * functions load a student's entries, overlay same-day corrections with
 * applyAllocationCorrections, sort them and call computeAccountPosition. advancePart runs it
 * twice, before and after one payment, to measure what that payment paid ahead of time.
 */
#include "finance/account_position.h"

#include "core/clock.h"
#include "core/format.h"
#include "core/record_codec.h"
#include "core/text.h"
#include "core/typed.h"
#include "finance/fee_schedules.h"
#include "structure/classes.h"
#include "students/students.h"

#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

namespace moranda {

// Each field is handed to the visitor under the key string given here, in this order.
template <class V> void visit(V& v, AllocationLine& r)
{
    v("trancheId", r.trancheId);
    v("label", r.label);
    v("amount", r.amount);
}
MORANDA_RECORD_CODEC(AllocationLine)

template <class V> void visit(V& v, PaymentEntry& r)
{
    // allocationCorrectedOn is not passed to the visitor, so it is never among the keys visited
    // and stays in memory only.
    v("id", r.id);
    v("receiptNo", r.receiptNo);
    v("studentId", r.studentId);
    v("yearId", r.yearId);
    v("amount", r.amount);
    v("mode", r.mode);
    v("reference", r.reference);
    v("paidBy", r.paidBy);
    v("date", r.date);
    v("time", r.time);
    v("cashierId", r.cashierId);
    v("posteCode", r.posteCode);
    v("observation", r.observation);
    v("allocation", r.allocation);
    v("kind", r.kind);
    v("reason", r.reason);
    v("carryId", r.carryId);
    v("carryYearId", r.carryYearId);
    v("reversalOf", r.reversalOf);
    v("reversalReason", r.reversalReason);
    v("receiptConflict", r.receiptConflict);
    v.meta(r.meta);
}
MORANDA_RECORD_CODEC(PaymentEntry)

template <class V> void visit(V& v, PaymentAllocation& r)
{
    v("id", r.id);
    v("paymentId", r.paymentId);
    v("lines", r.lines);
    v("reason", r.reason);
    v("date", r.date);
    v("time", r.time);
    v("posteCode", r.posteCode);
    v("authorId", r.authorId);
    v.meta(r.meta);
}
MORANDA_RECORD_CODEC(PaymentAllocation)

std::string paymentModeLabel(const std::string& mode)
{
    // Only these four stored words are translated; any other mode, including an empty one, is
    // returned unchanged.
    if (mode == "especes")
        return "Espèces";
    if (mode == "orange_money")
        return "Orange Money";
    if (mode == "mtn_momo")
        return "MTN MoMo";
    if (mode == "virement")
        return "Virement";
    return mode;
}

// The kind label comes first, then the reversal prefix is added. For example, a reversal of a
// refund has kind "remboursement" and reversalOf set, and reads "Contrepassation · remboursement";
// a reversal of a plain collection reads just "Contrepassation".
std::string paymentNatureLabel(const PaymentEntry& entry)
{
    std::string kind;
    if (entry.kind == "remboursement")
        kind = "Remboursement";
    else if (entry.kind == "report_sortant")
        kind = "Avance reportée (sortie)";
    else if (entry.kind == "report_entrant")
        kind = "Avance reportée (entrée)";
    if (!entry.reversalOf)
        return kind.empty() ? "Encaissement" : kind;
    return kind.empty() ? "Contrepassation" : "Contrepassation · " + text::lower(kind);
}

std::string_view trancheStateLabel(TrancheState state)
{
    // The switch covers every enumerator; the empty view after it is reached only for a value
    // outside the enum.
    switch (state) {
    case TrancheState::AEchoir:
        return "À échoir";
    case TrancheState::Partielle:
        return "Partielle";
    case TrancheState::EnRetard:
        return "En retard";
    case TrancheState::Payee:
        return "Payée";
    }
    return {};
}

std::string_view trancheStateKey(TrancheState state)
{
    switch (state) {
    case TrancheState::AEchoir:
        return "a_echoir";
    case TrancheState::Partielle:
        return "partielle";
    case TrancheState::EnRetard:
        return "en_retard";
    case TrancheState::Payee:
        return "payee";
    }
    return {};
}

std::string_view accountStatusLabel(AccountStatus status)
{
    switch (status) {
    case AccountStatus::AJour:
        return "À jour";
    case AccountStatus::Du:
        return "Dû";
    case AccountStatus::EnRetard:
        return "En retard";
    }
    return {};
}

std::string_view accountStatusKey(AccountStatus status)
{
    switch (status) {
    case AccountStatus::AJour:
        return "a_jour";
    case AccountStatus::Du:
        return "du";
    case AccountStatus::EnRetard:
        return "en_retard";
    }
    return {};
}

// Two half tranches make one tranche. For example, 5 half tranches give 5 / 2 = 2 and 5 % 2 = 1,
// so the text is "2,5"; 4 gives "2".
std::string paidTranchesText(const AccountPosition& position)
{
    std::string out = std::to_string(position.paidHalfTranches / 2);
    if (position.paidHalfTranches % 2)
        out += ",5";
    return out;
}

// An invalid date on either side gives 0 instead of failing, so callers always receive a number.
std::int64_t daysFromTo(const std::string& from, const std::string& to)
{
    if (!isValidDate(from) || !isValidDate(to))
        return 0;
    return daysBetween(from, to);
}

namespace {

    // Plain string concatenation, so entries order chronologically only as far as date and time
    // strings have a fixed width; the receipt number breaks ties within the same minute.
    std::string sortKey(const PaymentEntry& entry) { return entry.date + entry.time + entry.receiptNo; }

    // A collection has no kind and is not a reversal; refunds, carries and every reversal are
    // excluded.
    bool isCollection(const PaymentEntry& entry) { return !entry.kind && !entry.reversalOf; }

    bool hasAllocation(const PaymentEntry& entry) { return entry.allocation && !entry.allocation->empty(); }

    void addReceipt(TranchePosition& tranche, const std::string& receiptNo)
    {
        if (std::find(tranche.receipts.begin(), tranche.receipts.end(), receiptNo) == tranche.receipts.end())
            tranche.receipts.push_back(receiptNo);
    }

    // The first seven characters, "YYYY-MM": "2026-05-14" gives "2026-05".
    std::string_view monthOf(const std::string& date) { return std::string_view(date).substr(0, 7); }

    // A monthly tranche is in period for the whole of its month, so a tranche due on "2026-05-20"
    // is in period on "2026-05-01"; other tranches only once their full date is reached.
    bool inPeriod(const TranchePosition& tranche, const std::string& date)
    {
        return tranche.monthly ? monthOf(tranche.dueDate) <= monthOf(date) : tranche.dueDate <= date;
    }

    // The split of the tranches the allocation rules walk: what is due at the date (and the next instalment of
    // a non-monthly schedule), then the rest still to pay.
    struct AllocationGroups {
        std::vector<std::size_t> first;
        std::vector<std::size_t> surplus;
    };

    // Tranches in period go to first even when already paid, which proposeAllocation's give skips
    // since their share is 0. Among tranches not yet in period, only the first one with something
    // left counts as next, and only if it is not monthly. For example, with date "2025-11-10", T1
    // due "2025-10-01", and T2 and T3 non-monthly, unpaid and due later, first is {T1, T2} and
    // surplus is {T3}.
    AllocationGroups allocationGroups(const std::vector<TranchePosition>& tranches, const std::string& date)
    {
        AllocationGroups groups;
        // Set by the first out-of-period tranche with money left, monthly or not, so a monthly
        // tranche in front keeps any later non-monthly tranche out of first.
        bool nextTaken = false;
        for (std::size_t i = 0; i < tranches.size(); ++i) {
            const auto& tranche = tranches[i];
            if (inPeriod(tranche, date)) {
                groups.first.push_back(i);
            } else if (tranche.remaining > 0) {
                if (!nextTaken && !tranche.monthly)
                    groups.first.push_back(i);
                else
                    groups.surplus.push_back(i);
                nextTaken = true;
            }
        }
        return groups;
    }

}

// First collects the ids that some reversal names, then keeps only entries that are neither a
// reversal nor reversed, so each reversed pair disappears entirely.
std::vector<PaymentEntry> effectivePayments(const std::vector<PaymentEntry>& payments)
{
    std::unordered_set<std::string> reversed;
    for (const auto& entry : payments)
        if (entry.reversalOf)
            reversed.insert(*entry.reversalOf);
    std::vector<PaymentEntry> out;
    for (const auto& entry : payments)
        if (!entry.reversalOf && !reversed.contains(entry.id))
            out.push_back(entry);
    return out;
}

// With no corrections the entries are returned untouched. Otherwise the corrections are ordered by
// date, time, updatedAt and id, and each valid one overwrites the earlier choice for its payment,
// so the last valid correction in that order wins. Payments that have no valid correction keep
// their own allocation.
std::vector<PaymentEntry> applyAllocationCorrections(
    std::vector<PaymentEntry> payments, const std::vector<PaymentAllocation>& corrections)
{
    if (corrections.empty())
        return payments;
    std::vector<const PaymentAllocation*> ordered;
    for (const auto& correction : corrections)
        ordered.push_back(&correction);
    std::stable_sort(ordered.begin(), ordered.end(), [](const PaymentAllocation* a, const PaymentAllocation* b) {
        return a->date + a->time + a->meta.updatedAt + a->id < b->date + b->time + b->meta.updatedAt + b->id;
    });
    // emplace keeps the first index when two entries share an id.
    std::unordered_map<std::string, std::size_t> byId;
    for (std::size_t i = 0; i < payments.size(); ++i)
        byId.emplace(payments[i].id, i);
    std::unordered_map<std::size_t, const PaymentAllocation*> chosen;
    for (const auto* correction : ordered) {
        auto found = byId.find(correction->paymentId);
        if (found == byId.end())
            continue;
        const auto& payment = payments[found->second];
        // Only plain collections can be corrected, and only by a correction made on the payment's
        // own date at the same poste.
        if (payment.kind || payment.reversalOf || payment.date != correction->date
            || payment.posteCode != correction->posteCode)
            continue;
        std::int64_t sum = 0;
        for (const auto& line : correction->lines)
            sum = addMoney(sum, line.amount);
        // Lines must add up exactly to the payment amount, computed with addMoney.
        if (sum != payment.amount)
            continue;
        chosen[found->second] = correction;
    }
    // Each payment index appears once in chosen, so the iteration order of the unordered map does
    // not affect the result.
    for (const auto& [index, correction] : chosen) {
        payments[index].allocation = correction->lines;
        payments[index].allocationCorrectedOn = correction->date;
    }
    return payments;
}

AccountPosition computeAccountPosition(const std::vector<FeeTranche>& tranches,
    const std::vector<PaymentEntry>& payments, const std::string& today, const std::optional<StudentDiscount>& discount)
{
    AccountPosition position;
    // applyDiscount yields the gross, net and per-tranche discounted amounts; each tranche starts
    // with its full discounted amount remaining.
    auto amounts = applyDiscount(tranches, discount);
    position.gross = amounts.gross;
    position.net = amounts.net;
    position.discount = discount;
    auto& out = position.tranches;
    out.reserve(tranches.size());
    for (std::size_t i = 0; i < tranches.size(); ++i) {
        TranchePosition tranche;
        tranche.id = trancheId(tranches[i], i);
        tranche.index = i;
        tranche.label = tranches[i].label;
        tranche.grossAmount = tranches[i].amount;
        tranche.amount = amounts.amounts[i];
        tranche.dueDate = tranches[i].dueDate;
        tranche.monthly = isMonthlyTranche(tranches[i]);
        tranche.remaining = tranche.amount;
        out.push_back(std::move(tranche));
    }

    std::vector<const PaymentEntry*> sorted;
    sorted.reserve(payments.size());
    // total is the algebraic sum of every entry, reversals, refunds and carries included; it
    // becomes position.paid and drives the final trim.
    std::int64_t total = 0;
    for (const auto& entry : payments) {
        sorted.push_back(&entry);
        total = addMoney(total, entry.amount);
    }
    // The sort is stable, so entries with equal keys keep the order the caller gave them.
    std::stable_sort(sorted.begin(), sorted.end(),
        [](const PaymentEntry* a, const PaymentEntry* b) { return sortKey(*a) < sortKey(*b); });

    std::unordered_map<std::string, const PaymentEntry*> byId;
    std::unordered_set<std::string> reversed;
    // Every reversal target is recorded before any split, so a collection is recognised as
    // reversed whatever the relative order of the two entries.
    for (const auto* entry : sorted) {
        byId.emplace(entry->id, entry);
        if (entry->reversalOf)
            reversed.insert(*entry->reversalOf);
    }
    auto isAllocatedReceipt = [](const PaymentEntry& entry) { return isCollection(entry) && hasAllocation(entry); };
    std::vector<const PaymentEntry*> allocated, stream;
    // Allocated collections that were not reversed go to allocated; a reversed allocated
    // collection and its reversal are both skipped, and they cancel each other in total. Every
    // other entry, reversals of unallocated entries included, goes into the running stream.
    for (const auto* entry : sorted) {
        if (isAllocatedReceipt(*entry)) {
            if (!reversed.contains(entry->id))
                allocated.push_back(entry);
            continue;
        }
        if (entry->reversalOf) {
            auto target = byId.find(*entry->reversalOf);
            if (target != byId.end() && isAllocatedReceipt(*target->second))
                continue;
        }
        stream.push_back(entry);
    }

    // Allocated collections fill the tranches they name, up to each tranche's amount.
    std::unordered_map<std::string, std::size_t> indexOf;
    for (std::size_t i = 0; i < out.size(); ++i)
        indexOf.emplace(out[i].id, i);
    std::vector<std::int64_t> allocatedSum(out.size(), 0);
    struct Leftover {
        std::int64_t amount;
        const PaymentEntry* entry;
    };
    std::vector<Leftover> leftovers;
    // Each line is clamped to 0 at least and to the room left in its tranche; lines naming an
    // unknown tranche are skipped. For example, 100 000 with a line of 80 000 on a tranche of 150
    // 000 already holding 100 000 takes 50 000 and leaves 50 000 as leftover. Lines that sum to
    // less than the amount also leave a leftover.
    for (const auto* entry : allocated) {
        std::int64_t left = entry->amount;
        for (const auto& line : *entry->allocation) {
            auto found = indexOf.find(line.trancheId);
            if (found == indexOf.end())
                continue;
            auto i = found->second;
            std::int64_t take = std::min(std::max<std::int64_t>(0, line.amount), out[i].amount - allocatedSum[i]);
            if (take <= 0)
                continue;
            allocatedSum[i] += take;
            left -= take;
            addReceipt(out[i], entry->receiptNo);
            if (allocatedSum[i] == out[i].amount)
                out[i].paidOn = entry->date;
        }
        if (left > 0)
            leftovers.push_back({ left, entry });
    }
    // Paid and remaining reflect allocations alone until the stream below recomputes them.
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i].paid = allocatedSum[i];
        out[i].remaining = out[i].amount - out[i].paid;
    }

    // Every other entry moves a running sum that is spread again from the first tranche each time.
    std::int64_t running = 0;
    // After each entry the whole spread is recomputed from the first tranche on top of the
    // allocated sums, rather than adjusted incrementally. A negative running sum spreads nothing.
    // For example, with two tranches of 100, +150 gives 100 and 50; a later -80 leaves running 70,
    // so the tranches become 70 and 0.
    for (const auto* entry : stream) {
        running = addMoney(running, entry->amount);
        std::int64_t available = std::max<std::int64_t>(0, running);
        for (std::size_t i = 0; i < out.size(); ++i) {
            auto& tranche = out[i];
            std::int64_t fill = std::min(tranche.amount - allocatedSum[i], available);
            std::int64_t previous = tranche.paid;
            tranche.paid = allocatedSum[i] + fill;
            tranche.remaining = tranche.amount - tranche.paid;
            available -= fill;
            // Receipts and paidOn are credited only for positive entries that raised or completed
            // the tranche; a tranche that reopens loses its paidOn.
            if (tranche.paid > previous && entry->amount > 0)
                addReceipt(tranche, entry->receiptNo);
            if (tranche.remaining == 0 && previous < tranche.amount && entry->amount > 0)
                tranche.paidOn = entry->date;
            if (tranche.remaining > 0)
                tranche.paidOn.reset();
        }
    }

    // What allocated collections could not place goes where a new collection of that day would go.
    for (const auto& leftover : leftovers)
        for (const auto& line : proposeAllocation(out, leftover.amount, leftover.entry->date)) {
            auto& tranche = out[indexOf.at(line.trancheId)];
            tranche.paid += line.amount;
            tranche.remaining -= line.amount;
            addReceipt(tranche, leftover.entry->receiptNo);
            if (tranche.remaining == 0)
                tranche.paidOn = leftover.entry->date;
        }

    // The tranches never show more than the money kept: refunds and carry-outs empty them from the last one.
    std::int64_t paidSum = 0;
    for (const auto& tranche : out)
        paidSum += tranche.paid;
    // The cap is the net amount or the money kept, whichever is lower, and never below 0. For
    // example, an allocated 300 fills all three tranches of 100, then a refund of -100 in the
    // stream leaves total 200, so an excess of 100 is cut from the last tranche.
    std::int64_t excess = paidSum - std::min(position.net, std::max<std::int64_t>(0, total));
    for (auto it = out.rbegin(); it != out.rend() && excess > 0; ++it) {
        std::int64_t cut = std::min(it->paid, excess);
        it->paid -= cut;
        it->remaining += cut;
        if (cut > 0)
            it->paidOn.reset();
        excess -= cut;
    }

    // Due means dueDate <= today by string comparison. dueToDate adds the amount of every due
    // tranche, paid or not. A fully paid tranche is Payee even before it is due.
    for (auto& tranche : out) {
        bool due = tranche.dueDate <= today;
        if (due)
            position.dueToDate += tranche.amount;
        if (tranche.remaining == 0) {
            tranche.state = TrancheState::Payee;
            position.paidHalfTranches += 2;
        } else if (due) {
            tranche.state = TrancheState::EnRetard;
            // Days late are counted from the due date to today and floored at 0; overdueDays keeps
            // the largest value among the late tranches.
            tranche.daysLate = std::max<std::int64_t>(0, daysFromTo(tranche.dueDate, today));
            position.overdueAmount += tranche.remaining;
            position.overdueDays = std::max(position.overdueDays, tranche.daysLate);
            if (tranche.paid > 0)
                position.paidHalfTranches += 1;
        } else {
            tranche.state = tranche.paid > 0 ? TrancheState::Partielle : TrancheState::AEchoir;
            position.upcomingAmount += tranche.remaining;
            if (tranche.paid > 0)
                position.paidHalfTranches += 1;
        }
    }
    // paid and remaining come from the algebraic total, not from the tranche sums, so an
    // overpayment appears in overpaid and not in the tranches.
    position.paid = total;
    position.remaining = std::max<std::int64_t>(0, position.net - total);
    for (std::size_t i = 0; i < out.size(); ++i)
        if (out[i].remaining > 0) {
            position.next = i;
            break;
        }
    // Lateness wins over a balance due, which wins over being up to date.
    position.status = position.overdueAmount > 0 ? AccountStatus::EnRetard
        : position.remaining > 0                 ? AccountStatus::Du
                                                 : AccountStatus::AJour;
    position.overpaid = std::max<std::int64_t>(0, total - position.net);
    return position;
}

// Without a mode, the surplus keeps the monthly tranches in order and the others from the last
// one, and whichever kind starts the surplus goes first. For example, surplus [3m, 4m, 5] gives 3,
// 4, 5, while [2, 3, 4] gives 4, 3, 2. Money beyond every remaining amount appears on no line, so
// the lines can sum to less than amount.
std::vector<AllocationLine> proposeAllocation(const std::vector<TranchePosition>& tranches, std::int64_t amount,
    const std::string& date, std::optional<AdvanceMode> mode)
{
    auto groups = allocationGroups(tranches, date);
    std::vector<std::size_t> surplus;
    // An empty mode equals neither enumerator and falls through to the default order.
    if (mode == AdvanceMode::MoisSuivant) {
        surplus = groups.surplus;
    } else if (mode == AdvanceMode::FinAnnee) {
        surplus.assign(groups.surplus.rbegin(), groups.surplus.rend());
    } else {
        std::vector<std::size_t> monthly, others;
        for (auto i : groups.surplus)
            (tranches[i].monthly ? monthly : others).push_back(i);
        std::reverse(others.begin(), others.end());
        bool monthlyFirst = groups.surplus.empty() || tranches[groups.surplus.front()].monthly;
        auto& head = monthlyFirst ? monthly : others;
        auto& tail = monthlyFirst ? others : monthly;
        surplus = head;
        surplus.insert(surplus.end(), tail.begin(), tail.end());
    }
    std::vector<AllocationLine> lines;
    std::int64_t left = amount;
    auto give = [&](std::size_t i) {
        std::int64_t share = std::min(left, tranches[i].remaining);
        if (share <= 0)
            return;
        // A proposed line carries the tranche's current label and an empty unknown object.
        lines.push_back({ tranches[i].id, tranches[i].label, share, Json() });
        left -= share;
    };
    for (auto i : groups.first)
        if (left > 0)
            give(i);
    for (auto i : surplus)
        if (left > 0)
            give(i);
    return lines;
}

// The next month is the default as soon as one surplus tranche is monthly; otherwise money goes to
// the last instalment first.
AdvanceMode defaultAdvanceMode(const std::vector<TranchePosition>& tranches, const std::string& date)
{
    auto groups = allocationGroups(tranches, date);
    bool anyMonthly = std::any_of(
        groups.surplus.begin(), groups.surplus.end(), [&](std::size_t i) { return tranches[i].monthly; });
    return anyMonthly ? AdvanceMode::MoisSuivant : AdvanceMode::FinAnnee;
}

// A choice is offered only when the surplus has two tranches or more and the amount exceeds what
// the first group still owes. For example, with 50 000 left in first and two surplus tranches, 80
// 000 needs a choice and 50 000 does not.
bool needsAdvanceChoice(const std::vector<TranchePosition>& tranches, std::int64_t amount, const std::string& date)
{
    auto groups = allocationGroups(tranches, date);
    if (groups.surplus.size() < 2)
        return false;
    std::int64_t due = 0;
    for (auto i : groups.first)
        due += tranches[i].remaining;
    return amount > due;
}

// Lines are checked in order and the first broken rule is reported: unknown tranche, second line
// for the same tranche, non-positive amount, more than the tranche's remaining. The total is
// checked last, so an empty list passes only for an amount of 0.
std::optional<std::string> validateAllocation(
    const std::vector<AllocationLine>& lines, std::int64_t amount, const std::vector<TranchePosition>& tranches)
{
    std::set<std::string> seen;
    std::int64_t sum = 0;
    for (const auto& line : lines) {
        auto tranche = std::find_if(
            tranches.begin(), tranches.end(), [&](const TranchePosition& t) { return t.id == line.trancheId; });
        if (tranche == tranches.end())
            return "Cette tranche n’existe pas dans l’échéancier.";
        if (!seen.insert(line.trancheId).second)
            return tranche->label + " : une seule ligne par tranche.";
        if (line.amount <= 0)
            return tranche->label + " : saisissez un montant positif.";
        if (line.amount > tranche->remaining)
            return tranche->label + " : le montant dépasse le reste de la tranche.";
        sum = addMoney(sum, line.amount);
    }
    if (sum != amount)
        return "La répartition doit être égale au montant encaissé.";
    return std::nullopt;
}

// Lines are summed per tranche in schedule order; lines naming no tranche of the position, and
// tranches whose lines sum to 0 or less, produce no preview line.
AllocationPreview allocationPreview(const AccountPosition& position, const std::vector<AllocationLine>& lines)
{
    AllocationPreview preview;
    std::int64_t sum = 0;
    for (const auto& tranche : position.tranches) {
        std::int64_t lineAmount = 0;
        for (const auto& line : lines)
            if (line.trancheId == tranche.id)
                lineAmount += line.amount;
        if (lineAmount <= 0)
            continue;
        sum += lineAmount;
        preview.lines.push_back(
            { tranche.index, tranche.label, tranche.paid + lineAmount, tranche.amount, tranche.remaining - lineAmount });
    }
    // The new remaining is the position's remaining minus the lines placed, floored at 0.
    preview.newRemaining = std::max<std::int64_t>(0, position.remaining - sum);
    return preview;
}

// Amounts are formatted without suffix in the tranche list; only the new remaining keeps its
// suffix.
std::string allocationPreviewText(const AllocationPreview& preview, const std::string& advance)
{
    std::string out = "Imputation : ";
    for (std::size_t k = 0; k < preview.lines.size(); ++k) {
        const auto& line = preview.lines[k];
        out += (k ? " · " : "") + line.label + " → " + fmt::money(line.applied, { .suffix = false }) + " / "
            + fmt::money(line.amount, { .suffix = false });
    }
    if (!advance.empty())
        out += " · " + advance;
    // The state names the whole schooling when nothing remains, otherwise it describes the last
    // preview line as settled or partly paid.
    std::string state;
    if (preview.newRemaining == 0)
        state = "Scolarité soldée";
    else if (!preview.lines.empty() && preview.lines.back().remainingAfter <= 0)
        state = preview.lines.back().label + " soldée";
    else if (!preview.lines.empty())
        state = preview.lines.back().label + " partiellement payée";
    out += " · Nouveau reste : " + fmt::money(preview.newRemaining) + " (" + state + ")";
    return out;
}

// Works only on effective entries, and returns nothing for an unknown id, an entry with a kind, or
// a non-positive amount.
std::vector<AdvanceShare> advancePart(const std::vector<FeeTranche>& tranches,
    const std::vector<PaymentEntry>& payments, const std::string& paymentId, const std::optional<StudentDiscount>& discount)
{
    auto effective = effectivePayments(payments);
    auto found = std::find_if(
        effective.begin(), effective.end(), [&](const PaymentEntry& entry) { return entry.id == paymentId; });
    if (found == effective.end() || found->kind || found->amount <= 0)
        return {};
    const PaymentEntry payment = *found;
    // Only entries strictly earlier by sort key form the "before" position, so another entry with
    // exactly the same key is left out of both positions.
    std::vector<PaymentEntry> earlier;
    for (const auto& entry : effective)
        if (sortKey(entry) < sortKey(payment))
            earlier.push_back(entry);
    // Both positions are taken as of the payment's date, so a tranche's growth between them is
    // exactly what this payment added.
    auto before = computeAccountPosition(tranches, earlier, payment.date, discount);
    earlier.push_back(payment);
    auto after = computeAccountPosition(tranches, earlier, payment.date, discount);

    // When nothing was unpaid before, firstUnpaid stays at the maximum and no non-monthly tranche
    // can count as ahead.
    std::size_t firstUnpaid = std::numeric_limits<std::size_t>::max();
    if (before.next)
        firstUnpaid = *before.next;
    std::vector<std::pair<std::size_t, AdvanceShare>> kept;
    for (std::size_t i = 0; i < after.tranches.size(); ++i) {
        const auto& tranche = after.tranches[i];
        std::int64_t growth = tranche.paid - before.tranches[i].paid;
        if (growth <= 0)
            continue;
        // A monthly tranche is ahead when its month comes after the payment's month; another
        // tranche when it lies beyond the first unpaid one and falls due after the payment's date.
        bool ahead = tranche.monthly ? monthOf(tranche.dueDate) > monthOf(payment.date)
                                     : i > firstUnpaid && tranche.dueDate > payment.date;
        if (ahead)
            kept.push_back({ i, { tranche.label, growth } });
    }
    if (hasAllocation(payment)) {
        // Shares follow the order of the payment's own allocation lines; tranches it does not name
        // rank -1 and, the sort being stable, come first in schedule order.
        auto rank = [&](std::size_t index) -> std::ptrdiff_t {
            const auto& lines = *payment.allocation;
            for (std::size_t k = 0; k < lines.size(); ++k)
                if (lines[k].trancheId == after.tranches[index].id)
                    return static_cast<std::ptrdiff_t>(k);
            return -1;
        };
        std::stable_sort(kept.begin(), kept.end(), [&](const auto& a, const auto& b) { return rank(a.first) < rank(b.first); });
    }
    std::vector<AdvanceShare> out;
    for (auto& [index, share] : kept)
        out.push_back(std::move(share));
    return out;
}

namespace {

    // "A", "A et B", "A, B et C".
    std::string joinLabels(const std::vector<std::string>& labels)
    {
        // For example, {"Mai", "Juin", "Juillet"} gives "Mai, Juin et Juillet", and a single label
        // is returned alone.
        std::string out;
        for (std::size_t k = 0; k < labels.size(); ++k) {
            if (k > 0)
                out += k + 1 == labels.size() ? " et " : ", ";
            out += labels[k];
        }
        return out;
    }

}

std::string advanceSentence(const std::vector<AdvanceShare>& shares)
{
    // An empty list gives an empty sentence, so callers can append it unconditionally.
    if (shares.empty())
        return {};
    std::int64_t total = 0;
    std::vector<std::string> labels;
    for (const auto& share : shares) {
        total += share.amount;
        labels.push_back(share.label);
    }
    return "dont " + fmt::money(total) + " d’avance sur " + joinLabels(labels);
}

std::string provisionalAdvanceSentence(const std::vector<FeeTranche>& tranches, std::vector<PaymentEntry> payments,
    const std::string& date, std::int64_t amount, const std::vector<AllocationLine>& lines,
    const std::optional<StudentDiscount>& discount)
{
    // The entry has no kind, so it counts as a collection; with empty lines it has no allocation
    // and joins the running stream like any unallocated receipt.
    PaymentEntry provisional;
    provisional.id = kProvisionalPaymentId;
    provisional.receiptNo = "~";
    // "99:99" is greater than any real time of the day, so the entry sorts after every entry of
    // its date.
    provisional.time = "99:99";
    provisional.date = date;
    provisional.amount = amount;
    provisional.allocation = lines;
    // payments is taken by value, so the caller's list is left unchanged.
    payments.push_back(std::move(provisional));
    return advanceSentence(advancePart(tranches, payments, kProvisionalPaymentId, discount));
}

// Counts any amount paid, even partly, on a tranche whose due date string is after the date.
NonRefundableAdvance nonRefundableAdvance(const AccountPosition& position, const std::string& date)
{
    NonRefundableAdvance out;
    for (const auto& tranche : position.tranches)
        if (tranche.dueDate > date && tranche.paid > 0) {
            out.amount += tranche.paid;
            out.labels.push_back(tranche.label);
        }
    return out;
}

// Gives an empty sentence when there is no amount to report; labels are joined with commas only.
std::string nonRefundableSentence(const NonRefundableAdvance& advance)
{
    if (advance.amount <= 0)
        return {};
    std::string labels;
    for (std::size_t k = 0; k < advance.labels.size(); ++k)
        labels += (k ? ", " : "") + advance.labels[k];
    return "Avance non remboursable : " + fmt::money(advance.amount) + " (" + labels
        + "). Selon la règle de l’école, cette somme reste acquise.";
}

namespace {

    // Only entries of the requested year are kept, and the corrections are looked up separately
    // for each of those entries. Corrections are applied before the final sort by date, time and
    // receipt.
    std::vector<PaymentEntry> entriesOfStudent(Reader& reader, const std::string& studentId, const std::string& yearId)
    {
        std::vector<PaymentEntry> out;
        std::vector<PaymentAllocation> corrections;
        for (auto& entry : findRecords<PaymentEntry>(reader, "studentId", studentId)) {
            if (entry.yearId != yearId)
                continue;
            for (auto& correction : findRecords<PaymentAllocation>(reader, "paymentId", entry.id))
                corrections.push_back(std::move(correction));
            out.push_back(std::move(entry));
        }
        out = applyAllocationCorrections(std::move(out), corrections);
        std::stable_sort(out.begin(), out.end(),
            [](const PaymentEntry& a, const PaymentEntry& b) { return sortKey(a) < sortKey(b); });
        return out;
    }

}

AccountPosition studentPosition(Reader& reader, const std::string& studentId, const std::string& yearId,
    const std::string& today, const std::optional<std::string>& excludePaymentId)
{
    // Fails with the French sentence when the student record is missing; the schedule is looked up
    // only for a class the student has in that year.
    auto student = requireRecord<Student>(reader, studentId, "Élève introuvable.");
    std::optional<FeeSchedule> schedule;
    if (auto classId = classOfStudentInYear(reader, student, yearId))
        schedule = scheduleOfClass(reader, yearId, *classId);
    if (!schedule)
        throw StateError(
            "Aucun échéancier pour la classe de cette année : la situation de l’élève ne peut pas être calculée.");
    auto entries = entriesOfStudent(reader, studentId, yearId);
    // The exclusion is applied after corrections are overlaid, so the remaining entries keep their
    // corrected allocations.
    if (excludePaymentId)
        std::erase_if(entries, [&](const PaymentEntry& entry) { return entry.id == *excludePaymentId; });
    return computeAccountPosition(schedule->tranches, entries, today, student.discount);
}

StudentAccount studentAccount(Reader& reader, const std::string& studentId, const std::string& yearId,
    const std::string& today)
{
    StudentAccount account;
    account.student = requireRecord<Student>(reader, studentId, "Élève introuvable.");
    auto classId = classOfStudentInYear(reader, account.student, yearId);
    // The current class stands in only when no class is found for the year and the student's
    // classId is not empty.
    if (!classId && !account.student.classId.empty())
        classId = account.student.classId;
    if (classId) {
        account.schoolClass = getRecord<SchoolClass>(reader, *classId);
        account.schedule = scheduleOfClass(reader, yearId, *classId);
    }
    account.payments = entriesOfStudent(reader, studentId, yearId);
    // A position is computed only when the class has a schedule; otherwise position stays empty
    // and nothing is thrown.
    if (account.schedule)
        account.position
            = computeAccountPosition(account.schedule->tranches, account.payments, today, account.student.discount);
    return account;
}

std::vector<YearPositionRow> yearPositions(Reader& reader, const std::string& yearId, const std::string& today)
{
    auto classes = classesOfYear(reader, yearId);
    std::set<std::string> yearClasses;
    for (const auto& schoolClass : classes)
        yearClasses.insert(schoolClass.id);
    auto schedules = schedulesOfYear(reader, yearId);

    std::map<std::string, YearPositionRow> rows;
    // A student reached twice, through classId and through pastClassIds, is counted once: the
    // first call wins. A current class of the year excludes archived or transferred students
    // unless that class is also listed among their past classes; otherwise the first past class
    // belonging to the year is used.
    auto consider = [&](Student student) {
        if (rows.contains(student.id))
            return;
        bool currentInYear = yearClasses.contains(student.classId);
        std::string classId;
        if (currentInYear) {
            bool alsoPast = student.pastClassIds
                && std::find(student.pastClassIds->begin(), student.pastClassIds->end(), student.classId)
                    != student.pastClassIds->end();
            bool gone = student.status == StudentStatus::Archive || student.status == StudentStatus::Transfere;
            if (gone && !alsoPast)
                return;
            classId = student.classId;
        } else if (student.pastClassIds) {
            for (const auto& past : *student.pastClassIds)
                if (yearClasses.contains(past)) {
                    classId = past;
                    break;
                }
        }
        if (classId.empty())
            return;
        auto id = student.id;
        rows.emplace(id, YearPositionRow { std::move(student), classId, {}, std::nullopt });
    };
    for (const auto& schoolClass : classes) {
        for (auto& student : findRecords<Student>(reader, "classId", schoolClass.id))
            consider(std::move(student));
        for (auto& student : findRecords<Student>(reader, "pastClassIds", schoolClass.id))
            consider(std::move(student));
    }

    // Corrections are taken from a scan of every allocation correction, keeping those that name a
    // payment of the year; the scan is skipped when the year has no entries.
    std::vector<PaymentEntry> entries = findRecords<PaymentEntry>(reader, "yearId", yearId);
    std::unordered_set<std::string> paymentIds;
    for (const auto& entry : entries)
        paymentIds.insert(entry.id);
    std::vector<PaymentAllocation> corrections;
    if (!entries.empty())
        for (auto& correction : selectRecords<PaymentAllocation>(reader, Query {}))
            if (paymentIds.contains(correction.paymentId))
                corrections.push_back(std::move(correction));
    entries = applyAllocationCorrections(std::move(entries), corrections);
    // Entries of students who have no row are dropped.
    for (auto& entry : entries) {
        auto row = rows.find(entry.studentId);
        if (row != rows.end())
            row->second.payments.push_back(std::move(entry));
    }

    std::vector<YearPositionRow> out;
    out.reserve(rows.size());
    // The rows come from a std::map keyed by student id, so the output is ordered by id; a class
    // without a schedule leaves position empty.
    for (auto& [id, row] : rows) {
        std::stable_sort(row.payments.begin(), row.payments.end(),
            [](const PaymentEntry& a, const PaymentEntry& b) { return sortKey(a) < sortKey(b); });
        auto schedule = schedules.find(row.classId);
        if (schedule != schedules.end())
            row.position = computeAccountPosition(schedule->second.tranches, row.payments, today, row.student.discount);
        out.push_back(std::move(row));
    }
    return out;
}

}
