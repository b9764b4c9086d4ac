#pragma once

// The students' screens: the list with its filters and search, the new-student and edit form, the profile,
// and the archive and reinstate dialogs.

#include "ui/app.h"

namespace moranda::ui {

void addStudentRoutes(Router& router);

// Parts of the screens registered by addStudentRoutes.
void addStudentListRoutes(Router& router);
void addStudentFormRoutes(Router& router);
void addStudentProfileRoutes(Router& router);

// "Élève introuvable" for an id that names no student here.
Response missingStudent(Exchange& exchange);

}
