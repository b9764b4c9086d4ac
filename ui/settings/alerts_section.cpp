/*
 * Builds the "alertes" settings section out of the generic SettingsForm callbacks. values turns
 * the stored notification rules into JSON keyed by each shown event's key, and draft does the same
 * after laying the posted form over the stored rules. present turns either one into one card per
 * shown event, and save parses the draft back into rules with readRule before storing them. Both
 * values and draft carry a "_page" entry with the server channel badges and the designated
 * managers, which present passes through as "page".
 */
#include "ui/settings/alerts_section.h"

#include "core/device.h"
#include "core/errors.h"
#include "core/format.h"
#include "core/permissions.h"
#include "core/phone.h"
#include "core/store.h"
#include "core/text.h"
#include "core/typed.h"
#include "messaging/message_queue.h"
#include "messaging/notification_rules.h"
#include "sync/server_client.h"

namespace moranda::ui {

namespace {

    std::string key(NotificationEvent event) { return std::string(eventInfo(event).key); }

    std::map<NotificationEvent, NotificationRule> storedRules(Exchange& exchange)
    {
        ReadTx reader(exchange.app.store());
        return notificationRules(reader);
    }

    Json rulesJson(const std::map<NotificationEvent, NotificationRule>& rules)
    {
        Json out = Json::object();
        // std::map::at throws out_of_range when a shown event has no entry, so every shown event
        // must be present in the stored rules.
        for (auto event : shownEvents())
            out[key(event)] = ruleJson(rules.at(event));
        return out;
    }

    // The rules as the form was posted. The channels of a rule switched off are not posted (their boxes are
    // disabled): they stay as stored.
    std::map<NotificationEvent, NotificationRule> postedRules(Exchange& exchange)
    {
        const auto& request = exchange.request;
        auto rules = storedRules(exchange);
        for (auto event : shownEvents()) {
            // The map starts from the stored rules, so anything that is not posted keeps its
            // stored value; operator[] adds a default rule for an event missing from the store.
            auto& rule = rules[event];
            auto name = key(event);
            // A rule is enabled only when its box posts "1". The text is always taken from the
            // form, even when it is empty or the rule is switched off.
            rule.enabled = request.formValue(name + ".enabled") == "1";
            if (rule.enabled) {
                Json channels = request.formValues(name + ".channels");
                // The posted channel keys go through readRule, so they are parsed exactly as
                // stored rules are.
                rule.channels = readRule(Json { { "channels", channels } }, event).channels;
            }
            rule.text = request.formValue(name + ".template");
        }
        return rules;
    }

    std::map<NotificationEvent, NotificationRule> rulesOf(const Json& values)
    {
        std::map<NotificationEvent, NotificationRule> rules;
        for (auto event : shownEvents())
            rules[event] = readRule(values.value(key(event), Json::object()), event);
        return rules;
    }

    Json present(const Json& values)
    {
        Json cards = Json::array();
        for (auto event : shownEvents()) {
            const auto& info = eventInfo(event);
            auto rule = readRule(values.value(key(event), Json::object()), event);
            auto defaults = defaultRule(event);
            Json channels = Json::array();
            std::string defaultChannels;
            for (const auto& entry : vocabulary(Channel {})) {
                bool on = std::find(rule.channels.begin(), rule.channels.end(), entry.value) != rule.channels.end();
                bool byDefault = std::find(defaults.channels.begin(), defaults.channels.end(), entry.value) != defaults.channels.end();
                // The default channels are joined by single spaces in vocabulary order, for
                // example "sms email".
                if (byDefault)
                    defaultChannels += std::string(defaultChannels.empty() ? "" : " ") + std::string(entry.key);
                channels.push_back({ { "value", entry.key }, { "label", entry.label }, { "checked", on } });
            }
            Json placeholders = Json::array();
            for (auto name : info.placeholders)
                placeholders.push_back({ { "name", "{" + std::string(name) + "}" } });
            Json card { { "key", info.key }, { "label", info.label }, { "enabled", rule.enabled }, { "channels", channels },
                { "template", rule.text }, { "defaultTemplate", defaults.text }, { "defaultChannels", defaultChannels },
                { "placeholders", placeholders } };
            // Only the first unknown placeholder in the text is reported on the card.
            auto unknown = unknownPlaceholders(rule.text, event);
            if (!unknown.empty())
                card["unknown"] = "Variable inconnue : {" + unknown.front() + "}";
            cards.push_back(card);
        }
        return { { "cards", cards } };
    }

