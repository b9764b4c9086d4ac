// The desktop window on WebKitGTK 4.1: an ephemeral web context, a locked-down view, and a navigation
// policy that keeps the view on the pages' own origin.
#include "host/window.h"

#include "core/errors.h"

#include <cstdlib>
#include <iostream>
#include <optional>
#include <stdexcept>

#include <gtk/gtk.h>
#include <glib-unix.h>
#include <webkit2/webkit2.h>

namespace moranda::host {

namespace {

    // The defaulted equality compares scheme, host and port together.
    struct Origin {
        std::string scheme;
        std::string host;
        int port = -1;
        bool operator==(const Origin&) const = default;
    };

    // Scheme, host and port of an absolute address with a host; default ports written out so that
    // "http://h/" and "http://h:80/" compare equal.
    std::optional<Origin> originOf(const char* uri)
    {
        // Relative references fail to parse; absolute ones without a host, such as "about:blank"
        // or "data:", leave origin empty.
        GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
        if (!parsed)
            return std::nullopt;
        std::optional<Origin> origin;
        if (const char* host = g_uri_get_host(parsed); host && *host) {
            gchar* scheme = g_ascii_strdown(g_uri_get_scheme(parsed), -1);
            gchar* lowerHost = g_ascii_strdown(host, -1);
            // Origin copies the lowered strings into std::string, so the GLib copies can be freed
            // right after.
            origin = Origin { scheme, lowerHost, g_uri_get_port(parsed) };
            g_free(scheme);
            g_free(lowerHost);
            // Only http and https get a default port; other schemes keep -1.
            if (origin->port == -1)
                origin->port = origin->scheme == "https" ? 443 : origin->scheme == "http" ? 80 : -1;
        }
        g_uri_unref(parsed);
        return origin;
    }

    // Lives on runWindow's stack and is shared by pointer with the decide-policy and load-changed
    // handlers; it outlives them because gtk_main returns before runWindow does.
    struct WindowState {
        const WindowOptions& options;
        Origin origin;
        GtkWidget* window = nullptr;
        bool loaded = false;
    };

    void loadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data)
    {
        auto* state = static_cast<WindowState*>(data);
        // The loaded callback fires once, on the first finished load; later loads, including
        // navigations, are ignored.
        if (event != WEBKIT_LOAD_FINISHED || state->loaded)
            return;
        state->loaded = true;
        if (state->options.loaded)
            state->options.loaded();
    }

    // The running window, touched only on the GTK thread.
    GtkWidget* currentWindow = nullptr;

    template <class Handler> void connect(gpointer instance, const char* signal, Handler handler, gpointer data)
    {
        // The cast checks nothing: each handler's parameters must match its signal. No destroy
        // notify is given, so data is never freed here.
        g_signal_connect_data(instance, signal, reinterpret_cast<GCallback>(handler), data, nullptr, G_CONNECT_DEFAULT);
    }

    // Any response, whichever button, destroys the dialog.
    void destroyDialog(GtkWidget* dialog, gint, gpointer) { gtk_widget_destroy(dialog); }

    void showMessage(GtkWidget* parent, const char* message)
    {
        // The message goes through "%s" so it is never read as a format string; showing it does
        // not block, so no nested loop runs.
        GtkWidget* dialog = gtk_message_dialog_new(reinterpret_cast<GtkWindow*>(parent), GTK_DIALOG_MODAL,
            GTK_MESSAGE_WARNING, GTK_BUTTONS_CLOSE, "%s", message);
        connect(dialog, "response", destroyDialog, nullptr);
        gtk_widget_show(dialog);
    }

    // Runs the callback on an address outside the origin. Its refusals are shown to the user; any other
    // failure is a fault, logged and never shown as raw text.
    void handOver(WindowState& state, const char* uri)
    {
        // Without a callback, addresses outside the origin are dropped silently.
        if (!state.options.openExternal)
            return;
        try {
            // UserError is caught first so refusals reach the user; other std::exception failures
            // only reach the log.
            state.options.openExternal(uri);
        } catch (const UserError& refusal) {
            showMessage(state.window, refusal.what());
        } catch (const std::exception& fault) {
            std::cerr << "moranda: opening " << uri << " failed: " << fault.what() << '\n';
        }
    }

