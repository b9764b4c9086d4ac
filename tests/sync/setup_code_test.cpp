#include "sync/setup_code.h"

#include "core/encoding.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cctype>
#include <cstdio>

using namespace moranda;

namespace {

const std::string kRefusal
    = "Code de configuration invalide ou modifié : recopiez-le en entier depuis le message reçu.";

// A code made the way the server's operators make them: URL-safe unpadded base64 of the JSON, and the CRC-32
// of "MOCFG1." and the payload in eight lower-case hexadecimal digits.
std::string payloadOf(const std::string& json)
{
    std::string text = base64Encode(std::string_view(json));
    while (text.ends_with('='))
        text.pop_back();
    for (char& c : text) {
        if (c == '+')
            c = '-';
        else if (c == '/')
            c = '_';
    }
    return text;
}

std::string checksumOf(const std::string& payload)
{
    std::string signedPart = "MOCFG1." + payload;
    auto crc = crc32(0L, reinterpret_cast<const Bytef*>(signedPart.data()), static_cast<uInt>(signedPart.size()));
    char digits[9];
    std::snprintf(digits, sizeof digits, "%08lx", static_cast<unsigned long>(crc));
    return digits;
}

std::string codeOf(const std::string& json)
{
    auto payload = payloadOf(json);
    return "MOCFG1." + payload + "." + checksumOf(payload);
}

std::string codeFor(const std::string& url, const std::string& key)
{
    return codeOf(Json { { "u", url }, { "k", key } }.dump());
}

std::string upperCase(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

}

TEST(SetupCode, AWholeCodeGivesItsAddressAndKeyWhateverWhiteSpaceItPickedUp)
{
    const std::string code = codeFor("https://sync.lycee-almamya.gn", "cle-de-l-ecole-2026");
    std::string broken;
    for (std::size_t i = 0; i < code.size(); ++i) {
        broken += code[i];
        if (i % 17 == 16)
            broken += "\r\n";
    }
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
    const std::string code = codeFor("https://sync.lycee-almamya.gn", "cle-de-l-ecole-2026");
    const std::size_t checksumAt = code.size() - 8;
    std::string payloadChanged = code;
    payloadChanged[12] = payloadChanged[12] == 'A' ? 'B' : 'A';
    std::string checksumChanged = code;
    checksumChanged[checksumAt + 3] = checksumChanged[checksumAt + 3] == '0' ? '1' : '0';
    const std::string upperChecksum = code.substr(0, checksumAt) + upperCase(code.substr(checksumAt));
    ASSERT_NE(upperChecksum, code) << "the checksum of this sample must hold a letter";
    const std::string payload
        = payloadOf(Json { { "u", "https://sync.lycee-almamya.gn" }, { "k", "cle-de-l-ecole-2026" } }.dump());

    const std::pair<const char*, std::string> cases[] = {
        { "one character of the payload changed", payloadChanged },
        { "one digit of the checksum changed", checksumChanged },
        { "checksum in upper case", upperChecksum },
        { "checksum cut", code.substr(0, code.size() - 1) },
        { "prefix in lower case", "mocfg1" + code.substr(6) },
        { "another prefix, checksum made for it", "MOCFG2." + payload + "." + checksumOf(payload) },
        { "padded payload", "MOCFG1." + payload + "=." + checksumOf(payload + "=") },
        { "no payload", "MOCFG1.." + checksumOf("") },
        { "empty text", "" },
        { "only the prefix", "MOCFG1" },
        { "payload not JSON", codeOf("u=https://ecole.gn&k=cle-de-l-ecole") },
        { "JSON array", codeOf(R"(["https://ecole.gn", "cle-de-l-ecole"])") },
        { "JSON text", codeOf(R"("https://ecole.gn")") },
        { "key missing", codeOf(R"({"u": "https://ecole.gn"})") },
        { "address not a text", codeOf(R"({"u": 12, "k": "cle-de-l-ecole"})") },
        { "key of 7 characters", codeFor("https://ecole.gn", "1234567") },
        { "key of 7 accented characters (11 bytes)", codeFor("https://ecole.gn", "éééé567") },
        { "address with a space", codeFor("https://ecole .gn", "cle-de-l-ecole") },
        { "address ending with a line break", codeFor("https://ecole.gn\n", "cle-de-l-ecole") },
        { "address without a host", codeFor("https://", "cle-de-l-ecole") },
        { "address of another scheme", codeFor("ftp://ecole.gn", "cle-de-l-ecole") },
        { "address without scheme", codeFor("ecole.gn", "cle-de-l-ecole") },
    };
    for (const auto& [fault, text] : cases) {
        EXPECT_FALSE(parseSetupCode(text)) << fault;
        auto reading = readSetupCode(text);
        EXPECT_FALSE(reading.binding) << fault;
        EXPECT_EQ(reading.error, kRefusal) << fault;
    }
}

TEST(SetupCode, AddressSchemeInAnyCaseAndKeysFromEightCharacters)
{
    const std::pair<std::string, std::string> accepted[] = {
        { "HTTPS://SYNC.ECOLE.GN", "12345678" },
        { "Http://192.168.1.20:8080/", "éééééééé" },
        { "https://ecole.gn/moranda?x=1", "une clé assez longue" },
    };
    for (const auto& [url, key] : accepted) {
        auto binding = parseSetupCode(codeFor(url, key));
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
    const Case cases[] = {
        { "http://sync.ecole.gn", "Adresse non sécurisée : un serveur joignable par Internet doit être en https://." },
        { "http://41.223.50.10:8080",
            "Adresse non sécurisée : un serveur joignable par Internet doit être en https://." },
        { "http://192.168.1.20:8080", "" },
        { "http://serveur-ecole.local", "" },
        { "https://sync.ecole.gn", "" },
    };
    for (const auto& c : cases) {
        auto reading = readSetupCode(codeFor(c.url, "cle-de-l-ecole"));
        EXPECT_EQ(reading.error, c.error) << c.url;
        EXPECT_EQ(reading.binding.has_value(), c.error.empty()) << c.url;
        if (reading.binding) {
            EXPECT_EQ(reading.binding->url, c.url);
        }
    }
}
