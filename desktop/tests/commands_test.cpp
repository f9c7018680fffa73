// The command table in-process: names, argument reading and its failure texts, where
// each command runs, and the shape of the replies.
#include <chrono>
#include <future>
#include <set>

#include <gtest/gtest.h>

#include "command_args.hpp"
#include "command_bodies.hpp"
#include "commands.hpp"
#include "mirelo/core.hpp"
#include "mirelo/platform/error_text.hpp"
#include "mirelo_test.hpp"
#include "storage_fixture.hpp"

using namespace mirelo::desktop;
using nlohmann::ordered_json;
namespace fs = std::filesystem;

namespace {

// Discards events, since these tests look at replies only.
struct NullSink : mirelo::EventSink {
    void emit(std::string_view, const ordered_json&) override {}
};

// Runs commands through the real table and runtime, with a core built on the fixture's program
// folder. Tests use `call` for the whole result and `rejection` when only the failure text
// matters.
class CommandsTest : public ::testing::Test, protected mirelo::test::UserFoldersFixture {
protected:
    void SetUp() override {
        auto core = mirelo::core_new(program_dir);
        ASSERT_TRUE(core) << core.error().display();
        // The core goes into the managed state, where it is found by its type, before a test
        // invokes a command.
        state.manage<mirelo::MireloCore>(*core);
    }
    // Members are destroyed in reverse order, `app` and `state` before `runtime`. Stopping the
    // runtime here ends its work while both still exist.
    void TearDown() override { runtime.stop(); }

    // Invokes `name` and waits for its reply; nullopt when the table declined the name.
    std::optional<CommandResult> call(const std::string& name,
                                      ordered_json args = ordered_json::object()) {
        // The promise is shared with the sender, so it stays alive for a reply that arrives after
        // the wait below has given up.
        auto promise = std::make_shared<std::promise<CommandResult>>();
        auto future = promise->get_future();
        Invocation inv{
            name, std::move(args),
            Reply(name, [promise](CommandResult r) { promise->set_value(std::move(r)); }), app};
        if (!invoke_handler(inv)) {
            return std::nullopt;
        }
        // While this copy lived, a command that lost its own reply would run into the time limit.
        // Without it, the last copy to go sends the "ended without a reply" rejection at once.
        inv.reply = Reply(name, {}); // drop our copy so only the command holds the call
        // The limit turns a command that hangs into an ordinary test failure. A reply normally
        // ends the wait much earlier.
        if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            ADD_FAILURE() << name << " did not reply";
            return std::nullopt;
        }
        return future.get();
    }

    // Expects the call to fail and returns its text. A declined name, a timeout or a success is
    // recorded as a failure and gives an empty text, so the caller's comparison has something to
    // work on.
    std::string rejection(const std::string& name, ordered_json args) {
        auto r = call(name, std::move(args));
        if (!r || r->has_value()) {
            ADD_FAILURE() << name << " did not fail";
            return {};
        }
        return r->error();
    }

    // `app` is constructed from `runtime` and `state`, so it has to be declared after them.
    AsyncRuntime runtime;
    ManagedState state;
    AppHandle app{std::make_shared<NullSink>(), runtime, state};
};

// `ordered_json` keeps members in insertion order, so comparing this list checks the order of the
// reply's fields as well as their names.
std::vector<std::string> keys_of(const ordered_json& j) {
    std::vector<std::string> keys;
    for (const auto& [key, _] : j.items()) {
        keys.push_back(key);
    }
    return keys;
}

} // namespace

TEST_F(CommandsTest, TheTableHoldsEveryCommandByItsExactName) {
    const std::set<std::string_view> expected = {"reveal_in_os",
                                                 "open_path_in_os",
                                                 "create_fs_entry",
                                                 "rename_fs_entry",
                                                 "delete_fs_entry",
                                                 "detect_language",
                                                 "get_examples_dir",
                                                 "get_system_metrics",
                                                 "read_project_config",
                                                 "write_project_config",
                                                 "set_default_runtime",
                                                 "uninstall_language",
                                                 "read_file",
                                                 "write_file",
                                                 "read_project_tree",
                                                 "read_file_preview",
                                                 "clear_cache",
                                                 "set_storage_root",
                                                 "reset_storage_root",
                                                 "list_languages",
                                                 "runtime_summary",
                                                 "check_runtime_updates",
                                                 "check_app_update",
                                                 "start_run",
                                                 "stop_run",
                                                 "send_run_stdin",
                                                 "start_terminal",
                                                 "write_terminal",
                                                 "stop_terminal",
                                                 "start_web_preview",
                                                 "stop_web_preview",
                                                 "install_language",
                                                 "install_language_version",
                                                 "update_language"};
    auto names = command_names();
    // The size is checked separately because the set below would swallow a name listed twice.
    EXPECT_EQ(names.size(), 34u);
    EXPECT_EQ(std::set<std::string_view>(names.begin(), names.end()), expected);
    // Near misses of real names: other case, one letter short, a trailing space, one character too
    // many. They show that neither a prefix nor a loose comparison is enough to match.
    for (const char* declined :
         {"Read_File", "read_fil", "read_file ", "", "x", "install_language_version_"}) {
        EXPECT_FALSE(call(declined).has_value()) << declined;
    }
}

