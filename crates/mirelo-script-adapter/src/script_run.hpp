// The runs of the script adapter: a language tool started as a child process on the
// run's file (runtime mode), a compiler followed by the program it built (compile-run
// mode), or the built-in Velo interpreter (fixture mode).
#pragma once

#include "command_line.hpp"

#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/types.h>

#include "mirelo/adapter.hpp"
#include "mirelo/build_folder_names.hpp"
#include "mirelo/platform/build_folders.hpp"

namespace mirelo::script {

class InputWriter;

// One run of the script adapter. The request loop calls write_input, close_input and
// stop from its own thread; execute runs on the run's thread.
class ScriptRun final : public adapter::Run {
public:
    // In compile-run mode, typed input is queued from here on, for the built program.
    explicit ScriptRun(AdapterMode mode);
    ~ScriptRun() override;

    adapter::RunOutcome execute(const adapter::RunJob& job, const adapter::RunOutput& out) override;
    bool write_input(std::string_view data) override;
    void close_input() override;
    // Ends the process tree of the run's current child, if there is one (the rest of
    // the run's session ends after it).
    void stop() override;

private:
    struct ChildSpec {
        std::string program;
        std::vector<std::string> args;
        bool with_input = false; // stdin is fed by typed input, else the null device
        bool run_env = false;    // PYTHONUNBUFFERED and the request's env on top
        // Set on top of this process's environment (after PYTHONUNBUFFERED, before the
        // request's env, with run_env).
        std::vector<std::pair<std::string, std::string>> env = {};
        // Standard input and output on a pseudo-terminal, as a program started from a
        // terminal has them; pipes where no terminal can be had.
        bool terminal = false;
    };
    struct ChildEnd {
        std::optional<int> exit_code; // none when waiting failed
        std::string wait_error;
    };

    adapter::RunOutcome run_with_runtime(const std::string& runtime,
                                         const std::vector<std::string>& pre_args,
                                         const adapter::RunJob& job, const adapter::RunOutput& out);
    // The program compile-run mode built, with the request's arguments alone.
    adapter::RunOutcome run_built_program(const std::string& program, const adapter::RunJob& job,
                                          const adapter::RunOutput& out);
    // A started runtime's or program's end as the run's outcome.
    adapter::RunOutcome program_outcome(const std::string& runtime,
                                        const std::expected<ChildEnd, std::string>& end,
                                        const adapter::RunOutput& out);
    adapter::RunOutcome run_compile_then_exe(const std::string& compiler,
                                             const adapter::RunJob& job,
                                             const adapter::RunOutput& out);
    adapter::RunOutcome run_fixture(const adapter::RunJob& job, const adapter::RunOutput& out);

    // Starts the child described by `spec`; the error is the system's text.
    std::expected<ChildEnd, std::string>
    run_child(const ChildSpec& spec, const adapter::RunJob& job, const adapter::RunOutput& out);

    void publish_pid(pid_t pid);
    void clear_pid();

    AdapterMode mode_;
    std::mutex pid_mutex_;
    std::optional<pid_t> child_pid_;
    std::mutex stdin_mutex_;
    std::shared_ptr<InputWriter> child_stdin_;
    // Compile-run mode: what is typed before the built program starts, its end included;
    // in child_stdin_ until the input ends.
    std::shared_ptr<InputWriter> queued_input_;
};

class ScriptRunner final : public adapter::Runner {
public:
    explicit ScriptRunner(AdapterMode mode) : mode_(std::move(mode)) {}
    std::shared_ptr<adapter::Run> create_run(const adapter::RunJob& job) override;

private:
    AdapterMode mode_;
};

// The run id as a file name part, and the folder compile-run mode builds programs in.
using mirelo::safe_file_part;
using platform::temp_root;

} // namespace mirelo::script
