// The loopback server answers only requests addressed to itself, whatever way the address is written, and
// every refusal reaches the page as a notice.

#include "resources/resources.h"
#include "tests/support/test_school.h"
#include "ui/app.h"
#include "ui/app_server.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

using namespace moranda;

namespace {

// Sends the bytes as they are on a new connection and returns everything the server answered.
std::string exchangeRaw(int port, const std::string& bytes)
{
    // Opens a fresh TCP connection to the loopback address on each call, so no request shares a
    // connection with another. When the connection fails, the returned text has no status line,
    // and the test's status check then fails on that text instead of blocking.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return "pas de connexion";
    }
    // send may write only part of the bytes, so the loop keeps going from the first unsent byte
    // until all are sent. It stops early on an error or a zero write.
    for (std::size_t sent = 0; sent < bytes.size();) {
        auto n = send(fd, bytes.data() + sent, bytes.size() - sent, 0);
        if (n <= 0)
            break;
        sent += static_cast<std::size_t>(n);
    }
    std::string answer;
    char buffer[4096];
    // Reads until the server closes the connection or an error occurs. This is why every request
    // built in these tests ends with "Connection: close"; without it the read could block while
    // the connection stays open.
    for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;)
        answer.append(buffer, static_cast<std::size_t>(n));
    close(fd);
    return answer;
}

