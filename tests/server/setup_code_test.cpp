#include "core/encoding.h"
#include "core/json.h"
#include "server/setup_code.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>

using namespace moranda;

namespace {

// CRC-32 written out bit by bit (reflected polynomial 0xEDB88320, initial value and final XOR all ones): an
// oracle that shares nothing with the library the code uses.
std::string crc32Hex(const std::string& text)
{
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char byte : text) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    char out[9];
    std::snprintf(out, sizeof out, "%08x", crc ^ 0xFFFFFFFFu);
    return out;
}

// What a workstation reads back from a code: the decoded JSON payload, checked against its checksum.
Json decode(const std::string& code)
{
    std::smatch m;
    if (!std::regex_match(code, m, std::regex(R"(MOCFG1\.([A-Za-z0-9_-]+)\.([0-9a-f]{8}))")))
        throw std::runtime_error("forme invalide : " + code);
    std::string payload = m[1];
    if (crc32Hex("MOCFG1." + payload) != m[2].str())
        throw std::runtime_error("somme de contrôle fausse : " + code);
    for (char& c : payload)
        c = c == '-' ? '+' : c == '_' ? '/' : c;
    while (payload.size() % 4)
        payload += '=';
    auto bytes = base64Decode(payload);
    if (!bytes)
        throw std::runtime_error("base64 illisible : " + code);
    return Json::parse(std::string(bytes->begin(), bytes->end()));
}

}

// Codes worked out apart from this code base (Python's base64.urlsafe_b64encode and zlib.crc32).
TEST(SetupCode, MatchesCodesComputedIndependently)
{
    struct Case {
        const char* url;
        const char* key;
        const char* code;
    };
    const Case cases[] = {
        { "http://127.0.0.1:8470", "k3Y-4bC_9dEfGhIjKlMnOpQr",
            "MOCFG1.eyJ1IjoiaHR0cDovLzEyNy4wLjAuMTo4NDcwIiwiayI6ImszWS00YkNfOWRFZkdoSWpLbE1uT3BRciJ9.96099ac2" },
        // Accents travel as UTF-8; this payload's standard Base64 holds "/" and "+", which become "_" and "-".
        { "https://école.gn:8470/sync", "~~~>>>???clé",
            "MOCFG1.eyJ1IjoiaHR0cHM6Ly_DqWNvbGUuZ246ODQ3MC9zeW5jIiwiayI6In5-fj4-Pj8_P2Nsw6kifQ.81f36297" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(server::setupCode(c.url, c.key), c.code) << c.url;
}

TEST(SetupCode, CarriesAddressAndKeyUnderAValidChecksumWithoutPadding)
{
    struct Case {
        std::string url;
        std::string key;
    };
    const Case cases[] = {
        { "http://192.168.1.10:8470", "56d9d6200b47c48b7967bd966106a110dd0a6042" },
        // Payload lengths that would need one and two padding characters.
        { "http://a", "12345678" },
        { "http://ab", "12345678" },
        { "https://serveur.ecole-kaloum.gn", "clé « spéciale » \"guillemets\" \\ barre" },
    };
    for (const auto& c : cases) {
        std::string code = server::setupCode(c.url, c.key);
        EXPECT_EQ(code.find('='), std::string::npos) << code;
        Json payload = decode(code);
        EXPECT_EQ(payload, (Json { { "u", c.url }, { "k", c.key } })) << code;
    }
}
