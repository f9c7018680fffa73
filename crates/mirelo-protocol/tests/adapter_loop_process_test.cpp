// The shared request loop, driven over pipes in a real adapter process built on it.
#include "mirelo/adapter.hpp"
#include "mirelo/platform/process.hpp"

#include <chrono>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace mirelo {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// A running test adapter with line-wise access to its standard streams.
class Adapter {
public:
    // A failed start throws, because gtest's fatal assertions return from a void function and
    // cannot be used in a constructor. The test then fails before any pipe is touched.
    Adapter() {
        platform::SpawnOptions options;
        options.argv = {MIRELO_TEST_ADAPTER};
        // Only standard output is read by this class, so the adapter's error output goes straight
        // to the test's own instead of a pipe that would need draining.
        options.stderr_mode = platform::Stdio::Inherit;
        auto spawned = platform::spawn_process(options);
        if (!spawned) {
            throw std::runtime_error("cannot start the test adapter: " + spawned.error().message());
        }
        process_ = std::move(*spawned);
    }

    // Writes the bytes as given and adds no line feed, so tests can send broken, blank or
    // unfinished lines. A failed write leaves only this function: the failure is recorded and the
    // calling test goes on.
    void send(std::string_view text) {
        ASSERT_TRUE(platform::write_all(process_.stdin_pipe().get(), text));
    }
    // dump() without an indent escapes line feeds inside strings, so a request stays on one line
    // whatever its data holds.
    void request(const json& req) { send(req.dump() + "\n"); }
    // Dropping the write end is what gives the adapter end of input. Nothing may be sent after
    // this call.
    void close_input() { process_.stdin_pipe().reset(); }

    // The next line without its line feed; empty at end of output or after 20 s.
    std::string line() {
        // The deadline is fixed once, so a line that arrives in several pieces shares one 20 s
        // budget instead of restarting it with each read.
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        for (;;) {
            std::string_view l;
            // The buffer is asked before the pipe, since one read may bring several lines. Polling
            // first could wait for output that has already been taken from the pipe.
            if (buffer_.next_line(l) == LineBuffer::Status::Line) {
                // The line still carries its line feed, hence size() - 1. A blank line therefore
                // also comes back as empty text, the same as end of output.
                return std::string(l.substr(0, l.size() - 1));
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{process_.stdout_pipe().get(), POLLIN, 0};
            // The remaining time is tested before poll() is called, because a negative timeout
            // would make poll() wait without limit.
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
                ADD_FAILURE() << "no line from the adapter in time";
                return {};
            }
            auto space = buffer_.prepare(4096);
            const ssize_t n = ::read(process_.stdout_pipe().get(), space.data(), space.size());
            // End of output and a read error both return empty text without recording a failure,
            // so tests can expect "" when the adapter should have ended. Bytes after the last line
            // feed are not returned.
            if (n <= 0) {
                return {};
            }
            buffer_.commit(static_cast<std::size_t>(n));
        }
    }
    // Gives a null value when line() returns empty text, so loops must check is_null() or they
    // would keep asking after the output has ended. A line that is not JSON makes parse() throw.
    json message() {
        auto l = line();
        return l.empty() ? json() : json::parse(l);
    }
    // Messages until the `execution/finished` of `run_id`, that one included.
    std::vector<json> run_messages(const std::string& run_id) {
        std::vector<json> out;
        for (;;) {
            json m = message();
            if (m.is_null()) {
                ADD_FAILURE() << "adapter output ended";
                return out;
            }
            // A missing run_id reads as empty text, so such a notification counts as belonging to
            // a run whose id is "".
            const bool about_run =
                m.contains("params") && m["params"].value("run_id", "") == run_id;
            // Answers to any request are kept as well, because they carry an id and no run_id in
            // params. Notifications about other runs are read and dropped, so a test that follows
            // two differently named runs needs its own loop.
            if (about_run || m.contains("id")) {
                out.push_back(m);
            }
            // Stops at the first finish with this id, even if a second run shares it. An answer
            // that arrives later stays unread for the next call.
            if (about_run && m["method"] == "execution/finished") {
                return out;
            }
        }
    }
    // Waits for the adapter to end; its exit status.
    int exit_status() {
        // The result has two layers, and both must hold a value before the status is read.
        // Otherwise the failure is recorded and -1 returned, which cannot match the 0 that the
        // tests expect.
        auto status = process_.wait_for(20s);
        EXPECT_TRUE(status && *status);
        return status && *status ? **status : -1;
    }

private:
    platform::Process process_;
    // Keeps bytes read beyond the current line between calls, so it must live as long as the
    // process it reads from.
    LineBuffer buffer_;
};

