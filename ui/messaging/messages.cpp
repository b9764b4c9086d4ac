/*
 * Serves the SMS queue screen and its per-message actions. queueData reads the status, search and
 * page parameters and loads every message, newest first by sent time or last update. It counts the
 * messages by status, works out the credit and the sending notice, then filters by status and
 * search and cuts one page of rows. Students and class names are looked up at most once per
 * request. act runs mark-sent, retry or cancel on one message and returns to the list address the
 * user came from, and cancelling is first confirmed through a fragment. Every route requires
 * sms.send, and rows offer mark-sent only with settings.edit.
 */
#include "ui/messaging/messages.h"

#include "core/clock.h"
#include "core/device.h"
#include "core/format.h"
#include "core/phone.h"
#include "core/settings.h"
#include "core/store.h"
#include "core/text.h"
#include "core/typed.h"
#include "messaging/message_queue.h"
#include "messaging/sms_text.h"
#include "students/students.h"
#include "sync/sync_engine.h"

#include <algorithm>

namespace moranda::ui {

namespace {

    // With 60 matching messages there are 3 pages, and page 3 holds indices 50 to 59.
    constexpr std::int64_t kPageSize = 25;

    // Keeps only ASCII digits, so "+224 622" becomes "224622".
    std::string digitsOf(std::string_view text)
    {
        std::string out;
        for (char c : text)
            if (c >= '0' && c <= '9')
                out += c;
        return out;
    }

    // A search of three digits or more looks in the numbers; any other looks in the student's name and the body,
    // both reduced to their search words.
    bool matches(const SmsMessage& message, const std::optional<Student>& student, const std::string& query)
    {
        // An empty search matches every message.
        if (query.empty())
            return true;
        auto digits = digitsOf(query);
        // Three or more digits search only the recipient's digits: "622 45" matches
        // "+224622451890". A query with fewer digits, such as "6A", falls through to the word
        // search.
        if (digits.size() >= 3)
            return digitsOf(message.to).find(digits) != std::string::npos;
        auto words = searchWords(query);
        // A query that reduces to no search words, such as punctuation alone, matches everything.
        if (words.empty())
            return true;
        // The name is searched as "last first", so the words must appear next to each other in
        // that order.
        if (student && searchWords(student->lastName + " " + student->firstName).find(words) != std::string::npos)
            return true;
        return searchWords(message.body).find(words) != std::string::npos;
    }

    // Sent time when the message has one, otherwise its last update. It is used both for the sort
    // and for the Date column, and compared as a string.
    std::string shownAt(const SmsMessage& message) { return message.sentAt.value_or(message.meta.updatedAt); }

    Json sendingNotice(const ChannelReport& sms, bool mayMarkSent)
    {
        // Waiting and Incomplete share the warning; only the "nimba" provider gets its own text.
        switch (sms.state) {
        case ChannelState::Ready:
            return { { "tone", "success" }, { "title", "Envoi automatique : " + sms.label },
                { "text", "Les messages « En attente » sont envoyés par le serveur de l’établissement dès que ce poste "
                          "s’est synchronisé. En cas d’échec, le serveur réessaie jusqu’à trois fois." } };
        case ChannelState::Waiting:
        case ChannelState::Incomplete:
            return { { "tone", "warning" }, { "title", "Fournisseur SMS incomplet : " + sms.label },
                { "text", sms.provider == "nimba"
                        ? "Les messages restent en file d’attente jusqu’à ce que Nimba valide le nom d’expéditeur."
                        : "La configuration de l’envoi n’est pas terminée : les messages restent en file d’attente. "
                          "Contactez Moranda." } };
        case ChannelState::None:
            break;
        }
        // State None ends here. The clause about marking messages as sent is added only when
        // mayMarkSent is true.
        return { { "tone", "info" }, { "title", "Aucun fournisseur SMS raccordé" },
            { "text", std::string("Les messages restent « En attente » : ils seront envoyés par le serveur de "
                                  "l’établissement dès qu’un fournisseur SMS y sera connecté (téléphone Android, Orange "
                                  "ou Twilio — voir Paramètres › Synchronisation). En attendant, vous pouvez les "
                                  "envoyer depuis un téléphone")
                    + (mayMarkSent ? " puis les marquer comme envoyés" : "") + "." } };
    }

    Json statusBadge(const SmsMessage& message, const std::string& now)
    {
        // A status that does not parse is shown as its raw text with a neutral tone.
        auto status = parseTerm<MessageStatus>(message.status);
        Json badge { { "label", message.status }, { "tone", "neutral" } };
        if (status) {
            badge["label"] = std::string(termEntry(*status).label);
            // Sent is success, Failed is danger, and any other known status is warning.
            badge["tone"] = *status == MessageStatus::Sent ? "success" : *status == MessageStatus::Failed ? "danger" : "warning";
        }
        // The scheduled note appears only for a pending message whose sendAfter is still later
        // than now, compared as strings.
        if (status == MessageStatus::Pending && message.sendAfter && *message.sendAfter > now)
            badge["scheduled"] = "Programmé le " + fmt::instantShort(*message.sendAfter);
        // With 2 attempts the error reads "Tentative 2 : " followed by the stored error; with
        // none, only the error is shown.
        if (message.error && !message.error->empty())
            badge["error"] = (message.attempts && *message.attempts > 0
                                     ? "Tentative " + std::to_string(*message.attempts) + " : "
                                     : std::string())
                + *message.error;
        return badge;
    }

