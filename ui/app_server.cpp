/*
 * Serves the screens over HTTP on the loopback address, and every request goes through handle.
 * handle adds protective headers and checks the Host header and target. It lets /lancement trade
 * the launch secret for a cookie once, then requires that cookie and, for methods other than GET
 * and HEAD, a same-origin source. A request that passes goes to the live event stream, to an
 * embedded asset, or to the App as a screen Request whose Response is copied back. Impl holds the
 * shared state: the secrets, the one-shot launch flag and a mutex-guarded cache of decompressed
 * assets, since httplib runs handlers on pool threads.
 */
#include "ui/app_server.h"

#include "core/encoding.h"
#include "core/random.h"
#include "resources/resources.h"
#include "ui/app.h"
#include "ui/live.h"

#include <brotli/encode.h>
#include <httplib.h>

#include <iostream>
#include <map>
#include <mutex>

namespace moranda::ui {

namespace {

// Name of the cookie that carries cookieToken; launch sets it, and handle and launch read it.
constexpr const char* kCookie = "moranda";
// 64 × 1024 × 1024 = 67,108,864 bytes: the largest request body accepted, given to
// set_payload_max_length.
constexpr std::size_t kMaxBody = 64 * 1024 * 1024;

// Compares two secrets in a time that does not depend on where they differ.
bool sameSecret(const std::string& given, const std::string& expected)
{
    // A length mismatch returns at once. Otherwise each byte pair is XORed and ORed into
    // difference, so the loop runs the full length and the result is zero only when every byte
    // matches.
    if (given.size() != expected.size())
        return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < given.size(); ++i)
        difference |= static_cast<unsigned char>(given[i] ^ expected[i]);
    return difference == 0;
}

// Returns the value of the first `name=` pair in the Cookie header, or an empty string when there
// is none. Pairs are split on ';' and their leading spaces are dropped: "a=1; moranda=xyz" gives
// "xyz" for "moranda".
std::string cookieValue(const httplib::Request& request, const std::string& name)
{
    auto header = request.get_header_value("Cookie");
    std::size_t start = 0;
    while (start < header.size()) {
        auto end = header.find(';', start);
        if (end == std::string::npos)
            end = header.size();
        auto pair = header.substr(start, end - start);
        auto first = pair.find_first_not_of(' ');
        if (first != std::string::npos)
            pair.erase(0, first);
        // The '=' in the prefix keeps a cookie whose name only begins with `name` from matching.
        if (pair.starts_with(name + "="))
            return pair.substr(name.size() + 1);
        // end + 1 skips the ';'. When end is header.size(), this ends the loop.
        start = end + 1;
    }
    return {};
}

// Maps the extension after the last '.' to a Content-Type. "/assets/app.css" gives ".css", which
// gives text/css. A path without a dot, or with an unlisted extension, gets
// application/octet-stream.
std::string contentTypeOf(const std::string& path)
{
    static const std::map<std::string, std::string> types {
        { ".css", "text/css; charset=utf-8" },
        { ".js", "text/javascript; charset=utf-8" },
        { ".svg", "image/svg+xml" },
        { ".png", "image/png" },
        { ".otf", "font/otf" },
        { ".ttf", "font/ttf" },
        { ".woff2", "font/woff2" },
        { ".webmanifest", "application/manifest+json" },
    };
    auto dot = path.rfind('.');
    auto it = dot == std::string::npos ? types.end() : types.find(path.substr(dot));
    return it == types.end() ? "application/octet-stream" : it->second;
}

// Brotli's quick level for the pages made on each request: the strongest, the library's own choice, took longer
// than making the page. The embedded assets are compressed once, at the strongest level, when the program is built.
constexpr int kPageQuality = 5;

// Substring test: any occurrence of "br" in Accept-Encoding counts as acceptance.
bool acceptsBrotli(const httplib::Request& request)
{
    return request.get_header_value("Accept-Encoding").find("br") != std::string::npos;
}

// Text types other than event streams, JSON and SVG are compressed on the fly; every other type,
// such as PNG or fonts, is sent as it is.
bool compressible(const std::string& type)
{
    return (type.starts_with("text/") && !type.starts_with("text/event-stream")) || type.starts_with("application/json")
        || type.starts_with("image/svg+xml");
}

std::string brotliCompress(const std::string& bytes)
{
    // The buffer is sized to the encoder's worst case. The encoder writes the real size back into
    // size, and the string is then shrunk to it.
    std::size_t size = BrotliEncoderMaxCompressedSize(bytes.size());
    std::string out(size, '\0');
    if (!BrotliEncoderCompress(kPageQuality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, bytes.size(),
            reinterpret_cast<const std::uint8_t*>(bytes.data()), &size, reinterpret_cast<std::uint8_t*>(out.data())))
        throw std::runtime_error("compression brotli impossible");
    out.resize(size);
    return out;
}

// Sends bytes already compressed with the encoding named. Given as content of a known length, the library
// sends them as they are instead of compressing them once more.
void sendEncoded(httplib::Response& response, std::string bytes, const std::string& type, const char* encoding)
{
    response.set_header("Content-Encoding", encoding);
    // The body sits in a shared_ptr captured by the provider, so it outlives this function for as
    // long as the library calls the provider.
    auto body = std::make_shared<const std::string>(std::move(bytes));
    response.set_content_provider(body->size(), type, [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        // Writes at most what remains after offset, so a longer request never reads past the end.
        return sink.write(body->data() + offset, std::min(length, body->size() - offset));
    });
}

// A request refused before any screen sees it: the sentence as the answer's text, and as a notice for a page
// that asked through htmx.
void refuse(httplib::Response& response, int status, const std::string& message)
{
    response.status = status;
    // noticesTrigger turns the single danger notice into the HX-Trigger value; the plain body
    // repeats the same sentence.
    response.set_header("HX-Trigger", noticesTrigger({ Notice { message, Tone::Danger, std::nullopt } }));
    response.set_content(message, "text/plain; charset=utf-8");
}

}

