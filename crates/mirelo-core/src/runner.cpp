#include "mirelo/runner.hpp"

#include <limits>
#include <utility>

#include <fmt/format.h>

#include "mirelo/json_strict.hpp"

namespace mirelo {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// ---- reading the request ----------------------------------------------------------------

// Reads the fields of a request object one by one; the first problem wins, with a
// message naming the key.
class RequestReader {
public:
    explicit RequestReader(const json& object) : object_(object) {}

    const std::optional<std::string>& error() const noexcept { return error_; }

    // A present, non-null value of the key, or nullptr.
    const json* find(std::string_view key) const {
        auto it = object_.find(key);
        if (it == object_.end() || it->is_null()) {
            return nullptr;
        }
        return &*it;
    }

    void required_text(std::string_view key, std::string& out) {
        if (error_) {
            return;
        }
        const json* v = find(key);
        if (v == nullptr) {
            error_ = fmt::format("missing field `{}`", key);
        } else if (!v->is_string()) {
            wrong_type(key, "a string", *v);
        } else {
            out = v->get<std::string>();
        }
    }

    void optional_text(std::string_view key, std::optional<std::string>& out) {
        if (error_) {
            return;
        }
        if (const json* v = find(key)) {
            if (!v->is_string()) {
                wrong_type(key, "a string", *v);
            } else {
                out = v->get<std::string>();
            }
        }
    }

    void text_list(std::string_view key, std::vector<std::string>& out) {
        if (error_) {
            return;
        }
        const json* v = find(key);
        if (v == nullptr) {
            return;
        }
        if (!v->is_array()) {
            wrong_type(key, "a list of strings", *v);
            return;
        }
        for (const auto& item : *v) {
            if (!item.is_string()) {
                wrong_type(key, "a list of strings", item, "an element");
                return;
            }
            out.push_back(item.get<std::string>());
        }
    }

    void text_map(std::string_view key, std::map<std::string, std::string>& out) {
        if (error_) {
            return;
        }
        const json* v = find(key);
        if (v == nullptr) {
            return;
        }
        if (!v->is_object()) {
            wrong_type(key, "an object of strings", *v);
            return;
        }
        for (const auto& [name, value] : v->items()) {
            if (!value.is_string()) {
                wrong_type(key, "an object of strings", value, "a value");
                return;
            }
            out.emplace(name, value.get<std::string>());
        }
    }

    void optional_u64(std::string_view key, std::optional<std::uint64_t>& out) {
        if (error_) {
            return;
        }
        if (const json* v = find(key)) {
            if (!v->is_number_unsigned()) {
                wrong_type(key, "an unsigned 64-bit integer", *v);
            } else {
                out = v->get<std::uint64_t>();
            }
        }
    }

private:
    void wrong_type(std::string_view key, std::string_view expected, const json& found,
                    std::string_view what = "") {
        const std::string_view found_name = found.is_number_float() ? "floating point number"
                                            : found.is_number_integer()
                                                ? "integer"
                                                : std::string_view(found.type_name());
        error_ = what.empty() ? fmt::format("invalid type: {} for `{}`, expected {}", found_name,
                                            key, expected)
                              : fmt::format("invalid type: {} {} in `{}`, expected {}", what,
                                            found_name, key, expected);
    }

    const json& object_;
    std::optional<std::string> error_;
};

// ---- reading a finished notification ----------------------------------------------------

std::int32_t finished_exit_code(const json& params) {
    std::int64_t code = 1;
    if (auto it = params.find("exit_code"); it != params.end()) {
        if (it->is_number_unsigned()) {
            const auto u = it->get<std::uint64_t>();
            if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                code = static_cast<std::int64_t>(u);
            }
        } else if (it->is_number_integer()) {
            code = it->get<std::int64_t>();
        }
    }
    // The low 32 bits, as the page's signed 32-bit exit code.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(code)));
}

