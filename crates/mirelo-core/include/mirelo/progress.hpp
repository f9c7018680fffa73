// "runtime:progress": what an install or update tells the page while it works.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "mirelo/events.hpp"

namespace mirelo {

inline constexpr std::string_view kRuntimeProgressEvent = "runtime:progress";

// The stages, in the order an install passes them ("checking" only for an update).
namespace stage {
inline constexpr std::string_view checking = "checking";
inline constexpr std::string_view resolving = "resolving";
inline constexpr std::string_view downloading = "downloading";
inline constexpr std::string_view verifying = "verifying";
inline constexpr std::string_view staging = "staging";
inline constexpr std::string_view extracting = "extracting";
inline constexpr std::string_view smoke_test = "smoke_test";
inline constexpr std::string_view registering = "registering";
inline constexpr std::string_view completed = "completed";
} // namespace stage

struct RuntimeProgress {
    std::string language_id; // the trimmed, lower-cased id
    std::string stage;
    std::string message;

    friend bool operator==(const RuntimeProgress&, const RuntimeProgress&) = default;
};

void to_json(nlohmann::ordered_json& j, const RuntimeProgress& p);

// Sends one progress event. Fire-and-forget: no sink (nullptr) or a failing one is
// ignored. Failures are never sent as events; they are the command's answer.
void emit_runtime_progress(EventSink* sink, std::string_view key, std::string_view stage,
                           std::string_view message) noexcept;

} // namespace mirelo
