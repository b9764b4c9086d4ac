#pragma once

// The "Alertes & notifications" section of the settings: for each school-life event, whether a message goes
// out, on which channels and with which text; the state of the server's channels and the designated managers.

#include "ui/settings/settings.h"

namespace moranda::ui {

SettingsSection alertsSection();

}
