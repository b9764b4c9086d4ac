#pragma once

// The route table: French paths of the navigation, each with its gate, the permissions that open it and
// its handler. Every screen file adds its routes through one function listed in routes.cpp.

#include "ui/http.h"

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

namespace moranda::ui {

class Exchange;

// Where a route stands in the start-up sequence: the set-up wizard (only without a school), the login
// (a school, nobody logged in), or the application (a logged-in user holding one of `anyOf`, when given).
enum class Gate { Setup, Login, Application };

// Who may open a route of the application: a user holding any of the permissions, or every logged-in user when
// the route says so (its handler then decides what each user may do there). A route of the application that
// declares neither is refused when the table is built, so no route is open by omission; the routes of the
// set-up wizard and of the login declare nothing, their gate being their rule.
struct Access {
    std::vector<std::string> anyOf;
    bool everyUser = false;

    Access() = default;
    Access(std::initializer_list<std::string> keys)
        : anyOf(keys)
    {
    }
    Access(std::vector<std::string> keys)
        : anyOf(std::move(keys))
    {
    }
    static Access everyLoggedInUser();
};

inline const Access kEveryUser = Access::everyLoggedInUser();

struct Route {
    std::string method;
    // "/eleves/:id" names a part; a final "*" takes the rest of the path.
    std::string pattern;
    Gate gate = Gate::Application;
    Access access;
    std::function<Response(Exchange&)> handler;
    // Where a user without the permissions goes instead of the landing path of their role.
    std::string otherwise;
    // Answers while the session is locked (unlocking, changing user).
    bool whileLocked = false;
};

class Router {
public:
    // Raises std::logic_error for a route whose access is not declared as above or names an unknown permission.
    void add(Route route);
    void get(std::string pattern, Access access, std::function<Response(Exchange&)> handler);
    void post(std::string pattern, Access access, std::function<Response(Exchange&)> handler);

    // The route for a method and path, with the values of its named parts; none when no route matches.
    const Route* match(const std::string& method, const std::string& path,
        std::map<std::string, std::string>& params) const;
    // Whether some route answers this path with any method.
    bool knows(const std::string& path) const;
    // Every route, in the order they are tried.
    const std::vector<Route>& routes() const { return m_routes; }

private:
    std::vector<Route> m_routes;
};

// Every route of the application.
Router applicationRoutes();

}
