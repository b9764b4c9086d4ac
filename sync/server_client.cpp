#include "sync/server_client.h"

#include "core/outside_json.h"
#include "core/records.h"
#include "sync/setup_code.h"

#include <curl/curl.h>

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <memory>
#include <stdexcept>

namespace moranda {

namespace {

const std::string kTimedOut = "Serveur injoignable (délai dépassé).";
const std::string kNoConnection = "Serveur injoignable : vérifiez la connexion.";
const std::string kInterrupted = "Réception interrompue (fetch)";
const std::string kInsecureAddress = "Adresse non sécurisée : un serveur joignable par Internet doit être en https://.";

std::string invalidAddress() { return "Adresse invalide (ex : " + std::string(serviceAddress()) + ")."; }

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool sameName(std::string_view a, std::string_view b)
{
    return a.size() == b.size()
        && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lowerAscii(x) == lowerAscii(y); });
}

bool startsWithNoCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && sameName(text.substr(0, prefix.size()), prefix);
}

// libcurl's own set-up, done once before the first request, whatever thread asks first.
void initialiseCurl()
{
    static const bool done = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
    if (!done)
        throw std::runtime_error("libcurl ne s'initialise pas");
}

struct CurlDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
    void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using UrlHandle = std::unique_ptr<CURLU, CurlDeleter>;

// The address as libcurl reads it; the same reading is then used to connect, so the host checked is the
// host reached.
UrlHandle parseUrl(const std::string& url)
{
    UrlHandle handle(curl_url());
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        return nullptr;
    return handle;
}

std::string urlPart(CURLU* handle, CURLUPart part)
{
    char* value = nullptr;
    if (curl_url_get(handle, part, &value, 0) != CURLUE_OK || !value)
        return {};
    std::string text(value);
    curl_free(value);
    return text;
}

// Loopback, private and link-local addresses, and names of the local network (mDNS ".local").
bool isOnSchoolNetwork(std::string host)
{
    std::transform(host.begin(), host.end(), host.begin(), lowerAscii);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    if (host.ends_with('.'))
        host.pop_back();
    if (host == "localhost" || (host.size() > 6 && host.ends_with(".local")))
        return true;
    std::array<unsigned char, 16> bytes {};
    if (inet_pton(AF_INET, host.c_str(), bytes.data()) == 1) {
        auto [a, b] = std::pair(bytes[0], bytes[1]);
        return a == 127 || a == 10 || (a == 172 && (b & 0xF0) == 16) || (a == 192 && b == 168)
            || (a == 169 && b == 254);
    }
    if (inet_pton(AF_INET6, host.c_str(), bytes.data()) == 1) {
        const std::array<unsigned char, 16> loopback { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1 };
        return bytes == loopback || (bytes[0] & 0xFE) == 0xFC || (bytes[0] == 0xFE && (bytes[1] & 0xC0) == 0x80);
    }
    return false;
}

std::size_t characterCount(std::string_view text)
{
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

bool hasLineBreakOrNul(std::string_view text)
{
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// One transfer under way: the body as it arrives, and what the idle timer needs.
struct Transfer {
    CURL* curl = nullptr;
    std::string body;
    // The final answer's headers have all arrived: from then on the body is being read.
    bool headersDone = false;
    // Moves at every header line and every piece of body.
    std::uint64_t activity = 0;
    std::uint64_t activitySeen = 0;
    curl_off_t lastActivityUs = 0;
    // 0: no idle limit.
    curl_off_t idleUs = 0;
    const std::atomic<bool>* cancel = nullptr;
    const std::function<void()>* onSlow = nullptr;
    bool slowTold = false;
};

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user)
{
    auto& transfer = *static_cast<Transfer*>(user);
    transfer.body.append(data, size * count);
    ++transfer.activity;
    return size * count;
}

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user)
{
    auto& transfer = *static_cast<Transfer*>(user);
    ++transfer.activity;
    std::string_view line(data, size * count);
    if (line == "\r\n" || line == "\n") {
        long status = 0;
        curl_easy_getinfo(transfer.curl, CURLINFO_RESPONSE_CODE, &status);
        // An interim answer (100 Continue) is followed by the real one.
        if (status >= 200)
            transfer.headersDone = true;
    }
    return size * count;
}

