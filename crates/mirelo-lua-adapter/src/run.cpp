// The Lua run. Debian's Lua is built as C: its errors are longjmps. So no C function that
// Lua calls keeps a C++ object with a destructor alive across a Lua call that can raise:
// the functions below keep their working text in the run's RunContext, do the C++ work in
// noexcept helpers, and raise only once those have returned.
#include "mirelo/lua/run.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <new>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <lua.hpp>

#include "mirelo/lua/process_output.hpp"
#include "mirelo/lua/value_text.hpp"
#include "mirelo/platform/process.hpp"
#include "mirelo/platform/system_stats.hpp"
#include "mirelo/platform/working_folder.hpp"
#include "mirelo/wire.hpp"

namespace mirelo::lua {

namespace {

constexpr const char* kErrorType = "mirelo.error";
constexpr const char* kRuntimePrefix = "runtime error: ";

// Everything the run's Lua functions reach, found through the state's extra space.
struct RunContext {
    const LuaScript* script = nullptr;
    ScriptOutput* output = nullptr;
    CancelHook* cancel = nullptr;
    StdinReader* input = nullptr;
    std::string path_text;            // the new package.path, built before the state exists
    std::string text;                 // the text of the current print / io.write, reused
    bool command_output_used = false; // a program was started that writes to the run

    // The standard library's own functions behind the ones replaced below.
    lua_CFunction std_load = nullptr;
    lua_CFunction std_loadfile = nullptr;
    lua_CFunction std_io_lines = nullptr;
    lua_CFunction std_file_read = nullptr;
    lua_CFunction std_file_lines = nullptr;