    // "statut" is always written, even when empty, and page 1 is left out. For example, ("echec",
    // "dupont", 2) gives "/messages?statut=echec&q=dupont&page=2".
    std::string address(const std::string& status, const std::string& query, std::int64_t page = 1)
    {
        std::string out = "/messages?statut=" + text::urlEncode(status);
        if (!query.empty())
            out += "&q=" + text::urlEncode(query);
        if (page > 1)
            out += "&page=" + std::to_string(page);
        return out;
    }

    Json queueData(Exchange& exchange)
    {
        const auto& request = exchange.request;
        auto status = request.queryValue("statut");
        // An unknown status is dropped, so the list shows every status.
        if (!parseTerm<MessageStatus>(status))
            status.clear();
        auto query = text::trim(request.queryValue("q"));
        std::int64_t page = 1;
        // A missing or non-numeric page, or an overflowing one, makes stoll throw, and the page
        // stays 1. Values below 1 are raised to 1, and values past the end are clamped later.
        try {
            page = std::max<std::int64_t>(1, std::stoll(request.queryValue("page")));
        } catch (const std::exception&) {
        }
        bool mayMarkSent = exchange.can("settings.edit");
        auto now = exchange.app.clock().nowInstant();
        auto device = getDevice(exchange.app.store());
        auto state = exchange.app.sync().status().state;
        // Both Online and Syncing count as online for the credit lookup.
        bool online = state == SyncState::Online || state == SyncState::Syncing;

        ReadTx reader(exchange.app.store());
        auto all = selectRecords<SmsMessage>(reader, {});
        // std::sort is not stable, so messages with the same stamp come in an unspecified order.
        std::sort(all.begin(), all.end(), [](const SmsMessage& a, const SmsMessage& b) { return shownAt(a) > shownAt(b); });
        std::map<std::string, std::optional<Student>> students;
        std::map<std::string, std::string> classNames;
        // A message with no student gets a static empty optional, so the returned reference stays
        // valid. try_emplace caches a failed lookup as nullopt, so that id is not read again; map
        // references survive later inserts.
        auto studentOf = [&](const SmsMessage& message) -> const std::optional<Student>& {
            static const std::optional<Student> none;
            if (!message.studentId)
                return none;
            auto [it, added] = students.try_emplace(*message.studentId);
            if (added)
                it->second = getRecord<Student>(reader, *message.studentId);
            return it->second;
        };

        std::int64_t pending = 0, sent = 0, failed = 0, pendingSms = 0;
        for (const auto& message : all) {
            // Counts use the raw status strings. pendingSms sums the segments of pending
            // SMS-channel messages: two pending SMS of 1 and 3 segments give 4.
            if (message.status == "en_attente") {
                ++pending;
                if (messageChannel(message) == Channel::Sms)
                    pendingSms += smsSegments(message.body).count;
            } else if (message.status == "envoye") {
                ++sent;
            } else if (message.status == "echec") {
                ++failed;
            }
        }
        auto credit = smsCredit(reader, device.serverSmsCredit, online);
        auto senderName = storedSettingsValue(reader, "sms").value("senderName", std::string());
        std::string creditDetail = credit.reason;
        // The credit's reason takes precedence over the sender name, and with both empty the
        // detail stays empty.
        if (creditDetail.empty() && !senderName.empty())
            creditDetail = "Expéditeur : " + senderName;

        Json data { { "live", liveRegion(request, "messages-file", { "sms", "students" }) },
            { "credit", smsCreditText(credit) }, { "creditDetail", creditDetail }, { "pending", pending },
            { "pendingDetail", std::to_string(pendingSms) + " SMS à envoyer" }, { "pendingWarning", pending > 0 },
            { "sent", sent }, { "failed", failed }, { "failedDanger", failed > 0 },
            { "notice", sendingNotice(channelReport(device.serverSms), mayMarkSent) }, { "query", query },
            { "status", status } };
        if (creditInsufficient(credit, pendingSms))
            data["insufficient"] = "Crédit insuffisant : " + std::to_string(pendingSms) + " SMS en attente pour un crédit de "
                + smsCreditText(credit) + ".";
        Json filters = Json::array();
        // Filter counts cover every message and ignore the search. Each link keeps the search but
        // drops the page number.
        auto filter = [&](const std::string& value, const std::string& label, std::int64_t n) {
            filters.push_back({ { "address", address(value, query) }, { "label", label + " (" + std::to_string(n) + ")" },
                { "active", value == status } });
        };
        filter("", "Tous", static_cast<std::int64_t>(all.size()));
        filter("en_attente", "En attente", pending);
        filter("envoye", "Envoyés", sent);
        filter("echec", "Échecs", failed);
        data["filters"] = filters;

        std::vector<const SmsMessage*> shown;
        // The status filter and the search both have to match.
        for (const auto& message : all)
            if ((status.empty() || message.status == status) && matches(message, studentOf(message), query))
                shown.push_back(&message);
        auto total = static_cast<std::int64_t>(shown.size());
        // Ceiling division with a minimum of one page: 0 messages give 1 page, 25 give 1 and 26
        // give 2.
        auto pages = std::max<std::int64_t>(1, (total + kPageSize - 1) / kPageSize);
        // A page beyond the end shows the last page instead of an empty one.
        page = std::min(page, pages);
        Json rows = Json::array();
        // Takes indices from (page−1)×25 up to, but not including, min(total, page×25).
        for (auto i = (page - 1) * kPageSize; i < std::min(total, page * kPageSize); ++i) {
            const auto& message = *shown[static_cast<std::size_t>(i)];
            const auto& student = studentOf(message);
            Json row { { "id", message.id }, { "date", fmt::instantShort(shownAt(message)) },
                { "to", formatPhone(message.to) }, { "body", message.body }, { "status", statusBadge(message, now) },
                { "pending", message.status == "en_attente" }, { "failed", message.status == "echec" },
                { "mayMarkSent", mayMarkSent && message.status == "en_attente" } };
            auto channel = messageChannel(message);
            // The detail shows the kind label, then the segment count for SMS or the channel label
            // for any other channel.
            row["detail"] = messageKindLabel(message.kind) + " · "
                + (channel == Channel::Sms ? std::to_string(smsSegments(message.body).count) + " SMS"
                                           : std::string(channelLabel(channel)));
            if (student) {
                // Each class name is read at most once per request, and a missing class is cached
                // as an empty name.
                if (!classNames.count(student->classId)) {
                    auto schoolClass = getRecord<SchoolClass>(reader, student->classId);
                    classNames[student->classId] = schoolClass ? schoolClass->name : std::string();
                }
                row["student"] = { { "id", student->id }, { "name", displayName(*student) },
                    { "className", classNames[student->classId] } };
            }
            rows.push_back(row);
        }
        data["rows"] = rows;
        data["hasRows"] = !rows.empty();
        if (rows.empty()) {
            // emptyFiltered tells "nothing matches this filter" apart from an empty queue.
            if (!status.empty() || !query.empty())
                data["emptyFiltered"] = true;
            else
                data["empty"] = true;
        }
        // The pager appears only when there is more than one page, and its links keep the status
        // and the search.
        if (pages > 1) {
            Json pager { { "text", "Page " + std::to_string(page) + " sur " + std::to_string(pages) } };
            if (page > 1)
                pager["previous"] = address(status, query, page - 1);
            if (page < pages)
                pager["next"] = address(status, query, page + 1);
            data["pager"] = pager;
        }
        return data;
    }

