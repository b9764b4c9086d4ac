#include "core/setup_code.h"

#include <gtest/gtest.h>

using namespace moranda;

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
        EXPECT_EQ(setupCode(c.url, c.key), c.code) << c.url;
}