// Abandons the transfer when nothing has arrived for the idle delay. The time is libcurl's own count
// since the request started.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto& transfer = *static_cast<Transfer*>(user);
    if (transfer.cancel && transfer.cancel->load())
        return 1;
    curl_off_t elapsed = 0;
    curl_easy_getinfo(transfer.curl, CURLINFO_TOTAL_TIME_T, &elapsed);
    constexpr curl_off_t kSlowUs = 20'000'000;
    if (transfer.onSlow && *transfer.onSlow && !transfer.slowTold && !transfer.headersDone && elapsed > kSlowUs) {
        transfer.slowTold = true;
        (*transfer.onSlow)();
    }
    if (transfer.idleUs == 0)
        return 0;
    if (transfer.activity != transfer.activitySeen) {
        transfer.activitySeen = transfer.activity;
        transfer.lastActivityUs = elapsed;
        return 0;
    }
    return elapsed - transfer.lastActivityUs > transfer.idleUs ? 1 : 0;
}

std::optional<std::string> textOf(const Json& body, const char* name)
{
    if (!body.is_object())
        return std::nullopt;
    auto it = body.find(name);
    if (it == body.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

// The body's `error` when it gives one, else the default sentence.
std::string errorOr(const Json& body, const std::string& fallback)
{
    auto error = textOf(body, "error");
    return error && !error->empty() ? *error : fallback;
}

// The server's answer, checked in this order: version demanded, key or device refused, too many
// requests, access refused, any other failure, success.
Json readAnswer(long status, const std::string& text)
{
    const Json body = parseOutsideJson(text);
    const int code = static_cast<int>(status);
    const std::string serverCode = textOf(body, "code").value_or("");
    const std::string version(applicationVersion());
    auto refuse
        = [&](const std::string& message) { return ServerError(ServerErrorKind::Refused, message, code, serverCode); };

    if (code == 426) {
        auto minVersion = textOf(body, "minVersion");
        throw ServerError(ServerErrorKind::UpdateRequired,
            "Mise à jour obligatoire : ce serveur n’accepte que "
                + (minVersion ? "Moranda " + *minVersion + " ou plus récent"
                              : std::string("une version plus récente de Moranda"))
                + " (version installée : " + version
                + "). Vos données restent enregistrées sur ce poste ; elles partiront après la mise à jour.",
            code, serverCode, minVersion);
    }
    if (code == 401 || code == 403) {
        // A refusal may ask for the device's data to be wiped (a workstation declared lost or stolen). That
        // order belongs to personal accounts; a workstation bound by the school key ignores it, so that a
        // refusal can never erase a school's only copy of its data.
        if (serverCode == "invalid_token" || serverCode == "token_reused" || serverCode == "device_revoked"
            || serverCode == "no_active_account")
            throw refuse(errorOr(body, "Reconnexion nécessaire."));
        if (serverCode == "legacy_key_disabled")
            throw refuse("Clé d'établissement désactivée par la direction : connectez ce poste avec votre compte "
                         "personnel (Paramètres › Synchronisation).");
        if (code == 401)
            throw refuse(errorOr(body, "Clé d'établissement refusée par le serveur."));
    }
    if (code == 429) {
        throw refuse(serverCode == "server_busy" ? "Serveur occupé par d’autres envois : vos modifications sont "
                                                   "gardées et partiront automatiquement dans un instant."
                                                 : "Serveur : trop de tentatives, réessayez plus tard.");
    }
    if (code == 402 || code == 403)
        throw refuse(errorOr(body, "Accès refusé par le serveur (" + std::to_string(code) + ")."));
    if (code < 200 || code > 299)
        throw refuse("Erreur serveur (" + std::to_string(code) + ").");
    if (body.is_discarded())
        throw ServerError(ServerErrorKind::BadAnswer, "Réponse du serveur illisible.", code);
    return body;
}

}

std::string_view serviceAddress() { return MORANDA_SERVICE_URL; }

std::string_view applicationVersion() { return MORANDA_VERSION; }

ServerError::ServerError(ServerErrorKind kind, const std::string& message, int status, std::string code,
    std::optional<std::string> minVersion)
    : UserError(message)
    , m_kind(kind)
    , m_status(status)
    , m_code(std::move(code))
    , m_minVersion(std::move(minVersion))
{
}

bool ServerError::unreachable() const
{
    return m_kind == ServerErrorKind::Timeout || m_kind == ServerErrorKind::Transport
        || m_kind == ServerErrorKind::InterruptedTransfer;
}

std::string joinAddress(std::string_view base, std::string_view path)
{
    while (base.ends_with('/'))
        base.remove_suffix(1);
    return std::string(base) + std::string(path);
}

Headers requestHeaders(const SyncRequest& request)
{
    Headers headers { { "Content-Type", "application/json" } };
    if (!request.schoolKey.empty())
        headers.emplace_back("X-School-Key", request.schoolKey);
    // The install identifier that servers of the maker's service also receive is kept by the webview of
    // other builds; this one keeps none, so it never sends X-Moranda-Install.
    headers.emplace_back("X-Moranda-Version", std::string(applicationVersion()));
    for (const auto& [name, value] : request.options.headers) {
        auto same = std::find_if(
            headers.begin(), headers.end(), [&](const auto& header) { return sameName(header.first, name); });
        if (same != headers.end())
            same->second = value;
        else
            headers.emplace_back(name, value);
    }
    return headers;
}

bool isServerAddress(std::string_view url)
{
    std::size_t scheme = startsWithNoCase(url, "https://") ? 8 : startsWithNoCase(url, "http://") ? 7 : 0;
    return scheme && url.size() > scheme && removeWhiteSpace(url).size() == url.size();
}

std::optional<std::string> serverAddressProblem(std::string_view url)
{
    if (!isServerAddress(url))
        return invalidAddress();
    auto handle = parseUrl(std::string(url));
    if (!handle)
        return invalidAddress();
    if (urlPart(handle.get(), CURLUPART_SCHEME) == "https")
        return std::nullopt;
    // The school key would cross the network in clear: only a server on the school's own network may be
    // reached without TLS.
    if (!isOnSchoolNetwork(urlPart(handle.get(), CURLUPART_HOST)))
        return kInsecureAddress;
    return std::nullopt;
}

bool isSchoolKey(std::string_view key) { return characterCount(key) >= 8; }

Json sendSyncRequest(const SyncRequest& request)
{
    initialiseCurl();
    // A line break inside a header value would add headers of its own making.
    if (hasLineBreakOrNul(request.schoolKey))
        throw ServerError(
            ServerErrorKind::NotSent, "Clé de l'établissement invalide : elle ne peut pas contenir de saut de ligne.");
    for (const auto& header : request.options.headers) {
        if (hasLineBreakOrNul(header.first) || hasLineBreakOrNul(header.second))
            throw std::invalid_argument("en-tête de requête sur plusieurs lignes : " + header.first);
    }
    if (auto problem = serverAddressProblem(request.baseUrl))
        throw ServerError(ServerErrorKind::NotSent, *problem);
    auto url = parseUrl(joinAddress(request.baseUrl, request.path));
    if (!url)
        throw ServerError(ServerErrorKind::NotSent, invalidAddress());

    std::unique_ptr<curl_slist, CurlDeleter> headerList;
    auto addHeader = [&](const std::string& line) {
        curl_slist* longer = curl_slist_append(headerList.get(), line.c_str());
        if (!longer)
            throw std::bad_alloc();
        static_cast<void>(headerList.release());
        headerList.reset(longer);
    };
    for (const auto& [name, value] : requestHeaders(request))
        addHeader(name + ": " + value);
    // libcurl would otherwise wait for "100 Continue" before sending a large body.
    addHeader("Expect:");

    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl)
        throw std::bad_alloc();
    Transfer transfer;
    transfer.curl = curl.get();
    CURL* handle = curl.get();
    curl_easy_setopt(handle, CURLOPT_CURLU, url.get());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headerList.get());
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);

    const auto& method = request.options.method;
    std::string payload;
    if (method == "GET") {
        curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    } else {
        payload = request.options.body ? request.options.body->dump() : std::string();
        if (method != "POST")
            curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, method.c_str());
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload.size()));
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, payload.c_str());
    }

    const auto* pair = std::get_if<IdleTimeout>(&request.timeout);
    transfer.cancel = request.cancel;
    transfer.onSlow = &request.onSlow;
    if (pair || request.cancel || request.onSlow) {
        curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, onProgress);
        curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);
        curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    }
    if (pair) {
        curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(pair->max.count()));
        transfer.idleUs = static_cast<curl_off_t>(pair->idle.count()) * 1000;
    } else {
        curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS,
            static_cast<long>(std::get<std::chrono::milliseconds>(request.timeout).count()));
    }

    const CURLcode result = curl_easy_perform(handle);
    if (result != CURLE_OK) {
        // With the idle and maximum pair, a body cut while it arrives is told apart: the link lives but is too
        // slow or unstable, and the caller asks for smaller pieces.
        if (pair && transfer.headersDone)
            throw ServerError(ServerErrorKind::InterruptedTransfer, kInterrupted);
        if (result == CURLE_OPERATION_TIMEDOUT || result == CURLE_ABORTED_BY_CALLBACK)
            throw ServerError(ServerErrorKind::Timeout, kTimedOut);
        throw ServerError(ServerErrorKind::Transport, kNoConnection);
    }
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    return readAnswer(status, transfer.body);
}

