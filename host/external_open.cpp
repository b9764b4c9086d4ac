// External opening: the scope decisions and the start of xdg-open (argument vector, no shell), reaped
// by a detached thread so no zombie is left.
#include "host/external_open.h"

#include "core/errors.h"
#include "host/host_config.h"
#include "host/pdf_staging.h"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <system_error>
#include <thread>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace moranda::host {

namespace {

    // Lowers only A to Z, whatever the locale; every other byte, including non-ASCII, passes
    // through unchanged.
    char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

    std::string lowered(std::string_view s)
    {
        std::string out(s);
        for (char& c : out)
            c = asciiLower(c);
        return out;
    }

    // The form parseHttps accepts; the port stays 443 when the authority names none.
    struct HttpsAddress {
        std::string host; // lower case
        int port = 443;
        std::string path; // "/" at least
    };

    std::optional<int> parsePort(std::string_view text)
    {
        int port = 0;
        // from_chars stops at the first non-digit, so "8443x" leaves end short of the text and is
        // refused; "+443" fails to parse, "-1" fails port <= 0, and "host:" gives empty text.
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
        if (text.empty() || error != std::errc() || end != text.data() + text.size() || port <= 0 || port > 65535)
            return std::nullopt;
        return port;
    }

    // A path segment that a server or browser would read as "." or ".." once percent-decoded, or one that
    // hides a separator.
    bool isTrickySegment(std::string_view segment)
    {
        // Only "%2e" is decoded, after lowering, so "%2E%2e" becomes ".." and is refused; other
        // escapes stay written out, which is why "%2f" and "%5c" can be searched as text.
        std::string decoded = lowered(segment);
        for (auto at = decoded.find("%2e"); at != std::string::npos; at = decoded.find("%2e"))
            decoded.replace(at, 3, ".");
        return decoded == "." || decoded == ".." || decoded.find("%2f") != std::string::npos
            || decoded.find("%5c") != std::string::npos;
    }

    // Splits an https address into host, port and path. Anything unusual is refused rather than
    // interpreted: user information ("site@elsewhere"), back slashes, white space and control characters,
    // non-numeric ports, dot segments.
    std::optional<HttpsAddress> parseHttps(std::string_view url)
    {
        constexpr std::string_view scheme = "https://";
        for (char c : url) {
            auto byte = static_cast<unsigned char>(c);
            // Every byte at or below space, DEL and above, and the back slash are refused before
            // any splitting is done.
            if (byte <= 0x20 || byte >= 0x7F || c == '\\')
                return std::nullopt;
        }
        if (url.size() < scheme.size() || lowered(url.substr(0, scheme.size())) != scheme)
            return std::nullopt;
        url.remove_prefix(scheme.size());
        std::string_view authority = url.substr(0, url.find_first_of("/?#"));
        std::string_view rest = url.substr(authority.size());
        if (authority.find('@') != std::string_view::npos)
            return std::nullopt;

        HttpsAddress address;
        // The last colon is taken, so a bracketed IPv6 literal without a port leaves "1]" after it
        // and is refused.
        if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
            auto port = parsePort(authority.substr(colon + 1));
            if (!port)
                return std::nullopt;
            address.port = *port;
            authority = authority.substr(0, colon);
        }
        if (authority.empty())
            return std::nullopt;
        address.host = lowered(authority);

