/*
 * Starts the local server for the screens. It either serves a browser until SIGINT or SIGTERM
 * stops it, or runs the server on a background thread behind a native window that sets how long
 * the process lives. In window mode, PDFs are staged in the cache folder and opened with the
 * system's reader; a failure to open one becomes a UserError shown to the user. Any exception
 * during startup is printed and gives exit code 2.
 */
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

// Without a window, Ctrl+C or a termination request stops the server, so the store closes cleanly. The
// signals are taken by this one thread: every thread started after the mask inherits it.
std::jthread stopOnSignal(ui::AppServer& server)
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // The mask is set on the calling thread before the waiting thread starts. The two signals then
    // stay pending for sigwait instead of ending the process.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // The signal set is copied into the thread, but the server is captured by reference, so it
    // must outlive the returned thread.
    return std::jthread([&server, signals] {
        int received = 0;
        sigwait(&signals, &received);
        server.stop();
    });
}

}

int runScreens(const std::filesystem::path& dataFolder, int port, Display display)
{
    try {
        std::filesystem::create_directories(dataFolder);
        // A window is used only when it is asked for and host::displayAvailable reports a display.
        bool window = display == Display::WhenAvailable && host::displayAvailable();
        auto cacheFolder = host::applicationCacheFolder();
        ui::AppOptions appOptions { dataFolder, cacheFolder, window ? ui::HostMode::Window : ui::HostMode::Browser, {} };
        if (window) {
            appOptions.openPdf = [cacheFolder](const std::string& fileName, const std::string& pdf) {
                auto staged = host::stagePdf(fileName, pdf, cacheFolder);
                try {
                    host::openFile(staged, host::applicationScope(cacheFolder));
                } catch (const std::exception&) {
                    throw UserError("Le PDF n’a pas pu s’ouvrir : aucun lecteur PDF ne répond sur cet ordinateur "
                                    "(Microsoft Edge ou Adobe Acrobat Reader, par exemple).");
                }
            };
        }
        ui::App app(appOptions);
        ui::AppServer server(app, port);

        if (!window) {
            // The stopper is created before run, so a signal that arrives during startup still
            // reaches sigwait.
            auto stopper = stopOnSignal(server);
            std::cout << "Moranda est prêt : ouvrez " << server.launchAddress() << " dans votre navigateur."
                      << std::endl;
            server.run();
            // When run returns for another reason, the waiting thread is still blocked in sigwait.
            // This signal wakes it; it calls stop once more, and the jthread then joins on leaving
            // scope.
            pthread_kill(stopper.native_handle(), SIGTERM);
            return 0;
        }

        // The window closes on Ctrl+C or a termination request; the server stops with it.
        std::jthread serving([&server] { server.run(); });
        auto scope = host::applicationScope(cacheFolder);
        host::WindowOptions options;
        options.startUrl = server.launchAddress();
        options.openExternal = [scope](const std::string& uri) { host::openUrl(uri, scope); };
        options.loaded = [] { std::cout << "Moranda est ouvert dans sa fenêtre." << std::endl; };
        int status = host::runWindow(options);
        // Stopping the server lets run return on the serving thread, which the jthread joins as it
        // leaves scope.
        server.stop();
        return status;
    } catch (const std::exception& error) {
        std::cerr << "Moranda n'a pas pu démarrer : " << error.what() << '\n';
        return 2;
    }
}

}
