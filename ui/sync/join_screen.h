#pragma once

// "Rejoindre un établissement existant": a workstation without a school binds itself to the school's server
// with the set-up code or the address and key, downloads everything, then goes to the login.

#include "ui/app.h"

namespace moranda::ui {

void addJoinRoutes(Router& router);

}
