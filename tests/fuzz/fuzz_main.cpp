// The libFuzzer entry of one target, chosen when the program is built (MORANDA_FUZZ_TARGET).

#include "tests/fuzz/targets.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const auto* target = moranda::fuzz::findTarget(MORANDA_FUZZ_TARGET);
    target->run({ reinterpret_cast<const char*>(data), size });
    return 0;
}
