/*
 * Checks messagingStatePatch, which compares a pull answer's SMS credit, SMS status and channel
 * states with what the device already holds. The patch carries only the fields that differ, and it
 * is an empty object when nothing changed or the answer holds nothing usable.
 */
#include "core/records.h"
#include "sync/sync_engine.h"

#include <gtest/gtest.h>

using namespace moranda;

TEST(MessagingState, APullKeepsWhatTheServerReportsWhenItChanged)
{
    Device device;
    Json credit { { "at", "2026-03-09T09:41:00.000Z" }, { "remaining", 120 }, { "reason", "Forfait mensuel" } };
    Json sms { { "ready", true }, { "provider", "orange" }, { "label", "Orange SMS" }, { "waiting", false } };
    Json email { { "ready", false }, { "provider", "smtp" }, { "label", "SMTP" } };
    Json answer { { "changes", Json::array() }, { "smsCredit", credit }, { "sms", sms }, { "channels", { { "email", email } } } };

    auto patch = messagingStatePatch(device, answer);
    // A channel the answer leaves out comes back as null in serverChannels; here whatsapp is
    // absent from the answer.
    EXPECT_EQ(patch, (Json { { "serverSmsCredit", credit }, { "serverSms", sms },
                         { "serverChannels", { { "whatsapp", nullptr }, { "email", email } } } }));

    device.serverSmsCredit = credit;
    device.serverSms = sms;
    device.serverChannels = patch["serverChannels"];
    EXPECT_EQ(messagingStatePatch(device, answer), Json::object()) << "nothing changed, nothing written";

    // Only the remaining credit changed, so only serverSmsCredit is in the patch.
    answer["smsCredit"]["remaining"] = 118;
    EXPECT_EQ(messagingStatePatch(device, answer), (Json { { "serverSmsCredit", answer["smsCredit"] } }));
}

TEST(MessagingState, ASilentOrOddAnswerChangesNothing)
{
    Device device;
    device.serverSms = Json { { "ready", true } };
    // Wrong types (text instead of an object, a number, an array of channels) or an answer that is
    // not an object give no patch.
    for (const auto& answer : { Json { { "changes", Json::array() } }, Json { { "sms", "prêt" }, { "smsCredit", 12 }, { "channels", Json::array() } },
             Json::array() })
        EXPECT_EQ(messagingStatePatch(device, answer), Json::object()) << answer.dump();
}
