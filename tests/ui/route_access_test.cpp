// Who may open what: every route of the application answered for every role, against the permission grid,
// and the history of a record read under the rights of the record itself.

#include "core/permissions.h"
#include "core/store.h"
#include "tests/ui/workstation.h"

#include <gtest/gtest.h>

#include <map>

using namespace moranda;

namespace {

const char* kRefused = "Vous n'avez pas les droits pour cette action.";

// One workstation of a school with a member of every role, a teacher holding one class, and a student in that
// class and another outside it.
class SchoolOfEveryRole : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        school = new support::TestWorkstation();
        app = school->app.get();
        Context context = school->founder();
        {
            ReadTx reader(app->store());
            auto classes = reader.select(Query { "classes" });
            ASSERT_GE(classes.size(), 2u);
            teacherClass = classes[0]["id"];
            otherClass = classes[1]["id"];
        }
        updateRecord(context, "classes", teacherClass, { { "mainTeacherId", "u-enseignant" } });
        for (const auto& [id, classId] : { std::pair { "eleve-a", teacherClass }, std::pair { "eleve-b", otherClass } })
            saveRecord(context, "students",
                Json { { "id", id }, { "matricule", std::string("LSM-") + id }, { "lastName", "CAMARA" },
                    { "firstName", "Fanta" }, { "sex", "F" }, { "birthDate", "2010-04-02" }, { "classId", classId },
                    { "status", "inscrit" }, { "address", "Dixinn, Conakry" }, { "guardianPhone", "+224622451890" } },
                { AuditDescription { "student.create", "student", id, "Inscription de CAMARA Fanta" } });
    }

    static void TearDownTestSuite()
    {
        app = nullptr;
        delete school;
    }

    static void logIn(const std::string& login) { school->logIn(login); }

    // The member of the role, logged in and unlocked, whatever the last request did to the session.
    static void actAs(std::string_view role)
    {
        const auto& user = app->session().user();
        if (!user || user->role.text() != role || app->session().locked())
            logIn(std::string(role));
    }

    static ui::Request makeRequest(const std::string& method, const std::string& path, bool htmx = false,
        std::multimap<std::string, std::string> form = {})
    {
        ui::Request request;
        request.method = method;
        request.target = path;
        auto question = path.find('?');
        request.path = path.substr(0, question);
        if (question != std::string::npos) {
            auto pair = path.substr(question + 1);
            auto equals = pair.find('=');
            request.query.emplace(pair.substr(0, equals), equals == std::string::npos ? std::string() : pair.substr(equals + 1));
        }
        // Asked from a page of its own, so that a handler's refusal, which returns there, is never taken for
        // the gate's, which leads elsewhere.
        request.headers["host"] = "127.0.0.1:8080";
        request.headers["referer"] = "http://127.0.0.1:8080/page-precedente";
        if (htmx)
            request.headers["hx-request"] = "true";
        request.form = std::move(form);
        return request;
    }

    static ui::Response ask(const std::string& method, const std::string& path, bool htmx = false,
        std::multimap<std::string, std::string> form = {})
    {
        return app->handle(makeRequest(method, path, htmx, std::move(form)));
    }

    static std::string header(const ui::Response& response, const std::string& name)
    {
        for (const auto& [key, value] : response.headers)
            if (key == name)
                return value;
        return {};
    }

    static inline support::TestWorkstation* school = nullptr;
    static inline ui::App* app = nullptr;
    static inline std::string teacherClass;
    static inline std::string otherClass;
};

// A path the route answers: every named part takes the same made-up value, which the gate never looks at.
std::string pathOf(const std::string& pattern)
{
    std::string out;
    std::size_t start = 1;
    while (start <= pattern.size()) {
        auto end = pattern.find('/', start);
        if (end == std::string::npos)
            end = pattern.size();
        auto part = pattern.substr(start, end - start);
        out += "/" + (part.starts_with(':') ? std::string("inconnu") : part == "*" ? std::string("partout") : part);
        start = end + 1;
    }
    return out.empty() ? "/" : out;
}

}

// A route the role may not open answers as the gate refuses: a page leads silently to the route's other
// place or the role's landing page, an action is refused with the message as a notice. Every route the grid
// opens to the role is answered by its own handler.
TEST_F(SchoolOfEveryRole, EveryRouteAnswersEveryRoleAsThePermissionGridSays)
{
    auto router = ui::applicationRoutes();
    ASSERT_GT(router.routes().size(), 50u);
    int refusedSeen = 0, allowedSeen = 0;
    for (const auto& role : roles()) {
        for (const auto& route : router.routes()) {
            auto path = pathOf(route.pattern);
            std::map<std::string, std::string> params;
            ASSERT_EQ(router.match(route.method, path, params), &route)
                << route.method << " " << route.pattern << " is answered by another route";
            actAs(role.key);
            bool post = route.method == "POST";
            auto response = ask(route.method, path, post);
            std::string where = std::string(role.key) + " " + route.method + " " + path;

            if (route.gate != ui::Gate::Application) {
                // The set-up wizard and the login are behind their own gate: a logged-in member is sent home.
                EXPECT_EQ(response.status, 303) << where;
                EXPECT_EQ(header(response, "Location"), landingPath(role.key)) << where;
                continue;
            }
            bool allowed = route.access.everyUser || hasAnyPermission(role.key, route.access.anyOf);
            std::string home = route.otherwise.empty() ? std::string(landingPath(role.key)) : route.otherwise;
            bool looksRefused = false;
            if (post)
                looksRefused = response.status == 422 && response.body == kRefused
                    && header(response, "HX-Trigger").find(kRefused) != std::string::npos;
            else
                looksRefused = response.status == 303 && header(response, "Location") == home;
            if (!allowed) {
                ++refusedSeen;
                EXPECT_TRUE(looksRefused) << where << " → " << response.status << " " << header(response, "Location");
                continue;
            }
            ++allowedSeen;
            if (!looksRefused)
                continue;
            // The handler may answer the same by itself (the attendance section sends a supervisor to his
            // landing page; a section refuses an edit to a reader): then it must be its answer, not the gate's.
            actAs(role.key);
            auto asked = makeRequest(route.method, path, post);
            ui::Exchange exchange(*app, asked);
            exchange.params = params;
            std::string own;
            try {
                auto direct = route.handler(exchange);
                own = std::to_string(direct.status) + " " + header(direct, "Location");
            } catch (const UserError& error) {
                own = std::string("422 ") + error.what();
            }
            std::string answered = post ? "422 " + response.body : "303 " + header(response, "Location");
            EXPECT_EQ(answered, own) << where << " is allowed by the grid but was refused";
        }
    }
    EXPECT_GT(refusedSeen, 100);
    EXPECT_GT(allowedSeen, 100);
}