        address.path = rest.substr(0, rest.find_first_of("?#"));
        if (address.path.empty())
            address.path = "/";
        // Walks the segments after the leading "/": "/a/../b" checks "a", "..", "b" and is
        // refused; "/" checks one empty segment and passes.
        for (std::size_t start = 1; start <= address.path.size();) {
            auto end = std::min(address.path.find('/', start), address.path.size());
            if (isTrickySegment(std::string_view(address.path).substr(start, end - start)))
                return std::nullopt;
            start = end + 1;
        }
        return address;
    }

    bool underSite(const HttpsAddress& address, const HttpsAddress& site)
    {
        if (address.host != site.host || address.port != site.port)
            return false;
        // Trailing slashes are stripped, so "/docs/" and "/docs" behave alike, and a site path of
        // "/" admits every path on that host and port.
        std::string_view prefix = site.path;
        while (prefix.ends_with('/'))
            prefix.remove_suffix(1);
        std::string_view path = address.path;
        // With prefix "/docs", "/docs" and "/docs/x" pass but "/docsx" fails; indexing is in range
        // because starts_with held and the path differs from the prefix, so it is longer.
        return prefix.empty() || path == prefix || (path.starts_with(prefix) && path[prefix.size()] == '/');
    }

    // Starts `xdg-open target` with the environment of the process, default signal handling and an empty
    // signal mask; a detached thread waits for it.
    void startHandler(const std::string& target, std::string_view failure)
    {
        std::string program = "xdg-open";
        std::string argument = target;
        // Copies give argv the non-const buffers it needs; with no shell the target is one
        // argument and cannot be read as commands.
        std::vector<char*> argv { program.data(), argument.data(), nullptr };

        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t signals;
        sigemptyset(&signals);
        // The set is copied here while still empty, so the child's mask is empty; only afterwards
        // is SIGPIPE added for the default-disposition set.
        posix_spawnattr_setsigmask(&attributes, &signals);
        sigaddset(&signals, SIGPIPE);
        posix_spawnattr_setsigdefault(&attributes, &signals);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        pid_t pid = 0;
        // posix_spawnp searches PATH and returns its error rather than setting errno.
        int error = posix_spawnp(&pid, program.c_str(), nullptr, &attributes, argv.data(), environ);
        posix_spawnattr_destroy(&attributes);
        if (error)
            throw UserError(std::string(failure) + std::system_category().message(error));

        // The thread holds only the pid and retries waitpid on EINTR, so the child is reaped
        // without the caller waiting.
        std::thread([pid] {
            while (::waitpid(pid, nullptr, 0) == -1 && errno == EINTR) { }
        }).detach();
    }

}

OpenScope applicationScope(const std::filesystem::path& cacheFolder)
{
    return OpenScope { std::string(supportPhone()), std::string(siteUrl()), stagingFolder(cacheFolder) };
}

bool urlInScope(std::string_view url, const OpenScope& scope)
{
    // The prefix is case-sensitive and the number must match exactly; an empty setting refuses
    // every "tel:" address.
    if (url.starts_with("tel:"))
        return !scope.supportPhone.empty() && url.substr(4) == scope.supportPhone;
    auto address = parseHttps(url);
    // The site setting is parsed on each call; if it fails to parse, every https address is
    // refused.
    auto site = parseHttps(scope.siteUrl);
    return address && site && underSite(*address, *site);
}

std::optional<std::filesystem::path> fileInScope(const std::filesystem::path& file, const OpenScope& scope)
{
    std::error_code error;
    // symlink_status does not follow links, so a link is refused even when its target lies in the
    // folder; a failed status reads as not regular.
    if (!file.is_absolute() || !std::filesystem::is_regular_file(std::filesystem::symlink_status(file, error)))
        return std::nullopt;
    // canonical also resolves links in parent folders; the extension is compared without case, so
    // "a.PDF" passes.
    auto resolved = std::filesystem::canonical(file, error);
    if (error || lowered(resolved.extension().native()) != ".pdf")
        return std::nullopt;
    // The staging folder is resolved the same way so both sides compare alike; a missing folder
    // sets error and refuses, and files in its subfolders fail the parent comparison.
    auto folder = std::filesystem::canonical(scope.stagingFolder, error);
    if (error || resolved.parent_path() != folder)
        return std::nullopt;
    return resolved;
}

void openUrl(std::string_view url, const OpenScope& scope)
{
    // Scope is checked before any process is started.
    if (!urlInScope(url, scope))
        throw UserError("Ouverture refusée : cette adresse n'est pas autorisée.");
    startHandler(std::string(url), "L'adresse n'a pas pu être ouverte : ");
}

void openFile(const std::filesystem::path& file, const OpenScope& scope)
{
    auto resolved = fileInScope(file, scope);
    if (!resolved)
        throw UserError("Ouverture refusée : seul un PDF préparé par Moranda peut être ouvert.");
    // The resolved path is handed over, not the caller's text.
    startHandler(resolved->native(), "Le lecteur de PDF n'a pas pu être ouvert : ");
}

}
