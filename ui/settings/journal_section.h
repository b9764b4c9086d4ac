#pragma once

// The "Historique" section of the settings: the audit journal, filtered by kind of action, user and dates,
// page by page.

#include "ui/settings/settings.h"

namespace moranda::ui {

Response journalSection(Exchange& exchange);

}
