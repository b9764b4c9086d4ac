#include "students/student_row_cache.h"

#include "structure/classes.h"

#include <algorithm>
#include <iterator>
#include <set>
#include <string_view>

namespace moranda {

StudentRowCache::StudentRowCache(Store& store)
    : m_store(store)
{
    m_unsubscribe = store.onChange([this](const ChangeEvent& event) {
        if (event.tables.contains(Student::kTable) || event.tables.contains(SchoolClass::kTable))
            ++m_generation;
    });
}

StudentRowCache::~StudentRowCache() { m_unsubscribe(); }

std::shared_ptr<const std::vector<StudentRow>> StudentRowCache::yearRows(const std::string& yearId)
{
    // The generation is read before the snapshot starts: a change committed meanwhile leaves the rows made
    // here older than the generation they are kept under, and the next request makes them again.
    auto generation = m_generation.load();
    {
        std::lock_guard lock(m_mutex);
        if (m_kept.rows && m_kept.yearId == yearId && m_kept.generation == generation)
            return m_kept.rows;
    }
    ReadTx reader(m_store);
    auto rows = std::make_shared<const std::vector<StudentRow>>(studentRowsOf(reader, classesOfYear(reader, yearId)));
    std::lock_guard lock(m_mutex);
    m_kept = Kept { yearId, generation, rows };
    return rows;
}

std::shared_ptr<const std::vector<StudentRow>> StudentRowCache::rows(
    const std::string& yearId, const std::vector<SchoolClass>& classes)
{
    if (classes.empty())
        return std::make_shared<const std::vector<StudentRow>>();
    std::set<std::string_view> offered;
    for (const auto& schoolClass : classes)
        offered.insert(schoolClass.id);
    auto all = yearRows(yearId);
    auto isOffered = [&](const StudentRow& row) { return offered.contains(row.student.classId); };
    // Whoever is offered every class with students shares the year's rows as they are.
    if (std::all_of(all->begin(), all->end(), isOffered))
        return all;
    std::vector<StudentRow> some;
    std::copy_if(all->begin(), all->end(), std::back_inserter(some), isOffered);
    return std::make_shared<const std::vector<StudentRow>>(std::move(some));
}

}
