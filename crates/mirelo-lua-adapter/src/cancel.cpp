#include "mirelo/lua/cancel.hpp"

#include <cerrno>
#include <csignal>
#include <mutex>

#include <lua.hpp>

namespace mirelo::lua {

namespace {

// What the arming signal's handler arms, per thread. Only the run's own thread writes
// these and only its signal handler reads them, so a signal fence is all the ordering
// they need.
struct ArmTarget {
    lua_State* state;
    CancelHook::Hook hook;
};
__attribute__((tls_model("initial-exec"))) thread_local ArmTarget t_arm_target{nullptr, nullptr};

int arm_signal() {
    return SIGRTMIN;
}

extern "C" void on_arm_signal(int) {
    const int saved_errno = errno;
    std::atomic_signal_fence(std::memory_order_acquire);
    const ArmTarget target = t_arm_target;
    if (target.state != nullptr) {
        lua_sethook(target.state, target.hook, LUA_MASKCOUNT, kCancelHookPeriod);
    }
    errno = saved_errno;
}

void install_arm_handler() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action {};
        action.sa_handler = on_arm_signal;
        action.sa_flags = SA_RESTART;
        sigfillset(&action.sa_mask);
        sigaction(arm_signal(), &action, nullptr);
    });
}

} // namespace

void CancelHook::arm() noexcept {
    std::lock_guard lock(mutex_);
    if (attached_) {
        pthread_kill(thread_, arm_signal());
    }
}

void CancelHook::attach(lua_State* main_state, Hook hook) {
    install_arm_handler();
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, arm_signal());
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);

    t_arm_target = ArmTarget{main_state, hook};
    std::atomic_signal_fence(std::memory_order_release);
    {
        std::lock_guard lock(mutex_);
        thread_ = pthread_self();
        attached_ = true;
    }
    // A request that came before attach() found nothing to signal.
    if (requested()) {
        lua_sethook(main_state, hook, LUA_MASKCOUNT, kCancelHookPeriod);
    }
}

void CancelHook::detach() noexcept {
    {
        std::lock_guard lock(mutex_);
        attached_ = false;
    }
    // A signal sent before the lock was released may still arrive; the state is alive
    // until the caller closes it, after this.
    t_arm_target = ArmTarget{nullptr, nullptr};
    std::atomic_signal_fence(std::memory_order_release);
}

} // namespace mirelo::lua
