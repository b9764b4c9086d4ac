/*
 * Gives each test school its own temporary folder, deleted with everything in it, and a store
 * opened on a database file there with the fixed clock and seeded randomness.
 */
#include "tests/support/test_school.h"

#include <cstdlib>

namespace moranda::support {

TempFolder::TempFolder()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "moranda-test-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp");
    m_path = pattern;
}

TempFolder::~TempFolder()
{
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

TestSchool::TestSchool()
{
    reopen();
}

Context TestSchool::context(std::string userId, std::string name, std::string role)
{
    return Context { *store, Actor { std::move(userId), std::move(name), std::move(role) } };
}

void TestSchool::reopen()
{
    // The old store is released before a new one opens the same database file.
    store.reset();
    store = std::make_unique<Store>(databasePath().string(), clock, random);
}

}
