/*
 * Builds the dashboard's head counts from the store. Staff come from every user record. The year's
 * non-archived classes are then turned into rows, indexed by class id so each active student of
 * those classes lands on its row by lookup and in the school total. Cycle groups are built last
 * from copies of the finished rows, so they must come after the student loop.
 */
#include "finance/dashboard.h"

#include "core/store.h"
#include "core/typed.h"
#include "structure/catalogue.h"
#include "structure/classes.h"
#include "students/students.h"

#include <map>

namespace moranda {

namespace {

    // A sex other than exactly "F" or "M", an empty one included, raises the total but neither
    // split, so girls plus boys can be below total.
    void countStudent(HeadCount& count, const Student& student)
    {
        ++count.total;
        if (student.sex == "F")
            ++count.girls;
        else if (student.sex == "M")
            ++count.boys;
    }

    void add(HeadCount& into, const HeadCount& count)
    {
        into.total += count.total;
        into.girls += count.girls;
        into.boys += count.boys;
    }

}

// Each user counts once: an inactive one only in inactive, an active one in active and, when the
// role is Enseignant, in teachers too.
StaffCount staffCount(Reader& reader)
{
    StaffCount staff;
    for (const auto& user : selectRecords<User>(reader, Query {})) {
        if (!user.active) {
            ++staff.inactive;
            continue;
        }
        ++staff.active;
        if (user.role == Role::Enseignant)
            ++staff.teachers;
    }
    return staff;
}

DashboardFigures dashboardFigures(Reader& reader, const SchoolYear& year)
{
    DashboardFigures figures;
    figures.staff = staffCount(reader);

    std::map<std::string, std::size_t> classIndex;
    Json classIds = Json::array();
    for (auto& schoolClass : classesOfYear(reader, year.id)) {
        if (schoolClass.archived.value_or(false))
            continue;
        classIndex[schoolClass.id] = figures.classes.size();
        classIds.push_back(schoolClass.id);
        figures.classes.push_back({ std::move(schoolClass), {} });
    }
    // With no class kept, the student query is skipped, so an empty In list is never sent; student
    // counts and cycles stay empty while staff is already filled.
    if (figures.classes.empty())
        return figures;

    Query query;
    query.where.push_back({ "classId", Condition::Op::In, classIds });
    for (const auto& student : selectRecords<Student>(reader, query)) {
        auto found = classIndex.find(student.classId);
        // A student whose class id is not among the kept classes, or who is not active, counts
        // nowhere.
        if (found == classIndex.end() || !isActive(student))
            continue;
        countStudent(figures.classes[found->second].count, student);
        countStudent(figures.students, student);
        // Enrolled on the first day itself is part of the start of the year.
        if (student.enrolledAt > year.startDate)
            ++figures.newSinceStart;
    }

    // Catalogue order first; a cycle the catalogue does not know comes after, in the order its classes appear.
    std::vector<std::string> order;
    for (const auto& cycle : cycles())
        order.push_back(cycle.key);
    for (const auto& row : figures.classes) {
        if (std::find(order.begin(), order.end(), row.schoolClass.cycle) == order.end())
            order.push_back(row.schoolClass.cycle);
    }
    for (const auto& cycle : order) {
        // Rows are copied, so figures.classes keeps every row too; a cycle with no class this year
        // is dropped.
        CycleHeadCount group { cycle, {}, {} };
        for (const auto& row : figures.classes) {
            if (row.schoolClass.cycle != cycle)
                continue;
            group.classes.push_back(row);
            add(group.count, row.count);
        }
        if (!group.classes.empty())
            figures.cycles.push_back(std::move(group));
    }
    return figures;
}

}
