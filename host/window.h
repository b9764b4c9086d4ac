#pragma once

#include "host/host_config.h"

#include <functional>
#include <string>

// The desktop window: one WebKitGTK view showing the application's pages from the loopback server.
// Everything outside the start address's origin is kept out of the view and handed to `openExternal`.
namespace moranda::host {

struct WindowOptions {
    // The launch address, e.g. http://127.0.0.1:PORT/lancement?cle=…; its origin is the pages' origin.
    std::string startUrl;
    std::string title { kProductName };
    int width = 1280;
    int height = 800;
    // Called on the window's thread with each address the pages try to reach outside their origin. A
    // UserError it raises is shown to the user in a message box.
    std::function<void(const std::string& uri)> openExternal;
    // Called once, on the window's thread, when the first page has finished loading.
    std::function<void()> loaded;
    // The web inspector, for development only.
    bool inspector = false;
};

// True when a display is named (DISPLAY or WAYLAND_DISPLAY) and GTK can open it. Call it from the thread
// that will run the window.
bool displayAvailable();

// Shows the window and runs the GTK main loop until the window is closed; returns 0. Raises
// std::runtime_error when no display can be opened or the start address has no origin.
int runWindow(const WindowOptions& options);

// Closes the running window; callable from any thread (the close happens on the window's thread).
void closeWindow();

}
