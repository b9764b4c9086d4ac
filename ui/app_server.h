#pragma once

// The loopback HTTP server of the screens. It listens on 127.0.0.1 only; the window (or the browser, with
// `moranda serve`) opens it once with a launch secret that becomes an HttpOnly, SameSite=Strict cookie.
// Every other request must carry that cookie, name the loopback address and port in its Host header, and,
// when it changes something, come from the same origin.

#include <functional>
#include <memory>
#include <string>

namespace moranda::ui {

class App;
struct Request;
struct Response;

class AppServer {
public:
    // Binds 127.0.0.1 on the port given (0: one chosen by the system). Throws a French std::runtime_error
    // when the port cannot be taken.
    AppServer(App& app, int port);
    ~AppServer();
    AppServer(const AppServer&) = delete;
    AppServer& operator=(const AppServer&) = delete;

    int port() const;
    // The address that opens the screens, launch secret included. It serves once.
    std::string launchAddress() const;
    // Serves until stop() is called (from any thread).
    void run();
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}
