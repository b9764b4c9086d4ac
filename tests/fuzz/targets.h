#pragma once

// One entry function per parser of outside input. The same functions are fed by libFuzzer in the fuzzing
// build and by the corpus replay in the normal test run. An input a parser may refuse is refused quietly (its
// French refusal); anything else that escapes (another exception, a broken property of the parser's result)
// is a fault.

#include <string_view>
#include <vector>

namespace moranda::fuzz {

struct Target {
    std::string_view name;
    void (*run)(std::string_view input);
};

const std::vector<Target>& targets();
const Target* findTarget(std::string_view name);

}
