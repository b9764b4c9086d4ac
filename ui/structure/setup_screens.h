#pragma once

// The start screen of a workstation without a school, and the five-step wizard that creates one.

#include "ui/app.h"

namespace moranda::ui {

void addSetupRoutes(Router& router);

}
