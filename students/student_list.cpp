/*
 * Builds the office's student list and answers its filter, count and sort questions. studentRows
 * narrows to the classes the actor is offered, and studentRowsOf reads those classes' students and
 * turns each into a StudentRow with its class name, class order, display name and search key.
 * testFilters checks every filter once per row, and passesAll then combines the results while
 * ignoring at most one dimension; filterRows, passesFilters, filterCounts and shownRows all go
 * through that pair. sortedOrder builds each row's sort keys once and returns an order of indexes,
 * which sortRows applies by moving rows and shownRows applies through pointers into the caller's
 * vector.
 */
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
        // Each test starts as passing, and photo stays that way when the photo filter is neither
        // "avec" nor "sans", so an empty or unknown value lets every row through.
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
        // With a status chosen, only rows of that status pass; without one, every status except
        // Archive passes, so archived students appear only when asked for by status.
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
        // The query is never ignored, so it narrows every count as well as the list.
        return passed.query && (ignored == FilterDimension::Status || passed.status)
            && (ignored == FilterDimension::Class || passed.classId) && (ignored == FilterDimension::Sex || passed.sex)
            && (ignored == FilterDimension::Photo || passed.photo);
    }

}

std::vector<StudentRow> studentRows(Reader& reader, const Actor& actor, const std::string& yearId)
{
    return studentRowsOf(reader, classesOffered(reader, actor, yearId));
}

std::vector<StudentRow> studentRowsOf(Reader& reader, const std::vector<SchoolClass>& classes)
{
    // No classes gives no rows, and no query is run.
    if (classes.empty())
        return {};
    // byId points into `classes`, which stays alive for the whole loop; emplace keeps the first
    // entry when a class id is listed twice.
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
        // at throws std::out_of_range for a classId missing from byId; the query's In condition
        // asks only for those ids.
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
        // For each dimension, the row counts under its own option when it passes every other
        // filter. Example: with class A and sex F set, a boy of class A adds to sexes["M"] (sex
        // ignored, class passes) but not to classes["A"] (sex fails).
        if (passesAll(passed, FilterDimension::Class))
            ++counts.classes[row.student.classId];
        // With status ignored, archived rows pass that test, so statuses also counts the archived
        // option.
        if (passesAll(passed, FilterDimension::Status))
            ++counts.statuses[row.student.status.text()];
        if (passesAll(passed, FilterDimension::Sex))
            ++counts.sexes[row.student.sex];
        if (passesAll(passed, FilterDimension::Photo))
            ++counts.photos[row.student.photoId ? "avec" : "sans"];
    }
    return counts;
}

namespace {

    // The order of the rows sorted by the key: each row's keys are made once, since collating the same names
    // again at every comparison is what makes a list of thousands slow.
    template <class RowAt>
    std::vector<std::size_t> sortedOrder(std::size_t count, RowAt rowAt, const std::string& key, bool descending)
    {
        // order stays 0 for every key except "classe", so for the other keys only first and second
        // decide.
        struct Keyed {
            std::int64_t order = 0;
            std::string first;
            std::string second;
            std::size_t index = 0;
        };
        std::vector<Keyed> keyed;
        keyed.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            const StudentRow& row = rowAt(i);
            Keyed k;
            k.index = i;
            // Matricule and enrolment date compare as raw text; names compare through
            // text::sortKey.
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
        // The stable sort keeps rows with equal keys in input order; the reverse that follows for
        // descending also reverses the order of those ties.
        std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
            return std::tie(a.order, a.first, a.second) < std::tie(b.order, b.first, b.second);
        });
        if (descending)
            std::reverse(keyed.begin(), keyed.end());
        std::vector<std::size_t> order;
        order.reserve(count);
        for (const auto& k : keyed)
            order.push_back(k.index);
        return order;
    }

}

void sortRows(std::vector<StudentRow>& rows, const std::string& key, bool descending)
{
    // order is a permutation of the indexes, so each row is moved out exactly once before rows is
    // replaced.
    auto order = sortedOrder(rows.size(), [&](std::size_t i) -> const StudentRow& { return rows[i]; }, key, descending);
    std::vector<StudentRow> sorted;
    sorted.reserve(rows.size());
    for (auto index : order)
        sorted.push_back(std::move(rows[index]));
    rows = std::move(sorted);
}

std::vector<const StudentRow*> shownRows(
    const std::vector<StudentRow>& rows, const StudentFilters& filters, const std::string& key, bool descending)
{
    // The pointers stay valid only while `rows` is neither changed nor destroyed.
    std::vector<const StudentRow*> passing;
    for (const auto& row : rows)
        if (passesAll(testFilters(row, filters), FilterDimension::None))
            passing.push_back(&row);
    auto order = sortedOrder(passing.size(), [&](std::size_t i) -> const StudentRow& { return *passing[i]; }, key, descending);
    std::vector<const StudentRow*> shown;
    shown.reserve(passing.size());
    for (auto index : order)
        shown.push_back(passing[index]);
    return shown;
}

}