// Builds one request object. A null id leaves the member out altogether; tests that need a literal
// "id":null send raw text instead.
json req(json id, std::string method, json params = json::object()) {
    json r{{"jsonrpc", "2.0"}, {"method", std::move(method)}, {"params", std::move(params)}};
    if (!id.is_null()) {
        r["id"] = std::move(id);
    }
    return r;
}

TEST(AdapterLoop, InitializeAcceptsTheProtocolOrNone) {
    Adapter a;
    int id = 0;
    // Four cases with ids 1 to 4: the matching name, empty text, a number, and null, which stands
    // for leaving the member out. All are accepted.
    for (json protocol : {json("mirelo-language/1"), json(""), json(5), json()}) {
        json params = json::object();
        if (!protocol.is_null()) {
            params["protocol"] = protocol;
        }
        a.request(req(++id, "initialize", params));
        json r = a.message();
        EXPECT_EQ(r["id"], id);
        EXPECT_EQ(r["result"]["protocol"], "mirelo-language/1");
        EXPECT_EQ(r["result"]["adapter_version"], "0.1.0");
    }
    a.request(req(9, "initialize", {{"protocol", "mirelo-language/2"}}));
    // Comparing the raw line also pins the member order and the exact message, which a comparison
    // of parsed objects would not.
    EXPECT_EQ(a.line(),
              R"({"jsonrpc":"2.0","id":9,"error":{"code":-32001,"message":)"
              R"("Unsupported protocol 'mirelo-language/2', expected 'mirelo-language/1'"}})");
    // The refused initialize does not end the loop: the same process still answers the next
    // request.
    a.request(req(10, "capabilities"));
    EXPECT_EQ(
        a.line(),
        R"({"jsonrpc":"2.0","id":10,"result":{"build":false,"diagnostics":false,"format":false,)"
        R"("repl":false,"run_file":true,"run_project":true}})");
}

TEST(AdapterLoop, IdsAreEchoedAndBadLinesAnsweredAsThePartSays) {
    Adapter a;
    // Three lines: an empty one, one of blanks with a carriage return, and "{". The first message
    // read back is the warning about "{", so the two blank lines produced nothing.
    a.send("\n  \t \r\n{\n");
    json log = a.message();
    EXPECT_EQ(log["method"], "adapter/log");
    EXPECT_EQ(log["params"]["level"], "warn");
    EXPECT_TRUE(
        log["params"]["message"].get<std::string>().starts_with("Invalid JSON-RPC request: "));
    // A line that cannot be parsed has no id to answer to, so it is reported as a notification.
    EXPECT_FALSE(log.contains("id"));

    // Method names are case-sensitive, and a request without an id is still answered, with a null
    // id. The missing jsonrpc member is not what gets it refused.
    a.send(R"({"method":"Initialize"})"
           "\n");
    EXPECT_EQ(
        a.line(),
        R"({"jsonrpc":"2.0","id":null,"error":{"code":-32601,"message":"Method not found: Initialize"}})");
    a.send(R"({"id":null,"method":"cancel"})"
           "\r\n");
    EXPECT_EQ(a.line(), R"({"jsonrpc":"2.0","id":null,"result":{"cancelled":false}})");
    // Params of the wrong type do not refuse the request. It is handled as a cancel that finds no
    // run.
    a.send(R"({"id":"abc","method":"cancel","params":"not an object"})"
           "\n");
    EXPECT_EQ(a.line(), R"({"jsonrpc":"2.0","id":"abc","result":{"cancelled":false}})");
    // The id may be any JSON value and comes back unchanged, here an array holding an object.
    a.send(R"({"id":[1,{"b":2}],"method":"stdin"})"
           "\n");
    EXPECT_EQ(a.line(), R"({"jsonrpc":"2.0","id":[1,{"b":2}],"result":{"written":false}})");
    // A parameter of the wrong type is reported as missing: the 3 is not turned into text.
    a.send(R"({"id":1,"method":"runFile","params":{"file_path":3}})"
           "\n");
    EXPECT_EQ(
        a.line(),
        R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"Missing required param 'file_path'"}})");
    a.send(R"({"id":2,"method":"runProject","params":{"file_path":"x"}})"
           "\n");
    EXPECT_EQ(
        a.line(),
        R"({"jsonrpc":"2.0","id":2,"error":{"code":-32602,"message":"Missing required param 'entry_file'"}})");
    // No run was registered by the refused requests.
    a.request(req(3, "cancel"));
    // A cancel without run_id reaches every registered run, so false here shows that there is
    // none.
    EXPECT_EQ(a.message()["result"]["cancelled"], false);
    // A last line without a line feed still counts.
    a.send(R"({"id":4,"method":"shutdown"})");
    // The shutdown line has no line feed, so only the end of input tells the adapter that the line
    // is complete.
    a.close_input();
    EXPECT_EQ(a.line(), R"({"jsonrpc":"2.0","id":4,"result":{"ok":true}})");
    EXPECT_EQ(a.exit_status(), 0);
}

