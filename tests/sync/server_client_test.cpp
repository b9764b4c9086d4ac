/*
 * Tests the client side of calls to the school server: checking and joining addresses, building
 * headers, turning each answer status and timeout into its French sentence, testing a connection,
 * calling with the stored binding, and resetting sync progress when the binding changes. Requests
 * go to TestServer, an httplib server on the loopback that serves on its own thread and can echo a
 * request, answer a status and body the test sets, stay silent or send its body piece by piece.
 * Expected failures are caught by failureOf, which turns an unexpected success into a test
 * failure.
 */
#include "sync/server_client.h"

#include "core/device.h"
#include "tests/support/test_school.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <mutex>
#include <thread>

using namespace moranda;
using namespace std::chrono_literals;

namespace {

// Expected sentences, compared whole with the what() of the errors raised.
const std::string kUnsafe = "Adresse non sécurisée : un serveur joignable par Internet doit être en https://.";
const std::string kTimedOut = "Serveur injoignable (délai dépassé).";
const std::string kNoConnection = "Serveur injoignable : vérifiez la connexion.";
const std::string kInterrupted = "Réception interrompue (fetch)";
// Nothing listens on port 1 of the loopback address.
const std::string kNobody = "http://127.0.0.1:1";

// The invalid-address sentence quotes serviceAddress() as its example, so it is built rather than
// written out.
std::string invalidAddress() { return "Adresse invalide (ex : " + std::string(serviceAddress()) + ")."; }

// A school server on the loopback address for the test's requests: it echoes what it receives, answers with a
// status and body the test chooses, stays silent, or trickles its answer byte by byte.
class TestServer {
public:
    // Registers every route, binds a free loopback port and serves on m_thread; the constructor
    // returns only once the server is running.
    TestServer()
    {
        m_server.Get("/echo", echo);
        m_server.Post("/echo", echo);
        m_server.Post("/api/sync/hello", [this](const httplib::Request& request, httplib::Response& response) {
            // Hello succeeds only with this exact key header and a body of exactly "{}"; anything
            // else answers 401 with "{}", which the client turns into its default refusal
            // sentence.
            if (request.get_header_value("X-School-Key") != "cle-de-l-ecole-2026" || request.body != "{}") {
                response.status = 401;
                response.set_content("{}", "application/json");
                return;
            }
            response.set_content(R"({"name": "Lycée Almamya", "records": 12})", "application/json");
        });
        // Status and body are read under the mutex because answer() writes them from the test
        // thread while handlers run on the server's threads.
        m_server.Get("/reponse", [this](const httplib::Request&, httplib::Response& response) {
            std::lock_guard lock(m_mutex);
            response.status = m_status;
            response.set_content(m_body, "application/json");
        });
        m_server.Get("/silence", [this](const httplib::Request&, httplib::Response& response) {
            // At most 250 × 20 ms = 5 s of silence, cut short once the destructor sets m_stopping
            // so the join does not wait.
            for (int i = 0; i < 250 && !m_stopping; ++i)
                std::this_thread::sleep_for(20ms);
            response.set_content("{}", "application/json");
        });
        // "[0,0,…,0]" one piece every `ecart` ms; with `pieces` = 0 it never ends.
        m_server.Get("/goutte", [this](const httplib::Request& request, httplib::Response& response) {
            // For ecart=100&pieces=3 the body is "[0" at once, ",0" after 100 ms, then ",0" and
            // "]" after 200 ms: [0,0,0].
            auto gap = std::chrono::milliseconds(std::stoi(request.get_param_value("ecart")));
            int pieces = std::stoi(request.get_param_value("pieces"));
            response.set_chunked_content_provider(
                "application/json", [this, gap, pieces, sent = 0](std::size_t, httplib::DataSink& sink) mutable {
                    // No wait before the first piece, so the answer starts at once and only the
                    // gaps between pieces are timed.
                    if (sent > 0) {
                        for (auto waited = 0ms; waited < gap && !m_stopping; waited += 10ms)
                            std::this_thread::sleep_for(10ms);
                    }
                    // Returning false ends the provider, so a stopping server does not keep
                    // feeding an endless body.
                    if (m_stopping)
                        return false;
                    ++sent;
                    std::string piece = sent == 1 ? "[0" : ",0";
                    // A failed write means the client has gone, so the provider gives up.
                    if (!sink.write(piece.data(), piece.size()))
                        return false;
                    if (pieces > 0 && sent == pieces) {
                        sink.write("]", 1);
                        sink.done();
                    }
                    return true;
                });
        });
        // bind_to_any_port picks a free port and returns it, so several test servers can run side
        // by side.
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        // Stopping a server that has not started listening yet would leave it listening for ever.
        while (!m_server.is_running())
            std::this_thread::sleep_for(1ms);
    }