TEST_F(SchoolOfEveryRole, ARouteWithoutDeclaredAccessIsRefusedWhenTheTableIsBuilt)
{
    auto handler = [](ui::Exchange&) { return ui::Response::text(200, "ouvert"); };
    struct Case {
        ui::Route route;
        std::string fault;
    };
    const Case cases[] = {
        { { "GET", "/ouvert", ui::Gate::Application, {}, handler },
            "route GET /ouvert : déclarez ses permissions, ou kEveryUser pour tout utilisateur connecté" },
        { { "GET", "/faute", ui::Gate::Application, { "students.veiw" }, handler },
            "route GET /faute : permission inconnue « students.veiw »" },
        { { "POST", "/installation/x", ui::Gate::Setup, ui::kEveryUser, handler },
            "route POST /installation/x : l'installation et la connexion n'ont pas de permission, leur étape en "
            "tient lieu" },
        { { "GET", "/connexion/x", ui::Gate::Login, { "students.view" }, handler },
            "route GET /connexion/x : l'installation et la connexion n'ont pas de permission, leur étape en tient "
            "lieu" },
    };
    for (const auto& c : cases) {
        ui::Router router;
        try {
            router.add(c.route);
            ADD_FAILURE() << c.route.pattern << " was added";
        } catch (const std::logic_error& error) {
            EXPECT_EQ(std::string(error.what()), c.fault);
        }
        EXPECT_TRUE(router.routes().empty()) << c.route.pattern;
    }
}

// A record's history says what its page says, to whom its page says it.
TEST_F(SchoolOfEveryRole, TheHistoryOfARecordFollowsTheRightsOfTheRecord)
{
    struct Case {
        const char* role;
        std::string path;
        int status;
        std::string location;
    };
    const Case cases[] = {
        // A teacher reads the students of his class, not the others, and no staff record.
        { "enseignant", "/eleves/eleve-a?onglet=informations", 200, "" },
        { "enseignant", "/historique/students/eleve-a", 200, "" },
        { "enseignant", "/eleves/eleve-b?onglet=informations", 403, "" },
        { "enseignant", "/historique/students/eleve-b", 403, "" },
        { "enseignant", "/historique/users/u-comptable", 303, "/mes-classes" },
        { "enseignant", "/historique/classes/" + teacherClass, 303, "/mes-classes" },
        // The secretary sees every student and the classes, but not the staff records.
        { "secretaire", "/historique/students/eleve-b", 200, "" },
        { "secretaire", "/historique/classes/" + otherClass, 200, "" },
        { "secretaire", "/historique/users/u-comptable", 303, "/" },
        { "directeur", "/historique/users/u-comptable", 200, "" },
        // An id is read in the table the address names only: a student is no class, a class no staff member.
        { "directeur", "/historique/classes/eleve-a", 404, "" },
        { "directeur", "/historique/users/" + teacherClass, 404, "" },
        { "directeur", "/historique/students/u-comptable", 404, "" },
        { "directeur", "/historique/payments/eleve-a", 404, "" },
    };
    for (const auto& c : cases) {
        actAs(c.role);
        auto response = ask("GET", c.path);
        EXPECT_EQ(response.status, c.status) << c.role << " " << c.path;
        EXPECT_EQ(header(response, "Location"), c.location) << c.role << " " << c.path;
        bool readable = response.body.find("Dixinn, Conakry") != std::string::npos
            || response.body.find("Inscription de CAMARA Fanta") != std::string::npos;
        EXPECT_EQ(readable, c.status == 200 && c.path.find("eleve-") != std::string::npos) << c.role << " " << c.path;
    }
}

// A forged action gets the refusal as a notice, from a piece of a screen as from a whole page.
TEST_F(SchoolOfEveryRole, ARefusedActionCarriesItsMessageAsANotice)
{
    actAs("enseignant");
    auto fromPiece = ask("POST", "/historique/students/eleve-a/restaurer", true,
        { { "champ", "address" }, { "valeur", "\"Kaloum, Conakry\"" } });
    EXPECT_EQ(fromPiece.status, 422);
    EXPECT_EQ(fromPiece.body, "Seuls le directeur et l’admin peuvent restaurer une valeur.");
    EXPECT_EQ(header(fromPiece, "HX-Trigger"),
        R"({"moranda:notices":{"list":[{"duration":"6000","message":"Seuls le directeur et l\u2019admin )"
        R"(peuvent restaurer une valeur.","tone":"danger"}]}})");

    app->takeNotices();
    auto fromPage = ask("POST", "/parametres/utilisateurs/nouveau");
    EXPECT_EQ(fromPage.status, 303);
    auto notices = app->takeNotices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].message, kRefused);
    EXPECT_EQ(storedText(notices[0].tone), "danger");
}
