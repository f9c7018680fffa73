// The shell over WebKitGTK 4.1 and GTK 3: the main window, the web view with the page
// served from the asset table through the app's own scheme, the navigation policy and
// the event loop.
#include <array>
#include <csignal>
#include <cstdio>
#include <random>

#include <fmt/format.h>
#include <glib-unix.h>
#include <libsoup/soup.h>
#include <spdlog/spdlog.h>

#include "shell_internal.hpp"

namespace mirelo::desktop {
namespace shell {
namespace {

// The window an ending signal closes, while it exists.
GtkWidget* signalled_window = nullptr;

std::string new_token() {
    std::random_device random;
    std::string token;
    for (int i = 0; i < 8; ++i) {
        token += fmt::format("{:08x}", random());
    }
    return token;
}

void finish_not_found(WebKitURISchemeRequest* request) {
    GInputStream* empty = g_memory_input_stream_new();
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(empty, 0);
    webkit_uri_scheme_response_set_status(response, SOUP_STATUS_NOT_FOUND, "Not Found");
    webkit_uri_scheme_response_set_content_type(response, "text/plain");
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(empty);
}

// The page's answer names every embedded face as a preload. Fetched before the first
// layout, the faces are ready when the text is first laid out; otherwise each text goes
// through the fallback families of the font stacks first, which the system looks up
// one by one (on Linux most of them are not installed), and that lookup costs more
// than the rest of the page's styling.
std::string font_preload_links(std::span<const AssetEntry> assets) {
    std::string links;
    for (const AssetEntry& entry : assets) {
        if (entry.key.starts_with("/fonts/") && entry.content_type == "font/woff2") {
            if (!links.empty()) {
                links += ", ";
            }
            links += fmt::format("<.{}>; rel=preload; as=font; type=\"font/woff2\"; crossorigin",
                                 entry.key);
        }
    }
    return links;
}

// Serves a file of the asset table: exact key, "/" for the page; the page itself is
// answered with the content security policy and the font preloads as its headers.
void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    const auto& w = *static_cast<const Window*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    const AssetEntry* entry = uri != nullptr && is_app_uri(uri) && path != nullptr
                                  ? find_asset(w.context->assets, path)
                                  : nullptr;
    if (entry == nullptr) {
        finish_not_found(request);
        return;
    }
    auto bytes = decompress_asset(*entry);
    if (!bytes) {
        spdlog::error("{}", bytes.error());
        finish_not_found(request);
        return;
    }
    auto* owned = new std::string(std::move(*bytes));
    GBytes* body = g_bytes_new_with_free_func(
        owned->data(), owned->size(), [](gpointer s) { delete static_cast<std::string*>(s); },
        owned);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
    webkit_uri_scheme_response_set_status(response, SOUP_STATUS_OK, "OK");
    const std::string content_type = std::string(entry->content_type);
    webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", content_type.c_str());
    if (entry->content_type == "text/html") {
        soup_message_headers_append(headers, "Content-Security-Policy",
                                    w.context->content_security_policy.c_str());
        static const std::string preloads = font_preload_links(w.context->assets);
        if (!preloads.empty()) {
            soup_message_headers_append(headers, "Link", preloads.c_str());
        }
    }
    webkit_uri_scheme_response_set_http_headers(response, headers); // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(body);
}

// Where a frame may go: the app's own files, blank frames, and the local preview
// server on a loopback address (the page's policy decides which frames may show it).
bool frame_may_load(std::string_view uri) {
    if (is_app_uri(uri) || uri == "about:blank" || uri == "about:srcdoc") {
        return true;
    }
    for (std::string_view host : {"http://127.0.0.1", "http://localhost"}) {
        if (uri.starts_with(host) && uri.size() > host.size() &&
            (uri[host.size()] == ':' || uri[host.size()] == '/')) {
            return true;
        }
    }
    return false;
}

// No other window is ever opened, and no frame goes anywhere else. The decision does
// not tell the top frame from the others; the top frame is held on the app's page by
// on_load_changed.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        return FALSE;
    }
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(navigation);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri != nullptr && frame_may_load(uri)) {
        return FALSE;
    }
    spdlog::warn("refused navigation to {}", uri ? uri : "(none)");
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