    ~TestServer()
    {
        // m_stopping is set first so handlers waiting in /silence or /goutte return quickly;
        // stop() then ends listening and the join waits for the thread.
        m_stopping = true;
        m_server.stop();
        m_thread.join();
    }

    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port); }

    void answer(int status, std::string body)
    {
        std::lock_guard lock(m_mutex);
        m_status = status;
        m_body = std::move(body);
    }

private:
    // The request as received: method, target, body, and every header with its values.
    static void echo(const httplib::Request& request, httplib::Response& response)
    {
        // Each header name maps to an array of values because a request may repeat a header; the
        // tests expect one-element arrays such as ["push-1"].
        Json headers = Json::object();
        for (const auto& [name, value] : request.headers)
            headers[name].push_back(value);
        Json seen = { { "method", request.method }, { "target", request.target }, { "body", request.body },
            { "headers", headers } };
        response.set_content(seen.dump(), "application/json");
    }

    httplib::Server m_server;
    std::thread m_thread;
    int m_port = 0;
    // Atomic because the destructor writes it while handler threads read it.
    std::atomic<bool> m_stopping = false;
    std::mutex m_mutex;
    int m_status = 200;
    std::string m_body = "{}";
};

// The failure a request ends with; fails the test when it succeeds.
ServerError failureOf(const SyncRequest& request)
{
    // When the request succeeds, the failure is recorded and a NotSent error saying "aucun refus"
    // is returned, so the caller's checks on it fail too.
    try {
        auto answer = sendSyncRequest(request);
        ADD_FAILURE() << request.path << " answered " << answer.dump();
    } catch (const ServerError& error) {
        return error;
    }
    return ServerError(ServerErrorKind::NotSent, "aucun refus");
}

}

TEST(ServerAddress, JoinedToPathsWithoutDoubleSlash)
{
    // Trailing slashes on the base are dropped, however many, before the path is added; a base
    // path such as /moranda is kept and the path's query is untouched.
    const std::tuple<const char*, const char*, const char*> cases[] = {
        { "https://sync.ecole.gn", "/api/sync/hello", "https://sync.ecole.gn/api/sync/hello" },
        { "https://sync.ecole.gn/", "/api/sync/hello", "https://sync.ecole.gn/api/sync/hello" },
        { "https://sync.ecole.gn///", "/api/sync/pull?since=0", "https://sync.ecole.gn/api/sync/pull?since=0" },
        { "http://192.168.1.20:8080/moranda/", "/api/sync/push", "http://192.168.1.20:8080/moranda/api/sync/push" },
    };
    for (const auto& [base, path, joined] : cases)
        EXPECT_EQ(joinAddress(base, path), joined) << base;
}

