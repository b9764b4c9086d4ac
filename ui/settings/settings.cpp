#include "ui/settings/settings.h"

#include "core/permissions.h"
#include "ui/audit/audit_screens.h"
#include "ui/shell/shell.h"
#include "ui/templates.h"

namespace moranda::ui {

namespace {

const std::vector<SettingsSection>& sections() { return settingsSections(); }

bool visible(const Exchange& exchange, const SettingsSection& section)
{
    return section.see.empty() || exchange.canAny(section.see);
}

}

const std::vector<SettingsSection>& settingsSections()
{
    static const std::vector<SettingsSection> all {
        { "historique", "Historique", { "audit.view" }, journalSection },
    };
    return all;
}

Response settingsPage(Exchange& exchange, const std::string& slug, const std::string& view, Json data)
{
    Json menu = Json::array();
    std::string title = "Paramètres";
    for (const auto& section : sections()) {
        if (!visible(exchange, section))
            continue;
        menu.push_back({ { "slug", section.slug }, { "label", section.label }, { "active", section.slug == slug } });
        if (section.slug == slug)
            title = section.label;
    }
    Json frame = { { "menu", menu }, { "content", render(view, data) } };
    return exchange.page(Page { .title = "Paramètres · " + title, .view = "settings/frame", .data = frame });
}

void addSettingsRoutes(Router& router)
{
    router.get("/parametres", { "settings.view" }, [](Exchange& exchange) {
        for (const auto& section : sections()) {
            if (visible(exchange, section))
                return Response::redirect("/parametres/" + section.slug);
        }
        return notFoundScreen(exchange);
    });
    router.get("/parametres/:section", { "settings.view" }, [](Exchange& exchange) {
        const auto& slug = exchange.params.at("section");
        for (const auto& section : sections()) {
            if (section.slug == slug) {
                if (!visible(exchange, section))
                    return Response::redirect(std::string(landingPath(exchange.user()->role)));
                return section.page(exchange);
            }
        }
        return notFoundScreen(exchange);
    });
}

}
