#pragma once

// The tagged value codec: carries in plain JSON the values plain JSON cannot hold (not-a-number and the
// infinities, negative zero, integers beyond the exactly representable range, the undefined marker, bytes),
// one record per value. Bytes above 4,096 go to a side list keyed by their SHA-256 and are replaced by a
// reference; member names beginning with "$" get one more "$" so that no member is read as a tag.
//
// In memory an undefined value is a discarded JSON value, and bytes are JSON binary values whose subtype
// says their flavour: none or 0 a byte array (`u8`), 1 a raw buffer (`ab`), 2 a typed blob (`blob`).

#include "core/encoding.h"
#include "core/json.h"

#include <functional>
#include <optional>
#include <string>

namespace moranda {

inline constexpr std::size_t kInlineBytesLimit = 4096;

// Receives the bytes of a reference with their hexadecimal SHA-256.
using BlobCollector = std::function<void(const std::string& sha256, const Bytes& bytes)>;
// Returns the bytes stored under a digest, or none.
using BlobFetcher = std::function<std::optional<Bytes>(const std::string& sha256)>;

// Refuse with a CodecError what cannot be encoded or decoded, with the French message of the fault.
Json encodeValue(const Json& value, const BlobCollector& collect);
Json decodeValue(const Json& value, const BlobFetcher& fetch);

}
