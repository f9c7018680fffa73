// mirelo-lua-adapter: serves the adapter protocol on its standard streams and runs Lua
// 5.4 scripts in-process, one thread per run. It takes no options.
#include <string>

#include <unistd.h>

#include "mirelo/adapter.hpp"
#include "mirelo/lua/command_output.hpp"
#include "mirelo/lua/lua_runner.hpp"
#include "mirelo/lua/process_output.hpp"

int main() {
    using namespace mirelo;
    auto streams = lua::take_protocol_streams();
    if (!streams) {
        // Serve on the inherited descriptors rather than not at all; io.stdout at least
        // still reaches the writing run instead of the protocol.
        const std::string text = "mirelo-lua-adapter: " + streams.error() + "\n";
        [[maybe_unused]] auto n = ::write(2, text.data(), text.size());
        lua::route_process_output(2, 2);
        lua::LuaRunner runner;
        adapter::exit_adapter(adapter::serve_adapter(lua::lua_adapter_profile(), runner, 0, 1));
    }
    lua::route_process_output(1, 2);
    lua::CommandOutputForwarder forwarder;
    forwarder.start();
    lua::LuaRunner runner(&forwarder);
    adapter::exit_adapter(adapter::serve_adapter(lua::lua_adapter_profile(), runner,
                                                 streams->input.get(), streams->output.get()));
}
