#pragma once

// The "Classes & matières" section of the settings: the classes of a year, the subjects each class is taught
// with their coefficients and teachers, and the school's subjects.

#include "ui/settings/settings.h"

namespace moranda::ui {

SettingsSection classesSection();
void addClassesRoutes(Router& router);

}