TEST(ServerAddress, PlainHttpOnlyForTheSchoolsOwnNetwork)
{
    // An empty expected problem means the address is accepted, since value_or gives "". https
    // passes for any host. Plain http passes here only for loopback (127.x, localhost, ::1), 10.x,
    // 172.16–172.31, 192.168.x, 169.254.x, fc and fd IPv6, fe80–febf IPv6 and names ending in
    // .local, with or without a final dot. The neighbours just outside (172.15, 172.32, 192.169,
    // 11.x, 126.x, fec0) are refused, as are look-alike names, an IPv4-mapped public address and a
    // user part before @. Schemes and names compare without case.
    const std::pair<const char*, std::string> cases[] = {
        { "https://sync.ecole.gn", "" },
        { "HTTPS://SYNC.ECOLE.GN:8443/moranda", "" },
        { "https://41.223.50.10", "" },
        { "http://127.0.0.1:8080", "" },
        { "http://127.255.0.9", "" },
        { "http://localhost:3000", "" },
        { "HTTP://LocalHost", "" },
        { "http://[::1]:8080", "" },
        { "http://10.1.2.3", "" },
        { "http://172.16.0.1", "" },
        { "http://172.31.255.255:80", "" },
        { "http://192.168.1.20:8080/", "" },
        { "http://169.254.10.10", "" },
        { "http://[fc00::1]", "" },
        { "http://[fd12:3456::1]:8080", "" },
        { "http://[fe80::1]", "" },
        { "http://[febf::1]", "" },
        { "http://serveur-ecole.local", "" },
        { "http://SERVEUR.LOCAL.:8080", "" },
        { "http://172.15.255.255", kUnsafe },
        { "http://172.32.0.1", kUnsafe },
        { "http://192.169.1.1", kUnsafe },
        { "http://11.0.0.1", kUnsafe },
        { "http://126.0.0.1", kUnsafe },
        { "http://8.8.8.8", kUnsafe },
        { "http://[fec0::1]", kUnsafe },
        { "http://[2001:db8::1]", kUnsafe },
        { "http://[::ffff:8.8.8.8]", kUnsafe },
        { "http://sync.ecole.gn", kUnsafe },
        { "http://local", kUnsafe },
        { "http://.local", kUnsafe },
        { "http://ecole.local.evil.gn", kUnsafe },
        { "http://localhost.evil.gn", kUnsafe },
        { "http://127.0.0.1.nip.io", kUnsafe },
        { "http://10.0.0.1@evil.gn", kUnsafe },
        { "ftp://10.0.0.1", invalidAddress() },
        { "sync.ecole.gn", invalidAddress() },
        { "https://", invalidAddress() },
        { "https://sync .ecole.gn", invalidAddress() },
        { " https://sync.ecole.gn", invalidAddress() },
        { "", invalidAddress() },
    };
    // Addresses that cannot be parsed (another scheme, no scheme, an empty host, a space inside or
    // in front, an empty string) get the invalid-address sentence, not the unsafe one.
    for (const auto& [url, problem] : cases)
        EXPECT_EQ(serverAddressProblem(url).value_or(""), problem) << url;
}

TEST(ServerAddress, TheKeyIsNeverSentToAPublicPlainHttpServer)
{
    TestServer server;
    // The key travels as a header, so a public plain-http address is refused before sending:
    // NotSent, and not unreachable.
    auto refused = failureOf({ "http://sync.ecole.gn", "cle-de-l-ecole-2026", "/echo" });
    EXPECT_EQ(refused.kind(), ServerErrorKind::NotSent);
    EXPECT_EQ(refused.what(), kUnsafe);
    EXPECT_FALSE(refused.unreachable());

    // Even to an accepted address, a key holding CR LF is refused before sending, since it would
    // end the header line and start another.
    auto broken = failureOf({ server.url(), "cle-de-l-ecole\r\nX-Autre: 1", "/echo" });
    EXPECT_EQ(broken.kind(), ServerErrorKind::NotSent);
    EXPECT_EQ(
        broken.what(), std::string("Clé de l'établissement invalide : elle ne peut pas contenir de saut de ligne."));
}

TEST(RequestHeaders, OursInOrderThenTheCallersReplacingOursOfTheSameName)
{
    using List = Headers;
    struct Case {
        const char* what;
        std::string key;
        List caller;
        List sent;
    };
    const std::string version = "1.7.1";
    // Expected order: Content-Type, X-School-Key only when the key is non-empty,
    // X-Moranda-Version, then the caller's headers. A caller header whose name matches one of ours
    // regardless of case takes its place and value, but keeps our spelling of the name.
    const Case cases[] = {
        { "school key", "cle-de-l-ecole-2026", {},
            { { "Content-Type", "application/json" }, { "X-School-Key", "cle-de-l-ecole-2026" },
                { "X-Moranda-Version", version } } },
        { "no key, no key header", "", {},
            { { "Content-Type", "application/json" }, { "X-Moranda-Version", version } } },
        { "caller's own header last", "cle-de-l-ecole-2026", { { "X-Trace", "push-1" } },
            { { "Content-Type", "application/json" }, { "X-School-Key", "cle-de-l-ecole-2026" },
                { "X-Moranda-Version", version }, { "X-Trace", "push-1" } } },
        { "caller replaces ours whatever the case", "cle-de-l-ecole-2026",
            { { "content-type", "application/x-ndjson" }, { "X-SCHOOL-KEY", "autre-cle-2026" } },
            { { "Content-Type", "application/x-ndjson" }, { "X-School-Key", "autre-cle-2026" },
                { "X-Moranda-Version", version } } },
    };
    for (const auto& c : cases) {
        SyncRequest request { "https://sync.ecole.gn", c.key, "/api/sync/hello" };
        request.options.headers = c.caller;
        EXPECT_EQ(requestHeaders(request), c.sent) << c.what;
    }
}

