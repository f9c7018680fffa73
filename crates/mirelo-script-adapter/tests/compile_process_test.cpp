// Compile-then-run mode through the real adapter binary, with gcc as the compiler and
// fake compilers (shell scripts) for the error paths. Each adapter gets its own TMPDIR,
// so the tests can see that nothing of a build is left behind.
#include "script_runs_support.hpp"

#include "c_sources.hpp"

#include <filesystem>
#include <thread>

#include <unistd.h>

#include "mirelo/wire.hpp"

namespace mirelo::script::test {
namespace {

// Tests compare this path literally with the "[Compile] <path>" line that opens a run's output.
constexpr const char* kGcc = "/usr/bin/gcc";

// Keeps sources and fake compilers in dir and gives builds the tmp folder inside it, so an empty
// tmp shows that a build cleaned up after itself. The order of the fields matters: tmp is
// initialised from dir.
struct CompileSetup {
    TempDir dir;
    std::filesystem::path tmp = dir / "tmp";
    CompileSetup() { std::filesystem::create_directories(tmp); }
    // The compiler inherits TMPDIR through the adapter, so its own temporary files land in the
    // watched folder too.
    std::vector<std::pair<std::string, std::string>> env() const {
        return {{"TMPDIR", tmp.string()}};
    }
};

// Reports what a program started from a terminal sees of itself: its arguments, its
// own file, which streams are terminals and whether its terminal could become its
// controlling one; then echoes a line of input.
constexpr const char* kSelfReport =
    "#include <stdio.h>\n"
    "#include <string.h>\n"
    "#include <sys/ioctl.h>\n"
    "#include <sys/stat.h>\n"
    "#include <unistd.h>\n"
    "int main(int argc, char** argv) {\n"
    "    struct stat st;\n"
    "    const char* slash = strrchr(argv[0], '/');\n"
    "    printf(\"argc=%d name=%s file=%s\\n\", argc, slash ? slash + 1 : argv[0],\n"
    "           stat(argv[0], &st) == 0 ? \"yes\" : \"no\");\n"
    "    for (int i = 1; i < argc; ++i) printf(\"arg%d=%s\\n\", i, argv[i]);\n"
    "    printf(\"tty=%d%d%d\\n\", isatty(0), isatty(1), isatty(2));\n"
    "    printf(\"ctty=%s\\n\", ioctl(0, TIOCSCTTY, 1) == 0 ? \"taken\" : \"refused\");\n"
    "    char line[64];\n"
    "    if (fgets(line, sizeof line, stdin)) printf(\"read=%s\", line);\n"
    "    return 5;\n"
    "}\n";

TEST(ScriptCompileRuns, TheBuiltProgramRunsAsFromATerminal) {
    CompileSetup s;
    const auto source = (s.dir / "report.c").string();
    write_text(source, kSelfReport);
    // "y z" must arrive as one argument, which shows that no shell splits the list on the way:
    // argc is 3, counting the program's name.
    const struct {
        json args;
        std::string arguments;
    } cases[] = {
        {json::array(), "argc=1 name=report file=yes\n"},
        {json::array({"x", "y z"}), "argc=3 name=report file=yes\narg1=x\narg2=y z\n"},
    };
    for (const auto& c : cases) {
        AdapterSession adapter({"--compile-run", kGcc, "--name", "C"}, s.env());
        start_file_run(adapter, "run-1", source, c.args);
        // The program prints this line just before it blocks in fgets, so the checks that follow
        // look at a program that is still running.
        ASSERT_TRUE(wait_for_stdout(adapter, "run-1", "ctty="));
        // The program's file stays while it runs.
        EXPECT_FALSE(folder_is_empty(s.tmp));
        // Its wait for input on the terminal is seen as such.
        const auto waits = [&] {
            // Searches all the messages kept so far, because the notice may already have come in
            // while the test waited for "ctty=".
            for (const auto& m : adapter.lines) {
                if (m.value("method", "") == mirelo::kInputWaitMethod &&
                    m["params"]["waiting"] == true) {
                    return true;
                }
            }
            return false;
        };
        // The body is empty because next() does the work in the condition. The loop ends when the
        // notice is found or when next() yields null, and the check after it tells the two apart.
        while (!waits() && !adapter.next(30s).is_null()) {
        }
        EXPECT_TRUE(waits());

        EXPECT_TRUE(type_input(adapter, "run-1", "hi\n", 1));
        const json end = adapter.finished("run-1");
        // This is the value main returns, so the program's own exit code must come through rather
        // than a plain success or failure.
        EXPECT_EQ(end["exit_code"], 5);
        EXPECT_EQ(end["cancelled"], false);
        EXPECT_EQ(end["reason"], nullptr);
        // Standard input and output are a terminal, standard error is not (it stays the
        // run's error output), and the terminal cannot become the program's own.
        EXPECT_EQ(adapter.stdout_of("run-1"), std::string("[Compile] ") + kGcc + "\n" +
                                                  c.arguments + "tty=110\nctty=refused\nread=hi\n");
        EXPECT_EQ(adapter.stderr_of("run-1"), "");
        // The adapter is still alive here and has only just reported the end, so the clean-up has
        // to come before that message and not at the adapter's exit.
        EXPECT_TRUE(folder_is_empty(s.tmp));
    }
}

// Whether `launcher` can start a program here (a namespace needs privileges).
bool can_launch(std::vector<std::string> launcher) {
    platform::SpawnOptions options;
    options.argv = std::move(launcher);
    // The program goes last, so a launcher has to be a command that accepts another command as its
    // trailing arguments.
    options.argv.emplace_back("/bin/true");
    options.stdin_mode = options.stdout_mode = options.stderr_mode = platform::Stdio::Null;
    auto child = platform::spawn_process(options);
    // A launcher that cannot be spawned, or whose wait gives no value, counts as unusable, just
    // like one that exits with a nonzero code.
    return child && child->wait().value_or(1) == 0;
}

TEST(ScriptCompileRuns, ATerminalWorksForAnUnprivilegedUser) {
    // The root check comes first, so setpriv is not even tried by an ordinary user.
    if (::geteuid() != 0 ||
        !can_launch({"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"})) {
        GTEST_SKIP() << "needs root and setpriv to run the adapter as nobody";
    }
    // The folder's modes are widened next: 0755 lets nobody enter it and reach the source, and
    // 01777 lets any user create build folders in tmp, as in a usual system /tmp.
    CompileSetup s;
    ::chmod(s.dir.path().c_str(), 0755);
    ::chmod(s.tmp.c_str(), 01777);
    const auto source = (s.dir / "report.c").string();
    write_text(source, kSelfReport);
    // Uses the same prefix that can_launch tried, so the adapter, and with it the compiler and the
    // built program, runs without root's rights.
    AdapterSession adapter({"--compile-run", kGcc}, s.env(), std::nullopt,
                           {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"});
    start_file_run(adapter, "u", source);
    ASSERT_TRUE(wait_for_stdout(adapter, "u", "ctty="));
    EXPECT_TRUE(type_input(adapter, "u", "hi\n", 1));
    EXPECT_EQ(adapter.finished("u")["exit_code"], 5) << adapter.stderr_of("u");
    const std::string out = adapter.stdout_of("u");
    // Cuts off the first line, which names the compiler, and compares just what the program
    // printed.
    EXPECT_EQ(out.substr(out.find('\n') + 1),
              "argc=1 name=report file=yes\ntty=110\nctty=refused\nread=hi\n");
    EXPECT_TRUE(folder_is_empty(s.tmp));
}

TEST(ScriptCompileRuns, WithoutATerminalTheProgramRunsOnPipes) {
    // A mount namespace in which /dev/ptmx is the null device: no terminal can be made.
    const std::vector<std::string> no_ptys = {
        "unshare", "-m", "sh", "-c", "mount --bind /dev/null /dev/ptmx && exec \"$0\" \"$@\""};
    // With sh -c, the first word after the script becomes $0 and the rest become $@, so the exec
    // line starts whatever command is appended, with its arguments intact.
    if (!can_launch(no_ptys)) {
        GTEST_SKIP() << "needs a mount namespace of its own";
    }
    CompileSetup s;
    const auto source = (s.dir / "report.c").string();
    write_text(source, kSelfReport);
    AdapterSession adapter({"--compile-run", kGcc}, s.env(), std::nullopt, no_ptys);
    start_file_run(adapter, "p", source);
    // Input is sent without waiting for "ctty=" first. C stdio holds back output to a pipe until
    // its buffer fills or the program exits, and this program exits only after it has read a line,
    // so such a wait could not succeed.
    EXPECT_TRUE(type_input(adapter, "p", "hi\n", 1));
    EXPECT_EQ(adapter.finished("p")["exit_code"], 5) << adapter.stderr_of("p");
    const std::string out = adapter.stdout_of("p");
    // All three isatty results are 0 here, against "110" with a terminal; the rest of the report
    // is the same.
    EXPECT_EQ(out.substr(out.find('\n') + 1),
              "argc=1 name=report file=yes\ntty=000\nctty=refused\nread=hi\n");
}

TEST(ScriptCompileRuns, TwoProgramsOfOneAdapterHaveATerminalEach) {
    CompileSetup s;
    const auto source = (s.dir / "name.c").string();
    write_text(source, mirelo::test::kCPromptSource);
    AdapterSession adapter({"--compile-run", kGcc}, s.env());
    start_file_run(adapter, "a", source);
    start_file_run(adapter, "b", source);
    // Both programs must be waiting at their prompts before either gets an answer. Only then does
    // a reply to the wrong run show up as a wrong greeting.
    ASSERT_TRUE(wait_for_stdout(adapter, "a", "Enter your name: "));
    ASSERT_TRUE(wait_for_stdout(adapter, "b", "Enter your name: "));
    // The run started second is answered first, so input handed out in start order would greet the
    // wrong name.
    EXPECT_TRUE(type_input(adapter, "b", "Bea\n", 1));
    EXPECT_EQ(adapter.finished("b")["exit_code"], 0);
    // Request ids go on counting within one adapter, across its runs.
    EXPECT_TRUE(type_input(adapter, "a", "Ada\n", 2));
    EXPECT_EQ(adapter.finished("a")["exit_code"], 0);
    const std::string prefix = std::string("[Compile] ") + kGcc + "\nEnter your name: ";
    EXPECT_EQ(adapter.stdout_of("a"), prefix + "Hello, Ada!\n");
    EXPECT_EQ(adapter.stdout_of("b"), prefix + "Hello, Bea!\n");
    EXPECT_TRUE(folder_is_empty(s.tmp));
}

TEST(ScriptCompileRuns, ACancelDuringARealCompileLeavesNoTemporaryFiles) {
    CompileSetup s;
    const auto source = (s.dir / "heavy.cpp").string();
    // These two headers make the compile slow enough for the polling below to catch the compiler
    // at work.
    write_text(source, "#include <iostream>\n#include <regex>\n"
                       "int main() { std::regex r(\"(a|b)*c\"); "
                       "std::cout << std::regex_match(\"abc\", r) << '\\n'; }\n");
    AdapterSession adapter({"--compile-run", "/usr/bin/g++"}, s.env());
    start_file_run(adapter, "heavy", source);
    // Until the compiler has made a temporary file, wherever it puts them.
    const auto compiler_temp = [&] {
        std::error_code ec;
        // The compiler creates and deletes files during the walk, so errors go into ec instead of
        // being thrown. An error just ends this pass, and the next poll starts afresh.
        for (std::filesystem::recursive_directory_iterator it(s.tmp, ec), end; !ec && it != end;
             it.increment(ec)) {
            // GCC's temporary files have names that begin with "cc". The search is recursive
            // because they may lie in a folder below tmp.
            if (it->path().filename().string().starts_with("cc")) {
                return true;
            }
        }
        return false;
    };
    bool seen = false;
    // Polls for at least 30 seconds (6000 times 5 ms) before giving up. The assignment inside the
    // condition keeps the last result for the assertion.
    for (int i = 0; i < 6000 && !(seen = compiler_temp()); ++i) {
        std::this_thread::sleep_for(5ms);
    }
    // Without a temporary file seen before the cancel, the empty folder at the end would prove
    // nothing.
    ASSERT_TRUE(seen) << "the compiler made no temporary file";
    adapter.send("cancel", {{"run_id", "heavy"}}, 1);
    EXPECT_EQ(adapter.response(1)["result"], (json{{"cancelled", true}}));
    const json end = adapter.finished("heavy");
    EXPECT_EQ(end["exit_code"], 130);
    EXPECT_EQ(end["reason"], "cancelled");
    EXPECT_TRUE(folder_is_empty(s.tmp));
}

TEST(ScriptCompileRuns, AllOutputArrivesUnchangedWhenTheProgramEndsAtOnce) {
    // The program flushes stdout by hand because _exit skips the flush that a normal exit does. It
    // ends straight after that, so output may still sit in the terminal when the adapter notices
    // the exit.
    CompileSetup s;
    const auto source = (s.dir / "flood.c").string();
    // 300,000 characters one at a time, a line feed in every 50, then an error line and
    // an immediate exit.
    write_text(source, "#include <stdio.h>\n"
                       "#include <unistd.h>\n"
                       "int main(void) {\n"
                       "    for (int i = 0; i < 300000; ++i) putchar(i % 50 == 49 ? '\\n' : 'a');\n"
                       "    fputs(\"done\\n\", stderr);\n"
                       "    fflush(stdout);\n"
                       "    _exit(0);\n"
                       "}\n");
    // Repeats the program's rule: 6,000 lines of 49 letters and a line feed each.
    std::string expected;
    for (int i = 0; i < 300000; ++i) {
        expected += i % 50 == 49 ? '\n' : 'a';
    }
    AdapterSession adapter({"--compile-run", kGcc}, s.env());
    start_file_run(adapter, "flood", source);
    const json end = adapter.finished("flood");
    EXPECT_EQ(end["exit_code"], 0);
    const std::string out = adapter.stdout_of("flood");
    // A terminal's usual output processing turns each line feed into a carriage return and a line
    // feed, which would make this text 6,000 characters longer.
    EXPECT_EQ(out.substr(out.find('\n') + 1), expected); // no carriage returns, nothing lost
    EXPECT_EQ(adapter.stderr_of("flood"), "done\n");
}

TEST(ScriptCompileRuns, TypedTextReachesTheProgramByteForByteAndEndOfInputEndsIt) {
    // The copying program flushes at each line feed, so a finished line can be awaited before the
    // next one is typed.
    CompileSetup s;
    const auto source = (s.dir / "copy.c").string();
    write_text(
        source,
        "#include <stdio.h>\n"
        "int main(void) {\n"
        "    int c;\n"
        "    while ((c = getchar()) != EOF) { putchar(c); if (c == '\\n') fflush(stdout); }\n"
        "    printf(\"[end]\\n\");\n"
        "    return 0;\n"
        "}\n");
    AdapterSession adapter({"--compile-run", kGcc}, s.env());
    start_file_run(adapter, "copy", source);
    // Characters a terminal would act on, and a line longer than its line buffer.
    const std::string first("a\x03"
                            "b\x04"
                            "c\x7f\x15\x13\r\0z\n",
                            12);
    // Begins with a two-byte UTF-8 letter. The 6,000 letters after it exceed the 4,096 bytes that
    // a Linux terminal holds for one line in its line-by-line mode.
    const std::string second = "h\xC3\xA9llo\n" + std::string(6000, 'w') + "\n";
    // The length of 12 given for this text keeps the zero byte and what follows it; without it the
    // string would stop there. The literal is split after the hex escapes because a following "b"
    // or "c" would be read as another hex digit.
    EXPECT_TRUE(type_input(adapter, "copy", first, 1));
    ASSERT_TRUE(wait_for_stdout(adapter, "copy", first));
    EXPECT_TRUE(type_input(adapter, "copy", second, 2));
    ASSERT_TRUE(wait_for_stdout(adapter, "copy", second));
    // The program waits for more when the input ends.
    EXPECT_TRUE(end_input(adapter, "copy", 3));
    const json end = adapter.finished("copy");
    EXPECT_EQ(end["exit_code"], 0);
    const std::string out = adapter.stdout_of("copy");
    EXPECT_EQ(out.substr(out.find('\n') + 1), first + second + "[end]\n");
}

TEST(ScriptCompileRuns, InputTypedWhileCompilingReachesTheProgram) {
    CompileSetup s;
    // A compiler that waits for the test's word before it compiles.
    const auto go = s.dir / "go";
    // The script prints its word and then polls for the go file, so the test decides how long the
    // compile phase lasts. The exec passes the adapter's arguments on to gcc unchanged.
    const auto compiler = write_script(s.dir / "cc", "#!/bin/sh\n"
                                                     "echo waiting\n"
                                                     "while [ ! -e '" +
                                                         go.string() +
                                                         "' ]; do sleep 0.02; done\n"
                                                         "exec /usr/bin/gcc \"$@\"\n");
    const auto source = (s.dir / "sum.c").string();
    write_text(source, "#include <stdio.h>\n"
                       "int main(void) {\n"
                       "    long x, sum = 0; int n = 0;\n"
                       "    while (scanf(\"%ld\", &x) == 1) { sum += x; ++n; }\n"
                       "    printf(\"n=%d sum=%ld\\n\", n, sum);\n"
                       "    return 0;\n"
                       "}\n");
    struct Case {
        std::vector<std::string> typed;
        bool eof_while_compiling;
        std::string expected;
    };
    // "40 " has no line feed, so its number reaches scanf only if unfinished lines are delivered
    // as well. The empty list checks an end of input with nothing before it.
    const Case cases[] = {
        {{"1 2\n", "3\n"}, true, "n=3 sum=6\n"},
        {{"40 "}, true, "n=1 sum=40\n"},
        {{}, true, "n=0 sum=0\n"},
        {{"5\n"}, false, "n=2 sum=12\n"}, // 7 and the end come once it runs
    };
    for (const auto& c : cases) {
        // The go file of the previous case would let the next compiler through at once, so nothing
        // would be typed during its compile.
        std::filesystem::remove(go);
        AdapterSession adapter({"--compile-run", compiler}, s.env());
        start_file_run(adapter, "sum", source);
        // Seeing this word means that the compiler has started and is held back, so the input
        // below surely arrives before the program exists.
        ASSERT_TRUE(wait_for_stdout(adapter, "sum", "waiting\n"));
        int id = 0;
        // Accepted input has to be kept in order until the program starts: "1 2\n" and then "3\n"
        // must give n=3 and sum=6.
        for (const auto& text : c.typed) {
            EXPECT_TRUE(type_input(adapter, "sum", text, ++id)) << text;
        }
        if (c.eof_while_compiling) {
            EXPECT_TRUE(end_input(adapter, "sum", ++id));
            // Nothing goes after the end of input.
            EXPECT_FALSE(type_input(adapter, "sum", "9\n", ++id));
        }
        write_text(go, "");
        // Nothing waits for the program's start here, so the 7 may come before or after it. Either
        // way the sum is 5 + 7 = 12.
        if (!c.eof_while_compiling) {
            EXPECT_TRUE(type_input(adapter, "sum", "7\n", ++id));
            EXPECT_TRUE(end_input(adapter, "sum", ++id));
        }
        const json end = adapter.finished("sum");
        EXPECT_EQ(end["exit_code"], 0) << adapter.stderr_of("sum");
        const std::string out = adapter.stdout_of("sum");
        // The 8 is the length of "waiting\n", so only what the program itself printed is compared.
        EXPECT_EQ(out.substr(out.rfind("waiting\n") + 8), c.expected);
        EXPECT_TRUE(folder_is_empty(s.tmp));
    }
}

TEST(ScriptCompileRuns, NothingOfTheBuiltProgramsSetupReachesItsChildren) {
    CompileSetup s;
    const auto source = (s.dir / "child.c").string();
    // The shell form ${LD_PRELOAD-none} prints "none" only when the variable is unset, so one left
    // behind empty would show up too. The grep counts variables such as those the stdbuf tool sets
    // to change a program's buffering.
    write_text(
        source,
        "#include <stdlib.h>\n"
        "int main(void) {\n"
        "    return system(\"echo \\\"preload=${LD_PRELOAD-none}\\\"; env | grep -c STDBUF\");\n"
        "}\n");
    const std::pair<json, std::string> cases[] = {
        {json::object(), "preload=none\n0\n"},
        // The user's own preload is the program's and its children's, as given.
        {json{{"LD_PRELOAD", "libm.so.6"}}, "preload=libm.so.6\n0\n"},
    };
    for (const auto& [env, expected] : cases) {
        AdapterSession adapter({"--compile-run", kGcc}, s.env());
        // The last argument adds the run's own environment to the request, apart from the
        // environment the adapter was started with.
        start_file_run(adapter, "c", source, json::array(), json{{"env", env}});
        const json end = adapter.finished("c");
        // The exit code is not compared, because grep -c exits with 1 when it counts 0 lines,
        // which is the wanted result here.
        const std::string out = adapter.stdout_of("c");
        EXPECT_EQ(out.substr(out.find('\n') + 1), expected) << env.dump();
        EXPECT_EQ(adapter.stderr_of("c"), "") << env.dump();
    }
}

TEST(ScriptCompileRuns, CompileErrorReportsTheCompilersExitCode) {
    CompileSetup s;
    const auto source = (s.dir / "broken.c").string();
    write_text(source, "int main( {\n");
    AdapterSession adapter({"--compile-run", kGcc}, s.env());
    start_file_run(adapter, "bad", source);
    const json end = adapter.finished("bad");
    EXPECT_EQ(end["exit_code"], 1);
    EXPECT_EQ(end["cancelled"], false);
    // The reason sets a failed compile apart from a program that itself exits with 1.
    EXPECT_EQ(end["reason"], "compile_error");
    // Just the line naming the compiler: the compiler's messages belong to the error output, and
    // no program ran.
    EXPECT_EQ(adapter.stdout_of("bad"), std::string("[Compile] ") + kGcc + "\n");
    // Looks for one word only, since the full wording depends on the compiler.
    EXPECT_NE(adapter.stderr_of("bad").find("error"), std::string::npos);
    EXPECT_TRUE(folder_is_empty(s.tmp));
}

TEST(ScriptCompileRuns, CompilerThatCannotStart) {
    CompileSetup s;
    // A path inside the fresh folder is certain not to exist.
    const auto compiler = (s.dir / "no-such-cc").string();
    AdapterSession adapter({"--compile-run", compiler}, s.env());
    // main.c is never created, which does not matter here: the compiler fails to start before
    // anything could read it.
    start_file_run(adapter, "r", "main.c");
    const json end = adapter.finished("r");
    // The compiler is announced even though its launch fails.
    EXPECT_EQ(adapter.stdout_of("r"), "[Compile] " + compiler + "\n");
    EXPECT_EQ(adapter.stderr_of("r"),
              "Compiler launch failed: No such file or directory (os error 2)\n");
    EXPECT_EQ(end["exit_code"], 1);
    EXPECT_EQ(end["reason"], "compile_spawn_error");
    EXPECT_TRUE(folder_is_empty(s.tmp));
}

TEST(ScriptCompileRuns, BuiltProgramThatCannotStart) {
    CompileSetup s;
    // A "compiler" that writes a file that is not a program.
    const auto compiler =
        write_script(s.dir / "cc", "#!/bin/sh\nfor a; do out=$a; done\nprintf 'junk' > \"$out\"\n");
    // The script's loop leaves its last argument in out, so it relies on the output path coming
    // last. It exits with 0, so the adapter takes the build as good and goes on to start a plain
    // text file without execute permission.
    AdapterSession adapter({"--compile-run", compiler}, s.env());
    start_file_run(adapter, "junk", "main.c");
    const json end = adapter.finished("junk");
    EXPECT_EQ(end["exit_code"], 1);
    // Differs from "compile_spawn_error", which stands for a compiler that could not be started.
    EXPECT_EQ(end["reason"], "spawn_error");
    // Compares the path only as far as tmp, since the name of the build folder below it is not
    // fixed.
    EXPECT_NE(adapter.stderr_of("junk").find("Failed to launch runtime '" + s.tmp.string()),
              std::string::npos);
    EXPECT_TRUE(folder_is_empty(s.tmp));
}

TEST(ScriptCompileRuns, RunIdIsReducedToSafeCharacters) {
    CompileSetup s;
    const auto compiler =
        write_script(s.dir / "cc", "#!/bin/sh\nfor a; do out=$a; done\nprintf '%s' \"$out\"\n"
                                   "[ -d \"$(dirname \"$out\")\" ]\n"
                                   "exit 9\n");
    // This compiler prints the output path it was given and exits with 9, so the path can be read
    // from the run's output and the run ends as a compile error.
    AdapterSession adapter({"--compile-run", compiler}, s.env());
    // Slashes, the space and both bytes of the last letter each become "_", while dots stay, which
    // gives ".._.._x_y___". With the slashes gone, the dots cannot lead out of the folder.
    const std::string id = "../../x y/\xC3\xA9";
    start_file_run(adapter, id, "main.c");
    // Messages still carry the id as it was sent; only the folder name uses the reduced form.
    const json end = adapter.finished(id);
    EXPECT_EQ(end["exit_code"], 9);
    EXPECT_EQ(end["reason"], "compile_error");
    const std::string out = adapter.stdout_of(id);
    const std::string output_path = out.substr(out.find('\n') + 1);
    const std::filesystem::path program(output_path);
    // The program is named after its source without the extension: main.c gives main.
    EXPECT_EQ(program.filename(), "main");
    // The build folder must lie directly in tmp, with no further levels made from the id.
    EXPECT_EQ(program.parent_path().parent_path(), s.tmp);
    EXPECT_TRUE(program.parent_path().filename().string().starts_with("mirelo-run-.._.._x_y___-"));
    EXPECT_TRUE(folder_is_empty(s.tmp));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(s.dir.path()),
                            std::filesystem::directory_iterator()),
              2); // tmp and cc only
}

TEST(ScriptCompileRuns, CancelWhileCompilingEndsTheCompilerTree) {
    CompileSetup s;
    const auto pids = s.dir / "pids";
    // Records the pid of a background child ($!) and then its own ($$). The final wait keeps the
    // shell alive, so the cancel meets a tree of two processes.
    const auto compiler = write_script(s.dir / "slow-cc", "#!/bin/sh\n"
                                                          "sleep 300 &\n"
                                                          "echo $! > \"$MIRELO_PID_FILE\"\n"
                                                          "echo $$ >> \"$MIRELO_PID_FILE\"\n"
                                                          "echo compiling\n"
                                                          "wait\n");
    auto env = s.env();
    env.emplace_back("MIRELO_PID_FILE", pids.string());
    AdapterSession adapter({"--compile-run", compiler}, env);
    start_file_run(adapter, "slow", "main.c");
    // The script prints this after writing both pids, so the file is complete when it is read.
    ASSERT_TRUE(wait_for_stdout(adapter, "slow", "compiling\n"));
    const auto started = read_pids(pids);
    ASSERT_EQ(started.size(), 2u);
    // Typed input waits for the program, which never comes.
    EXPECT_TRUE(type_input(adapter, "slow", "x\n", 0));

    adapter.send("cancel", {{"run_id", "slow"}}, 1);
    EXPECT_EQ(adapter.response(1)["result"], (json{{"cancelled", true}}));
    const json end = adapter.finished("slow");
    EXPECT_EQ(end["exit_code"], 130);
    EXPECT_EQ(end["cancelled"], true);
    EXPECT_EQ(end["reason"], "cancelled");
    // Checks the background sleep as well as the shell, so ending only the compiler itself is not
    // enough. There is no grace period after the end message.
    for (const pid_t pid : started) {
        EXPECT_FALSE(platform::process_alive(pid)) << pid;
    }
    EXPECT_TRUE(folder_is_empty(s.tmp));
}

using mirelo::test::kCMathOutput;
using mirelo::test::kCMathSource;
using mirelo::test::kCOnlySource;
using mirelo::test::kCPromptSource;

// Uses streams, a vector and new, none of which a C compiler accepts. The output is 2 words plus
// the 2 behind the pointer: "words=4".
constexpr const char* kCxxOnly = "#include <iostream>\n"
                                 "#include <string>\n"
                                 "#include <vector>\n"
                                 "int main() {\n"
                                 "    std::vector<std::string> words{\"a\", \"b\"};\n"
                                 "    int* n = new int(2);\n"
                                 "    std::cout << \"words=\" << words.size() + *n << '\\n';\n"
                                 "    delete n;\n"
                                 "}\n";

TEST(ScriptCompileRuns, EachSourceCompilesAsItsOwnLanguage) {
    CompileSetup s;
    // A folder whose only compiler is a C++ driver: C is compiled with "-x c".
    const auto lonely = s.dir / "lonely";
    std::filesystem::create_directories(lonely);
    // The link has no gcc beside it, so there is no C driver to switch to in its folder.
    std::filesystem::create_symlink("/usr/bin/g++", lonely / "g++");
    // The field compiled_by is the driver that the "[Compile] " line must name, which may differ
    // from the configured compiler.
    struct Case {
        std::string compiler;
        std::string file;
        const char* source;
        std::string compiled_by;
        std::string output;
    };
    // When the driver does not fit the file, its counterpart from the same folder takes over: g++
    // becomes gcc and c++ becomes cc for .c files, and gcc becomes g++ for .cxx.
    std::vector<Case> cases = {
        {"/usr/bin/g++", "alloc.c", kCOnlySource, "/usr/bin/gcc", "new=6\n"},
        {"/usr/bin/c++", "alloc.c", kCOnlySource, "/usr/bin/cc", "new=6\n"},
        {(lonely / "g++").string(), "alloc.c", kCOnlySource, (lonely / "g++").string(), "new=6\n"},
        // The maths library is linked for C, whichever driver compiles it.
        {"/usr/bin/gcc", "root.c", kCMathSource, "/usr/bin/gcc", kCMathOutput},
        {(lonely / "g++").string(), "root.c", kCMathSource, (lonely / "g++").string(),
         kCMathOutput},
        {"/usr/bin/g++", "words.cpp", kCxxOnly, "/usr/bin/g++", "words=4\n"},
        {"/usr/bin/g++", "words.cc", kCxxOnly, "/usr/bin/g++", "words=4\n"},
        {"/usr/bin/gcc", "words.cxx", kCxxOnly, "/usr/bin/g++", "words=4\n"},
    };
    // Needs both drivers, because each of the two cases is configured with one and expects the
    // other.
    if (std::filesystem::exists("/usr/bin/clang++") && std::filesystem::exists("/usr/bin/clang")) {
        cases.push_back({"/usr/bin/clang++", "alloc.c", kCOnlySource, "/usr/bin/clang", "new=6\n"});
        cases.push_back({"/usr/bin/clang", "words.cpp", kCxxOnly, "/usr/bin/clang++", "words=4\n"});
    }
    for (const auto& c : cases) {
        const auto source = (s.dir / c.file).string();
        write_text(source, c.source);
        // The name is "cpp" even for the C files, so the choice of language must not follow from
        // it.
        AdapterSession adapter({"--compile-run", c.compiler, "--name", "cpp"}, s.env());
        start_file_run(adapter, "r", source);
        const json end = adapter.finished("r");
        EXPECT_EQ(end["exit_code"], 0)
            << c.compiler << " " << c.file << ": " << adapter.stderr_of("r");
        EXPECT_EQ(end["reason"], nullptr) << c.compiler << " " << c.file;
        EXPECT_EQ(adapter.stdout_of("r"), "[Compile] " + c.compiled_by + "\n" + c.output)
            << c.compiler << " " << c.file;
        EXPECT_TRUE(folder_is_empty(s.tmp));
    }
}

TEST(ScriptCompileRuns, APromptWithoutALineFeedShowsBeforeTheProgramReads) {
    CompileSetup s;
    // A program linked statically, which no preload could reach.
    const auto static_cc =
        write_script(s.dir / "static-cc", "#!/bin/sh\nexec /usr/bin/gcc -static \"$@\"\n");
    // The prompt must show before input is sent, and rest is what must follow it in the output.
    struct Case {
        std::string file;
        std::string source;
        std::string prompt;
        std::string input;
        std::string rest;
        // By default even the C sources are configured with the C++ driver; only the static case
        // replaces it.
        std::string compiler = "/usr/bin/g++";
    };
    const Case cases[] = {
        {"name.c", kCPromptSource, "Enter your name: ", "Ada\n", "Hello, Ada!\n"},
        {"static.c", kCPromptSource, "Enter your name: ", "Bo\n", "Hello, Bo!\n", static_cc},
        {"twice.c",
         "#include <stdio.h>\n"
         "int main(void) {\n"
         "    int a = 0, b = 0;\n"
         "    printf(\"a? \");\n"
         "    scanf(\"%d\", &a);\n"
         "    printf(\"b? \");\n"
         "    scanf(\"%d\", &b);\n"
         "    printf(\"%d\\n\", a * b);\n"
         "}\n",
         "a? ", "6\n", "b? 42\n"},
        {"age.cpp",
         "#include <iostream>\n"
         "int main() {\n"
         "    int age = 0;\n"
         "    std::cout << \"Age: \";\n"
         "    std::cin >> age;\n"
         "    std::cout << \"Next year \" << age + 1 << \"\\n\";\n"
         "}\n",
         "Age: ", "41\n", "Next year 42\n"},
    };
    for (const auto& c : cases) {
        const auto source = (s.dir / c.file).string();
        write_text(source, c.source);
        AdapterSession adapter({"--compile-run", c.compiler, "--name", "cpp"}, s.env());
        start_file_run(adapter, "p", source);
        // Nothing has been typed yet: the prompt is there all the same.
        ASSERT_TRUE(wait_for_stdout(adapter, "p", c.prompt)) << c.file;
        EXPECT_TRUE(type_input(adapter, "p", c.input, 1));
        // Only this program reads twice. The second number is held back until the second prompt
        // shows, and 6 times 7 gives the expected 42.
        if (c.file == "twice.c") {
            // The second prompt shows before the second read.
            ASSERT_TRUE(wait_for_stdout(adapter, "p", "b? "));
            EXPECT_TRUE(type_input(adapter, "p", "7\n", 2));
        }
        const json end = adapter.finished("p");
        EXPECT_EQ(end["exit_code"], 0) << adapter.stderr_of("p");
        const std::string out = adapter.stdout_of("p");
        // The typed text is not part of the expected output, so a terminal that echoed its input
        // would fail here.
        EXPECT_EQ(out.substr(out.find('\n') + 1), c.prompt + c.rest) << c.file;
    }
}

} // namespace
} // namespace mirelo::script::test
