#pragma once

// Screens are mustache templates embedded in the executable, found by their name under ui/ without the
// extension ("shell/layout" is ui/shell/layout.mustache). Values are HTML-escaped unless the template uses
// triple braces, which only ever carry HTML rendered by another template. "{{> name}}" includes another
// template by the same name. As in every mustache, an empty text, an empty list, false and null open no
// section.

#include "core/json.h"

#include <string>

namespace moranda::ui {

std::string render(const std::string& name, const Json& data);

}
