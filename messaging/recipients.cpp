/*
 * Turns a student, a member of staff or a list of users into Recipient entries, one per channel
 * and address. Each person's accepted channels are matched against the channel keys of the channel
 * vocabulary. Every builder goes through add, so a channel and address pair appears only once in
 * its result, even when two contacts share a phone. Phones pass through normalisePhone and e-mails
 * through validEmail, and a channel whose address is missing or invalid is silently skipped.
 */
#include "messaging/recipients.h"

#include "core/format.h"
#include "core/phone.h"
#include "core/text.h"
#include "students/students.h"

#include <algorithm>

namespace moranda {

namespace {

    // Finds the stored key of a channel by a linear scan of the channel vocabulary; a channel not
    // listed there gives an empty view.
    std::string_view channelKey(Channel channel)
    {
        for (const auto& entry : vocabulary(Channel {}))
            if (entry.value == channel)
                return entry.key;
        return {};
    }

    // A person accepts a channel when that channel's vocabulary key is in his list; the comparison
    // is exact, so a key differing in case does not match.
    bool accepts(const std::vector<std::string>& accepted, Channel channel)
    {
        return std::find(accepted.begin(), accepted.end(), channelKey(channel)) != accepted.end();
    }

    // Adds the recipient unless the same channel and address is already there.
    void add(std::vector<Recipient>& out, Recipient recipient)
    {
        // The first recipient kept wins: when two contacts share a number, the later contact's
        // name is dropped along with his duplicate.
        bool twin = std::any_of(out.begin(), out.end(),
            [&](const Recipient& r) { return r.channel == recipient.channel && r.to == recipient.to; });
        if (!twin)
            out.push_back(std::move(recipient));
    }

    // The trimmed form is both checked and returned, so an address stored with surrounding spaces
    // still reaches its recipient; a missing or invalid address gives nullopt and its channel is
    // skipped.
    std::optional<std::string> validEmail(const std::optional<std::string>& email)
    {
        if (!email)
            return std::nullopt;
        auto trimmed = text::trim(*email);
        if (!isValidEmail(trimmed))
            return std::nullopt;
        return trimmed;
    }

    std::string relationLabel(const std::string& relation)
    {
        // A relation code not found in kContactRelations is shown as it is stored.
        for (const auto& entry : kContactRelations)
            if (relation == entry.value)
                return entry.label;
        return relation;
    }

}

std::vector<Recipient> parentRecipients(const Student& student, const std::vector<Channel>& channels)
{
    std::vector<Recipient> out;
    // Contacts, when present and not empty, are the only source: a contact with no usable address
    // on any accepted channel yields nothing, and the guardian fields are not read at all.
    if (student.contacts && !student.contacts->empty()) {
        for (const auto& contact : *student.contacts) {
            auto name = text::trim(contact.name);
            if (name.empty())
                name = relationLabel(contact.relation);
            auto phone = normalisePhone(contact.phone.value_or(""));
            auto email = validEmail(contact.email);
            for (auto channel : channels) {
                if (!accepts(contact.channels, channel))
                    continue;
                // E-mail uses the validated address and every other channel the normalised phone;
                // either may be empty, which the check below skips.
                const auto& address = channel == Channel::Email ? email : phone;
                if (address)
                    add(out, { channel, *address, name });
            }
        }
        return out;
    }
    // Guardian fallback: without a valid phone nothing is sent, since this path never offers
    // e-mail. The name falls back to the relation, then to a fixed word.
    auto phone = normalisePhone(student.guardianPhone);
    if (!phone)
        return out;
    auto name = text::trim(student.guardianName);
    if (name.empty())
        name = text::trim(student.guardianRelation.value_or(""));
    if (name.empty())
        name = "Parent";
    for (auto channel : channels)
        if (channel != Channel::Email)
            add(out, { channel, *phone, name });
    return out;
}

std::vector<Recipient> studentPhoneRecipients(const Student& student, const std::vector<Channel>& channels)
{
    std::vector<Recipient> out;
    auto phone = normalisePhone(student.phone.value_or(""));
    if (!phone)
        return out;
    for (auto channel : channels)
        if (channel != Channel::Email)
            add(out, { channel, *phone, student.firstName });
    return out;
}

std::vector<Recipient> staffRecipients(const User& user, const std::vector<Channel>& channels)
{
    std::vector<Recipient> out;
    auto name = fmt::formalName(user.civility, user.lastName);
    auto phone = normalisePhone(user.personalPhone.value_or(""));
    if (!phone)
        phone = normalisePhone(user.schoolPhone.value_or(""));
    auto email = validEmail(user.email);
    for (auto channel : channels) {
        // Without an alertChannels list every requested channel is allowed; an empty list refuses
        // them all.
        if (user.alertChannels && !accepts(*user.alertChannels, channel))
            continue;
        const auto& address = channel == Channel::Email ? email : phone;
        if (address)
            add(out, { channel, *address, name });
    }
    return out;
}

std::vector<StaffRecipients> alertRecipients(const std::vector<User>& users, const std::vector<Channel>& channels)
{
    std::vector<StaffRecipients> out;
    for (const auto& user : users) {
        // Inactive members, members whose receivesAlerts is unset or false, and members left with
        // no reachable address are all left out.
        if (!user.active || !user.receivesAlerts.value_or(false))
            continue;
        auto recipients = staffRecipients(user, channels);
        if (!recipients.empty())
            out.push_back({ user, std::move(recipients) });
    }
    return out;
}

}
