#pragma once

// "Mes classes": the classes a teacher holds or teaches in the chosen year.

#include "ui/app.h"

namespace moranda::ui {

void addMyClassesRoutes(Router& router);

}
