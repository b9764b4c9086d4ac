#pragma once

// The school's notification rules: for each school-life event, whether a message goes out, on which channels
// and with which text. A text is a template whose braced names are filled per recipient.

#include "core/json.h"

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace moranda {

class Reader;
struct Context;

enum class Channel { Sms, Whatsapp, Email };
struct ChannelEntry {
    Channel value;
    std::string_view key;
    std::string_view label;
};
// sms "SMS", whatsapp "WhatsApp", email "E-mail", in that order.
std::span<const ChannelEntry> vocabulary(Channel);
std::string_view channelLabel(Channel channel);

enum class NotificationEvent {
    StudentAbsence,
    TeacherAbsence,
    StudentAuthorization,
    TeacherAuthorization,
    LessonReport,
    StudentIncident,
    TeacherIncident,
    CatchUp,
};
struct NotificationEventEntry {
    NotificationEvent value;
    std::string_view key;
    std::string_view label;
    std::vector<std::string_view> placeholders;
    std::vector<Channel> channels;
    std::string_view text;
    std::string_view subject;
};
// Every event with its label, placeholders, default channels, default text and e-mail subject, in the order
// the settings show them (the catch-up last: it is not shown).
std::span<const NotificationEventEntry> vocabulary(NotificationEvent);
const NotificationEventEntry& eventInfo(NotificationEvent event);

struct NotificationRule {
    bool enabled = true;
    // In the order sms, whatsapp, email.
    std::vector<Channel> channels;
    std::string text;
    friend bool operator==(const NotificationRule&, const NotificationRule&) = default;
};
NotificationRule defaultRule(NotificationEvent event);
// The stored form of a rule: {enabled, channels, template}.
Json ruleJson(const NotificationRule& rule);
// A stored rule over the default: a field of the wrong type keeps the default's, unknown channels are left out.
NotificationRule readRule(const Json& stored, NotificationEvent event);

// The `notifications` section's defaults, registered once at start.
void registerNotificationDefaults();
// The rules of the school: a stored rule replaces the default of its event as a whole.
std::map<NotificationEvent, NotificationRule> notificationRules(Reader& reader);
NotificationRule notificationRule(Reader& reader, NotificationEvent event);
// The events the settings show, in their order: every one but the catch-up.
std::vector<NotificationEvent> shownEvents();
// The first problem of the shown rules, in their order: a rule switched on without a channel, a blank text
// (even switched off), an unknown placeholder.
std::optional<std::string> rulesProblem(const std::map<NotificationEvent, NotificationRule>& rules);
// Saves the shown rules (`settings.edit`), the catch-up keeping its stored or default rule, with one audit
// entry holding the whole section before and after. Refuses with the first problem, writing nothing.
void saveNotificationRules(Context& ctx, const std::map<NotificationEvent, NotificationRule>& rules);

using TemplateValues = std::map<std::string, std::string, std::less<>>;
// Every "{name}" whose name is a key of the values is replaced by the value; other braced texts stay as typed.
std::string fillTemplate(std::string_view text, const TemplateValues& values);
// The body of a message on a channel: the filled text, brought back to the SMS alphabet for an SMS.
std::string renderMessage(std::string_view text, const TemplateValues& values, Channel channel);
// The braced names of the text that are not placeholders of the event, in order of appearance.
std::vector<std::string> unknownPlaceholders(std::string_view text, NotificationEvent event);

}
