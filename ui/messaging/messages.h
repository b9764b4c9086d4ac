#pragma once

// The message queue ("Messages SMS", /messages): the credit, what waits, what left and what failed, with the
// actions of the staff on each message (copy, mark as sent from a phone, retry, cancel).

#include "ui/app.h"

namespace moranda::ui {

void addMessagesRoutes(Router& router);

}
