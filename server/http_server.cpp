#include "server/http_server.h"

#include "core/outside_json.h"
#include "server/change_signal.h"
#include "server/key_guard.h"
#include "server/schools.h"
#include "server/sync_service.h"
#include "server/version.h"

#include <httplib.h>

#include <charconv>
#include <iostream>
#include <thread>

namespace moranda::server {

namespace {

    constexpr std::size_t kMaxBody = 16 * 1024 * 1024;
    // Each open request holds one thread, and a watch holds its thread for the whole wait (without touching
    // the database): a few hundred workstations watching at once must fit, with room left for their pushes
    // and pulls. An idle thread costs its stack's address space, not memory.
    constexpr std::size_t kThreads = 512;
    // The delay of every answer to an address that has sent several wrong keys.
    constexpr auto kRefusalDelay = std::chrono::seconds(1);

    void answer(httplib::Response& response, int status, const Json& body)
    {
        response.status = status;
        response.set_content(body.dump(), "application/json; charset=utf-8");
    }

    void refuse(httplib::Response& response, int status, const std::string& message)
    {
        answer(response, status, { { "error", message } });
    }

    // A non-negative whole number from the query; `fallback` when the key is absent.
    std::int64_t queryNumber(const httplib::Request& request, const char* name, std::int64_t fallback)
    {
        if (!request.has_param(name))
            return fallback;
        std::string text = request.get_param_value(name);
        std::int64_t value = 0;
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (error != std::errc() || end != text.data() + text.size() || value < 0)
            throw BadRequest(std::string("« ") + name + " » doit être un nombre entier positif.");
        return value;
    }

    Json parseBody(const httplib::Request& request)
    {
        if (request.body.empty())
            return Json::object();
        if (nestsDeeperThan(request.body, kMaxJsonDepth))
            throw BadRequest("le corps imbrique plus de " + std::to_string(kMaxJsonDepth)
                + " niveaux de listes ou d'objets ; aucune modification n'a été enregistrée.");
        Json body = parseOutsideJson(request.body);
        if (body.is_discarded())
            throw BadRequest("le corps n'est pas un JSON valide.");
        return body;
    }

}

struct SchoolServer::Impl {
    ServerStore& store;
    ServerOptions options;
    Version minVersion;
    ChangeSignal signal;
    KeyGuard guard;
    SyncService sync;
    httplib::Server http;
    int port = 0;

    Impl(ServerStore& s, const Clock& clock, const ServerOptions& o, Version min)
        : store(s)
        , options(o)
        , minVersion(min)
        , guard(clock)
        , sync(s, signal, clock, o.watchWait)
    {
    }

    bool versionAccepted(const httplib::Request& request, httplib::Response& response);
    std::optional<School> authenticate(const httplib::Request& request, httplib::Response& response);

