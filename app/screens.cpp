#include "app/commands.h"

#include "core/errors.h"
#include "host/external_open.h"
#include "host/pdf_staging.h"
#include "host/window.h"
#include "ui/app.h"
#include "ui/app_server.h"

#include <csignal>
#include <iostream>
#include <thread>

namespace moranda::app {

namespace {

// Stops the server (and closes the window) on Ctrl+C or a termination request, so the store closes cleanly.
std::jthread stopOnSignal(ui::AppServer& server, bool window)
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    return std::jthread([&server, signals, window] {
        int received = 0;
        sigwait(&signals, &received);
        if (window)
            host::closeWindow();
        server.stop();
    });
}

}

int runScreens(const std::filesystem::path& dataFolder, int port, Display display)
{
    // Signals are taken by one thread only; every thread started from here inherits the mask.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    try {
        std::filesystem::create_directories(dataFolder);
        bool window = display == Display::WhenAvailable && host::displayAvailable();
        auto cacheFolder = host::applicationCacheFolder();
        ui::App app({ dataFolder, cacheFolder, window ? ui::HostMode::Window : ui::HostMode::Browser });
        ui::AppServer server(app, port);

        if (!window) {
            auto stopper = stopOnSignal(server, false);
            std::cout << "Moranda est prêt : ouvrez " << server.launchAddress() << " dans votre navigateur."
                      << std::endl;
            server.run();
            pthread_kill(stopper.native_handle(), SIGTERM);
            return 0;
        }

        std::jthread serving([&server] { server.run(); });
        auto stopper = stopOnSignal(server, true);
        auto scope = host::applicationScope(cacheFolder);
        host::WindowOptions options;
        options.startUrl = server.launchAddress();
        options.openExternal = [scope](const std::string& uri) { host::openUrl(uri, scope); };
        int status = host::runWindow(options);
        server.stop();
        pthread_kill(stopper.native_handle(), SIGTERM);
        return status;
    } catch (const std::exception& error) {
        std::cerr << "Moranda n'a pas pu démarrer : " << error.what() << '\n';
        return 2;
    }
}

}
