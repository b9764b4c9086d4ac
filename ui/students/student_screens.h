#pragma once

// The students' screens: the list with its filters and search, the new-student and edit form, the profile,
// and the archive and reinstate dialogs.

#include "ui/app.h"

namespace moranda {
class Reader;
struct Student;
}

namespace moranda::ui {

void addStudentRoutes(Router& router);

// Parts of the screens registered by addStudentRoutes.
void addStudentListRoutes(Router& router);
void addStudentFormRoutes(Router& router);
void addStudentProfileRoutes(Router& router);

// "Élève introuvable" for an id that names no student here.
Response missingStudent(Exchange& exchange);
// Whether the logged-in user may open this student's pages: a teacher sees only the students of his classes,
// now or in an earlier year (the class scope of the permissions), every other role sees them all.
bool seesStudent(Exchange& exchange, Reader& reader, const Student& student);
// "Accès restreint" for a student outside that scope.
Response restrictedStudent(Exchange& exchange);
// The profile's "Notes" tab: the period (`periode` in the address, a period id or "annuel") and its results.
Json profileNotes(Exchange& exchange, Reader& reader, const Student& student);

}
