#pragma once

// The one telephone field of the forms: a fixed "+224" before nine digits shown in groups of 3, 2, 2 and 2
// ("622 45 18 90"), kept so by the page's phone filter while typing. Templates include it as
// "{{#field}}{{> components/phone_input}}{{/field}}" with `field` made by phoneInput; what is typed is read
// with the rule of core/phone.h.

#include "core/json.h"
#include "ui/http.h"

#include <string>

namespace moranda::ui {

// The partial's data: the field's name, its value (a stored "+224…" number or a valid typed one shown as its
// grouped nine digits; anything else as typed, so a refused form shows what was typed), the id its label
// points to and the accessible name when the field has no label of its own, if any.
Json phoneInput(
    const std::string& name, const std::string& value, const std::string& id = {}, const std::string& ariaLabel = {});

// A posted telephone field as "+224" and nine digits when it is a Guinean number; anything else is passed on as
// typed (trimmed), so the rule that owns the field refuses it with its own French message; empty stays empty.
std::string formPhone(const Request& request, const std::string& name);

}