    // Memory accounting over the standard allocator.
    lua_Alloc base_alloc = nullptr;
    void* base_ud = nullptr;
    std::size_t used = 0;
    std::size_t limit = 0;
};

RunContext& context(lua_State* L) {
    return **static_cast<RunContext**>(lua_getextraspace(L));
}

void* limited_alloc(void* ud, void* ptr, std::size_t osize, std::size_t nsize) {
    auto& ctx = *static_cast<RunContext*>(ud);
    const std::size_t old = ptr != nullptr ? osize : 0;
    if (nsize > old && nsize - old > ctx.limit - std::min(ctx.used, ctx.limit)) {
        return nullptr;
    }
    void* block = ctx.base_alloc(ctx.base_ud, ptr, osize, nsize);
    if (block != nullptr || nsize == 0) {
        ctx.used = ctx.used - old + nsize;
    }
    return block;
}

// ---- errors raised by the adapter's own functions -----------------------------------

// Raises an adapter error: a userdata whose text is `prefix`, `message`, a line feed and
// the traceback taken here, so the message handler passes it through unchanged.
int raise_adapter_error(lua_State* L, const char* prefix, const char* message) {
    luaL_traceback(L, L, nullptr, 0);
    std::size_t len = 0;
    const char* trace = lua_tolstring(L, -1, &len);
    while (len > 0 && std::isspace(static_cast<unsigned char>(trace[len - 1]))) {
        --len;
    }
    lua_pushstring(L, prefix);
    lua_pushstring(L, message);
    lua_pushliteral(L, "\n");
    lua_pushlstring(L, trace, len);
    lua_concat(L, 4);
    lua_newuserdatauv(L, 0, 1);
    lua_insert(L, -2);
    lua_setiuservalue(L, -2, 1);
    luaL_setmetatable(L, kErrorType);
    return lua_error(L);
}

int adapter_error_tostring(lua_State* L) {
    lua_getiuservalue(L, 1, 1);
    return 1;
}

int message_handler(lua_State* L) {
    if (luaL_testudata(L, 1, kErrorType) != nullptr) {
        return 1;
    }
    const char* text = luaL_tolstring(L, 1, nullptr);
    luaL_traceback(L, L, text, 0);
    return 1;
}

// ---- C modules off -------------------------------------------------------------------

int loadlib_disabled(lua_State* L) {
    return raise_adapter_error(L, "safety error: ", "package.loadlib is disabled in safe mode");
}

int c_searcher_disabled(lua_State* L) {
    lua_pushliteral(L, "\n\tcan't load C modules in safe mode");
    return 1;
}

// ---- value to text -------------------------------------------------------------------

void append_utf8(std::string& out, const char* data, std::size_t len) {
    const std::string_view bytes(data, len);
    if (is_valid_utf8(bytes)) {
        out += bytes;
    } else {
        out += utf8_lossy(bytes);
    }
}

int call_global_tostring(lua_State* L) {
    if (lua_getglobal(L, "tostring") != LUA_TFUNCTION) {
        return lua_error(L);
    }
    lua_insert(L, 1);
    lua_call(L, 1, 1);
    return 1;
}

// The text of anything that is not nil, a boolean, a number or a string: what the global
// `tostring` says right now, or "<value>" when that is not usable text.
void append_tostring_text(lua_State* L, int idx, std::string& out) {
    lua_pushcfunction(L, call_global_tostring);
    lua_pushvalue(L, idx);
    bool done = false;
    if (lua_pcall(L, 1, 1, 0) == LUA_OK) {
        if (lua_type(L, -1) == LUA_TSTRING) {
            std::size_t len = 0;
            const char* s = lua_tolstring(L, -1, &len);
            if (is_valid_utf8(std::string_view(s, len))) {
                out.append(s, len);
                done = true;
            }
        } else if (lua_type(L, -1) == LUA_TNUMBER) {
            if (lua_isinteger(L, -1)) {
                append_integer_text(out, lua_tointeger(L, -1));
            } else {
                append_lua_number_text(out, lua_tonumber(L, -1));
            }
            done = true;
        }
    }
    lua_pop(L, 1);
    if (!done) {
        out += "<value>";
    }
}

void append_value_text(lua_State* L, int idx, std::string& out) {
    switch (lua_type(L, idx)) {
    case LUA_TNIL:
        out += "nil";
        break;
    case LUA_TBOOLEAN:
        out += lua_toboolean(L, idx) ? "true" : "false";
        break;
    case LUA_TNUMBER:
        if (lua_isinteger(L, idx)) {
            append_integer_text(out, lua_tointeger(L, idx));
        } else {
            append_float_text(out, lua_tonumber(L, idx));
        }
        break;
    case LUA_TSTRING: {
        std::size_t len = 0;
        const char* s = lua_tolstring(L, idx, &len);
        append_utf8(out, s, len);
        break;
    }
    default:
        append_tostring_text(L, idx, out);
        break;
    }
}

// The texts of all arguments into ctx.text, joined by `separator` and followed by `end`
// (either may be empty). The buffer keeps its capacity from call to call.
bool build_text(lua_State* L, RunContext& ctx, std::string_view separator,
                std::string_view end) noexcept {
    try {
        ctx.text.clear();
        const int n = lua_gettop(L);
        for (int i = 1; i <= n; ++i) {
            if (i > 1) {
                ctx.text += separator;
            }
            append_value_text(L, i, ctx.text);
        }
        ctx.text += end;
        return true;
    } catch (...) {
        return false;
    }
}

// ---- the replaced functions --------------------------------------------------------

void write_text(RunContext& ctx) noexcept {
    if (ctx.command_output_used) {
        ctx.output->sync_command_output();
    }
    ctx.output->write_stdout(ctx.text);
}

// ---- programs the script starts ------------------------------------------------------

// os.execute and io.popen as the standard library has them, except that what the
// program writes to its standard output and standard error goes to the run that started
// it, and that it carries the run's session mark. Each starts in a process group of its
// own, so that the background jobs it leaves are reaped as they end.

// Where a command's streams go and which session it belongs to.
struct CommandStreams {
    int stdout_fd = -1; // -1: this process's own
    int stderr_fd = -1;
    const std::string* session_mark = nullptr;
};

CommandStreams command_streams(RunContext& ctx, bool with_stdout) {
    ctx.command_output_used = true;
    CommandStreams streams;
    streams.stdout_fd = with_stdout ? ctx.output->command_stdout() : -1;
    streams.stderr_fd = ctx.output->command_stderr();
    streams.session_mark = ctx.script != nullptr ? &ctx.script->session_mark : nullptr;
    return streams;
}

platform::SpawnOptions shell_command(const char* command, const CommandStreams& streams) {
    platform::SpawnOptions options;
    options.argv = platform::command_shell_argv(command);
    options.stdin_mode = platform::Stdio::Inherit;
    options.stdout_mode =
        streams.stdout_fd >= 0 ? platform::Stdio::Descriptor : platform::Stdio::Inherit;
    options.stdout_fd = streams.stdout_fd;
    options.stderr_mode =
        streams.stderr_fd >= 0 ? platform::Stdio::Descriptor : platform::Stdio::Inherit;
    options.stderr_fd = streams.stderr_fd;
    options.new_process_group = true;
    if (streams.session_mark != nullptr) {
        options.session_mark = *streams.session_mark;
    }
    return options;
}

// A command started after its run was cancelled: the cancel's sweep of the session may
// have come before it, so it is ended here (the run then stops at its next check).
void end_if_cancelled(const RunContext& ctx, platform::Process& process) noexcept {
    if (ctx.cancel != nullptr && ctx.cancel->requested()) {
        platform::kill_process_tree(process.pid());
    }
}

// Waits for the program; its wait status, or -1 with errno set. The jobs it left in the
// background that have ended by now are reaped with it.
int wait_for_command(platform::Process& process) noexcept {
    const auto status = process.wait();
    platform::reap_inherited_processes();
    if (!status) {
        errno = status.error().value();
        return -1;
    }
    errno = 0;
    return process.wait_status().value_or(-1);
}

// Runs `command` to its end; its wait status, or -1 with errno set.
int run_command(const RunContext& ctx, const char* command,
                const CommandStreams& streams) noexcept {
    try {
        auto child = platform::spawn_process(shell_command(command, streams));
        if (!child) {
            errno = child.error().value();
            return -1;
        }
        end_if_cancelled(ctx, *child);
        return wait_for_command(*child);
    } catch (...) {
        errno = ENOMEM;
        return -1;
    }
}

int os_execute(lua_State* L) {
    const char* command = luaL_optstring(L, 1, nullptr);
    if (command == nullptr) {
        lua_pushboolean(L, std::system(nullptr));
        return 1;
    }
    RunContext& ctx = context(L);
    const int status = run_command(ctx, command, command_streams(ctx, true));
    return luaL_execresult(L, status);
}

// A file handle of io.popen: the io library sees the luaL_Stream at its start.
struct CommandStream {
    luaL_Stream stream;
    platform::Process* process;
};

struct OpenedCommand {
    FILE* file = nullptr;
    platform::Process* process = nullptr;
    int error = 0;
};

OpenedCommand open_command(const RunContext& ctx, const char* command, bool reading,
                           const CommandStreams& streams) noexcept {
    try {
        platform::SpawnOptions options = shell_command(command, streams);
        if (reading) {
            options.stdout_mode = platform::Stdio::Pipe;
        } else {
            options.stdin_mode = platform::Stdio::Pipe;
        }
        auto child = platform::spawn_process(options);
        if (!child) {
            return {nullptr, nullptr, child.error().value()};
        }
        auto process = std::make_unique<platform::Process>(std::move(*child));
        end_if_cancelled(ctx, *process);
        platform::UniqueFd& end = reading ? process->stdout_pipe() : process->stdin_pipe();
        FILE* file = ::fdopen(end.get(), reading ? "r" : "w");
        if (file == nullptr) {
            return {nullptr, nullptr, errno}; // the child is ended with its Process
        }
        end.release();
        return {file, process.release(), 0};
    } catch (...) {
        return {nullptr, nullptr, ENOMEM};
    }
}

// Closes the stream and waits for the program; its wait status, or -1 with errno set.
int close_command(CommandStream& command) noexcept {
    std::fclose(command.stream.f);
    std::unique_ptr<platform::Process> process(std::exchange(command.process, nullptr));
    if (!process) {
        errno = EBADF;
        return -1;
    }
    return wait_for_command(*process);
}

int io_pclose(lua_State* L) {
    auto* command = static_cast<CommandStream*>(luaL_checkudata(L, 1, LUA_FILEHANDLE));
    return luaL_execresult(L, close_command(*command));
}

int io_popen(lua_State* L) {
    const char* program = luaL_checkstring(L, 1);
    const char* mode = luaL_optstring(L, 2, "r");
    auto* command = static_cast<CommandStream*>(lua_newuserdatauv(L, sizeof(CommandStream), 0));
    command->stream.f = nullptr;
    command->stream.closef = nullptr; // closed until the program runs
    command->process = nullptr;
    luaL_setmetatable(L, LUA_FILEHANDLE);
    luaL_argcheck(L, (mode[0] == 'r' || mode[0] == 'w') && mode[1] == '\0', 2, "invalid mode");
    RunContext& ctx = context(L);
    std::fflush(nullptr);
    const bool reading = mode[0] == 'r';
    const OpenedCommand opened =
        open_command(ctx, program, reading, command_streams(ctx, !reading));
    if (opened.file == nullptr) {
        errno = opened.error;
        return luaL_fileresult(L, 0, program);
    }
    command->stream.f = opened.file;
    command->process = opened.process;
    command->stream.closef = io_pclose;
    return 1;
}

// ---- loading code: text only ------------------------------------------------------
//
// Lua does not verify precompiled chunks, and a damaged one can crash the adapter with
// every run in it. So `load`, `loadfile`, `dofile` and `require` take text chunks only;
// a binary chunk gets Lua's own "attempt to load a binary chunk (mode is 't')".

// Puts "t" as the mode argument at `index` (padding with nil) and calls `load`.
int call_text_only(lua_State* L, int index, lua_CFunction load) {
    if (lua_gettop(L) < index) {
        lua_settop(L, index);
    }
    lua_pushliteral(L, "t");
    lua_replace(L, index);
    return load(L);
}

int load_text_only(lua_State* L) {
    return call_text_only(L, 3, context(L).std_load);
}

int loadfile_text_only(lua_State* L) {
    return call_text_only(L, 2, context(L).std_loadfile);
}

int dofile_results(lua_State* L, int, lua_KContext) {
    return lua_gettop(L) - 1;
}

int dofile_text_only(lua_State* L) {
    const char* name = luaL_optstring(L, 1, nullptr);
    lua_settop(L, 1);
    if (luaL_loadfilex(L, name, "t") != LUA_OK) {
        return lua_error(L);
    }
    lua_callk(L, 0, LUA_MULTRET, 0, dofile_results);
    return dofile_results(L, 0, 0);
}

// The Lua-module searcher of `require`: upvalue 1 the package table, upvalue 2 the
// library's own package.searchpath.
int lua_searcher_text_only(lua_State* L) {
    const char* name = luaL_checkstring(L, 1);
    lua_getfield(L, lua_upvalueindex(1), "path");
    if (lua_type(L, -1) != LUA_TSTRING) {
        return luaL_error(L, "'package.path' must be a string");
    }
    lua_pushvalue(L, lua_upvalueindex(2));
    lua_pushvalue(L, 1);
    lua_pushvalue(L, -3);
    lua_call(L, 2, 2);
    if (lua_isnil(L, -2)) {
        return 1; // not found: the "no file" lines
    }
    lua_pop(L, 1);
    const char* filename = lua_tostring(L, -1);
    if (luaL_loadfilex(L, filename, "t") != LUA_OK) {
        return luaL_error(L, "error loading module '%s' from file '%s':\n\t%s", name, filename,
                          lua_tostring(L, -1));
    }
    lua_insert(L, -2);
    return 2;
}

int lua_print(lua_State* L) {
    RunContext& ctx = context(L);
    if (!build_text(L, ctx, "\t", "\n")) {
        return raise_adapter_error(L, kRuntimePrefix, "not enough memory");
    }
    write_text(ctx);
    return 0;
}

int lua_io_write(lua_State* L) {
    RunContext& ctx = context(L);
    if (!build_text(L, ctx, "", "")) {
        return raise_adapter_error(L, kRuntimePrefix, "not enough memory");
    }
    if (!ctx.text.empty()) {
        write_text(ctx);
    }
    lua_pushboolean(L, 1);
    return 1;
}

int lua_io_flush(lua_State* L) {
    lua_pushboolean(L, 1);
    return 1;
}

// The format given at stack index `idx` (a pseudo-index included).
ReadFormat read_format(lua_State* L, int idx) {
    ReadFormat format;
    switch (lua_type(L, idx)) {
    case LUA_TNUMBER:
        if (lua_isinteger(L, idx)) {
            format.kind = ReadFormat::Kind::Count;
            format.count = lua_tointeger(L, idx);
        }
        break;
    case LUA_TSTRING: {
        std::size_t len = 0;
        const char* s = lua_tolstring(L, idx, &len);
        const char* letter = nullptr;
        if (len == 2 && s[0] == '*') {
            letter = s + 1;
        } else if (len == 1) {
            letter = s;
        }
        if (letter != nullptr) {
            switch (*letter) {
            case 'a':
                format.kind = ReadFormat::Kind::All;
                break;
            case 'L':
                format.kind = ReadFormat::Kind::LineKeepEnd;
                break;
            case 'n':
                format.kind = ReadFormat::Kind::Number;
                break;
            default:
                break;
            }
        }
        break;
    }
    default:
        break;
    }
    return format;
}

enum class ReadDone { Text, Number, Nil, Cancelled, OutOfMemory };

ReadDone perform_read(StdinReader& reader, const ReadFormat& format) noexcept {
    try {
        switch (reader.read(format)) {
        case ReadStatus::Text:
            return ReadDone::Text;
        case ReadStatus::Number:
            return ReadDone::Number;
        case ReadStatus::Nil:
            return ReadDone::Nil;
        case ReadStatus::Cancelled:
            return ReadDone::Cancelled;
        }
    } catch (...) {
    }
    return ReadDone::OutOfMemory;
}

// One read of the run's input with the format at `format_index`; further formats are
// not looked at.
int read_run_input(lua_State* L, int format_index) {
    RunContext& ctx = context(L);
    const ReadFormat format = read_format(L, format_index);
    switch (perform_read(*ctx.input, format)) {
    case ReadDone::Text:
        lua_pushlstring(L, ctx.input->result().data(), ctx.input->result().size());
        return 1;
    case ReadDone::Number:
        lua_pushnumber(L, ctx.input->number());
        return 1;
    case ReadDone::Nil:
        lua_pushnil(L);
        return 1;
    case ReadDone::Cancelled:
        return raise_adapter_error(L, kRuntimePrefix, kCancelSentinel.data());
    case ReadDone::OutOfMemory:
        break;
    }
    return raise_adapter_error(L, kRuntimePrefix, "not enough memory");
}

int lua_io_read(lua_State* L) {
    return read_run_input(L, 1);
}

// The other ways to the standard input: io.lines(), io.stdin:read(...),
// io.stdin:lines(...) and the same through io.input(). The process's own standard
// input is the null device; these read the run's input exactly as io.read does. Any
// other file goes to the io library as before.

// Whether the value at `idx` is the io library's handle of the standard input.
bool is_standard_input(lua_State* L, int idx) {
    const auto* file = static_cast<luaL_Stream*>(luaL_testudata(L, idx, LUA_FILEHANDLE));
    return file != nullptr && file->closef != nullptr && file->f == stdin;
}

int input_line_iterator(lua_State* L) {
    return read_run_input(L, lua_upvalueindex(1));
}

// The iterator of the run's input, reading with the format at `format_index`.
int push_input_lines(lua_State* L, int format_index) {
    if (lua_isnone(L, format_index)) {
        lua_pushnil(L);
    } else {
        lua_pushvalue(L, format_index);
    }
    lua_pushcclosure(L, input_line_iterator, 1);
    return 1;
}

int file_read(lua_State* L) {
    if (is_standard_input(L, 1)) {
        return read_run_input(L, 2);
    }
    return context(L).std_file_read(L);
}

int file_lines(lua_State* L) {
    if (is_standard_input(L, 1)) {
        return push_input_lines(L, 2);
    }
    return context(L).std_file_lines(L);
}

int io_lines(lua_State* L) {
    if (lua_isnoneornil(L, 1)) {
        // The io library keeps the default input file under this registry name.
        lua_getfield(L, LUA_REGISTRYINDEX, "_IO_input");
        const bool standard = is_standard_input(L, -1);
        lua_pop(L, 1);
        if (standard) {
            return push_input_lines(L, 2);
        }
    }
    return context(L).std_io_lines(L);
}

// ---- cancellation hook -----------------------------------------------------------------

void cancel_hook(lua_State* L, lua_Debug*) {
    // Only the run's main Lua thread is checked; a coroutine that inherited the hook
    // loses it and runs on unchecked.
    if (lua_pushthread(L) == 0) {
        lua_pop(L, 1);
        lua_sethook(L, nullptr, 0, 0);
        return;
    }
    lua_pop(L, 1);
    if (context(L).cancel->requested()) {
        raise_adapter_error(L, kRuntimePrefix, kCancelSentinel.data());
    }
}

// ---- building the state (each step a protected call) ----------------------------------

int open_libraries(lua_State* L) {
    static const luaL_Reg libs[] = {
        {LUA_GNAME, luaopen_base},          {LUA_COLIBNAME, luaopen_coroutine},
        {LUA_TABLIBNAME, luaopen_table},    {LUA_IOLIBNAME, luaopen_io},
        {LUA_OSLIBNAME, luaopen_os},        {LUA_STRLIBNAME, luaopen_string},
        {LUA_UTF8LIBNAME, luaopen_utf8},    {LUA_MATHLIBNAME, luaopen_math},
        {LUA_LOADLIBNAME, luaopen_package},
    };
    for (const luaL_Reg& lib : libs) {
        luaL_requiref(L, lib.name, lib.func, 1);
        lua_pop(L, 1);
    }

    lua_getglobal(L, LUA_LOADLIBNAME);
    lua_pushcfunction(L, loadlib_disabled);
    lua_setfield(L, -2, "loadlib");
    lua_getfield(L, -1, "searchers");
    lua_pushcfunction(L, c_searcher_disabled);
    lua_rawseti(L, -2, 3);
    lua_pushnil(L);
    lua_rawseti(L, -2, 4);
    lua_pushvalue(L, -2);
    lua_getfield(L, -3, "searchpath");
    lua_pushcclosure(L, lua_searcher_text_only, 2);
    lua_rawseti(L, -2, 2);
    lua_pop(L, 2);

    RunContext& ctx = context(L);
    lua_getglobal(L, "load");
    ctx.std_load = lua_tocfunction(L, -1);
    lua_getglobal(L, "loadfile");
    ctx.std_loadfile = lua_tocfunction(L, -1);
    lua_pop(L, 2);
    if (ctx.std_load == nullptr || ctx.std_loadfile == nullptr) {
        return luaL_error(L, "the base library has no load or loadfile");
    }
    lua_register(L, "load", load_text_only);
    lua_register(L, "loadfile", loadfile_text_only);
    lua_register(L, "dofile", dofile_text_only);

    lua_getglobal(L, LUA_OSLIBNAME);
    lua_pushcfunction(L, os_execute);
    lua_setfield(L, -2, "execute");
    lua_getglobal(L, LUA_IOLIBNAME);
    lua_pushcfunction(L, io_popen);
    lua_setfield(L, -2, "popen");
    lua_pop(L, 2);

    luaL_newmetatable(L, kErrorType);
    lua_pushcfunction(L, adapter_error_tostring);
    lua_setfield(L, -2, "__tostring");
    lua_pushboolean(L, 0);
    lua_setfield(L, -2, "__metatable");
    lua_pop(L, 1);
    return 0;
}

int bind_print(lua_State* L) {
    lua_pushcfunction(L, lua_print);
    lua_setglobal(L, "print");
    return 0;
}

// Puts `replacement` as field `name` of the table on top when that field is a C function;
// the function it replaced, or null (nothing changed).
lua_CFunction replace_c_function(lua_State* L, const char* name, lua_CFunction replacement) {
    lua_getfield(L, -1, name);
    const lua_CFunction original = lua_tocfunction(L, -1);
    lua_pop(L, 1);
    if (original != nullptr) {
        lua_pushcfunction(L, replacement);
        lua_setfield(L, -2, name);
    }
    return original;
}

// With the io table on top: the standard-input readers over the library's own.
void bind_standard_input(lua_State* L) {
    RunContext& ctx = context(L);
    ctx.std_io_lines = replace_c_function(L, "lines", io_lines);
    if (luaL_getmetatable(L, LUA_FILEHANDLE) != LUA_TTABLE) {
        lua_pop(L, 1);
        return;
    }
    if (lua_getfield(L, -1, "__index") == LUA_TTABLE) {
        ctx.std_file_read = replace_c_function(L, "read", file_read);
        ctx.std_file_lines = replace_c_function(L, "lines", file_lines);
    }
    lua_pop(L, 2);
}

int bind_io(lua_State* L) {
    if (lua_getglobal(L, LUA_IOLIBNAME) == LUA_TTABLE) {
        lua_pushcfunction(L, lua_io_write);
        lua_setfield(L, -2, "write");
        lua_pushcfunction(L, lua_io_flush);
        lua_setfield(L, -2, "flush");
        lua_pushcfunction(L, lua_io_read);
        lua_setfield(L, -2, "read");
        bind_standard_input(L);
    }
    return 0;
}

int bind_arg(lua_State* L) {
    const LuaScript& script = *context(L).script;
    lua_createtable(L, static_cast<int>(script.args.size()), 1);
    lua_pushlstring(L, script.target_path.data(), script.target_path.size());
    lua_rawseti(L, -2, 0);
    lua_Integer i = 1;
    for (const std::string& a : script.args) {
        lua_pushlstring(L, a.data(), a.size());
        lua_rawseti(L, -2, i++);
    }
    lua_setglobal(L, "arg");
    return 0;
}

int bind_package_path(lua_State* L) {
    if (lua_getglobal(L, LUA_LOADLIBNAME) == LUA_TTABLE) {
        const std::string& path = context(L).path_text;
        lua_pushlstring(L, path.data(), path.size());
        lua_setfield(L, -2, "path");
    }
    return 0;
}

int read_package_path(lua_State* L) {
    if (lua_getglobal(L, LUA_LOADLIBNAME) == LUA_TTABLE &&
        lua_getfield(L, -1, "path") == LUA_TSTRING) {
        return 1;
    }
    lua_pushliteral(L, "");
    return 1;
}

// Runs `step` in protected mode; on failure `error` gets the error's text.
bool protected_step(lua_State* L, lua_CFunction step, std::string* error = nullptr) {
    lua_pushcfunction(L, step);
    const int status = lua_pcall(L, 0, 0, 0);
    if (status != LUA_OK) {
        if (error != nullptr) {
            const char* text = lua_tostring(L, -1);
            *error = text != nullptr ? text : "not enough memory";
        }
        lua_pop(L, 1);
    }
    return status == LUA_OK;
}

// ---- the run ---------------------------------------------------------------------------

RunOutcome failure(ScriptOutput& output, std::string_view reason, std::string_view text) {
    output.sync_command_output();
    output.write_stderr(is_valid_utf8(text) ? std::string(text) : utf8_lossy(text));
    return RunOutcome{1, false, std::string(reason)};
}

// The text of the failed call's error value (on top of the stack).
std::string failure_text(lua_State* L, int status) {
    if (luaL_testudata(L, -1, kErrorType) != nullptr) {
        lua_getiuservalue(L, -1, 1);
        std::size_t len = 0;
        const char* s = lua_tolstring(L, -1, &len);
        std::string text = s != nullptr ? std::string(s, len) : std::string();
        lua_pop(L, 1);
        return text;
    }
    const char* prefix = status == LUA_ERRSYNTAX ? "syntax error: "
                         : status == LUA_ERRMEM  ? "memory error: "
                                                 : kRuntimePrefix;
    std::string text = prefix;
    if (lua_type(L, -1) == LUA_TSTRING) {
        std::size_t len = 0;
        const char* s = lua_tolstring(L, -1, &len);
        text.append(s, len);
    } else {
        text += fmt::format("(error object is a {} value)", luaL_typename(L, -1));
    }
    return text;
}

// Puts the script's folder and the working directory in front of package.path.
void bind_search_path(lua_State* L, RunContext& ctx) {
    lua_pushcfunction(L, read_package_path);
    if (lua_pcall(L, 0, 1, 0) != LUA_OK) {
        lua_pop(L, 1);
        return;
    }
    std::size_t len = 0;
    const char* previous = lua_tolstring(L, -1, &len);
    try {
        ctx.path_text = module_search_path(ctx.script->target_path, ctx.script->working_dir,
                                           std::string_view(previous, len));
    } catch (const std::bad_alloc&) {
        lua_pop(L, 1);
        return;
    }
    lua_pop(L, 1);
    protected_step(L, bind_package_path);
}

// Loads the script under its chunk name and calls it with the message handler; the
// outcome, with its error text written.
RunOutcome run_chunk(lua_State* L, const LuaScript& script, std::string source,
                     ScriptOutput& output, CancelHook& cancel) {
    lua_pushcfunction(L, message_handler);
    const std::string chunk_name = "@" + script.target_path;
    int status = luaL_loadbufferx(L, source.data(), source.size(), chunk_name.c_str(), "t");
    source = std::string(); // the chunk holds its own copy now
    if (status == LUA_OK) {
        status = lua_pcall(L, 0, 0, -2);
    }
    RunOutcome outcome;
    if (status != LUA_OK) {
        const std::string text = failure_text(L, status);
        lua_pop(L, 1);
        if (text.find(kCancelSentinel) != std::string::npos || cancel.requested()) {
            output.sync_command_output();
            output.write_stderr("Execution cancelled.\n");
            outcome = RunOutcome{130, true, "cancelled"};
        } else {
            outcome = failure(output, "runtime_error", text + "\n");
        }
    }
    lua_pop(L, 1); // the message handler
    return outcome;
}

struct StateCloser {
    lua_State* L;
    CancelHook& cancel;
    ~StateCloser() {
        cancel.detach();
        lua_close(L);
    }
};

} // namespace

std::size_t LuaScript::default_memory_limit() {
    const auto bytes = platform::physical_memory_bytes();
    return bytes ? static_cast<std::size_t>(*bytes / 2) : std::size_t{1} << 32;
}

std::optional<std::string> script_parent_folder(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') {
        path.remove_suffix(1);
    }
    if (path.empty() || path == "/") {
        return std::nullopt;
    }
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) {
        return std::string();
    }
    std::string_view parent = path.substr(0, slash);
    while (parent.size() > 1 && parent.back() == '/') {
        parent.remove_suffix(1);
    }
    return std::string(parent.empty() ? std::string_view("/") : parent);
}

