#include "students/student_row_cache.h"

#include "structure/classes.h"

#include <map>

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

std::vector<StudentRow> StudentRowCache::rows(const std::string& yearId, const std::vector<SchoolClass>& classes)
{
    if (classes.empty())
        return {};
    std::map<std::string, const SchoolClass*> byId;
    for (const auto& schoolClass : classes)
        byId.emplace(schoolClass.id, &schoolClass);
    auto all = yearRows(yearId);
    std::vector<StudentRow> out;
    out.reserve(all->size());
    for (const auto& row : *all) {
        auto found = byId.find(row.student.classId);
        if (found == byId.end())
            continue;
        out.push_back(row);
        out.back().className = found->second->name;
        out.back().classOrder = found->second->order;
    }
    return out;
}

}
