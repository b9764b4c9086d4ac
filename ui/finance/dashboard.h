#pragma once

// The dashboard ("Tableau de bord"), home screen of the roles that hold `dashboard.view`: head counts of the
// year by cycle, class and sex, the staff, and the follow-up of the first classes.

#include "ui/app.h"

namespace moranda::ui {

void addDashboardRoutes(Router& router);

}
