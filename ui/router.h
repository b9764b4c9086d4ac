#pragma once

// The route table: French paths of the navigation, each with its gate, the permissions that open it and
// its handler. Every screen file adds its routes through one function listed in routes.cpp.

#include "ui/http.h"

#include <functional>
#include <string>
#include <vector>

namespace moranda::ui {

class Exchange;

// Where a route stands in the start-up sequence: the set-up wizard (only without a school), the login
// (a school, nobody logged in), or the application (a logged-in user holding one of `anyOf`, when given).
enum class Gate { Setup, Login, Application };

struct Route {
    std::string method;
    // "/eleves/:id" names a part; a final "*" takes the rest of the path.
    std::string pattern;
    Gate gate = Gate::Application;
    std::vector<std::string> anyOf;
    std::function<Response(Exchange&)> handler;
    // Where a user without the permissions goes instead of the landing path of their role.
    std::string otherwise;
    // Answers while the session is locked (unlocking, changing user).
    bool whileLocked = false;
};

class Router {
public:
    void add(Route route);
    void get(std::string pattern, std::vector<std::string> anyOf, std::function<Response(Exchange&)> handler);
    void post(std::string pattern, std::vector<std::string> anyOf, std::function<Response(Exchange&)> handler);

    // The route for a method and path, with the values of its named parts; none when no route matches.
    const Route* match(const std::string& method, const std::string& path,
        std::map<std::string, std::string>& params) const;
    // Whether some route answers this path with any method.
    bool knows(const std::string& path) const;

private:
    std::vector<Route> m_routes;
};

// Every route of the application.
Router applicationRoutes();

}
