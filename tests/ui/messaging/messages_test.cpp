/*
 * Tests the message queue screen, the alert rules settings and the messages card of the sync
 * settings, through workstation pages under different role logins. QueueScreen queues four
 * messages as the founder, then sets the e-mail as sent and one SMS as failed, as the server
 * would. Record ids are "<eventKey>:<channel>:<recipient>", with a Guinean SMS number normalised
 * to its +224 form. has() accepts a text either raw or with apostrophes escaped.
 */
#include "core/clock.h"
#include "core/device.h"
#include "core/store.h"
#include "messaging/message_queue.h"
#include "tests/ui/workstation.h"

#include <gtest/gtest.h>

using namespace moranda;
using moranda::support::TestWorkstation;

namespace {

// Every draft is of kind "rappel", which the rows show as "Rappel de paiement".
MessageDraft draft(Channel channel, std::string to, std::string body, std::string key)
{
    MessageDraft d;
    d.channel = channel;
    d.to = std::move(to);
    d.body = std::move(body);
    d.kind = "rappel";
    d.eventKey = std::move(key);
    return d;
}

struct QueueScreen : ::testing::Test {
    TestWorkstation station;

    void SetUp() override
    {
        auto ctx = station.founder();
        // now plus 86,400,000 ms is one day later, so m3 is scheduled rather than due, and its row
        // shows "Programmé le".
        auto later = instantFromMs(station.app->clock().nowMs() + 86'400'000);
        auto scheduled = draft(Channel::Sms, "655 00 11 22", "Rappel : compositions demain", "m3");
        scheduled.sendAfter = later;
        queueMessages(ctx,
            { draft(Channel::Sms, "622 45 18 90", "Rappel : la tranche 2 est due le 15/01.", "m1"),
                draft(Channel::Email, "parent@mail.gn", "Bulletin disponible", "m2"), scheduled,
                draft(Channel::Sms, "664 00 11 22", "Réunion des parents samedi", "m4") });
        // As the server wrote them back.
        updateRecord(ctx, "sms", "m2:email:parent@mail.gn",
            { { "status", "envoye" }, { "sentAt", station.app->clock().nowInstant() } });
        // "664 00 11 22" is stored under "+224664001122", the same normalised number the queue ids
        // use.
        updateRecord(ctx, "sms", "m4:sms:+224664001122",
            { { "status", "echec" }, { "attempts", 3 }, { "error", "Numéro injoignable" } });
        updateDevice(station.app->store(), { { "serverSmsCredit", { { "at", "2020-01-01T00:00:00.000Z" }, { "remaining", 1 } } } });
    }

    std::string status(const std::string& id)
    {
        ReadTx read(station.app->store());
        auto doc = read.get("sms", id);
        // A missing record is reported as "supprimé", so a cancelled message can be checked like
        // any other state.
        return doc ? doc->value("status", "") : "supprimé";
    }
};

// The text as the page writes it: apostrophes are escaped in the values a template receives, not in the
// template's own text.
bool has(const std::string& body, std::string text)
{
    if (body.find(text) != std::string::npos)
        return true;
    // Each apostrophe is replaced by "&apos;". The next search starts at the '&' just written,
    // which has no apostrophe, so each one is replaced once. Typographic ’ is left as it is.
    for (auto at = text.find('\''); at != std::string::npos; at = text.find('\'', at))
        text.replace(at, 1, "&apos;");
    // All apostrophes are escaped together, so a text where only some of them are escaped on the
    // page is not found.
    return body.find(text) != std::string::npos;
}

}

