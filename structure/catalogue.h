#pragma once

// The program's own vocabulary of school structure: cycles, levels, series, subjects and the default
// coefficients of a class. The lists are data files embedded in the executable (resources/catalogue/), read
// once on first use; a damaged file is a programming fault (std::logic_error), never a user's problem.

#include <string>
#include <string_view>
#include <vector>

namespace moranda {

// How a year is divided for a cycle: three trimesters or two semesters.
enum class TermKind { Trimestre, Semestre };

struct CycleInfo {
    std::string key;
    std::string label;
    // Nursery and primary: the early cycles.
    bool early = false;
    TermKind defaultKind = TermKind::Trimestre;
};

struct LevelInfo {
    std::string name;
    std::string cycle;
    // Series keys, in the catalogue's order; empty for levels without series.
    std::vector<std::string> series;
};

struct SeriesInfo {
    std::string key;
    std::string label;
};

enum class SubjectGroup { PreSchool, Primary, General };

struct CatalogueSubject {
    SubjectGroup group = SubjectGroup::General;
    std::string name;
    std::string shortName;
    // The key of the coefficient table.
    std::string key;
    bool singleGrade = false;
    // A new school gets the subject when it teaches one of these cycles; empty means whatever its cycles.
    std::vector<std::string> cycles;
};

struct DefaultCoefficient {
    std::string subjectKey;
    int coefficient = 1;
};

// The four cycles in their fixed order (maternelle, primaire, college, lycee).
const std::vector<CycleInfo>& cycles();
// The label of a cycle; an unknown key is shown as it is.
std::string cycleLabel(std::string_view cycle);
bool isEarlyCycle(std::string_view cycle);
// Semesters for college and lycée, trimesters otherwise (an unknown cycle included).
TermKind defaultKindOfCycle(std::string_view cycle);
// The known cycles among the given ones, once each, in catalogue order.
std::vector<std::string> inCycleOrder(const std::vector<std::string>& cycleKeys);

// Levels in catalogue order, which is the order classes are sorted by.
const std::vector<LevelInfo>& levels();
// Position of a level in the catalogue; levels outside it come after every catalogue level.
std::size_t levelRank(std::string_view level);

const std::vector<SeriesInfo>& series();
// The label of a series; an unknown key is shown as it is.
std::string seriesLabel(std::string_view key);

// Pre-school subjects, then primary ones, then the general ones, in catalogue order.
const std::vector<CatalogueSubject>& catalogueSubjects();
// The coefficient key of a subject name; a name outside the catalogue is its own key.
std::string subjectKey(std::string_view name);

// The default coefficients of a class of the cycle (and series, for the lycée); a series the cycle does not
// know adds nothing, and every lycée class also gets the coefficients common to all series.
std::vector<DefaultCoefficient> defaultCoefficients(std::string_view cycle, std::string_view seriesKey = {});

}