std::string module_search_path(std::string_view target_path,
                               const std::optional<std::string>& working_dir,
                               std::string_view previous) {
    std::vector<std::string> additions;
    const auto add_folder = [&](std::string folder) {
        std::replace(folder.begin(), folder.end(), '\\', '/');
        additions.push_back(folder + "/?.lua");
        additions.push_back(folder + "/?/init.lua");
    };
    if (auto parent = script_parent_folder(target_path)) {
        add_folder(std::move(*parent));
    }
    if (working_dir) {
        add_folder(*working_dir);
    }
    std::string path;
    for (const std::string& a : additions) {
        if (!path.empty()) {
            path += ';';
        }
        path += a;
    }
    if (!previous.empty()) {
        path += ';';
        path += previous;
    }
    return path;
}

RunOutcome run_lua_script(const LuaScript& script, ScriptOutput& output, CancelHook& cancel,
                          ChunkReceiver& input) {
    auto source = adapter::read_source_file(script.target_path);
    if (!source) {
        return failure(output, "read_error", "Failed to read script: " + source.error() + "\n");
    }

    if (script.working_dir) {
        // The folder is this run's thread's alone: other runs and the request loop keep
        // theirs.
        struct stat st {};
        if (::stat(script.working_dir->c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            if (const auto error = platform::enter_folder_in_this_thread(*script.working_dir)) {
                return failure(output, "cwd_error",
                               "Failed to set working directory: " +
                                   adapter::os_error_text(error.value()) + "\n");
            }
        }
    }

    StdinReader reader(input, cancel.flag(),
                       [&output](bool waiting) { output.input_wait(waiting); });
    const OutputRouting routing(output); // io.stdout and io.stderr, finalizers included
    RunContext ctx;
    ctx.script = &script;
    ctx.output = &output;
    ctx.cancel = &cancel;
    ctx.input = &reader;
    ctx.limit = script.memory_limit;

    lua_State* L = luaL_newstate();
    if (L == nullptr) {
        return failure(output, "init_error", "Failed to create Lua state: not enough memory\n");
    }
    *static_cast<RunContext**>(lua_getextraspace(L)) = &ctx;
    ctx.base_alloc = lua_getallocf(L, &ctx.base_ud);
    ctx.used = static_cast<std::size_t>(lua_gc(L, LUA_GCCOUNT)) * 1024 +
               static_cast<std::size_t>(lua_gc(L, LUA_GCCOUNTB));
    lua_setallocf(L, limited_alloc, &ctx);
    cancel.attach(L, cancel_hook);
    StateCloser closer{L, cancel};

    std::string error;
    if (!protected_step(L, open_libraries, &error)) {
        return failure(output, "init_error", "Failed to create Lua state: " + error + "\n");
    }
    if (!protected_step(L, bind_print, &error)) {
        return failure(output, "init_error", "Failed to bind print: " + error + "\n");
    }
    // Failures from here to the chunk's loading leave the run with what was installed.
    protected_step(L, bind_io);
    protected_step(L, bind_arg);
    bind_search_path(L, ctx);

    return run_chunk(L, script, std::move(*source), output, cancel);
}

} // namespace mirelo::lua
