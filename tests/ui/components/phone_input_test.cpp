/*
 * Tests the phone field helpers. phoneInput gives template data whose "phoneValue" shows a number
 * either grouped as "622 45 18 90" or trimmed as typed, depending on the cases listed. formPhone
 * reads a typed field back, adding "+224" to the cases shown and trimming the rest. The rendered
 * component is compared byte for byte, so any change to the template's markup or its trailing
 * newline breaks it.
 */
#include "ui/components/phone_input.h"
#include "ui/templates.h"

#include <gtest/gtest.h>

using namespace moranda;
using namespace moranda::ui;

namespace {

TEST(PhoneInput, ShowsAGuineanNumberAsItsGroupedDigitsAndAnythingElseAsTyped)
{
    struct Case {
        const char* value;
        const char* shown;
    };
    const Case cases[] {
        { "+224622451890", "622 45 18 90" },
        { "622451890", "622 45 18 90" },
        { "00224 622 45 18 90", "622 45 18 90" },
        { "  322 45 18 90 ", "322 45 18 90" },
        { "", "" },
        { "62245", "62245" },
        { " 722451890 ", "722451890" },
        { "+33 6 12 34 56 78", "+33 6 12 34 56 78" },
    };
    // A +224 or 00224 prefix, or bare nine digits starting with 6 or 3, is shown grouped. Short
    // input, input starting with 7 and foreign numbers are shown trimmed only.
    for (const auto& c : cases)
        EXPECT_EQ(phoneInput("phone", c.value)["phoneValue"], c.shown) << c.value;
}

TEST(PhoneInput, ReadsATypedNumberWithTheOneRule)
{
    struct Case {
        const char* typed;
        const char* read;
    };
    const Case cases[] {
        { "622 45 18 90", "+224622451890" },
        { "+224 622 45 18 90", "+224622451890" },
        { "224622451890", "+224622451890" },
        { "  ", "" },
        { " 622 45 ", "622 45" },
        { "722 45 18 90", "722 45 18 90" },
    };
    // formPhone reads the named field of the request's form: an all-space entry gives "", and an
    // unrecognised one is kept, trimmed.
    for (const auto& c : cases) {
        Request request;
        request.form.emplace("personalPhone", c.typed);
        EXPECT_EQ(formPhone(request, "personalPhone"), c.read) << c.typed;
    }
}

TEST(PhoneInput, RendersTheFixedPrefixTheFilterAndTheAccessibleName)
{
    auto html
        = render("components/phone_input", phoneInput("contact_mere_phone", "+224622451890", {}, "Mère · Téléphone"));
    EXPECT_EQ(html,
        "<span class=\"phone-input\"><span>+224</span><input name=\"contact_mere_phone\" value=\"622 45 18 90\" "
        "inputmode=\"numeric\" autocomplete=\"off\" placeholder=\"622 45 18 90\" data-filter=\"phone\" "
        "aria-label=\"Mère · Téléphone\"></span>\n");
    // The third argument sets the id. Without the fourth, the input gets no aria-label at all.
    auto withId = render("components/phone_input", phoneInput("guardianPhone", "", "champ-guardianPhone"));
    EXPECT_NE(withId.find("name=\"guardianPhone\" value=\"\" id=\"champ-guardianPhone\""), std::string::npos) << withId;
    EXPECT_EQ(withId.find("aria-label"), std::string::npos) << withId;
}

}
