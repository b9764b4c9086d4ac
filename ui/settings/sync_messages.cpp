/*
 * Draws the message-sending card of the synchronisation settings from the device record. It builds
 * one line per channel (SMS, WhatsApp, e-mail) with the state the school server last reported.
 * These lines become notices, a "coming soon" sentence and, for users with sync.configure, a test
 * form. Every route renders the same fragment through cardData: redrawForm and sendTest pass the
 * posted channel ("canal") and address ("destinataire"), and sendTest also calls sendTestMessage
 * and adds its success or failure. Without a server address the card only says so.
 */
#include "ui/settings/sync_messages.h"

#include "core/device.h"
#include "core/phone.h"
#include "core/text.h"
#include "messaging/message_queue.h"
#include "sync/message_test.h"
#include "sync/server_client.h"

#include <cctype>

namespace moranda::ui {

namespace {

    struct ChannelLine {
        Channel channel;
        std::string_view label;
        // What the notice names when no provider is connected.
        std::string_view what;
        ChannelReport report;
    };

    std::vector<ChannelLine> channelLines(const Device& device)
    {
        // SMS reads its report from serverSms. WhatsApp and e-mail read theirs from the
        // serverChannels object; when that object is missing or not an object, both get
        // channelReport(std::nullopt).
        Json others = device.serverChannels && device.serverChannels->is_object() ? *device.serverChannels : Json::object();
        auto other = [&](const char* name) {
            return channelReport(others.contains(name) ? std::optional<Json>(others[name]) : std::nullopt);
        };
        return { { Channel::Sms, "SMS", "SMS (Nimba, Orange ou Twilio)", channelReport(device.serverSms) },
            { Channel::Whatsapp, "WhatsApp", "WhatsApp Business", other("whatsapp") },
            { Channel::Email, "E-mail", "messagerie électronique", other("email") } };
    }

    std::string channelKey(Channel channel)
    {
        // Looks up the channel's key in the Channel vocabulary and falls back to "sms" when none
        // matches.
        for (const auto& entry : vocabulary(Channel {}))
            if (entry.value == channel)
                return std::string(entry.key);
        return "sms";
    }

    Json notice(const ChannelLine& line)
    {
        std::string name(line.label);
        const auto& label = line.report.label;
        // Ready gives a success notice, Waiting and Incomplete give warnings. None leaves the
        // switch and gets the shared info notice, which names the channel's `what` text.
        switch (line.report.state) {
        case ChannelState::Ready:
            return { { "tone", "success" }, { "title", name + " · actif : " + label },
                { "text", "Les messages « en attente » de ce canal sont envoyés automatiquement après synchronisation." } };
        case ChannelState::Waiting:
            return { { "tone", "warning" }, { "title", name + " · en attente de validation" }, { "text", label } };
        case ChannelState::Incomplete:
            return { { "tone", "warning" }, { "title", name + " · configuration incomplète : " + label },
                { "text", "Configuration à terminer : contactez Moranda." } };
        case ChannelState::None:
            break;
        }
        return { { "tone", "info" }, { "title", name + " · aucun fournisseur raccordé" },
            { "text", "Les messages de ce canal restent en file d'attente. Pour activer l'envoi par " + std::string(line.what)
                    + ", contactez Moranda." } };
    }

    bool validAddress(Channel channel, const std::string& to)
    {
        // An e-mail address is trimmed before it is checked. A phone number is valid when
        // normalisePhone yields a value.
        return channel == Channel::Email ? isValidEmail(text::trim(to)) : normalisePhone(to).has_value();
    }

    std::optional<Channel> postedChannel(const Request& request)
    {
        auto asked = request.formValue("canal");
        // An absent or unknown "canal" matches no vocabulary key and gives std::nullopt.
        for (const auto& entry : vocabulary(Channel {}))
            if (entry.key == asked)
                return entry.value;
        return std::nullopt;
    }

