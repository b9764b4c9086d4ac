#include "server/http_server.h"

#include "core/outside_json.h"
#include "server/change_signal.h"
#include "server/key_guard.h"
#include "server/schools.h"
#include "server/sync_service.h"
#include "server/version.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <charconv>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <type_traits>

namespace moranda::server {

namespace {

    namespace asio = boost::asio;
    namespace beast = boost::beast;
    namespace http = beast::http;
    using tcp = asio::ip::tcp;
    using Request = http::request<http::string_body>;
    using Response = http::response<http::string_body>;
    using ErrorCode = boost::system::error_code;

    constexpr std::size_t kMaxBody = 16 * 1024 * 1024;
    // One I/O thread reads and writes every connection; the database work goes to as many threads as the
    // stores keep connections (8), so a request never waits for a connection while holding a thread. A waiting
    // watch holds neither: only its socket, a timer and its place in the change signal.
    constexpr std::size_t kDatabaseThreads = 8;
    // The delay of every answer to an address that has sent several wrong keys.
    constexpr auto kRefusalDelay = std::chrono::seconds(1);
    // How long a connection may sit between requests, and how long a request may take to arrive once begun
    // (16 MiB over a slow school link).
    constexpr auto kIdleWait = std::chrono::seconds(60);
    constexpr auto kRequestWait = std::chrono::minutes(5);
    // After refusing a body too large, what the client still sends is read and dropped for this long, so that
    // it reads the refusal instead of a reset connection.
    constexpr auto kDrainWait = std::chrono::seconds(30);

    // A query component with its %XX escapes and its '+' (a space) decoded.
    std::string decodeComponent(std::string_view text, bool plusIsSpace)
    {
        std::string out;
        out.reserve(text.size());
        for (std::size_t i = 0; i < text.size(); ++i) {
            char c = text[i];
            unsigned value = 0;
            if (c == '%' && i + 2 < text.size()
                && std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16).ptr == text.data() + i + 3) {
                out += static_cast<char>(value);
                i += 2;
            } else {
                out += plusIsSpace && c == '+' ? ' ' : c;
            }
        }
        return out;
    }

    std::string_view view(beast::string_view text) { return { text.data(), text.size() }; }

    // What a handler sees of a request: its decoded path and query, its headers and body, and its sender.
    struct Call {
        const Request& request;
        std::string method;
        std::string path;
        std::multimap<std::string, std::string> params;
        std::string address;

        Call(const Request& r, std::string remote)
            : request(r)
            , method(view(r.method_string()))
            , address(std::move(remote))
        {
            std::string_view target = view(r.target());
            auto question = target.find('?');
            path = decodeComponent(target.substr(0, question), false);
            if (question == std::string_view::npos)
                return;
            std::string_view query = target.substr(question + 1);
            while (!query.empty()) {
                auto amp = query.find('&');
                std::string_view pair = query.substr(0, amp);
                query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
                if (pair.empty())
                    continue;
                auto equal = pair.find('=');
                params.emplace(decodeComponent(pair.substr(0, equal), true),
                    equal == std::string_view::npos ? std::string() : decodeComponent(pair.substr(equal + 1), true));
            }
        }

        bool has(const char* name) const { return params.count(name) > 0; }
        std::string param(const char* name) const
        {
            auto it = params.find(name);
            return it == params.end() ? std::string() : it->second;
        }
        std::string header(const char* name) const { return std::string(view(request[name])); }
    };

    Response answer(int status, std::string body)
    {
        Response response { static_cast<http::status>(status), 11 };
        response.set(http::field::content_type, "application/json; charset=utf-8");
        response.body() = std::move(body);
        return response;
    }

    Response answer(int status, const Json& body) { return answer(status, body.dump()); }

    Response refuse(int status, const std::string& message) { return answer(status, Json { { "error", message } }); }

    // A non-negative whole number from the query; `fallback` when the key is absent.
    std::int64_t queryNumber(const Call& call, const char* name, std::int64_t fallback)
    {
        if (!call.has(name))
            return fallback;
        std::string text = call.param(name);
        std::int64_t value = 0;
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (error != std::errc() || end != text.data() + text.size() || value < 0)
            throw BadRequest(std::string("« ") + name + " » doit être un nombre entier positif.");
        return value;
    }

