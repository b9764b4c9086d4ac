#pragma once

// The workstation set-up code: a server address and a school key in one text that can be pasted, checked
// by its CRC-32 so that a code cut or altered on its way is refused as a whole.

#include "sync/server_client.h"

#include <optional>
#include <string>
#include <string_view>

namespace moranda {

// The one refusal of a set-up code, whatever is wrong with it.
inline constexpr std::string_view kInvalidSetupCode
    = "Code de configuration invalide ou modifié : recopiez-le en entier depuis le message reçu.";

// The address and key a code carries, or none when the text is not a whole, unaltered code.
std::optional<ServerBinding> parseSetupCode(std::string_view text);

// A pasted code as the form takes it: the binding to fill in, or the refusal to show. A whole code whose
// address the key may not travel to is refused too.
struct SetupCodeReading {
    std::optional<ServerBinding> binding;
    std::string error;
};
SetupCodeReading readSetupCode(std::string_view text);

// The text without any of its white-space characters (those of ASCII and the Unicode spaces that messaging
// applications put in long texts).
std::string removeWhiteSpace(std::string_view text);

}
