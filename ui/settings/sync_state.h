#pragma once

// The cards below the synchronisation settings: the state of the exchange with the school server, and the
// conflicts waiting for someone to choose which version to keep.

#include "ui/app.h"

namespace moranda {
struct Device;
struct SyncStatus;
}

namespace moranda::ui {

// The card's facts for a status whose pending changes are counted: the label and tone of its state, what
// waits, the last exchange and its error, and the progress of a first download.
Json syncStateFacts(const SyncStatus& status, const Device& device, std::int64_t nowMs);

// What the template settings/sync_state shows, as a live region following the engine and the conflicts.
Json syncStateData(Exchange& exchange);
void addSyncStateRoutes(Router& router);

}