std::uint64_t finished_duration_ms(const json& params) {
    if (auto it = params.find("duration_ms"); it != params.end()) {
        if (it->is_number_unsigned()) {
            return it->get<std::uint64_t>();
        }
        if (it->is_number_integer() && it->get<std::int64_t>() >= 0) {
            return static_cast<std::uint64_t>(it->get<std::int64_t>());
        }
    }
    return 0;
}

bool finished_cancelled(const json& params) {
    auto it = params.find("cancelled");
    return it != params.end() && it->is_boolean() && it->get<bool>();
}

std::optional<std::string> finished_reason(const json& params) {
    if (auto it = params.find("reason"); it != params.end() && it->is_string()) {
        return it->get<std::string>();
    }
    return std::nullopt;
}

// The `text` of an output notification, when it is a string.
const std::string* output_text(const json& params) {
    if (!params.is_object()) {
        return nullptr;
    }
    auto it = params.find("text");
    if (it == params.end() || !it->is_string()) {
        return nullptr;
    }
    return it->get_ptr<const std::string*>();
}

void put_optional(ordered_json& j, const char* key, const std::optional<std::string>& value) {
    if (value) {
        j[key] = *value;
    } else {
        j[key] = nullptr;
    }
}

} // namespace

// ---- RunRequest ---------------------------------------------------------------------------

void to_json(ordered_json& j, const RunRequest& r) {
    j = ordered_json::object();
    j["language_id"] = r.language_id;
    j["target"] = r.target;
    put_optional(j, "file_path", r.file_path);
    put_optional(j, "project_root", r.project_root);
    put_optional(j, "working_dir", r.working_dir);
    j["args"] = r.args;
    j["env"] = ordered_json::object();
    for (const auto& [name, value] : r.env) {
        j["env"][name] = value;
    }
    if (r.timeout_secs) {
        j["timeout_secs"] = *r.timeout_secs;
    } else {
        j["timeout_secs"] = nullptr;
    }
}

std::expected<RunRequest, std::string> run_request_from_json(const json& value) {
    if (!value.is_object()) {
        return std::unexpected(
            fmt::format("invalid type: {}, expected a run request object", value.type_name()));
    }
    RunRequest r;
    RequestReader reader(value);
    reader.required_text("language_id", r.language_id);
    reader.required_text("target", r.target);
    reader.optional_text("file_path", r.file_path);
    reader.optional_text("project_root", r.project_root);
    reader.optional_text("working_dir", r.working_dir);
    reader.text_list("args", r.args);
    reader.text_map("env", r.env);
    reader.optional_u64("timeout_secs", r.timeout_secs);
    if (reader.error()) {
        return std::unexpected(*reader.error());
    }
    return r;
}

void from_json(const json& j, RunRequest& r) {
    auto read = run_request_from_json(j);
    if (!read) {
        throw json::type_error::create(302, read.error(), &j);
    }
    r = std::move(*read);
}

std::expected<RunRequest, std::string> parse_run_request(std::string_view text) {
    auto value = parse_json_strict(text);
    if (!value) {
        return std::unexpected(std::move(value.error()));
    }
    return run_request_from_json(*value);
}

// ---- RunEvent -----------------------------------------------------------------------------

std::string_view run_state_name(RunState state) noexcept {
    switch (state) {
    case RunState::idle:
        return "idle";
    case RunState::preparing:
        return "preparing";
    case RunState::running:
        return "running";
    case RunState::cancelling:
        return "cancelling";
    case RunState::completed:
        return "completed";
    case RunState::failed:
        return "failed";
    }
    return "idle";
}

