#pragma once

// What the verification QR code of a report card carries: "MORANDA|{ref}|{16 hex digits of the digest}|{summary}",
// followed by "|S1:{signature}" when the card is signed.

#include "core/json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace moranda {

// "{lastName} {firstName} · {class name} · {period short code} · {general average}", from a card's dataset.
std::string cardSummary(const Json& data);

// The text the signature covers.
std::string signedText(std::string_view ref, std::string_view hashHex, std::string_view summary);

// The signed text, then "|S1:" and the signature when there is one.
std::string qrText(std::string_view ref, std::string_view hashHex, std::string_view summary,
    const std::optional<std::string>& signature);

// Base64 with the URL-safe alphabet and no padding, as keys and signatures are written.
std::string base64Url(std::string_view bytes);
// None when the text holds anything but that alphabet or a length no encoding gives.
std::optional<std::string> fromBase64Url(std::string_view text);

// The Ed25519 public key (32 bytes) of a 32-byte seed.
std::string publicKeyOf(std::string_view seed);
// The 64-byte signature of the message.
std::string signEd25519(std::string_view seed, std::string_view message);
// Strict verification: a public key of small order or not canonically encoded, and a signature whose scalar is
// not reduced, are refused whatever the message.
bool verifyEd25519(std::string_view publicKey, std::string_view message, std::string_view signature);

// A QR text read back.
struct ParsedQr {
    std::string ref;
    std::string hashPrefix;
    std::string summary;
    std::optional<std::string> signature;
    std::string signedText;
};
// The QR text's parts, or none when the text is not a card's QR text (any length and content is read safely).
std::optional<ParsedQr> parseQrText(std::string_view text);

enum class SignatureStatus { None, NoKey, Valid, Invalid };
// The parsed text's signature against the school's registered public key (its base64 form).
SignatureStatus checkSignature(const ParsedQr& parsed, const std::optional<std::string>& registeredKey);

class Reader;

// "La signature garantit le nom, la classe, la période et la moyenne générale, pas le détail des notes par matière."
extern const char* const kSignatureGuarantee;

// What the verification screen shows for a pasted QR text or a typed reference.
struct Verification {
    enum class Tone { Success, Failure, Information };
    Tone tone = Tone::Failure;
    std::string title;
    // Sentences under the title, then the reserves (warnings), then the guarantee when signed.
    std::vector<std::string> lines;
    std::vector<std::string> reserves;
    bool guarantee = false;
    // Label and value lines: of the matching card, of the newest version of each student holding the reference
    // (a duplicate registration number gives two), or of the QR code alone.
    std::vector<std::vector<std::pair<std::string, std::string>>> cards;
};

// Reads the text (a QR text, or a text holding a bare reference) and compares it with the archive of this
// workstation and the school's registered key. Raises UserError for a text that is neither. `synchronised`:
// the installation has a school server.
Verification verifyCardText(Reader& reader, std::string_view input, const std::optional<std::string>& registeredKey,
    bool synchronised);

}
