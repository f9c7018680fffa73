// The run session's records and its event loop, fed from a scripted message source.
#include <atomic>
#include <deque>
#include <string>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "async_test.hpp"
#include "mirelo/runner.hpp"

namespace mirelo {
namespace {

using nlohmann::json;

// ---- RunRequest -------------------------------------------------------------------------

TEST(RunRequestRead, AllFieldsAndDefaults) {
    // The text carries one key, `extra`, that the record has no field for. It holds a list, and
    // the read still succeeds, so unknown keys are passed over whatever their type.
    auto full = parse_run_request(
        R"({"language_id":"python","target":"project","file_path":"a.py","project_root":"/p",)"
        R"("working_dir":"/w","args":["x","y"],"env":{"A":"1"},"timeout_secs":5,"extra":[1]})");
    // An ASSERT rather than an EXPECT, because the next lines dereference the result, which holds
    // a request only on success.
    ASSERT_TRUE(full) << full.error();
    EXPECT_EQ(*full,
              (RunRequest{"python", "project", "a.py", "/p", "/w", {"x", "y"}, {{"A", "1"}}, 5}));
    EXPECT_TRUE(full->is_project());

    // Two ways of leaving a field out are mixed here: `project_root` and `working_dir` are absent,
    // while the other optional keys are present as null. Both must give the same empty value,
    // including an empty list for `args` and an empty map for `env`.
    auto minimal = parse_run_request(
        R"({"language_id":"lua","target":"file","file_path":null,"args":null,"env":null,"timeout_secs":null})");
    ASSERT_TRUE(minimal) << minimal.error();
    EXPECT_EQ(*minimal, (RunRequest{"lua", "file", {}, {}, {}, {}, {}, {}}));

    // Only the exact text selects a project run.
    EXPECT_FALSE(parse_run_request(R"({"language_id":"lua","target":"Project"})")->is_project());
}

// Each text breaks one rule, and the whole error text is compared, so rewording a message in the
// parser breaks this table. The messages name the offending key in backquotes, except the last
// one, where the top-level value is an array and there is no key to name.
TEST(RunRequestRead, RefusalsNameTheKey) {
    struct Case {
        const char* text;
        const char* message;
    };
    // Some rows pin choices that are easy to lose. A null in a required field counts as missing,
    // not as a wrong type. A repeated key is refused even though its first value was good. For
    // `timeout_secs`, -1 is reported as an integer and 1.5 as a floating point number, yet both
    // are refused because only an unsigned 64-bit value fits.
    const Case cases[] = {
        {R"({"target":"file"})", "missing field `language_id`"},
        {R"({"language_id":"lua"})", "missing field `target`"},
        {R"({"language_id":null,"target":"file"})", "missing field `language_id`"},
        {R"({"language_id":"lua","target":"file","language_id":"py"})",
         "duplicate key `language_id`"},
        {R"({"language_id":3,"target":"file"})",
         "invalid type: integer for `language_id`, expected a string"},
        {R"({"language_id":"lua","target":"file","args":"x"})",
         "invalid type: string for `args`, expected a list of strings"},
        {R"({"language_id":"lua","target":"file","args":["x",1]})",
         "invalid type: an element integer in `args`, expected a list of strings"},
        {R"({"language_id":"lua","target":"file","env":{"A":1}})",
         "invalid type: a value integer in `env`, expected an object of strings"},
        {R"({"language_id":"lua","target":"file","env":["A"]})",
         "invalid type: array for `env`, expected an object of strings"},
        {R"({"language_id":"lua","target":"file","timeout_secs":-1})",
         "invalid type: integer for `timeout_secs`, expected an unsigned 64-bit integer"},
        {R"({"language_id":"lua","target":"file","timeout_secs":1.5})",
         "invalid type: floating point number for `timeout_secs`, expected an unsigned 64-bit "
         "integer"},
        {R"({"language_id":"lua","target":"file","timeout_secs":"5"})",
         "invalid type: string for `timeout_secs`, expected an unsigned 64-bit integer"},
        {R"({"language_id":"lua","target":"file","working_dir":false})",
         "invalid type: boolean for `working_dir`, expected a string"},
        {R"(["lua","file"])", "invalid type: array, expected a run request object"},
    };
    // The input text is attached to both checks, since a failure inside the loop would otherwise
    // not show which row it came from.
    for (const auto& c : cases) {
        auto r = parse_run_request(c.text);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error(), c.message) << c.text;
    }
    // The nlohmann conversion throws with the same message.
    EXPECT_THROW((void)json::parse(R"({"target":"file"})").get<RunRequest>(), json::exception);
}

// The writer is checked byte for byte and then its output is read back, so the two directions
// can't drift apart. Empty optional fields are written as null instead of being left out, which
// the reader takes as empty again.
TEST(RunRequestRead, WrittenInDeclarationOrder) {
    // The type has to be `ordered_json`: it keeps keys in insertion order, while plain `json`
    // sorts them by name and would put `args` first.
    nlohmann::ordered_json j = RunRequest{"lua", "file", "m.lua", {}, {}, {"a"}, {{"K", "v"}}, {}};
    EXPECT_EQ(j.dump(),
              R"({"language_id":"lua","target":"file","file_path":"m.lua","project_root":null,)"
              R"("working_dir":null,"args":["a"],"env":{"K":"v"},"timeout_secs":null})");
    // `json::parse` yields the sorted kind of object here, so this also shows that reading doesn't
    // depend on key order.
    EXPECT_EQ(run_request_from_json(json::parse(j.dump())).value(),
              (RunRequest{"lua", "file", "m.lua", {}, {}, {"a"}, {{"K", "v"}}, {}}));
}

// ---- RunEvent -----------------------------------------------------------------------------

TEST(RunEventText, EveryKindInItsKeyOrder) {
    using namespace run_event;
    // The expected texts are exact, so key order and the presence of null fields are both part of
    // what is pinned. A state event without a message still writes `message` as null.
    EXPECT_EQ(
        serialize_run_event(State{"run-1", RunState::preparing, "Resolving 'lua' adapter..."}),
        R"({"kind":"state","run_id":"run-1","state":"preparing","message":"Resolving 'lua' adapter..."})");
    EXPECT_EQ(serialize_run_event(State{"run-1", RunState::completed, std::nullopt}),
              R"({"kind":"state","run_id":"run-1","state":"completed","message":null})");
    // The newline and the quotes inside the text must come out escaped, which keeps the event on a
    // single line.
    EXPECT_EQ(serialize_run_event(Stdout{"run-2", "a\n\"b\""}),
              R"({"kind":"stdout","run_id":"run-2","text":"a\n\"b\""})");
    EXPECT_EQ(serialize_run_event(Stderr{"run-2", "e"}),
              R"({"kind":"stderr","run_id":"run-2","text":"e"})");
    // The exit code is signed and -1 is written as it is. The two finished cases also cover
    // `reason` as a string and as null.
    EXPECT_EQ(
        serialize_run_event(Finished{"run-3", -1, 12, false, "error"}),
        R"({"kind":"finished","run_id":"run-3","exit_code":-1,"duration_ms":12,"cancelled":false,"reason":"error"})");
    EXPECT_EQ(
        serialize_run_event(Finished{"run-3", 0, 0, true, std::nullopt}),
        R"({"kind":"finished","run_id":"run-3","exit_code":0,"duration_ms":0,"cancelled":true,"reason":null})");
    EXPECT_EQ(serialize_run_event(Error{"run-4", "Adapter error: x"}),
              R"({"kind":"error","run_id":"run-4","message":"Adapter error: x"})");
    // Bytes that are not UTF-8 never make the event unwritable.
    EXPECT_EQ(serialize_run_event(Stdout{"run-5", "\xff"}),
              "{\"kind\":\"stdout\",\"run_id\":\"run-5\",\"text\":\"\xEF\xBF\xBD\"}");
    // The names are listed by the numeric value of the enumerators, 0 to 5. Inserting or
    // reordering a state shifts the pairs and fails here, so a new state needs its name added at
    // the same position and the loop bound raised.
    const char* names[] = {"idle", "preparing", "running", "cancelling", "completed", "failed"};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(run_state_name(static_cast<RunState>(i)), names[i]);
    }
}