// Whether a top-frame address is a page other than the app's. Between two loads the
// view's address is briefly empty: that is no other page.
bool names_other_page(const char* uri) {
    return uri != nullptr && *uri != '\0' && !is_app_uri(uri);
}

// The top frame shows the app's page and nothing else. A load of another address is
// stopped as soon as the view names it; should one commit all the same, the app's page
// is loaded again. (A foreign page never reaches the page interface: it is not given
// the interface script, and its messages fail the origin and token checks.)
void hold_on_app_page(WebKitWebView* view, const Window& w, bool committed) {
    const char* uri = webkit_web_view_get_uri(view);
    if (!names_other_page(uri)) {
        return;
    }
    spdlog::warn("refused to leave the app's page for {}", uri);
    webkit_web_view_stop_loading(view);
    if (committed) {
        const std::string page = fmt::format("{}/{}", kOrigin, w.settings->page);
        webkit_web_view_load_uri(view, page.c_str());
    }
}

void on_uri_changed(WebKitWebView* view, GParamSpec*, gpointer data) {
    hold_on_app_page(view, *static_cast<const Window*>(data), false);
}

// The first sign of a new top-level page is its main resource starting to load: a
// foreign one is stopped there, before it commits.
void on_resource_started(WebKitWebView* view, WebKitWebResource* resource,
                         WebKitURIRequest* request, gpointer) {
    const char* uri = webkit_uri_request_get_uri(request);
    if (resource != webkit_web_view_get_main_resource(view) || !names_other_page(uri)) {
        return;
    }
    spdlog::warn("refused to leave the app's page for {}", uri);
    webkit_web_view_stop_loading(view);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    if (event == WEBKIT_LOAD_STARTED) {
        static_cast<Window*>(data)->close_guarded = false; // the page that set it goes
    }
    if (event == WEBKIT_LOAD_COMMITTED) {
        hold_on_app_page(view, *static_cast<const Window*>(data), true);
    }
}

// The window manager asks the window to close: a page holding unsaved work gets the
// request (and closes the window itself once it has asked); otherwise it closes.
gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
    auto& w = *static_cast<Window*>(data);
    if (!w.close_guarded) {
        return FALSE;
    }
    const std::string script =
        fmt::format("window.__MIRELO__&&window.__MIRELO__.__closeRequested('{}')", w.token);
    webkit_web_view_evaluate_javascript(w.view, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
    return TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    return nullptr;
}

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
    return static_cast<Window*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    const auto& w = *static_cast<Window*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, w.context->identity.package_name.c_str());
    const SemanticVersion& v = w.context->identity.semver;
    webkit_application_info_set_version(info, v.major, v.minor, v.patch);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), data);
}

void set_window_icons(GtkWindow* window) {
    GList* icons = nullptr;
    for (const AssetEntry& entry : icon_table()) {
        auto bytes = decompress_asset(entry);
        if (!bytes) {
            continue;
        }
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
        if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes->data()),
                                    bytes->size(), nullptr) &&
            gdk_pixbuf_loader_close(loader, nullptr)) {
            if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader)) {
                icons = g_list_append(icons, g_object_ref(pixbuf));
            }
        } else {
            gdk_pixbuf_loader_close(loader, nullptr);
        }
        g_object_unref(loader);
    }
    if (icons != nullptr) {
        gtk_window_set_icon_list(window, icons);
        g_list_free_full(icons, g_object_unref);
    }
}

GtkWidget* create_window(Window& w) {
    const WindowSettings& s = *w.settings;
    GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(widget);
    gtk_window_set_title(window, s.title.c_str());
    gtk_window_set_decorated(window, s.decorations);
    fit_to_monitor(window, s);
    gtk_window_set_resizable(window, s.resizable);
    gtk_window_set_deletable(window, s.closable);
    gtk_window_set_keep_above(window, s.always_on_top);
    gtk_window_set_focus_on_map(window, s.focus);
    gtk_window_set_role(window, s.label.c_str());
    set_window_icons(window);
    if (s.maximized) {
        gtk_window_maximize(window);
    }
    if (s.fullscreen) {
        gtk_window_fullscreen(window);
    }
    return widget;
}

} // namespace
} // namespace shell

