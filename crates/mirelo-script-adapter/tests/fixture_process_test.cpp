// Fixture mode through the real adapter binary: the Velo example project and the error.
#include "script_runs_support.hpp"
#include "velo_demo.hpp"

namespace mirelo::script::test {
namespace {

// Comes first on standard output of a fixture run, even when the source cannot be read, so every
// expected output below starts with it.
const std::string kBanner =
    "[Velo Fixture \xE2\x80\x94 MLP protocol simulation, not a real Velo compiler]\n";

// A project run is accepted in the answer to its request, while its outcome comes later in the
// finished message.
TEST(ScriptFixtureRuns, RunsTheExampleProject) {
    const auto root = velo_demo_root();
    AdapterSession adapter({"--velo-fixture"});
    adapter.send("runProject",
                 {{"run_id", "velo"},
                  {"project_root", root.string()},
                  {"entry_file", (root / "src/main.velo").string()}},
                 1);
    EXPECT_EQ(adapter.response(1)["result"], (json{{"accepted", true}, {"run_id", "velo"}}));
    const json end = adapter.finished("velo");
    EXPECT_EQ(end["exit_code"], 0);
    EXPECT_EQ(end["cancelled"], false);
    EXPECT_EQ(end["reason"], nullptr);
    EXPECT_EQ(adapter.stdout_of("velo"), kBanner + kVeloDemoOutput);
    EXPECT_EQ(adapter.stderr_of("velo"), "");
    // The messages read while waiting for the answer and the end are kept in adapter.lines, so the
    // start notice can be looked up afterwards. Answers carry no method, which is why value() is
    // given an empty default.
    const auto started =
        std::find_if(adapter.lines.begin(), adapter.lines.end(),
                     [](const json& m) { return m.value("method", "") == "execution/started"; });
    ASSERT_NE(started, adapter.lines.end());
    EXPECT_EQ((*started)["params"], (json{{"run_id", "velo"}, {"target", "project"}}));
}

// The error goes to standard error after the banner. Exit code 1 alone could also come from a
// program, so the reason tells the two apart.
TEST(ScriptFixtureRuns, UnreadableFileFailsTheRun) {
    TempDir dir;
    const auto missing = (dir / "missing.velo").string();
    AdapterSession adapter({"--velo-fixture"});
    start_file_run(adapter, "gone", missing);
    const json end = adapter.finished("gone");
    EXPECT_EQ(adapter.stdout_of("gone"), kBanner);
    EXPECT_EQ(adapter.stderr_of("gone"),
              "Cannot read '" + missing + "': No such file or directory (os error 2)\n");
    EXPECT_EQ(end["exit_code"], 1);
    EXPECT_EQ(end["cancelled"], false);
    EXPECT_EQ(end["reason"], "fixture_error");
}

// The adapter is started in the temporary folder, so both main.velo and the lib.velo it imports
// are found there without a path.
TEST(ScriptFixtureRuns, BareFileNamesResolveFromTheAdaptersFolder) {
    TempDir dir;
    write_text(dir / "main.velo", "import lib.velo\nlib.hi()\n");
    write_text(dir / "lib.velo", "fn hi() {\n  print(\"hi from lib\")\n}\n");
    AdapterSession adapter({"--velo-fixture"}, {}, dir.path());
    start_file_run(adapter, "bare", "main.velo");
    EXPECT_EQ(adapter.finished("bare")["exit_code"], 0);
    EXPECT_EQ(adapter.stdout_of("bare"), kBanner + "hi from lib\n");

    // The same adapter takes another run after the first has finished. The error repeats the name
    // as it was requested, not a full path.
    start_file_run(adapter, "gone", "gone.velo");
    EXPECT_EQ(adapter.finished("gone")["reason"], "fixture_error");
    EXPECT_EQ(adapter.stderr_of("gone"),
              "Cannot read 'gone.velo': No such file or directory (os error 2)\n");
}

} // namespace
} // namespace mirelo::script::test