// A sink that throws must not break the run that reports to it, so `emit_run_event` has to swallow
// the exception instead of letting it reach the caller.
TEST(RunEventText, AFailingSinkIsIgnored) {
    struct Throwing : EventSink {
        void emit(std::string_view, const nlohmann::ordered_json&) override {
            throw std::runtime_error("gone");
        }
    } sink;
    EXPECT_NO_THROW(emit_run_event(sink, run_event::Stdout{"run-1", "x"}));
}

// ---- the event loop -----------------------------------------------------------------------

RpcMessage notification(std::string method, json params) {
    // Only the method and params are filled in. The id keeps its default, which is what sets these
    // messages apart from the ones `response` builds.
    RpcMessage m;
    m.method = std::move(method);
    m.params = std::move(params);
    return m;
}

// The message says run "x" while the pump is built for "run-7". The expected events carry "run-7",
// which shows that the id comes from the pump and the one in the message is not used.
RpcMessage out(std::string text) {
    return notification("execution/stdout", {{"run_id", "x"}, {"text", text}});
}
RpcMessage err(std::string text) {
    return notification("execution/stderr", {{"run_id", "x"}, {"text", text}});
}
// The params are passed through unchecked, so a test can hand in null, an empty object or fields
// of the wrong type.
RpcMessage finished(json params) {
    return notification("execution/finished", std::move(params));
}

