// mirelo-test-adapter: an adapter on the shared request loop whose runs do what their
// argument list says, step by step, so tests and benchmarks can drive a real adapter:
//   out:TEXT        write TEXT to the run's standard output
//   err:TEXT        write TEXT to the run's error output
//   flood:N:SIZE    N standard-output pieces of SIZE bytes each
//   echo            copy every input chunk to standard output until input ends
//   wait            wait until the run is cancelled
//   sleep:MS        pause MS milliseconds
//   exit:N          end the run with exit code N
//   where           write the working folder the run was given, or "<none>"
//   env             write the run's environment pairs as NAME=VALUE lines
// A cancelled run ends with exit code 130 and reason "cancelled".
#include <chrono>
#include <condition_variable>
#include <deque>
#include <string>
#include <thread>

#include "mirelo/adapter.hpp"

namespace {

using namespace mirelo::adapter;

class TestRun final : public Run {
public:
    RunOutcome execute(const RunJob& job, const RunOutput& out) override {
        std::int32_t code = 0;
        for (const auto& step : job.args) {
            const auto colon = step.find(':');
            const std::string verb = step.substr(0, colon);
            const std::string arg = colon == std::string::npos ? "" : step.substr(colon + 1);
            if (verb == "out") {
                out.stdout_text(arg);
            } else if (verb == "err") {
                out.stderr_text(arg);
            } else if (verb == "flood") {
                const auto sep = arg.find(':');
                const long count = std::stol(arg.substr(0, sep));
                const std::string piece(std::stoul(arg.substr(sep + 1)), 'x');
                for (long i = 0; i < count && !cancel_requested(); ++i) {
                    out.stdout_text(piece);
                }
            } else if (verb == "echo") {
                while (auto chunk = next_chunk()) {
                    out.stdout_text(*chunk);
                }
            } else if (verb == "wait") {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return cancel_requested(); });
            } else if (verb == "sleep") {
                std::unique_lock lock(mutex_);
                changed_.wait_for(lock, std::chrono::milliseconds(std::stol(arg)),
                                  [&] { return cancel_requested(); });
            } else if (verb == "where") {
                out.stdout_text(job.working_dir.value_or("<none>"));
            } else if (verb == "env") {
                std::string text;
                for (const auto& [name, value] : job.env) {
                    text += name + "=" + value + "\n";
                }
                out.stdout_text(text);
            } else if (verb == "exit") {
                code = std::stoi(arg);
            }
            if (cancel_requested()) {
                return RunOutcome{130, true, "cancelled"};
            }
        }
        return RunOutcome{code, false, std::nullopt};
    }

    bool write_input(std::string_view data) override {
        std::lock_guard lock(mutex_);
        if (input_closed_) {
            return false;
        }
        chunks_.emplace_back(data);
        changed_.notify_all();
        return true;
    }

    void close_input() override {
        std::lock_guard lock(mutex_);
        input_closed_ = true;
        changed_.notify_all();
    }

    void on_replaced() override { close_input(); }

private:
    std::optional<std::string> next_chunk() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !chunks_.empty() || input_closed_; });
        if (chunks_.empty()) {
            return std::nullopt;
        }
        auto chunk = std::move(chunks_.front());
        chunks_.pop_front();
        return chunk;
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::string> chunks_;
    bool input_closed_ = false;
};

class TestRunner final : public Runner {
public:
    std::shared_ptr<Run> create_run(const RunJob&) override { return std::make_shared<TestRun>(); }
};

} // namespace

int main() {
    TestRunner runner;
    AdapterProfile profile{"mirelo-test-adapter", "test 1.0", true, true};
    exit_adapter(serve_adapter(profile, runner));
}
