#pragma once

// The history of one record (a dialog from the record's screen) with the restoration of an old value; the
// journal of every change is a section of the settings.

#include "ui/app.h"

namespace moranda::ui {

void addHistoryRoutes(Router& router);

}
