#pragma once

// The frame around every screen: side bar and bottom navigation, top bar with the sync status and the user
// menu, the status strips, the notices, and the error and not-found screens.

#include "ui/app.h"

namespace moranda::ui {

// The whole HTML document of a page: the shell around its content once someone is logged in, the bare
// frame otherwise.
std::string renderDocument(Exchange& exchange, const Page& page);
Response notFoundScreen(Exchange& exchange);
// The page of a screen of the navigation that this version does not have yet.
Response comingScreen(Exchange& exchange, const std::string& title);
Response errorScreen(Exchange& exchange);

// The routes of the shell itself: the strips' buttons.
void addShellRoutes(Router& router);

}