TEST(SyncRequest, TheServerReceivesTheHeadersPathAndBody)
{
    TestServer server;
    // A doubled slash at the end of the base still gives the target /echo, and the encoded query
    // arrives exactly as written.
    SyncRequest post { server.url() + "//", "cle-de-l-ecole-2026", "/echo?since=0&deviceId=a%20b",
        { .method = "POST", .body = Json { { "changes", Json::array() } }, .headers = { { "X-Trace", "push-1" } } } };
    auto seen = sendSyncRequest(post);
    EXPECT_EQ(seen["method"], "POST");
    EXPECT_EQ(seen["target"], "/echo?since=0&deviceId=a%20b");
    EXPECT_EQ(Json::parse(seen["body"].get<std::string>()), (Json { { "changes", Json::array() } }));
    auto headers = seen["headers"];
    EXPECT_EQ(headers["Content-Type"], Json::array({ "application/json" }));
    EXPECT_EQ(headers["X-School-Key"], Json::array({ "cle-de-l-ecole-2026" }));
    EXPECT_EQ(headers["X-Moranda-Version"], Json::array({ "1.7.1" }));
    EXPECT_EQ(headers["X-Trace"], Json::array({ "push-1" }));
    EXPECT_FALSE(headers.contains("X-Moranda-Install"));

    // With an empty key and an empty body the server sees no key header and an empty body; the
    // caller's lower-case content-type replaces ours, so only one Content-Type arrives.
    SyncRequest get { server.url(), "", "/echo",
        { .method = "GET", .body = {}, .headers = { { "content-type", "text/plain" } } } };
    seen = sendSyncRequest(get);
    EXPECT_EQ(seen["method"], "GET");
    EXPECT_EQ(seen["body"], "");
    EXPECT_FALSE(seen["headers"].contains("X-School-Key"));
    EXPECT_EQ(seen["headers"]["Content-Type"], Json::array({ "text/plain" })) << "one Content-Type, the caller's";
}