TEST(AdapterLoop, RunReportsStartedOutputFinishedInOrder) {
    Adapter a;
    a.request(req(1, "runFile",
                  {{"run_id", "r1"},
                   {"file_path", "main.lua"},
                   {"args", {"out:a", 1, nullptr, "err:b", "out:c", "exit:3"}}}));
    auto msgs = a.run_messages("r1");
    std::vector<std::string> notes;
    for (const auto& m : msgs) {
        // Only notifications are compared by order. The answer is checked by content, since its
        // place among them is not fixed. The 1 and the null in the argument list must neither
        // refuse the run nor add output.
        if (m.contains("method")) {
            notes.push_back(m["method"].get<std::string>() + " " + m["params"].value("text", ""));
        } else {
            EXPECT_EQ(m["result"], (json{{"accepted", true}, {"run_id", "r1"}}));
        }
    }
    // The started and finished notes carry no text, so their entries end with the separating
    // space.
    EXPECT_EQ(notes, (std::vector<std::string>{"execution/started ", "execution/stdout a",
                                               "execution/stderr b", "execution/stdout c",
                                               "execution/finished "}));
    auto started =
        std::find_if(msgs.begin(), msgs.end(), [](const json& m) { return m.contains("method"); });
    ASSERT_NE(started, msgs.end());
    EXPECT_EQ((*started)["params"], (json{{"run_id", "r1"}, {"target", "file"}}));
    const json& finished = msgs.back()["params"];
    EXPECT_EQ(finished["exit_code"], 3);
    EXPECT_EQ(finished["cancelled"], false);
    EXPECT_TRUE(finished["reason"].is_null());
    // The five members are run_id, by which the message was matched, exit_code, cancelled, reason
    // and duration_ms. The null reason is thus present, not left out.
    EXPECT_EQ(finished.size(), 5u);
    EXPECT_TRUE(finished["duration_ms"].is_number_unsigned());
}

