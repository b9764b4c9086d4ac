/*
 * Builds the data of a student's Finances tab. studentFinancesTab takes the year from the
 * student's class, or else from the current period, and loads studentAccount for that year and
 * today. When there is no position it returns only settingsLink. Otherwise it adds the four tiles,
 * an overpayment notice when needed, the schedule rows and the payment history. trancheStatus
 * words each tranche's state, counting days from today. historyRows lists the entries newest
 * first, marks the ones that were reversed and looks up each cashier's name once. All amounts are
 * formatted through money.
 */
#include "ui/finance/student_finances.h"

#include "core/clock.h"
#include "core/format.h"
#include "core/store.h"
#include "core/typed.h"
#include "finance/account_position.h"
#include "structure/context.h"

#include <algorithm>
#include <map>
#include <set>

namespace moranda::ui {

namespace {

    std::string money(std::int64_t amount) { return fmt::money(static_cast<double>(amount)); }

    // What the "Statut" column reads for a tranche, counted from today.
    std::string trancheStatus(const TranchePosition& tranche, const std::string& today)
    {
        // Negative day counts are raised to 0, so a due date that has already passed reads "dans 0
        // j" and never a negative number.
        auto until = std::max<std::int64_t>(0, daysFromTo(today, tranche.dueDate));
        switch (tranche.state) {
        case TrancheState::Payee:
            return tranche.paidOn ? "Payée le " + fmt::date(*tranche.paidOn) : "Payée";
        case TrancheState::EnRetard:
            return "En retard · " + std::to_string(tranche.daysLate) + " j";
        case TrancheState::Partielle:
            return "Partielle · échéance dans " + std::to_string(until) + " j";
        case TrancheState::AEchoir:
            return "À échoir · dans " + std::to_string(until) + " j";
        }
        // Reached only when the state holds a value outside the four cases; the column is then
        // empty.
        return {};
    }

    Json tiles(const AccountPosition& position)
    {
        // Integer percentage of net already paid, truncated and clamped. Paying 450000 of a 600000
        // net gives 75, while 700000 paid gives 116, which is clamped to 100. A net of zero or
        // less gives 0 and avoids a division by zero.
        std::int64_t share = position.net > 0 ? std::clamp<std::int64_t>(position.paid * 100 / position.net, 0, 100) : 0;
        std::string remainingDetail;
        // Lateness takes precedence over the next due date. With neither, the detail stays empty.
        if (position.status == AccountStatus::EnRetard)
            remainingDetail = "En retard · " + std::to_string(position.overdueDays) + " j";
        else if (position.next)
            remainingDetail = "Échéance " + fmt::date(position.tranches[*position.next].dueDate);
        return { { "net", money(position.net) }, { "discount", position.discount ? position.discount->label : "" },
            { "paid", money(position.paid) }, { "share", share }, { "remaining", money(position.remaining) },
            { "late", position.status == AccountStatus::EnRetard }, { "upToDate", position.status == AccountStatus::AJour },
            { "remainingDetail", remainingDetail }, { "status", std::string(accountStatusLabel(position.status)) },
            { "tranchesDetail",
                paidTranchesText(position) + " / " + std::to_string(position.tranches.size()) + " tranches" } };
    }

    Json scheduleRows(const AccountPosition& position, const std::string& today)
    {
        Json rows = Json::array();
        for (const auto& tranche : position.tranches) {
            Json receipts = Json::array();
            for (const auto& receipt : tranche.receipts)
                receipts.push_back(receipt);
            rows.push_back({ { "label", tranche.label }, { "amount", money(tranche.amount) },
                { "gross", tranche.grossAmount != tranche.amount ? money(tranche.grossAmount) : "" },
                { "dueDate", fmt::date(tranche.dueDate) }, { "paid", money(tranche.paid) },
                { "remaining", money(tranche.remaining) }, { "late", tranche.state == TrancheState::EnRetard },
                { "status", trancheStatus(tranche, today) }, { "receipts", receipts }, { "noReceipt", receipts.empty() } });
        }
        return rows;
    }

