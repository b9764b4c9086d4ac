#pragma once

#include "core/json.h"

#include <string>
#include <vector>

namespace moranda {

class Reader;

// The settings sections in the order they are assembled.
const std::vector<std::string>& settingsSections();

// Each subsystem registers the built-in defaults of the section it owns when the program starts.
void registerSettingsDefaults(const std::string& section, Json defaults);

// The school's settings: each stored section merged field by field over its defaults (stored fields win; a
// section never stored is its defaults). In `notifications` the `rules` map is merged rule by rule.
Json loadSettings(Reader& reader);

}