TEST(SyncRequest, EachAnswerStatusGivesItsSentence)
{
    TestServer server;
    struct Case {
        int status;
        std::string body;
        ServerErrorKind kind;
        std::string message;
        std::string code = {};
    };
    // Appended to every 426 sentence: the installed version and the note that data stays on the
    // workstation until the update.
    const std::string keep = " (version installée : 1.7.1). Vos données restent enregistrées sur ce poste ; elles "
                             "partiront après la mise à jour.";
    // A 426 quotes minVersion only when it is a string; a number or an unreadable body falls back
    // to generic wording. 401, 402 and 403 use the body's non-empty error text, else a default;
    // legacy_key_disabled, device_revoked, invalid_token, no_active_account and server_busy have
    // their own sentences, token_reused and forbidden keep the server's text, and wipe is ignored.
    // 404, 302, 500 and 503 give only the status, even with an error text. code() is empty when
    // the body carries none.
    const Case cases[] = {
        { 426, R"({"minVersion": "1.9.0"})", ServerErrorKind::UpdateRequired,
            "Mise à jour obligatoire : ce serveur n’accepte que Moranda 1.9.0 ou plus récent" + keep },
        { 426, R"({"minVersion": 19})", ServerErrorKind::UpdateRequired,
            "Mise à jour obligatoire : ce serveur n’accepte que une version plus récente de Moranda" + keep },
        { 426, "mise à jour", ServerErrorKind::UpdateRequired,
            "Mise à jour obligatoire : ce serveur n’accepte que une version plus récente de Moranda" + keep },
        { 401, "{}", ServerErrorKind::Refused, "Clé d'établissement refusée par le serveur." },
        { 401, "refusé", ServerErrorKind::Refused, "Clé d'établissement refusée par le serveur." },
        { 401, R"({"error": "Clé inconnue de ce serveur."})", ServerErrorKind::Refused, "Clé inconnue de ce serveur." },
        { 401, R"({"error": ""})", ServerErrorKind::Refused, "Clé d'établissement refusée par le serveur." },
        { 401, R"({"code": "legacy_key_disabled", "error": "Clé désactivée."})", ServerErrorKind::Refused,
            "Clé d'établissement désactivée par la direction : connectez ce poste avec votre compte personnel "
            "(Paramètres › Synchronisation).",
            "legacy_key_disabled" },
        { 403, R"({"code": "legacy_key_disabled"})", ServerErrorKind::Refused,
            "Clé d'établissement désactivée par la direction : connectez ce poste avec votre compte personnel "
            "(Paramètres › Synchronisation).",
            "legacy_key_disabled" },
        { 401, R"({"code": "device_revoked"})", ServerErrorKind::Refused, "Reconnexion nécessaire.", "device_revoked" },
        { 403, R"({"code": "token_reused", "error": "Session utilisée ailleurs."})", ServerErrorKind::Refused,
            "Session utilisée ailleurs.", "token_reused" },
        { 401, R"({"code": "invalid_token"})", ServerErrorKind::Refused, "Reconnexion nécessaire.", "invalid_token" },
        { 401, R"({"code": "no_active_account"})", ServerErrorKind::Refused, "Reconnexion nécessaire.",
            "no_active_account" },
        // A wipe order is not obeyed by a workstation bound with the school key: the refusal reads as any other.
        { 401, R"({"wipe": true, "error": "Appareil déclaré perdu."})", ServerErrorKind::Refused,
            "Appareil déclaré perdu." },
        { 401, R"({"wipe": true})", ServerErrorKind::Refused, "Clé d'établissement refusée par le serveur." },
        { 403, "{}", ServerErrorKind::Refused, "Accès refusé par le serveur (403)." },
        { 403, R"({"code": "forbidden", "error": "Hors des droits de cette clé."})", ServerErrorKind::Refused,
            "Hors des droits de cette clé.", "forbidden" },
        { 402, "{}", ServerErrorKind::Refused, "Accès refusé par le serveur (402)." },
        { 402, R"({"error": "Abonnement expiré."})", ServerErrorKind::Refused, "Abonnement expiré." },
        { 429, R"({"code": "server_busy"})", ServerErrorKind::Refused,
            "Serveur occupé par d’autres envois : vos modifications sont gardées et partiront automatiquement dans un "
            "instant.",
            "server_busy" },
        { 429, "{}", ServerErrorKind::Refused, "Serveur : trop de tentatives, réessayez plus tard." },
        { 404, "{}", ServerErrorKind::Refused, "Erreur serveur (404)." },
        { 302, "{}", ServerErrorKind::Refused, "Erreur serveur (302)." },
        { 500, R"({"error": "Base indisponible."})", ServerErrorKind::Refused, "Erreur serveur (500)." },
        { 503, "", ServerErrorKind::Refused, "Erreur serveur (503)." },
        { 200, "<html>portail captif</html>", ServerErrorKind::BadAnswer, "Réponse du serveur illisible." },
    };
    for (const auto& c : cases) {
        server.answer(c.status, c.body);
        auto error = failureOf({ server.url(), "cle-de-l-ecole-2026", "/reponse" });
        EXPECT_EQ(error.kind(), c.kind) << c.status << " " << c.body;
        EXPECT_EQ(error.what(), c.message) << c.status << " " << c.body;
        EXPECT_EQ(error.status(), c.status) << c.body;
        EXPECT_EQ(error.code(), c.code) << c.status << " " << c.body;
        // Every case got an HTTP answer, so none counts as unreachable, unlike the timeouts below.
        EXPECT_FALSE(error.unreachable()) << "the server answered: " << c.status;
    }

    server.answer(426, R"({"minVersion": "1.9.0"})");
    // minVersion() holds the string from a 426 body and is empty when the body has none.
    EXPECT_EQ(failureOf({ server.url(), "cle-de-l-ecole-2026", "/reponse" }).minVersion(), "1.9.0");
    server.answer(426, "{}");
    EXPECT_FALSE(failureOf({ server.url(), "cle-de-l-ecole-2026", "/reponse" }).minVersion().has_value());

    server.answer(201, R"({"accepted": [{"table": "students", "key": "s1", "version": 3}]})");
    EXPECT_EQ(sendSyncRequest({ server.url(), "cle-de-l-ecole-2026", "/reponse" })["accepted"][0]["version"], 3);
}

