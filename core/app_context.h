#pragma once

// What every screen shares: the workstation's record, the school's identity, today's date and whether a
// school has been set up on this workstation. Rebuilt from the store on each use, so a change made on
// another screen or brought by synchronisation shows at once.

#include "core/records.h"
#include "core/settings.h"

#include <string>

namespace moranda {

class AppClock;
class Store;

struct AppContext {
    Device device;
    IdentitySettings identity;
    std::string today;
    bool hasSchool = false;
};

// True once the school exists here: at least one member of staff, a school name, and no first download
// from the school server still pending.
bool hasSchool(Store& store);
AppContext appContext(Store& store, AppClock& clock);

}