    Json parseBody(const std::string& text)
    {
        if (text.empty())
            return Json::object();
        if (nestsDeeperThan(text, kMaxJsonDepth))
            throw BadRequest("le corps imbrique plus de " + std::to_string(kMaxJsonDepth)
                + " niveaux de listes ou d'objets ; aucune modification n'a été enregistrée.");
        Json body = parseOutsideJson(text);
        if (body.is_discarded())
            throw BadRequest("le corps n'est pas un JSON valide.");
        return body;
    }

    bool isHttpError(const ErrorCode& error)
    {
        return error.category() == make_error_code(http::error::bad_target).category();
    }

}

struct SchoolServer::Impl {
    using Action = std::function<asio::awaitable<Response>(const School&, const Call&)>;

    ServerStore& store;
    ServerOptions options;
    Version minVersion;
    ChangeSignal signal;
    KeyGuard guard;
    SyncService sync;
    std::map<std::pair<std::string, std::string>, Action> routes;
    asio::io_context io;
    tcp::acceptor acceptor { io };
    asio::thread_pool database { kDatabaseThreads };
    int port = 0;
    // Touched on the I/O thread only: whether the server is stopping, and the connections waiting for their
    // next request, which a stop closes.
    bool stopping = false;
    std::set<beast::tcp_stream*> idle;

    Impl(ServerStore& s, const Clock& clock, const ServerOptions& o, Version min)
        : store(s)
        , options(o)
        , minVersion(min)
        , guard(clock)
        , sync(s, signal, clock)
    {
    }

    // Runs `work` on a database thread; the calling coroutine resumes on its own thread with the result, or
    // with the exception `work` threw.
    template <class Work> asio::awaitable<std::invoke_result_t<Work&>> onDatabase(Work work)
    {
        using Result = std::invoke_result_t<Work&>;
        co_return co_await asio::co_spawn(
            database, [&work]() -> asio::awaitable<Result> { co_return work(); }, asio::use_awaitable);
    }

    void listen();
    asio::awaitable<void> acceptLoop();
    asio::awaitable<void> session(tcp::socket socket);
    asio::awaitable<Response> handle(const Request& request, const std::string& address);
    std::optional<Response> versionRefusal(const Call& call) const;
    asio::awaitable<std::optional<School>> authenticate(const Call& call, Response& refusal);
    asio::awaitable<bool> watch(const School& school, std::int64_t since, const std::string& deviceId);
    void shutDown();
};

// Every request names the application's version; an older, missing or unreadable one is refused with the
// version this server wants, which the workstation shows in its update notice.
std::optional<Response> SchoolServer::Impl::versionRefusal(const Call& call) const
{
    auto version = parseVersion(call.header("X-Moranda-Version"));
    if (version && *version >= minVersion)
        return std::nullopt;
    return answer(426,
        Json { { "error",
                   "Mise à jour obligatoire : ce serveur n'accepte que Moranda " + options.minVersion
                       + " ou plus récent." },
            { "minVersion", options.minVersion } });
}

// The school of the request's key. The key is never logged; an address that keeps sending wrong keys is
// slowed down, then shut out (KeyGuard), before its key is even looked at.
asio::awaitable<std::optional<School>> SchoolServer::Impl::authenticate(const Call& call, Response& refusal)
{
    auto access = guard.check(call.address);
    if (access == KeyGuard::Access::Slowed) {
        asio::steady_timer delay(co_await asio::this_coro::executor, kRefusalDelay);
        co_await delay.async_wait(asio::use_awaitable);
        access = guard.check(call.address);
    }
    if (access == KeyGuard::Access::Blocked) {
        refusal = answer(429,
            Json { { "error", "Serveur : trop de tentatives, réessayez plus tard." }, { "code", "too_many_attempts" } });
        co_return std::nullopt;
    }
    std::string key = call.header("X-School-Key");
    auto school = co_await onDatabase([this, &key] { return schoolForKey(store, key); });
    if (!school) {
        guard.refused(call.address);
        refusal = answer(
            401, Json { { "error", "Clé d'établissement refusée par le serveur." }, { "code", "invalid_key" } });
    }
    co_return school;
}