TEST_F(QueueScreen, ShowsTheTilesTheRowsAndTheirStates)
{
    station.logIn("secretaire");
    auto page = station.get("/messages");
    ASSERT_EQ(page.status, 200);
    auto body = page.body;
    EXPECT_TRUE(has(body, "Rappels de paiement et messages aux tuteurs"));
    // One SMS left at the last report, two queued since: the estimate stops at 0.
    EXPECT_TRUE(has(body, "0 SMS (crédit estimé)"));
    // Four messages: m1 and the scheduled m3 are waiting, m2 was sent and m4 failed. The two
    // waiting SMS are m1 and m3.
    EXPECT_TRUE(has(body, "Tous (4)"));
    EXPECT_TRUE(has(body, "En attente (2)"));
    EXPECT_TRUE(has(body, "Envoyés (1)"));
    EXPECT_TRUE(has(body, "Échecs (1)"));
    EXPECT_TRUE(has(body, "2 SMS à envoyer"));
    EXPECT_TRUE(has(body, "Crédit insuffisant : 2 SMS en attente pour un crédit de 0 SMS (crédit estimé)."));
    EXPECT_TRUE(has(body, "+224 622 45 18 90"));
    EXPECT_TRUE(has(body, "parent@mail.gn"));
    EXPECT_TRUE(has(body, "Rappel de paiement · 1 SMS"));
    EXPECT_TRUE(has(body, "Rappel de paiement · E-mail"));
    EXPECT_TRUE(has(body, "Programmé le "));
    EXPECT_TRUE(has(body, "Tentative 3 : Numéro injoignable"));
    EXPECT_TRUE(has(body, "Aucun fournisseur SMS raccordé"));
    EXPECT_TRUE(has(body, "Réessayer l’envoi"));
    EXPECT_TRUE(has(body, "Annuler l’envoi"));
    EXPECT_FALSE(has(body, "Marquer comme envoyé")) << "the secretary does not hold settings.edit";
    EXPECT_FALSE(has(body, " puis les marquer comme envoyés"));

    station.logIn("directeur");
    body = station.get("/messages").body;
    EXPECT_TRUE(has(body, "Marquer comme envoyé"));
    EXPECT_TRUE(has(body, "depuis un téléphone puis les marquer comme envoyés."));
}

TEST_F(QueueScreen, FiltersByStatusAndSearch)
{
    station.logIn("secretaire");
    auto failed = station.get("/messages?statut=echec").body;
    EXPECT_TRUE(has(failed, "Réunion des parents samedi"));
    EXPECT_FALSE(has(failed, "Bulletin disponible"));
    auto byDigits = station.get("/messages?q=4518").body;
    EXPECT_TRUE(has(byDigits, "la tranche 2 est due"));
    EXPECT_FALSE(has(byDigits, "Réunion des parents"));
    auto byWords = station.get("/messages?q=REUNION").body;
    EXPECT_TRUE(has(byWords, "Réunion des parents samedi"));
    EXPECT_FALSE(has(byWords, "la tranche 2 est due"));
    EXPECT_TRUE(has(station.get("/messages?q=introuvable").body, "Aucun message ne correspond"));
}

TEST_F(QueueScreen, ActionsChangeTheMessageAndSayIt)
{
    station.logIn("secretaire");
    // The secretary may not mark a message sent: the status stays "en_attente", and the refusal
    // notice appears on the next page.
    station.post("/messages/m1:sms:+224622451890/envoye", {});
    EXPECT_EQ(status("m1:sms:+224622451890"), "en_attente");
    EXPECT_TRUE(has(station.get("/messages").body, "avez pas les droits pour cette action."));

    // Retrying the failed m4 puts it back to "en_attente".
    station.post("/messages/m4:sms:+224664001122/reessayer", {});
    EXPECT_EQ(status("m4:sms:+224664001122"), "en_attente");
    EXPECT_TRUE(has(station.get("/messages").body, "Message remis en file d’attente."));

    auto dialog = station.get("/messages/m1:sms:+224622451890/annuler", true);
    EXPECT_TRUE(has(dialog.body, "Annuler l’envoi de ce message ?"));
    EXPECT_TRUE(has(dialog.body, "Le message à +224 622 45 18 90 sera retiré de la file d’attente."));
    EXPECT_TRUE(has(dialog.body, "Conserver"));
    // Cancelling removes the record rather than changing its status.
    station.post("/messages/m1:sms:+224622451890/annuler", {});
    EXPECT_EQ(status("m1:sms:+224622451890"), "supprimé");

    station.logIn("directeur");
    // The director may mark the scheduled m3 as sent.
    station.post("/messages/m3:sms:+224655001122/envoye", {});
    EXPECT_EQ(status("m3:sms:+224655001122"), "envoye");
}

