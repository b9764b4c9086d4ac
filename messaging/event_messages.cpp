/*
 * Turns one event and its rule into message drafts. For each target, and each recipient on a
 * channel the rule allows, it merges three layers of values: the common values, then the target's
 * own (which override), then the recipient's name as `parent`. It renders the body and copies the
 * target's ids and event key onto the draft, so the queue can derive one id per event, channel and
 * address.
 */
#include "messaging/event_messages.h"

#include "core/settings.h"

namespace moranda {

std::string schoolValue(Reader& reader)
{
    auto name = readSettings<IdentitySettings>(reader).name;
    return name.empty() ? "l'établissement" : name;
}

std::vector<MessageDraft> eventMessages(NotificationEvent event, const NotificationRule& rule,
    const TemplateValues& common, const std::vector<EventTarget>& targets, const std::string& kind)
{
    std::vector<MessageDraft> out;
    if (!rule.enabled)
        return out;
    const auto& info = eventInfo(event);
    for (const auto& target : targets) {
        for (const auto& recipient : target.recipients) {
            if (std::find(rule.channels.begin(), rule.channels.end(), recipient.channel) == rule.channels.end())
                continue;
            TemplateValues values = common;
            for (const auto& [name, value] : target.values)
                values[name] = value;
            values["parent"] = recipient.name;
            MessageDraft draft;
            draft.channel = recipient.channel;
            draft.to = recipient.to;
            draft.body = renderMessage(rule.text, values, recipient.channel);
            if (recipient.channel == Channel::Email) {
                // The subject is filled from a copy where each placeholder the event declares but
                // no value supplies is set to empty, so it disappears. The body gets no such
                // padding, so a missing value keeps its braces there.
                TemplateValues subjectValues = values;
                for (auto name : info.placeholders)
                    subjectValues.try_emplace(std::string(name), "");
                draft.subject = fillTemplate(info.subject, subjectValues);
            }
            draft.kind = kind;
            draft.studentId = target.studentId;
            draft.teacherId = target.teacherId;
            draft.eventKey = target.eventKey;
            out.push_back(std::move(draft));
        }
    }
    return out;
}

}
