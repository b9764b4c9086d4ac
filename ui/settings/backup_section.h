#pragma once

// The "Sauvegarde" section of the settings (export, restore, storage of this workstation) and the restore of
// a backup from the start screen of a workstation without a school.

#include "ui/settings/settings.h"

namespace moranda::ui {

SettingsSection backupSection();
void addBackupRoutes(Router& router);

}
