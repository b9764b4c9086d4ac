#pragma once

// What the verification QR code of a report card carries: "MORANDA|{ref}|{16 hex digits of the digest}|{summary}",
// followed by "|S1:{signature}" when the card is signed.

#include "core/json.h"

#include <optional>
#include <string>
#include <string_view>

namespace moranda {

// "{lastName} {firstName} · {class name} · {period short code} · {general average}", from a card's dataset.
std::string cardSummary(const Json& data);

// The text the signature covers.
std::string signedText(std::string_view ref, std::string_view hashHex, std::string_view summary);

// The signed text, then "|S1:" and the signature when there is one.
std::string qrText(std::string_view ref, std::string_view hashHex, std::string_view summary,
    const std::optional<std::string>& signature);

}
