#pragma once

// The messages one school-life event produces: for each person concerned, the rule's text filled with the
// event's values and the recipient's name, on each channel of the rule he can be reached on. Every generator
// builds its messages here and queues them in one call.

#include "messaging/message_queue.h"
#include "messaging/notification_rules.h"
#include "messaging/recipients.h"

#include <optional>
#include <string>
#include <vector>

namespace moranda {

class Reader;

// Someone an event concerns: where to reach him, the values proper to him (a student's name), and the key of
// the event as it concerns him, from which the messages' ids are derived.
struct EventTarget {
    std::vector<Recipient> recipients;
    TemplateValues values;
    std::optional<std::string> studentId;
    std::optional<std::string> teacherId;
    std::string eventKey;
};

// The school's name for the `établissement` placeholder, "l'établissement" when it has none.
std::string schoolValue(Reader& reader);

// One message per recipient of each target, none when the rule is off: the body is the rule's text with the
// common values, the target's and `parent` = the recipient's name (brought back to the SMS alphabet for an
// SMS); an e-mail carries the event's subject, where a value the event lacks reads as empty.
std::vector<MessageDraft> eventMessages(NotificationEvent event, const NotificationRule& rule,
    const TemplateValues& common, const std::vector<EventTarget>& targets, const std::string& kind);

}
