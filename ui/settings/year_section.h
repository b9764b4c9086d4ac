#pragma once

// The "Année scolaire" section of the settings: the years, their periods with closing and reopening, the
// division of each cycle, and the creation of a new year.

#include "ui/settings/settings.h"

namespace moranda::ui {

SettingsSection yearSection();
void addYearRoutes(Router& router);

}
