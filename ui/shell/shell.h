#pragma once

// The frame around every screen: side bar and bottom navigation, top bar with the sync status and the user
// menu, the status strips, the notices, and the error and not-found screens.

#include "ui/app.h"

namespace moranda {
struct Device;
struct SyncStatus;
}

namespace moranda::ui {

// The whole HTML document of a page: the shell around its content once someone is logged in, the bare
// frame otherwise.
std::string renderDocument(Exchange& exchange, const Page& page);
Response notFoundScreen(Exchange& exchange);
// The page of a screen of the navigation that this version does not have yet.
Response comingScreen(Exchange& exchange, const std::string& title);
Response errorScreen(Exchange& exchange);

// The connection pill and its panel for a status whose pending changes and conflicts are counted: the label
// and tone of its state, with what waits on this workstation and when the last exchange was.
Json syncPillData(const SyncStatus& status, const Device& device, std::int64_t nowMs);

// The routes of the shell itself: the strips' buttons.
void addShellRoutes(Router& router);

}
