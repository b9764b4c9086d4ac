/*
 * Returns the two maker settings fixed at build time by macros.
 */
#include "host/host_config.h"

namespace moranda::host {

std::string_view supportPhone() { return MORANDA_SUPPORT_PHONE; }

std::string_view siteUrl() { return MORANDA_SITE_URL; }

}