TEST_F(CommandsTest, ArgumentFailuresNameTheKeyAndTheCommand) {
    // An absent key and a null value fail differently: the first is reported as a missing key, the
    // second further down as a wrong type.
    EXPECT_EQ(rejection("read_file", ordered_json::object()),
              "invalid args `path` for command `read_file`: command read_file missing required "
              "key path");
    auto target = tmp.path() / "made";
    // The text "true" is not converted to a boolean.
    EXPECT_EQ(rejection("create_fs_entry", {{"path", target.string()}, {"isDir", "true"}}),
              "invalid args `isDir` for command `create_fs_entry`: invalid type: string "
              "\"true\", expected a boolean");
    // The arguments are read before the command acts, so a bad `isDir` must leave nothing on disk.
    EXPECT_FALSE(fs::exists(target));
    EXPECT_EQ(rejection("read_file", {{"path", nullptr}}),
              "invalid args `path` for command `read_file`: invalid type: null, expected a string");
    // 70000 is an integer but above 65535, the largest u16, so the text says "invalid value". The
    // 1.5 below is not an integer at all and gives "invalid type".
    EXPECT_EQ(rejection("start_web_preview", {{"rootDir", tmp.path().string()}, {"port", 70000}}),
              "invalid args `port` for command `start_web_preview`: invalid value: integer "
              "`70000`, expected u16");
    EXPECT_EQ(rejection("start_web_preview", {{"rootDir", tmp.path().string()}, {"port", 1.5}}),
              "invalid args `port` for command `start_web_preview`: invalid type: floating "
              "point `1.5`, expected u16");
    auto run = rejection("start_run", {{"request", {{"target", "file"}}}});
    // For the nested request only the start of the text and the name of the missing field are
    // fixed. The wording in between is left open.
    EXPECT_TRUE(run.starts_with("invalid args `request` for command `start_run`: ")) << run;
    EXPECT_NE(run.find("language_id"), std::string::npos) << run;
}

// Drives the argument reader directly, without the command table, to cover each kind of json value
// once it is read as something else.
TEST(ArgReaderTexts, EachKindOfValueIsNamedAsItIs) {
    struct Case {
        ordered_json value;
        const char* read_as; // "text", "boolean", "optional text", "port"
        const char* message;
    };
    const std::string lead = "invalid args `k` for command `c`: ";
    // 18446744073709551615 is the largest unsigned 64-bit number and would print as -1 if read as
    // signed. For a port, -1 and 65536 lie just outside 0 to 65535, so they are wrong values and
    // not wrong types.
    const Case cases[] = {
        {true, "text", "invalid type: boolean `true`, expected a string"},
        {-3, "text", "invalid type: integer `-3`, expected a string"},
        {18446744073709551615ull, "text",
         "invalid type: integer `18446744073709551615`, expected a string"},
        {2.5, "optional text", "invalid type: floating point `2.5`, expected a string"},
        {ordered_json::array({1}), "boolean", "invalid type: sequence, expected a boolean"},
        {ordered_json::object({{"a", 1}}), "boolean", "invalid type: map, expected a boolean"},
        {"1", "port", "invalid type: string \"1\", expected u16"},
        {-1, "port", "invalid value: integer `-1`, expected u16"},
        {65536, "port", "invalid value: integer `65536`, expected u16"},
    };
    for (const auto& c : cases) {
        const ordered_json args{{"k", c.value}};
        const ArgReader reader("c", args);
        const std::string_view how = c.read_as;
        // A reader call is expected to throw. Getting past the chain means the value was accepted,
        // which is recorded as a failure.
        try {
            if (how == "text") {
                (void)reader.text("k");
            } else if (how == "boolean") {
                (void)reader.boolean("k");
            } else if (how == "optional text") {
                (void)reader.optional_text("k");
            } else {
                (void)reader.optional_port("k");
            }
            ADD_FAILURE() << "read " << c.value.dump() << " as " << how;
        } catch (const ArgError& e) {
            EXPECT_EQ(e.text, lead + c.message) << c.value.dump();
        }
    }
    // Arguments that are not an object have no keys.
    const ordered_json list = ordered_json::array({"k"});
    try {
        (void)ArgReader("c", list).boolean("k");
        ADD_FAILURE() << "read a key of a list";
    } catch (const ArgError& e) {
        EXPECT_EQ(e.text, lead + "command c missing required key k");
    }
    EXPECT_EQ(ArgReader("c", list).optional_port("k"), std::nullopt);
}

