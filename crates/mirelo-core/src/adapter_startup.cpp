/*
 * Runs one adapter through spawn, initialize and shutdown, and reports a failure of the spawn or
 * the initialize step.
 */
#include "adapter_startup.hpp"

#include <asio/this_coro.hpp>

#include "mirelo/protocol.hpp"

namespace mirelo {

asio::awaitable<Result<void>> adapter_startup_test(std::filesystem::path adapter_path,
                                                   std::vector<std::string> args) {
    auto executor = co_await asio::this_coro::executor;
    auto client = spawn_adapter_process(executor, adapter_path, args, std::nullopt);
    if (!client) {
        co_return fail(client.error());
    }
    auto initialized = co_await initialize_adapter(**client);
    // The answer is examined only after shutdown and reset, so a failed initialize cannot return
    // early past them.
    co_await shutdown_adapter_process(**client);
    client->reset();
    if (!initialized) {
        co_return fail(initialized.error());
    }
    co_return Result<void>{};
}

} // namespace mirelo
