/*
 * Keeps this workstation's list of known schools as one JSON array in the local key-value store,
 * and shapes it for the school dialog and the start screen. Every change reads the list through
 * listSchools, edits it in memory and writes it back whole with store. As a result, an unreadable
 * or rejected entry is dropped at the next write. A key is accepted only if safeSchoolKey leaves
 * it unchanged, and this is checked when reading and before a key is stored or made active.
 */
#include "core/schools.h"

#include "core/clock.h"
#include "core/data_folder.h"
#include "core/format.h"
#include "core/json.h"
#include "core/key_values.h"
#include "core/local_keys.h"

#include <algorithm>
#include <stdexcept>

namespace moranda {

namespace {


    // Replaces the whole entry; each school becomes an object with key, name and addedAt.
    void store(KeyValues& local, const std::vector<KnownSchool>& schools)
    {
        Json list = Json::array();
        for (const auto& school : schools)
            list.push_back(Json { { "key", school.key }, { "name", school.name }, { "addedAt", school.addedAt } });
        local.set(localkeys::kSchools, list.dump());
    }

    // The key is refused when safeSchoolKey would change it in any way, and the error message
    // carries the refused key.
    void requireSafeKey(const std::string& key)
    {
        if (safeSchoolKey(key) != key)
            throw std::invalid_argument("clé d'établissement refusée : " + key);
    }

    void eraseKey(std::vector<KnownSchool>& schools, const std::string& key)
    {
        std::erase_if(schools, [&](const KnownSchool& school) { return school.key == key; });
    }

    // An unreadable time gives an empty label rather than an error; a readable one is shown as a
    // local date.
    std::string addedLabel(const std::string& addedAt)
    {
        auto ms = msFromInstant(addedAt);
        return ms ? "Ajouté le " + fmt::date(formatLocalDate(localFromMs(*ms))) : std::string();
    }

    // An unnamed school is shown under a placeholder name, and current marks the open one.
    SchoolChoice choiceOf(const KnownSchool& school, const std::string& activeKey)
    {
        return { school.key, school.name.empty() ? "Établissement sans nom" : school.name, addedLabel(school.addedAt),
            school.key == activeKey };
    }

}

std::vector<KnownSchool> listSchools(KeyValues& local)
{
    std::vector<KnownSchool> schools;
    // Parsing without exceptions: a missing or malformed entry does not parse to an array and
    // gives an empty list.
    Json list = Json::parse(local.get(localkeys::kSchools).value_or(""), nullptr, false);
    if (!list.is_array())
        return schools;
    for (const auto& entry : list) {
        // Entries without a text key are skipped; a missing or non-text name or addedAt becomes
        // empty.
        if (!entry.is_object() || !entry.contains("key") || !entry["key"].is_string())
            continue;
        auto text = [&](const char* field) {
            return entry.contains(field) && entry[field].is_string() ? entry[field].get<std::string>() : std::string();
        };
        KnownSchool school { text("key"), text("name"), text("addedAt") };
        if (safeSchoolKey(school.key) == school.key)
            schools.push_back(std::move(school));
    }
    return schools;
}

void recordSchool(KeyValues& local, const std::string& key, const std::string& name, std::int64_t nowMs)
{
    requireSafeKey(key);
    auto schools = listSchools(local);
    eraseKey(schools, key);
    // Erasing first collapses duplicates, so recording a school again moves it to the end with the
    // new name and time.
    schools.push_back({ key, name, instantFromMs(nowMs) });
    store(local, schools);
}

// The key is not checked: an unknown key leaves the list as it was, except for entries listSchools
// leaves out.
void forgetSchool(KeyValues& local, const std::string& key)
{
    auto schools = listSchools(local);
    eraseKey(schools, key);
    store(local, schools);
}

std::string newSchoolKey(std::int64_t nowMs)
{
    constexpr std::string_view digits = "0123456789abcdefghijklmnopqrstuvwxyz";
    // A negative time counts as 0, giving "ecole-0". Digits are prepended, so the most significant
    // comes first: 71 is 1·36 + 35, giving "ecole-1z".
    auto n = static_cast<std::uint64_t>(std::max<std::int64_t>(nowMs, 0));
    std::string base36;
    do {
        base36.insert(base36.begin(), digits[n % 36]);
        n /= 36;
    } while (n > 0);
    return "ecole-" + base36;
}

void switchSchool(KeyValues& local, const std::string& key)
{
    requireSafeKey(key);
    local.set(localkeys::kActiveSchool, key);
}

std::vector<SchoolChoice> schoolChoices(KeyValues& local, const std::string& activeKey, const std::string& activeName)
{
    auto schools = listSchools(local);
    std::vector<SchoolChoice> choices;
    // When the active key is not in the list, it is offered first, with the given name or a
    // placeholder, no date, and marked current.
    bool listed = std::any_of(schools.begin(), schools.end(), [&](const KnownSchool& s) { return s.key == activeKey; });
    if (!listed)
        choices.push_back({ activeKey, activeName.empty() ? "Établissement actuel" : activeName, {}, true });
    for (const auto& school : schools)
        choices.push_back(choiceOf(school, activeKey));
    return choices;
}

std::vector<SchoolChoice> otherSchools(KeyValues& local, const std::string& activeKey)
{
    std::vector<SchoolChoice> choices;
    for (const auto& school : listSchools(local))
        if (school.key != activeKey)
            choices.push_back(choiceOf(school, activeKey));
    return choices;
}

}
