/*
 * Turns JSON values into plain JSON by replacing the values plain JSON cannot carry with small
 * tagged objects holding a "$t" member, and turns them back. encodeValue walks arrays and objects
 * recursively, skips undefined object members and escapes member names that begin with "$". Bytes
 * go through encodeBytes, which inlines small ones as base64 and hands larger ones to the
 * collector under their SHA-256. decodeValue reverses the walk: an object with a string "$t" goes
 * to decodeTagged, and other objects lose one "$" from names beginning with "$$".
 */
#include "core/tagged_value.h"

#include "core/errors.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace moranda {

namespace {

    // Integers beyond ±(2^53 − 1) are not exact as ordinary numbers everywhere: they travel as decimal text.
    constexpr std::int64_t kExactLimit = 9'007'199'254'740'991;

    // Both a missing subtype and subtype 0 mean a byte array; any subtype above 2 has no tag and
    // is refused, so such bytes cannot be saved.
    const char* bytesKind(const Json::binary_t& bytes)
    {
        if (!bytes.has_subtype() || bytes.subtype() == 0)
            return "u8";
        if (bytes.subtype() == 1)
            return "ab";
        if (bytes.subtype() == 2)
            return "blob";
        throw CodecError("Objet non sauvegardable : octets de sous-type " + std::to_string(bytes.subtype()));
    }

    // The inverse of bytesKind, except that u8 maps to no subtype, so a byte array encoded from
    // subtype 0 comes back without one. An unknown kind is refused, and so is the empty text a ref
    // without a string kind is given.
    std::optional<std::uint64_t> bytesSubtype(const std::string& kind)
    {
        if (kind == "u8")
            return std::nullopt;
        if (kind == "ab")
            return 1;
        if (kind == "blob")
            return 2;
        throw CodecError("Type de fichier inconnu");
    }

    Json makeBytes(Bytes bytes, std::optional<std::uint64_t> subtype)
    {
        return subtype ? Json::binary(std::move(bytes), *subtype) : Json::binary(std::move(bytes));
    }

    Json encodeBytes(const Json::binary_t& bytes, const BlobCollector& collect)
    {
        std::string kind = bytesKind(bytes);
        Bytes raw(bytes.begin(), bytes.end());
        Json out;
        // Example: 4,096 bytes stay inline as base64, while 4,097 bytes become a ref with kind,
        // digest and size. The collector receives the raw bytes on every occurrence, so the same
        // digest may reach it more than once.
        if (raw.size() <= kInlineBytesLimit) {
            out = Json { { "$t", kind }, { "v", base64Encode(raw) } };
        } else {
            std::string digest = sha256Hex(raw);
            out = Json { { "$t", "ref" }, { "kind", kind }, { "sha256", digest }, { "size", raw.size() } };
            collect(digest, raw);
        }
        // Blob records, inline or referenced, carry a generic MIME type; decoding never reads it.
        if (kind == "blob")
            out["mime"] = "application/octet-stream";
        return out;
    }

    // Returns a reference into the tagged object, so the result lives only as long as that object.
    const std::string& textOf(const Json& tagged, const std::string& tag)
    {
        auto it = tagged.find("v");
        if (it == tagged.end() || !it->is_string())
            throw CodecError("Valeur étiquetée invalide (" + tag + ")");
        return it->get_ref<const std::string&>();
    }

    Json decodeNumber(const Json& tagged)
    {
        // Only these four spellings are valid, since encodeValue returns ordinary floating-point
        // numbers untagged.
        const std::string& v = textOf(tagged, "num");
        if (v == "NaN")
            return std::numeric_limits<double>::quiet_NaN();
        if (v == "Infinity")
            return std::numeric_limits<double>::infinity();
        if (v == "-Infinity")
            return -std::numeric_limits<double>::infinity();
        if (v == "-0")
            return -0.0;
        throw CodecError("Nombre étiqueté invalide");
    }

