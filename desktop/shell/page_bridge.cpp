// Script messages from the page interface: command calls, window operations, dialogs
// and event subscriptions. Every message must come from the app's own page (the view
// shows the app origin) and carry the per-launch token; anything else is refused.
#include <cstdio>
#include <utility>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "shell_internal.hpp"

namespace mirelo::desktop::shell {
namespace {

using nlohmann::ordered_json;

constexpr std::string_view kRefused = "Not allowed: the caller is not the app's own page";

// A pending script-message reply, answered on the main thread.
struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* context;

    PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
        : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
    ~PendingReply() {
        webkit_script_message_reply_unref(reply);
        g_object_unref(context);
    }
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;
};

std::string envelope(const CommandResult& result) {
    ordered_json out = ordered_json::object();
    if (result) {
        out["ok"] = *result;
    } else {
        out["err"] = result.error();
    }
    return out.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

void answer(PendingReply& pending, const std::string& text) {
    JSCValue* value = jsc_value_new_string(pending.context, text.c_str());
    webkit_script_message_reply_return_value(pending.reply, value);
    g_object_unref(value);
}

// A reply channel whose sends reach the page from any thread, through the main loop.
Reply make_reply(std::string command, WebKitScriptMessageReply* reply, JSCContext* context) {
    auto pending = std::make_shared<PendingReply>(reply, context);
    // The sender runs once; it moves its reference into the job, so the reply is always
    // released on the main thread.
    return Reply(std::move(command), [pending](CommandResult result) mutable {
        struct Job {
            std::shared_ptr<PendingReply> pending;
            std::string text;
        };
        auto* job = new Job{std::move(pending), envelope(result)};
        g_main_context_invoke_full(
            nullptr, G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                auto* j = static_cast<Job*>(data);
                answer(*j->pending, j->text);
                return G_SOURCE_REMOVE;
            },
            job, [](gpointer data) { delete static_cast<Job*>(data); });
    });
}

std::string text_option(const ordered_json& options, const char* key) {
    const auto it = options.find(key);
    return it != options.end() && it->is_string() ? it->get<std::string>() : std::string();
}

void window_operation(Window& w, const std::string& op, const ordered_json& message_args,
                      Reply reply) {
    const std::string operation = "window:" + op;
    if (!context_grants(*w.context, w.settings->label, operation)) {
        reply.reject(fmt::format("{} not allowed", operation));
        return;
    }
    GtkWindow* window = GTK_WINDOW(w.window);
    if (op == "minimize") {
        gtk_window_iconify(window);
    } else if (op == "toggle_maximize") {
        if (gtk_window_is_maximized(window)) {
            gtk_window_unmaximize(window);
        } else {
            gtk_window_maximize(window);
        }
    } else if (op == "close") {
        // Answer first; the window closes once the reply is on its way. It is destroyed
        // rather than asked to close, which an open modal dialog would refuse.
        reply.resolve(nullptr);
        g_idle_add_full(
            G_PRIORITY_DEFAULT_IDLE,
            [](gpointer data) -> gboolean {
                gtk_widget_destroy(GTK_WIDGET(data));
                return G_SOURCE_REMOVE;
            },
            g_object_ref(window), g_object_unref);
        return;
    } else if (op == "guard_close") {
        const auto args = message_args.find("on");
        w.close_guarded = args != message_args.end() && args->is_boolean() && args->get<bool>();
    } else if (op == "is_maximized") {
        reply.resolve(static_cast<bool>(gtk_window_is_maximized(window)));
        return;
    } else if (op == "start_dragging") {
        start_window_drag(w);
    } else {
        reply.reject(fmt::format("{} not allowed", operation));
        return;
    }
    reply.resolve(nullptr);
}

void handle_message(Window& w, const ordered_json& message, Reply reply) {
    const std::string kind = text_option(message, "kind");
    if (kind == "invoke") {
        const std::string command = text_option(message, "command");
        auto args = message.contains("args") ? message["args"] : ordered_json::object();
        if (!args.is_object()) {
            reply.reject(fmt::format(
                "invalid args for command `{}`: the arguments must be an object", command));
            return;
        }
        Invocation call{command, std::move(args), reply, *w.app};
        // A handler's exception stops here, as the call's failure: it must not unwind
        // through the toolkit's C frames.
        try {
            if (!w.builder->invoke(call)) {
                reply.reject(command_not_found_text(command));
            }
        } catch (const std::exception& e) {
            reply.reject(fmt::format("Command {} failed: {}", command, e.what()));
        }
    } else if (kind == "window") {
        const auto args_it = message.find("args");
        const ordered_json args =
            args_it != message.end() && args_it->is_object() ? *args_it : ordered_json::object();
        window_operation(w, text_option(message, "op"), args, std::move(reply));
    } else if (kind == "dialog") {
        const std::string op = text_option(message, "op");
        const auto options_it = message.find("options");
        const ordered_json options = options_it != message.end() && options_it->is_object()
                                         ? *options_it
                                         : ordered_json::object();
        if (!w.builder->dialogs || !context_grants(*w.context, w.settings->label, "dialog:" + op)) {
            reply.reject(fmt::format("dialog:{} not allowed", op));
        } else if (op == "open") {
            run_open_dialog(w, options, std::move(reply));
        } else {
            run_save_dialog(w, options, std::move(reply));
        }
    } else if (kind == "listen") {
        if (!context_grants(*w.context, w.settings->label, "event:listen")) {
            reply.reject("event:listen not allowed");
        } else {
            reply.resolve(nullptr);
        }
    } else if (kind == "loaded") {
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - w.started)
                .count();
        spdlog::debug("page loaded {:.1f} ms after start", ms);
        if (w.builder->report_page_loaded) {
            // fmt, not printf: the figure keeps its point under the user's locale.
            fmt::print("READY domcontentloaded_ms={:.1f}\n", ms);
            std::fflush(stdout);
        }
        reply.resolve(nullptr);
    } else {
        reply.reject(fmt::format("unknown page message \"{}\"", kind));
    }
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* script_reply, gpointer data) {
    auto& w = *static_cast<Window*>(data);
    ordered_json message;
    if (jsc_value_is_string(value)) {
        char* text = jsc_value_to_string(value);
        message = ordered_json::parse(text, nullptr, false);
        g_free(text);
    }
    const std::string command = message.is_object() ? text_option(message, "command") : "";
    Reply reply = make_reply(command, script_reply, jsc_value_get_context(value));

    // Only the app's own page, shown in the top frame, knows the token; a page in a
    // frame, or any page the view was navigated to, gets nothing.
    const char* uri = webkit_web_view_get_uri(w.view);
    const bool from_app = uri != nullptr && is_app_uri(uri) && message.is_object() &&
                          text_option(message, "token") == w.token;
    if (!from_app) {
        spdlog::warn("refused a page message from outside the app's page");
        reply.reject(std::string(kRefused));
        return TRUE;
    }
    handle_message(w, message, std::move(reply));
    return TRUE;
}

} // namespace

void connect_page_bridge(Window& w, WebKitUserContentManager* manager) {
    g_signal_connect(manager, "script-message-with-reply-received::mirelo",
                     G_CALLBACK(on_script_message), &w);
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, kMessageHandler,
                                                                           nullptr);
    const std::string source = page_interface_script(w.token);
    const char* const allow[] = {"mirelo://app/*", nullptr};
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
}

} // namespace mirelo::desktop::shell
