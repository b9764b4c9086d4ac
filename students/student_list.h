#pragma once

// The student list of the school office: the rows of the classes offered to the user, filtered, counted per
// filter option and sorted, over the whole school at once.

#include "core/records.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace moranda {

class Reader;
struct Actor;

// One row: the student and its class.
struct StudentRow {
    Student student;
    std::string className;
    // The class's display order; 999 without a class.
    std::int64_t classOrder = 999;
    // Filled once, the list sorts by it.
    std::string displayName;
    // Built from the record rather than read from it: a key stored by an older version of the rules, here or
    // on another workstation, never decides whether a student is found.
    std::string searchKey;
};

// The students whose current class is one offered to the user in the year (every status).
std::vector<StudentRow> studentRows(Reader& reader, const Actor& actor, const std::string& yearId);
// The students whose current class is one of `classes`.
std::vector<StudentRow> studentRowsOf(Reader& reader, const std::vector<SchoolClass>& classes);

// The list's filters as the address carries them; empty means not set.
struct StudentFilters {
    std::string query;
    std::string classId;
    std::optional<StudentStatus> status;
    std::string sex;
    // "avec" or "sans".
    std::string photo;
};

enum class FilterDimension { None, Class, Status, Sex, Photo };

// A row passes when it matches every set filter but the ignored one; without a status filter archived rows
// are left out.
bool passesFilters(const StudentRow& row, const StudentFilters& filters, FilterDimension ignored = FilterDimension::None);
std::vector<StudentRow> filterRows(const std::vector<StudentRow>& rows, const StudentFilters& filters);

// "({n})" of each option: each dimension counted with every other filter applied; statuses one by one.
struct FilterCounts {
    std::map<std::string, std::int64_t> classes;
    std::map<std::string, std::int64_t> statuses;
    std::map<std::string, std::int64_t> sexes;
    std::map<std::string, std::int64_t> photos;
};
FilterCounts filterCounts(const std::vector<StudentRow>& rows, const StudentFilters& filters);

// Keys: matricule, eleve, classe, inscription (unknown keys sort by eleve); reversed when descending.
void sortRows(std::vector<StudentRow>& rows, const std::string& key, bool descending);
// The rows that pass the filters, sorted as sortRows does, without copying them: they point into `rows`.
std::vector<const StudentRow*> shownRows(
    const std::vector<StudentRow>& rows, const StudentFilters& filters, const std::string& key, bool descending);

}