std::expected<void, std::string> run_shell(const ShellBuilder& builder, const AppContext& context,
                                           AppHandle& app, PageEventSink& events) {
    using namespace shell;
    if (context.windows.empty()) {
        return std::unexpected("the application context has no window");
    }
    if (!gtk_init_check(nullptr, nullptr)) {
        return std::unexpected("cannot open the display");
    }

    Window w;
    w.started = std::chrono::steady_clock::now();
    w.builder = &builder;
    w.context = &context;
    w.settings = &context.windows.front();
    w.app = &app;
    w.token = new_token();

    const std::string data_dir = builder.web_data_dir.string();
    const std::string cache_dir = (builder.web_data_dir / "cache").string();
    WebKitWebsiteDataManager* data =
        webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                        "base-cache-directory", cache_dir.c_str(), nullptr);
    WebKitWebContext* web = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);

    webkit_web_context_register_uri_scheme(web, kScheme, on_scheme_request, &w, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
    if (builder.automation) {
        webkit_web_context_set_automation_allowed(web, TRUE);
        g_signal_connect(web, "automation-started", G_CALLBACK(on_automation_started), &w);
    }

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    if (context.global_page_interface) {
        connect_page_bridge(w, content);
    }

    w.view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web, "user-content-manager", content,
                     "is-controlled-by-automation", builder.automation ? TRUE : FALSE, nullptr));
    g_object_unref(content);
    WebKitSettings* settings = webkit_web_view_get_settings(w.view);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
    if (builder.automation) {
        // The tests read the page's console from the program's output.
        webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
    }
    g_signal_connect(w.view, "decide-policy", G_CALLBACK(on_decide_policy), &w);
    g_signal_connect(w.view, "load-changed", G_CALLBACK(on_load_changed), &w);
    g_signal_connect(w.view, "notify::uri", G_CALLBACK(on_uri_changed), &w);
    g_signal_connect(w.view, "resource-load-started", G_CALLBACK(on_resource_started), &w);
    g_signal_connect(w.view, "create", G_CALLBACK(on_create), &w);
    g_signal_connect(
        w.view, "web-process-terminated",
        G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
            static_cast<Window*>(data)->close_guarded = false;
        }),
        &w);
    // window.close() from the page, or a WebDriver session closing the window.
    g_signal_connect(w.view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                         gtk_widget_destroy(static_cast<Window*>(data)->window);
                     }),
                     &w);

    w.window = create_window(w);
    gtk_container_add(GTK_CONTAINER(w.window), GTK_WIDGET(w.view));
    g_signal_connect(w.window, "delete-event", G_CALLBACK(on_delete_event), &w);
    g_signal_connect(w.window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) {
                         signalled_window = nullptr;
                         gtk_main_quit();
                     }),
                     nullptr);
    // A logout, a kill or Ctrl+C ends the program as closing the window does, unsaved
    // work or not, so that what the sessions started ends with it. The handlers stay
    // installed until the program has ended: a second signal cannot cut that short.
    signalled_window = w.window;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        g_unix_signal_add(
            signal,
            +[](gpointer) -> gboolean {
                if (signalled_window != nullptr) {
                    gtk_widget_destroy(signalled_window);
                }
                return G_SOURCE_CONTINUE;
            },
            nullptr);
    }
    connect_window_frame(w);
    attach_events(events, &w);

    const std::string page = fmt::format("{}/{}", kOrigin, w.settings->page);
    webkit_web_view_load_uri(w.view, page.c_str());
    if (w.settings->visible) {
        gtk_widget_show_all(w.window);
    }
    gtk_main();

    attach_events(events, nullptr);
    g_clear_object(&w.saved_cursor);
    g_object_unref(web);
    return {};
}

} // namespace mirelo::desktop