TEST(AdapterLoop, RunIdDefaultsAndWorkingFolderRules) {
    Adapter a;
    struct Case {
        std::string method;
        json params;
        std::string run_id;
        std::string where;
    } cases[] = {
        {"runFile", {{"file_path", "f"}, {"args", {"where"}}}, "default", "<none>"},
        {"runFile",
         {{"run_id", ""}, {"file_path", "f"}, {"working_dir", ""}, {"args", {"where"}}},
         "",
         "<none>"},
        {"runFile",
         {{"run_id", 5}, {"file_path", "f"}, {"working_dir", "/w"}, {"args", {"where"}}},
         "default",
         "/w"},
        {"runProject",
         {{"run_id", "p1"}, {"entry_file", "e"}, {"project_root", "/root"}, {"args", {"where"}}},
         "p1",
         "/root"},
        {"runProject",
         {{"run_id", "p2"},
          {"entry_file", "e"},
          {"project_root", "/root"},
          {"working_dir", 7},
          {"args", {"where"}}},
         "p2",
         "/root"},
        {"runProject",
         {{"run_id", "p3"},
          {"entry_file", "e"},
          {"project_root", "/root"},
          {"working_dir", ""},
          {"args", {"where"}}},
         "p3",
         "<none>"},
        {"runProject",
         {{"run_id", "p4"}, {"entry_file", "e"}, {"working_dir", "/wd"}, {"args", {"where"}}},
         "p4",
         "/wd"},
    };
    int id = 0;
    for (const auto& c : cases) {
        a.request(req(++id, c.method, c.params));
        std::string output;
        json response;
        for (const auto& m : a.run_messages(c.run_id)) {
            if (m.contains("id")) {
                response = m;
            } else if (m["method"] == "execution/stdout") {
                output += m["params"]["text"].get<std::string>();
            } else if (m["method"] == "execution/started") {
                EXPECT_EQ(m["params"]["target"], c.method == "runFile" ? "file" : "project");
            }
        }
        if (response.is_null()) { // the answer may come after the run's end
            response = a.message();
        }
        // Both the finish and the answer have been read by now, so the next case starts with no
        // messages left over, which matters because two cases share the id "default".
        EXPECT_EQ(response["result"]["run_id"], c.run_id) << c.params.dump();
        EXPECT_EQ(output, c.where) << c.params.dump();
    }
}

TEST(AdapterLoop, EnvNamesAreTrimmedAndOnlyTextValuesKept) {
    Adapter a;
    a.request(req(1, "runFile",
                  {{"run_id", "e"},
                   {"file_path", "f"},
                   {"args", {"env"}},
                   {"env", {{" NAME ", "v"}, {"NUM", 1}, {"  ", "blank"}, {"B", "two words"}}}}));
    std::string output;
    for (const auto& m : a.run_messages("e")) {
        if (m.value("method", "") == "execution/stdout") {
            output += m["params"]["text"].get<std::string>();
        }
    }
    // The number and the blank name are dropped. Order follows the trimmed names: as sent, " NAME
    // " sorts before "B" because a space is lower than a letter, yet B comes out first.
    EXPECT_EQ(output, "B=two words\nNAME=v\n");
}

TEST(AdapterLoop, StdinRoutingAndEndOfInput) {
    Adapter a;
    a.request(req(1, "stdin", {{"data", "x"}}));
    // With no run to take the data, the answer is written false, not an error.
    EXPECT_EQ(a.message()["result"]["written"], false);
    // The run echoes its input until it ends, then waits to be cancelled.
    a.request(req(2, "runFile",
                  {{"run_id", "s"}, {"file_path", "f"}, {"args", {"echo", "out:done", "wait"}}}));
    a.request(req(3, "stdin", {{"run_id", "s"}, {"data", "one\n"}}));
    a.request(req(4, "run/stdin", {{"data", "two"}})); // empty id: the only run
    a.request(req(5, "stdin", {{"run_id", "nobody"}, {"data", "z"}}));
    // With eof set, the data is dropped and only the input is closed: "ignored" is missing from
    // the echo although the answer is true.
    a.request(req(6, "stdin", {{"run_id", "s"}, {"data", "ignored"}, {"eof", true}}));
    // Closing an already closed input still answers true, because the run is registered. Data sent
    // after it is refused by the run's write_input().
    a.request(req(7, "stdin", {{"run_id", "s"}, {"eof", true}}));
    a.request(req(8, "stdin", {{"run_id", "s"}, {"data", "after the end"}}));
    std::map<int, json> answers;
    std::string echoed;
    // Seven answers are due, for ids 2 to 8, and they mix freely with the run's output. Both
    // conditions are needed, since either may be met first.
    while (answers.size() < 7 || !echoed.ends_with("done")) {
        json m = a.message();
        ASSERT_FALSE(m.is_null());
        if (m.contains("id")) {
            answers[m["id"].get<int>()] = m["result"];
        } else if (m["method"] == "execution/stdout") {
            echoed += m["params"]["text"].get<std::string>();
        }
    }
    EXPECT_EQ(echoed, "one\ntwodone");
    EXPECT_EQ(answers[3]["written"], true);
    EXPECT_EQ(answers[4]["written"], true);
    EXPECT_EQ(answers[5]["written"], false);
    EXPECT_EQ(answers[6]["written"], true);
    EXPECT_EQ(answers[7]["written"], true);
    EXPECT_EQ(answers[8]["written"], false);
    // Once the run has ended, its id is no longer registered.
    a.request(req(9, "cancel", {{"run_id", "s"}}));
    // The finish has to be seen before the next request, which could otherwise still find the run.
    a.run_messages("s");
    a.request(req(10, "stdin", {{"run_id", "s"}, {"eof", true}}));
    for (;;) {
        json m = a.message();
        ASSERT_FALSE(m.is_null());
        // Notifications have no id and read as 0, which no request uses. The loop also skips the
        // answer to 9 if it comes after the finish.
        if (m.value("id", 0) == 10) {
            EXPECT_EQ(m["result"]["written"], false);
            break;
        }
    }
}