TEST_F(CommandsTest, OptionalArgumentsTakeNullAsAbsentAndUnknownMembersAreIgnored) {
    // No run is current: the input command answers false whether eof is absent or null.
    for (auto args : {ordered_json{{"data", "x"}}, ordered_json{{"data", "x"}, {"eof", nullptr}},
                      ordered_json{{"data", "x"}, {"extra", 1}}}) {
        auto r = call("send_run_stdin", args);
        // There are two layers to open: the optional is empty if the table declined the name, and
        // the result inside it holds either a value or an error text. Hence the double star before
        // the json value.
        ASSERT_TRUE(r && r->has_value());
        EXPECT_EQ(**r, false);
    }
    // Stopping with no run current is not an error either: the answer is false. The call passes an
    // empty object as its arguments.
    auto stopped = call("stop_run");
    ASSERT_TRUE(stopped && stopped->has_value());
    EXPECT_EQ(**stopped, false);
}

TEST_F(CommandsTest, FileCommandsRoundTripWithRepliesInFieldOrder) {
    auto file = tmp.path() / "notes" / "a.txt";
    // The test does not create `notes` itself, so the write has to make the missing parent folder.
    auto written = call("write_file", {{"path", file.string()}, {"content", "one\r\ntwo"}});
    ASSERT_TRUE(written && written->has_value()) << (written ? written->error() : "");
    // A command with nothing to report resolves with null.
    EXPECT_TRUE((*written)->is_null());

    auto read = call("read_file", {{"path", file.string()}});
    ASSERT_TRUE(read && read->has_value());
    EXPECT_EQ(keys_of(**read), (std::vector<std::string>{"path", "content", "line_ending",
                                                         "encoding", "size_bytes"}));
    // The content comes back with its `\r\n` intact, and the line ending is reported separately
    // instead of being normalised.
    EXPECT_EQ((**read)["content"], "one\r\ntwo");
    EXPECT_EQ((**read)["line_ending"], "CRLF");

    auto tree = call("read_project_tree", {{"path", (tmp.path() / "notes").string()}});
    ASSERT_TRUE(tree && tree->has_value());
    EXPECT_EQ(keys_of(**tree), (std::vector<std::string>{"name", "path", "is_dir", "children"}));

    EXPECT_EQ(rejection("read_file", {{"path", (tmp.path() / "missing").string()}}),
              "Not found: File not found: " + (tmp.path() / "missing").string());

    auto renamed = tmp.path() / "notes" / "b.txt";
    auto mv = call("rename_fs_entry", {{"from", file.string()}, {"to", renamed.string()}});
    ASSERT_TRUE(mv && mv->has_value());
    EXPECT_TRUE(fs::exists(renamed));
    auto rm = call("delete_fs_entry", {{"path", renamed.string()}});
    ASSERT_TRUE(rm && rm->has_value());
    // Deleting the same path again fails, so a delete is not silently repeatable.
    EXPECT_EQ(rejection("delete_fs_entry", {{"path", renamed.string()}}),
              "Not found: Path does not exist: " + renamed.string());
}

TEST_F(CommandsTest, InlineQueriesNeverFail) {
    auto metrics = call("get_system_metrics");
    ASSERT_TRUE(metrics && metrics->has_value());
    EXPECT_EQ(keys_of(**metrics), (std::vector<std::string>{"cpu_percent", "ram_used_mb",
                                                            "ram_total_mb", "ram_percent"}));

    // Surrounding spaces, leading dots and letter case do not matter: " .PY " and "...py" both
    // come down to `py`.
    for (const char* ext : {"py", " .PY ", "...py"}) {
        auto found = call("detect_language", {{"extension", ext}});
        ASSERT_TRUE(found && found->has_value());
        EXPECT_EQ(**found, "python") << ext;
    }
    // An extension that is empty, only a dot or unknown resolves with null and does not reject.
    for (const char* ext : {"", ".", "nothing"}) {
        auto found = call("detect_language", {{"extension", ext}});
        ASSERT_TRUE(found && found->has_value());
        EXPECT_TRUE((*found)->is_null()) << ext;
    }
    // A folder without a project config also answers null, so a page can tell "none" from a
    // failure.
    auto config = call("read_project_config", {{"projectRoot", tmp.path().string()}});
    ASSERT_TRUE(config && config->has_value());
    EXPECT_TRUE((*config)->is_null());
}