// The id is a raw json value so that tests can send near misses such as "2" or 2.0 as well as the
// integer 2. A message gets either an error or a result: when an error is given, the result
// argument is ignored.
RpcMessage response(json id, std::optional<RpcErrorObj> error,
                    std::optional<json> result = json::object()) {
    RpcMessage m;
    m.id = std::move(id);
    m.error = std::move(error);
    if (!m.error) {
        m.result = std::move(result);
    }
    return m;
}

// What one pass of the loop leaves behind: its return value, the payloads it emitted as text in
// order, and how far it read.
struct PumpRun {
    Result<void> result;
    std::vector<std::string> texts;
    std::size_t unread = 0; // messages left in the script
};

// Runs the loop over a script of messages, then end of stream (or a read failure).
PumpRun run_script(std::deque<RpcMessage> script, std::optional<CoreError> read_failure = {},
                   bool stopped = false) {
    // Everything the coroutines touch lives in this frame and is captured by reference. That holds
    // because `io.run()` below finishes the work before the function returns.
    test::RecordingSink sink;
    // The 2 is the id of the run request. An error response with exactly this id ends the run as
    // rejected, while responses with other ids are passed over.
    RunPump pump{"run-7", 2};
    const std::atomic<bool> stop{stopped};
    // The pump holds a pointer to the flag, so the flag must stay alive while the loop runs. Its
    // value is fixed before the start and doesn't change during the script.
    pump.stop = &stop;
    std::optional<Result<void>> result;
    asio::io_context io;
    RunMessageSource next = [&]() -> asio::awaitable<Result<std::optional<RpcMessage>>> {
        // An empty script means one of two endings: an error if a read failure was given,
        // otherwise an empty optional, which the loop takes as end of stream.
        if (script.empty()) {
            if (read_failure) {
                co_return fail(*read_failure);
            }
            co_return std::optional<RpcMessage>();
        }
        // The message is removed as it is handed over, so the size of the script afterwards is the
        // number of messages the loop never asked for.
        RpcMessage m = std::move(script.front());
        script.pop_front();
        co_return std::optional<RpcMessage>(std::move(m));
    };
    // The result is stored by the wrapping coroutine because `detached` discards whatever the
    // spawned coroutine completes with.
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            result = co_await pump_execution_events(pump, next, sink);
        },
        asio::detached);
    // Returns once no work is left. The source never waits for anything outside, so the loop has
    // run to its end and `result` can be read.
    io.run();
    std::vector<std::string> texts;
    for (const auto& e : sink.events()) {
        EXPECT_EQ(e.name, "runner:event");
        texts.push_back(e.payload.dump());
    }
    return {std::move(*result), std::move(texts), script.size()};
}

// Builds the expected text with the real serializer, whose output is pinned literally in the event
// tests above. A null `reason` pointer becomes a null in the text.
std::string finished_text(int code, std::uint64_t ms, bool cancelled, const char* reason) {
    return serialize_run_event(run_event::Finished{
        "run-7", code, ms, cancelled, reason ? std::optional<std::string>(reason) : std::nullopt});
}
// The doubled braces are fmt's escape for literal ones; only the single pair around the state is a
// placeholder.
std::string state_text(const char* state) {
    return fmt::format(R"({{"kind":"state","run_id":"run-7","state":"{}","message":null}})", state);
}

