#pragma once

// The two screens that read the audit journal: the journal section of the settings, and the history of one
// record (a dialog from the record's screen) with the restoration of an old value.

#include "ui/app.h"

namespace moranda::ui {

Response journalSection(Exchange& exchange);
void addHistoryRoutes(Router& router);

}
