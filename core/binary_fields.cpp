/*
 * Converts the fields that a table's schema lists as binary between raw JSON byte values and
 * base64 text, and estimates a record's JSON size for cutting sync batches. Encoding and decoding
 * work on a copy of the record. They change only fields of a known table whose names appear in its
 * binaryFields list; non-object records and every other field come back unchanged.
 */
#include "core/binary_fields.h"

#include "core/encoding.h"
#include "core/schema.h"

#include <algorithm>

namespace moranda {

namespace {

    bool isBinaryField(std::string_view table, const std::string& field)
    {
        // An unknown table has no binary fields, so its records pass through both conversions as
        // they are.
        if (!isKnownTable(table))
            return false;
        const auto& fields = tableDef(table).binaryFields;
        return std::find(fields.begin(), fields.end(), field) != fields.end();
    }

    // Length as the number of UTF-16 code units, like the text length of the wire format.
    std::size_t textLength(const std::string& s)
    {
        // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), plus one more for
        // each 4-byte lead (0xF0 and up), because such characters need two UTF-16 units. For
        // example "é" (C3 A9) counts 1, and a 4-byte emoji counts 2.
        std::size_t n = 0;
        for (unsigned char c : s) {
            if ((c & 0xC0) != 0x80)
                ++n;
            if (c >= 0xF0)
                ++n;
        }
        return n;
    }

}

Json encodeBinaryFields(std::string_view table, const Json& record)
{
    Json out = record;
    if (!out.is_object())
        return out;
    for (auto& [name, value] : out.items())
        if (value.is_binary() && isBinaryField(table, name))
            value = base64Encode(Bytes(value.get_binary().begin(), value.get_binary().end()));
    return out;
}

Json decodeBinaryFields(std::string_view table, const Json& record)
{
    Json out = record;
    if (!out.is_object())
        return out;
    for (auto& [name, value] : out.items()) {
        if (!isBinaryField(table, name))
            continue;
        // Text that is not valid base64 is left as text rather than dropped.
        if (value.is_string()) {
            if (auto bytes = base64Decode(value.get<std::string>()))
                value = Json::binary(*bytes);
        } else if (value.is_object()) {
            // The object form must hold keys "0" to size-1, each an integer from 0 to 255. For
            // example {"0":255,"1":7} becomes two bytes; one missing or out-of-range key leaves
            // the whole object untouched.
            Bytes bytes(value.size());
            bool ok = true;
            for (std::size_t i = 0; i < bytes.size() && ok; ++i) {
                auto it = value.find(std::to_string(i));
                ok = it != value.end() && it->is_number_integer() && it->get<int>() >= 0 && it->get<int>() <= 255;
                if (ok)
                    bytes[i] = static_cast<std::uint8_t>(it->get<int>());
            }
            if (ok)
                value = Json::binary(bytes);
        }
    }
    return out;
}

std::size_t estimateJsonSize(std::string_view table, const Json* record)
{
    if (!record || !record->is_object())
        return 8;
    std::size_t size = 0;
    for (const auto& [name, value] : record->items()) {
        // Base64 length is (n+2)/3*4, so 10 bytes count 16. The name plus 4 covers quotes and
        // colon. Only the photos table counts bytes this way; other binary values fall to the flat
        // name+12.
        if (value.is_binary() && table == "photos" && isBinaryField(table, name))
            size += (value.get_binary().size() + 2) / 3 * 4 + name.size() + 4;
        else if (value.is_string())
            size += textLength(value.get<std::string>()) + name.size() + 4;
        else
            size += name.size() + 12;
    }
    return size;
}

}
