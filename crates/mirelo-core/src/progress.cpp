#include "mirelo/progress.hpp"

namespace mirelo {

void to_json(nlohmann::ordered_json& j, const RuntimeProgress& p) {
    j = nlohmann::ordered_json::object();
    j["language_id"] = p.language_id;
    j["stage"] = p.stage;
    j["message"] = p.message;
}

void emit_runtime_progress(EventSink* sink, std::string_view key, std::string_view stage,
                           std::string_view message) noexcept {
    if (sink == nullptr) {
        return;
    }
    try {
        sink->emit(kRuntimeProgressEvent,
                   nlohmann::ordered_json(RuntimeProgress{std::string(key), std::string(stage),
                                                          std::string(message)}));
    } catch (...) {
        // Events are fire-and-forget.
    }
}

} // namespace mirelo
