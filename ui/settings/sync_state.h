#pragma once

// The cards below the synchronisation settings: the state of the exchange with the school server, and the
// conflicts waiting for someone to choose which version to keep.

#include "ui/app.h"

#include <string>
#include <utility>

namespace moranda {
class Reader;
struct Device;
struct SyncStatus;
}

namespace moranda::ui {

// The card's facts for a status whose pending changes are counted: the label and tone of its state, what
// waits, the last exchange and its error, and the progress of a first download.
Json syncStateFacts(const SyncStatus& status, const Device& device, std::int64_t nowMs);

// The two sides of a conflict on a mark, each "{grade} ({author}, {date} à {time})" or "supprimée": this
// workstation's first, then the other's.
std::pair<std::string, std::string> gradeConflictSides(Reader& reader, const Json& conflict);

// What the template settings/sync_state shows, as a live region following the engine and the conflicts.
Json syncStateData(Exchange& exchange);
void addSyncStateRoutes(Router& router);

}
