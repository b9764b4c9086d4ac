/*
 * Shows phone numbers grouped in the field and reads posted numbers in normalised form; text that
 * does not normalise is kept trimmed as typed.
 */
#include "ui/components/phone_input.h"

#include "core/phone.h"
#include "core/text.h"

namespace moranda::ui {

namespace {

// "622 45 18 90" from "+224622451890".
std::string groupedNational(const std::string& normalised)
{
    // Keeps the last nine digits, grouped 3-2-2-2.
    std::string digits = normalised.substr(normalised.size() - 9);
    return digits.substr(0, 3) + " " + digits.substr(3, 2) + " " + digits.substr(5, 2) + " " + digits.substr(7, 2);
}

}

Json phoneInput(const std::string& name, const std::string& value, const std::string& id, const std::string& ariaLabel)
{
    auto normalised = normalisePhone(value);
    // A value that does not normalise is shown trimmed, as typed.
    return { { "phoneName", name }, { "phoneValue", normalised ? groupedNational(*normalised) : text::trim(value) },
        { "phoneId", id }, { "phoneLabel", ariaLabel } };
}

std::string formPhone(const Request& request, const std::string& name)
{
    std::string typed = text::trim(request.formValue(name));
    return normalisePhone(typed).value_or(typed);
}

}