TEST(RunPumpLoop, NormalEndForwardsOutputThenFinishedThenState) {
    // A notification without params, built by hand because the helper always sets them. Of the
    // script below, only "hi", "oops" and the finished message yield events. The successful answer
    // to id 2 is no end of the run, the error for id 5 belongs to another request, and output
    // whose text is 12 or whose params are null is skipped without failing.
    RpcMessage noop;
    noop.method = "adapter/noop";
    auto r = run_script(
        {notification("execution/started", {{"run_id", "x"}, {"target", "file"}}), noop,
         response(2, std::nullopt), out("hi\n"), err("oops"),
         notification("adapter/log", {{"level", "warn"}, {"message", "m"}}),
         response(5, RpcErrorObj{-32602, "stdin answer is dropped"}),
         notification("execution/stdout", {{"text", 12}}),
         notification("execution/stderr", nullptr),
         notification("execution/other", {{"text", "dropped"}}),
         finished(
             {{"exit_code", 0}, {"duration_ms", 15}, {"cancelled", false}, {"reason", nullptr}}),
         out("after the end")});
    ASSERT_TRUE(r.result);
    EXPECT_EQ(r.texts, (std::vector<std::string>{
                           R"({"kind":"stdout","run_id":"run-7","text":"hi\n"})",
                           R"({"kind":"stderr","run_id":"run-7","text":"oops"})",
                           finished_text(0, 15, false, nullptr), state_text("completed")}));
    EXPECT_EQ(r.unread, 1u); // the loop stops at the finished notification
}

// Malformed finished params still end the run in an orderly way. Each unusable field falls back on
// its own: exit code 1, duration 0, not cancelled, no reason. The final state follows the exit
// code, so 0 gives "completed", even for a cancelled run, and the other codes give "failed".
TEST(RunPumpLoop, FinishedValuesAreReadLeniently) {
    struct Case {
        json params;
        int code;
        std::uint64_t ms;
        bool cancelled;
        const char* reason;
        const char* state;
    };
    // Exit codes are cut to 32 bits: 4294967296 + 5 becomes 5, and 4294967296 itself becomes 0 and
    // so counts as completed. 18446744073709551615 doesn't fit a signed 64-bit integer and gives
    // the fallback 1, not -1. The float 3.0 also gives 1. Durations are unsigned, so -4 becomes 0
    // while the largest 64-bit value is kept.
    const Case cases[] = {
        {{{"exit_code", 0}, {"cancelled", true}, {"reason", "cancelled"}},
         0,
         0,
         true,
         "cancelled",
         "completed"},
        {json::object(), 1, 0, false, nullptr, "failed"},
        {nullptr, 1, 0, false, nullptr, "failed"},
        {{{"exit_code", 3.0}, {"duration_ms", -4}}, 1, 0, false, nullptr, "failed"},
        {{{"exit_code", "0"}, {"duration_ms", 2.5}, {"cancelled", 1}, {"reason", 7}},
         1,
         0,
         false,
         nullptr,
         "failed"},
        {{{"exit_code", -2}, {"duration_ms", 9}}, -2, 9, false, nullptr, "failed"},
        {{{"exit_code", 4294967296LL + 5}}, 5, 0, false, nullptr, "failed"},
        {{{"exit_code", 4294967296LL}}, 0, 0, false, nullptr, "completed"},
        {{{"exit_code", 18446744073709551615ULL}}, 1, 0, false, nullptr, "failed"},
        {{{"exit_code", 137}, {"duration_ms", 18446744073709551615ULL}},
         137,
         18446744073709551615ULL,
         false,
         nullptr,
         "failed"},
    };
    for (const auto& c : cases) {
        auto r = run_script({finished(c.params)});
        ASSERT_TRUE(r.result) << c.params.dump();
        EXPECT_EQ(r.texts,
                  (std::vector<std::string>{finished_text(c.code, c.ms, c.cancelled, c.reason),
                                            state_text(c.state)}))
            << c.params.dump();
    }
}

