// The web-view application shell: one frameless window showing the page from the
// asset table in a WebKitGTK web view, the page interface (commands, events, dialogs,
// window operations), and the event loop. This header is free of GTK and WebKit; their
// headers are included only by the shell's own sources.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "app_context.hpp"
#include "invoke.hpp"
#include "mirelo/events.hpp"

namespace mirelo::desktop {

// What start-up configures before the shell runs.
struct ShellBuilder {
    bool dialogs = false;               // the native open and save dialogs
    ManagedState state;                 // values the commands receive (the core)
    InvokeHandler invoke = no_commands; // the command handler
    std::filesystem::path web_data_dir; // where the web view keeps local storage
    bool automation = false;            // allow WebDriver control (tests only)
    bool report_page_loaded = false;    // print "READY ..." when the page has loaded
};

// The event sink that reaches the page. Events emitted from any thread are delivered
// in emission order through the GTK main loop to the listeners of the page; events
// emitted while no page is shown are dropped.
class PageEventSink final : public EventSink {
public:
    PageEventSink();
    ~PageEventSink() override;
    void emit(std::string_view event, const nlohmann::ordered_json& payload) override;

    struct Impl;
    Impl& impl() { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

// A width and a height in logical pixels.
struct WindowSize {
    int width = 0;
    int height = 0;
    friend bool operator==(const WindowSize&, const WindowSize&) = default;
};

// The room kept free around a window that does not fit its monitor's work area.
inline constexpr int kWorkAreaMargin = 32;

// The size a window first opens at on a monitor whose work area is `area`: `wanted` in
// each direction where it fits, else the work area less kWorkAreaMargin, and never below
// `minimum` unless the work area itself is smaller than the minimum.
WindowSize fit_to_work_area(WindowSize wanted, WindowSize minimum, WindowSize area);

// Opens the main window of `context` and runs the event loop on the calling thread
// until the window is closed. Fails, without showing anything, when the display cannot
// be opened or the window cannot be built.
std::expected<void, std::string> run_shell(const ShellBuilder& builder, const AppContext& context,
                                           AppHandle& app, PageEventSink& events);

} // namespace mirelo::desktop
