/*
 * Shows the signed-in user's classes for the year of the current period context. It reads the
 * context from the store and local entries, then has myClasses compute the user's classes and
 * totals, and flattens the result into view data. The year selectors are shown, and the page
 * reloads when classes, class subjects, students or users change.
 */
#include "ui/structure/my_classes.h"

#include "core/clock.h"
#include "core/session.h"
#include "core/store.h"
#include "structure/classes.h"
#include "structure/context.h"

namespace moranda::ui {

namespace {

Response myClassesScreen(Exchange& exchange)
{
    ReadTx reader(exchange.app.store());
    auto context = periodContext(reader, exchange.app.localEntries(), exchange.app.clock().today());
    // When no year exists, the page shows only its empty state.
    Json data = { { "empty", true } };
    if (context.year) {
        // The list is built for the session's actor, so each user sees only their own classes.
        auto mine = myClasses(reader, exchange.app.session().actor(), context.year->id);
        Json classes = Json::array();
        for (const auto& item : mine.classes) {
            classes.push_back({ { "id", item.schoolClass.id }, { "name", item.schoolClass.name }, { "cycle", item.cycleText },
                { "badge", item.mainTeacherBadge }, { "students", item.studentCountText }, { "subjects", item.subjectsText } });
        }
        data = { { "heading", mine.heading }, { "classes", classes }, { "empty", classes.empty() },
            { "classCount", std::to_string(mine.classes.size()) }, { "classesCaption", mine.classesCaption },
            { "studentTotal", std::to_string(mine.studentTotal) }, { "subjects", mine.subjectsFigure },
            { "grades", mine.gradesLink }, { "attendance", mine.attendanceLink } };
    }
    data["live"] = liveRegion(exchange.request, "mes-classes", { "classes", "classSubjects", "students", "users" });
    // showContext puts the year and period selectors in the top bar, so choosing another year
    // redraws this list for that year.
    return exchange.page(Page { .title = "Mes classes", .view = "structure/my_classes", .data = data, .showContext = true });
}

}

void addMyClassesRoutes(Router& router)
{
    router.get("/mes-classes", { "my_classes.view" }, myClassesScreen);
}

}