// The script holds 3072 chunks of 1 KiB, 3 MiB in all. Chunks 0 to 2047 fill the cap exactly,
// chunk 2048 brings the notice, and the rest vanish. The stderr message after chunk 2500 shows
// that both streams share one cap.
TEST(RunPumpLoop, OutputCapForwardsTwoMiBThenOneNotice) {
    std::deque<RpcMessage> script;
    const std::string chunk(1024, 'a');
    for (int i = 0; i < 3 * 1024; ++i) {
        script.push_back(out(chunk));
        if (i == 2500) {
            script.push_back(err("late error output is dropped silently"));
        }
    }
    script.push_back(finished({{"exit_code", 0}}));
    auto r = run_script(std::move(script));
    ASSERT_TRUE(r.result);
    // The 2048 chunks under the cap go out in pieces of at most 64 KiB and a chunk.
    ASSERT_GE(r.texts.size(), 2048u / 64 + 3);
    // The 3 stands for the notice, the finished event and the state event. The bounds are
    // therefore 32 + 3 = 35 and 128 + 3 = 131 events, which means pieces of 16 KiB or more on
    // average.
    ASSERT_LE(r.texts.size(), 2048u / 16 + 3);
    // The lower bound asserted above also keeps this unsigned subtraction from wrapping.
    const std::size_t pieces = r.texts.size() - 3;
    std::size_t forwarded = 0;
    for (std::size_t i = 0; i < pieces; ++i) {
        auto j = json::parse(r.texts[i]);
        ASSERT_EQ(j["kind"], "stdout");
        const auto& text = j["text"].get_ref<const std::string&>();
        // A piece may overshoot its size limit by the chunk that filled it, because chunks are
        // joined but not split.
        EXPECT_LE(text.size(), kOutputPieceBytes + chunk.size());
        EXPECT_EQ(text.size() % chunk.size(), 0u); // whole chunks only
        EXPECT_EQ(text.find_first_not_of('a'), std::string::npos);
        forwarded += text.size();
    }
    EXPECT_EQ(forwarded, kRunOutputCap);
    // The notice goes out as stderr although stdout reached the cap, and it follows the last
    // forwarded piece and precedes the finished event.
    EXPECT_EQ(
        r.texts[pieces],
        R"({"kind":"stderr","run_id":"run-7","text":"\n[Mirelo] Output truncated (2 MiB limit reached).\n"})");
    EXPECT_EQ(r.texts[pieces + 1], finished_text(0, 0, false, nullptr));
    EXPECT_EQ(r.texts[pieces + 2], state_text("completed"));
}

// Consecutive events of one kind joined, as the page shows them: [kind, text].
std::vector<std::pair<std::string, std::string>>
joined_output(const std::vector<std::string>& texts) {
    // Where the loop cuts its pieces is not fixed, so tests compare the joined form. For example,
    // stdout "a", stdout "b", stderr "c" becomes stdout "ab", stderr "c". Other kinds get an entry
    // of their own with empty text, so an unexpected finished or state event still shows up in a
    // comparison.
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& t : texts) {
        auto j = json::parse(t);
        const std::string kind = j["kind"];
        if (kind != "stdout" && kind != "stderr") {
            out.emplace_back(kind, "");
        } else if (!out.empty() && out.back().first == kind) {
            out.back().second += j["text"].get<std::string>();
        } else {
            out.emplace_back(kind, j["text"].get<std::string>());
        }
    }
    return out;
}

TEST(RunPumpLoop, OutputOfOneStreamGoesOutInPiecesInOrder) {
    // Groups of small chunks, the two streams in turn, with messages between them that
    // turn into nothing.
    std::deque<RpcMessage> script;
    // Filled alongside the script, with one entry per group, in the form `joined_output` returns.
    std::vector<std::pair<std::string, std::string>> expected;
    std::size_t chunks = 0;
    for (int group = 0; group < 6; ++group) {
        const bool error = group % 2 == 1;
        std::string text;
        for (int i = 0; i < 200; ++i) {
            // Each chunk has its own text, such as "3:17", so a lost, repeated or swapped chunk
            // changes the joined result.
            const std::string piece = fmt::format("{}:{}\n", group, i);
            script.push_back(error ? err(piece) : out(piece));
            ++chunks;
            text += piece;
            if (i == 50) {
                // These three arrive in the middle of a group, while output may still be held back
                // for joining. They must neither lose that output nor change its order.
                script.push_back(
                    notification("adapter/log", {{"level", "warn"}, {"message", "m"}}));
                script.push_back(response(2, std::nullopt));
                script.push_back(notification("execution/stdout", {{"text", 12}}));
            }
        }
        expected.emplace_back(error ? "stderr" : "stdout", text);
    }
    // Group 5 is stderr, so this stdout chunk starts a new entry. It is far too small to fill a
    // piece and must be sent before the finished event that follows it.
    script.push_back(out("last"));
    expected.emplace_back("stdout", "last");
    script.push_back(finished({{"exit_code", 0}}));
    expected.emplace_back("finished", "");
    expected.emplace_back("state", "");
    auto r = run_script(std::move(script));
    ASSERT_TRUE(r.result);
    EXPECT_EQ(joined_output(r.texts), expected);
    // Far fewer events than chunks: each group's chunks travel together.
    EXPECT_LT(r.texts.size(), chunks / 10);
}

