// Delivery of back-end events to the page: emitted from any thread, queued in order,
// and handed to the page's listeners from the GTK main loop.
#include <fmt/format.h>

#include "shell_internal.hpp"

namespace mirelo::desktop {

struct PageEventSink::Impl {
    std::mutex mutex;
    std::deque<std::string> queue; // scripts to run in the page, in emission order
    bool scheduled = false;        // a drain is pending on the main loop
    shell::Window* window = nullptr;
};

PageEventSink::PageEventSink() : impl_(std::make_unique<Impl>()) {}

PageEventSink::~PageEventSink() = default;

namespace {

gboolean drain(gpointer data) {
    auto& impl = *static_cast<PageEventSink::Impl*>(data);
    std::deque<std::string> scripts;
    shell::Window* window = nullptr;
    {
        std::lock_guard lock(impl.mutex);
        scripts.swap(impl.queue);
        impl.scheduled = false;
        window = impl.window;
    }
    if (window == nullptr) {
        return G_SOURCE_REMOVE;
    }
    // The web process runs the scripts in the order they are sent.
    for (const std::string& script : scripts) {
        webkit_web_view_evaluate_javascript(window->view, script.c_str(),
                                            static_cast<gssize>(script.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
    }
    return G_SOURCE_REMOVE;
}

} // namespace

void PageEventSink::emit(std::string_view event, const nlohmann::ordered_json& payload) {
    const nlohmann::ordered_json name = std::string(event);
    std::string script;
    bool schedule = false;
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->window == nullptr) {
            return;
        }
        script = fmt::format(
            "window.__MIRELO__&&window.__MIRELO__.__dispatch('{}',{},{})", impl_->window->token,
            name.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace),
            payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
        impl_->queue.push_back(std::move(script));
        schedule = !impl_->scheduled;
        impl_->scheduled = true;
    }
    if (schedule) {
        g_main_context_invoke(nullptr, drain, impl_.get());
    }
}

namespace shell {

void attach_events(PageEventSink& events, Window* w) {
    auto& impl = events.impl();
    std::lock_guard lock(impl.mutex);
    impl.window = w;
    if (w == nullptr) {
        impl.queue.clear();
    }
}

} // namespace shell
} // namespace mirelo::desktop
