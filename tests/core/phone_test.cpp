/*
 * Checks normalisePhone, formatPhone and isValidEmail. Typed phone numbers become one stored form,
 * "+224" followed by nine digits, or nullopt. Stored numbers are shown grouped 3-2-2-2 when valid
 * and unchanged otherwise, and email addresses pass a syntax check.
 */
#include "core/phone.h"

#include <gtest/gtest.h>

using namespace moranda;

TEST(Phone, EveryTypedFormReadsAsOneNumberOrNone)
{
    struct Case {
        const char* typed;
        std::optional<std::string> stored;
    };
    // Spaces, dashes and brackets are dropped, and a "+224", "00224" or bare "224" prefix is
    // accepted. In these cases the nine national digits must start with 6 or 3, and eight or ten
    // digits are refused.
    const Case cases[] = {
        { "622451890", "+224622451890" },
        { "622 45 18 90", "+224622451890" },
        { "+224 622 45 18 90", "+224622451890" },
        { "+224622451890", "+224622451890" },
        { "00224 622 45 18 90", "+224622451890" },
        { "224622451890", "+224622451890" },
        { "(224) 622-45-18-90", "+224622451890" },
        { "322451890", "+224322451890" },
        { "522451890", std::nullopt },
        { "62245189", std::nullopt },
        { "6224518901", std::nullopt },
        { "22462245189", std::nullopt },
        { "2246224518900", std::nullopt },
        { "0022462245189", std::nullopt },
        { "00224522451890", std::nullopt },
        { "", std::nullopt },
        { "pas de numéro", std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ(normalisePhone(c.typed), c.stored) << c.typed;
}

TEST(Phone, DisplayGroupsValidNumbersAndKeepsTheRest)
{
    // formatPhone reads the stored value through the same rules, so an "00224" form is shown
    // grouped; an empty or blank value shows a dash.
    const std::pair<const char*, const char*> cases[] = {
        { "+224622451890", "+224 622 45 18 90" },
        { "00224322451890", "+224 322 45 18 90" },
        { "62245189", "62245189" },
        { "+33 6 12 34 56 78", "+33 6 12 34 56 78" },
        { "", "—" },
        { "  ", "—" },
    };
    for (const auto& [stored, shown] : cases)
        EXPECT_EQ(formatPhone(stored), shown) << stored;
}

TEST(Email, LocalPartAtSignAndDottedDomainEndingInTwoCharactersOrMore)
{
    // An address needs one @ after a non-empty local part and a dotted domain with no empty label,
    // whose last label has two characters or more. Any whitespace, a no-break space included,
    // fails.
    const std::pair<const char*, bool> cases[] = {
        { "contact@lsm.gn", true },
        { "a.b-c@ecole.edu.gn", true },
        { "a@b.cd", true },
        { "parent@mail.x.gn", true },
        { "a@b.c", false },
        { "x@y.z", false },
        { "contact@lsm.gn.", false },
        { "contact@lsm..gn", false },
        { "contact@lsm.g", false },
        { "contact@lsm", false },
        { "@lsm.gn", false },
        { "contact.lsm.gn", false },
        { "contact@lsm.", false },
        { "contact@.gn", false },
        { "contact@@lsm.gn", false },
        { "con tact@lsm.gn", false },
        { "contact@lsm.gn ", false },
        { "contact\u00A0@lsm.gn", false },
        { "", false },
    };
    for (const auto& [address, valid] : cases)
        EXPECT_EQ(isValidEmail(address), valid) << address;
}
