/*
 * Checks the guard for JSON coming from outside. nestsDeeperThan measures list and object nesting
 * without parsing, and parseOutsideJson returns a discarded value for input that is too deep or is
 * not valid JSON.
 */
#include "core/outside_json.h"

#include <gtest/gtest.h>

using namespace moranda;

namespace {

std::string nested(int depth, const std::string& inside = "")
{
    // depth brackets around inside; for example nested(2, "7") gives "[[7]]".
    return std::string(static_cast<std::size_t>(depth), '[') + inside
        + std::string(static_cast<std::size_t>(depth), ']');
}

}

TEST(OutsideJson, DepthCountsListsAndObjectsButNotBracketsInsideStrings)
{
    struct Case {
        std::string text;
        int limit;
        bool deeper;
    };
    // Depth is the deepest count of open lists or objects. Brackets inside strings do not count,
    // even after an escaped quote, while an escaped backslash does let the closing quote end the
    // string. Closing brackets before any opening ones do not offset later ones, so "]]]][[" still
    // exceeds 1.
    const Case cases[] = {
        { "", 0, false },
        { "12", 0, false },
        { "[]", 0, true },
        { "[]", 1, false },
        { R"({"a":{"b":[1,{"c":2}]}})", 4, false },
        { R"({"a":{"b":[1,{"c":2}]}})", 3, true },
        { "[[],[],[]]", 2, false },
        { "[[[]],[[[]]]]", 3, true },
        { R"(["[[[[", "{{{{"])", 1, false },
        { R"(["\"[[[["])", 1, false },
        { R"(["\\", [[]]])", 2, true },
        { R"(["\\"])", 1, false },
        { "]]]][[", 1, true },
        { nested(64), 64, false },
        { nested(65), 64, true },
        { nested(100000), 64, true },
    };
    for (const auto& c : cases)
        EXPECT_EQ(nestsDeeperThan(c.text, c.limit), c.deeper) << c.text.substr(0, 40) << " / " << c.limit;
}

TEST(OutsideJson, ReadsWhatStaysWithinTheLimitAndDiscardsTheRest)
{
    EXPECT_EQ(parseOutsideJson(R"({"nom":"Diallo","classes":["6e A","6e B"]})"),
        (Json { { "nom", "Diallo" }, { "classes", { "6e A", "6e B" } } }));
    EXPECT_EQ(
        parseOutsideJson(nested(kMaxJsonDepth, "7")).dump().size(), static_cast<std::size_t>(2 * kMaxJsonDepth + 1));

    const std::string refused[] = {
        nested(kMaxJsonDepth + 1),
        nested(100000),
        "{\"a\":" + nested(kMaxJsonDepth) + "}",
        "{\"deviceId\":",
        "[1,2",
        "pas du JSON",
        "",
    };
    for (const auto& text : refused)
        EXPECT_TRUE(parseOutsideJson(text).is_discarded()) << text.substr(0, 40);
}
