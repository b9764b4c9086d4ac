#include "students/student_list.h"

#include "core/store.h"
#include "core/text.h"
#include "core/typed.h"
#include "students/students.h"

#include <algorithm>
#include <tuple>

namespace moranda {

namespace {

    // Which of the list's filters a row passes, each tested once.
    struct FilterTests {
        bool query = true;
        bool status = true;
        bool classId = true;
        bool sex = true;
        bool photo = true;
    };

    FilterTests testFilters(const StudentRow& row, const StudentFilters& filters)
    {
        const Student& student = row.student;
        FilterTests passed;
        passed.query = matchesSearch(row.searchKey, filters.query);
        passed.status = filters.status ? student.status == *filters.status : student.status != StudentStatus::Archive;
        passed.classId = filters.classId.empty() || student.classId == filters.classId;
        passed.sex = filters.sex.empty() || student.sex == filters.sex;
        if (filters.photo == "avec")
            passed.photo = student.photoId.has_value();
        else if (filters.photo == "sans")
            passed.photo = !student.photoId.has_value();
        return passed;
    }

    // Without the status dimension the row is counted whatever its status, archived included.
    bool passesAll(const FilterTests& passed, FilterDimension ignored)
    {
        return passed.query && (ignored == FilterDimension::Status || passed.status)
            && (ignored == FilterDimension::Class || passed.classId) && (ignored == FilterDimension::Sex || passed.sex)
            && (ignored == FilterDimension::Photo || passed.photo);
    }

}

std::vector<StudentRow> studentRows(Reader& reader, const Actor& actor, const std::string& yearId)
{
    auto classes = classesOffered(reader, actor, yearId);
    if (classes.empty())
        return {};
    std::map<std::string, const SchoolClass*> byId;
    Json classIds = Json::array();
    for (const auto& schoolClass : classes) {
        byId.emplace(schoolClass.id, &schoolClass);
        classIds.push_back(schoolClass.id);
    }
    Query query { .table = Student::kTable };
    query.where.push_back({ "classId", Condition::Op::In, std::move(classIds) });
    std::vector<StudentRow> rows;
    for (auto& student : selectRecords<Student>(reader, std::move(query))) {
        StudentRow row;
        const SchoolClass& schoolClass = *byId.at(student.classId);
        row.className = schoolClass.name;
        row.classOrder = schoolClass.order;
        row.displayName = displayName(student);
        row.searchKey = currentSearchKey(student);
        row.student = std::move(student);
        rows.push_back(std::move(row));
    }
    return rows;
}

bool passesFilters(const StudentRow& row, const StudentFilters& filters, FilterDimension ignored)
{
    return passesAll(testFilters(row, filters), ignored);
}

std::vector<StudentRow> filterRows(const std::vector<StudentRow>& rows, const StudentFilters& filters)
{
    std::vector<StudentRow> out;
    for (const auto& row : rows)
        if (passesAll(testFilters(row, filters), FilterDimension::None))
            out.push_back(row);
    return out;
}

FilterCounts filterCounts(const std::vector<StudentRow>& rows, const StudentFilters& filters)
{
    FilterCounts counts;
    for (const auto& row : rows) {
        FilterTests passed = testFilters(row, filters);
        if (passesAll(passed, FilterDimension::Class))
            ++counts.classes[row.student.classId];
        if (passesAll(passed, FilterDimension::Status))
            ++counts.statuses[row.student.status.text()];
        if (passesAll(passed, FilterDimension::Sex))
            ++counts.sexes[row.student.sex];
        if (passesAll(passed, FilterDimension::Photo))
            ++counts.photos[row.student.photoId ? "avec" : "sans"];
    }
    return counts;
}

void sortRows(std::vector<StudentRow>& rows, const std::string& key, bool descending)
{
    // Each row's keys are made once: collating the same names again at every comparison is what makes a
    // list of thousands slow.
    struct Keyed {
        std::int64_t order = 0;
        std::string first;
        std::string second;
        std::size_t index = 0;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& row = rows[i];
        Keyed k;
        k.index = i;
        if (key == "matricule") {
            k.first = row.student.matricule;
        } else if (key == "classe") {
            k.order = row.classOrder;
            k.first = text::sortKey(row.className);
            k.second = text::sortKey(row.displayName);
        } else if (key == "inscription") {
            k.first = row.student.enrolledAt;
            k.second = row.student.matricule;
        } else {
            k.first = text::sortKey(row.displayName);
        }
        keyed.push_back(std::move(k));
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        return std::tie(a.order, a.first, a.second) < std::tie(b.order, b.first, b.second);
    });
    if (descending)
        std::reverse(keyed.begin(), keyed.end());
    std::vector<StudentRow> sorted;
    sorted.reserve(rows.size());
    for (const auto& k : keyed)
        sorted.push_back(std::move(rows[k.index]));
    rows = std::move(sorted);
}

}
