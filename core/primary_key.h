#pragma once

#include "core/json.h"

#include <string>

namespace moranda {

// The text form of a primary key used by the cloud outbox and backups: text stays itself unless it starts
// with "#" ("#s:" + text); numbers "#n:", lists "#a:" + JSON list of encoded elements, bytes "#b:" + base64.
// Raises CodecError for a value that cannot be a key.
std::string encodePrimaryKey(const Json& key);
Json decodePrimaryKey(const std::string& text);

}
