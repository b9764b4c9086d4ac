/*
 * Exercises the outgoing message queue. queueMessages checks and normalises each draft's address,
 * writes the valid ones as 'sms' records in a single write with one 'sms.queue' audit, and returns
 * a QueueResult. QueueSchool bundles a test school, the director's context and read helpers. Later
 * tests cover queueSms forcing the SMS channel, and mark-sent, retry and cancel, which each depend
 * on the current status. The SMS credit estimate is also checked: it subtracts the segments queued
 * since the last server report.
 */
#include "messaging/message_queue.h"

#include "core/clock.h"
#include "core/records.h"
#include "core/store.h"
#include "core/typed.h"
#include "tests/support/test_school.h"

#include <gtest/gtest.h>

using namespace moranda;
using moranda::support::refusal;

namespace {

// Every draft carries a subject and kind 'libre' whatever its channel, so tests can see that only
// e-mail keeps the subject. The event key is absent unless given.
MessageDraft draft(Channel channel, std::string to, std::string body = "Bonjour", std::optional<std::string> eventKey = {})
{
    MessageDraft d;
    d.channel = channel;
    d.to = std::move(to);
    d.body = std::move(body);
    d.subject = "Objet";
    d.kind = "libre";
    d.eventKey = std::move(eventKey);
    return d;
}

// A test school with its default context, which writes as 'u-dir' as createdBy shows. Each helper
// opens its own ReadTx, so it sees every write made before the call.
struct QueueSchool {
    support::TestSchool school;
    Context ctx = school.context();

    std::vector<SmsMessage> messages()
    {
        ReadTx read(*school.store);
        return selectRecords<SmsMessage>(read, {});
    }
    std::vector<AuditEntry> audits(const std::string& action)
    {
        ReadTx read(*school.store);
        return findRecords<AuditEntry>(read, "action", action);
    }
    SmsMessage message(const std::string& id)
    {
        ReadTx read(*school.store);
        // Dereferenced without a check, so the message must exist.
        return *getRecord<SmsMessage>(read, id);
    }
    // A message as the server wrote it back.
    void serverStatus(const std::string& id, const std::string& status)
    {
        // Besides the status, this sets a non-zero attempts count and an error, so a later retry
        // can be seen to reset them.
        updateRecord(ctx, "sms", id, { { "status", status }, { "attempts", 3 }, { "error", "Délai dépassé" } });
    }
};

}

TEST(QueueMessages, WritesTheValidOnesInOneWriteWithOneAudit)
{
    QueueSchool s;
    // Five drafts: a 161-character SMS to a local number, an e-mail padded with spaces, an e-mail
    // whose domain has no dot, a four-digit WhatsApp number and a WhatsApp number with the 00224
    // prefix.
    auto result = queueMessages(s.ctx,
        { draft(Channel::Sms, "622 45 18 90", std::string(161, 'a')), draft(Channel::Email, "  parent@mail.gn "),
            draft(Channel::Email, "parent@mail"), draft(Channel::Whatsapp, "12 34"), draft(Channel::Whatsapp, "00224664001122") });
    // The result reads 3 written and 2 rejected. The last 2 comes from the single SMS, whose 161
    // characters take two segments.
    EXPECT_EQ(result, (QueueResult { 3, 2, 2 }));
    auto messages = s.messages();
    ASSERT_EQ(messages.size(), 3u);
    std::map<std::string, SmsMessage> byAddress;
    for (const auto& m : messages)
        byAddress[m.to] = m;
    // Addresses are stored normalised: the local SMS number gains +224, the e-mail is trimmed and
    // 00224 becomes +224.
    EXPECT_EQ(byAddress.at("+224622451890").channel, "sms");
    EXPECT_FALSE(byAddress.at("+224622451890").subject) << "a subject is for e-mail only";
    EXPECT_EQ(byAddress.at("parent@mail.gn").subject, "Objet");
    EXPECT_EQ(byAddress.at("+224664001122").status, "en_attente");
    EXPECT_EQ(byAddress.at("+224664001122").createdBy, "u-dir");
    auto audits = s.audits("sms.queue");
    ASSERT_EQ(audits.size(), 1u);
    EXPECT_EQ(audits[0].summary, "3 message(s) mis en file d'attente");
    EXPECT_EQ(audits[0].entity, "sms");
}

TEST(QueueMessages, SummaryOfSmsOnlyAndGivenSummary)
{
    QueueSchool s;
    // A batch of SMS only gets an 'N SMS' summary. A batch given an explicit summary keeps it word
    // for word.
    queueMessages(s.ctx, { draft(Channel::Sms, "622451890"), draft(Channel::Sms, "664001122") });
    queueMessages(s.ctx, { draft(Channel::Email, "a@b.gn") }, "Rappel de rattrapage : 1 message(s)");
    auto audits = s.audits("sms.queue");
    ASSERT_EQ(audits.size(), 2u);
    // Compared as a set, so the order findRecords returns does not matter.
    std::set<std::string> summaries { audits[0].summary, audits[1].summary };
    EXPECT_EQ(summaries, (std::set<std::string> { "2 SMS mis en file d'attente", "Rappel de rattrapage : 1 message(s)" }));
}