namespace run_event {

void to_json(ordered_json& j, const RunEvent& event) {
    j = ordered_json::object();
    std::visit(
        [&j](const auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, State>) {
                j["kind"] = "state";
                j["run_id"] = e.run_id;
                j["state"] = run_state_name(e.state);
                put_optional(j, "message", e.message);
            } else if constexpr (std::is_same_v<E, Stdout>) {
                j["kind"] = "stdout";
                j["run_id"] = e.run_id;
                j["text"] = e.text;
            } else if constexpr (std::is_same_v<E, Stderr>) {
                j["kind"] = "stderr";
                j["run_id"] = e.run_id;
                j["text"] = e.text;
            } else if constexpr (std::is_same_v<E, Finished>) {
                j["kind"] = "finished";
                j["run_id"] = e.run_id;
                j["exit_code"] = e.exit_code;
                j["duration_ms"] = e.duration_ms;
                j["cancelled"] = e.cancelled;
                put_optional(j, "reason", e.reason);
            } else {
                j["kind"] = "error";
                j["run_id"] = e.run_id;
                j["message"] = e.message;
            }
        },
        event);
}

} // namespace run_event

std::string serialize_run_event(const RunEvent& event) {
    ordered_json j;
    run_event::to_json(j, event);
    return j.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

void emit_run_event(EventSink& sink, const RunEvent& event) noexcept {
    try {
        ordered_json j;
        run_event::to_json(j, event);
        sink.emit(kRunnerEvent, j);
    } catch (...) {
        // Events are fire-and-forget: a sink that fails changes nothing about the run.
    }
}

// ---- the event loop -----------------------------------------------------------------------

std::optional<Result<void>> handle_run_message(RunPump& pump, const RpcMessage& message,
                                               EventSink& sink) {
    if (response_id_matches(message.id, pump.request_id)) {
        if (message.error) {
            return fail(CoreError::adapter(
                fmt::format("Run rejected ({}): {}", message.error->code, message.error->message)));
        }
        return std::nullopt; // the run was accepted; nothing to do
    }
    if (!message.method) {
        return std::nullopt;
    }
    const std::string& method = *message.method;
    if (method == "execution/stdout") {
        const std::string* text = output_text(message.params);
        if (text == nullptr) {
            return std::nullopt;
        }
        if (pump.output_bytes < kRunOutputCap) {
            pump.output_bytes += text->size();
            emit_run_event(sink, run_event::Stdout{pump.run_id, *text});
        } else if (!pump.notice_sent) {
            pump.notice_sent = true;
            emit_run_event(sink, run_event::Stderr{pump.run_id, std::string(kTruncationNotice)});
        }
        return std::nullopt;
    }
    if (method == "execution/stderr") {
        const std::string* text = output_text(message.params);
        if (text != nullptr && pump.output_bytes < kRunOutputCap) {
            pump.output_bytes += text->size();
            emit_run_event(sink, run_event::Stderr{pump.run_id, *text});
        }
        return std::nullopt;
    }
    if (method == "execution/finished") {
        static const json kNoParams = json::object();
        const json& params = message.params.is_object() ? message.params : kNoParams;
        run_event::Finished finished{pump.run_id, finished_exit_code(params),
                                     finished_duration_ms(params), finished_cancelled(params),
                                     finished_reason(params)};
        const bool ok = finished.exit_code == 0;
        emit_run_event(sink, finished);
        emit_run_event(sink,
                       run_event::State{pump.run_id, ok ? RunState::completed : RunState::failed,
                                        std::nullopt});
        return Result<void>{};
    }
    return std::nullopt; // execution/started, adapter/log, adapter/noop, anything else
}

asio::awaitable<Result<void>> pump_execution_events(RunPump& pump, RunMessageSource next,
                                                    EventSink& sink) {
    for (;;) {
        auto message = co_await next();
        if (!message) {
            co_return fail(std::move(message.error()));
        }
        if (!*message) {
            co_return fail(
                CoreError::adapter("Adapter exited unexpectedly before finishing execution"));
        }
        if (auto end = handle_run_message(pump, **message, sink)) {
            co_return std::move(*end);
        }
    }
}

} // namespace mirelo
