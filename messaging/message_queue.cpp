/*
 * Keeps outgoing messages of every channel as records of the `sms` table and drives their life
 * cycle. Queueing turns drafts into pending records inside one transaction, with a single audit
 * entry. The hand-operated actions each check a permission, then move one pending or failed record
 * on under the same transaction. Status and channel are stored as the string keys of the tables
 * below, and the state checks compare against those same literals. The credit helpers combine the
 * server's last report with the SMS still pending locally.
 */
#include "messaging/message_queue.h"

#include "core/clock.h"
#include "core/errors.h"
#include "core/format.h"
#include "core/ids.h"
#include "core/permissions.h"
#include "core/phone.h"
#include "core/store.h"
#include "core/text.h"
#include "core/typed.h"
#include "messaging/sms_text.h"

#include <algorithm>
#include <array>
#include <set>

namespace moranda {

// Each field is visited under the key it carries in the stored record; the metadata goes through
// `v.meta`.
template <class V> void visit(V& v, SmsMessage& r)
{
    v("id", r.id);
    v("to", r.to);
    v("body", r.body);
    v("channel", r.channel);
    v("subject", r.subject);
    v("studentId", r.studentId);
    v("teacherId", r.teacherId);
    v("sendAfter", r.sendAfter);
    v("kind", r.kind);
    v("status", r.status);
    v("createdBy", r.createdBy);
    v("sentAt", r.sentAt);
    v("attempts", r.attempts);
    v("error", r.error);
    v.meta(r.meta);
}

namespace {

    // The keys are the strings written in `status`; the state changes below compare against the
    // same literals, so a key changed here must change there too.
    constexpr std::array<MessageStatusEntry, 3> kStatuses { {
        { MessageStatus::Pending, "en_attente", "En attente" },
        { MessageStatus::Sent, "envoye", "Envoyé" },
        { MessageStatus::Failed, "echec", "Échec" },
    } };

    // The keys are what drafts carry in `kind`; messageKindLabel searches this table, and a stored
    // kind absent from it is shown raw.
    constexpr std::array<MessageKindEntry, 11> kKinds { {
        { "rappel", "Rappel de paiement" },
        { "libre", "Message libre" },
        { "absence_eleve", "Absence d'un élève" },
        { "absence_enseignant", "Absence d'un enseignant" },
        { "autorisation", "Autorisation d'absence" },
        { "rapport", "Rapport de fin de cours" },
        { "emploi_du_temps", "Emploi du temps" },
        { "compositions", "Compositions" },
        { "reglement", "Règlement intérieur" },
        { "sanction", "Manquement au règlement" },
        { "rattrapage", "Rattrapage de composition" },
    } };

    // Finds the key stored in a record's `channel` and used inside event message ids; a channel
    // absent from the vocabulary falls back to "sms".
    std::string channelKey(Channel channel)
    {
        for (const auto& entry : vocabulary(Channel {}))
            if (entry.value == channel)
                return std::string(entry.key);
        return "sms";
    }

    // The address a draft is sent to: a valid e-mail for the e-mail channel, a Guinean number otherwise.
    std::optional<std::string> addressOf(const MessageDraft& draft)
    {
        if (draft.channel == Channel::Email) {
            // The address is checked and stored trimmed, so surrounding spaces neither reject it
            // nor give one event two different ids.
            auto trimmed = text::trim(draft.to);
            if (isValidEmail(trimmed))
                return trimmed;
            return std::nullopt;
        }
        // When normalisation yields nothing, queueMessages counts the draft as invalid.
        return normalisePhone(draft.to);
    }

