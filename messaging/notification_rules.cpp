/*
 * Defines the channels and the events that can be notified, each event with its placeholders,
 * default channels, default text and e-mail subject. It also manages the per-event rules stored in
 * the `notifications` settings section. Stored rules are read over the defaults field by field, so
 * a missing or ill-typed field keeps its default. Saving validates the shown events, writes their
 * rules into the section while leaving its other fields as they were, and records one audit entry
 * with the before and after values. Filling and validation share one placeholder scanner, so they
 * agree on what a placeholder is.
 */
#include "messaging/notification_rules.h"

#include "core/errors.h"
#include "core/permissions.h"
#include "core/settings.h"
#include "core/store.h"
#include "core/text.h"
#include "core/write_path.h"
#include "messaging/sms_text.h"

#include <algorithm>
#include <array>

namespace moranda {

namespace {

    // The key is what rules store in their `channels` array and what message records store as
    // their channel; readRule keeps a rule's channels in this table's order.
    constexpr std::array<ChannelEntry, 3> kChannels { {
        { Channel::Sms, "sms", "SMS" },
        { Channel::Whatsapp, "whatsapp", "WhatsApp" },
        { Channel::Email, "email", "E-mail" },
    } };

    const std::vector<Channel> kAll { Channel::Sms, Channel::Whatsapp, Channel::Email };

    // A function-local static, built on first call. Lesson reports default to WhatsApp and e-mail
    // only, catch-ups to SMS only, and every other event to all three channels.
    const std::array<NotificationEventEntry, 8>& events()
    {
        static const std::array<NotificationEventEntry, 8> list { {
            { NotificationEvent::StudentAbsence, "student_absence", "Absence d'un élève sans autorisation (aux parents)",
                { "parent", "élève", "classe", "matière", "enseignant", "date", "horaire", "établissement" }, kAll,
                "Bonjour {parent}, {établissement} vous informe que {élève} ({classe}) était absent(e) au cours de "
                "{matière} le {date} ({horaire}), sans autorisation. Merci de contacter l'école.",
                "Absence de {élève} — {date}" },
            { NotificationEvent::TeacherAbsence, "teacher_absence",
                "Absence d'un enseignant sans autorisation (aux responsables)",
                { "enseignant", "matière", "classe", "date", "horaire", "établissement" }, kAll,
                "{établissement} : {enseignant} ({matière}) ne s'est pas présenté(e) pour le cours de {classe} le "
                "{date} ({horaire}), sans autorisation.",
                "Absence d'un enseignant — {enseignant}, {date}" },
            { NotificationEvent::StudentAuthorization, "student_authorization",
                "Décision sur une autorisation d'absence d'élève (aux parents)",
                { "parent", "élève", "classe", "du", "au", "motif", "décision", "établissement" }, kAll,
                "Bonjour {parent}, la demande d'autorisation d'absence de {élève} ({classe}) du {du} au {au} "
                "({motif}) a été {décision} par la direction de {établissement}.",
                "Autorisation d'absence de {élève} : {décision}" },
            { NotificationEvent::TeacherAuthorization, "teacher_authorization",
                "Décision sur une autorisation d'absence d'enseignant (à l'enseignant)",
                { "enseignant", "du", "au", "motif", "décision", "établissement" }, kAll,
                "{enseignant}, votre demande d'autorisation d'absence du {du} au {au} ({motif}) a été {décision} par "
                "la direction de {établissement}.",
                "Votre demande d'autorisation d'absence : {décision}" },
            { NotificationEvent::LessonReport, "lesson_report", "Rapport de fin de cours validé (aux responsables)",
                { "date", "horaire", "classe", "matière", "enseignant", "leçon", "compréhension", "présents",
                    "effectif", "absents", "retards", "établissement" },
                { Channel::Whatsapp, Channel::Email },
                "Rapport de fin de cours du {date}, {horaire} : {classe} · {matière} · {enseignant}. Leçon : {leçon}. "
                "Compréhension : {compréhension} %. Présents {présents}/{effectif}, absents {absents}, retards "
                "{retards}.",
                "Rapport de fin de cours — {classe} · {matière} · {date}" },
            { NotificationEvent::StudentIncident, "student_incident",
                "Manquement d'un élève au règlement (aux parents et à l'élève)",
                { "parent", "élève", "classe", "date", "règle", "sanction", "établissement" }, kAll,
                "Bonjour {parent}, {établissement} vous informe que {élève} ({classe}) a manqué au règlement "
                "intérieur le {date} : {règle}. Sanction : {sanction}. Merci de contacter l'école.",
                "Manquement au règlement — {élève}, {date}" },
            { NotificationEvent::TeacherIncident, "teacher_incident",
                "Manquement d'un enseignant au règlement (à l'enseignant)",
                { "enseignant", "date", "règle", "sanction", "établissement" }, kAll,
                "{enseignant}, {établissement} vous notifie un manquement au règlement intérieur le {date} : {règle}. "
                "Sanction : {sanction}.",
                "Manquement au règlement intérieur — {date}" },
            { NotificationEvent::CatchUp, "catch_up",
                "Rattrapage de composition à organiser (au professeur et aux responsables)",
                { "élève", "classe", "matière", "date", "limite", "établissement" }, { Channel::Sms },
                "Rattrapage à organiser à {établissement} : {élève} ({classe}), {matière}, absent à la composition du "
                "{date}. Date limite : {limite}.",
                "Rattrapage à organiser — {élève}, {matière}" },
        } };
        return list;
    }

