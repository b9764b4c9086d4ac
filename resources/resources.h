#pragma once

#include <optional>
#include <string_view>

// Files compiled into the executable (fonts, and whatever the screens embed), found by their logical path
// such as "fonts/Inter-Regular.otf". The bytes live as long as the program.
namespace moranda::resources {

std::optional<std::string_view> find(std::string_view path);

}