    using Action = std::function<void(const School&, const httplib::Request&, httplib::Response&)>;
    httplib::Server::Handler route(Action action);
};

// Every request names the application's version; an older, missing or unreadable one is refused with the
// version this server wants, which the workstation shows in its update notice.
bool SchoolServer::Impl::versionAccepted(const httplib::Request& request, httplib::Response& response)
{
    auto version = parseVersion(request.get_header_value("X-Moranda-Version"));
    if (version && *version >= minVersion)
        return true;
    answer(response, 426,
        { { "error",
              "Mise à jour obligatoire : ce serveur n'accepte que Moranda " + options.minVersion + " ou plus récent." },
            { "minVersion", options.minVersion } });
    return false;
}

// The school of the request's key. The key is never logged; an address that keeps sending wrong keys is
// slowed down, then shut out (KeyGuard), before its key is even looked at.
std::optional<School> SchoolServer::Impl::authenticate(const httplib::Request& request, httplib::Response& response)
{
    const std::string& address = request.remote_addr;
    auto access = guard.check(address);
    if (access == KeyGuard::Access::Slowed) {
        std::this_thread::sleep_for(kRefusalDelay);
        access = guard.check(address);
    }
    if (access == KeyGuard::Access::Blocked) {
        answer(response, 429,
            { { "error", "Serveur : trop de tentatives, réessayez plus tard." }, { "code", "too_many_attempts" } });
        return std::nullopt;
    }
    auto school = schoolForKey(store, request.get_header_value("X-School-Key"));
    if (!school) {
        guard.refused(address);
        answer(
            response, 401, { { "error", "Clé d'établissement refusée par le serveur." }, { "code", "invalid_key" } });
    }
    return school;
}

httplib::Server::Handler SchoolServer::Impl::route(Action action)
{
    return [this, action](const httplib::Request& request, httplib::Response& response) {
        if (!versionAccepted(request, response))
            return;
        auto school = authenticate(request, response);
        if (!school)
            return;
        try {
            action(*school, request, response);
        } catch (const BadRequest& error) {
            refuse(response, 400, std::string("Requête invalide : ") + error.what());
        }
    };
}

SchoolServer::SchoolServer(ServerStore& store, const Clock& clock, const ServerOptions& options)
{
    auto minVersion = parseVersion(options.minVersion);
    if (!minVersion)
        throw std::invalid_argument("version minimale illisible : " + options.minVersion + " (attendu : X.Y.Z)");
    m_impl = std::make_unique<Impl>(store, clock, options, *minVersion);
    auto& impl = *m_impl;
    auto& http = impl.http;
    http.new_task_queue = [] { return new httplib::ThreadPool(kThreads); };
    http.set_payload_max_length(kMaxBody);

    http.Post("/api/sync/hello", impl.route([&impl](const School& school, const auto& request, auto& response) {
        if (!parseBody(request).is_object())
            throw BadRequest("le corps doit être un objet JSON.");
        answer(response, 200, impl.sync.hello(school));
    }));
    http.Post("/api/sync/push", impl.route([&impl](const School& school, const auto& request, auto& response) {
        answer(response, 200, impl.sync.push(school, parseBody(request)));
    }));
    http.Get("/api/sync/pull", impl.route([&impl](const School& school, const auto& request, auto& response) {
        PullRequest pull;
        pull.since = queryNumber(request, "since", 0);
        pull.deviceId = request.get_param_value("deviceId");
        auto own = request.get_param_value("includeOwn");
        if (own != "" && own != "0" && own != "1")
            throw BadRequest("« includeOwn » doit valoir 0 ou 1.");
        pull.includeOwn = own == "1";
        pull.maxBytes
            = static_cast<std::size_t>(queryNumber(request, "maxBytes", static_cast<std::int64_t>(pull.maxBytes)));
        response.status = 200;
        response.set_content(impl.sync.pull(school, pull), "application/json; charset=utf-8");
    }));
    http.Get("/api/sync/watch", impl.route([&impl](const School& school, const auto& request, auto& response) {
        std::int64_t since = queryNumber(request, "since", 0);
        bool changed = impl.sync.watch(school, since, request.get_param_value("deviceId"));
        answer(response, 200, { { "changed", changed } });
    }));

    // Statuses httplib sets by itself (unknown route, body too large) get a JSON body like every other answer;
    // answers our handlers already wrote pass untouched.
    http.set_error_handler([&impl](const httplib::Request& request, httplib::Response& response) {
        if (!response.body.empty())
            return;
        if (response.status == 413)
            refuse(response, 413, "Envoi trop volumineux.");
        else if (response.status == 404 && impl.versionAccepted(request, response))
            refuse(response, 404, "Adresse inconnue sur ce serveur : " + request.method + " " + request.path);
        else if (response.status == 400)
            refuse(response, 400, "Requête invalide : requête HTTP illisible.");
        else if (response.status != 426)
            refuse(response, response.status, "Erreur serveur (" + std::to_string(response.status) + ").");
    });
    http.set_exception_handler([](const httplib::Request& request, httplib::Response& response,
                                   std::exception_ptr error) {
        std::string detail = "exception inconnue";
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            detail = e.what();
        } catch (...) {
        }
        std::cerr << "Serveur : erreur sur " << request.method << " " << request.path << " : " << detail << std::endl;
        refuse(response, 500, "Erreur interne du serveur : réessayez plus tard.");
    });

    int bound = options.port == 0 ? http.bind_to_any_port(options.host)
                                  : (http.bind_to_port(options.host, options.port) ? options.port : -1);
    if (bound <= 0)
        throw std::runtime_error("impossible d'écouter sur " + options.host + ":" + std::to_string(options.port)
            + " (port déjà pris ou adresse inconnue)");
    impl.port = bound;
    store.listen([&impl](const std::string& schoolId) { impl.signal.notify(schoolId); });
}

SchoolServer::~SchoolServer()
{
    stop();
    m_impl->store.stopListening();
}

int SchoolServer::port() const { return m_impl->port; }

void SchoolServer::run() { m_impl->http.listen_after_bind(); }

void SchoolServer::stop()
{
    m_impl->signal.close();
    m_impl->http.stop();
}

}