TEST(AlertsSettings, RefusesAnUnknownPlaceholderAndSavesTheRules)
{
    TestWorkstation station;
    station.logIn("directeur");
    auto page = station.get("/parametres/alertes");
    ASSERT_EQ(page.status, 200);
    EXPECT_TRUE(has(page.body, "Absence d'un élève sans autorisation (aux parents)"));
    EXPECT_TRUE(has(page.body, "Manquement d'un enseignant au règlement (à l'enseignant)"));
    EXPECT_FALSE(has(page.body, "Rattrapage de composition à organiser")) << "the catch-up rule is not shown";
    EXPECT_TRUE(has(page.body, "SMS : non raccordé (messages conservés en file)"));
    EXPECT_TRUE(has(page.body, "Aucun responsable désigné : "));

    std::multimap<std::string, std::string> form;
    // All seven rules are enabled on SMS with a template that uses only {établissement}. erase
    // then removes every teacher_incident.template entry from the multimap, and one with {élève},
    // unknown to that rule, is added.
    for (const char* key : { "student_absence", "teacher_absence", "student_authorization", "teacher_authorization",
             "lesson_report", "student_incident", "teacher_incident" }) {
        form.emplace(std::string(key) + ".enabled", "1");
        form.emplace(std::string(key) + ".channels", "sms");
        form.emplace(std::string(key) + ".template", "Message de {établissement}");
    }
    form.erase("teacher_incident.template");
    form.emplace("teacher_incident.template", "{enseignant} {élève}");
    auto refused = station.post("/parametres/alertes", form);

    // The refusal names the rule and the variable, both in the summary and next to the field.
    EXPECT_TRUE(has(refused.body, "Manquement d'un enseignant au règlement (à l'enseignant) : variable inconnue {élève}."));
    EXPECT_TRUE(has(refused.body, "Variable inconnue : {élève}"));

    form.erase("teacher_incident.template");
    form.emplace("teacher_incident.template", "{enseignant} le {date}");
    auto saved = station.post("/parametres/alertes", form);
    // A valid form is answered with 303, and the saved notice appears on the following page.
    EXPECT_EQ(saved.status, 303);
    EXPECT_TRUE(has(station.get("/parametres/alertes").body, "Alertes enregistrées"));
    ReadTx read(station.app->store());
    // The stored rule keeps the template text exactly as posted.
    EXPECT_EQ(notificationRule(read, NotificationEvent::TeacherIncident).text, "{enseignant} le {date}");
}

TEST(SyncMessagesCard, ShowsEachChannelAndSendsTheTestThroughTheServer)
{
    TestWorkstation station;
    station.logIn("directeur");
    // With no server address set, the card only asks for one.
    EXPECT_TRUE(has(station.get("/parametres/synchronisation/messages", true).body,
        "Les messages sont envoyés par le serveur de l'établissement : configurez d'abord l'adresse du serveur ci-dessus."));

    // Nothing listens on the discard port of this machine.
    updateDevice(station.app->store(),
        { { "serverUrl", "http://127.0.0.1:9" }, { "syncKey", "cle-de-test-1234" },
            { "serverSms", { { "ready", true }, { "provider", "orange" }, { "label", "Orange SMS" } } },
            { "serverChannels", { { "email", { { "ready", false }, { "provider", "smtp" }, { "label", "SMTP" } } } } } });
    auto card = station.get("/parametres/synchronisation/messages", true).body;
    EXPECT_TRUE(has(card, "SMS · actif : Orange SMS"));
    EXPECT_TRUE(has(card, "E-mail · configuration incomplète : SMTP"));
    EXPECT_TRUE(has(card, "WhatsApp : bientôt disponible. Les messages de ce canal restent en file d'attente."));
    EXPECT_TRUE(has(card, "Numéro pour un message de test"));
    EXPECT_TRUE(has(card, "Numéro guinéen, ex : 622 45 18 90"));
    // The test button starts disabled. Posting the form endpoint with the e-mail channel and an
    // address switches the field to an address and enables the button.
    EXPECT_TRUE(has(card, "type=\"submit\" disabled>Envoyer un message de test"));

    auto email = station.post("/parametres/synchronisation/messages/formulaire", { { "canal", "email" }, { "destinataire", "dir@ecole.gn" } });
    EXPECT_TRUE(has(email.body, "Adresse pour un message de test"));
    EXPECT_TRUE(has(email.body, "type=\"submit\">Envoyer un message de test"));

    auto sent = station.post("/parametres/synchronisation/messages/test", { { "canal", "sms" }, { "destinataire", "622 45 18 90" } });
    EXPECT_TRUE(has(sent.body, "Serveur injoignable : vérifiez la connexion."));

    station.logIn("secretaire");
    // The secretary gets the card without the test button.
    EXPECT_FALSE(has(station.get("/parametres/synchronisation/messages", true).body, "Envoyer un message de test"));
}
