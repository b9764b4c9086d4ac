#pragma once

// The attendance screens: the roll call of the day with its week grid and month figures, its save, and the
// monthly list of absent students.

#include "ui/app.h"

namespace moranda {
class Reader;
struct Student;
}

namespace moranda::ui {

void addAttendanceRoutes(Router& router);
// "Appel du jour": `/presences` for a user holding `attendance.view`.
Response rollCallScreen(Exchange& exchange);
// The "Présences" tab of a student's profile: his absences and lates over the year or one of its periods,
// with "Justifier" for an unjustified absence.
Json studentAttendanceTab(Exchange& exchange, Reader& reader, const Student& student);
void addStudentAttendanceRoutes(Router& router);

}