// State shared by every handler thread: the address strings, the secrets, the launch flag and the
// decompressed-asset cache.
struct AppServer::Impl {
    App& app;
    httplib::Server server;
    int port = 0;
    std::string host;
    std::string origin;
    // Declared before the two secrets. Members initialize in declaration order, so random is ready
    // when randomHex draws from it.
    SecureRandom random;
    // Goes into the launch address; only the first /lancement that shows it is accepted.
    std::string launchSecret = randomHex(random, 32);
    // The cookie value every request except /lancement must carry; no shown code changes it after
    // construction.
    std::string cookieToken = randomHex(random, 32);
    // Becomes true at the first valid launch. exchange makes the test and the set one atomic step,
    // so two concurrent requests carrying the secret cannot both pass.
    std::atomic<bool> launched { false };
    std::mutex assetsMutex;
    // Decoded assets for clients without br, keyed by request path, filled on first need and
    // guarded by assetsMutex.
    std::map<std::string, std::string> decompressed;

    explicit Impl(App& owner) : app(owner) { }

    void handle(const httplib::Request& request, httplib::Response& response);
    void launch(const httplib::Request& request, httplib::Response& response);
    bool serveAsset(const httplib::Request& request, httplib::Response& response);
    void serveEvents(httplib::Response& response);
    void serveScreen(const httplib::Request& request, httplib::Response& response);
};

void AppServer::Impl::handle(const httplib::Request& request, httplib::Response& response)
{
    // Set before any check, so refusals carry these headers too.
    response.set_header("X-Content-Type-Options", "nosniff");
    response.set_header("X-Frame-Options", "DENY");
    response.set_header("Referrer-Policy", "same-origin");
    // A page of another site that resolves its own name to 127.0.0.1 still sends its own name here. A second
    // Host header, or a target naming a host of its own (`GET http://other/ HTTP/1.1`), would let a request
    // claim two addresses at once: only one Host, ours, and a target that is a path are answered.
    if (request.get_header_value_count("Host") != 1 || request.get_header_value("Host") != host
        || !request.target.starts_with('/'))
        return refuse(response, 421, "Adresse refusée : Moranda ne répond qu'à sa propre adresse locale.");
    // Checked before the cookie because this route hands the cookie out; the Host check above
    // still applies to it.
    if (request.path == "/lancement")
        return launch(request, response);
    if (!sameSecret(cookieValue(request, kCookie), cookieToken))
        return refuse(response, 403,
            "Accès refusé : ouvrez Moranda depuis sa fenêtre ou depuis l'adresse affichée à son lancement.");
    if (request.method != "GET" && request.method != "HEAD") {
        auto from = request.get_header_value("Origin");
        bool sameOrigin = from.empty() ? request.get_header_value("Sec-Fetch-Site") == "same-origin" : from == origin;
        if (!sameOrigin)
            return refuse(response, 403, "Requête refusée : elle ne vient pas d'un écran de Moranda.");
    }
    // The event stream and the assets come after the cookie check, so they also require the launch
    // cookie.
    if (request.path == "/evenements")
        return serveEvents(response);
    if (serveAsset(request, response))
        return;
    serveScreen(request, response);
}

