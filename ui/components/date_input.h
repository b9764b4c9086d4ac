#pragma once

// The one date field of the forms: a text field typed and shown DD/MM/YYYY, whatever the language of the
// machine or the browser (a date input of the browser follows its locale). Templates include it as
// "{{#field}}{{> components/date_input}}{{/field}}" with `field` made by dateInput.

#include "core/json.h"
#include "ui/http.h"

#include <string>

namespace moranda::ui {

// The partial's data: the field's name, its value shown DD/MM/YYYY (a text that is no date stays as typed, so a
// refused form shows what was typed), and the id its label points to, if any.
Json dateInput(const std::string& name, const std::string& value, const std::string& id = {});

// A posted date field as YYYY-MM-DD. A text that is no date is passed on as typed (trimmed), so the rule that
// owns the field refuses it with its own French message; an empty field stays empty.
std::string formDate(const Request& request, const std::string& name);
// A date of the address (list filters) as YYYY-MM-DD; empty when it is not a date.
std::string queryDate(const Request& request, const std::string& name);

}
