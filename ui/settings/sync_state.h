#pragma once

// The cards below the synchronisation settings: the state of the exchange with the school server, and the
// conflicts waiting for someone to choose which version to keep.

#include "ui/app.h"

namespace moranda::ui {

// What the template settings/sync_state shows, as a live region following the engine and the conflicts.
Json syncStateData(Exchange& exchange);
void addSyncStateRoutes(Router& router);

}
