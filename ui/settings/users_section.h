#pragma once

// The "Utilisateurs & rôles" section of the settings: the staff list with its actions (the form with a
// teacher's classes, the password reset, the PIN, deactivating and reactivating), and the rights of each role.

#include "ui/settings/settings.h"

namespace moranda::ui {

SettingsSection usersSection();
void addUsersRoutes(Router& router);

}
