/*
 * Saves a school year with the default dates for its start year, then saves the trimester and
 * semester records that buildTerms derives for the given cycles and optional per-cycle kinds, and
 * returns the saved year.
 */
#pragma once

// A school year with its usual dates and periods, written as the school's screens would.

#include "core/typed.h"
#include "structure/periods.h"

namespace moranda::support {

inline SchoolYear addSchoolYear(Context& ctx, const std::string& id, const std::string& label, int startYear,
    bool current, const std::vector<std::string>& cycleKeys, const CycleKinds& kinds = {})
{
    SchoolYear year;
    year.id = id;
    year.label = label;
    auto dates = defaultYearDates(startYear);
    year.startDate = dates.start;
    year.endDate = dates.end;
    year.current = current;
    saveRecord(ctx, year);
    KindDates periods { { TermKind::Trimestre, defaultPeriodDates(TermKind::Trimestre, startYear) },
        { TermKind::Semestre, defaultPeriodDates(TermKind::Semestre, startYear) } };
    saveRecords(ctx, buildTerms(id, cycleKeys, kinds, periods));
    return year;
}

}
