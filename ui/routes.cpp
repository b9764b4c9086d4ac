#include "ui/router.h"

#include "ui/audit/audit_screens.h"
#include "ui/session/session_screens.h"
#include "ui/settings/classes_section.h"
#include "ui/settings/identity_section.h"
#include "ui/settings/settings.h"
#include "ui/settings/sync_state.h"
#include "ui/settings/sync_section.h"
#include "ui/settings/users_section.h"
#include "ui/settings/year_section.h"
#include "ui/shell/shell.h"
#include "ui/structure/my_classes.h"
#include "ui/structure/setup_screens.h"
#include "ui/students/student_screens.h"
#include "ui/sync/join_screen.h"

namespace moranda::ui {

namespace {

// The screens of the navigation with their guards. A screen not yet in this version answers with the
// not-found screen once its guard lets the user through.
struct Screen {
    const char* path;
    std::vector<std::string> anyOf;
    const char* otherwise = "";
};

const std::vector<Screen>& screens()
{
    static const std::vector<Screen> list {
        { "/", { "dashboard.view" } },
        { "/eleves/badges", { "badges.generate" } },
        { "/notes", { "grades.view_all", "grades.enter_own" } },
        { "/notes/saisie", { "grades.enter_own", "grades.enter_all" } },
        { "/notes/appreciations", { "appreciations.edit" } },
        { "/notes/bulletins", { "bulletins.generate", "bulletins.view" } },
        { "/notes/bulletins/verifier", { "bulletins.generate" } },
        { "/notes/palmares", { "ranking.view" } },
        { "/notes/rattrapages", { "catchup.manage", "grades.view_all", "grades.enter_own" } },
        { "/finances", { "finance.view" }, "/finances/depenses" },
        { "/finances/journal", { "finance.view" }, "/finances/depenses" },
        { "/finances/en-ligne", { "finance.view" }, "/finances/depenses" },
        { "/finances/depenses", { "expenses.view" } },
        { "/paie", { "payroll.view", "payroll.view_own" } },
        { "/discipline", { "discipline.view_all", "discipline.report" } },
        { "/discipline/reglement", { "discipline.view_all", "discipline.report" } },
        { "/messages", { "sms.send" } },
        { "/presences/fin-de-cours", { "lesson_reports.create" } },
        { "/presences/rapports", { "lesson_reports.view_all", "lesson_reports.create" } },
        { "/presences/pointage", { "staff_attendance.view" } },
        { "/presences/autorisations",
            { "absence_requests.manage", "absence_requests.request_own", "absence_requests.decide" } },
    };
    return list;
}

// The roll call of the day, else the first attendance page the role may open.
Response attendanceSection(Exchange& exchange)
{
    if (exchange.can("attendance.view"))
        return notFoundScreen(exchange);
    if (exchange.can("staff_attendance.view"))
        return Response::redirect("/presences/pointage");
    if (exchange.can("lesson_reports.create"))
        return Response::redirect("/presences/fin-de-cours");
    return Response::redirect("/presences/autorisations");
}

}

Router applicationRoutes()
{
    Router router;
    addShellRoutes(router);
    addSessionRoutes(router);
    addSettingsRoutes(router);
    addHistoryRoutes(router);
    addIdentityRoutes(router);
    addYearRoutes(router);
    addClassesRoutes(router);
    addUsersRoutes(router);
    addSyncStateRoutes(router);
    addSyncRoutes(router);
    addSetupRoutes(router);
    addJoinRoutes(router);
    addMyClassesRoutes(router);
    router.get("/presences",
        { "attendance.view", "staff_attendance.view", "lesson_reports.create", "absence_requests.request_own" },
        attendanceSection);
    router.add({ "GET", "/bienvenue", Gate::Login, {}, [](Exchange&) { return Response::redirect("/connexion"); } });
    router.get("/finances/sms", { "sms.send" }, [](Exchange&) { return Response::redirect("/messages"); });
    for (const auto& screen : screens())
        router.add({ "GET", screen.path, Gate::Application, screen.anyOf, notFoundScreen, screen.otherwise });
    // After the screens above, so that "/eleves/badges" is not read as a student's id.
    addStudentRoutes(router);
    return router;
}

}
