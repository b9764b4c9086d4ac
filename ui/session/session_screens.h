#pragma once

// The login screen, the lock screen over the shell, the credentials dialog and the live password rule.

#include "ui/app.h"

namespace moranda {
struct PasswordContext;
}

namespace moranda::ui {

// The live rule under a new-password field: the summary, then each check and the verdict once typed.
Json passwordRuleHint(const std::string& password, const PasswordContext& context);

// What the lock screen shows: the error of the last attempt, the password in place of the PIN, and the
// address to open once unlocked when the lock is a page of its own (empty when it lies over a page).
struct LockPanel {
    std::string error;
    bool passwordMode = false;
    std::string returnTo;
};
// The lock screen's panel, laid over the page it locks.
std::string lockPanel(Exchange& exchange, const LockPanel& panel);
// The lock screen as a page of its own, for a page asked for while the session is locked.
Response lockScreen(Exchange& exchange, const LockPanel& panel);
// The credentials dialog, opened by itself when a provisional password must be changed.
std::string credentialsPrompt(Exchange& exchange);
void addSessionRoutes(Router& router);

}
