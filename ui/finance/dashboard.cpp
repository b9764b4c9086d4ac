/*
 * Builds the dashboard page behind "/", which requires dashboard.view. dashboardScreen opens one
 * read transaction and finds the current year through periodContext. With no year it shows only
 * the staff tile, counted by staffCount, and sets noYear. Otherwise it turns dashboardFigures into
 * the student and staff tiles, the followed-classes panel and the cycle table, with every count
 * grouped as text by number. The page is a live region that reloads when students, classes, users
 * or years change.
 */
#include "ui/finance/dashboard.h"

#include "core/clock.h"
#include "core/format.h"
#include "core/store.h"
#include "finance/dashboard.h"
#include "structure/catalogue.h"
#include "structure/context.h"

namespace moranda::ui {

namespace {

// The classes panel follows the first classes of the year only.
constexpr std::size_t kFollowedClasses = 6;

// Counts pass through double only so the shared grouping formatter can be reused.
std::string number(std::int64_t n) { return fmt::groupInteger(static_cast<double>(n)); }

Json headCountJson(const HeadCount& count)
{
    return { { "total", number(count.total) }, { "girls", number(count.girls) }, { "boys", number(count.boys) } };
}

Json studentTile(const DashboardFigures& figures)
{
    const auto& students = figures.students;
    return { { "count", number(students.total) },
        { "detail", students.total == 0 ? std::string("Aucun élève inscrit")
                                        : fmt::count(students.girls, "fille") + " · " + fmt::count(students.boys, "garçon") },
        { "since", figures.newSinceStart == 0 ? std::string("Aucune inscription depuis la rentrée")
                                              : "+" + number(figures.newSinceStart) + " depuis la rentrée" } };
}

Json staffTile(const StaffCount& staff)
{
    // The second count is active minus teachers: 12 active accounts with 5 teachers give 5
    // teachers and 7 other members, each worded through its singular and plural forms.
    Json tile = { { "count", number(staff.active) },
        { "detail", staff.active == 0 ? std::string("Aucun compte actif")
                                      : fmt::count(staff.teachers, "enseignant") + " · "
                + fmt::count(staff.active - staff.teachers, "autre membre", "autres membres") } };
    // The key is set only when there are inactive accounts, so the template can test for its
    // presence.
    if (staff.inactive > 0)
        tile["inactive"] = fmt::count(staff.inactive, "compte désactivé", "comptes désactivés");
    return tile;
}

// Grade entry and averages join the panel with the grades; until then both columns read "—".
Json followedClasses(const DashboardFigures& figures)
{
    Json rows = Json::array();
    // Only the first six classes appear in the order dashboardFigures returns them.
    for (std::size_t i = 0; i < figures.classes.size() && i < kFollowedClasses; ++i) {
        const auto& row = figures.classes[i];
        rows.push_back({ { "name", row.schoolClass.name }, { "count", number(row.count.total) } });
    }
    Json panel = { { "rows", rows } };
    // With 9 classes, rows 0 to 5 are shown and "shown" reads "6 sur 9"; with six or fewer the key
    // is absent.
    if (figures.classes.size() > kFollowedClasses)
        panel["shown"] = std::to_string(kFollowedClasses) + " sur " + std::to_string(figures.classes.size());
    return panel;
}

Json cycleTable(const DashboardFigures& figures)
{
    Json groups = Json::array();
    for (const auto& cycle : figures.cycles) {
        Json classes = Json::array();
        for (const auto& row : cycle.classes) {
            Json line = headCountJson(row.count);
            line["name"] = row.schoolClass.name;
            classes.push_back(line);
        }
        // Each group carries its own girls, boys and total counts, then its label, its class count
        // and one line per class.
        Json group = headCountJson(cycle.count);
        group["label"] = cycleLabel(cycle.cycle);
        group["classCount"] = fmt::count(static_cast<std::int64_t>(cycle.classes.size()), "classe");
        group["classes"] = classes;
        groups.push_back(group);
    }
    // The grand total comes from the year's student count, not from a sum of the groups.
    return { { "groups", groups }, { "total", headCountJson(figures.students) } };
}

}

namespace {

Response dashboardScreen(Exchange& exchange)
{
    ReadTx reader(exchange.app.store());
    auto context = periodContext(reader, exchange.app.localEntries(), exchange.app.clock().today());
    Json data = Json::object();
    if (!context.year) {
        data["noYear"] = true;
        data["staff"] = staffTile(staffCount(reader));
    } else {
        auto figures = dashboardFigures(reader, *context.year);
        data["year"] = context.year->label;
        data["students"] = studentTile(figures);
        data["staff"] = staffTile(figures.staff);
        data["hasClasses"] = !figures.classes.empty();
        data["followed"] = followedClasses(figures);
        data["cycles"] = cycleTable(figures);
    }
    // The region id and table names must match what the template and the SSE events use.
    data["live"] = liveRegion(exchange.request, "tableau-de-bord", { "students", "classes", "users", "years" });
    return exchange.page(Page { .title = "Tableau de bord", .view = "finance/dashboard", .data = data, .showContext = true });
}

}

void addDashboardRoutes(Router& router)
{
    router.get("/", { "dashboard.view" }, dashboardScreen);
}

}