    std::string channelBadge(std::string_view channel, const std::optional<Json>& reported)
    {
        auto report = channelReport(reported);
        std::string name(channel);
        // There are three outcomes: a ready channel shows its report label, a reported but unready
        // channel is incomplete, and no report means messages stay queued.
        if (report.state == ChannelState::Ready)
            return name + " : " + report.label;
        if (report.state != ChannelState::None)
            return name + " : configuration incomplète";
        return name + " : non raccordé (messages conservés en file)";
    }

    Json designatedManagers(Reader& reader)
    {
        Json lines = Json::array();
        for (const auto& user : selectRecords<User>(reader, {})) {
            // Only active users whose receivesAlerts is true are listed. Without alertChannels, a
            // user accepts all three channels.
            if (!user.active || !user.receivesAlerts.value_or(false))
                continue;
            std::vector<std::string> accepted = user.alertChannels.value_or(std::vector<std::string> { "sms", "whatsapp", "email" });
            std::string labels;
            bool wantsPhone = false, wantsEmail = false;
            for (const auto& entry : vocabulary(Channel {})) {
                if (std::find(accepted.begin(), accepted.end(), entry.key) == accepted.end())
                    continue;
                labels += (labels.empty() ? "" : ", ") + std::string(entry.label);
                (entry.value == Channel::Email ? wantsEmail : wantsPhone) = true;
            }
            std::string line = fmt::formalName(user.civility, user.lastName) + " · " + roleLabel(user.role.text()) + " — " + labels;
            // Either the personal or the school phone is enough, provided normalisePhone accepts
            // it.
            bool phone = normalisePhone(user.personalPhone.value_or("")) || normalisePhone(user.schoolPhone.value_or(""));
            if (wantsPhone && !phone)
                line += " · aucun numéro renseigné";
            if (wantsEmail && !isValidEmail(text::trim(user.email.value_or(""))))
                line += " · aucune adresse e-mail";
            lines.push_back(line);
        }
        return lines;
    }

    // What the page shows besides the rules, carried with the values so that a refused save shows it again;
    // it is the same in the stored values and the draft, so it never counts as a change.
    Json withPage(Exchange& exchange, Json values)
    {
        auto device = getDevice(exchange.app.store());
        // The WhatsApp and e-mail reports come from serverChannels only when that is a JSON
        // object; the SMS report has its own device field.
        Json others = device.serverChannels && device.serverChannels->is_object() ? *device.serverChannels : Json::object();
        auto other = [&](const char* name) {
            return others.contains(name) ? std::optional<Json>(others[name]) : std::nullopt;
        };
        ReadTx reader(exchange.app.store());
        auto managers = designatedManagers(reader);
        values["_page"] = { { "badges",
                                { channelBadge("SMS", device.serverSms), channelBadge("WhatsApp", other("whatsapp")),
                                    channelBadge("E-mail", other("email")) } },
            { "managers", managers }, { "hasManagers", !managers.empty() } };
        return values;
    }

}

SettingsSection alertsSection()
{
    SettingsForm form;
    form.values = [](Exchange& exchange) { return withPage(exchange, rulesJson(storedRules(exchange))); };
    form.draft = [](Exchange& exchange) { return withPage(exchange, rulesJson(postedRules(exchange))); };
    form.present = [](const Json& values) {
        Json shown = present(values);
        // rulesOf and present read only the event keys, so "_page" never affects the saved rules.
        if (values.contains("_page"))
            shown["page"] = values["_page"];
        return shown;
    };
    form.save = [](Exchange& exchange, const Json& draft) -> std::vector<FieldError> {
        auto ctx = exchange.context();
        try {
            saveNotificationRules(ctx, rulesOf(draft));
        } catch (const PermissionError&) {
            throw;
        } catch (const UserError& refused) {
            // Any other refusal becomes one field error on "rules", carrying the refusal's
            // message.
            return { { "rules", "", refused.what() } };
        }
        return {};
    };
    form.savedNotice = [](Exchange& exchange) {
        // When sync is configured, the notice adds that the alerts are synchronised at
        // reconnection.
        return std::string(syncConfigured(getDevice(exchange.app.store())) ? "Alertes enregistrées · synchronisées à la reconnexion"
                                                                            : "Alertes enregistrées");
    };
    return SettingsSection { "alertes", "Alertes & notifications", {}, { "settings.edit" }, "settings/alerts", form, {} };
}

}
