/*
 * Builds the full route table. Each screen file registers its routes, then this function adds a
 * few redirects, one "coming" page per entry of the Screen list, and finally the student routes.
 * Order matters because Router::match takes the first fit. Every add checks access, so an unknown
 * permission key in the list below stops the table from being built. applicationFrame supplies the
 * page renderer, the not-found and error screens, and a lock screen that keeps the path to return
 * to.
 */
#include "ui/router.h"

#include "ui/assessment/assessment_screens.h"
#include "ui/assessment/report_cards.h"
#include "ui/audit/audit_screens.h"
#include "ui/finance/dashboard.h"
#include "ui/messaging/messages.h"
#include "ui/schoollife/attendance_screens.h"
#include "ui/session/session_screens.h"
#include "ui/settings/backup_section.h"
#include "ui/settings/classes_section.h"
#include "ui/settings/fees_section.h"
#include "ui/settings/grading_section.h"
#include "ui/settings/identity_section.h"
#include "ui/settings/settings.h"
#include "ui/settings/sync_state.h"
#include "ui/settings/sync_messages.h"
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

// The screens of the navigation this version does not have yet, with their guards: once the guard lets the
// user through, the page says the screen is coming rather than leaving them on a dead end.
struct Screen {
    const char* path;
    const char* title;
    std::vector<std::string> anyOf;
    // Left empty for most screens; the three finance screens send users without finance.view to
    // /finances/depenses.
    const char* otherwise = "";
};

const std::vector<Screen>& screens()
{
    // Built on the first call and shared by every later call.
    static const std::vector<Screen> list {
        { "/eleves/badges", "Badges", { "badges.generate" } },
        { "/notes/appreciations", "Appréciations", { "appreciations.edit" } },
        { "/notes/palmares", "Palmarès", { "ranking.view" } },
        { "/notes/rattrapages", "Rattrapages", { "catchup.manage", "grades.view_all", "grades.enter_own" } },
        { "/finances", "Situation des paiements", { "finance.view" }, "/finances/depenses" },
        { "/finances/journal", "Journal de caisse", { "finance.view" }, "/finances/depenses" },
        { "/finances/en-ligne", "Paiements en ligne", { "finance.view" }, "/finances/depenses" },
        { "/finances/depenses", "Dépenses", { "expenses.view" } },
        { "/paie", "Paie", { "payroll.view", "payroll.view_own" } },
        { "/discipline", "Manquements", { "discipline.view_all", "discipline.report" } },
        { "/discipline/reglement", "Règlement intérieur", { "discipline.view_all", "discipline.report" } },
        { "/presences/fin-de-cours", "Fin de cours", { "lesson_reports.create" } },
        { "/presences/rapports", "Rapports journaliers", { "lesson_reports.view_all", "lesson_reports.create" } },
        { "/presences/pointage", "Pointage des enseignants", { "staff_attendance.view" } },
        { "/presences/autorisations", "Autorisations d'absence",
            { "absence_requests.manage", "absence_requests.request_own", "absence_requests.decide" } },
    };
    return list;
}

// The roll call of the day, else the first attendance page the role may open.
Response attendanceSection(Exchange& exchange)
{
    // The checks run in this order, so a user holding several keys lands on the roll call first.
    // Under the route's access list, a user who fails the first three checks holds
    // absence_requests.request_own, which explains the final redirect.
    if (exchange.can("attendance.view"))
        return rollCallScreen(exchange);
    if (exchange.can("staff_attendance.view"))
        return Response::redirect("/presences/pointage");
    if (exchange.can("lesson_reports.create"))
        return Response::redirect("/presences/fin-de-cours");
    return Response::redirect("/presences/autorisations");
}

}

Frame applicationFrame()
{
    return { renderDocument, notFoundScreen, errorScreen,
        [](Exchange& exchange, const std::string& returnTo) { return lockScreen(exchange, { .returnTo = returnTo }); } };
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
    addFeesRoutes(router);
    addGradingRoutes(router);
    addUsersRoutes(router);
    addSyncStateRoutes(router);
    addSyncRoutes(router);
    addSyncMessagesRoutes(router);
    addBackupRoutes(router);
    addSetupRoutes(router);
    addJoinRoutes(router);
    addMyClassesRoutes(router);
    addDashboardRoutes(router);
    addMessagesRoutes(router);
    addAttendanceRoutes(router);
    addGradeEntryRoutes(router);
    addFollowUpRoutes(router);
    addReportCardRoutes(router);
    // Only the GET of /presences is declared here. Its POST, added by addAttendanceRoutes, is
    // matched separately by method and needs attendance.edit.
    router.get("/presences",
        { "attendance.view", "staff_attendance.view", "lesson_reports.create", "absence_requests.request_own" },
        attendanceSection);
    // A login-gate route must declare no access, hence the empty braces; add would reject a
    // permission here.
    router.add({ "GET", "/bienvenue", Gate::Login, {}, [](Exchange&) { return Response::redirect("/connexion"); } });
    router.get("/finances/sms", { "sms.send" }, [](Exchange&) { return Response::redirect("/messages"); });
    for (const auto& screen : screens()) {
        std::string title = screen.title;
        // Each screen becomes a GET application route whose handler shows comingScreen with the
        // screen's title, which the lambda holds by value as a std::string.
        router.add({ "GET", screen.path, Gate::Application, screen.anyOf,
            [title](Exchange& exchange) { return comingScreen(exchange, title); }, screen.otherwise });
    }
    // After the screens above, so that "/eleves/badges" is not read as a student's id.
    addStudentRoutes(router);
    return router;
}

}