// True as soon as a row newer than `since` written by another workstation exists; false when the wait ends
// first or the server stops. Between two looks at the database the watch holds only a timer, which the
// school's change signal cancels.
asio::awaitable<bool> SchoolServer::Impl::watch(const School& school, std::int64_t since, const std::string& deviceId)
{
    auto look = [&] { return onDatabase([&] { return sync.newerElsewhere(school, since, deviceId); }); };
    auto timer = std::make_shared<asio::steady_timer>(
        co_await asio::this_coro::executor, std::chrono::steady_clock::now() + options.watchWait);
    // The generation is read before the database, so a push committed in between still wakes the wait.
    auto seen = signal.generation(school.id);
    if (co_await look())
        co_return true;
    for (;;) {
        auto ticket = signal.wakeWhenPast(
            school.id, seen, [timer] { asio::post(timer->get_executor(), [timer] { timer->cancel(); }); });
        ErrorCode ended;
        co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ended));
        signal.forget(school.id, ticket);
        if (ended != asio::error::operation_aborted || signal.closed())
            co_return false;
        seen = signal.generation(school.id);
        if (co_await look())
            co_return true;
    }
}

asio::awaitable<Response> SchoolServer::Impl::handle(const Request& request, const std::string& address)
{
    Call call(request, address);
    try {
        auto route = routes.find({ call.method, call.path });
        if (auto refusal = versionRefusal(call))
            co_return std::move(*refusal);
        if (route == routes.end())
            co_return refuse(404, "Adresse inconnue sur ce serveur : " + call.method + " " + call.path);
        Response refusal;
        auto school = co_await authenticate(call, refusal);
        if (!school)
            co_return refusal;
        try {
            co_return co_await route->second(*school, call);
        } catch (const BadRequest& error) {
            co_return refuse(400, std::string("Requête invalide : ") + error.what());
        }
    } catch (const std::exception& error) {
        std::cerr << "Serveur : erreur sur " << call.method << " " << call.path << " : " << error.what() << std::endl;
    }
    co_return refuse(500, "Erreur interne du serveur : réessayez plus tard.");
}

// One connection: requests read one after the other, each answered before the next is read.
asio::awaitable<void> SchoolServer::Impl::session(tcp::socket socket)
{
    ErrorCode error;
    auto remote = socket.remote_endpoint(error);
    std::string address = error ? std::string() : remote.address().to_string();
    beast::tcp_stream stream(std::move(socket));
    beast::flat_buffer buffer;
    while (!stopping) {
        http::request_parser<http::string_body> parser;
        parser.body_limit(kMaxBody);
        stream.expires_after(kIdleWait);
        idle.insert(&stream);
        co_await http::async_read_header(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, error));
        idle.erase(&stream);
        if (!error) {
            stream.expires_after(kRequestWait);
            co_await http::async_read(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, error));
        }
        if (error == http::error::body_limit) {
            Response tooLarge = refuse(413, "Envoi trop volumineux.");
            tooLarge.keep_alive(false);
            tooLarge.prepare_payload();
            co_await http::async_write(stream, tooLarge, asio::redirect_error(asio::use_awaitable, error));
            stream.socket().shutdown(tcp::socket::shutdown_send, error);
            stream.expires_after(kDrainWait);
            char dropped[64 * 1024];
            do
                co_await stream.async_read_some(
                    asio::buffer(dropped), asio::redirect_error(asio::use_awaitable, error));
            while (!error);
            break;
        }
        if (error) {
            if (isHttpError(error) && error != http::error::end_of_stream && error != http::error::partial_message) {
                Response unreadable = refuse(400, "Requête invalide : requête HTTP illisible.");
                unreadable.keep_alive(false);
                unreadable.prepare_payload();
                stream.expires_after(kIdleWait);
                co_await http::async_write(stream, unreadable, asio::redirect_error(asio::use_awaitable, error));
            }
            break;
        }
        stream.expires_never();
        Request request = parser.release();
        Response response = co_await handle(request, address);
        response.version(request.version());
        response.keep_alive(request.keep_alive() && !stopping);
        response.prepare_payload();
        stream.expires_after(kRequestWait);
        co_await http::async_write(stream, response, asio::redirect_error(asio::use_awaitable, error));
        if (error || !response.keep_alive())
            break;
    }
    stream.socket().shutdown(tcp::socket::shutdown_send, error);
}

