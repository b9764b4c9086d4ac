#pragma once

#include "ui/router.h"

namespace moranda::ui {

// "Bulletins" (/notes/bulletins): the choice of class, period, template and options, the readiness checklist,
// and the class batch generated in the background with its progress, cancellation and file.
void addReportCardRoutes(Router& router);

}