    SmsMessage requireMessage(Reader& reader, const std::string& id)
    {
        // Reads through the caller's transaction, so the status check and the update that follows
        // see the same record; the text is the error given when the id is not found.
        return requireRecord<SmsMessage>(reader, id, "Ce message n'est plus dans la file d'attente.");
    }

}

MORANDA_RECORD_CODEC(SmsMessage)

Channel messageChannel(const SmsMessage& message)
{
    // Only the exact keys "whatsapp" and "email" are recognised; an empty optional compares
    // unequal to both, so a missing or unknown channel is SMS.
    if (message.channel == "whatsapp")
        return Channel::Whatsapp;
    if (message.channel == "email")
        return Channel::Email;
    return Channel::Sms;
}

std::span<const MessageStatusEntry> vocabulary(MessageStatus) { return kStatuses; }

std::span<const MessageKindEntry> messageKinds() { return kKinds; }

std::string messageKindLabel(const std::optional<std::string>& kind)
{
    if (!kind)
        return "Message libre";
    for (const auto& entry : kKinds)
        if (entry.key == *kind)
            return std::string(entry.label);
    return *kind;
}

std::string eventMessageId(const std::string& eventKey, Channel channel, const std::string& address)
{
    return eventKey + ":" + channelKey(channel) + ":" + address;
}

// Each draft ends in one of three ways: counted as invalid, skipped as a duplicate, or turned into
// one record. All records are saved together with one audit entry before the commit.
QueueResult queueMessages(Context& ctx, const std::vector<MessageDraft>& drafts, const std::optional<std::string>& summary)
{
    QueueResult result;
    Tx tx(ctx.store);
    std::vector<SmsMessage> records;
    // Ids taken in this call, so two drafts for the same event, channel and address within one
    // call also yield a single record.
    std::set<std::string> ids;
    // Stays true only while every record kept is SMS; it picks the wording of the default audit
    // summary.
    bool allSms = true;
    for (const auto& draft : drafts) {
        auto address = addressOf(draft);
        if (!address) {
            ++result.invalid;
            continue;
        }
        SmsMessage message;
        if (draft.eventKey) {
            message.id = eventMessageId(*draft.eventKey, draft.channel, *address);
            // The event was already reported to this address, here or on a workstation whose message came
            // with a pull: one message per event, never two billed SMS.
            if (ids.count(message.id) || tx.get(SmsMessage::kTable, message.id))
                continue;
        } else {
            // A hand-written message gets a random id from the store's generator, so two identical
            // drafts become two messages.
            message.id = newUuid(ctx.store.random());
        }
        ids.insert(message.id);
        message.to = *address;
        message.body = draft.body;
        message.channel = channelKey(draft.channel);
        // Only e-mail keeps a subject; a draft on another channel may carry one, but it is not
        // stored.
        if (draft.channel == Channel::Email)
            message.subject = draft.subject;
        message.studentId = draft.studentId;
        message.teacherId = draft.teacherId;
        message.sendAfter = draft.sendAfter;
        message.kind = draft.kind;
        message.status = "en_attente";
        message.createdBy = ctx.actor.id;
        // smsCount counts billed segments, not messages: a body needing 3 segments adds 3. Invalid
        // and duplicate drafts have already been skipped here, so they never add to it.
        if (draft.channel == Channel::Sms)
            result.smsCount += smsSegments(draft.body).count;
        else
            allSms = false;
        records.push_back(std::move(message));
    }
    if (records.empty()) {
        // Nothing is written; the caller's transaction, when there is one, goes on.
        tx.commit();
        return result;
    }
    auto n = static_cast<std::int64_t>(records.size());
    // The audit entry points at the first record's id. A summary given by the caller replaces the
    // default, which reads "3 SMS mis en file d'attente" when all three are SMS and "3 message(s)
    // mis en file d'attente" as soon as one is not.
    AuditDescription audit { "sms.queue", "sms", records.front().id,
        summary.value_or(allSms ? std::to_string(n) + " SMS mis en file d'attente"
                                : std::to_string(n) + " message(s) mis en file d'attente") };
    saveRecords(ctx, records, { audit });
    tx.commit();
    // Counts only records written; duplicates appear in no field of the result.
    result.queued = n;
    return result;
}

QueueResult queueSms(Context& ctx, std::vector<MessageDraft> drafts, const std::optional<std::string>& summary)
{
    // Works on its own copy of the drafts, so it can force each one to SMS and drop its subject
    // without touching the caller's. The event ids it derives then use the "sms" key.
    for (auto& draft : drafts) {
        draft.channel = Channel::Sms;
        draft.subject.reset();
    }
    return queueMessages(ctx, drafts, summary);
}

void markMessageSent(Context& ctx, const std::string& id)
{
    // Unlike retry and cancel, this needs `settings.edit` rather than `sms.send`.
    requirePermission(ctx.actor.role, "settings.edit");
    Tx tx(ctx.store);
    auto message = requireMessage(tx, id);
    if (message.status != "en_attente")
        throw StateError("Seul un message en attente peut être marqué comme envoyé.");
    // Sets `sentAt` from the store's clock; the audit text shows the recipient formatted as a
    // phone number.
    updateRecord(ctx, SmsMessage::kTable, id,
        { { "status", "envoye" }, { "sentAt", ctx.store.clock().nowInstant() } },
        { { "sms.manual_sent", "sms", id,
            "SMS marqué comme envoyé manuellement (" + formatPhone(message.to) + ")" } });
    tx.commit();
}

void retryMessage(Context& ctx, const std::string& id)
{
    requirePermission(ctx.actor.role, "sms.send");
    Tx tx(ctx.store);
    auto message = requireMessage(tx, id);
    if (message.status != "echec")
        throw StateError("Seul un message en échec peut être renvoyé.");
    // Clearing attempts and error makes the message pending again under the same id, so an event
    // message keeps its id and still blocks a second queueing of that event.
    updateRecord(ctx, SmsMessage::kTable, id, { { "status", "en_attente" }, { "attempts", 0 }, { "error", nullptr } },
        { { "sms.retry", "sms", id, "SMS remis en file d'attente (" + formatPhone(message.to) + ")" } });
    tx.commit();
}

void cancelMessage(Context& ctx, const std::string& id)
{
    requirePermission(ctx.actor.role, "sms.send");
    Tx tx(ctx.store);
    auto message = requireMessage(tx, id);
    if (message.status != "en_attente")
        throw StateError("Ce message n'est plus en attente : il ne peut plus être annulé.");
    // Allowed only while pending; the removal is written with its own audit entry naming the
    // formatted number.
    deleteRecord(ctx, SmsMessage::kTable, id,
        { { "sms.cancel", "sms", id, "SMS annulé avant envoi (" + formatPhone(message.to) + ")" } });
    tx.commit();
}

SmsCredit smsCredit(Reader& reader, const std::optional<Json>& report, bool online)
{
    SmsCredit credit;
    // No report, or one that is not an object, leaves `known` false, which smsCreditText shows as
    // not yet synchronised.
    if (!report || !report->is_object())
        return credit;
    credit.known = true;
    // `at` is compared as a string with each record's updatedAt, which orders them only when both
    // use the same timestamp format. A report without `at` gives an empty string, so every pending
    // SMS is subtracted.
    auto at = report->value("at", std::string());
    if (auto it = report->find("limitedBy"); it != report->end() && it->is_string())
        credit.limitedBy = it->get<std::string>();
    if (auto it = report->find("reason"); it != report->end() && it->is_string())
        credit.reason = it->get<std::string>();
    // The SMS queued since the report have not been counted by the server yet.
    std::int64_t pending = 0;
    for (const auto& message : findRecords<SmsMessage>(reader, "status", "en_attente"))
        if (messageChannel(message) == Channel::Sms && message.meta.updatedAt > at)
            pending += smsSegments(message.body).count;
    // Example: remaining 100 and pending SMS of 1 and 2 segments updated after `at` give 97; 120
    // pending segments give 0, not -20. Without a numeric `remaining` the credit stays without
    // ceiling.
    if (auto it = report->find("remaining"); it != report->end() && it->is_number())
        credit.remaining = std::max<std::int64_t>(0, it->get<std::int64_t>() - pending);
    // Marked as estimated when the last exchange failed or when local SMS were subtracted.
    credit.estimated = !online || pending > 0;
    return credit;
}

std::string smsCreditText(const SmsCredit& credit)
{
    if (!credit.known)
        return "Inconnu (pas encore synchronisé)";
    std::string text = credit.remaining ? fmt::groupInteger(static_cast<double>(*credit.remaining)) + " SMS"
                                        : std::string("Sans plafond");
    if (credit.estimated)
        text += " (crédit estimé)";
    return text;
}

// A credit without ceiling never blocks; with remaining 5, a cost of 5 passes and 6 fails.
bool creditInsufficient(const SmsCredit& credit, std::int64_t cost) { return credit.remaining && cost > *credit.remaining; }

}

namespace moranda {

// Each field is read defensively: a missing or wrongly typed one reads as empty or false, so a
// malformed report ends in state None.
ChannelReport channelReport(const std::optional<Json>& reported)
{
    ChannelReport report;
    if (!reported || !reported->is_object())
        return report;
    auto text = [&](const char* name) {
        auto it = reported->find(name);
        return it != reported->end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    auto flag = [&](const char* name) {
        auto it = reported->find(name);
        return it != reported->end() && it->is_boolean() && it->get<bool>();
    };
    report.provider = text("provider");
    report.label = text("label");
    if (report.label.empty())
        report.label = report.provider;
    // A provider named "none" counts as no provider.
    bool hasProvider = !report.provider.empty() && report.provider != "none";
    // `ready` wins even without a provider; `waiting` counts only with a provider; a provider with
    // neither flag is Incomplete; anything else stays None.
    if (flag("ready"))
        report.state = ChannelState::Ready;
    else if (hasProvider && flag("waiting"))
        report.state = ChannelState::Waiting;
    else if (hasProvider)
        report.state = ChannelState::Incomplete;
    return report;
}

}
