#pragma once

#include <string_view>

// The host's compiled-in configuration. The two maker settings come from the CMake cache variables
// MORANDA_SUPPORT_PHONE and MORANDA_SITE_URL.
namespace moranda::host {

inline constexpr std::string_view kProductName = "Moranda";
// Names the per-user cache folder.
inline constexpr std::string_view kApplicationId = "gn.moranda.desktop";

// The school-support telephone number, in international form ("+224…"): the pages may dial it.
std::string_view supportPhone();
// The maker's public web site ("https://host[/path]"): the pages may open https addresses under it.
std::string_view siteUrl();

}
