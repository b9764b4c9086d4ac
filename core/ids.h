#pragma once

#include <cstdint>
#include <string>

namespace moranda {

class Random;

// The 32 symbols of time-ordered identifiers and device codes (no I, L, O, U).
inline constexpr char kSortableAlphabet[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

// Version-4 UUID, lower-case, 8-4-4-4-12.
std::string newUuid(Random& random);
// 26 characters: the time in milliseconds in base 32 (10 characters), then 16 random symbols. Later
// identifiers sort after earlier ones as plain text.
std::string newSortableId(Random& random, std::int64_t timeMs);
// 4 symbols, the prefix of this workstation's receipt numbers.
std::string newDeviceCode(Random& random);

}
