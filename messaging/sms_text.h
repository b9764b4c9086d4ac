#pragma once

// What an SMS costs and which characters it may carry. Every SMS body is brought back to the characters a
// phone sends in the 7-bit alphabet, so that a French text is not billed as Unicode for one circumflex.

#include <cstdint>
#include <string>
#include <string_view>

namespace moranda {

struct SmsSegments {
    // Characters of the text, each counting one (those of the extension table too).
    std::int64_t length = 0;
    // Characters carried by each SMS of the message: 160 or 70 for one SMS, 153 or 67 for the parts of a
    // longer one.
    std::int64_t perSms = 160;
    // SMS billed: 0 for an empty text.
    std::int64_t count = 0;
    // The text holds a character outside the 7-bit alphabet, so it travels as UCS-2.
    bool unicode = false;
    friend bool operator==(const SmsSegments&, const SmsSegments&) = default;
};
SmsSegments smsSegments(std::string_view text);

// French quotation marks around spaces become straight quotes without the spaces; letters with a circumflex
// or diaeresis, ligatures, typographic quotes, dashes, the ellipsis, the minus sign and the no-break spaces
// become their plain forms. Characters of the 7-bit alphabet stay, and so does anything else (the SMS is then
// counted as Unicode).
std::string toSmsAlphabet(std::string_view text);

}
