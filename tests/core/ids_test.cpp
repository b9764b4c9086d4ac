/*
 * Checks the identifier and encoding helpers. It covers UUID and sortable-id shapes drawn from a
 * seeded random source, the four-symbol device code, the hex, base64 and SHA-256 text forms, and
 * the tagged text form of primary keys.
 */
#include "core/encoding.h"
#include "core/errors.h"
#include "core/ids.h"
#include "core/primary_key.h"
#include "tests/support/test_school.h"

#include <gtest/gtest.h>

#include <regex>

using namespace moranda;

TEST(Identifiers, UuidIsVersionFour)
{
    support::SeededRandom random;
    // Version 4 form: the third group starts with 4 and the fourth group with 8, 9, a or b.
    std::regex shape("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    for (int i = 0; i < 50; ++i)
        EXPECT_TRUE(std::regex_match(newUuid(random), shape));
}

TEST(Identifiers, SortableIdsFollowCreationOrder)
{
    support::SeededRandom random;
    // The two times are 1 ms apart, so the later id must sort higher; the time prefix decides the
    // comparison before the random part.
    std::string earlier = newSortableId(random, 1773049260000);
    std::string later = newSortableId(random, 1773049260001);
    EXPECT_EQ(earlier.size(), 26u);
    EXPECT_LT(earlier, later);
    // The first ten characters hold the time, so time zero fills them with the alphabet's lowest
    // symbol.
    EXPECT_EQ(newSortableId(random, 0).substr(0, 10), "0000000000");
    // 32^10 - 1: the largest time the ten characters hold.
    EXPECT_EQ(newSortableId(random, 1125899906842623).substr(0, 10), "ZZZZZZZZZZ");
    for (char c : later)
        EXPECT_NE(std::string(kSortableAlphabet).find(c), std::string::npos);
}

TEST(Identifiers, DeviceCodeUsesTheThirtyTwoSymbols)
{
    support::SeededRandom random;
    for (int i = 0; i < 50; ++i) {
        std::string code = newDeviceCode(random);
        ASSERT_EQ(code.size(), 4u);
        EXPECT_EQ(code.find_first_not_of(kSortableAlphabet), std::string::npos) << code;
    }
}

TEST(Encoding, HexBase64Sha256)
{
    // The known SHA-256 digest of "abc", in lowercase hex.
    EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(bytesToHex({ 0x00, 0xab, 0xff }), "00abff");
    EXPECT_EQ(hexToBytes("00ABff"), (Bytes { 0x00, 0xab, 0xff }));
    // Odd length and non-hex characters are refused, while uppercase hex is read.
    EXPECT_FALSE(hexToBytes("abc").has_value());
    EXPECT_FALSE(hexToBytes("zz").has_value());
    struct Case {
        const char* plain;
        const char* encoded;
    } cases[] = { { "", "" }, { "f", "Zg==" }, { "fo", "Zm8=" }, { "foo", "Zm9v" }, { "école", "w6ljb2xl" } };
    for (const auto& c : cases) {
        EXPECT_EQ(base64Encode(std::string_view(c.plain)), c.encoded);
        auto decoded = base64Decode(c.encoded);
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(std::string(decoded->begin(), decoded->end()), c.plain);
    }
    // Padding must be complete, and only base64 symbols are accepted.
    EXPECT_FALSE(base64Decode("Zg=").has_value());
    EXPECT_FALSE(base64Decode("Z!==").has_value());
}

TEST(PrimaryKeyText, EncodesAndDecodes)
{
    struct Case {
        Json key;
        const char* text;
    } cases[] = {
        { "abc", "abc" },
        { "#x", "#s:#x" },
        { 42, "#n:42" },
        { Json::array({ "a", "b" }), "#a:[\"a\",\"b\"]" },
        { Json::binary({ 1, 2, 3 }), "#b:AQID" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(encodePrimaryKey(c.key), c.text);
        EXPECT_EQ(decodePrimaryKey(c.text), c.key) << c.text;
    }
}

TEST(PrimaryKeyText, RefusesWhatIsNotAKey)
{
    // Returns the CodecError text, or "aucune erreur" when the call does not throw.
    auto message = [](auto f) {
        try {
            f();
        } catch (const CodecError& e) {
            return std::string(e.what());
        }
        return std::string("aucune erreur");
    };
    EXPECT_EQ(message([] { encodePrimaryKey(Json::object()); }), "Clé primaire non sauvegardable");
    EXPECT_EQ(message([] { encodePrimaryKey(true); }), "Clé primaire non sauvegardable");
    // An object, or an array holding a number, is refused as a composite key. An unknown tag gets
    // the generic message.
    EXPECT_EQ(message([] { decodePrimaryKey("#a:{\"a\":1}"); }), "Clé composée invalide");
    EXPECT_EQ(message([] { decodePrimaryKey("#a:[1]"); }), "Clé composée invalide");
    EXPECT_EQ(message([] { decodePrimaryKey("#q:1"); }), "Clé primaire invalide");
}