    Json decodeBigInt(const Json& tagged)
    {
        const std::string& v = textOf(tagged, "bigint");
        bool negative = v.starts_with('-');
        std::string_view digits = std::string_view(v).substr(negative ? 1 : 0);
        // Twenty digits cover the largest unsigned 64-bit value. Texts such as "-" or "+5" fail
        // here, and values still out of range make stoll or stoull throw, which the catch turns
        // into a CodecError.
        if (digits.empty() || digits.size() > 20 || digits.find_first_not_of("0123456789") != std::string_view::npos)
            throw CodecError("Valeur étiquetée invalide (bigint)");
        try {
            if (negative)
                return static_cast<std::int64_t>(std::stoll(v));
            auto n = static_cast<std::uint64_t>(std::stoull(v));
            // A value that fits a signed 64-bit integer comes back signed, so it equals the
            // integer it was encoded from; only values above the signed maximum stay unsigned.
            // Example: "9007199254740992" becomes the signed integer 9007199254740992.
            if (n <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                return static_cast<std::int64_t>(n);
            return n;
        } catch (const std::exception&) {
            throw CodecError("Valeur étiquetée invalide (bigint)");
        }
    }

    Json decodeTagged(const Json& tagged, const std::string& tag, const BlobFetcher& fetch)
    {
        if (tag == "num")
            return decodeNumber(tagged);
        if (tag == "bigint")
            return decodeBigInt(tagged);
        // The discarded value stands for undefined: decodeValue drops it from objects and turns it
        // into null in arrays and map values.
        if (tag == "undef")
            return Json(Json::value_t::discarded);
        if (tag == "date") {
            auto it = tagged.find("v");
            // A date keeps its text as it is, and a null "v" decodes to null instead of being
            // refused.
            if (it != tagged.end() && it->is_null())
                return nullptr;
            return textOf(tagged, tag);
        }
        if (tag == "u8" || tag == "ab" || tag == "blob") {
            auto bytes = base64Decode(textOf(tagged, tag));
            if (!bytes)
                throw CodecError("Valeur étiquetée invalide (" + tag + ")");
            return makeBytes(std::move(*bytes), bytesSubtype(tag));
        }
        if (tag == "ref") {
            auto kind = tagged.find("kind");
            auto subtype = bytesSubtype(kind != tagged.end() && kind->is_string() ? kind->get<std::string>() : "");
            auto digest = tagged.find("sha256");
            if (digest == tagged.end() || !digest->is_string())
                throw CodecError("Fichier sauvegardé altéré");
            // A ref is refused when no fetcher is given, when the fetcher has no bytes for the
            // digest, or when the fetched bytes do not hash to the recorded digest.
            auto bytes = fetch ? fetch(digest->get<std::string>()) : std::nullopt;
            if (!bytes || sha256Hex(*bytes) != digest->get<std::string>())
                throw CodecError("Fichier sauvegardé altéré");
            return makeBytes(std::move(*bytes), subtype);
        }
        if (tag == "map") {
            auto v = tagged.find("v");
            if (v == tagged.end() || !v->is_array())
                throw CodecError("Map étiquetée invalide");
            Json out = Json::object();
            for (const auto& entry : *v) {
                if (!entry.is_array() || entry.size() != 2)
                    throw CodecError("Entrée de Map invalide");
                Json key = decodeValue(entry[0], fetch);
                Json value = decodeValue(entry[1], fetch);
                // A key that does not decode to a string becomes its JSON text: key 1 becomes
                // member "1" and true becomes "true". A later entry with the same member name
                // overwrites an earlier one.
                out[key.is_string() ? key.get<std::string>() : key.dump()] = value.is_discarded() ? Json() : value;
            }
            return out;
        }
        if (tag == "set") {
            auto v = tagged.find("v");
            if (v == tagged.end() || !v->is_array())
                throw CodecError("Set étiqueté invalide");
            // A set decodes to the array of its elements, so the result no longer tells a set from
            // an array.
            return decodeValue(*v, fetch);
        }
        throw CodecError("Étiquette inconnue : " + tag);
    }

}

Json encodeValue(const Json& value, const BlobCollector& collect)
{
    switch (value.type()) {
    // Undefined at the top level or inside an array is written as a tag; inside an object the
    // member is skipped instead.
    case Json::value_t::discarded:
        return Json { { "$t", "undef" } };
    case Json::value_t::number_float: {
        double d = value.get<double>();
        if (std::isnan(d))
            return Json { { "$t", "num" }, { "v", "NaN" } };
        if (std::isinf(d))
            return Json { { "$t", "num" }, { "v", d > 0 ? "Infinity" : "-Infinity" } };
        // Negative zero compares equal to zero, so only the sign bit tells them apart.
        if (d == 0 && std::signbit(d))
            return Json { { "$t", "num" }, { "v", "-0" } };
        return value;
    }
    case Json::value_t::number_integer: {
        auto n = value.get<std::int64_t>();
        // Example: 2^53, 9007199254740992, is beyond the limit and becomes
        // {"$t":"bigint","v":"9007199254740992"}, while 2^53 − 1 stays an ordinary number.
        if (n > kExactLimit || n < -kExactLimit)
            return Json { { "$t", "bigint" }, { "v", std::to_string(n) } };
        return value;
    }
    case Json::value_t::number_unsigned: {
        auto n = value.get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(kExactLimit))
            return Json { { "$t", "bigint" }, { "v", std::to_string(n) } };
        return value;
    }
    case Json::value_t::binary:
        return encodeBytes(value.get_binary(), collect);
    case Json::value_t::array: {
        Json out = Json::array();
        for (const auto& element : value)
            out.push_back(encodeValue(element, collect));
        return out;
    }
    case Json::value_t::object: {
        Json out = Json::object();
        for (const auto& [name, member] : value.items()) {
            if (member.is_discarded())
                continue;
            // Example: a member named "$t" is written "$$t", and "$$x" is written "$$$x", so a
            // record's own members are never read as tags.
            out[name.starts_with('$') ? "$" + name : name] = encodeValue(member, collect);
        }
        return out;
    }
    // Strings, booleans and null pass unchanged.
    default:
        return value;
    }
}

Json decodeValue(const Json& value, const BlobFetcher& fetch)
{
    if (value.is_array()) {
        Json out = Json::array();
        for (const auto& element : value) {
            Json decoded = decodeValue(element, fetch);
            // Undefined elements become null so that every element keeps its position.
            out.push_back(decoded.is_discarded() ? Json() : std::move(decoded));
        }
        return out;
    }
    if (!value.is_object())
        return value;
    // An object whose "$t" is not a string is read as an ordinary object.
    if (auto tag = value.find("$t"); tag != value.end() && tag->is_string())
        return decodeTagged(value, tag->get<std::string>(), fetch);
    Json out = Json::object();
    for (const auto& [name, member] : value.items()) {
        Json decoded = decodeValue(member, fetch);
        if (decoded.is_discarded())
            continue;
        // Removes exactly one "$", undoing the escape encodeValue adds: "$$t" becomes "$t". A name
        // that begins with a single "$" is kept as it is.
        out[name.starts_with("$$") ? name.substr(1) : name] = std::move(decoded);
    }
    return out;
}

}
