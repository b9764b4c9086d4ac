/*
 * Checks how an event turns into message drafts and queued messages. eventMessages builds one
 * draft per recipient of each target, on the rule's channels, from the shared template values plus
 * each target's own. SMS text is reduced to plainer characters and only e-mail gets a subject.
 * Queuing the same drafts on two separate test schools shows that message ids come from the event
 * key and the address, so both workstations hold the same records. schoolValue is checked on an
 * empty store and after an identity setting is saved.
 */
#include "messaging/event_messages.h"

#include "core/store.h"
#include "core/write_path.h"
#include "tests/support/test_school.h"

#include <gtest/gtest.h>

using namespace moranda;

namespace {

// A single absent student whose parent can be reached on all three channels. Its event key
// 'absence:r1' is what the queued message ids start with in the convergence test.
EventTarget absentStudent()
{
    return { { { Channel::Sms, "+224622451890", "Mme Bah" }, { Channel::Email, "bah@mail.gn", "Mme Bah" },
                 { Channel::Whatsapp, "+224622451890", "Mme Bah" } },
        { { "élève", "BAH Aïssatou" } }, "s1", std::nullopt, "absence:r1" };
}

// Values shared by every absence draft. The guillemets, accented letters and en dash make the SMS
// rendering visibly differ from the e-mail one.
const TemplateValues kCommon { { "établissement", "Lycée « Donka »" }, { "classe", "7e A" }, { "matière", "Français" },
    { "enseignant", "M. Keïta" }, { "date", "09/03/2026" }, { "horaire", "8h–10h" } };

}

TEST(EventMessages, OnePerRecipientOnTheRulesChannels)
{
    auto rule = defaultRule(NotificationEvent::StudentAbsence);
    // With WhatsApp removed from the default channels, the target's three recipients give two
    // drafts, SMS first and then e-mail.
    rule.channels = { Channel::Sms, Channel::Email };
    auto drafts = eventMessages(NotificationEvent::StudentAbsence, rule, kCommon, { absentStudent() }, "absence_eleve");
    ASSERT_EQ(drafts.size(), 2u);
    EXPECT_EQ(drafts[0].channel, Channel::Sms);
    // On SMS the guillemets become straight quotes, ï and ç lose their accents and the en dash
    // becomes a hyphen, while é in 'Lycée', 'était' and 'l'école' is kept.
    EXPECT_EQ(drafts[0].body,
        "Bonjour Mme Bah, Lycée \"Donka\" vous informe que BAH Aissatou (7e A) était absent(e) au cours de Francais le "
        "09/03/2026 (8h-10h), sans autorisation. Merci de contacter l'école.");
    EXPECT_FALSE(drafts[0].subject);
    EXPECT_EQ(drafts[1].channel, Channel::Email);
    EXPECT_EQ(drafts[1].body,
        "Bonjour Mme Bah, Lycée « Donka » vous informe que BAH Aïssatou (7e A) était absent(e) au cours de Français le "
        "09/03/2026 (8h–10h), sans autorisation. Merci de contacter l'école.");
    EXPECT_EQ(drafts[1].subject, "Absence de BAH Aïssatou — 09/03/2026");
    EXPECT_EQ(drafts[1].kind, "absence_eleve");
    EXPECT_EQ(drafts[1].studentId, "s1");
    EXPECT_EQ(drafts[1].eventKey, "absence:r1");
}

TEST(EventMessages, AnAbsentValueReadsAsEmptyInTheSubjectOnly)
{
    auto rule = defaultRule(NotificationEvent::TeacherAuthorization);
    // {décision} is not supplied by this target and {inconnu} belongs to no event. The body keeps
    // both exactly as typed.
    rule.text = "{enseignant} : {décision} {inconnu}";
    EventTarget teacher { { { Channel::Email, "prof@ecole.gn", "M. Keïta" } }, { { "enseignant", "M. Keïta" } },
        std::nullopt, "u-prof", "autorisation:a1" };
    auto drafts = eventMessages(NotificationEvent::TeacherAuthorization, rule, {}, { teacher }, "autorisation");
    ASSERT_EQ(drafts.size(), 1u);
    EXPECT_EQ(drafts[0].body, "M. Keïta : {décision} {inconnu}") << "an unknown name stays in the text as typed";
    // Unlike the body, the subject renders the absent {décision} as empty text, which leaves the
    // trailing ': '.
    EXPECT_EQ(drafts[0].subject, "Votre demande d'autorisation d'absence : ");
    EXPECT_EQ(drafts[0].teacherId, "u-prof");
}

TEST(EventMessages, ADisabledRuleProducesNothing)
{
    auto rule = defaultRule(NotificationEvent::StudentAbsence);
    // A disabled rule yields no drafts at all, whatever the targets and channels.
    rule.enabled = false;
    EXPECT_TRUE(eventMessages(NotificationEvent::StudentAbsence, rule, kCommon, { absentStudent() }, "absence_eleve").empty());
}

TEST(EventMessages, TwoWorkstationsQueueingTheSameEventConvergeOnOneMessage)
{
    support::TestSchool first;
    support::TestSchool second;
    auto rule = defaultRule(NotificationEvent::StudentAbsence);
    // The same drafts are queued by two different users on two stores. The ids take the form
    // eventKey:channel:address and must match between the two.
    auto drafts = eventMessages(NotificationEvent::StudentAbsence, rule, kCommon, { absentStudent() }, "absence_eleve");
    auto a = first.context();
    auto b = second.context("u-sur", "M. Sylla", "surveillant");
    queueMessages(a, drafts);
    queueMessages(b, drafts);
    ReadTx readA(*first.store);
    ReadTx readB(*second.store);
    std::vector<std::string> idsA, idsB;
    for (const auto& doc : readA.all("sms"))
        idsA.push_back(doc["id"]);
    for (const auto& doc : readB.all("sms"))
        idsB.push_back(doc["id"]);
    EXPECT_EQ(idsA, (std::vector<std::string> { "absence:r1:email:bah@mail.gn", "absence:r1:sms:+224622451890",
                        "absence:r1:whatsapp:+224622451890" }));
    EXPECT_EQ(idsA, idsB);
}

TEST(SchoolValue, TheSchoolsNameOrAGenericOne)
{
    support::TestSchool school;
    {
        // The read transaction sits in its own block, so it is closed before saveRecord writes.
        ReadTx read(*school.store);
        // With no identity setting saved, the generic fallback text is returned.
        EXPECT_EQ(schoolValue(read), "l'établissement");
    }
    auto ctx = school.context();
    // Once settings/identity holds a name, that name is returned. A fresh ReadTx is opened after
    // the write so it sees the new value.
    saveRecord(ctx, "settings", Json { { "id", "identity" }, { "value", { { "name", "Lycée de Donka" } } } });
    ReadTx read(*school.store);
    EXPECT_EQ(schoolValue(read), "Lycée de Donka");
}