TEST(QueueMessages, NothingValidWritesNothing)
{
    QueueSchool s;
    // A number starting with 5 and an address without @ are both rejected. Nothing valid means no
    // record and no audit.
    auto result = queueMessages(s.ctx, { draft(Channel::Sms, "522451890"), draft(Channel::Email, "non") });
    EXPECT_EQ(result, (QueueResult { 0, 2, 0 }));
    EXPECT_TRUE(s.messages().empty());
    EXPECT_TRUE(s.audits("sms.queue").empty());
}

TEST(QueueMessages, AnEventIsQueuedOncePerAddressWhoeverSeesItAgain)
{
    QueueSchool s;
    auto first = queueMessages(s.ctx,
        { draft(Channel::Sms, "622451890", "Absence", "absence:2026-03-09:s1"),
            draft(Channel::Sms, "+224 622 45 18 90", "Absence", "absence:2026-03-09:s1"),
            draft(Channel::Whatsapp, "622451890", "Absence", "absence:2026-03-09:s1") });
    // Both SMS numbers normalise to +224622451890 under the same event key, so only one record is
    // written and the duplicate is not counted as rejected. The WhatsApp copy has its own id,
    // giving 2 written and 1 segment.
    EXPECT_EQ(first, (QueueResult { 2, 0, 1 }));
    EXPECT_EQ(s.message("absence:2026-03-09:s1:sms:+224622451890").body, "Absence");
    // The server sent it; the same event noticed again (after a pull, or by a second save) changes nothing.
    s.serverStatus("absence:2026-03-09:s1:sms:+224622451890", "envoye");
    // The same event and address with a new body leave the existing record's status untouched.
    // Nothing is counted and no second audit is written.
    auto again = queueMessages(s.ctx, { draft(Channel::Sms, "622451890", "Absence bis", "absence:2026-03-09:s1") });
    EXPECT_EQ(again, (QueueResult { 0, 0, 0 }));
    EXPECT_EQ(s.message("absence:2026-03-09:s1:sms:+224622451890").status, "envoye");
    EXPECT_EQ(s.audits("sms.queue").size(), 1u);
}

TEST(QueueSms, ForcesTheSmsChannel)
{
    QueueSchool s;
    // Both drafts are treated as SMS. The number passes, the e-mail address fails as a phone
    // number, and the subject is dropped.
    auto result = queueSms(s.ctx, { draft(Channel::Email, "622451890", "Rappel"), draft(Channel::Email, "a@b.gn") });
    EXPECT_EQ(result, (QueueResult { 1, 1, 1 }));
    EXPECT_EQ(s.messages().at(0).channel, "sms");
    EXPECT_FALSE(s.messages().at(0).subject);
}

TEST(MessageChannel, AMissingChannelIsSms)
{
    SmsMessage m;
    // A message stored without a channel reads as SMS.
    EXPECT_EQ(messageChannel(m), Channel::Sms);
    m.channel = "email";
    EXPECT_EQ(messageChannel(m), Channel::Email);
    EXPECT_EQ(messageKindLabel(std::nullopt), "Message libre");
    EXPECT_EQ(messageKindLabel("absence_enseignant"), "Absence d'un enseignant");
    // A kind with no known label is shown as its raw key.
    EXPECT_EQ(messageKindLabel("nouveau"), "nouveau");
}

