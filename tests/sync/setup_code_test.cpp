/*
 * Exercises the setup code that carries a sync server address and key from the school server to a
 * workstation. The code has the form "MOCFG1." followed by an unpadded Base64 payload, a dot and
 * eight lower-case hex digits of a CRC-32 taken over the prefix and payload. setupCode builds a
 * code, and parseSetupCode returns the binding or nothing. readSetupCode also returns an error
 * text. The tests cover round trips, pasted white space, one shared refusal message for any
 * damaged or malformed code, the rules on scheme and key length, and the refusal of plain http to
 * a public server.
 */
#include "sync/setup_code.h"

#include "core/setup_code.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>

using namespace moranda;

namespace {

// readSetupCode must return exactly this text for every altered or malformed code, whatever the
// fault, so it is compared byte for byte.
const std::string kRefusal
    = "Code de configuration invalide ou modifié : recopiez-le en entier depuis le message reçu.";

// CRC-32 written out bit by bit (reflected polynomial 0xEDB88320, initial value and final XOR all ones), to
// forge codes whose checksum is right for a text the codec would never write.
std::string crc32Hex(const std::string& text)
{
    // Each byte is XORed into the low bits, then shifted out one bit at a time. The mask 0u - (crc
    // & 1u) is all ones when the low bit is set and zero otherwise, so the polynomial is applied
    // only on those shifts.
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char byte : text) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    // Nine bytes hold eight hex digits and the terminating NUL. %08x pads with zeros and writes
    // lower case, so the checksum is always eight characters, as in a real code.
    char out[9];
    std::snprintf(out, sizeof out, "%08x", crc ^ 0xFFFFFFFFu);
    return out;
}

// The Base64 part of a code.
std::string payloadOf(const std::string& code)
{
    // The payload runs from the end of the seven-character prefix to the last dot. For
    // "MOCFG1.abc.0123abcd", start is 7 and rfind gives 10, so the result is "abc". The code must
    // be well formed.
    const auto start = std::string("MOCFG1.").size();
    return code.substr(start, code.rfind('.') - start);
}

// Used to turn the checksum's hex letters to upper case. Each char is cast to unsigned char
// because std::toupper is undefined for negative values other than EOF.
std::string upperCase(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

}

// The codes the school server hands out read back on the workstation as the address and key they were made for.
TEST(SetupCode, TheServersCodesReadBackOnTheWorkstation)
{
    // Each pair is an address and key given to setupCode. The accented, quoted and backslashed
    // keys check that the payload escapes text correctly and keeps UTF-8 as it is.
    const std::pair<std::string, std::string> cases[] = {
        { "http://192.168.1.10:8470", "56d9d6200b47c48b7967bd966106a110dd0a6042" },
        // Payload lengths that would need one and two padding characters.
        { "http://a", "12345678" },
        { "http://ab", "12345678" },
        { "https://serveur.ecole-kaloum.gn", "clé « spéciale » \"guillemets\" \\ barre" },
        { "https://école.gn:8470/sync", "~~~>>>???clé" },
    };
    for (const auto& [url, key] : cases) {
        const std::string code = setupCode(url, key);
        // No '=' may appear anywhere, so the Base64 payload is always written without padding.
        EXPECT_EQ(code.find('='), std::string::npos) << code;
        auto binding = parseSetupCode(code);
        ASSERT_TRUE(binding) << code;
        EXPECT_EQ(binding->url, url);
        EXPECT_EQ(binding->key, key);
    }
}

TEST(SetupCode, AWholeCodeGivesItsAddressAndKeyWhateverWhiteSpaceItPickedUp)
{
    const std::string code = setupCode("https://sync.lycee-almamya.gn", "cle-de-l-ecole-2026");
    std::string broken;
    // A CRLF goes after every seventeenth character (indexes 16, 33, ...), so breaks fall inside
    // the prefix, the payload and the checksum alike.
    for (std::size_t i = 0; i < code.size(); ++i) {
        broken += code[i];
        if (i % 17 == 16)
            broken += "\r\n";
    }
    // U+00A0 and U+202F are multi-byte in UTF-8. They go at offsets 10 and 20, inside the payload,
    // so the parser must drop them as whole sequences.
    const std::pair<const char*, std::string> pasted[] = {
        { "as issued", code },
        { "cut in lines", broken },
        { "surrounded by blanks and tabs", "  \t" + code + "\n " },
        { "no-break and narrow no-break spaces",
            code.substr(0, 10) + "\u00A0" + code.substr(10, 10) + "\u202F" + code.substr(20) },
    };
    for (const auto& [how, text] : pasted) {
        auto binding = parseSetupCode(text);
        ASSERT_TRUE(binding) << how;
        EXPECT_EQ(binding->url, "https://sync.lycee-almamya.gn") << how;
        EXPECT_EQ(binding->key, "cle-de-l-ecole-2026") << how;
    }
}

