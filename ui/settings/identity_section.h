#pragma once

// The "Identité" section of the settings: the school's name, acronym, cycles and heads, contact details,
// supervising lines and logo.

#include "ui/settings/settings.h"

namespace moranda::ui {

SettingsSection identitySection();
void addIdentityRoutes(Router& router);

}
