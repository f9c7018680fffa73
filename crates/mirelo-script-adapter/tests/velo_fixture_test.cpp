/*
 * Pins down the observable behaviour of the fixture interpreter by writing small scripts into a
 * temporary folder, running them and comparing what was printed and which error came back. The
 * tests go through run(), which starts with empty interpreter state, so nothing carries over
 * between two runs. A Ran result keeps the output even when the run failed, which lets a test
 * check how far execution got. Tests compare the separate prints where their boundaries matter and
 * the joined text where only the sequence counts.
 */
#include "velo_fixture.hpp"

#include "mirelo_test.hpp"
#include "velo_demo.hpp"

#include <gtest/gtest.h>

namespace mirelo::script {
namespace {

using mirelo::test::TempDir;
using mirelo::test::write_text;

// The result of one run: the chunks handed to the print callback, in call order, and the error if
// the run failed. Both can be filled, since output made before a failure is kept.
struct Ran {
    std::vector<std::string> prints;
    std::optional<std::string> error;

    std::string output() const {
        std::string all;
        for (const auto& p : prints) {
            all += p;
        }
        return all;
    }
};

// The visited list, variables and functions are locals passed to the interpreter by the call, so a
// second run() in the same test loads its files again instead of treating them as already visited.
Ran run(const std::filesystem::path& file) {
    Ran ran;
    std::vector<std::filesystem::path> visited;
    VeloVariables variables;
    VeloFunctions functions;
    // The callback receives a string_view, so emplace_back copies the text into an owned string
    // that outlives the call.
    const auto done = run_velo_fixture(
        file.string(), [&](std::string_view text) { ran.prints.emplace_back(text); }, visited,
        variables, functions);
    if (!done) {
        ran.error = done.error();
    }
    return ran;
}

TEST(VeloFixture, EmptyFilePrintsNothing) {
    TempDir dir;
    write_text(dir / "empty.velo", "");
    const Ran ran = run(dir / "empty.velo");
    EXPECT_FALSE(ran.error);
    EXPECT_TRUE(ran.prints.empty());
}

TEST(VeloFixture, PrintsLetsAndCalls) {
    TempDir dir;
    // The script mixes a CRLF ending, tabs, an em space (U+2003) and a no-break space (U+00A0)
    // around statements, none of which may change how a line is recognised. The `\\n` inside the
    // "say" line reaches the script as a backslash and an n, and is printed as those two
    // characters.
    write_text(dir / "main.velo", "  // a comment\r\n"
                                  "print(name)\n"
                                  "\tlet name = \"Ada\"\n"
                                  "print( name )\n"
                                  "print(\"Hello, \" + name)\n"
                                  "print(\"say \"hi\" \\n\")\n"
                                  "let quoted = \"\"twice\"\"\n"
                                  "print(quoted)\n"
                                  "let broken\n"
                                  "print(broken)\n"
                                  "print()\n"
                                  "print(\")\n"
                                  "greet()\n"
                                  "missing()\n"
                                  "fn greet() {\n"
                                  "  print(\"in greet\")\n"
                                  "  let name = \"ignored\"\n"
                                  "  other()\n"
                                  "  print(name)\n"
                                  "}\n"
                                  "print(\"done\")\n"
                                  "\xE2\x80\x83print(\"em space trimmed\")\xC2\xA0\n");
    const Ran ran = run(dir / "main.velo");
    // The streamed message is evaluated only when the assertion fails, which is exactly when
    // `error` holds a value to dereference.
    ASSERT_FALSE(ran.error) << *ran.error;
    // print() looks up a bare name and falls back to its text: `name` prints as "name" before the
    // let and as "Ada" after it, and `let broken` without a value defines nothing. An argument not
    // enclosed in quotes, such as `"Hello, " + name`, comes out unchanged because nothing is
    // concatenated, and a lone quote is not a pair to strip. The let inside greet() has no effect,
    // so its last print still gives "Ada", and the call to the undefined missing() is silently
    // skipped.
    const std::vector<std::string> expected = {
        "name\n",
        "Ada\n",
        "\"Hello, \" + name\n",
        "say \"hi\" \\n\n",
        "twice\n",
        "broken\n",
        "\n",
        "\"\n",
        "in greet\n",
        "Ada\n",
        "done\n",
        "em space trimmed\n",
    };
    EXPECT_EQ(ran.prints, expected);
}

TEST(VeloFixture, FunctionsAreParsedBeforeAnythingRuns) {
    TempDir dir;
    // twice() is called above both of its definitions, and the single call runs both bodies in
    // file order. In block(), the first closing brace ends the function even though it belongs to
    // the `if`, so "now top level" prints while the file runs and "inner" only once block() is
    // called.
    write_text(dir / "main.velo", "twice()\n"
                                  "fn twice() {\n"
                                  "  print(\"first body\")\n"
                                  "}\n"
                                  "fn twice() {\n"
                                  "  print(\"second body\")\n"
                                  "}\n"
                                  "fn block() {\n"
                                  "  if x {\n"
                                  "    print(\"inner\")\n"
                                  "  }\n"
                                  "  print(\"now top level\")\n"
                                  "}\n"
                                  "fn a() {\n"
                                  "  print(\"in a\")\n"
                                  "fn b() {\n"
                                  "  print(\"in b\")\n"
                                  "}\n"
                                  "block()\n"
                                  "a()\n"
                                  "b()\n"
                                  "fn main() {\n"
                                  "  print(\"main runs in place\")\n"
                                  "}\n"
                                  "main()\n"
                                  "print(\"end\")");
    const Ran ran = run(dir / "main.velo");
    ASSERT_FALSE(ran.error) << *ran.error;
    const std::vector<std::string> expected = {
        "first body\n", "second body\n", "now top level\n",      "inner\n",
        "in a\n",       "in b\n",        "main runs in place\n", "end\n",
    };
    EXPECT_EQ(ran.prints, expected);
}

TEST(VeloFixture, ImportsRunFirstAndQualifyTheirFunctions) {
    TempDir dir;
    // Imports take effect before the file's own statements, so "main starts" follows the imported
    // output although its print is the first line. Importing lib/greet.velo twice loads it once,
    // while a missing file and a folder are skipped without an error.
    write_text(dir / "main.velo", "print(\"main starts\")\n"
                                  "import \"lib/greet.velo\"\n"
                                  "import lib/greet.velo\n"
                                  "import \"../outside.velo\"\n"
                                  "import nowhere.velo\n"
                                  "import lib\n"
                                  "greet.hello()\n"
                                  "greet.util.shout()\n"
                                  "hello()\n");
    write_text(dir / "lib/greet.velo", "import util.velo\n"
                                       "print(\"greet loaded\")\n"
                                       "fn hello() {\n"
                                       "  print(\"hello from greet\")\n"
                                       "}\n");
    write_text(dir / "lib/util.velo",
               "fn shout() {\n  print(\"SHOUT\")\n}\nprint(\"util loaded\")\n");
    write_text(dir / "outside.velo", "print(\"must not run\")\n");
    const Ran ran = run(dir / "main.velo");
    ASSERT_FALSE(ran.error) << *ran.error;
    // util.velo comes first because greet.velo imports it. Its function is reached through the
    // chain of aliases, greet.util.shout(), and the unqualified hello() prints nothing because the
    // name exists only as greet.hello.
    const std::vector<std::string> expected = {
        "util loaded\n", "greet loaded\n", "main starts\n", "hello from greet\n", "SHOUT\n",
    };
    EXPECT_EQ(ran.prints, expected);
}

TEST(VeloFixture, SecondAliasOfOneFileGetsNothing) {
    TempDir dir;
    write_text(dir / "main.velo", "import one.velo\nimport other.velo\none.f()\nother.f()\nf()\n");
    write_text(dir / "one.velo", "print(\"one loaded\")\nfn f() {\n print(\"f\")\n}\n");
    // The link gives one file two names. Visited files are recognised by what they resolve to, so
    // the second import neither prints "one loaded" again nor defines other.f(), and only one.f()
    // produces an "f".
    std::filesystem::create_symlink("one.velo", dir / "other.velo");
    const Ran ran = run(dir / "main.velo");
    ASSERT_FALSE(ran.error) << *ran.error;
    EXPECT_EQ(ran.output(), "one loaded\nf\n");
}

TEST(VeloFixture, ImportCyclesStop) {
    TempDir dir;
    write_text(dir / "a.velo", "import b.velo\nprint(\"a\")\n");
    write_text(dir / "b.velo", "import a.velo\nprint(\"b\")\n");
    // a.velo counts as visited before its imports are followed, so the import back from b.velo is
    // skipped: b prints first, then a, and the recursion ends.
    const Ran ran = run(dir / "a.velo");
    ASSERT_FALSE(ran.error) << *ran.error;
    EXPECT_EQ(ran.output(), "b\na\n");
}

TEST(VeloFixture, ImportAliasesFollowTheFileStem) {
    TempDir dir;
    // Only the last extension is dropped to form the alias: tools.tar.velo becomes `tools.tar`.
    // The leading dot of .hidden starts no extension, so its alias keeps the whole name, and a
    // file without an extension works too.
    write_text(dir / "main.velo", "import tools.tar.velo\nimport .hidden\nimport plain\n"
                                  "tools.tar.t()\n.hidden.h()\nplain.p()\n");
    write_text(dir / "tools.tar.velo", "fn t() {\nprint(\"t\")\n}\n");
    write_text(dir / ".hidden", "fn h() {\nprint(\"h\")\n}\n");
    write_text(dir / "plain", "fn p() {\nprint(\"p\")\n}\n");
    const Ran ran = run(dir / "main.velo");
    ASSERT_FALSE(ran.error) << *ran.error;
    EXPECT_EQ(ran.output(), "t\nh\np\n");
}

TEST(VeloFixture, UnreadableFilesEndTheRun) {
    TempDir dir;
    const auto missing = (dir / "missing.velo").string();
    Ran ran = run(missing);
    EXPECT_TRUE(ran.prints.empty());
    // A missing entry file is an error, unlike a missing import, which is skipped. Comparing the
    // optional with a string also fails when no error was set.
    EXPECT_EQ(ran.error, "Cannot read '" + missing + "': No such file or directory (os error 2)");

    // The invalid bytes come after a good print, yet nothing is printed: the whole file is checked
    // as UTF-8 before its first statement runs.
    write_text(dir / "bad.velo", "print(\"x\")\n\xFF\xFE\n");
    ran = run(dir / "bad.velo");
    EXPECT_TRUE(ran.prints.empty());
    EXPECT_EQ(ran.error, "Cannot read '" + (dir / "bad.velo").string() +
                             "': stream did not contain valid UTF-8");

    std::filesystem::create_directories(dir / "folder.velo");
    ran = run(dir / "folder.velo");
    EXPECT_EQ(ran.error,
              "Cannot read '" + (dir / "folder.velo").string() + "': Is a directory (os error 21)");

    // An import that exists but cannot be read stops everything after the output so far.
    write_text(dir / "main.velo", "import ok.velo\nimport bad.velo\nprint(\"never\")\n");
    // ok.velo is imported first and has already printed when bad.velo fails, so "ok" stays in the
    // output and main.velo's own print is not reached.
    write_text(dir / "ok.velo", "print(\"ok\")\n");
    ran = run(dir / "main.velo");
    EXPECT_EQ(ran.output(), "ok\n");
    EXPECT_EQ(ran.error, "Cannot read '" + (dir / "bad.velo").string() +
                             "': stream did not contain valid UTF-8");
}

TEST(VeloFixture, RunsTheExampleProject) {
    const Ran ran = run(test::velo_demo_root() / "src/main.velo");
    ASSERT_FALSE(ran.error) << *ran.error;
    EXPECT_EQ(ran.output(), test::kVeloDemoOutput);
}

} // namespace
} // namespace mirelo::script
