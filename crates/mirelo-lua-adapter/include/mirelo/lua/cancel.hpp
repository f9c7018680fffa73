// Cancellation of a Lua run.
//
// Any active hook sends every Lua instruction through the interpreter's slow path, so a
// run carries no hook while nobody asks it to stop. Once the run's cancel flag is set,
// `arm()` puts a count hook of 1024 instructions on the run's main Lua thread; the hook
// then raises the cancellation error. The hook is armed by a signal sent
// to the run's thread: `lua_sethook` may be called asynchronously from a signal handler on
// the thread that runs the state (as the stock interpreter does on Ctrl+C), while calling
// it from another thread would race with the interpreter's own call-frame bookkeeping.
#pragma once

#include <atomic>
#include <mutex>

#include <pthread.h>

struct lua_State;
struct lua_Debug;

namespace mirelo::lua {

// The instruction period of the cancellation hook.
inline constexpr int kCancelHookPeriod = 1024;

class CancelHook {
public:
    using Hook = void (*)(lua_State*, lua_Debug*);

    // `flag` is the run's cancel flag; whoever sets it calls arm() afterwards.
    explicit CancelHook(const std::atomic<bool>& flag) noexcept : flag_(flag) {}
    CancelHook(const CancelHook&) = delete;
    CancelHook& operator=(const CancelHook&) = delete;

    // Any thread, after setting the flag: arms the hook of the attached state. Never
    // blocks for long (a mutex held only around attach, detach and sending the signal).
    void arm() noexcept;
    bool requested() const noexcept { return flag_.load(std::memory_order_acquire); }
    const std::atomic<bool>& flag() const noexcept { return flag_; }

    // The run's thread, around the time its main state runs Lua: from attach() on, a
    // request arms `hook` on `main_state`; a request made earlier arms it at once.
    // detach() must come before the state is closed.
    void attach(lua_State* main_state, Hook hook);
    void detach() noexcept;

private:
    const std::atomic<bool>& flag_;
    std::mutex mutex_;
    bool attached_ = false;
    pthread_t thread_{};
};

} // namespace mirelo::lua
