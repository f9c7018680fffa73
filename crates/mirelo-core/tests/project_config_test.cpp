#include "mirelo/project.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>

#include "mirelo_test.hpp"

namespace fs = std::filesystem;
using mirelo::ErrorKind;
using mirelo::ProjectConfig;
using mirelo::test::read_text;
using mirelo::test::TempDir;
using mirelo::test::write_text;

namespace {

void write_settings(const TempDir& dir, const std::string& toml) {
    write_text(dir / ".mirelo" / "project.toml", toml);
}

ProjectConfig load(const TempDir& dir) {
    auto r = mirelo::load_project_config(dir.path());
    if (!r) {
        throw std::runtime_error(r.error().display());
    }
    if (!*r) {
        throw std::runtime_error("no settings");
    }
    return **r;
}

std::string load_error(const TempDir& dir) {
    auto r = mirelo::load_project_config(dir.path());
    if (r) {
        return "loaded";
    }
    return r.error().display();
}

} // namespace

TEST(ProjectConfigTest, NoSettingsFileIsAbsent) {
    TempDir dir;
    for (const fs::path& root : {dir.path(), dir / "missing"}) {
        auto r = mirelo::load_project_config(root);
        ASSERT_TRUE(r.has_value());
        EXPECT_FALSE(r->has_value());
    }
    fs::create_directories(dir / ".mirelo" / "project.toml"); // a folder by that name
    auto r = mirelo::load_project_config(dir.path());
    ASSERT_TRUE(r.has_value());
    EXPECT_FALSE(r->has_value());
    EXPECT_EQ(mirelo::project_config_to_json(std::nullopt), "null");
}

TEST(ProjectConfigTest, FullRoundTripInTheWrittenLayout) {
    TempDir dir;
    ProjectConfig c;
    c.schema_version = 1;
    c.name = "Hello \"world\"";
    c.language = "python";
    c.runtime = "3.12";
    c.run.target = "project";
    c.run.entry = "src\\main.py";
    c.run.working_directory = ".";
    c.run.arguments = {"--verbose", "tab\there"};

    auto path = mirelo::save_project_config(dir / "new-project", c);
    ASSERT_TRUE(path.has_value()) << path.error().display();
    EXPECT_EQ(*path, dir / "new-project" / ".mirelo" / "project.toml");
    EXPECT_EQ(read_text(*path), "schema_version = 1\n"
                                "name = \"Hello \\\"world\\\"\"\n"
                                "language = \"python\"\n"
                                "runtime = \"3.12\"\n"
                                "\n"
                                "[run]\n"
                                "target = \"project\"\n"
                                "entry = \"src\\\\main.py\"\n"
                                "working_directory = \".\"\n"
                                "arguments = [\n"
                                "    \"--verbose\",\n"
                                "    \"tab\\there\",\n"
                                "]\n");

    auto back = mirelo::load_project_config(dir / "new-project");
    ASSERT_TRUE(back.has_value()) << back.error().display();
    ASSERT_TRUE(back->has_value());
    EXPECT_EQ(mirelo::project_config_to_json(*back), mirelo::project_config_to_json(c));
    EXPECT_EQ(
        mirelo::project_config_to_json(c),
        R"({"schema_version":1,"name":"Hello \"world\"","language":"python","runtime":"3.12",)"
        R"("run":{"target":"project","entry":"src\\main.py","working_directory":".",)"
        R"("arguments":["--verbose","tab\there"]}})");
}

TEST(ProjectConfigTest, ArgumentListLayoutByLength) {
    ProjectConfig c{7, "n", "lua", std::nullopt, {"file", std::nullopt, ".", {}}};
    EXPECT_EQ(*mirelo::render_project_config(c),
              "schema_version = 7\nname = \"n\"\nlanguage = \"lua\"\n"
              "\n[run]\ntarget = \"file\"\nworking_directory = \".\"\n"
              "arguments = []\n");
    c.run.arguments = {"one"};
    EXPECT_TRUE(mirelo::render_project_config(c)->ends_with("\narguments = [\"one\"]\n"));
    c.name = "bad\xFF";
    auto bad = mirelo::render_project_config(c);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().kind(), ErrorKind::TomlSer);
}

