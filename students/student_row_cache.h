#pragma once

// The student list's rows kept between requests: reading and decoding two thousand students on every page
// is most of the list's time, while they change far less often than they are shown.

#include "core/store.h"
#include "students/student_list.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace moranda {

// The rows of every class of one year, made again after any committed change of the students or the classes,
// whichever way it came (a save on this workstation, rows received from the school server).
class StudentRowCache {
public:
    explicit StudentRowCache(Store& store);
    ~StudentRowCache();
    StudentRowCache(const StudentRowCache&) = delete;
    StudentRowCache& operator=(const StudentRowCache&) = delete;

    // The rows of the students whose current class is one of `classes` (classes of the year `yearId`), as
    // studentRowsOf reads them; shared and never changed once made. Read outside any write transaction: rows
    // it has not committed yet would be kept.
    std::shared_ptr<const std::vector<StudentRow>> rows(const std::string& yearId, const std::vector<SchoolClass>& classes);

private:
    struct Kept {
        std::string yearId;
        std::uint64_t generation = 0;
        std::shared_ptr<const std::vector<StudentRow>> rows;
    };

    std::shared_ptr<const std::vector<StudentRow>> yearRows(const std::string& yearId);

    Store& m_store;
    std::atomic<std::uint64_t> m_generation { 0 };
    std::mutex m_mutex;
    Kept m_kept;
    Store::Unsubscribe m_unsubscribe;
};

}
