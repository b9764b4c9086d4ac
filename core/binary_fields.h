#pragma once

#include "core/json.h"

#include <cstddef>
#include <string_view>

namespace moranda {

// Wherever records travel as JSON (backups, sync) the raw bytes of photos are base64 text.
Json encodeBinaryFields(std::string_view table, const Json& record);
// Accepts base64 text and the numbered-key object form of a byte array that lost its type; any other value
// is left as it is.
Json decodeBinaryFields(std::string_view table, const Json& record);
// A cheap size estimate used to cut sync batches; a missing record counts 8.
std::size_t estimateJsonSize(std::string_view table, const Json* record);

}