TEST(ProjectConfigTest, MissingRunIsTheEmptyRecordAndAnEmptyRunTableTakesDefaults) {
    TempDir dir;
    write_settings(dir, "schema_version = 0\nname = \"p\"\nlanguage = \"lua\"\n");
    auto bare = load(dir);
    EXPECT_EQ(bare.schema_version, 0u);
    EXPECT_EQ(mirelo::project_config_to_json(bare),
              R"({"schema_version":0,"name":"p","language":"lua","runtime":null,)"
              R"("run":{"target":"","entry":null,"working_directory":"","arguments":[]}})");
    ASSERT_TRUE(mirelo::save_project_config(dir.path(), bare).has_value());
    EXPECT_EQ(read_text(dir / ".mirelo" / "project.toml"),
              "schema_version = 0\nname = \"p\"\nlanguage = \"lua\"\n\n[run]\ntarget = \"\"\n"
              "working_directory = \"\"\narguments = []\n");

    write_settings(dir, "schema_version = 7\nname = \"p\"\nlanguage = \"lua\"\n[run]\n");
    auto empty_run = load(dir);
    EXPECT_EQ(empty_run.run.target, "file");
    EXPECT_EQ(empty_run.run.working_directory, ".");
    EXPECT_FALSE(empty_run.run.entry.has_value());
    EXPECT_TRUE(empty_run.run.arguments.empty());

    write_settings(dir, "schema_version = 4294967295\nname = \"p\"\nlanguage = \"lua\"\n"
                        "extra = 1\nrun = { entry = \"main.lua\", Target = \"x\" }\n");
    auto inline_run = load(dir);
    EXPECT_EQ(inline_run.schema_version, 4294967295u);
    EXPECT_EQ(inline_run.run.entry, "main.lua");
    EXPECT_EQ(inline_run.run.target, "file");
}

TEST(ProjectConfigTest, RefusalsAreTomlErrorsWithTheirPosition) {
    TempDir dir;
    struct Case {
        std::string toml;
        std::string text;
    };
    const std::string tail = "name = \"p\"\nlanguage = \"lua\"\n";
    for (const auto& c : {
             Case{"schema_version = -1\n" + tail,
                  "TOML parse error: invalid value for `schema_version`: "
                  "expected an integer from 0 to 4294967295 at line 1, column 18"},
             Case{"schema_version = 4294967296\n" + tail,
                  "TOML parse error: invalid value for "
                  "`schema_version`: expected an integer from 0 to "
                  "4294967295 at line 1, column 18"},
             Case{"schema_version = 1.5\n" + tail,
                  "TOML parse error: invalid type for `schema_version`: "
                  "expected an integer at line 1, column 18"},
             Case{tail, "TOML parse error: missing field `schema_version` at line 1, column 1"},
             Case{"schema_version = 1\nName = \"p\"\nlanguage = \"lua\"\n",
                  "TOML parse error: missing field `name` at line 1, column 1"},
             Case{"schema_version = 1\nname = 3\nlanguage = \"lua\"\n",
                  "TOML parse error: invalid type for `name`: expected a string at line 2, column "
                  "8"},
             Case{"schema_version = 1\n" + tail + "[run]\narguments = [\"a\", 2]\n",
                  "TOML parse error: invalid type for `arguments`: expected an array of strings at "
                  "line 5, column 13"},
             Case{"schema_version = 1\n" + tail + "run = \"x\"\n",
                  "TOML parse error: invalid type for `run`: expected a table at line 4, column 7"},
         }) {
        write_settings(dir, c.toml);
        EXPECT_EQ(load_error(dir), c.text) << c.toml;
    }

    write_settings(dir, "schema_version = 1\nname = \"p\"\nname = \"q\"\nlanguage = \"lua\"\n");
    auto duplicate = mirelo::load_project_config(dir.path());
    ASSERT_FALSE(duplicate.has_value());
    EXPECT_EQ(duplicate.error().kind(), ErrorKind::TomlDe);
    EXPECT_NE(duplicate.error().text().find("line 3"), std::string::npos)
        << duplicate.error().text();

    write_settings(dir, "schema_version = 1\nname = \"caf\xE9\"\nlanguage = \"lua\"\n");
    EXPECT_EQ(load_error(dir), "I/O error: stream did not contain valid UTF-8");
}

