#pragma once

// Every call from this workstation to its school server goes through here: the address, the headers, the
// time-outs, and the French sentence of every failure. The workstation authenticates with the school key;
// a refusal never erases data here.

#include "core/errors.h"
#include "core/json.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace moranda {

struct Device;

// Where the workstation synchronises: the server's base address and the school key.
struct ServerBinding {
    std::string url;
    std::string key;
};

// The maker's school-server service (a build setting), given as the example of a server address.
std::string_view serviceAddress();
// The version this build announces to servers.
std::string_view applicationVersion();

enum class ServerErrorKind {
    // Nothing was sent: no server configured, an address the key may not travel to, or no way to authenticate.
    NotSent,
    // No answer came within the time-out.
    Timeout,
    // The server could not be reached, or the connection broke before the answer began.
    Transport,
    // The answer began but its body did not arrive whole (idle and maximum time-outs only).
    InterruptedTransfer,
    // The server accepts only a newer version of the application.
    UpdateRequired,
    // The server answered with a refusal or an error status.
    Refused,
    // The server answered with success but its body is not JSON.
    BadAnswer,
};

// A failed call to the school server, with the sentence the user reads.
class ServerError : public UserError {
public:
    ServerError(ServerErrorKind kind, const std::string& message, int status = 0, std::string code = {},
        std::optional<std::string> minVersion = {});

    ServerErrorKind kind() const { return m_kind; }
    // The server could not be reached or its answer did not arrive whole: nothing was settled, and what was
    // to be sent is still to be sent.
    bool unreachable() const;
    // The HTTP status of the answer; 0 when none came.
    int status() const { return m_status; }
    // The machine code the server gave with its refusal, if any.
    const std::string& code() const { return m_code; }
    // With UpdateRequired: the version the server asks for, when it said.
    const std::optional<std::string>& minVersion() const { return m_minVersion; }

private:
    ServerErrorKind m_kind;
    int m_status;
    std::string m_code;
    std::optional<std::string> m_minVersion;
};

// A pair of time-outs for long downloads: the call is abandoned when nothing arrives for `idle` (the delay
// starts again when the answer's headers come and at every piece of its body), and in any case after `max`.
struct IdleTimeout {
    std::chrono::milliseconds idle;
    std::chrono::milliseconds max;
};
// One delay for the whole call, or the idle and maximum pair.
using RequestTimeout = std::variant<std::chrono::milliseconds, IdleTimeout>;

using Headers = std::vector<std::pair<std::string, std::string>>;

struct RequestOptions {
    std::string method = "GET";
    // Sent as JSON; a GET carries none.
    std::optional<Json> body;
    // Sent after ours, replacing any of ours with the same name.
    Headers headers;
};

struct SyncRequest {
    std::string baseUrl;
    // Empty: the request carries no school key.
    std::string schoolKey;
    // Begins with "/", with its query.
    std::string path;
    RequestOptions options;
    RequestTimeout timeout = std::chrono::milliseconds(20'000);
    // Abandons the call as soon as it becomes true (the application is stopping).
    const std::atomic<bool>* cancel = nullptr;
    // Called once, on the calling thread, when no answer has come 20 s after the request started.
    std::function<void()> onSlow;
};

// The base address without its trailing "/", followed by the path.
std::string joinAddress(std::string_view base, std::string_view path);
// The headers of a request, in the order they are sent.
Headers requestHeaders(const SyncRequest& request);
// "http://" or "https://" in any case, then at least one character, and no white space anywhere.
bool isServerAddress(std::string_view url);
// Why the school key may not be sent to this address (not a server address, or plain http to a host that is
// not on the school's own network), or none.
std::optional<std::string> serverAddressProblem(std::string_view url);
// A school key has at least 8 characters.
bool isSchoolKey(std::string_view key);

// Sends one request and returns the JSON body of its successful answer; any failure is a ServerError.
Json sendSyncRequest(const SyncRequest& request);

// The way the synchronisation engine's requests reach the school server: HTTP on a real workstation; the
// simulator of a whole school puts its own in place to decide what each request meets on its way.
class SyncTransport {
public:
    virtual ~SyncTransport() = default;
    // Same contract as sendSyncRequest.
    virtual Json send(const SyncRequest& request) = 0;
};
// The transport of sendSyncRequest.
SyncTransport& httpTransport();

// Bound to a school server: an address, and the school key or personal accounts.
bool syncConfigured(const Device& device);
// A request to the server this workstation is bound to (time-out default 30 s); time-outs and transport
// failures carry the "Serveur injoignable" sentences.
Json callSchoolServer(const Device& device, const std::string& path, const RequestOptions& options,
    std::chrono::milliseconds timeout = std::chrono::milliseconds(30'000));

struct ConnectionResult {
    bool ok = false;
    // The school's name on the server.
    std::string name;
    std::string error;
};
// Says hello to the server with the given address and key.
ConnectionResult testConnection(const ServerBinding& binding);

// The device fields that bind the workstation to a server, or to none. When the address or the key changes,
// synchronisation starts again from nothing: every row of the new server is pulled, and this workstation's
// own rows are offered to it once more.
Json bindingPatch(const Device& device, const std::optional<ServerBinding>& binding);

}
