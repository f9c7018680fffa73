// The application context: the fixed description of the program that start-up hands
// to the shell — identity, the one main window, the page's content security policy,
// the page interface switch, the page's permissions and the asset table. Built once,
// then only read (from any thread).
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "assets.hpp"

namespace mirelo::desktop {

struct SemanticVersion {
    unsigned major = 0;
    unsigned minor = 0;
    unsigned patch = 0;
    friend bool operator==(const SemanticVersion&, const SemanticVersion&) = default;
};

struct AppIdentity {
    std::string product_name;
    std::string version;
    SemanticVersion semver;
    std::string identifier;   // reverse-domain application id
    std::string package_name; // the program's internal name
};

struct WindowSettings {
    std::string label;
    std::string page; // key of the asset table, without the leading "/"
    std::string title;
    int width = 0;
    int height = 0;
    int min_width = 0;
    int min_height = 0;
    bool decorations = true;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool shadow = true;
    bool visible = true;
    bool focus = true;
    bool fullscreen = false;
    bool maximized = false;
    bool always_on_top = false;
    bool zoom_hotkeys = false;
};

// One grant of shell operations ("window:minimize", "dialog:open", ...) to the windows
// whose label matches `window_pattern` (a glob), for the page served from the asset
// table only.
struct PermissionGrant {
    std::string window_pattern;
    std::vector<std::string> operations;
};

struct AppContext {
    AppIdentity identity;
    std::vector<WindowSettings> windows;
    std::string content_security_policy;
    bool global_page_interface = true;
    std::vector<PermissionGrant> grants;
    std::span<const AssetEntry> assets;
};

// Parses "MAJOR.MINOR.PATCH".
std::expected<SemanticVersion, std::string> parse_semantic_version(std::string_view text);

// Builds the context from the program's build configuration. Fails only when the
// version text or a grant's window pattern is malformed.
std::expected<AppContext, std::string> build_app_context();

// Whether the page of the window labelled `window_label` may call `operation`.
bool context_grants(const AppContext& context, std::string_view window_label,
                    std::string_view operation);

} // namespace mirelo::desktop
