// Where the sessions send the events the page listens to ("runner:event",
// "terminal:event", "runtime:progress"). The desktop shell implements the sink and
// delivers each event to the page in the order emitted; tests use a recording sink.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

namespace mirelo {

class EventSink {
public:
    virtual ~EventSink() = default;
    // Called from any thread; must not block for long.
    virtual void emit(std::string_view event, const nlohmann::ordered_json& payload) = 0;
};

} // namespace mirelo
