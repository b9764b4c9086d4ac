/*
 * Asks the bound school server to send a test message and turns its answer or failure into a
 * result the settings can show. A workstation without a binding gets its sentence without any
 * request; a ServerError becomes ok false with its own sentence.
 */
#include "sync/message_test.h"

#include "core/records.h"
#include "sync/server_client.h"

namespace moranda {

TestMessageResult sendTestMessage(const Device& device, const std::string& channel, const std::string& to)
{
    if (!syncConfigured(device))
        return { false, {}, "Aucun serveur n'est configuré sur ce poste." };
    try {
        auto answer = callSchoolServer(device, "/api/messages/test",
            { .method = "POST", .body = Json { { "channel", channel }, { "to", to } }, .headers = {} },
            std::chrono::milliseconds(30'000));
        // An answer of another shape is read as far as it goes: a missing or odd field reads as none.
        auto text = [&](const char* name) {
            return answer.is_object() && answer.contains(name) && answer[name].is_string() ? answer[name].get<std::string>()
                                                                                             : std::string();
        };
        // Only a JSON true counts: a string "true" or a missing field gives false.
        bool ok = answer.is_object() && answer.contains("ok") && answer["ok"].is_boolean() && answer["ok"].get<bool>();
        return { ok, text("provider"), text("error") };
    } catch (const ServerError& failed) {
        return { false, {}, failed.what() };
    }
}

}