TEST(SetupCode, AnAlteredOrMalformedCodeIsRefused)
{
    const std::string code = setupCode("https://sync.lycee-almamya.gn", "cle-de-l-ecole-2026");
    // The checksum is always the last eight characters.
    const std::size_t checksumAt = code.size() - 8;
    std::string payloadChanged = code;
    // Index 12 is past the seven-character prefix, so it lies in the payload. Choosing between 'A'
    // and 'B' guarantees the character really changes.
    payloadChanged[12] = payloadChanged[12] == 'A' ? 'B' : 'A';
    std::string checksumChanged = code;
    checksumChanged[checksumAt + 3] = checksumChanged[checksumAt + 3] == '0' ? '1' : '0';
    // The checksum must match in lower case. Upper-casing changes nothing unless the digits
    // include a to f, which the assertion below checks so the case is not a no-op.
    const std::string upperChecksum = code.substr(0, checksumAt) + upperCase(code.substr(checksumAt));
    ASSERT_NE(upperChecksum, code) << "the checksum of this sample must hold a letter";
    const std::string payload = payloadOf(code);

    // The MOCFG2, padded and empty-payload cases carry a checksum recomputed to match. Their
    // refusal must therefore come from the structure, not the CRC. The setupCodeOf cases vary the
    // payload text itself. "éééé567" is seven characters but eleven bytes, so the eight-character
    // minimum key length is counted in characters.
    const std::pair<const char*, std::string> cases[] = {
        { "one character of the payload changed", payloadChanged },
        { "one digit of the checksum changed", checksumChanged },
        { "checksum in upper case", upperChecksum },
        { "checksum cut", code.substr(0, code.size() - 1) },
        { "prefix in lower case", "mocfg1" + code.substr(6) },
        { "another prefix, checksum made for it", "MOCFG2." + payload + "." + crc32Hex("MOCFG2." + payload) },
        { "padded payload", "MOCFG1." + payload + "=." + crc32Hex("MOCFG1." + payload + "=") },
        { "no payload", "MOCFG1.." + crc32Hex("MOCFG1.") },
        { "empty text", "" },
        { "only the prefix", "MOCFG1" },
        { "payload not JSON", setupCodeOf("u=https://ecole.gn&k=cle-de-l-ecole") },
        { "JSON array", setupCodeOf(R"(["https://ecole.gn", "cle-de-l-ecole"])") },
        { "JSON text", setupCodeOf(R"("https://ecole.gn")") },
        { "key missing", setupCodeOf(R"({"u": "https://ecole.gn"})") },
        { "address not a text", setupCodeOf(R"({"u": 12, "k": "cle-de-l-ecole"})") },
        { "key of 7 characters", setupCode("https://ecole.gn", "1234567") },
        { "key of 7 accented characters (11 bytes)", setupCode("https://ecole.gn", "éééé567") },
        { "address with a space", setupCode("https://ecole .gn", "cle-de-l-ecole") },
        { "address ending with a line break", setupCode("https://ecole.gn\n", "cle-de-l-ecole") },
        { "address without a host", setupCode("https://", "cle-de-l-ecole") },
        { "address of another scheme", setupCode("ftp://ecole.gn", "cle-de-l-ecole") },
        { "address without scheme", setupCode("ecole.gn", "cle-de-l-ecole") },
    };
    // Both entry points must agree on every case, and readSetupCode gives no binding and only the
    // fixed message.
    for (const auto& [fault, text] : cases) {
        EXPECT_FALSE(parseSetupCode(text)) << fault;
        auto reading = readSetupCode(text);
        EXPECT_FALSE(reading.binding) << fault;
        EXPECT_EQ(reading.error, kRefusal) << fault;
    }
}

TEST(SetupCode, AddressSchemeInAnyCaseAndKeysFromEightCharacters)
{
    // The scheme is matched in any case. Eight accented characters meet the minimum. Address and
    // key come back exactly as given, with no case folding or trimming of the trailing slash.
    const std::pair<std::string, std::string> accepted[] = {
        { "HTTPS://SYNC.ECOLE.GN", "12345678" },
        { "Http://192.168.1.20:8080/", "éééééééé" },
        { "https://ecole.gn/moranda?x=1", "une clé assez longue" },
    };
    for (const auto& [url, key] : accepted) {
        auto binding = parseSetupCode(setupCode(url, key));
        ASSERT_TRUE(binding) << url;
        EXPECT_EQ(binding->url, url);
        EXPECT_EQ(binding->key, key);
    }
}

TEST(SetupCode, AWholeCodeForAPublicPlainHttpServerIsRefusedForItsAddress)
{
    struct Case {
        std::string url;
        std::string error;
    };
    // Plain http is refused only for public hosts, by name or by address. A 192.168 address and a
    // .local name pass over http. An empty expected error means a binding must be present.
    const Case cases[] = {
        { "http://sync.ecole.gn", "Adresse non sécurisée : un serveur joignable par Internet doit être en https://." },
        { "http://41.223.50.10:8080",
            "Adresse non sécurisée : un serveur joignable par Internet doit être en https://." },
        { "http://192.168.1.20:8080", "" },
        { "http://serveur-ecole.local", "" },
        { "https://sync.ecole.gn", "" },
    };
    for (const auto& c : cases) {
        auto reading = readSetupCode(setupCode(c.url, "cle-de-l-ecole"));
        EXPECT_EQ(reading.error, c.error) << c.url;
        EXPECT_EQ(reading.binding.has_value(), c.error.empty()) << c.url;
        if (reading.binding) {
            EXPECT_EQ(reading.binding->url, c.url);
        }
    }
}