TEST(RunPumpLoop, CapIsCheckedBeforeAChunkIsCounted) {
    // One chunk may carry the count past the cap; stderr alone never sends the notice.
    const std::string almost(kRunOutputCap - 1, 'e');
    // The count is one byte below the cap after the first chunk, so the next one still passes
    // whole. From then on stderr is dropped silently, the first stdout chunk is replaced by the
    // notice, and the second is dropped. With finished and state that makes five events.
    auto r =
        run_script({err(almost), err("pushes past the cap"), err("dropped"), err("dropped"),
                    out("dropped, with the notice"), out("dropped"), finished({{"exit_code", 0}})});
    ASSERT_TRUE(r.result);
    ASSERT_EQ(r.texts.size(), 5u);
    EXPECT_EQ(json::parse(r.texts[0])["text"].get<std::string>().size(), almost.size());
    EXPECT_EQ(r.texts[1], R"({"kind":"stderr","run_id":"run-7","text":"pushes past the cap"})");
    EXPECT_EQ(json::parse(r.texts[2])["text"], std::string(kTruncationNotice));
}

TEST(RunPumpLoop, AStopStillForwardsWhatTheAdapterWroteBefore) {
    // The stop is seen after the first read: the rest is read out and forwarded, and a
    // finished notification among it ends the run as usual.
    auto stopped = run_script({out("a"), err("b"), out("c")}, std::nullopt, true);
    // The script ran out without a finished notification, so the stop is reported as the error,
    // not the end of the stream. No finished or state event is sent either, as the joined output
    // shows.
    ASSERT_FALSE(stopped.result);
    EXPECT_EQ(stopped.result.error().display(), "Adapter error: Run stopped");
    EXPECT_EQ(joined_output(stopped.texts),
              (std::vector<std::pair<std::string, std::string>>{
                  {"stdout", "a"}, {"stderr", "b"}, {"stdout", "c"}}));

    // Here the finished notification is among the messages read after the stop, and it wins: the
    // result is a success and the usual two closing events go out.
    auto finished_before =
        run_script({out("a"), finished({{"exit_code", 0}}), out("after")}, std::nullopt, true);
    ASSERT_TRUE(finished_before.result);
    EXPECT_EQ(
        finished_before.texts,
        (std::vector<std::string>{R"({"kind":"stdout","run_id":"run-7","text":"a"})",
                                  finished_text(0, 0, false, nullptr), state_text("completed")}));
    EXPECT_EQ(finished_before.unread, 1u);
}

TEST(RunPumpLoop, EndsWithAnErrorOnRejectionEndOfStreamOrReadFailure) {
    // Output received before the rejection is still sent first. The loop then returns the error
    // and emits no finished or state event, so reporting the failure is left to its caller.
    auto rejected = run_script(
        {out("before"), response(2, RpcErrorObj{-32602, "Missing required param 'file_path'"}),
         out("after")});
    ASSERT_FALSE(rejected.result);
    EXPECT_EQ(rejected.result.error().display(),
              "Adapter error: Run rejected (-32602): Missing required param 'file_path'");
    EXPECT_EQ(rejected.texts,
              (std::vector<std::string>{R"({"kind":"stdout","run_id":"run-7","text":"before"})"}));

    // Ids that only look like the run request's never match.
    auto foreign =
        run_script({response("2", RpcErrorObj{1, "x"}), response(2.0, RpcErrorObj{1, "x"}),
                    response(-2, RpcErrorObj{1, "x"}), out("still running")});
    ASSERT_FALSE(foreign.result);
    EXPECT_EQ(foreign.result.error().display(),
              "Adapter error: Adapter exited unexpectedly before finishing execution");
    EXPECT_EQ(foreign.texts.size(), 1u);

    // A failed read keeps its own message and is not reported as an unexpected exit of the
    // adapter.
    auto broken =
        run_script({out("x")}, CoreError::adapter("Adapter message exceeded 1048576 byte limit"));
    ASSERT_FALSE(broken.result);
    EXPECT_EQ(broken.result.error().display(),
              "Adapter error: Adapter message exceeded 1048576 byte limit");
}

} // namespace
} // namespace mirelo
