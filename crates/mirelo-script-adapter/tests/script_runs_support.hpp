// Helpers for the run tests: executable scripts in a temporary folder, pid files,
// and starting a run.
#pragma once

#include "adapter_session.hpp"
#include "mirelo_test.hpp"

#include <filesystem>
#include <sstream>

#include <sys/stat.h>

namespace mirelo::script::test {

using mirelo::test::read_text;
using mirelo::test::TempDir;
using mirelo::test::write_text;

inline constexpr const char* kPython = "/usr/bin/python3";

inline std::string write_script(const std::filesystem::path& path, const std::string& text) {
    write_text(path, text);
    ::chmod(path.c_str(), 0755);
    return path.string();
}

inline void start_file_run(AdapterSession& adapter, const std::string& run_id,
                           const std::string& file, const json& args = json::array(),
                           const json& extra = json::object()) {
    json params = {{"run_id", run_id}, {"file_path", file}, {"args", args}};
    params.update(extra);
    adapter.send("runFile", params, "run:" + run_id);
    const json answer = adapter.response("run:" + run_id);
    EXPECT_EQ(answer["result"], (json{{"accepted", true}, {"run_id", run_id}}));
}

// Sends typed input to a run as request `id`; whether it was taken (`written`).
inline bool type_input(AdapterSession& adapter, const std::string& run_id, const std::string& data,
                       const json& id) {
    adapter.send("stdin", {{"run_id", run_id}, {"data", data}}, id);
    return adapter.response(id)["result"] == json{{"written", true}};
}

// Ends a run's input as request `id`; whether the adapter said it was written.
inline bool end_input(AdapterSession& adapter, const std::string& run_id, const json& id) {
    adapter.send("stdin", {{"run_id", run_id}, {"data", ""}, {"eof", true}}, id);
    return adapter.response(id)["result"] == json{{"written", true}};
}

// Reads output until the run's standard output contains `text`.
inline bool wait_for_stdout(AdapterSession& adapter, const std::string& run_id,
                            const std::string& text) {
    while (adapter.stdout_of(run_id).find(text) == std::string::npos) {
        const json m = adapter.next();
        if (m.is_null() || (m.value("method", "") == "execution/finished")) {
            return false;
        }
    }
    return true;
}

// The process ids written one per line into `file`.
inline std::vector<pid_t> read_pids(const std::filesystem::path& file) {
    std::vector<pid_t> pids;
    std::istringstream in(read_text(file));
    for (pid_t pid; in >> pid;) {
        pids.push_back(pid);
    }
    return pids;
}

inline bool folder_is_empty(const std::filesystem::path& dir) {
    return std::filesystem::is_empty(dir);
}

} // namespace mirelo::script::test
