#pragma once

// The login screen, the lock screen over the shell, the credentials dialog and the live password rule.

#include "ui/app.h"

namespace moranda {
struct PasswordContext;
}

namespace moranda::ui {

// The live rule under a new-password field: the summary, then each check and the verdict once typed.
Json passwordRuleHint(const std::string& password, const PasswordContext& context);

// The lock screen covering the shell while the session is locked.
Response lockScreen(Exchange& exchange, const std::string& error = {}, bool passwordMode = false);
// The credentials dialog, opened by itself when a provisional password must be changed.
std::string credentialsPrompt(Exchange& exchange);
void addSessionRoutes(Router& router);

}