TEST(AdapterLoop, InputClosedBeforeTheRunEndsEvenWhenDataFollows) {
    Adapter a;
    // This run does not read its input and stays alive until cancelled, so the refusal of request
    // 3 comes from the closed input and not from a run that has ended.
    a.request(req(1, "runFile", {{"run_id", "s"}, {"file_path", "f"}, {"args", {"wait"}}}));
    a.request(req(2, "stdin", {{"run_id", "s"}, {"eof", true}}));
    a.request(req(3, "stdin", {{"run_id", "s"}, {"data", "x"}}));
    a.request(req(4, "cancel", {{"run_id", "s"}}));
    std::map<int, json> answers;
    for (const auto& m : a.run_messages("s")) {
        if (m.contains("id")) {
            answers[m["id"].get<int>()] = m["result"];
        } else if (m["method"] == "execution/finished") {
            EXPECT_EQ(m["params"]["cancelled"], true);
            EXPECT_EQ(m["params"]["reason"], "cancelled");
            EXPECT_EQ(m["params"]["exit_code"], 130);
        }
    }
    while (!answers.contains(4)) { // the cancel's answer may follow the run's end
        json m = a.message();
        ASSERT_FALSE(m.is_null());
        answers[m["id"].get<int>()] = m["result"];
    }
    EXPECT_EQ(answers[2]["written"], true);
    EXPECT_EQ(answers[3]["written"], false);
    EXPECT_EQ(answers[4]["cancelled"], true);
}

TEST(AdapterLoop, CancelWithoutIdReachesEveryRun) {
    Adapter a;
    a.request(req(1, "cancel", {{"run_id", "unknown"}}));
    EXPECT_EQ(a.message()["result"]["cancelled"], false);
    a.request(req(2, "runFile", {{"run_id", "a"}, {"file_path", "f"}, {"args", {"wait"}}}));
    a.request(req(3, "runFile", {{"run_id", "b"}, {"file_path", "f"}, {"args", {"wait"}}}));
    a.request(req(4, "cancel", json::object()));
    int finished = 0;
    bool answered = false;
    // The two finishes and the one answer may come in any order, so the loop waits for all three
    // and passes over the started notes and the answers to 2 and 3.
    while (finished < 2 || !answered) {
        json m = a.message();
        ASSERT_FALSE(m.is_null());
        if (m.value("id", 0) == 4) {
            EXPECT_EQ(m["result"]["cancelled"], true);
            answered = true;
        } else if (m.value("method", "") == "execution/finished") {
            EXPECT_EQ(m["params"]["cancelled"], true);
            ++finished;
        }
    }
}