TEST(QueueActions, MarkSentRetryAndCancelFollowTheStatus)
{
    QueueSchool s;
    queueMessages(s.ctx, { draft(Channel::Sms, "622451890", "A", "e1"), draft(Channel::Sms, "664001122", "B", "e2") });
    const std::string a = "e1:sms:+224622451890";
    const std::string b = "e2:sms:+224664001122";

    // A secretary context is refused the action that the director context is allowed.
    auto secretary = s.school.context("u-sec", "Mme Sow", "secretaire");
    EXPECT_EQ(refusal([&] { markMessageSent(secretary, a); }), "Vous n'avez pas les droits pour cette action.");
    markMessageSent(s.ctx, a);
    EXPECT_EQ(s.message(a).status, "envoye");
    // sentAt takes the school clock's instant, and the audit shows the number grouped for display.
    EXPECT_EQ(s.message(a).sentAt, s.school.clock.nowInstant());
    EXPECT_EQ(s.audits("sms.manual_sent").at(0).summary, "SMS marqué comme envoyé manuellement (+224 622 45 18 90)");
    // Once sent, a message can be neither marked sent again, cancelled nor retried, and each
    // refusal names the status it needs.
    EXPECT_EQ(refusal([&] { markMessageSent(s.ctx, a); }), "Seul un message en attente peut être marqué comme envoyé.");
    EXPECT_EQ(refusal([&] { cancelMessage(s.ctx, a); }), "Ce message n'est plus en attente : il ne peut plus être annulé.");
    EXPECT_EQ(refusal([&] { retryMessage(s.ctx, a); }), "Seul un message en échec peut être renvoyé.");

    s.serverStatus(b, "echec");
    // Only a failed message can be retried. Retrying puts it back to en_attente with attempts at 0
    // and no error.
    retryMessage(s.ctx, b);
    auto retried = s.message(b);
    EXPECT_EQ(retried.status, "en_attente");
    EXPECT_EQ(retried.attempts, 0);
    EXPECT_FALSE(retried.error);
    EXPECT_EQ(s.audits("sms.retry").at(0).summary, "SMS remis en file d'attente (+224 664 00 11 22)");

    // Cancelling deletes the record rather than changing its status, so a second cancel finds
    // nothing in the queue.
    cancelMessage(s.ctx, b);
    ReadTx read(*s.school.store);
    EXPECT_FALSE(getRecord<SmsMessage>(read, b));
    EXPECT_EQ(findRecords<AuditEntry>(read, "action", "sms.cancel").at(0).summary,
        "SMS annulé avant envoi (+224 664 00 11 22)");
    EXPECT_EQ(refusal([&] { cancelMessage(s.ctx, b); }), "Ce message n'est plus dans la file d'attente.");
}

TEST(SmsCredit, EstimatedFromTheLastReportAndWhatWasQueuedSince)
{
    QueueSchool s;
    {
        ReadTx read(*s.school.store);
        // Without any report the credit is unknown, even online.
        auto unknown = smsCredit(read, std::nullopt, true);
        EXPECT_FALSE(unknown.known);
        EXPECT_EQ(smsCreditText(unknown), "Inconnu (pas encore synchronisé)");
    }
    // Queued before the report: already counted by the server.
    queueMessages(s.ctx, { draft(Channel::Sms, "622451890", std::string(200, 'a')) });
    // The report is stamped at the current instant and the clock then moves a minute ahead. The
    // 200-character SMS queued earlier therefore counts as already included in the report.
    Json report { { "at", s.school.clock.nowInstant() }, { "remaining", 3 }, { "reason", "Forfait mensuel" } };
    s.school.realClock.advance(60'000);
    auto credit = [&](bool online) {
        ReadTx read(*s.school.store);
        return smsCredit(read, report, online);
    };
    EXPECT_EQ(credit(true).remaining, 3);
    // Online with nothing queued since, the server's 3 stands as is. Offline, the same figure is
    // still shown as estimated.
    EXPECT_FALSE(credit(true).estimated);
    EXPECT_EQ(smsCreditText(credit(true)), "3 SMS");
    EXPECT_EQ(smsCreditText(credit(false)), "3 SMS (crédit estimé)") << "offline, the report may be stale";
    EXPECT_EQ(credit(true).reason, "Forfait mensuel");

    // Two SMS of one segment each and an e-mail queued after the report.
    queueMessages(s.ctx, { draft(Channel::Sms, "622451890"), draft(Channel::Sms, "664001122"), draft(Channel::Email, "a@b.gn") });
    // 3 minus the two one-segment SMS queued after the report gives 1. The e-mail takes no credit.
    EXPECT_EQ(credit(true).remaining, 1);
    EXPECT_TRUE(credit(true).estimated);
    EXPECT_EQ(smsCreditText(credit(true)), "1 SMS (crédit estimé)");
    // Insufficient only when the number needed exceeds the remaining 1.
    EXPECT_FALSE(creditInsufficient(credit(true), 1));
    EXPECT_TRUE(creditInsufficient(credit(true), 2));

    // A long one (3 segments) takes it below zero: it stops at 0.
    queueMessages(s.ctx, { draft(Channel::Sms, "655001122", std::string(400, 'a')) });
    // 1 minus 3 segments would be -2, so the result is clamped to 0.
    EXPECT_EQ(credit(true).remaining, 0);

    report["remaining"] = nullptr;
    // A null remaining means no limit, so the credit is never insufficient, even for 1000.
    EXPECT_FALSE(credit(true).remaining);
    EXPECT_EQ(smsCreditText(credit(true)), "Sans plafond (crédit estimé)");
    EXPECT_FALSE(creditInsufficient(credit(true), 1000));
    report["remaining"] = 12500;
    auto big = credit(true);
    big.estimated = false;
    // 12500 minus the 5 segments queued since (2 + 3) gives 12495, printed with a narrow no-break
    // space between thousands. estimated is turned off here to show the plain form.
    EXPECT_EQ(smsCreditText(big), "12\u202F495 SMS") << "12 500 less the five SMS queued since the report";
}
