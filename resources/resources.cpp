#include "resources/resources.h"

#include "resources/embedded_table.h"

#include <algorithm>

namespace moranda::resources {

std::optional<std::string_view> find(std::string_view path)
{
    auto entries = detail::kEmbedded;
    auto it = std::lower_bound(entries.begin(), entries.end(), path,
        [](const detail::Entry& entry, std::string_view key) { return std::string_view(entry.path) < key; });
    if (it == entries.end() || std::string_view(it->path) != path)
        return std::nullopt;
    return std::string_view(it->begin, static_cast<std::size_t>(it->end - it->begin));
}

}
