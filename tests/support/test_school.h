#pragma once

#include "core/clock.h"
#include "core/errors.h"
#include "core/random.h"
#include "core/store.h"
#include "core/write_path.h"

#include <filesystem>
#include <memory>
#include <random>
#include <string>

namespace moranda::support {

// A clock that stays where the test puts it.
class FixedClock final : public Clock {
public:
    explicit FixedClock(std::int64_t ms = 1773049260000) // 2026-03-09T09:41:00Z
        : m_ms(ms)
    {
    }
    std::int64_t realNowMs() const override { return m_ms; }
    void set(std::int64_t ms) { m_ms = ms; }
    void advance(std::int64_t ms) { m_ms += ms; }

private:
    std::int64_t m_ms;
};

// Reproducible randomness.
class SeededRandom final : public Random {
public:
    explicit SeededRandom(std::uint32_t seed = 42)
        : m_engine(seed)
    {
    }
    void fill(std::uint8_t* out, std::size_t size) override
    {
        for (std::size_t i = 0; i < size; ++i)
            out[i] = static_cast<std::uint8_t>(m_engine());
    }

private:
    std::mt19937 m_engine;
};

// The French message of the refusal the call raises, or "aucun refus".
template <class F> std::string refusal(F f)
{
    try {
        f();
    } catch (const UserError& e) {
        return e.what();
    }
    return "aucun refus";
}

// A temporary folder removed with the object.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// A school database in a temporary folder with a fixed clock and fixed randomness.
struct TestSchool {
    TempFolder folder;
    FixedClock realClock;
    AppClock clock { realClock };
    SeededRandom random;
    std::unique_ptr<Store> store;

    TestSchool();
    std::filesystem::path databasePath() const { return folder.path() / "moranda-default.sqlite"; }
    Context context(std::string userId = "u-dir", std::string name = "M. Diallo", std::string role = "directeur");
    void reopen();
};

}
