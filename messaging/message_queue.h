#pragma once

// The queue of outgoing messages (table `sms`, whatever the channel). Queueing needs no network: a message is
// written here with its audit and outbox entries and leaves with the next synchronisation; the school server
// sends it and writes its status back. Without a server or a provider, messages stay pending and the staff
// send them from a phone and mark them as sent.

#include "core/record_codec.h"
#include "messaging/notification_rules.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace moranda {

class Reader;
struct Context;

// A message of the queue. Its id is random, or derived from the event it reports, so that two workstations
// noticing the same event offline converge on one message.
struct SmsMessage {
    static constexpr const char* kTable = "sms";
    std::string id;
    std::string to;
    std::string body;
    // Missing means "sms".
    std::optional<std::string> channel;
    std::optional<std::string> subject;
    std::optional<std::string> studentId;
    std::optional<std::string> teacherId;
    std::optional<std::string> sendAfter;
    // Missing reads "Message libre".
    std::optional<std::string> kind;
    // "en_attente", "envoye" or "echec".
    std::string status = "en_attente";
    std::string createdBy;
    std::optional<std::string> sentAt;
    std::optional<std::int64_t> attempts;
    std::optional<std::string> error;
    RecordMeta meta;
    Json unknown;
};
void to_json(Json& out, const SmsMessage& record);
void from_json(const Json& in, SmsMessage& record);

// The channel of a stored message: a missing or unknown one counts as SMS.
Channel messageChannel(const SmsMessage& message);

enum class MessageStatus { Pending, Sent, Failed };
struct MessageStatusEntry {
    MessageStatus value;
    std::string_view key;
    std::string_view label;
};
// en_attente "En attente", envoye "Envoyé", echec "Échec".
std::span<const MessageStatusEntry> vocabulary(MessageStatus);

struct MessageKindEntry {
    std::string_view key;
    std::string_view label;
};
// rappel "Rappel de paiement", libre "Message libre", absence_eleve … rattrapage.
std::span<const MessageKindEntry> messageKinds();
// The label of a stored kind; a missing kind reads "Message libre", an unknown one is shown as it is.
std::string messageKindLabel(const std::optional<std::string>& kind);

// A message to queue, as the generators and dialogs prepare it.
struct MessageDraft {
    Channel channel = Channel::Sms;
    std::string to;
    std::string body;
    std::optional<std::string> subject;
    std::optional<std::string> kind;
    std::optional<std::string> studentId;
    std::optional<std::string> teacherId;
    std::optional<std::string> sendAfter;
    // The event the message reports ("absence:<record id>"): the message's id is derived from it, the channel
    // and the address. None for a message written by hand, which gets a random id.
    std::optional<std::string> eventKey;
};

// "<event key>:<channel>:<address>".
std::string eventMessageId(const std::string& eventKey, Channel channel, const std::string& address);

struct QueueResult {
    std::int64_t queued = 0;
    std::int64_t invalid = 0;
    std::int64_t smsCount = 0;
    friend bool operator==(const QueueResult&, const QueueResult&) = default;
};

// Writes every draft with a valid address as a pending message, all in one write with one audit entry
// (`sms.queue`); drafts without a valid address are counted in `invalid` and skipped, and a draft whose
// event message is already in the queue (queued here or by another workstation) is left as it is. Nothing is
// written, not even the audit entry, when no message remains.
QueueResult queueMessages(Context& ctx, const std::vector<MessageDraft>& drafts,
    const std::optional<std::string>& summary = std::nullopt);
// The same, every draft sent as an SMS (payment reminders).
QueueResult queueSms(Context& ctx, std::vector<MessageDraft> drafts, const std::optional<std::string>& summary = std::nullopt);

// "Marquer comme envoyé": a pending message sent from a phone (`settings.edit`).
void markMessageSent(Context& ctx, const std::string& id);
// "Réessayer l'envoi": a failed message back to pending, its attempts and error cleared.
void retryMessage(Context& ctx, const std::string& id);
// "Annuler l'envoi": a pending message removed from the queue.
void cancelMessage(Context& ctx, const std::string& id);

// The SMS credit as the server last reported it, less the SMS queued here since.
struct SmsCredit {
    bool known = false;
    // None: no ceiling.
    std::optional<std::int64_t> remaining;
    bool estimated = false;
    std::string limitedBy;
    std::string reason;
};
// `report` is the device's `serverSmsCredit`; `online` whether the last exchange with the server succeeded.
SmsCredit smsCredit(Reader& reader, const std::optional<Json>& report, bool online);
// "1 250 SMS (crédit estimé)", "Sans plafond", "Inconnu (pas encore synchronisé)".
std::string smsCreditText(const SmsCredit& credit);
// The credit cannot pay for `cost` SMS.
bool creditInsufficient(const SmsCredit& credit, std::int64_t cost);

}

namespace moranda {

// A channel as the server last reported it: ready to send, a provider waiting for validation, a provider whose
// set-up is not finished, or no provider at all.
enum class ChannelState { Ready, Waiting, Incomplete, None };
struct ChannelReport {
    ChannelState state = ChannelState::None;
    std::string provider;
    // What the screens call the provider; the provider itself when the server gave no label.
    std::string label;
};
// From the device's `serverSms` or one of `serverChannels`: {ready, provider, label, waiting}.
ChannelReport channelReport(const std::optional<Json>& reported);

}