    gboolean decidePolicy(
        WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data)
    {
        auto& state = *static_cast<WindowState*>(data);
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
            // What the view cannot show would become a download: the application stages its files itself.
            if (webkit_response_policy_decision_is_mime_type_supported(
                    reinterpret_cast<WebKitResponsePolicyDecision*>(decision)))
                webkit_policy_decision_use(decision);
            else
                webkit_policy_decision_ignore(decision);
            // Response decisions are always settled here; an unsupported MIME type is ignored, so
            // nothing becomes a download.
            return TRUE;
        }
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
            reinterpret_cast<WebKitNavigationPolicyDecision*>(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        // An address with no origin compares unequal to the page origin, so "tel:" or "about:"
        // navigations are blocked and handed over like other sites.
        if (originOf(uri) != state.origin) {
            webkit_policy_decision_ignore(decision);
            handOver(state, uri);
        } else if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            // No second window: a page of our own asked for one, it replaces the current page.
            webkit_policy_decision_ignore(decision);
            // A same-origin new-window request is loaded into this view instead.
            webkit_web_view_load_uri(view, uri);
        } else {
            webkit_policy_decision_use(decision);
        }
        return TRUE;
    }

    // Only the editing entries of the context menu: no new windows, downloads, reloads or inspector.
    gboolean filterContextMenu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer)
    {
        // Kept items get an extra reference so they survive remove_all; it is dropped once each is
        // appended again.
        GList* kept = nullptr;
        for (GList* item = webkit_context_menu_get_items(menu); item; item = item->next) {
            auto* entry = static_cast<WebKitContextMenuItem*>(item->data);
            switch (webkit_context_menu_item_get_stock_action(entry)) {
            case WEBKIT_CONTEXT_MENU_ACTION_COPY:
            case WEBKIT_CONTEXT_MENU_ACTION_CUT:
            case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
            case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
            case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
            case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
            case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
            case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
            case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
                kept = g_list_append(kept, g_object_ref(entry));
                break;
            default:
                break;
            }
        }
        webkit_context_menu_remove_all(menu);
        for (GList* item = kept; item; item = item->next) {
            webkit_context_menu_append(menu, static_cast<WebKitContextMenuItem*>(item->data));
            g_object_unref(item->data);
        }
        g_list_free(kept);
        // TRUE when nothing is left suppresses the menu; FALSE shows the filtered one.
        return webkit_context_menu_get_n_items(menu) == 0;
    }

    // Any download the context starts is cancelled at once.
    void cancelDownload(WebKitWebContext*, WebKitDownload* download, gpointer) { webkit_download_cancel(download); }

    void windowDestroyed(GtkWidget*, gpointer)
    {
        currentWindow = nullptr;
        // Ending the main loop makes runWindow return.
        gtk_main_quit();
    }

    gboolean closeCurrentWindow(gpointer)
    {
        if (currentWindow)
            gtk_window_close(reinterpret_cast<GtkWindow*>(currentWindow));
        // Runs once per scheduling; the close goes through the same path as the close button.
        return G_SOURCE_REMOVE;
    }

    // Ctrl+C or a termination request closes the window like its close button, so the program ends cleanly.
    gboolean closeOnSignal(gpointer)
    {
        closeCurrentWindow(nullptr);
        // CONTINUE keeps the source for later signals; runWindow removes it after the loop.
        return G_SOURCE_CONTINUE;
    }

    void lockDown(WebKitSettings* settings, bool inspector)
    {
        // The inspector is enabled only when requested.
        webkit_settings_set_enable_developer_extras(settings, inspector);
        webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
        webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
        webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
        webkit_settings_set_allow_top_navigation_to_data_urls(settings, FALSE);
        webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    }

}

bool displayAvailable()
{
    auto named = [](const char* variable) {
        const char* value = std::getenv(variable);
        return value && *value;
    };
    // gtk_init_check is tried only when a display variable is set and non-empty.
    return (named("DISPLAY") || named("WAYLAND_DISPLAY")) && gtk_init_check(nullptr, nullptr);
}

int runWindow(const WindowOptions& options)
{
    if (!gtk_init_check(nullptr, nullptr))
        throw std::runtime_error("la fenêtre ne peut pas s'ouvrir : aucun écran n'est disponible.");
    // Every navigation is compared with this origin; a start address without a host stops the
    // window here.
    auto origin = originOf(options.startUrl.c_str());
    if (!origin)
        throw std::runtime_error("la fenêtre ne peut pas s'ouvrir : adresse de départ invalide.");
    WindowState state { options, *origin };

    // An ephemeral context keeps website data in memory only.
    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    connect(context, "download-started", cancelDownload, nullptr);
    GtkWidget* view = webkit_web_view_new_with_context(context);
    auto* webView = reinterpret_cast<WebKitWebView*>(view);
    lockDown(webkit_web_view_get_settings(webView), options.inspector);
    connect(view, "decide-policy", decidePolicy, &state);
    connect(view, "context-menu", filterContextMenu, nullptr);
    connect(view, "load-changed", loadChanged, &state);

    state.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    auto* window = reinterpret_cast<GtkWindow*>(state.window);
    gtk_window_set_title(window, options.title.c_str());
    gtk_window_set_default_size(window, options.width, options.height);
    gtk_container_add(reinterpret_cast<GtkContainer*>(state.window), view);
    connect(state.window, "destroy", windowDestroyed, nullptr);
    // Set before the loop so closeWindow and the signal handlers can reach the window.
    currentWindow = state.window;

    // The load starts before the window is shown; its events arrive once gtk_main runs.
    webkit_web_view_load_uri(webView, options.startUrl.c_str());
    gtk_widget_show_all(state.window);
    // g_unix_signal_add delivers the signals on the main loop, where GTK may be called.
    auto interrupted = g_unix_signal_add(SIGINT, closeOnSignal, nullptr);
    auto terminated = g_unix_signal_add(SIGTERM, closeOnSignal, nullptr);
    gtk_main();
    g_source_remove(interrupted);
    g_source_remove(terminated);
    // The view goes with the window; only the context is released here.
    g_object_unref(context);
    return 0;
}

// g_idle_add may be called from any thread; the close itself then runs on the GTK thread.
void closeWindow() { g_idle_add(closeCurrentWindow, nullptr); }

}