TEST(ProjectConfigTest, SaveReplacesTheWholeFileAtomically) {
    TempDir dir;
    write_settings(
        dir, "# a comment\nschema_version = 1\nname = \"old\"\nlanguage = \"lua\"\nextra = 1\n");
    ProjectConfig c{2, "new", "lua", std::nullopt, {"file", std::nullopt, ".", {}}};
    ASSERT_TRUE(mirelo::save_project_config(dir.path(), c).has_value());
    EXPECT_EQ(load(dir).name, "new");
    EXPECT_EQ(read_text(dir / ".mirelo" / "project.toml").find("extra"), std::string::npos);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / ".mirelo"), fs::directory_iterator()), 1);

    write_text(dir / "blocked", "a file where the project folder should be");
    auto r = mirelo::save_project_config(dir / "blocked", c);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), ErrorKind::Io);
}

TEST(ProjectConfigArgTest, ReadsThePagesJsonByTheSameRules) {
    auto parse = [](const char* text) {
        return mirelo::parse_project_config_arg(nlohmann::json::parse(text));
    };
    auto full = parse(R"({"schema_version":3,"name":"p","language":"lua","runtime":null,)"
                      R"("run":{"entry":null,"arguments":["a"]},"unknown":true})");
    ASSERT_TRUE(full.has_value()) << full.error();
    EXPECT_EQ(full->schema_version, 3u);
    EXPECT_FALSE(full->runtime.has_value());
    EXPECT_FALSE(full->run.entry.has_value());
    EXPECT_EQ(full->run.target, "file");
    EXPECT_EQ(full->run.working_directory, ".");
    EXPECT_EQ(full->run.arguments, std::vector<std::string>{"a"});

    auto no_run = parse(R"({"schema_version":3,"name":"p","language":"lua"})");
    ASSERT_TRUE(no_run.has_value());
    EXPECT_EQ(no_run->run.target, "");

    auto ordered = mirelo::parse_project_config_arg(
        nlohmann::ordered_json::parse(R"({"schema_version":0,"name":"p","language":"lua"})"));
    ASSERT_TRUE(ordered.has_value());

    struct Case {
        const char* json;
        const char* error;
    };
    for (auto c : {
             Case{R"({"schema_version":1.5,"name":"p","language":"lua"})",
                  "invalid type for `schema_version`: expected an integer"},
             Case{R"({"schema_version":-1,"name":"p","language":"lua"})",
                  "invalid value for `schema_version`: expected an integer from 0 to 4294967295"},
             Case{R"({"schema_version":4294967296,"name":"p","language":"lua"})",
                  "invalid value for `schema_version`: expected an integer from 0 to 4294967295"},
             Case{R"({"schema_version":18446744073709551615,"name":"p","language":"lua"})",
                  "invalid value for `schema_version`: expected an integer from 0 to 4294967295"},
             Case{R"({"name":"p","language":"lua"})", "missing field `schema_version`"},
             Case{R"({"schema_version":1,"language":"lua"})", "missing field `name`"},
             Case{R"({"schema_version":1,"name":"p"})", "missing field `language`"},
             Case{R"({"schema_version":1,"name":"p","language":"lua","run":null})",
                  "invalid type for `run`: expected an object"},
             Case{R"({"schema_version":1,"name":"p","language":"lua","run":{"arguments":null}})",
                  "invalid type for `arguments`: expected an array of strings"},
             Case{R"([1,"p","lua"])", "invalid type: expected a settings object"},
         }) {
        auto r = parse(c.json);
        ASSERT_FALSE(r.has_value()) << c.json;
        EXPECT_EQ(r.error(), c.error) << c.json;
    }
}
