/*
 * Checks the Ed25519 primitives against fixed vectors and against altered signatures, weak keys
 * and wrong lengths, then the signed QR text of report cards: building it, parsing it and judging
 * its signature. Two helpers move between hex and raw byte strings so that vectors can be written
 * as hex; the Signed fixture derives a key from a fixed seed and produces a complete signed QR
 * text that the card tests parse and then alter.
 */
#include "assessment/card_signature.h"
#include "core/encoding.h"

#include <gtest/gtest.h>

namespace moranda {
namespace {

    std::string bytes(std::string_view hex)
    {
        // Invalid hex gives an empty string instead of throwing, so a mistyped vector shows up as
        // a failed expectation.
        auto out = hexToBytes(hex);
        return out ? std::string(out->begin(), out->end()) : std::string();
    }

    // The expected values are lowercase hex, so these comparisons need bytesToHex to write
    // lowercase.
    std::string hex(std::string_view raw) { return bytesToHex(Bytes(raw.begin(), raw.end())); }

    // RFC 8032, section 7.1: tests 1, 2, 3 and the SHA(abc) one.
    TEST(Ed25519, MatchesTheRfcVectors)
    {
        struct Case {
            const char* seed;
            const char* publicKey;
            const char* message;
            const char* signature;
        } cases[] = {
            { "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
                "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
                "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b" },
            { "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
                "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
                "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00" },
            { "c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
                "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
                "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a" },
            { "833fe62409237b9d62ec77587520911e9a759cec1d19755b7da901b96dca3d42",
                "ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf",
                "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f",
                "dc2a4459e7369633a52b1bf277839a00201009a3efbf3ecb69bea2186c26b58909351fc9ac90b3ecfdfbc7c66431e0303dca179c138ac17ad9bef1177331a704" },
        };
        // Each vector checks three things: the key derived from the seed, the exact signature
        // bytes (Ed25519 signing is deterministic, so they must match to the byte), and that
        // verification accepts the pair.
        for (const auto& c : cases) {
            EXPECT_EQ(hex(publicKeyOf(bytes(c.seed))), c.publicKey);
            EXPECT_EQ(hex(signEd25519(bytes(c.seed), bytes(c.message))), c.signature);
            EXPECT_TRUE(verifyEd25519(bytes(c.publicKey), bytes(c.message), bytes(c.signature)));
        }
    }

