/*
 * Checks how recipients are drawn from students and staff members for a set of allowed channels.
 * Phone numbers are validated and normalised to +224 and names are trimmed. parentRecipients uses
 * the student's contacts on the channels each accepts, falling back to the guardian's phone only
 * when there are no contacts. studentPhoneRecipients and staffRecipients apply the same checks to
 * a student's own phone and to a member's phones and e-mail. alertRecipients keeps only active
 * members receiving alerts who end up with at least one recipient.
 */
#include "messaging/recipients.h"

#include <gtest/gtest.h>

using namespace moranda;

namespace {

const std::vector<Channel> kAll { Channel::Sms, Channel::Whatsapp, Channel::Email };

// The last member of the contact is left empty.
StudentContact contact(std::string relation, std::string name, std::optional<std::string> phone,
    std::optional<std::string> email, std::vector<std::string> channels)
{
    return { std::move(relation), std::move(name), std::move(phone), std::move(email), std::move(channels), {} };
}

// guardianName has surrounding spaces so the trimming shows in the expected labels.
Student student(std::optional<std::vector<StudentContact>> contacts, std::string guardianPhone = "622 45 18 90")
{
    Student s;
    s.id = "s1";
    s.firstName = "Awa";
    s.lastName = "BAH";
    s.guardianName = "  Mamadou Bah ";
    s.guardianPhone = std::move(guardianPhone);
    s.contacts = std::move(contacts);
    return s;
}

// The defaults give an active member who receives alerts, with both phones and a space-padded
// e-mail.
User user(std::optional<std::vector<std::string>> channels, std::optional<std::string> personal = "620 00 00 01",
    std::optional<std::string> school = "620 00 00 02", std::optional<std::string> email = " dir@ecole.gn ")
{
    User u;
    u.id = "u1";
    u.active = true;
    u.receivesAlerts = true;
    u.civility = "Mme";
    u.firstName = "Fanta";
    u.lastName = "CAMARA";
    u.personalPhone = std::move(personal);
    u.schoolPhone = std::move(school);
    u.email = std::move(email);
    u.alertChannels = std::move(channels);
    return u;
}

}

TEST(ParentRecipients, ContactsOnTheChannelsTheyAccept)
{
    auto s = student(std::vector<StudentContact> {
        contact("pere", "", "00224 622 11 22 33", "pere@mail.gn", { "sms", "email" }),
        // An invalid e-mail gives no e-mail recipient; the same contact still gets WhatsApp.
        contact("mere", " Kadiatou Diallo ", "+224 664 00 11 22", "kadiatou@", { "whatsapp", "email" }),
        // The same number as the father's on SMS is dropped.
        contact("tuteur", "Oncle", "622112233", std::nullopt, { "sms" }),
        contact("tuteur", "", "12 34", "t@mail.gn", { "sms", "whatsapp" }),
    });
    // The father's empty name becomes the label 'Père' from relation 'pere'. The invalid
    // 'kadiatou@' gives no e-mail. The 'Oncle' SMS repeats the father's number and is dropped. '12
    // 34' is invalid, and the last contact's e-mail goes unused because e-mail is not among its
    // channels.
    EXPECT_EQ(parentRecipients(s, kAll), (std::vector<Recipient> {
                                              { Channel::Sms, "+224622112233", "Père" },
                                              { Channel::Email, "pere@mail.gn", "Père" },
                                              { Channel::Whatsapp, "+224664001122", "Kadiatou Diallo" },
                                          }));
    EXPECT_EQ(parentRecipients(s, { Channel::Whatsapp }),
        (std::vector<Recipient> { { Channel::Whatsapp, "+224664001122", "Kadiatou Diallo" } }));
}

TEST(ParentRecipients, AStudentWithContactsNeverFallsBackToTheGuardian)
{
    auto s = student(std::vector<StudentContact> { contact("mere", "Aïcha", "622 00 00 09", std::nullopt, { "email" }) });
    // The only contact accepts just e-mail and has no address. The guardian's phone is still not
    // used, because contacts exist.
    EXPECT_TRUE(parentRecipients(s, { Channel::Sms, Channel::Whatsapp }).empty());
}

