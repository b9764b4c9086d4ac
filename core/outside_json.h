#pragma once

// JSON that comes from outside the process (a request body, a school server's answer, a pasted code, a
// received or imported file) is read through parseOutsideJson and never through the library's parse directly:
// a text nesting thousands of lists inside one another is refused before anything walks it, so a hostile body
// cannot exhaust the stack of the code that copies, compares or writes the parsed value.

#include "core/json.h"

#include <string_view>

namespace moranda {

// Far deeper than any record, push or answer of ours ever nests.
inline constexpr int kMaxJsonDepth = 64;

// Whether the text opens more than `limit` lists or objects inside one another. Brackets inside strings do not
// count. One pass over the bytes, cheap next to the parse that follows.
bool nestsDeeperThan(std::string_view text, int limit);

// The value of a text from outside; a discarded value (`is_discarded()`) when the text is not JSON or nests
// deeper than kMaxJsonDepth.
Json parseOutsideJson(std::string_view text);

}
