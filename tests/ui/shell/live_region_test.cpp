// Live regions: each region of a screen carries its id, and as its first child the hidden trigger that reloads
// it from its address when one of its tables changes, so that nothing inside inherits the trigger's settings.

#include "tests/ui/workstation.h"

using namespace moranda;
using support::TestWorkstation;

namespace {

// Builds the expected hidden span. hx-select and hx-target both name the region's id, so the
// reload picks that region out of the answer and outerHTML replaces it whole. hx-push-url false
// leaves the address bar unchanged.
std::string trigger(const std::string& id, const std::string& address, const std::string& events)
{
    return "<span hidden data-live-for=\"" + id + "\" hx-get=\"" + address + "\" hx-trigger=\"" + events
        + "\" hx-select=\"#" + id + "\" hx-target=\"#" + id + "\" hx-swap=\"outerHTML\" hx-push-url=\"false\"></span>";
}

}

TEST(LiveRegions, EachRegionOpensWithItsTriggerForItsAddressAndTables)
{
    TestWorkstation station;
    station.logIn("fondateur");
    struct Case {
        const char* what;
        std::string path;
        std::multimap<std::string, std::string> query;
        // The region's opening tag as the template writes it, then its trigger.
        std::string expected;
    };
    // The shell's strips and sync pill are checked on the year settings page. The pill is the one
    // region reloaded from an address other than the page's.
    const Case cases[] = {
        { "the school years of the settings", "/parametres/annee", {},
            "<div id=\"annees\" data-live>"
                + trigger("annees", "/parametres/annee", "moranda:refresh, sse:years, sse:terms, sse:settings") },
        { "the strips of the shell, reloaded from the page's own address", "/parametres/annee", {},
            "<div class=\"strips\" id=\"bandeaux\" data-live>"
                + trigger("bandeaux", "/parametres/annee",
                    "moranda:refresh, sse:device, sse:audit, sse:outbox, sse:settings, sse:users") },
        { "the sync pill, reloaded from an address of its own", "/parametres/annee", {},
            "<div id=\"pastille-synchronisation\" data-live class=\"sync-pill-region\">"
                + trigger("pastille-synchronisation", "/synchronisation/pastille", "moranda:refresh, sse:synchronisation") },
        { "the student list, its filters kept in the address and escaped", "/eleves", { { "statut", "inscrit" }, { "q", "ba" } },
            "<div id=\"eleves-liste\" data-live>"
                + trigger("eleves-liste", "/eleves?q=ba&amp;statut=inscrit", "moranda:refresh, sse:students, sse:classes") },
        { "the journal", "/parametres/historique", {},
            "<section class=\"card\" id=\"journal\" data-live>"
                + trigger("journal", "/parametres/historique", "moranda:refresh, sse:audit") },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ui::Request request;
        request.method = "GET";
        request.path = request.target = c.path;
        // The multimap iterates by key, so q comes before statut. The first pair gets ?, since the
        // target still equals the path, and the others get &.
        for (const auto& [name, value] : c.query)
            request.target += (request.target == c.path ? "?" : "&") + name + "=" + value;
        // The filters are given both in the target and as the query map.
        request.query = c.query;
        // The request is built by hand so its target and query can be set, then passed to the
        // handler.
        auto response = station.app->handle(request);
        ASSERT_EQ(response.status, 200);
        EXPECT_NE(response.body.find(c.expected), std::string::npos) << response.body;
    }
}
