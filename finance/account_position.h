#pragma once

// What a student owes for a year is never stored: it is recomputed each time from the class's fee schedule,
// the student's discount and the student's payment entries of the year, as of a day. The functions here are
// pure, so two workstations holding the same records show the same balances to the franc.

#include "core/records.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace moranda {

class Reader;

// How much of a collection goes to one tranche.
struct AllocationLine {
    std::string trancheId;
    // The tranche's label when the line was written.
    std::string label;
    std::int64_t amount = 0;
    Json unknown;
};
void to_json(Json& out, const AllocationLine& record);
void from_json(const Json& in, AllocationLine& record);

// One movement of a student's fee money, as stored in `payments` (append-only): a collection (no kind), a
// refund or one half of a carried advance, or the reversal of one of them (`reversalOf`).
struct PaymentEntry {
    static constexpr const char* kTable = "payments";
    std::string id;
    std::string receiptNo;
    std::string studentId;
    std::string yearId;
    // Positive for collections and carry-ins, negative for refunds and carry-outs; a reversal carries the
    // opposite of the entry it reverses.
    std::int64_t amount = 0;
    std::string mode;
    std::optional<std::string> reference;
    std::string paidBy;
    std::string date;
    std::string time;
    std::string cashierId;
    std::string posteCode;
    std::optional<std::string> observation;
    std::optional<std::vector<AllocationLine>> allocation;
    // "remboursement", "report_sortant", "report_entrant"; absent for a collection and its reversal.
    std::optional<std::string> kind;
    std::optional<std::string> reason;
    std::optional<std::string> carryId;
    std::optional<std::string> carryYearId;
    std::optional<std::string> reversalOf;
    std::optional<std::string> reversalReason;
    std::optional<bool> receiptConflict;
    // Set in memory when a same-day correction replaced the allocation; never stored on the entry.
    std::optional<std::string> allocationCorrectedOn;
    RecordMeta meta;
    Json unknown;
};
void to_json(Json& out, const PaymentEntry& record);
void from_json(const Json& in, PaymentEntry& record);

// A same-day correction of a collection's allocation, kept apart since entries are never rewritten.
struct PaymentAllocation {
    static constexpr const char* kTable = "paymentAllocations";
    std::string id;
    std::string paymentId;
    std::vector<AllocationLine> lines;
    std::string reason;
    std::string date;
    std::string time;
    std::string posteCode;
    std::string authorId;
    RecordMeta meta;
    Json unknown;
};
void to_json(Json& out, const PaymentAllocation& record);
void from_json(const Json& in, PaymentAllocation& record);

// "Espèces", "Orange Money", "MTN MoMo", "Virement"; the stored word itself when unknown.
std::string paymentModeLabel(const std::string& mode);
// What an entry is: "Encaissement", "Remboursement", "Avance reportée (sortie)", "Avance reportée (entrée)"; a
// reversal reads "Contrepassation", followed for a reversed kind by " · " and the kind's label in lower case.
std::string paymentNatureLabel(const PaymentEntry& entry);

enum class TrancheState { AEchoir, Partielle, EnRetard, Payee };
enum class AccountStatus { AJour, Du, EnRetard };
// "À échoir", "Partielle", "En retard", "Payée".
std::string_view trancheStateLabel(TrancheState state);
// "À jour", "Dû", "En retard".
std::string_view accountStatusLabel(AccountStatus status);
// The stored words: "a_echoir" ... and "a_jour", "du", "en_retard".
std::string_view trancheStateKey(TrancheState state);
std::string_view accountStatusKey(AccountStatus status);

struct TranchePosition {
    std::string id;
    std::size_t index = 0;
    std::string label;
    std::int64_t grossAmount = 0;
    // After the discount.
    std::int64_t amount = 0;
    std::string dueDate;
    // A month name and a year: compared by month in the allocation rules, others by date.
    bool monthly = false;
    std::int64_t paid = 0;
    std::int64_t remaining = 0;
    TrancheState state = TrancheState::AEchoir;
    std::int64_t daysLate = 0;
    // The receipts that contributed, in the order they first did; a number is never removed.
    std::vector<std::string> receipts;
    // The date of the entry that completed the tranche.
    std::optional<std::string> paidOn;
};

struct AccountPosition {
    std::int64_t gross = 0;
    std::int64_t net = 0;
    std::optional<StudentDiscount> discount;
    // The algebraic sum of the year's entries.
    std::int64_t paid = 0;
    std::int64_t remaining = 0;
    std::vector<TranchePosition> tranches;
    std::int64_t overdueAmount = 0;
    std::int64_t overdueDays = 0;
    std::int64_t dueToDate = 0;
    std::int64_t upcomingAmount = 0;
    // The index in `tranches` of the first tranche with something left to pay.
    std::optional<std::size_t> next;
    AccountStatus status = AccountStatus::AJour;
    // Two per fully paid tranche, one per partly paid tranche: half tranches count.
    std::int64_t paidHalfTranches = 0;
    std::int64_t overpaid = 0;
};
// The number of paid tranches with a decimal comma: "2", "2,5".
std::string paidTranchesText(const AccountPosition& position);

// Whole days from one date to the next, on calendar dates at midnight UTC.
std::int64_t daysFromTo(const std::string& from, const std::string& to);

