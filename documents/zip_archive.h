#pragma once

// ZIP archives written in memory, for the files handed to the user as one download.

#include <string>
#include <utility>
#include <vector>

namespace moranda::documents {

// An archive of the files (name, bytes) in order, stored without compression (PDFs gain nothing from it).
// Names are taken as they are; callers give plain file names.
std::string storedZip(const std::vector<std::pair<std::string, std::string>>& files);

}
