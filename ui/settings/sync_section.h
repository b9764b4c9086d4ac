#pragma once

// The "Synchronisation" section of the settings: this workstation's name, code and lock delay, and the school
// server it synchronises with (address and key, typed or filled from a set-up code), with the connection test.

#include "ui/settings/settings.h"

namespace moranda::ui {

SettingsSection syncSection();
void addSyncRoutes(Router& router);

}