asio::awaitable<void> SchoolServer::Impl::acceptLoop()
{
    while (acceptor.is_open()) {
        ErrorCode error;
        tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, error));
        if (!acceptor.is_open())
            break;
        if (error) {
            // Out of file descriptors or memory: the waiting connections stay in the queue a moment.
            std::cerr << "Serveur : connexion non acceptée (" << error.message() << "), nouvel essai." << std::endl;
            asio::steady_timer pause(io, std::chrono::milliseconds(100));
            co_await pause.async_wait(asio::use_awaitable);
            continue;
        }
        asio::co_spawn(io, session(std::move(socket)), asio::detached);
    }
}

void SchoolServer::Impl::listen()
{
    ErrorCode error;
    tcp::resolver resolver(io);
    auto found = resolver.resolve(options.host, std::to_string(options.port), tcp::resolver::passive, error);
    for (const auto& entry : found) {
        acceptor.open(entry.endpoint().protocol(), error);
        if (error)
            continue;
        acceptor.set_option(asio::socket_base::reuse_address(true));
        acceptor.bind(entry.endpoint(), error);
        if (!error)
            acceptor.listen(asio::socket_base::max_listen_connections, error);
        if (!error) {
            port = acceptor.local_endpoint().port();
            return;
        }
        acceptor.close();
    }
    throw std::runtime_error("impossible d'écouter sur " + options.host + ":" + std::to_string(options.port)
        + " (port déjà pris ou adresse inconnue)");
}

// On the I/O thread: no new connection, and the idle ones closed; requests under way finish and answer.
void SchoolServer::Impl::shutDown()
{
    stopping = true;
    ErrorCode ignored;
    acceptor.close(ignored);
    for (auto* stream : idle)
        stream->close();
    idle.clear();
}

SchoolServer::SchoolServer(ServerStore& store, const Clock& clock, const ServerOptions& options)
{
    auto minVersion = parseVersion(options.minVersion);
    if (!minVersion)
        throw std::invalid_argument("version minimale illisible : " + options.minVersion + " (attendu : X.Y.Z)");
    m_impl = std::make_unique<Impl>(store, clock, options, *minVersion);
    auto& impl = *m_impl;
    auto& routes = impl.routes;

    routes[{ "POST", "/api/sync/hello" }] = [&impl](const School& school, const Call& call) -> asio::awaitable<Response> {
        co_return answer(200, co_await impl.onDatabase([&] {
            if (!parseBody(call.request.body()).is_object())
                throw BadRequest("le corps doit être un objet JSON.");
            return impl.sync.hello(school);
        }));
    };
    routes[{ "POST", "/api/sync/push" }] = [&impl](const School& school, const Call& call) -> asio::awaitable<Response> {
        co_return answer(200,
            co_await impl.onDatabase([&] { return impl.sync.push(school, parseBody(call.request.body())); }));
    };
    routes[{ "GET", "/api/sync/pull" }] = [&impl](const School& school, const Call& call) -> asio::awaitable<Response> {
        PullRequest pull;
        pull.since = queryNumber(call, "since", 0);
        pull.deviceId = call.param("deviceId");
        auto own = call.param("includeOwn");
        if (own != "" && own != "0" && own != "1")
            throw BadRequest("« includeOwn » doit valoir 0 ou 1.");
        pull.includeOwn = own == "1";
        pull.maxBytes
            = static_cast<std::size_t>(queryNumber(call, "maxBytes", static_cast<std::int64_t>(pull.maxBytes)));
        co_return answer(200, co_await impl.onDatabase([&] { return impl.sync.pull(school, pull); }));
    };
    routes[{ "GET", "/api/sync/watch" }] = [&impl](const School& school, const Call& call) -> asio::awaitable<Response> {
        std::int64_t since = queryNumber(call, "since", 0);
        bool changed = co_await impl.watch(school, since, call.param("deviceId"));
        co_return answer(200, Json { { "changed", changed } });
    };

    impl.listen();
    store.listen([&impl](const std::string& schoolId) { impl.signal.notify(schoolId); });
}

SchoolServer::~SchoolServer()
{
    stop();
    m_impl->store.stopListening();
}

int SchoolServer::port() const { return m_impl->port; }

void SchoolServer::run()
{
    asio::co_spawn(m_impl->io, m_impl->acceptLoop(), asio::detached);
    m_impl->io.run();
}

void SchoolServer::stop()
{
    m_impl->signal.close();
    asio::post(m_impl->io, [impl = m_impl.get()] { impl->shutDown(); });
}

}
