#pragma once

// The profile's "Finances" tab: the student's account for the year of his class — the four tiles, the
// notices, the schedule with what each tranche has received, and the year's payment entries.

#include "ui/app.h"

namespace moranda {
class Reader;
struct Student;
}

namespace moranda::ui {

Json studentFinancesTab(Exchange& exchange, Reader& reader, const Student& student);

}
