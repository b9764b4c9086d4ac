/*
 * Matches request paths against a table of routes kept in the order they were added, and checks
 * each route's declared access at the moment it is added. add validates the pairing of gate and
 * access and every permission key before storing the route. get and post are shorthands that add
 * application routes. match returns the first route whose method and pattern fit, and fills in the
 * named parts.
 */
#include "ui/router.h"

#include "core/permissions.h"

#include <algorithm>
#include <stdexcept>

namespace moranda::ui {

namespace {

// Skips the first character, taken to be the leading slash, and drops empty parts, so
// "/eleves/42/" and "/eleves//42" both give ["eleves","42"] and "/" gives no parts.
std::vector<std::string> segments(const std::string& path)
{
    std::vector<std::string> out;
    std::size_t start = 1;
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        if (end > start)
            out.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

bool matches(const std::string& pattern, const std::string& path, std::map<std::string, std::string>& params)
{
    auto want = segments(pattern);
    auto have = segments(path);
    std::map<std::string, std::string> found;
    for (std::size_t i = 0; i < want.size(); ++i) {
        if (want[i] == "*") {
            params = std::move(found);
            return true;
        }
        if (i >= have.size())
            return false;
        if (want[i].starts_with(':'))
            found[want[i].substr(1)] = have[i];
        else if (want[i] != have[i])
            return false;
    }
    if (want.size() != have.size())
        return false;
    params = std::move(found);
    return true;
}

}

Access Access::everyLoggedInUser()
{
    Access access;
    access.everyUser = true;
    return access;
}

void Router::add(Route route)
{
    const auto& access = route.access;
    auto fault = [&](const std::string& what) {
        throw std::logic_error("route " + route.method + " " + route.pattern + " : " + what);
    };
    if (route.gate == Gate::Application) {
        // The equality catches both faults at once: a route with neither everyUser nor a key, and
        // a route with both.
        if (access.everyUser == !access.anyOf.empty())
            fault("déclarez ses permissions, ou kEveryUser pour tout utilisateur connecté");
    } else if (access.everyUser || !access.anyOf.empty()) {
        fault("l'installation et la connexion n'ont pas de permission, leur étape en tient lieu");
    }
    const auto& keys = permissionKeys();
    for (const auto& key : access.anyOf) {
        if (std::find(keys.begin(), keys.end(), key) == keys.end())
            fault("permission inconnue « " + key + " »");
    }
    m_routes.push_back(std::move(route));
}

void Router::get(std::string pattern, Access access, std::function<Response(Exchange&)> handler)
{
    add({ "GET", std::move(pattern), Gate::Application, std::move(access), std::move(handler), {} });
}

void Router::post(std::string pattern, Access access, std::function<Response(Exchange&)> handler)
{
    add({ "POST", std::move(pattern), Gate::Application, std::move(access), std::move(handler), {} });
}

// Routes are tried in the order they were added and the first fit wins, so the order of
// registration in applicationRoutes decides between overlapping patterns.
const Route* Router::match(
    const std::string& method, const std::string& path, std::map<std::string, std::string>& params) const
{
    for (const auto& route : m_routes) {
        if (route.method == method && matches(route.pattern, path, params))
            return &route;
    }
    return nullptr;
}

bool Router::knows(const std::string& path) const
{
    std::map<std::string, std::string> params;
    for (const auto& route : m_routes) {
        if (matches(route.pattern, path, params))
            return true;
    }
    return false;
}

}