void AppServer::Impl::launch(const httplib::Request& request, httplib::Response& response)
{
    // A browser that already holds the cookie may come back through this address and simply
    // receives the cookie again.
    bool known = sameSecret(cookieValue(request, kCookie), cookieToken);
    // The && short-circuits, so exchange runs only when the secret matches and a wrong key does
    // not use up the launch. A second correct key finds launched already true.
    bool first = sameSecret(request.get_param_value("cle"), launchSecret) && !launched.exchange(true);
    if (!known && !first)
        return refuse(response, 403,
            "Ce lien de lancement a déjà servi ou n'est pas valable. Relancez Moranda pour obtenir une nouvelle "
            "adresse.");
    // Path=/ sends the cookie to every route. HttpOnly hides it from scripts, and SameSite=Strict
    // keeps other sites' pages from sending it.
    response.set_header("Set-Cookie", std::string(kCookie) + "=" + cookieToken + "; Path=/; HttpOnly; SameSite=Strict");
    response.set_header("Cache-Control", "no-store");
    // 303 makes the browser load "/" with GET, so the address bar ends on "/" instead of the
    // launch address.
    response.set_redirect("/", 303);
}

bool AppServer::Impl::serveAsset(const httplib::Request& request, httplib::Response& response)
{
    const auto& path = request.path;
    std::optional<std::string_view> plain;
    std::optional<std::string_view> compressed;
    // Fonts are stored as they are, under the path without "/assets/": "/assets/fonts/a.woff2"
    // looks up "fonts/a.woff2". Every other asset, and /favicon.svg, is stored compressed under
    // the full path plus ".br", e.g. "/assets/app.css.br".
    if (path.starts_with("/assets/fonts/"))
        plain = resources::find(path.substr(std::string_view("/assets/").size()));
    else if (path.starts_with("/assets/") || path == "/favicon.svg")
        compressed = resources::find(path + ".br");
    // Returning false passes the request on to serveScreen.
    if (!plain && !compressed)
        return false;

    auto bytes = plain ? *plain : *compressed;
    // The tag is the first 20 hex digits of the SHA-256 of the stored bytes, in quotes. For a
    // compressed asset this is the hash of its compressed form, so both encodings share one tag.
    auto tag = "\"" + sha256Hex(bytes).substr(0, 20) + "\"";
    response.set_header("Cache-Control", "no-cache");
    response.set_header("ETag", tag);
    // no-cache lets the browser keep the file but makes it ask each time; an If-None-Match exactly
    // equal to the tag gets a 304 with no body.
    if (request.get_header_value("If-None-Match") == tag) {
        response.status = 304;
        return true;
    }
    // The type comes from the request path, so "/assets/app.css" is text/css even though its
    // stored key ends in ".br".
    auto type = contentTypeOf(path);
    if (plain) {
        response.set_content(std::string(*plain), type);
    } else if (acceptsBrotli(request)) {
        sendEncoded(response, std::string(*compressed), type, "br");
    } else {
        // The lock covers lookup, decode and copy, since operator[] may insert while another
        // thread reads the map. The first client without br decodes the asset, and later ones
        // reuse the string.
        std::lock_guard lock(assetsMutex);
        auto& bytesOut = decompressed[path];
        if (bytesOut.empty())
            bytesOut = resources::brotliDecompress(*compressed);
        response.set_content(bytesOut, type);
    }
    return true;
}

void AppServer::Impl::serveEvents(httplib::Response& response)
{
    // Each stream takes its own listener from the live feed; the release callback below hands it
    // back with forget.
    auto listener = app.live().listen();
    response.set_header("Cache-Control", "no-store");
    response.set_chunked_content_provider(
        "text/event-stream",
        [listener](std::size_t offset, httplib::DataSink& sink) {
            std::string out;
            // The first chunk starts with a retry field that asks the browser to reconnect after
            // 1000 ms.
            if (offset == 0)
                out = "retry: 1000\n\n";
            // Asks the listener for changed tables with a 15-second limit. No value ends the
            // stream, and an empty list sends a ": ..." comment line that keeps the connection
            // alive. Each table becomes one event whose name and data are both the table, e.g.
            // "event: grades\ndata: grades".
            auto tables = listener->next(std::chrono::seconds(15));
            if (!tables)
                return false;
            if (tables->empty())
                out += ": ...\n\n";
            for (const auto& table : *tables)
                out += "event: " + table + "\ndata: " + table + "\n\n";
            return sink.write(out.data(), out.size());
        },
        [this, listener](bool) { app.live().forget(listener); });
}

