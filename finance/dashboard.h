#pragma once

// The figures of the dashboard, computed from the store each time it opens; nothing is stored. A student
// counts when their current class is a class of the year that is not archived and they are neither archived
// nor transferred.

#include "core/records.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace moranda {

class Reader;

struct HeadCount {
    std::int64_t total = 0;
    // Sex F and M; a student of unknown sex counts in the total only.
    std::int64_t girls = 0;
    std::int64_t boys = 0;
};

struct ClassHeadCount {
    SchoolClass schoolClass;
    HeadCount count;
};

struct CycleHeadCount {
    std::string cycle;
    HeadCount count;
    // The cycle's classes in display order.
    std::vector<ClassHeadCount> classes;
};

struct StaffCount {
    // Active accounts, teachers among them, and accounts switched off.
    std::int64_t active = 0;
    std::int64_t teachers = 0;
    std::int64_t inactive = 0;
};

struct DashboardFigures {
    HeadCount students;
    // Students enrolled after the first day of the year.
    std::int64_t newSinceStart = 0;
    // The year's classes, archived ones left out, by display order then name.
    std::vector<ClassHeadCount> classes;
    // The cycles that have classes this year, in catalogue order.
    std::vector<CycleHeadCount> cycles;
    StaffCount staff;
};

DashboardFigures dashboardFigures(Reader& reader, const SchoolYear& year);
// The staff alone, for a school without a year.
StaffCount staffCount(Reader& reader);

}