TEST(AdapterLoop, ALaterRunTakesTheIdAndKeepsItWhenTheEarlierEnds) {
    Adapter a;
    a.request(req(1, "runFile",
                  {{"run_id", "dup"}, {"file_path", "f"}, {"args", {"echo", "out:first"}}}));
    // Taking over the id calls on_replaced() on the first run, which closes its input. Its echo
    // step then ends and "out:first" follows.
    a.request(req(2, "runFile", {{"run_id", "dup"}, {"file_path", "f"}, {"args", {"wait"}}}));
    // Replacing the first run ended its input, so it finishes on its own.
    std::string output;
    // The second run waits for a cancel that has not been sent, so the first finish seen under
    // this id must belong to the first run.
    for (const auto& m : a.run_messages("dup")) {
        if (m.value("method", "") == "execution/stdout") {
            output += m["params"]["text"].get<std::string>();
        }
    }
    EXPECT_EQ(output, "first");
    // Its end left the id to the second run, which input and cancel still reach.
    a.request(req(3, "stdin", {{"run_id", "dup"}, {"data", "x"}}));
    a.request(req(4, "cancel", {{"run_id", "dup"}}));
    json written;
    json cancelled;
    json finished;
    // The run may finish before the cancel is answered.
    while (finished.is_null() || cancelled.is_null()) {
        json m = a.message();
        ASSERT_FALSE(m.is_null());
        if (m.value("id", 0) == 3) {
            written = m["result"]["written"];
        } else if (m.value("id", 0) == 4) {
            cancelled = m["result"]["cancelled"];
        } else if (m.value("method", "") == "execution/finished") {
            finished = m["params"];
        }
    }
    // The second run accepts and queues the data even though its wait step does not read it. True
    // therefore shows that the id leads to this run and not to the first one, whose input is
    // closed.
    EXPECT_EQ(written, true);
    EXPECT_EQ(cancelled, true);
    EXPECT_EQ(finished["cancelled"], true);
    EXPECT_EQ(finished["exit_code"], 130);
    a.request(req(5, "cancel", {{"run_id", "dup"}}));
    for (;;) {
        json m = a.message();
        ASSERT_FALSE(m.is_null());
        if (m.value("id", 0) == 5) {
            // Once the second run has finished as well, the id belongs to nobody.
            EXPECT_EQ(m["result"]["cancelled"], false);
            break;
        }
    }
    a.request(req(6, "shutdown"));
    for (;;) {
        json m = a.message();
        ASSERT_FALSE(m.is_null());
        if (m.value("id", 0) == 6) {
            EXPECT_EQ(m["result"]["ok"], true);
            break;
        }
    }
    EXPECT_EQ(a.exit_status(), 0);
}

TEST(AdapterLoop, ShutdownEndsTheLoopWithoutReadingFurther) {
    Adapter a;
    // Both requests go out in one write, so the second is likely to be waiting already when
    // shutdown is handled.
    a.send(req(1, "shutdown").dump() + "\n" + req(2, "capabilities").dump() + "\n");
    EXPECT_EQ(a.line(), R"({"jsonrpc":"2.0","id":1,"result":{"ok":true}})");
    // Empty text means the output ended. An answer to capabilities would have shown up here
    // instead.
    EXPECT_EQ(a.line(), "");
    EXPECT_EQ(a.exit_status(), 0);
}

TEST(AdapterLoop, EndOfInputOrAnUndecodableLineEndsTheAdapterAtOnce) {
    {
        Adapter a;
        a.request(req(1, "runFile", {{"run_id", "w"}, {"file_path", "f"}, {"args", {"wait"}}}));
        a.close_input();
        // The run would wait forever by itself, so a loop that waited for its runs at end of input
        // would exceed the 20 s limit here.
        EXPECT_EQ(a.exit_status(), 0);
    }
    {
        Adapter a;
        // The bytes 0xff and 0xfe cannot occur in UTF-8. Unlike the "{" line, which is logged and
        // passed over, this one ends the loop: there is no log message, and the valid request
        // behind it gets no answer.
        a.send("\xff\xfe\n" + req(1, "capabilities").dump() + "\n");
        EXPECT_EQ(a.line(), "");
        EXPECT_EQ(a.exit_status(), 0);
    }
}

} // namespace
} // namespace mirelo
