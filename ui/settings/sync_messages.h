#pragma once

// The card "Envoi des messages (SMS, WhatsApp, e-mail)" of the synchronisation settings: the state of each
// channel as the school server last reported it, and the test message.

#include "ui/app.h"

namespace moranda::ui {

void addSyncMessagesRoutes(Router& router);

}
