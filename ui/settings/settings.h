#pragma once

// The settings screen: one frame with the menu of sections, each section a page of its own at
// /parametres/<section>. A section appears in the menu once its page exists and the user may see it.

#include "ui/app.h"

namespace moranda::ui {

struct SettingsSection {
    std::string slug;
    std::string label;
    // Needed to see the section, besides settings.view (any of them); none: everyone who sees the settings.
    std::vector<std::string> see;
    std::function<Response(Exchange&)> page;
};

// The sections of the settings, in menu order.
const std::vector<SettingsSection>& settingsSections();

// The section's content inside the settings frame.
Response settingsPage(Exchange& exchange, const std::string& slug, const std::string& view, Json data);

void addSettingsRoutes(Router& router);

}