TEST(SyncRequest, TimeOutsCutTheCallAndSayWhy)
{
    TestServer server;
    struct Case {
        const char* what;
        std::string path;
        RequestTimeout timeout;
        ServerErrorKind kind;
        std::string message;
    };
    // A single duration bounds the whole call and ends in Timeout. With IdleTimeout {idle, max},
    // no answer at all within idle is a Timeout, while a body gap longer than idle or a body still
    // flowing at max is an InterruptedTransfer. In the fourth case the first piece comes at once
    // and the next waits 3000 ms, past the 600 ms idle; in the fifth, pieces every 100 ms never
    // leave 800 ms of silence, so the 2000 ms maximum cuts them.
    const Case cases[] = {
        { "single delay, no answer", "/silence", 300ms, ServerErrorKind::Timeout, kTimedOut },
        { "single delay, a body that never ends", "/goutte?ecart=100&pieces=0", 500ms, ServerErrorKind::Timeout,
            kTimedOut },
        { "pair, no answer at all", "/silence", IdleTimeout { 400ms, 10'000ms }, ServerErrorKind::Timeout, kTimedOut },
        { "pair, a body slower than the idle delay", "/goutte?ecart=3000&pieces=3", IdleTimeout { 600ms, 10'000ms },
            ServerErrorKind::InterruptedTransfer, kInterrupted },
        { "pair, a living body cut at the maximum", "/goutte?ecart=100&pieces=0", IdleTimeout { 800ms, 2'000ms },
            ServerErrorKind::InterruptedTransfer, kInterrupted },
    };
    for (const auto& c : cases) {
        auto error = failureOf({ server.url(), "cle-de-l-ecole-2026", c.path, {}, c.timeout });
        EXPECT_EQ(error.kind(), c.kind) << c.what;
        EXPECT_EQ(error.what(), c.message) << c.what;
        // Every timeout case counts as unreachable, whatever its kind.
        EXPECT_TRUE(error.unreachable()) << c.what;
    }

    // Port 1 refuses the connection: the Transport kind with the check-your-connection sentence.
    auto refused = failureOf({ kNobody, "cle-de-l-ecole-2026", "/echo" });
    EXPECT_EQ(refused.kind(), ServerErrorKind::Transport);
    EXPECT_EQ(refused.what(), kNoConnection);
    EXPECT_TRUE(refused.unreachable());
}

TEST(SyncRequest, ABodyThatKeepsComingOutlastsTheIdleDelay)
{
    TestServer server;
    // Fifteen pieces 100 ms apart: the whole takes twice the idle delay, and no gap reaches it.
    auto answer = sendSyncRequest(
        { server.url(), "cle-de-l-ecole-2026", "/goutte?ecart=100&pieces=15", {}, IdleTimeout { 700ms, 20'000ms } });
    // The answer is the parsed array of fifteen zeros, whole even though it took longer than the
    // idle delay; the 20 s maximum is never near.
    EXPECT_EQ(answer, Json(std::vector<int>(15, 0)));
}

TEST(ConnectionTest, GivesTheSchoolNameOrTheFailure)
{
    TestServer server;
    struct Case {
        ServerBinding binding;
        bool ok;
        std::string name;
        std::string error;
    };
    // A trailing slash on the address is accepted, and the name comes from the hello answer. A
    // wrong key meets the hello route's 401, a closed port the connection failure, a public
    // plain-http address the unsafe refusal, each with an empty name.
    const Case cases[] = {
        { { server.url() + "/", "cle-de-l-ecole-2026" }, true, "Lycée Almamya", "" },
        { { server.url(), "une-autre-cle-2026" }, false, "", "Clé d'établissement refusée par le serveur." },
        { { kNobody, "cle-de-l-ecole-2026" }, false, "", kNoConnection },
        { { "http://sync.ecole.gn", "cle-de-l-ecole-2026" }, false, "", kUnsafe },
    };
    for (const auto& c : cases) {
        auto result = testConnection(c.binding);
        EXPECT_EQ(result.ok, c.ok) << c.binding.url << " " << c.binding.key;
        EXPECT_EQ(result.name, c.name) << c.binding.url;
        EXPECT_EQ(result.error, c.error) << c.binding.url << " " << c.binding.key;
    }
}

TEST(SchoolServerCall, UsesTheStoredBindingOnly)
{
    TestServer server;
    struct Case {
        const char* what;
        std::optional<std::string> url;
        std::optional<std::string> key;
        std::optional<bool> accountMode;
        std::string refusal;
    };
    const std::string none = "Aucun serveur n'est configuré sur ce poste (Paramètres › Synchronisation).";
    // syncConfigured is false for no address, an empty address, or an address without a key
    // outside account mode. Account mode without a token counts as configured, but the call
    // refuses with a reconnection sentence. Only the bound case reaches the echo route, whose
    // answer must carry the stored key.
    const Case cases[] = {
        { "no server", std::nullopt, "cle-de-l-ecole-2026", std::nullopt, none },
        { "empty address", "", "cle-de-l-ecole-2026", std::nullopt, none },
        { "address without key", server.url(), std::nullopt, std::nullopt, none },
        { "personal accounts without a token", server.url(), std::nullopt, true,
            "Reconnexion nécessaire : cet appareil doit se reconnecter avec votre compte (en ligne)." },
        { "nothing listening", kNobody, "cle-de-l-ecole-2026", std::nullopt, kNoConnection },
        { "bound", server.url(), "cle-de-l-ecole-2026", std::nullopt, "" },
    };
    for (const auto& c : cases) {
        Device device;
        device.serverUrl = c.url;
        device.syncKey = c.key;
        device.accountMode = c.accountMode;
        EXPECT_EQ(syncConfigured(device), c.refusal != none) << c.what;
        std::string refusal;
        try {
            // In the refused cases the exception skips the header check, and the refusal text is
            // compared instead.
            auto seen = callSchoolServer(device, "/echo", { .method = "POST", .body = Json::object(), .headers = {} });
            EXPECT_EQ(seen["headers"]["X-School-Key"], Json::array({ "cle-de-l-ecole-2026" })) << c.what;
        } catch (const ServerError& error) {
            refusal = error.what();
        }
        EXPECT_EQ(refusal, c.refusal) << c.what;
    }
}

TEST(ServerBinding, ANewAddressOrKeyStartsSynchronisationAgain)
{
    struct Case {
        const char* what;
        std::optional<ServerBinding> binding;
        bool restarts;
    };
    // Each case starts from the same bound device with sync progress recorded, then applies
    // bindingPatch with the case's binding.
    const Case cases[] = {
        { "same address and key", ServerBinding { "https://sync.ecole.gn", "cle-de-l-ecole-2026" }, false },
        { "new key", ServerBinding { "https://sync.ecole.gn", "nouvelle-cle-2026" }, true },
        { "new address", ServerBinding { "https://sync2.ecole.gn", "cle-de-l-ecole-2026" }, true },
        { "no server any more", std::nullopt, true },
    };
    for (const auto& c : cases) {
        support::TestSchool school;
        updateDevice(*school.store,
            Json { { "serverUrl", "https://sync.ecole.gn" }, { "syncKey", "cle-de-l-ecole-2026" },
                { "pullCursor", 4200 }, { "lastSyncAt", "2026-03-09T09:00:00.000Z" },
                { "lastSyncError", "Serveur injoignable." }, { "initialUploadDone", true },
                { "initialPull", { { "done", 300 } } }, { "serverSms", { { "provider", "orange" } } } });
        updateDevice(*school.store, bindingPatch(getDevice(*school.store), c.binding));
        Device device = getDevice(*school.store);
        EXPECT_EQ(device.serverUrl, c.binding ? std::optional(c.binding->url) : std::nullopt) << c.what;
        EXPECT_EQ(device.syncKey, c.binding ? std::optional(c.binding->key) : std::nullopt) << c.what;
        // A restart puts the pull cursor back to 0 and clears lastSyncAt, lastSyncError and
        // initialUploadDone; initialPull and serverSms stay as they were in every case.
        EXPECT_EQ(device.pullCursor, c.restarts ? 0 : 4200) << c.what;
        EXPECT_EQ(device.lastSyncAt.has_value(), !c.restarts) << c.what;
        EXPECT_EQ(device.lastSyncError.has_value(), !c.restarts) << c.what;
        EXPECT_EQ(device.initialUploadDone, !c.restarts) << c.what;
        ASSERT_TRUE(device.initialPull) << c.what;
        EXPECT_EQ(device.initialPull->done, 300) << c.what;
        EXPECT_EQ(device.serverSms, (Json { { "provider", "orange" } })) << c.what;
    }
}