// Returns the text before the first CRLF. When there is no CRLF, find gives npos, so the whole
// answer is returned, for example the text for a failed connection.
std::string statusLine(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

std::size_t occurrences(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    // Counts matches that do not overlap, because each search restarts just past the previous
    // match. For example, "aaaa" searched for "aa" gives 2, not 3.
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

std::string bodyOf(const std::string& answer)
{
    // The body starts after the blank line that ends the headers, which is 4 bytes past the match.
    // An answer without that blank line gives an empty body.
    auto end = answer.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : answer.substr(end + 4);
}

}

TEST(AppServer, OnlyOneHostHeaderNamingItselfAndAPathTargetAreAnswered)
{
    support::TempFolder folder;
    ui::App app(ui::AppOptions { folder.path() / "donnees", folder.path() / "cache" });
    // Port 0 is passed here, and every request afterwards goes to server.port(), never to a fixed
    // number.
    ui::AppServer server(app, 0);
    // run blocks this thread, so it runs beside the test. The test only uses EXPECT checks, so the
    // loop always reaches stop and join at the end.
    std::thread running([&] { server.run(); });
    // The exact Host value the server is expected to accept: loopback IP and the actual port.
    const std::string self = "127.0.0.1:" + std::to_string(server.port());
    const std::string refused = "Adresse refusée : Moranda ne répond qu'à sa propre adresse locale.";

    struct Case {
        const char* what;
        std::string request;
        std::string status;
    };
    // Only the first case names the server alone, and it gets 403 because it has no launch cookie,
    // which shows the host check passed. Every other form gets 421: a foreign host, a duplicate
    // Host header (even two of its own), an absolute target (even one naming itself), and no Host
    // at all.
    const Case cases[] = {
        { "its own address, without the launch cookie", "GET / HTTP/1.1\r\nHost: " + self + "\r\n",
            "HTTP/1.1 403 Forbidden" },
        { "another host", "GET / HTTP/1.1\r\nHost: evil.example\r\n", "HTTP/1.1 421 Misdirected Request" },
        { "two hosts, its own first", "GET / HTTP/1.1\r\nHost: " + self + "\r\nHost: evil.example\r\n",
            "HTTP/1.1 421 Misdirected Request" },
        { "two hosts, its own last", "GET / HTTP/1.1\r\nHost: evil.example\r\nHost: " + self + "\r\n",
            "HTTP/1.1 421 Misdirected Request" },
        { "its own address twice", "GET / HTTP/1.1\r\nHost: " + self + "\r\nHost: " + self + "\r\n",
            "HTTP/1.1 421 Misdirected Request" },
        { "a target naming another host", "GET http://evil.example/ HTTP/1.1\r\nHost: " + self + "\r\n",
            "HTTP/1.1 421 Misdirected Request" },
        { "a target naming another host, for the launch",
            "GET http://evil.example/lancement?cle=x HTTP/1.1\r\nHost: " + self + "\r\n",
            "HTTP/1.1 421 Misdirected Request" },
        { "a target naming its own address", "GET http://" + self + "/ HTTP/1.1\r\nHost: " + self + "\r\n",
            "HTTP/1.1 421 Misdirected Request" },
        { "no host at all", "GET / HTTP/1.1\r\n", "HTTP/1.1 421 Misdirected Request" },
    };
    for (const auto& c : cases) {
        auto answer = exchangeRaw(server.port(), c.request + "Connection: close\r\n\r\n");
        EXPECT_EQ(statusLine(answer), c.status) << c.what;
        if (c.status.find("421") != std::string::npos) {
            // The refusal text must start the body, right after the blank line that ends the
            // headers. The check runs only for 421 answers, not for the 403.
            EXPECT_NE(answer.find("\r\n\r\n" + refused), std::string::npos) << c.what << "\n" << answer;
            // The notice is written with JSON escapes: "refusée" becomes "refus\u00e9e".
            EXPECT_NE(answer.find(R"(HX-Trigger: {"moranda:notices":{"list":[{"duration":"6000","message":)"
                                  R"("Adresse refus\u00e9e : Moranda ne r\u00e9pond qu'\u00e0 sa propre adresse )"
                                  "locale.\",\"tone\":\"danger\"}]}}\r\n"),
                std::string::npos)
                << c.what << "\n"
                << answer;
        }
    }
    server.stop();
    running.join();
}

TEST(AppServer, AnswersAreCompressedOnceForABrowserThatReadsBrotli)
{
    support::TempFolder folder;
    ui::App app(ui::AppOptions { folder.path() / "donnees", folder.path() / "cache" });
    ui::AppServer server(app, 0);
    std::thread running([&] { server.run(); });
    const std::string self = "127.0.0.1:" + std::to_string(server.port());
    // The launch path is taken from "/lancement" onward and sent over the raw connection. The
    // cookie kept is the Set-Cookie value up to its first ';', which is the name=value pair.
    auto launch = server.launchAddress();
    auto launched = exchangeRaw(server.port(),
        "GET " + launch.substr(launch.find("/lancement")) + " HTTP/1.1\r\nHost: " + self + "\r\nConnection: close\r\n\r\n");
    auto cookieStart = launched.find("Set-Cookie: ") + 12;
    std::string cookie = launched.substr(cookieStart, launched.find(';', cookieStart) - cookieStart);

    // Sends the launch cookie each time. An empty encodings string leaves out the Accept-Encoding
    // header altogether, so the "nothing compressed" cases state no encoding.
    auto get = [&](const std::string& path, const std::string& encodings) {
        return exchangeRaw(server.port(),
            "GET " + path + " HTTP/1.1\r\nHost: " + self + "\r\nCookie: " + cookie + "\r\n"
                + (encodings.empty() ? std::string() : "Accept-Encoding: " + encodings + "\r\n") + "Connection: close\r\n\r\n");
    };

    struct Case {
        const char* what;
        std::string path;
        std::string encodings;
        bool brotli;
    };
    const Case cases[] = {
        { "a page, brotli read", "/installation", "gzip, deflate, br", true },
        { "a page, nothing compressed read", "/installation", "", false },
        { "an asset, brotli read", "/assets/moranda.css", "gzip, deflate, br", true },
        { "an asset, nothing compressed read", "/assets/moranda.css", "", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto answer = get(c.path, c.encodings);
        ASSERT_EQ(statusLine(answer), "HTTP/1.1 200 OK") << answer.substr(0, 400);
        // Exactly one Content-Encoding header when brotli is accepted, and none otherwise, so an
        // answer compressed twice or labelled twice fails.
        EXPECT_EQ(occurrences(answer, "Content-Encoding: "), c.brotli ? 1u : 0u) << answer.substr(0, 400);
        auto body = bodyOf(answer);
        auto text = c.brotli ? resources::brotliDecompress(body) : body;
        if (c.path == "/installation")
            EXPECT_NE(text.find("<html"), std::string::npos);
        else
            EXPECT_EQ(text, resources::brotliDecompress(*resources::find("/assets/moranda.css.br")));
    }
    server.stop();
    running.join();
}