SyncTransport& httpTransport()
{
    struct Http final : SyncTransport {
        Json send(const SyncRequest& request) override { return sendSyncRequest(request); }
    };
    static Http http;
    return http;
}

bool syncConfigured(const Device& device)
{
    return device.serverUrl && !device.serverUrl->empty()
        && ((device.syncKey && !device.syncKey->empty()) || device.accountMode.value_or(false));
}

Json callSchoolServer(
    const Device& device, const std::string& path, const RequestOptions& options, std::chrono::milliseconds timeout)
{
    if (!syncConfigured(device))
        throw ServerError(
            ServerErrorKind::NotSent, "Aucun serveur n'est configuré sur ce poste (Paramètres › Synchronisation).");
    // A workstation switched to personal accounts authenticates with its user's token, which this build cannot
    // obtain: it must not fall back to the school key.
    if (device.accountMode.value_or(false))
        throw ServerError(ServerErrorKind::NotSent,
            "Reconnexion nécessaire : cet appareil doit se reconnecter avec votre compte (en ligne).");
    return sendSyncRequest({ *device.serverUrl, device.syncKey.value_or(""), path, options, timeout });
}

ConnectionResult testConnection(const ServerBinding& binding)
{
    try {
        auto answer = sendSyncRequest({ binding.url, binding.key, "/api/sync/hello",
            { .method = "POST", .body = Json::object(), .headers = {} }, std::chrono::milliseconds(8'000) });
        return { true, textOf(answer, "name").value_or(""), {} };
    } catch (const ServerError& failed) {
        return { false, {}, failed.what() };
    }
}

Json bindingPatch(const Device& device, const std::optional<ServerBinding>& binding)
{
    Json patch = { { "serverUrl", binding ? Json(binding->url) : Json() },
        { "syncKey", binding ? Json(binding->key) : Json() } };
    bool changed = device.serverUrl.value_or("") != (binding ? binding->url : "")
        || device.syncKey.value_or("") != (binding ? binding->key : "");
    if (changed) {
        patch["pullCursor"] = 0;
        patch["lastSyncAt"] = nullptr;
        patch["lastSyncError"] = nullptr;
        patch["initialUploadDone"] = false;
    }
    return patch;
}

}
