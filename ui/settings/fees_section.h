#pragma once

// The "Frais & échéances" section of the settings: the fee schedule of every class of a year, edited as one
// working copy and saved at once.

#include "ui/settings/settings.h"

namespace moranda::ui {

SettingsSection feesSection();
void addFeesRoutes(Router& router);

}
