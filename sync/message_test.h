#pragma once

// The test message of the synchronisation settings: the school server sends one message through the provider
// of a channel, so the school sees that its SMS, WhatsApp or e-mail sending works.

#include <string>

namespace moranda {

struct Device;

struct TestMessageResult {
    bool ok = false;
    // The provider that sent it, as the server names it.
    std::string provider;
    std::string error;
};

// Asks the school server to send a test message on `channel` ("sms", "whatsapp" or "email") to `to`; the
// server's answer comes back as it is, a failure to reach it as its sentence.
TestMessageResult sendTestMessage(const Device& device, const std::string& channel, const std::string& to);

}
