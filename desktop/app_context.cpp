/*
 * Assembles the fixed application context in one pass and answers permission queries against it.
 * build_app_context() parses the version text, adds the main window, the page policy and the
 * grants, and attaches the asset table; the first malformed value ends the build with an error
 * text instead of a partial context. The window label "main" ties the window to its grant, so
 * context_grants() finds the page's operations only while the two agree.
 */
#include "app_context.hpp"

#include <algorithm>
#include <array>
#include <charconv>

#include <fnmatch.h>

#include <fmt/format.h>

#ifndef MIRELO_VERSION
#error "MIRELO_VERSION must come from the build (the CMake project version)"
#endif

namespace mirelo::desktop {
namespace {

using namespace std::string_view_literals;

// What the main window's page may do: listen to events, the open and save dialogs and
// the window's own minimize, maximize toggle, close, maximized query and drag, and
// taking over the window's close requests (to ask about unsaved work first).
constexpr std::array kMainWindowGrant{
    "event:listen"sv,
    "dialog:open"sv,
    "dialog:save"sv,
    "window:minimize"sv,
    "window:toggle_maximize"sv,
    "window:close"sv,
    "window:is_maximized"sv,
    "window:start_dragging"sv,
    "window:guard_close"sv,
};

// Scripts come only from the page's own origin, and inline scripts are blocked, while inline
// styles are allowed. Images and frames may also come from plain-HTTP loopback servers on any
// port; connections such as fetch have no directive of their own and fall back to 'self'.
constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self' data:; "
    "img-src 'self' data: http://127.0.0.1:* http://localhost:*; "
    "frame-src 'self' http://127.0.0.1:* http://localhost:*; script-src 'self'";

// Compares bracket counts only: "main" passes with none of either, "[ab" fails with one against
// zero.
bool valid_pattern(const std::string& pattern) {
    // A pattern is valid when it matches something: an unmatched bracket never does.
    return !pattern.empty() && std::count(pattern.begin(), pattern.end(), '[') ==
                                   std::count(pattern.begin(), pattern.end(), ']');
}

// Fields not set here keep the defaults of WindowSettings. With decorations off the system draws
// no title bar, so the page depends on its granted minimize, maximize, close and drag operations.
WindowSettings main_window() {
    WindowSettings w;
    w.label = "main";
    w.page = "index.html";
    w.title = "Quenlow — Code. Run. Learn. Explore.";
    w.width = 1440;
    w.height = 920;
    w.min_width = 820;
    w.min_height = 560;
    w.decorations = false;
    return w;
}

} // namespace

std::expected<SemanticVersion, std::string> parse_semantic_version(std::string_view text) {
    SemanticVersion v;
    unsigned* parts[] = {&v.major, &v.minor, &v.patch};
    const char* p = text.data();
    const char* end = text.data() + text.size();
    for (std::size_t i = 0; i < 3; ++i) {
        if (i > 0) {
            if (p == end || *p != '.') {
                return std::unexpected(fmt::format("invalid version \"{}\"", text));
            }
            ++p;
        }
        // No leading zeros, no sign: the semantic-version rules for core numbers.
        if (p == end || (*p == '0' && p + 1 != end && p[1] != '.')) {
            // "01.2.3" ends here because a digit follows the zero, while "0.1.0" passes since its
            // zeros are followed by a dot or the end. A missing number, as in "1.2.", is caught as
            // well.
            return std::unexpected(fmt::format("invalid version \"{}\"", text));
        }
        // from_chars stops at the first non-digit, leaving `next` on the expected dot, and reports
        // an error for a number too large for unsigned.
        const auto [next, ec] = std::from_chars(p, end, *parts[i]);
        if (ec != std::errc{}) {
            return std::unexpected(fmt::format("invalid version \"{}\"", text));
        }
        p = next;
    }
    if (p != end) {
        return std::unexpected(fmt::format("invalid version \"{}\"", text));
    }
    return v;
}

std::expected<AppContext, std::string> build_app_context() {
    AppContext context;
    context.identity.product_name = "Quenlow";
    context.identity.version = MIRELO_VERSION;
    auto semver = parse_semantic_version(context.identity.version);
    if (!semver) {
        return std::unexpected(semver.error());
    }
    context.identity.semver = *semver;
    context.identity.identifier = "works.quenlow.workbench";
    context.identity.package_name = "mirelo";

    context.windows.push_back(main_window());
    context.content_security_policy = kContentSecurityPolicy;
    context.global_page_interface = true;
    context.grants.push_back(
        {"main", std::vector<std::string>(kMainWindowGrant.begin(), kMainWindowGrant.end())});
    for (const PermissionGrant& grant : context.grants) {
        if (!valid_pattern(grant.window_pattern)) {
            return std::unexpected(
                fmt::format("invalid window pattern \"{}\"", grant.window_pattern));
        }
    }
    // Stores a view of the table, not a copy, so copies of the context share the same entries.
    context.assets = asset_table();
    return context;
}

bool context_grants(const AppContext& context, std::string_view window_label,
                    std::string_view operation) {
    // fnmatch needs a null-terminated string, which a string_view does not guarantee. Operations
    // are compared exactly: "window:toggle_maximize" is granted to "main", but "window:maximize"
    // is not.
    const std::string label(window_label);
    return std::any_of(context.grants.begin(), context.grants.end(), [&](const PermissionGrant& g) {
        return fnmatch(g.window_pattern.c_str(), label.c_str(), 0) == 0 &&
               std::find(g.operations.begin(), g.operations.end(), operation) != g.operations.end();
    });
}

} // namespace mirelo::desktop
