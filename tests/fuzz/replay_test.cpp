// Every fuzz target's saved inputs (its seed corpus and the crashes found and fixed) fed through the same entry
// functions as the fuzzer, in the normal build.

#include "tests/fuzz/targets.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using moranda::fuzz::targets;

namespace {

std::string readFile(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

class FuzzCorpus : public ::testing::TestWithParam<std::string_view> { };

}

TEST_P(FuzzCorpus, EveryKeptInputIsReadOrRefusedCleanly)
{
    const auto* target = moranda::fuzz::findTarget(GetParam());
    ASSERT_NE(target, nullptr);
    fs::path folder = fs::path(MORANDA_FUZZ_CORPUS) / std::string(GetParam());
    ASSERT_TRUE(fs::is_directory(folder)) << folder << " : chaque cible garde un petit corpus de départ";
    std::size_t fed = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (!entry.is_regular_file())
            continue;
        std::string input = readFile(entry.path());
        EXPECT_NO_THROW(target->run(input)) << entry.path();
        ++fed;
    }
    EXPECT_GT(fed, 0u) << folder;
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzCorpus,
    ::testing::ValuesIn([] {
        std::vector<std::string_view> names;
        for (const auto& target : targets())
            names.push_back(target.name);
        return names;
    }()),
    [](const auto& target) { return std::string(target.param); });
