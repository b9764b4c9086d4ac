#pragma once

// The "Barème de notation" section of the settings: weights of tests and composition, mentions, colour
// thresholds, absences and the dashboard's thresholds.

#include "ui/settings/settings.h"

namespace moranda::ui {

SettingsSection gradingSection();
void addGradingRoutes(Router& router);

}