    Json historyRows(Reader& reader, const StudentAccount& account)
    {
        // These are the ids of entries that another entry reverses, so the original row can be
        // flagged as reversed.
        std::set<std::string> reversed;
        for (const auto& entry : account.payments)
            if (entry.reversalOf)
                reversed.insert(*entry.reversalOf);
        std::map<std::string, std::string> cashiers;
        // Each cashier id is read from the store at most once per call. An id with no user record
        // is shown as the raw id.
        auto cashier = [&](const std::string& id) {
            auto found = cashiers.find(id);
            if (found != cashiers.end())
                return found->second;
            auto user = getRecord<User>(reader, id);
            auto name = user ? fmt::displayName(user->lastName, user->firstName) : id;
            cashiers.emplace(id, name);
            return name;
        };
        std::vector<const PaymentEntry*> newestFirst;
        for (const auto& entry : account.payments)
            newestFirst.push_back(&entry);
        // Compares date followed by time as plain strings, largest first. Entries with an
        // identical stamp keep their stored order because the sort is stable.
        std::stable_sort(newestFirst.begin(), newestFirst.end(), [](const PaymentEntry* a, const PaymentEntry* b) {
            return a->date + a->time > b->date + b->time;
        });
        Json rows = Json::array();
        for (const auto* entry : newestFirst) {
            bool special = entry->reversalOf || entry->kind;
            std::string advance;
            // The advance sentence is built only for ordinary positive payments (no kind, not a
            // reversal) when the account has a schedule.
            if (!entry->kind && !entry->reversalOf && entry->amount > 0 && account.schedule)
                advance = advanceSentence(
                    advancePart(account.schedule->tranches, account.payments, entry->id, account.student.discount));
            rows.push_back({ { "date", fmt::date(entry->date) + " · " + entry->time }, { "receiptNo", entry->receiptNo },
                { "nature", special ? paymentNatureLabel(*entry) : "" },
                { "natureHint", entry->reversalOf ? entry->reversalReason.value_or("") : entry->reason.value_or("") },
                { "observation", entry->kind && !entry->reversalOf ? entry->observation.value_or("") : "" },
                { "reversed", reversed.contains(entry->id) }, { "mode", paymentModeLabel(entry->mode) },
                { "reference", entry->reference && !entry->reference->empty() ? *entry->reference : "—" },
                { "paidBy", entry->paidBy }, { "amount", money(entry->amount) }, { "negative", entry->amount < 0 },
                { "advance", advance }, { "cashier", cashier(entry->cashierId) + " · " + entry->posteCode },
                { "corrected",
                    entry->allocationCorrectedOn ? "Répartition corrigée le " + fmt::date(*entry->allocationCorrectedOn)
                                                 : "" } });
        }
        return rows;
    }

}

Json studentFinancesTab(Exchange& exchange, Reader& reader, const Student& student)
{
    auto today = exchange.app.clock().today();
    std::string yearId;
    // The class's year is used first. The period's year is used only when the class record cannot
    // be read, and yearId stays empty if both fail.
    if (auto schoolClass = getRecord<SchoolClass>(reader, student.classId))
        yearId = schoolClass->yearId;
    else if (auto year = periodContext(reader, exchange.app.localEntries(), today).year)
        yearId = year->id;
    auto account = studentAccount(reader, student.id, yearId, today);
    Json data = { { "settingsLink", exchange.can("settings.view") } };
    // Without a position the template gets only settingsLink, shown only when the user holds
    // settings.view.
    if (!account.position)
        return data;
    const auto& position = *account.position;
    data["position"] = true;
    data["tiles"] = tiles(position);
    // The overpayment notice appears only when overpaid is above zero.
    if (position.overpaid > 0)
        data["overpaid"] = { { "title", "Trop-perçu : " + money(position.overpaid) },
            { "text", "L’élève a payé " + money(position.paid) + " pour un montant net de " + money(position.net)
                    + ". Cette somme est à rembourser ou à garder en avance pour l’année scolaire suivante, au choix du "
                      "comptable." } };
    data["rows"] = scheduleRows(position, today);
    data["totals"] = { { "net", money(position.net) }, { "paid", money(position.paid) },
        { "remaining", money(position.remaining) } };
    data["history"] = historyRows(reader, account);
    // Each payment entry produces one history row, so this matches an empty history.
    data["noHistory"] = account.payments.empty();
    return data;
}

}
