#pragma once

// Joining a school that already has its server: the workstation is bound with the school key, downloads
// everything, and counts as set up once the download holds the school's staff and name.

#include "core/json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace moranda {

class KeyValues;
class Store;
struct SyncStatus;

struct JoinInput {
    std::string url;
    std::string key;
    std::string posteName;
    std::string posteCode;
};

// The problems of the form, field by field (`url`, `key`, `posteName`, `posteCode`).
std::vector<std::pair<std::string, std::string>> joinProblems(const JoinInput& input);
// The address as it is stored: trimmed, without its trailing "/".
std::string joinAddress(const JoinInput& input);
// Binds the workstation for its first download: nothing of its own to send, the school not yet usable.
void bindForJoining(Store& store, const JoinInput& input);

// What the first run gave: the school's name when the workstation is ready (recorded in the school list
// and no longer pending), or the failure to show.
struct JoinOutcome {
    std::optional<std::string> schoolName;
    std::string failure;
};
JoinOutcome finishJoining(Store& store, KeyValues& localEntries, const SyncStatus& status);

}