void AppServer::Impl::serveScreen(const httplib::Request& request, httplib::Response& response)
{
    Request screen;
    screen.method = request.method;
    screen.path = request.path;
    screen.target = request.target;
    // The query is parsed from the raw target text after '?'.
    auto question = request.target.find('?');
    if (question != std::string::npos) {
        httplib::Params query;
        httplib::detail::parse_query_text(request.target.substr(question + 1), query);
        screen.query.insert(query.begin(), query.end());
    }
    // Header names are lowercased, so screens look up "content-type" whatever case the client
    // used; a repeated name keeps its later value.
    for (const auto& [name, value] : request.headers) {
        std::string lower = name;
        for (auto& c : lower)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        screen.headers[lower] = value;
    }
    // URL-encoded bodies become form fields. Multipart parts without a filename also become form
    // fields, and parts with one become uploaded files. Any other body is passed on raw.
    if (request.get_header_value("Content-Type").starts_with("application/x-www-form-urlencoded")) {
        httplib::Params form;
        httplib::detail::parse_query_text(request.body, form);
        screen.form.insert(form.begin(), form.end());
    } else if (request.is_multipart_form_data()) {
        for (const auto& [name, file] : request.files) {
            if (file.filename.empty())
                screen.form.emplace(name, file.content);
            else
                screen.files.emplace(name, UploadedFile { file.filename, file.content_type, file.content });
        }
    } else {
        screen.body = request.body;
    }

    auto answer = app.handle(screen);
    response.status = answer.status;
    for (const auto& [name, value] : answer.headers)
        response.set_header(name, value);
    // HTML answers are never cached and get a policy that keeps content, frames, forms and base
    // URLs to this origin.
    if (answer.contentType.starts_with("text/html")) {
        response.set_header("Cache-Control", "no-store");
        response.set_header("Content-Security-Policy",
            "default-src 'self'; img-src 'self' data: blob:; style-src 'self' 'unsafe-inline'; "
            "frame-ancestors 'none'; form-action 'self'; base-uri 'none'");
    }
    // Brotli is applied on the fly only to non-empty, compressible bodies for clients that accept
    // br.
    if (!answer.body.empty() && compressible(answer.contentType) && acceptsBrotli(request))
        sendEncoded(response, brotliCompress(answer.body), answer.contentType, "br");
    else
        response.set_content(std::move(answer.body), answer.contentType);
}

AppServer::AppServer(App& app, int port) : m_impl(std::make_unique<Impl>(app))
{
    auto& server = m_impl->server;
    // Each open page keeps one thread for its event stream.
    server.new_task_queue = [] { return new httplib::ThreadPool(48); };
    server.set_payload_max_length(kMaxBody);
    // handle runs on pool threads. What it touches in Impl is either set in this constructor,
    // before run(), or guarded by a mutex or an atomic.
    auto handler = [this](const httplib::Request& request, httplib::Response& response) {
        m_impl->handle(request, response);
    };
    // The ".*" pattern sends every path of these five methods to one handler; routing by path
    // happens in handle.
    server.Get(".*", handler);
    server.Post(".*", handler);
    server.Put(".*", handler);
    server.Delete(".*", handler);
    server.Patch(".*", handler);

    // Port 0 takes whatever free port the system gives. Any other port must bind as given: 8080
    // stays 8080, or becomes -1 on failure. Both bind only 127.0.0.1.
    int bound = port == 0 ? server.bind_to_any_port("127.0.0.1") : (server.bind_to_port("127.0.0.1", port) ? port : -1);
    if (bound <= 0)
        throw std::runtime_error("Le port " + std::to_string(port) + " est déjà pris : choisissez-en un autre.");
    m_impl->port = bound;
    // host and origin are built from the bound port, so with port 0 they name the port the system
    // chose.
    m_impl->host = "127.0.0.1:" + std::to_string(bound);
    m_impl->origin = "http://" + m_impl->host;
}

// Stops serving before Impl and its App reference are destroyed.
AppServer::~AppServer() { stop(); }

int AppServer::port() const { return m_impl->port; }

std::string AppServer::launchAddress() const
{
    // origin plus the secret in the "cle" parameter that launch checks.
    return m_impl->origin + "/lancement?cle=" + m_impl->launchSecret;
}

// Blocks in the listening loop on the socket bound in the constructor.
void AppServer::run() { m_impl->server.listen_after_bind(); }

void AppServer::stop()
{
    // The live feed is closed before the server stops. An event stream whose listener's next()
    // yields no value ends its provider.
    m_impl->app.live().close();
    m_impl->server.stop();
}

}