// Drops every reversal and every entry that has been reversed.
std::vector<PaymentEntry> effectivePayments(const std::vector<PaymentEntry>& payments);
// Overlays the same-day allocation corrections: the latest valid one of each collection replaces its
// allocation; a correction naming a missing entry, another kind of entry, another day or poste, or lines that
// do not sum to the amount is ignored.
std::vector<PaymentEntry> applyAllocationCorrections(
    std::vector<PaymentEntry> payments, const std::vector<PaymentAllocation>& corrections);

// The position as of `today` (YYYY-MM-DD). Allocated collections fill the tranches they name; every other
// entry feeds a running sum that fills the tranches from the first one, so reversals, refunds and carry-outs
// empty them from the last one; the tranches never show more than the money kept.
AccountPosition computeAccountPosition(const std::vector<FeeTranche>& tranches,
    const std::vector<PaymentEntry>& payments, const std::string& today,
    const std::optional<StudentDiscount>& discount = std::nullopt);

// Where money beyond what is due goes: the next month first, or the last instalment first.
enum class AdvanceMode { MoisSuivant, FinAnnee };
// A collection split over tranches: what is due at the date first (and the next instalment of a non-monthly
// schedule), then the surplus in the mode's order, or without a mode the monthly tranches in order and the
// others from the last one.
std::vector<AllocationLine> proposeAllocation(const std::vector<TranchePosition>& tranches, std::int64_t amount,
    const std::string& date, std::optional<AdvanceMode> mode = std::nullopt);
AdvanceMode defaultAdvanceMode(const std::vector<TranchePosition>& tranches, const std::string& date);
// The cashier chooses where the surplus goes when it can go to two tranches or more.
bool needsAdvanceChoice(const std::vector<TranchePosition>& tranches, std::int64_t amount, const std::string& date);
// The first line that breaks a rule, then the total, as the sentence shown in the dialog.
std::optional<std::string> validateAllocation(
    const std::vector<AllocationLine>& lines, std::int64_t amount, const std::vector<TranchePosition>& tranches);

struct PreviewLine {
    std::size_t index = 0;
    std::string label;
    // The tranche's paid amount once the line is applied, and its discounted amount.
    std::int64_t applied = 0;
    std::int64_t amount = 0;
    std::int64_t remainingAfter = 0;
};
struct AllocationPreview {
    std::vector<PreviewLine> lines;
    std::int64_t newRemaining = 0;
};
AllocationPreview allocationPreview(const AccountPosition& position, const std::vector<AllocationLine>& lines);
// "Imputation : T1 → 100 000 / 150 000 · … · Nouveau reste : 50 000 GNF (Tranche 1 partiellement payée)", with
// the advance sentence before the new remaining when there is one.
std::string allocationPreviewText(const AllocationPreview& preview, const std::string& advanceSentence);

struct AdvanceShare {
    std::string label;
    std::int64_t amount = 0;
};
// The part of a collection that paid tranches ahead of their time, computed as of its date.
std::vector<AdvanceShare> advancePart(const std::vector<FeeTranche>& tranches,
    const std::vector<PaymentEntry>& payments, const std::string& paymentId,
    const std::optional<StudentDiscount>& discount = std::nullopt);
// "dont 100 000 GNF d’avance sur Mai 2026 et Juin 2026"; empty when there is no advance.
std::string advanceSentence(const std::vector<AdvanceShare>& shares);
// The id, receipt number and time of the collection being prepared in the dialog, so that it sorts after
// every entry of its day.
inline constexpr const char* kProvisionalPaymentId = "~nouveau";
// The advance sentence of a collection not yet recorded: `amount` on `date` with those lines.
std::string provisionalAdvanceSentence(const std::vector<FeeTranche>& tranches,
    std::vector<PaymentEntry> payments, const std::string& date, std::int64_t amount,
    const std::vector<AllocationLine>& lines, const std::optional<StudentDiscount>& discount);

struct NonRefundableAdvance {
    std::int64_t amount = 0;
    std::vector<std::string> labels;
};
// What was paid on tranches due after the date: kept by the school when the student leaves.
NonRefundableAdvance nonRefundableAdvance(const AccountPosition& position, const std::string& date);
std::string nonRefundableSentence(const NonRefundableAdvance& advance);


// The position used before writing a payment: fails with the French sentence when the student or the class's
// schedule is missing; `excludePaymentId` leaves one entry out.
AccountPosition studentPosition(Reader& reader, const std::string& studentId, const std::string& yearId,
    const std::string& today, const std::optional<std::string>& excludePaymentId = std::nullopt);

// What the student's screens show: the current class stands in when no class of the student belongs to the
// year, and a class without schedule gives no position.
struct StudentAccount {
    Student student;
    std::optional<SchoolClass> schoolClass;
    std::optional<FeeSchedule> schedule;
    // The year's entries, corrections applied, in recording order.
    std::vector<PaymentEntry> payments;
    std::optional<AccountPosition> position;
};
StudentAccount studentAccount(Reader& reader, const std::string& studentId, const std::string& yearId,
    const std::string& today);

struct YearPositionRow {
    Student student;
    std::string classId;
    std::vector<PaymentEntry> payments;
    std::optional<AccountPosition> position;
};
// Every student counted in the year: those whose current class is of the year and who are neither archived
// nor transferred, and those who spent the year in a class now behind them whatever their status.
std::vector<YearPositionRow> yearPositions(Reader& reader, const std::string& yearId, const std::string& today);

}