    // Exact match on the key only; anything else gives nullopt, which equals no channel, so
    // readRule drops it.
    std::optional<Channel> parseChannel(std::string_view key)
    {
        for (const auto& entry : kChannels)
            if (entry.key == key)
                return entry.value;
        return std::nullopt;
    }

    // The braced names of a text, in order: "{" then at least one character that is neither brace, then "}".
    template <class F> void forEachPlaceholder(std::string_view text, F visit)
    {
        // Example: in "a{{x}b{}c{y}", the first "{" meets another "{" before any "}" and the scan
        // restarts from the second. Then "x" is visited, the empty "{}" is passed over, and "y" is
        // visited.
        std::size_t at = 0;
        while ((at = text.find('{', at)) != std::string_view::npos) {
            auto close = text.find_first_of("{}", at + 1);
            // A "{" with no brace after it ends the scan; the rest of the text holds no
            // placeholder.
            if (close == std::string_view::npos)
                return;
            if (text[close] == '{' || close == at + 1) {
                at = text[close] == '{' ? close : close + 1;
                continue;
            }
            visit(at, close, text.substr(at + 1, close - at - 1));
            at = close + 1;
        }
    }

}

std::span<const ChannelEntry> vocabulary(Channel) { return kChannels; }

// A channel missing from the table gives an empty label.
std::string_view channelLabel(Channel channel)
{
    for (const auto& entry : kChannels)
        if (entry.value == channel)
            return entry.label;
    return {};
}

std::span<const NotificationEventEntry> vocabulary(NotificationEvent) { return events(); }

// An event value missing from the table falls back to the first entry, so callers get a reference
// into the static list rather than a dangling one.
const NotificationEventEntry& eventInfo(NotificationEvent event)
{
    for (const auto& entry : events())
        if (entry.value == event)
            return entry;
    return events().front();
}

NotificationRule defaultRule(NotificationEvent event)
{
    const auto& info = eventInfo(event);
    return { true, info.channels, std::string(info.text) };
}

// Channels are written by key in the rule's own order; one without a table entry is left out.
Json ruleJson(const NotificationRule& rule)
{
    Json channels = Json::array();
    for (auto channel : rule.channels)
        for (const auto& entry : kChannels)
            if (entry.value == channel)
                channels.push_back(entry.key);
    return { { "enabled", rule.enabled }, { "channels", channels }, { "template", rule.text } };
}

// Starts from the default and overrides only fields that are present and correctly typed:
// {"enabled": false} keeps the default channels and text. A `channels` array replaces the defaults
// entirely, and one with no valid key gives an empty list.
NotificationRule readRule(const Json& stored, NotificationEvent event)
{
    auto rule = defaultRule(event);
    if (!stored.is_object())
        return rule;
    if (auto it = stored.find("enabled"); it != stored.end() && it->is_boolean())
        rule.enabled = it->get<bool>();
    if (auto it = stored.find("template"); it != stored.end() && it->is_string())
        rule.text = it->get<std::string>();
    if (auto it = stored.find("channels"); it != stored.end() && it->is_array()) {
        rule.channels.clear();
        // Kept in the order sms, whatsapp, email whatever order they were stored in.
        for (const auto& entry : kChannels)
            for (const auto& value : *it)
                if (value.is_string() && parseChannel(value.get<std::string>()) == entry.value) {
                    rule.channels.push_back(entry.value);
                    // The break keeps a single copy of a channel even when its key is stored
                    // twice.
                    break;
                }
    }
    return rule;
}

// Registers the whole default section keyed by event key, including the catch-up rule that is
// never shown.
void registerNotificationDefaults()
{
    Json rules = Json::object();
    for (const auto& entry : events())
        rules[std::string(entry.key)] = ruleJson(defaultRule(entry.value));
    registerSettingsDefaults("notifications", Json { { "rules", rules } });
}

std::map<NotificationEvent, NotificationRule> notificationRules(Reader& reader)
{
    auto stored = storedSettingsValue(reader, "notifications");
    // A section without an object `rules` counts as having no stored rule, which gives the default
    // for every event.
    Json rules = stored.contains("rules") && stored["rules"].is_object() ? stored["rules"] : Json::object();
    std::map<NotificationEvent, NotificationRule> out;
    for (const auto& entry : events()) {
        auto it = rules.find(std::string(entry.key));
        // Every event gets an entry, stored or default; notificationRule relies on this, since its
        // operator[] then finds an entry instead of inserting one.
        out[entry.value] = it == rules.end() ? defaultRule(entry.value) : readRule(*it, entry.value);
    }
    return out;
}

NotificationRule notificationRule(Reader& reader, NotificationEvent event) { return notificationRules(reader)[event]; }

// Every event but the catch-up. Only these are validated and written on saving, so the catch-up
// rule keeps its stored or default value.
std::vector<NotificationEvent> shownEvents()
{
    std::vector<NotificationEvent> out;
    for (const auto& entry : events())
        if (entry.value != NotificationEvent::CatchUp)
            out.push_back(entry.value);
    return out;
}

// Returns the first problem in table order, and skips an event missing from the map. A disabled
// rule may have no channel, but its text must still be non-blank and use only the event's
// placeholders.
std::optional<std::string> rulesProblem(const std::map<NotificationEvent, NotificationRule>& rules)
{
    for (auto event : shownEvents()) {
        auto it = rules.find(event);
        if (it == rules.end())
            continue;
        const auto& rule = it->second;
        std::string label(eventInfo(event).label);
        if (rule.enabled && rule.channels.empty())
            return label + " : choisissez au moins un canal.";
        if (text::trim(rule.text).empty())
            return label + " : le modèle de message est vide.";
        // Example: "{élève} {nom}" for a student absence reports {nom}.
        auto unknown = unknownPlaceholders(rule.text, event);
        if (!unknown.empty())
            return label + " : variable inconnue {" + unknown.front() + "}.";
    }
    return std::nullopt;
}

void saveNotificationRules(Context& ctx, const std::map<NotificationEvent, NotificationRule>& rules)
{
    requirePermission(ctx.actor.role, "settings.edit");
    // Validated before the transaction opens, so an invalid set writes nothing.
    if (auto problem = rulesProblem(rules))
        throw UserError(*problem);
    Tx tx(ctx.store);
    auto current = notificationRules(tx);
    auto stored = tx.get("settings", "notifications");
    // A section never saved starts as a new record with id `notifications`; a value that is not an
    // object is replaced by an empty one.
    Json record = stored ? *stored : Json { { "id", "notifications" } };
    Json value = record.contains("value") && record["value"].is_object() ? record["value"] : Json::object();
    Json before = value;
    Json currentRules = Json::object();
    for (const auto& [event, rule] : current)
        currentRules[std::string(eventInfo(event).key)] = ruleJson(rule);
    // `before` holds the effective rules, defaults included, rather than only what was stored, so
    // the audit compares complete rule sets.
    before["rules"] = currentRules;
    Json after = before;
    // Only shown events present in the argument are replaced; the others keep their current rule.
    for (auto event : shownEvents())
        if (auto it = rules.find(event); it != rules.end())
            after["rules"][std::string(eventInfo(event).key)] = ruleJson(it->second);
    // Counts the top-level fields of the section whose value differs between before and after.
    std::int64_t changed = 0;
    for (const auto& [name, field] : after.items())
        if (!before.contains(name) || before[name] != field)
            ++changed;
    AuditDescription audit { "settings.update", "settings", "notifications",
        "Alertes et notifications modifiées (" + std::to_string(changed) + " réglage(s))" };
    audit.before = before;
    audit.after = after;
    // Fields of the section this version does not know stay as they were.
    record["value"] = after;
    saveRecord(ctx, "settings", record, { audit });
    tx.commit();
}

// Copies the text between substituted placeholders; a placeholder with no value is left as it is,
// braces included. Example: "Bonjour {parent} {x}" with parent = "P" gives "Bonjour P {x}".
std::string fillTemplate(std::string_view text, const TemplateValues& values)
{
    std::string out;
    std::size_t copied = 0;
    forEachPlaceholder(text, [&](std::size_t open, std::size_t close, std::string_view name) {
        auto it = values.find(name);
        if (it == values.end())
            return;
        out.append(text.substr(copied, open - copied));
        out += it->second;
        copied = close + 1;
    });
    out.append(text.substr(copied));
    return out;
}

std::string renderMessage(std::string_view text, const TemplateValues& values, Channel channel)
{
    auto filled = fillTemplate(text, values);
    // The SMS alphabet is applied after filling, so substituted values are converted along with
    // the template's own text.
    return channel == Channel::Sms ? toSmsAlphabet(filled) : filled;
}

std::vector<std::string> unknownPlaceholders(std::string_view text, NotificationEvent event)
{
    const auto& known = eventInfo(event).placeholders;
    std::vector<std::string> out;
    // Reports every occurrence, so an unknown name used twice appears twice.
    forEachPlaceholder(text, [&](std::size_t, std::size_t, std::string_view name) {
        if (std::find(known.begin(), known.end(), name) == known.end())
            out.emplace_back(name);
    });
    return out;
}

}
