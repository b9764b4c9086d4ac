/*
 * Turns a primary key of any JSON kind into one text and back again. Plain text stays bare and
 * every other kind gets a three-character tag; decoding reads the tag and rebuilds the value,
 * calling itself for each element of a list.
 */
#include "core/primary_key.h"

#include "core/encoding.h"
#include "core/errors.h"

namespace moranda {

std::string encodePrimaryKey(const Json& key)
{
    if (key.is_string()) {
        const auto& s = key.get_ref<const std::string&>();
        // Text that already starts with "#" is tagged too, so "#a" becomes "#s:#a" and cannot
        // later be read as a tagged key.
        return s.starts_with('#') ? "#s:" + s : s;
    }
    if (key.is_number())
        return "#n:" + key.dump();
    if (key.is_binary())
        return "#b:" + base64Encode(Bytes(key.get_binary().begin(), key.get_binary().end()));
    if (key.is_array()) {
        Json parts = Json::array();
        for (const auto& element : key)
            parts.push_back(encodePrimaryKey(element));
        // Each element is encoded first, so [1,"x"] is stored as #a:["#n:1","x"].
        return "#a:" + parts.dump();
    }
    throw CodecError("Clé primaire non sauvegardable");
}

Json decodePrimaryKey(const std::string& text)
{
    if (!text.starts_with('#'))
        return text;
    // A "#" text shorter than three characters matches no tag and ends at the final error.
    std::string prefix = text.substr(0, 3), rest = text.size() > 3 ? text.substr(3) : std::string();
    if (prefix == "#s:")
        return rest;
    if (prefix == "#d:")
        return rest;
    if (prefix == "#n:") {
        Json n = Json::parse(rest, nullptr, false);
        if (!n.is_number())
            throw CodecError("Clé primaire invalide");
        return n;
    }
    if (prefix == "#b:") {
        auto bytes = base64Decode(rest);
        if (!bytes)
            throw CodecError("Clé primaire invalide");
        return Json::binary(*bytes);
    }
    if (prefix == "#a:") {
        Json parts = Json::parse(rest, nullptr, false);
        if (!parts.is_array())
            throw CodecError("Clé composée invalide");
        Json out = Json::array();
        for (const auto& part : parts) {
            if (!part.is_string())
                throw CodecError("Clé composée invalide");
            out.push_back(decodePrimaryKey(part.get<std::string>()));
        }
        return out;
    }
    throw CodecError("Clé primaire invalide");
}

}
