/*
 * Covers template filling and the per-event notification rules. fillTemplate replaces {name} only
 * for known values, and renderMessage adds the SMS-only normalisation. unknownPlaceholders lists
 * the names an event cannot fill. notificationRules lays the stored 'notifications' setting over
 * the built-in defaults. rulesProblem reports the first problem among the shown events, and
 * saveNotificationRules checks rights and problems before writing the section with one audit.
 */
#include "messaging/notification_rules.h"

#include "core/settings.h"
#include "core/store.h"
#include "core/write_path.h"
#include "tests/support/test_school.h"

#include <gtest/gtest.h>

using namespace moranda;

TEST(FillTemplate, ReplacesKnownNamesAndLeavesTheRest)
{
    TemplateValues values { { "élève", "BAH Awa" }, { "date", "09/03/2026" }, { "vide", "" } };
    // Pairs of text and expected result. Every repeat is replaced and an empty value leaves
    // nothing. Empty braces, an unclosed brace and a name padded with spaces stay as written, and
    // in {{date}} only the inner name is filled.
    const std::vector<std::pair<std::string, std::string>> cases {
        { "{élève} le {date}", "BAH Awa le 09/03/2026" },
        { "{élève}{élève}", "BAH AwaBAH Awa" },
        { "{inconnu} et {élève}", "{inconnu} et BAH Awa" },
        { "[{vide}]", "[]" },
        { "{} {date", "{} {date" },
        { "{{date}}", "{09/03/2026}" },
        { "{ date }", "{ date }" },
        { "sans variable", "sans variable" },
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(fillTemplate(text, values), expected) << text;
}

TEST(RenderMessage, NormalisesOnlyTheSms)
{
    TemplateValues values { { "motif", "« maladie »" } };
    // Only SMS turns the guillemets into straight quotes, dropping the spaces inside them.
    // WhatsApp and e-mail keep the value as given.
    EXPECT_EQ(renderMessage("Motif : {motif}", values, Channel::Sms), "Motif : \"maladie\"");
    EXPECT_EQ(renderMessage("Motif : {motif}", values, Channel::Whatsapp), "Motif : « maladie »");
    EXPECT_EQ(renderMessage("Motif : {motif}", values, Channel::Email), "Motif : « maladie »");
}

TEST(UnknownPlaceholders, NamesThoseTheEventDoesNotFill)
{
    // Every unknown occurrence is listed in order, duplicates included. {eleve} without its accent
    // does not match {élève}, while {parent} belongs to the student absence.
    EXPECT_EQ(unknownPlaceholders("{parent} {inconnu} {élève} {eleve} {inconnu}", NotificationEvent::StudentAbsence),
        (std::vector<std::string> { "inconnu", "eleve", "inconnu" }));
    // What counts as known depends on the event: {parent} is unknown for a teacher absence.
    EXPECT_EQ(unknownPlaceholders("{parent}", NotificationEvent::TeacherAbsence), (std::vector<std::string> { "parent" }));
    EXPECT_TRUE(unknownPlaceholders("{leçon} {compréhension} %", NotificationEvent::LessonReport).empty());
    // Each vocabulary entry's own text and subject must use only names its event can fill.
    for (const auto& entry : vocabulary(NotificationEvent {})) {
        EXPECT_TRUE(unknownPlaceholders(entry.text, entry.value).empty()) << entry.key;
        EXPECT_TRUE(unknownPlaceholders(entry.subject, entry.value).empty()) << entry.key;
    }
}

TEST(NotificationRules, DefaultsAreEnabledWithTheirChannels)
{
    auto absence = defaultRule(NotificationEvent::StudentAbsence);
    EXPECT_TRUE(absence.enabled);
    // Default channels come in the order SMS, WhatsApp, e-mail.
    EXPECT_EQ(absence.channels, (std::vector<Channel> { Channel::Sms, Channel::Whatsapp, Channel::Email }));
    EXPECT_EQ(absence.text,
        "Bonjour {parent}, {établissement} vous informe que {élève} ({classe}) était absent(e) au cours de {matière} "
        "le {date} ({horaire}), sans autorisation. Merci de contacter l'école.");
    EXPECT_EQ(defaultRule(NotificationEvent::LessonReport).channels,
        (std::vector<Channel> { Channel::Whatsapp, Channel::Email }));
    EXPECT_EQ(defaultRule(NotificationEvent::CatchUp).channels, (std::vector<Channel> { Channel::Sms }));
    EXPECT_EQ(eventInfo(NotificationEvent::TeacherIncident).label,
        "Manquement d'un enseignant au règlement (à l'enseignant)");
    EXPECT_EQ(eventInfo(NotificationEvent::StudentAuthorization).subject,
        "Autorisation d'absence de {élève} : {décision}");
}

TEST(NotificationRules, AStoredRuleReplacesItsDefaultAsAWhole)
{
    support::TestSchool school;
    auto ctx = school.context();
    // teacher_absence only turns itself off, lesson_report lists the unknown channel 'fax', and
    // catch_up has every field of the wrong type.
    saveRecord(ctx, "settings",
        Json { { "id", "notifications" },
            { "value",
                { { "rules",
                    { { "teacher_absence", { { "enabled", false } } },
                        { "lesson_report",
                            { { "enabled", true }, { "channels", { "email", "fax", "sms" } }, { "template", "R {date}" } } },
                        { "catch_up", { { "enabled", "oui" }, { "channels", "sms" }, { "template", 3 } } } } } } } });
    ReadTx read(*school.store);
    auto rules = notificationRules(read);
    EXPECT_EQ(rules[NotificationEvent::StudentAbsence], defaultRule(NotificationEvent::StudentAbsence));
    auto teacher = rules[NotificationEvent::TeacherAbsence];
    EXPECT_FALSE(teacher.enabled);
    // A stored rule without a template keeps the default text.
    EXPECT_EQ(teacher.text, defaultRule(NotificationEvent::TeacherAbsence).text);
    auto report = rules[NotificationEvent::LessonReport];
    // 'fax' is dropped and the remaining channels come back in channel order, not in the stored
    // order.
    EXPECT_EQ(report.channels, (std::vector<Channel> { Channel::Sms, Channel::Email })) << "kept in the order sms, whatsapp, email";
    EXPECT_EQ(report.text, "R {date}");
    // The wrongly typed catch_up fields leave that rule exactly equal to its default.
    EXPECT_EQ(rules[NotificationEvent::CatchUp], defaultRule(NotificationEvent::CatchUp)) << "wrong types keep the defaults";
}

TEST(NotificationRules, TheSectionsDefaultsHoldEveryRule)
{
    // Registering the defaults first makes loadSettings fill in the section on a store that holds
    // none.
    registerNotificationDefaults();
    support::TestSchool school;
    ReadTx read(*school.store);
    auto settings = loadSettings(read);
    EXPECT_EQ(settings["notifications"]["rules"]["student_incident"]["channels"], Json({ "sms", "whatsapp", "email" }));
    EXPECT_EQ(settings["notifications"]["rules"]["catch_up"]["template"],
        "Rattrapage à organiser à {établissement} : {élève} ({classe}), {matière}, absent à la composition du {date}. "
        "Date limite : {limite}.");
}

TEST(NotificationRules, SavingStopsAtTheFirstProblemOfTheShownEvents)
{
    // Starts with every shown event at its default, applies one change and returns the first
    // problem, or nothing when all pass.
    auto rules = [](auto change) {
        std::map<NotificationEvent, NotificationRule> all;
        for (auto event : shownEvents())
            all[event] = defaultRule(event);
        change(all);
        return rulesProblem(all);
    };
    EXPECT_FALSE(rules([](auto&) {}));
    EXPECT_EQ(rules([](auto& all) { all[NotificationEvent::TeacherAbsence].channels.clear(); }),
        "Absence d'un enseignant sans autorisation (aux responsables) : choisissez au moins un canal.");
    EXPECT_FALSE(rules([](auto& all) {
        all[NotificationEvent::TeacherAbsence].channels.clear();
        all[NotificationEvent::TeacherAbsence].enabled = false;
    })) << "a rule switched off needs no channel";
    // A blank template is reported even on a disabled rule, unlike an empty channel list.
    EXPECT_EQ(rules([](auto& all) {
        all[NotificationEvent::LessonReport].enabled = false;
        all[NotificationEvent::LessonReport].text = "  ";
    }),
        "Rapport de fin de cours validé (aux responsables) : le modèle de message est vide.");
    // Both rules use unknown names, yet only the student incident's {matière} is reported: the
    // check stops at the first problem it meets among the shown events.
    EXPECT_EQ(rules([](auto& all) {
        all[NotificationEvent::TeacherIncident].text = "{enseignant} {inconnu} {autre}";
        all[NotificationEvent::StudentIncident].text = "{parent} {élève} {matière}";
    }),
        "Manquement d'un élève au règlement (aux parents et à l'élève) : variable inconnue {matière}.");
}

TEST(NotificationRules, SavingWritesTheSectionWithOneAudit)
{
    support::TestSchool school;
    auto ctx = school.context();
    // The stored section holds a catch_up rule and an extra 'futur' key. Both must survive the
    // save, as the checks after it show.
    saveRecord(ctx, "settings",
        Json { { "id", "notifications" },
            { "value", { { "rules", { { "catch_up", { { "enabled", false }, { "channels", Json::array() }, { "template", "R" } } } } },
                { "futur", 1 } } } });
    std::map<NotificationEvent, NotificationRule> rules;
    for (auto event : shownEvents())
        rules[event] = defaultRule(event);
    rules[NotificationEvent::StudentAbsence].channels = { Channel::Sms };

    auto teacher = school.context("u-prof", "M. Keïta", "enseignant");
    // A teacher is refused for lack of rights.
    EXPECT_EQ(support::refusal([&] { saveNotificationRules(teacher, rules); }), "Vous n'avez pas les droits pour cette action.");
    rules[NotificationEvent::TeacherAuthorization].text = "{parent}";
    // An unknown name blocks the save. The rule is then reset to its default before the save that
    // succeeds.
    EXPECT_EQ(support::refusal([&] { saveNotificationRules(ctx, rules); }),
        "Décision sur une autorisation d'absence d'enseignant (à l'enseignant) : variable inconnue {parent}.");
    rules[NotificationEvent::TeacherAuthorization] = defaultRule(NotificationEvent::TeacherAuthorization);
    saveNotificationRules(ctx, rules);

    ReadTx read(*school.store);
    auto saved = notificationRules(read);
    EXPECT_EQ(saved[NotificationEvent::StudentAbsence].channels, (std::vector<Channel> { Channel::Sms }));
    EXPECT_FALSE(saved[NotificationEvent::CatchUp].enabled) << "the catch-up keeps its stored rule";
    EXPECT_EQ(read.get("settings", "notifications")->at("value").at("futur"), 1);
    auto audits = read.where("audit", "action", "settings.update");
    ASSERT_EQ(audits.size(), 1u);
    // One save writes a single 'settings.update' audit tied to the notifications section.
    EXPECT_EQ(audits[0]["summary"], "Alertes et notifications modifiées (1 réglage(s))");
    EXPECT_EQ(audits[0]["entityId"], "notifications");
}
