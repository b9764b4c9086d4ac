// Opens the real window under a virtual display on a one-page local server and checks that the page
// loads, that a same-origin navigation stays in the view and that an outside address is handed over
// instead of loaded. Run through xvfb-run by CTest.
#include "host/window.h"

#include <httplib.h>

#include <atomic>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

int main()
{
    using namespace moranda::host;
    constexpr const char* kOutside = "https://exemple.invalid/aide";

    if (!displayAvailable()) {
        std::cerr << "window_smoke: no display (run it through xvfb-run)\n";
        return 1;
    }

    std::atomic<bool> loaded = false, second = false;
    httplib::Server server;
    server.Get("/", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("<!doctype html><title>Accueil</title>"
                             "<script>fetch('/loaded').then(() => { location.href = '/second'; });</script>",
            "text/html");
    });
    server.Get("/loaded", [&](const httplib::Request&, httplib::Response& response) {
        loaded = true;
        response.set_content("ok", "text/plain");
    });
    std::string secondPage = "<!doctype html><title>Suite</title><script>"
                             "addEventListener('load', () => { location.href = '";
    secondPage.append(kOutside).append("'; });</script>");
    server.Get("/second", [&](const httplib::Request&, httplib::Response& response) {
        second = true;
        response.set_content(secondPage, "text/html");
    });
    int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { server.listen_after_bind(); });

    // Filled on the window's thread, which is this one.
    std::vector<std::string> handedOver;
    WindowOptions options;
    options.startUrl = "http://127.0.0.1:" + std::to_string(port) + "/";
    options.openExternal = [&](const std::string& uri) {
        handedOver.push_back(uri);
        closeWindow();
    };
    // The window closes only once both pages were served, so the server is listening when it stops.
    int status = runWindow(options);
    server.stop();
    serving.join();

    bool ok = status == 0 && loaded && second && handedOver == std::vector<std::string> { kOutside };
    if (!ok) {
        std::cerr << "window_smoke: status " << status << ", loaded " << loaded << ", second page " << second
                  << ", handed over:";
        for (const auto& uri : handedOver)
            std::cerr << ' ' << uri;
        std::cerr << '\n';
    }
    return ok ? 0 : 1;
}
