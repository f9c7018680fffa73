#include "mirelo/lua/lua_runner.hpp"

#include <string>

#include <lua.hpp>

#include "mirelo/lua/command_output.hpp"
#include "mirelo/lua/output_line.hpp"
#include "mirelo/lua/run.hpp"

namespace mirelo::lua {

namespace {

// The script's texts as the run's notifications. Bytes that programs wrote before a text
// can be forwarded first, so `os.execute("ls") print("done")` keeps its order.
class ProtocolOutput final : public ScriptOutput {
public:
    ProtocolOutput(const adapter::RunOutput& out, CommandOutputForwarder* forwarder)
        : out_(out), forwarder_(forwarder), lines_(out.run_id()) {}
    void write_stdout(std::string_view text) noexcept override { send(text, false); }
    void write_stderr(std::string_view text) noexcept override { send(text, true); }
    void sync_command_output() noexcept override {
        if (forwarder_ != nullptr) {
            forwarder_->forward_pending(out_);
        }
    }
    int command_stdout() noexcept override {
        return forwarder_ != nullptr ? forwarder_->run_stream(out_, OutputStream::out) : -1;
    }
    int command_stderr() noexcept override {
        return forwarder_ != nullptr ? forwarder_->run_stream(out_, OutputStream::err) : -1;
    }
    void input_wait(bool waiting) noexcept override {
        try {
            out_.input_wait(waiting);
        } catch (...) {
            // Out of memory for the line: the notice is dropped, as a failed write would be.
        }
    }

private:
    void send(std::string_view text, bool error) noexcept {
        try {
            // The reader refuses lines past kMaxAdapterLineBytes, so a text whose line
            // could be longer goes out in pieces that end between two characters.
            while (text.size() > kMaxTextPerLine) {
                std::size_t cut = kMaxTextPerLine;
                while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
                    --cut;
                }
                write_line(text.substr(0, cut), error);
                text.remove_prefix(cut);
            }
            write_line(text, error);
        } catch (...) {
            // Out of memory for the line: it is dropped, as a failed write would be.
        }
    }
    void write_line(std::string_view text, bool error) {
        out_.shared_stdout()->write_line(error ? lines_.stderr_line(text)
                                               : lines_.stdout_line(text));
    }

    // Escaping makes a byte at most six ("\u001f"): such a piece stays far below the limit.
    static constexpr std::size_t kMaxTextPerLine = kMaxAdapterLineBytes / 8;
    const adapter::RunOutput& out_;
    CommandOutputForwarder* forwarder_;
    OutputLines lines_;
};

// Hands the run's program output on until its execution ends.
class ForwardScope {
public:
    ForwardScope(CommandOutputForwarder* forwarder, const adapter::RunOutput& out)
        : forwarder_(forwarder), out_(out) {}
    ForwardScope(const ForwardScope&) = delete;
    ForwardScope& operator=(const ForwardScope&) = delete;
    ~ForwardScope() {
        if (forwarder_ != nullptr) {
            forwarder_->run_ended(out_);
        }
    }

private:
    CommandOutputForwarder* forwarder_;
    const adapter::RunOutput& out_;
};

} // namespace

adapter::AdapterProfile lua_adapter_profile() {
    return adapter::AdapterProfile{"mirelo-lua-adapter", LUA_RELEASE,
                                   /*protocol_error_names_expected=*/true,
                                   /*cancel_exact_empty_id=*/true};
}

adapter::RunOutcome LuaRun::execute(const adapter::RunJob& job, const adapter::RunOutput& out) {
    ProtocolOutput output(out, forwarder_);
    LuaScript script;
    script.target_path = job.target_path;
    script.working_dir = job.working_dir;
    script.args = job.args;
    script.session_mark = session_mark();
    const ForwardScope forward(forwarder_, out);
    adapter::RunOutcome outcome = run_lua_script(script, output, hook_, input_);
    input_.close(); // nothing reads any more: later `stdin` requests answer false
    return outcome;
}

bool LuaRun::write_input(std::string_view data) {
    return input_.send(std::string(data));
}

void LuaRun::close_input() {
    input_.close();
}

void LuaRun::stop() {
    // The programs the script started (os.execute, io.popen) and whatever they left
    // behind carry the run's mark: they end with its session, after this.
    hook_.arm();
}

void LuaRun::on_replaced() {
    // Nothing can reach the run once another holds its id: it is stopped, not left to
    // run on unseen.
    request_cancel();
}

std::shared_ptr<adapter::Run> LuaRunner::create_run(const adapter::RunJob&) {
    return std::make_shared<LuaRun>(forwarder_);
}

} // namespace mirelo::lua