TEST_F(CommandsTest, StorageCommandsAnswerTheRootAsText) {
    auto root = tmp.path() / "elsewhere";
    // The reply is the new root as a plain text value, not an object.
    auto moved = call("set_storage_root", {{"newPath", root.string()}, {"migrate", false}});
    ASSERT_TRUE(moved && moved->has_value()) << (moved ? moved->error() : "");
    EXPECT_EQ(**moved, root.string());
    auto cleared = call("clear_cache");
    ASSERT_TRUE(cleared && cleared->has_value());
    // Nothing has been cached under the new root yet, so the answer is the number 0 and not null.
    EXPECT_EQ(**cleared, 0);
    auto languages = call("list_languages");
    ASSERT_TRUE(languages && languages->has_value());
    EXPECT_TRUE((*languages)->is_array());
}

TEST(CommandBodies, OnlyPortedLoopbackAndSecureAddressesAreAddresses) {
    const std::pair<const char*, bool> cases[] = {
        {"http://127.0.0.1:5173/index.html", true},
        {"http://localhost:80", true},
        {"http://127.0.0.1:8080?x=1", true},
        {"http://127.0.0.1:8080#top", true},
        {"https://example.com/a?b=1&c=2", true},
        {"http://127.0.0.1:/index.html", false},
        {"http://127.0.0.1:@example.com/", false},
        {"http://127.0.0.1:80@example.com/", false},
        {"http://example.com/", false},
        {"HTTPS://example.com/", false},
        {"/home/user/file.txt", false},
    };
    for (const auto& [text, address] : cases) {
        EXPECT_EQ(is_openable_address(text), address) << text;
    }
}

TEST(CommandBodies, MissingPathsFailBeforeAnythingStarts) {
    mirelo::test::TempDir tmp;
    auto missing = (tmp / "nope").string();
    auto r = reveal_in_os(missing);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Path does not exist: " + missing);
    // With no digits after the colon this is not an address, so it is treated as a file path and
    // fails as one that does not exist.
    auto o = open_path_in_os("http://127.0.0.1:/x");
    ASSERT_FALSE(o);
    EXPECT_EQ(o.error(), "Path does not exist: http://127.0.0.1:/x");
}

// Folders are created from the lowest priority to the highest, so each new one must win over those
// already there. The resulting order is the working folder, its parent, the program folder, then
// two levels above the program folder.
TEST(CommandBodies, ExamplesFolderCandidatesInOrder) {
    mirelo::test::TempDir tmp;
    auto cwd = tmp / "work" / "project";
    auto program = tmp / "opt" / "quenlow" / "bin";
    fs::create_directories(cwd);
    fs::create_directories(program);
    EXPECT_EQ(find_examples_dir(cwd, program), std::nullopt);
    fs::create_directories(tmp / "opt" / "examples");
    // The program folder is `opt/quenlow/bin`, so two levels up is `opt`, and `opt/examples` is
    // found.
    EXPECT_EQ(find_examples_dir(cwd, program), (tmp / "opt" / "examples").string());
    fs::create_directories(tmp / "opt" / "quenlow" / "examples"); // one level up: never
    EXPECT_EQ(find_examples_dir(cwd, program), (tmp / "opt" / "examples").string());
    fs::create_directories(program / "examples");
    EXPECT_EQ(find_examples_dir(cwd, program), (program / "examples").string());
    fs::create_directories(tmp / "work" / "examples");
    EXPECT_EQ(find_examples_dir(cwd, program), (tmp / "work" / "examples").string());
    fs::create_directories(cwd / "examples");
    EXPECT_EQ(find_examples_dir(cwd, program), (cwd / "examples").string());
    // Either starting folder may be unknown. With neither there is no candidate, and the answer is
    // empty.
    EXPECT_EQ(find_examples_dir(std::nullopt, std::nullopt), std::nullopt);
}

TEST(CommandBodies, FailureTexts) {
    // The message part is added, in quotes, only when the panic carried one.
    EXPECT_EQ(join_error_to_text(7, std::nullopt), "task 7 panicked");
    EXPECT_EQ(join_error_to_text(7, "boom"), "task 7 panicked with message \"boom\"");
    EXPECT_EQ(mirelo::platform::os_error_text(2), "No such file or directory (os error 2)");
}
