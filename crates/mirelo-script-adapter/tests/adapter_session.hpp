// Drives a real mirelo-script-adapter process over its pipes: requests go to its
// standard input, every line of its standard output is parsed and kept in order.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "mirelo/platform/process.hpp"

namespace mirelo::script::test {

using nlohmann::json;
using namespace std::chrono_literals;

inline std::string adapter_path() {
    return MIRELO_SCRIPT_ADAPTER_PATH;
}

class AdapterSession {
public:
    // `launcher`: a command line that the adapter's own is appended to (a program that
    // starts it as another user, or in a namespace of its own).
    explicit AdapterSession(std::vector<std::string> args,
                            std::vector<std::pair<std::string, std::string>> env = {},
                            std::optional<std::filesystem::path> working_dir = std::nullopt,
                            std::vector<std::string> launcher = {}) {
        platform::SpawnOptions options;
        options.working_dir = std::move(working_dir);
        options.argv = std::move(launcher);
        options.argv.push_back(adapter_path());
        options.argv.insert(options.argv.end(), args.begin(), args.end());
        options.env = std::move(env);
        auto spawned = platform::spawn_process(options);
        if (!spawned) {
            throw std::runtime_error("cannot start the adapter: " + spawned.error().message());
        }
        process_ = std::move(*spawned);
    }

    ~AdapterSession() {
        close_input();
        if (process_.valid() && !process_.reaped()) {
            if (!process_.wait_for(10s).value_or(std::nullopt)) {
                platform::kill_process_tree(process_.pid());
            }
        }
    }

    platform::Process& process() { return process_; }

    void send_raw(const std::string& line) {
        ASSERT_TRUE(platform::write_all(process_.stdin_pipe().get(), line + "\n"));
    }
    void send(const std::string& method, const json& params, json id) {
        send_raw(
            json{{"jsonrpc", "2.0"}, {"id", std::move(id)}, {"method", method}, {"params", params}}
                .dump());
    }
    void close_input() { process_.stdin_pipe().reset(); }

    // The next whole output line, or none when output ended or `limit` passed.
    std::optional<std::string> next_line(std::chrono::milliseconds limit = 60s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            if (const auto lf = buffer_.find('\n'); lf != std::string::npos) {
                std::string line = buffer_.substr(0, lf);
                buffer_.erase(0, lf + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                return std::nullopt;
            }
            pollfd pfd{process_.stdout_pipe().get(), POLLIN, 0};
            if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) {
                continue;
            }
            char buf[65536];
            const ssize_t n = ::read(pfd.fd, buf, sizeof buf);
            if (n <= 0) {
                return std::nullopt;
            }
            buffer_.append(buf, static_cast<std::size_t>(n));
        }
    }

    // The next line as JSON; fails the test when none comes or it does not parse.
    json next(std::chrono::milliseconds limit = 60s) {
        const auto line = next_line(limit);
        if (!line) {
            ADD_FAILURE() << "no output line within the time limit";
            return json();
        }
        raw_lines.push_back(*line);
        try {
            json message = json::parse(*line);
            lines.push_back(message);
            return message;
        } catch (const json::exception& e) {
            ADD_FAILURE() << "not a JSON line: " << *line;
            return json();
        }
    }

    // Reads until the response to `id`; notifications read on the way are kept.
    json response(const json& id) {
        for (int guard = 0; guard < 1000000; ++guard) {
            json m = next();
            if (m.is_null()) {
                return m;
            }
            if (m.contains("id") && m["id"] == id && !m.contains("method")) {
                return m;
            }
        }
        return json();
    }

    // Reads until `execution/finished` of `run_id` and returns its params.
    json finished(const std::string& run_id, std::chrono::milliseconds limit = 120s) {
        // It may have come before the answer to the run request.
        for (const auto& m : lines) {
            if (m.value("method", "") == "execution/finished" && m["params"]["run_id"] == run_id) {
                return m["params"];
            }
        }
        for (;;) {
            json m = next(limit);
            if (m.is_null()) {
                return m;
            }
            if (m.value("method", "") == "execution/finished" && m["params"]["run_id"] == run_id) {
                return m["params"];
            }
        }
    }

    // The texts of one stream of `run_id` seen so far, joined.
    std::string text_of(const std::string& method, const std::string& run_id) const {
        std::string all;
        for (const auto& m : lines) {
            if (m.value("method", "") == method && m["params"]["run_id"] == run_id) {
                all += m["params"]["text"].get<std::string>();
            }
        }
        return all;
    }
    std::string stdout_of(const std::string& run_id) const {
        return text_of("execution/stdout", run_id);
    }
    std::string stderr_of(const std::string& run_id) const {
        return text_of("execution/stderr", run_id);
    }

    std::vector<json> lines;
    std::vector<std::string> raw_lines;

private:
    platform::Process process_;
    std::string buffer_;
};

} // namespace mirelo::script::test
