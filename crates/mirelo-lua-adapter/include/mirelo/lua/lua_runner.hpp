// The Lua adapter's side of the shared request loop: each accepted run becomes a LuaRun,
// which runs its script in-process on the run's thread.
#pragma once

#include <memory>
#include <string_view>

#include "mirelo/adapter.hpp"
#include "mirelo/lua/cancel.hpp"
#include "mirelo/lua/input.hpp"

namespace mirelo::lua {

class CommandOutputForwarder;

// The adapter's name and runtime as `initialize` reports them, and its cancel rules.
adapter::AdapterProfile lua_adapter_profile();

class LuaRun final : public adapter::Run {
public:
    explicit LuaRun(CommandOutputForwarder* forwarder) noexcept : forwarder_(forwarder) {}

    adapter::RunOutcome execute(const adapter::RunJob& job, const adapter::RunOutput& out) override;
    bool write_input(std::string_view data) override;
    void close_input() override;
    // The flag is set and the input closed by now: arm the instruction hook.
    void stop() override;
    // Another run took the id: this one is cancelled.
    void on_replaced() override;

private:
    CommandOutputForwarder* forwarder_; // may be null: programs write to descriptor 1 as it is
    InputChannel input_;
    CancelHook hook_{cancel_flag()};
};

class LuaRunner final : public adapter::Runner {
public:
    explicit LuaRunner(CommandOutputForwarder* forwarder = nullptr) noexcept
        : forwarder_(forwarder) {}
    std::shared_ptr<adapter::Run> create_run(const adapter::RunJob& job) override;

private:
    CommandOutputForwarder* forwarder_;
};

} // namespace mirelo::lua
