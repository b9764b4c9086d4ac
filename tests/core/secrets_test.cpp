/*
 * Checks the PBKDF2 secret helpers. verifySecret must agree with hashes computed outside this code
 * base and must fail on any change to the secret or the salt. hashSecret must give a 64-character
 * lowercase hex hash and a 32-character hex salt, with a new salt on every call. A stored hash
 * that is not exactly 64 lowercase hex characters must never verify.
 */
#include "core/secrets.h"

#include <gtest/gtest.h>

#include <regex>

using namespace moranda;

// Expected hashes computed outside this code base (Python's hashlib.pbkdf2_hmac, SHA-256, 150 000 iterations)
// with the salt's hexadecimal text as salt bytes.
TEST(Secrets, HashesMatchIndependentlyComputedVectors)
{
    // One known vector: the secret, the salt text exactly as stored, and the expected lowercase
    // hex hash.
    struct Case {
        std::string secret;
        std::string salt;
        std::string hash;
    };
    const std::vector<Case> cases {
        { "Étoile du matin 2026", "00112233445566778899aabbccddeeff",
            "f84f1017ef7af9dad5733b6757f8c8d2f4530bfee92d8578c3afdd3c52da445d" },
        { "2580", "0fabf4db4fc9e28984e52b5d08b5f9df",
            "ed8a2b2cbe4606105c6c5d937a9753828dbb6bf1421fe01229876a724e8317fc" },
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(verifySecret(c.secret, c.hash, c.salt)) << c.secret;
        // One trailing space must already fail, so the secret is compared exactly and is never
        // trimmed before hashing.
        EXPECT_FALSE(verifySecret(c.secret + " ", c.hash, c.salt)) << c.secret;
    }
    // The same PIN hashed with the decoded salt bytes: a hash made that way must not verify.
    EXPECT_FALSE(verifySecret("2580", "d7b80708706eb0a4657b14dab301d478c9db09c3d7af5fcf6a87e8bc4760d023",
        "0fabf4db4fc9e28984e52b5d08b5f9df"));
}

TEST(Secrets, NewHashesHaveFreshSaltsAndVerify)
{
    SecretHash first = hashSecret("Le baobab de la cour");
    SecretHash second = hashSecret("Le baobab de la cour");
    // 64 hex characters are the 32 bytes of a SHA-256 output; 32 hex characters are a 16-byte
    // salt.
    std::regex hex64("[0-9a-f]{64}"), hex32("[0-9a-f]{32}");
    EXPECT_TRUE(std::regex_match(first.hash, hex64)) << first.hash;
    EXPECT_TRUE(std::regex_match(first.salt, hex32)) << first.salt;
    // Both calls hash the same secret, so differing salts alone must make the hashes differ.
    EXPECT_NE(first.salt, second.salt);
    EXPECT_NE(first.hash, second.hash);
    EXPECT_TRUE(verifySecret("Le baobab de la cour", first.hash, first.salt));
    EXPECT_FALSE(verifySecret("le baobab de la cour", first.hash, first.salt));
    // The right secret with another call's salt fails, so a hash is only usable together with the
    // salt it was made with.
    EXPECT_FALSE(verifySecret("Le baobab de la cour", first.hash, second.salt));
}

TEST(Secrets, MalformedStoredHashesNeverMatch)
{
    const std::string salt = "00112233445566778899aabbccddeeff";
    const std::string hash = "f84f1017ef7af9dad5733b6757f8c8d2f4530bfee92d8578c3afdd3c52da445d";
    // The stored forms are empty, one character short, one character too many, and the right
    // digits in upper case. The last shows that the comparison is on exact lowercase text.
    for (const std::string& stored : { std::string(), hash.substr(0, 63), hash + "0",
             std::string("F84F1017EF7AF9DAD5733B6757F8C8D2F4530BFEE92D8578C3AFDD3C52DA445D") })
        EXPECT_FALSE(verifySecret("Étoile du matin 2026", stored, salt)) << stored;
}
