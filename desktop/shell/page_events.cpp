// Delivery of back-end events to the page: emitted from any thread, queued in order,
// and handed to the page's listeners from the GTK main loop.
#include <fmt/format.h>

#include "shell_internal.hpp"

namespace mirelo::desktop {

struct PageEventSink::Impl {
    std::mutex mutex;
    std::string queue;      // "[event,payload]" pairs joined by commas, in emission order
    bool scheduled = false; // a drain is pending on the main loop
    gint64 last_drain_us = 0; // monotonic time of the last drain
    shell::Window* window = nullptr;
};

PageEventSink::PageEventSink() : impl_(std::make_unique<Impl>()) {}

PageEventSink::~PageEventSink() = default;

namespace {

constexpr auto kJsonReplace = nlohmann::ordered_json::error_handler_t::replace;

// Drains are at least this far apart. Each one is a script sent to the web process and
// compiled there; a run printing as fast as it can would otherwise cost one per event
// or two (tens of thousands a second) and leave the page no time to draw. An event
// after a quiet spell still goes at once.
constexpr gint64 kDrainGapUs = 8000;

gboolean drain(gpointer data) {
    auto& impl = *static_cast<PageEventSink::Impl*>(data);
    std::string pairs;
    shell::Window* window = nullptr;
    std::string token;
    {
        std::lock_guard lock(impl.mutex);
        pairs.swap(impl.queue);
        impl.scheduled = false;
        impl.last_drain_us = g_get_monotonic_time();
        window = impl.window;
        if (window != nullptr) {
            token = window->token;
        }
    }
    if (window == nullptr || pairs.empty()) {
        return G_SOURCE_REMOVE;
    }
    // Everything queued goes over as one script holding one JSON text: a run printing
    // thousands of lines a second would otherwise cost a trip to the web process and a
    // script to compile per line. The page interface hands the events to the listeners
    // one by one, in order, and a throwing listener does not stop the rest.
    const nlohmann::json text = "[" + pairs + "]";
    const std::string script =
        fmt::format("window.__MIRELO__&&window.__MIRELO__.__dispatchAll('{}',{})", token,
                    text.dump(-1, ' ', false, kJsonReplace));
    webkit_web_view_evaluate_javascript(window->view, script.c_str(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
    return G_SOURCE_REMOVE;
}

} // namespace

void PageEventSink::emit(std::string_view event, const nlohmann::ordered_json& payload) {
    const nlohmann::ordered_json pair = {std::string(event), payload};
    const std::string text = pair.dump(-1, ' ', false, kJsonReplace);
    bool schedule = false;
    gint64 wait_us = 0;
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->window == nullptr) {
            return;
        }
        if (!impl_->queue.empty()) {
            impl_->queue += ',';
        }
        impl_->queue += text;
        schedule = !impl_->scheduled;
        impl_->scheduled = true;
        if (schedule) {
            wait_us = impl_->last_drain_us + kDrainGapUs - g_get_monotonic_time();
        }
    }
    if (!schedule) {
        return;
    }
    if (wait_us <= 0) {
        g_main_context_invoke(nullptr, drain, impl_.get());
    } else {
        g_timeout_add(static_cast<guint>((wait_us + 999) / 1000), drain, impl_.get());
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