    Response queueScreen(Exchange& exchange)
    {
        return exchange.page(Page { .title = "Messages SMS", .view = "messaging/messages", .data = queueData(exchange) });
    }

    // Runs an action on one message and goes back to the list as it was, with the notice.
    Response act(Exchange& exchange, void (*action)(Context&, const std::string&), const char* done)
    {
        try {
            auto ctx = exchange.context();
            action(ctx, exchange.params.at("id"));
            exchange.notify(done, Tone::Success);
        } catch (const UserError& refused) {
            exchange.notify(refused.what(), Tone::Danger);
        }
        auto back = currentPage(exchange.request);
        // rfind at position 0 is a starts-with test. A list address keeps its filter and page, and
        // any other origin returns to "/messages".
        return goTo(exchange.request, back.rfind("/messages", 0) == 0 ? back : "/messages");
    }

    Response confirmCancel(Exchange& exchange)
    {
        ReadTx reader(exchange.app.store());
        auto message = getRecord<SmsMessage>(reader, exchange.params.at("id"));
        // A message that no longer exists gives a notice and a return to the list instead of the
        // fragment.
        if (!message) {
            exchange.notify("Ce message n'est plus dans la file d'attente.", Tone::Danger);
            return goTo(exchange.request, "/messages");
        }
        return exchange.fragment("messaging/cancel",
            { { "id", message->id }, { "text", "Le message à " + formatPhone(message->to) + " sera retiré de la file d’attente." } });
    }

}

void addMessagesRoutes(Router& router)
{
    // Viewing, the confirmation and every action all require sms.send; cancel has a GET for the
    // confirmation and a POST for the action.
    router.get("/messages", { "sms.send" }, queueScreen);
    router.post("/messages/:id/envoye", { "sms.send" },
        [](Exchange& exchange) { return act(exchange, markMessageSent, "Message marqué comme envoyé."); });
    router.post("/messages/:id/reessayer", { "sms.send" },
        [](Exchange& exchange) { return act(exchange, retryMessage, "Message remis en file d’attente."); });
    router.get("/messages/:id/annuler", { "sms.send" }, confirmCancel);
    router.post("/messages/:id/annuler", { "sms.send" },
        [](Exchange& exchange) { return act(exchange, cancelMessage, "Message annulé."); });
}

}
