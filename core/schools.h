#pragma once

// The schools known to this workstation (entry `mo.schools`) and the choice of the open one
// (`mo.activeSchool`). Each school has its own database; switching stores the key, and the caller then
// restarts the application on it.

#include <cstdint>
#include <string>
#include <vector>

namespace moranda {

class KeyValues;

struct KnownSchool {
    std::string key;
    std::string name;
    // When the entry was last recorded, ISO-8601 UTC.
    std::string addedAt;
};

// The list in insertion order; an absent or unreadable entry gives none, and an entry whose key could not
// name a database is left out.
std::vector<KnownSchool> listSchools(KeyValues& local);
// Removes any entry of the key and appends it with the name and the time: a recorded school moves to the end.
// The key must be one switchSchool accepts.
void recordSchool(KeyValues& local, const std::string& key, const std::string& name, std::int64_t nowMs);
void forgetSchool(KeyValues& local, const std::string& key);
// "ecole-" and the time in milliseconds in lower-case base 36, so a new key never reuses an older database.
std::string newSchoolKey(std::int64_t nowMs);
// Makes the key the open school's. Only "default" and the keys newSchoolKey makes are accepted
// (std::invalid_argument otherwise): the key becomes part of a file name.
void switchSchool(KeyValues& local, const std::string& key);

// One school offered by the "Changer d'établissement" dialog or the start screen.
struct SchoolChoice {
    std::string key;
    std::string name;
    // "Ajouté le dd/mm/yyyy", empty when the date is unknown.
    std::string added;
    bool current = false;
};
// The dialog's entries: the list, preceded by the open school when the list does not hold its key.
std::vector<SchoolChoice> schoolChoices(KeyValues& local, const std::string& activeKey, const std::string& activeName);
// The schools of the list other than the open one, for the start screen of an empty database.
std::vector<SchoolChoice> otherSchools(KeyValues& local, const std::string& activeKey);

}
