// What the shell's sources share: the one window's GTK state. Only the shell's own
// sources include this header (it pulls in GTK and WebKit).
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <deque>
#include <mutex>
#include <string>

#include "../shell.hpp"

namespace mirelo::desktop::shell {

// The custom scheme the page is served from; the page's origin is "mirelo://app".
inline constexpr const char* kScheme = "mirelo";
inline constexpr std::string_view kOrigin = "mirelo://app";
// The script message handler the injected page interface posts to.
inline constexpr const char* kMessageHandler = "mirelo";

// The last primary-button press on the page, for starting a window move from it.
struct PointerPress {
    bool down = false;
    guint button = 0;
    gint x_root = 0;
    gint y_root = 0;
    guint32 time = 0;
};

struct Window {
    const ShellBuilder* builder = nullptr;
    const AppContext* context = nullptr;
    const WindowSettings* settings = nullptr;
    AppHandle* app = nullptr;

    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    std::string token; // per-launch secret known only to the injected page interface
    PointerPress press;
    GdkCursor* saved_cursor = nullptr; // the page's cursor while an edge cursor shows
    bool edge_cursor = false;
    // The page takes the window's close requests (it has unsaved work to ask about);
    // cleared whenever the page goes away, so a window is never left unclosable.
    bool close_guarded = false;
    std::chrono::steady_clock::time_point started;
};

// Whether `uri` is a page or file of the app's own origin.
bool is_app_uri(std::string_view uri);

// The page interface script, with the token built in.
std::string page_interface_script(std::string_view token);

// Script messages from the page: commands, window operations, dialogs, listening.
void connect_page_bridge(Window& w, WebKitUserContentManager* manager);

// Edge resizing and the drag support of the frameless window.
void connect_window_frame(Window& w);
// Starts moving the window from the current primary-button press; false without one.
bool start_window_drag(Window& w);

// Gives `window` its first size and its minimum size: the settings' sizes, fitted to the
// work area of the primary monitor (or the first monitor when none is marked primary).
void fit_to_monitor(GtkWindow* window, const WindowSettings& s);

// The native open and save dialogs: resolve with the chosen path, or null.
void run_open_dialog(Window& w, const nlohmann::ordered_json& options, Reply reply);
void run_save_dialog(Window& w, const nlohmann::ordered_json& options, Reply reply);

// Attaches the event sink to the shown page, or detaches it (null).
void attach_events(PageEventSink& events, Window* w);

} // namespace mirelo::desktop::shell
