#pragma once

// The one place that includes the JSON library; records stay JSON only inside core/ and the wire codecs.
#include <nlohmann/json.hpp>

namespace moranda {
using Json = nlohmann::json;
}
