#pragma once

#include <optional>
#include <string>
#include <string_view>

// Files compiled into the executable (fonts, the screens' assets and templates), found by their logical path
// such as "fonts/Inter-Regular.otf". The bytes live as long as the program. Assets served to the screens are
// stored brotli-compressed under their path followed by ".br".
namespace moranda::resources {

std::optional<std::string_view> find(std::string_view path);

// The bytes of a brotli stream; throws std::runtime_error on a damaged stream.
std::string brotliDecompress(std::string_view compressed);

}
