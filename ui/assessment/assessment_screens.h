#pragma once

#include "ui/router.h"

namespace moranda::ui {

// "Saisie des notes" (/notes/saisie): the grid of one evaluation, its dialogs and the writes of its marks.
void addGradeEntryRoutes(Router& router);
// "Suivi de la saisie" (/notes): progress of every class and subject, correction requests and decisions.
void addFollowUpRoutes(Router& router);

}
