#pragma once

// Who receives a message of the school, and at which address: the families of a student, a member of staff,
// the designated managers. Each address is checked with the one phone and e-mail rule of the school.

#include "core/records.h"
#include "messaging/notification_rules.h"

#include <string>
#include <vector>

namespace moranda {

struct Recipient {
    Channel channel = Channel::Sms;
    // "+224" and nine digits, or the trimmed e-mail address.
    std::string to;
    // What the `parent` placeholder reads.
    std::string name;
    friend bool operator==(const Recipient&, const Recipient&) = default;
};

// The student's contacts on the requested channels each of them accepts; a student with contacts never falls
// back to the guardian. Without contacts, the guardian's phone on every requested channel but e-mail.
std::vector<Recipient> parentRecipients(const Student& student, const std::vector<Channel>& channels);
// The student's own phone on every requested channel but e-mail, addressed by his first name.
std::vector<Recipient> studentPhoneRecipients(const Student& student, const std::vector<Channel>& channels);
// The member's personal phone, else the school line, and e-mail, on the requested channels he accepts (all of
// them without a list of his own).
std::vector<Recipient> staffRecipients(const User& user, const std::vector<Channel>& channels);

struct StaffRecipients {
    User user;
    std::vector<Recipient> recipients;
};
// The active members who receive the alerts and can be reached on at least one of the channels.
std::vector<StaffRecipients> alertRecipients(const std::vector<User>& users, const std::vector<Channel>& channels);

}