    // The test form's fields for the chosen channel, and whether the address may be sent.
    Json testForm(const std::vector<ChannelLine>& lines, std::optional<Channel> chosen, const std::string& to)
    {
        Json choices = Json::array();
        for (const auto& line : lines) {
            // Only channels with a provider (state other than None) are offered. With no posted
            // choice, the first offered channel becomes the chosen one and is marked selected.
            if (line.report.state == ChannelState::None)
                continue;
            if (!chosen)
                chosen = line.channel;
            choices.push_back({ { "value", channelKey(line.channel) }, { "label", line.label }, { "selected", line.channel == *chosen } });
        }
        // A null Json when no channel is offered, so the card has no test form.
        if (choices.empty())
            return Json();
        // The wording and example follow the chosen channel. "ready" is true only when the address
        // suits that channel.
        bool email = chosen == Channel::Email;
        return { { "choices", choices }, { "to", to },
            { "label", email ? "Adresse pour un message de test" : "Numéro pour un message de test" },
            { "hint", email ? "Adresse électronique, ex : direction@ecole.gn" : "Numéro guinéen, ex : 622 45 18 90" },
            { "ready", validAddress(*chosen, to) } };
    }

    Json cardData(Exchange& exchange, std::optional<Channel> chosen, const std::string& to)
    {
        auto device = getDevice(exchange.app.store());
        // A missing or empty server address gives only the "noServer" flag, with no notices and no
        // test form.
        if (!device.serverUrl || device.serverUrl->empty())
            return { { "noServer", true } };
        auto lines = channelLines(device);
        Json notices = Json::array();
        std::vector<std::string> coming;
        for (const auto& line : lines) {
            // WhatsApp or e-mail without a provider goes to the "coming" list. SMS always gets a
            // notice, even with no provider.
            if (line.channel != Channel::Sms && line.report.state == ChannelState::None)
                coming.push_back(line.channel == Channel::Email ? "e-mail" : std::string(line.label));
            else
                notices.push_back(notice(line));
        }
        Json data { { "notices", notices } };
        if (!coming.empty()) {
            // At most two names can be in `coming`, since only WhatsApp and e-mail enter it, so
            // they are joined with " et " alone.
            std::string names = coming.front();
            if (coming.size() == 2)
                names += " et " + coming.back();
            // "WhatsApp et e-mail", "E-mail": only the first letter changes.
            names[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(names[0])));
            data["coming"] = names
                + (coming.size() == 1 ? " : bientôt disponible. Les messages de ce canal restent en file d'attente."
                                      : " : bientôt disponibles. Les messages de ces canaux restent en file d'attente.");
        }
        // The card route needs only settings.view, so the test form is added only for users who
        // hold sync.configure.
        if (exchange.can("sync.configure"))
            data["test"] = testForm(lines, chosen, to);
        return data;
    }

    Response card(Exchange& exchange)
    {
        return exchange.fragment("settings/sync_messages", cardData(exchange, std::nullopt, {}));
    }

    // The form again as the channel or the address changes: the field's wording and the button's state.
    Response redrawForm(Exchange& exchange)
    {
        auto data = cardData(exchange, postedChannel(exchange.request), exchange.request.formValue("destinataire"));
        return exchange.fragment("settings/sync_messages", data);
    }

    Response sendTest(Exchange& exchange)
    {
        auto chosen = postedChannel(exchange.request);
        // Trimmed once here, so the check and the send see the same text. A phone number is sent
        // in its normalised form.
        auto to = text::trim(exchange.request.formValue("destinataire"));
        auto data = cardData(exchange, chosen, to);
        // With no valid channel or address nothing is sent, and the card is simply drawn again.
        if (chosen && validAddress(*chosen, to)) {
            auto address = *chosen == Channel::Email ? to : *normalisePhone(to);
            auto result = sendTestMessage(getDevice(exchange.app.store()), channelKey(*chosen), address);
            if (result.ok)
                data["success"] = "Message de test envoyé via " + result.provider + ". Vérifiez sa réception "
                    + (*chosen == Channel::Email ? "dans la boîte de réception." : "sur le téléphone.");
            else
                data["failure"] = result.error;
        }
        return exchange.fragment("settings/sync_messages", data);
    }

}

void addSyncMessagesRoutes(Router& router)
{
    // Viewing the card needs settings.view, while redrawing the form and sending a test need
    // sync.configure.
    router.get("/parametres/synchronisation/messages", { "settings.view" }, card);
    router.post("/parametres/synchronisation/messages/formulaire", { "sync.configure" }, redrawForm);
    router.post("/parametres/synchronisation/messages/test", { "sync.configure" }, sendTest);
}

}
