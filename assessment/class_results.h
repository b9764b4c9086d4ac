#pragma once

// The results of a class read from the store: one read of the class's roster, subjects, evaluations of the
// period and their grades, handed to the results computation. Every screen and document recomputes them.

#include "assessment/results.h"
#include "core/records.h"
#include "structure/classes.h"

#include <optional>
#include <string>
#include <vector>

namespace moranda {

class Reader;

// Everything one class-period result was computed from, with the results.
struct ClassPeriodResults {
    SchoolClass schoolClass;
    Term term;
    // Roster order (the class membership rule), or the students asked for.
    std::vector<Student> students;
    // Subject order; class subjects whose subject no longer exists are left out.
    std::vector<ClassSubjectRow> subjects;
    std::vector<ResultEvaluation> evaluations;
    GradingScheme scheme;
    ClassResults results;
};

// None when the class or the period does not exist, or when the period does not serve the class's cycle.
std::optional<ClassPeriodResults> classPeriodResults(Reader& reader, const std::string& classId, const std::string& termId);
// The same computation for the given students only (a student no longer on the class roster); none of them is
// ranked.
std::optional<ClassPeriodResults> studentsPeriodResults(
    Reader& reader, const std::string& classId, const std::string& termId, const std::vector<Student>& students);

struct ClassYearResults {
    SchoolClass schoolClass;
    // The periods of the class's year that serve its cycle, by index.
    std::vector<Term> terms;
    // One per period, none where it could not be computed.
    std::vector<std::optional<ClassPeriodResults>> periods;
    std::vector<ClassSubjectRow> subjects;
    AnnualResults annual;
};

// The annual results of the class, over the roster of the class membership rule; none for an unknown class.
std::optional<ClassYearResults> classYearResults(Reader& reader, const std::string& classId, AnnualVariant variant);

}