    TEST(Ed25519, RefusesMalleableSignaturesAndWeakKeys)
    {
        auto publicKey = bytes("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
        auto signature = bytes("e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b");
        // The same signature with the group order added to its scalar: equal for a lax verifier.
        std::string malleable = signature;
        const unsigned char order[32] = { 0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9,
            0xde, 0x14, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10 };
        // The 32-byte figure is added to the second half of the signature, the scalar, lowest byte
        // first with the carry moved upward; a carry out of the last byte is dropped.
        int carry = 0;
        for (int i = 0; i < 32; ++i) {
            int sum = static_cast<unsigned char>(malleable[32 + i]) + order[i] + carry;
            malleable[32 + i] = static_cast<char>(sum & 0xff);
            carry = sum >> 8;
        }
        // The unaltered signature verifies, so the refusal on the next line can only come from the
        // altered scalar.
        EXPECT_TRUE(verifyEd25519(publicKey, "", signature));
        EXPECT_FALSE(verifyEd25519(publicKey, "", malleable));

        // A key of small order and the identity with a signature (R = identity, S = 0) that holds for any message.
        std::string identity = bytes("0100000000000000000000000000000000000000000000000000000000000000");
        // 64 bytes: the encoded identity point followed by a zero scalar.
        std::string forged = identity + std::string(32, '\0');
        // The message is arbitrary; the key is streamed into the failure so the offending one is
        // named.
        for (const char* key : { "0100000000000000000000000000000000000000000000000000000000000000",
                 "0000000000000000000000000000000000000000000000000000000000000000",
                 "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05",
                 "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac03fa",
                 "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
                 "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f" })
            EXPECT_FALSE(verifyEd25519(bytes(key), "MORANDA|n'importe quoi", forged)) << key;
        // Truncated inputs are refused: a 31-byte key and a 63-byte signature.
        EXPECT_FALSE(verifyEd25519(publicKey.substr(0, 31), "", signature));
        EXPECT_FALSE(verifyEd25519(publicKey, "", signature.substr(0, 63)));
    }

    // A seed of 32 bytes of 0x07 gives the same key and signature on every run; seed is declared
    // before key because members are initialised in declaration order and key is derived from it.
    struct Signed {
        std::string seed = std::string(32, '\x07');
        std::string key = base64Url(publicKeyOf(seed));
        std::string hash = "3f9c0a1b2c3d4e5f60718293a4b5c6d7e8f9000102030405060708090a0b0c0d";
        std::string summary = "SOW Awa · 7e A · T2 · 12,50";
        std::string text()
        {
            // The signature covers signedText of reference, hash and summary, and is then carried
            // inside the QR text with those same three fields.
            auto signature = base64Url(signEd25519(seed, signedText("BUL-T2-LSM-25-0142", hash, summary)));
            return qrText("BUL-T2-LSM-25-0142", hash, summary, signature);
        }
    };

    TEST(CardSignature, RoundTripsAndCatchesTampering)
    {
        Signed s;
        // Base64url without padding: 32 bytes are 256 bits, and 256 / 6 rounds up to 43
        // characters.
        EXPECT_EQ(s.key.size(), 43u);
        auto text = s.text();
        auto parsed = parseQrText(text);
        ASSERT_TRUE(parsed);
        // The same count for the 64-byte signature: 512 / 6 rounds up to 86.
        EXPECT_EQ(parsed->signature->size(), 86u);
        EXPECT_EQ(parsed->ref, "BUL-T2-LSM-25-0142");
        // Only the first 16 hex characters of the hash travel in the text.
        EXPECT_EQ(parsed->hashPrefix, "3f9c0a1b2c3d4e5f");
        EXPECT_EQ(parsed->summary, s.summary);
        EXPECT_EQ(checkSignature(*parsed, s.key), SignatureStatus::Valid);
        // A missing key and one that does not decode both give NoKey, not Invalid.
        EXPECT_EQ(checkSignature(*parsed, std::nullopt), SignatureStatus::NoKey);
        EXPECT_EQ(checkSignature(*parsed, std::string("pas une clé")), SignatureStatus::NoKey);

        std::string tampered = text;
        // Changing the summary changes the signed text, so the old signature no longer matches.
        tampered.replace(tampered.find("12,50"), 5, "17,50");
        EXPECT_EQ(checkSignature(*parseQrText(tampered), s.key), SignatureStatus::Invalid);
        std::string otherKey = base64Url(publicKeyOf(std::string(32, '\x08')));
        EXPECT_EQ(checkSignature(*parsed, otherKey), SignatureStatus::Invalid);
        auto unsignedText = parseQrText(qrText("BUL-T2-LSM-25-0142", s.hash, s.summary, std::nullopt));
        EXPECT_EQ(checkSignature(*unsignedText, s.key), SignatureStatus::None);
        auto garbled = *parsed;
        // A signature that is not base64url gives Invalid, whereas an undecodable key gave NoKey.
        garbled.signature = "@@@";
        EXPECT_EQ(checkSignature(garbled, s.key), SignatureStatus::Invalid);
    }

    TEST(CardSignature, ParsesOnlyQrTexts)
    {
        // The cases fix the rules: surrounding whitespace is trimmed, uppercase hex is accepted,
        // the summary may itself hold '|', three parts give an empty summary; a prefix of 15
        // characters or with a non-hex one, two parts, a lowercase marker, an empty text and a
        // long run of separators are refused.
        struct Case {
            std::string text;
            bool parses;
            const char* summary;
        } cases[] = {
            { "MORANDA|BUL-T2-X-25-001|0123456789abcdef|SOW Awa · 7e A · T2 · 12,50", true, "SOW Awa · 7e A · T2 · 12,50" },
            { "  MORANDA|BUL-T2-X-25-001|0123456789ABCDEF|A|B · 7e A  \n", true, "A|B · 7e A" },
            { "MORANDA|BUL-T2-X-25-001|0123456789abcdef", true, "" },
            { "MORANDA|BUL-T2-X-25-001|0123456789abcde|SOW Awa", false, "" },
            { "MORANDA|BUL-T2-X-25-001|0123456789abcdeg|SOW Awa", false, "" },
            { "MORANDA|BUL-T2-X-25-001", false, "" },
            { "moranda|BUL-T2-X-25-001|0123456789abcdef|x", false, "" },
            { "", false, "" },
            { std::string(100'000, '|'), false, "" },
        };
        for (const auto& c : cases) {
            auto parsed = parseQrText(c.text);
            // The message keeps only 60 characters so the 100 000-character case stays readable.
            EXPECT_EQ(parsed.has_value(), c.parses) << c.text.substr(0, 60);
            if (parsed && c.parses) {
                EXPECT_EQ(parsed->summary, c.summary);
            }
        }
        // Four parts: a last part starting with the marker is part of the summary, not a signature.
        auto four = parseQrText("MORANDA|BUL-T2-X-25-001|0123456789abcdef|S1:abc");
        ASSERT_TRUE(four);
        EXPECT_FALSE(four->signature);
        EXPECT_EQ(four->summary, "S1:abc");
    }

}
}