TEST(ParentRecipients, TheGuardianWithoutContacts)
{
    struct Case {
        std::optional<std::vector<StudentContact>> contacts;
        std::string name;
        std::optional<std::string> relation;
        std::string phone;
        std::vector<Recipient> expected;
    };
    // Asked on every channel: the guardian is never reached by e-mail.
    const std::vector<Case> cases {
        { std::nullopt, " Mamadou Bah ", "Père", "622 45 18 90",
            { { Channel::Sms, "+224622451890", "Mamadou Bah" }, { Channel::Whatsapp, "+224622451890", "Mamadou Bah" } } },
        { std::vector<StudentContact> {}, "", " Oncle ", "622451890",
            { { Channel::Sms, "+224622451890", "Oncle" }, { Channel::Whatsapp, "+224622451890", "Oncle" } } },
        { std::nullopt, " ", std::nullopt, "622451890",
            { { Channel::Sms, "+224622451890", "Parent" }, { Channel::Whatsapp, "+224622451890", "Parent" } } },
        { std::nullopt, "Mamadou", "Père", "522451890", {} },
    };
    // The label falls back from the trimmed guardian name to the trimmed relation and then to
    // 'Parent'. An empty contact list counts as none, and a number starting with 5 gives no
    // recipient.
    for (const auto& c : cases) {
        auto s = student(c.contacts, c.phone);
        s.guardianName = c.name;
        s.guardianRelation = c.relation;
        EXPECT_EQ(parentRecipients(s, kAll), c.expected) << c.name;
    }
    auto s = student(std::nullopt);
    // E-mail is asked for but skipped for the guardian, so SMS alone remains.
    EXPECT_EQ(parentRecipients(s, { Channel::Email, Channel::Sms }),
        (std::vector<Recipient> { { Channel::Sms, "+224622451890", "Mamadou Bah" } }));
}

TEST(StudentPhoneRecipients, TheStudentsOwnNumberButNoEmail)
{
    auto s = student(std::nullopt);
    // Without a phone of her own the student gets nothing. With one, the label is her first name
    // alone and e-mail is never used.
    EXPECT_TRUE(studentPhoneRecipients(s, kAll).empty());
    s.phone = "664 12 34 56";
    EXPECT_EQ(studentPhoneRecipients(s, kAll),
        (std::vector<Recipient> { { Channel::Sms, "+224664123456", "Awa" }, { Channel::Whatsapp, "+224664123456", "Awa" } }));
}

TEST(StaffRecipients, PersonalPhoneFirstAndTheMembersOwnChannels)
{
    struct Case {
        const char* what;
        User member;
        std::vector<Recipient> expected;
    };
    // The label is civility plus the title-cased last name. The personal phone is preferred and
    // the school line is used when the personal one is invalid. A missing channel list allows
    // every channel of the rule, while an empty one allows none.
    const std::vector<Case> cases {
        { "no list: every channel of the rule", user(std::nullopt),
            { { Channel::Sms, "+224620000001", "Mme Camara" }, { Channel::Whatsapp, "+224620000001", "Mme Camara" },
                { Channel::Email, "dir@ecole.gn", "Mme Camara" } } },
        { "only the channels of the list", user(std::vector<std::string> { "email", "whatsapp" }),
            { { Channel::Whatsapp, "+224620000001", "Mme Camara" }, { Channel::Email, "dir@ecole.gn", "Mme Camara" } } },
        { "the school line without a personal phone", user(std::vector<std::string> { "sms" }, "abc"),
            { { Channel::Sms, "+224620000002", "Mme Camara" } } },
        { "no phone, an invalid e-mail", user(std::nullopt, std::nullopt, std::nullopt, "dir@ecole"), {} },
        { "an empty list", user(std::vector<std::string> {}), {} },
    };
    for (const auto& c : cases)
        EXPECT_EQ(staffRecipients(c.member, kAll), c.expected) << c.what;
}

TEST(AlertRecipients, ActiveMembersReceivingAlertsWhoCanBeReached)
{
    auto reached = user(std::nullopt);
    auto inactive = user(std::nullopt);
    inactive.id = "u2";
    inactive.active = false;
    auto notDesignated = user(std::nullopt);
    notDesignated.id = "u3";
    notDesignated.receivesAlerts.reset();
    auto unreachable = user(std::vector<std::string> { "sms" }, std::nullopt, std::nullopt);
    unreachable.id = "u4";
    auto byMail = user(std::vector<std::string> { "email" });
    byMail.id = "u5";
    // Only u1 remains: u2 is inactive, u3 does not receive alerts, and neither u4 (sms, with no
    // phone) nor u5 (email) allows WhatsApp, the rule's only channel.
    auto found = alertRecipients({ reached, inactive, notDesignated, unreachable, byMail }, { Channel::Whatsapp });
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].user.id, "u1");
    EXPECT_EQ(found[0].recipients, (std::vector<Recipient> { { Channel::Whatsapp, "+224620000001", "Mme Camara" } }));
}
