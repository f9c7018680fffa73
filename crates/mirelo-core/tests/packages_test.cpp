/*
 * Checks the installed runtimes from disk to listing: package records under the packages folder,
 * the built-in web and Lua entries, and the defaults kept in runtimes.json. The tests put records,
 * raw text or adapter files into the fixture's folders, call the library with the shared runtimes
 * object and layout, and then look at the listing, the error or the files left behind. Listing and
 * lookup depend on the defaults, so several tests change runtimes.json and list again. The later
 * tests cover folder names, changes made by several threads, and the exact wording of parse
 * errors.
 */
#include "mirelo/packages.hpp"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "runtime_fixture.hpp"

namespace fs = std::filesystem;
using mirelo::ErrorKind;
using mirelo::RuntimeStatus;
using mirelo::test::read_text;
using mirelo::test::write_text;

namespace {

class PackagesTest : public mirelo::test::RuntimeFixture {
protected:
    // Shortens the listing to lines such as "python 3.13.2 default", kept in listing order, so a
    // comparison with it checks the order and the default marks together.
    std::vector<std::string> listed() {
        std::vector<std::string> out;
        for (const auto& s : mirelo::list_installed_packages(*runtimes, layout)) {
            out.push_back(s.language_id + " " + s.version + (s.is_default ? " default" : ""));
        }
        return out;
    }
};

using Strings = std::vector<std::string>;

} // namespace

TEST_F(PackagesTest, EmptyDataFolderListsTheBuiltInRuntimes) {
    // The argument is the size of the adapter file in bytes, which the listing has to report as
    // size_bytes.
    const auto lua = put_lua_adapter(7);
    auto list = mirelo::list_installed_packages(*runtimes, layout);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].name, "HTML / Web");
    EXPECT_EQ(list[1].name, "Lua");

    // Pins the key order and the rule that absent values are written as null instead of being left
    // out. A reader of this text can count on the same keys for a built-in runtime.
    EXPECT_EQ(mirelo::serialize_runtime_status(list[0]),
              R"({"language_id":"web","name":"HTML / Web","version":"1.0",)"
              R"("adapter_name":"mirelo-web-preview","adapter_path":"built-in://127.0.0.1",)"
              R"("adapter_args":[],"source":"built-in","status":"installed","size_bytes":0,)"
              R"("size_is_measured":true,"is_default":true,"package_dir":null,"sha256":null,)"
              R"("installed_at":null,"update_available":null,"update_reason":null,)"
              R"("capabilities":{"run_file":true,"run_project":true,"build":false,"repl":false,)"
              R"("format":false,"diagnostics":false}})");
    EXPECT_EQ(list[1].adapter_path, lua.string());
    EXPECT_EQ(list[1].adapter_name, "mirelo-lua-adapter");
    EXPECT_EQ(list[1].version, std::string(mirelo::builtin_lua_version()));
    EXPECT_EQ(list[1].size_bytes, 7u);
    EXPECT_TRUE(list[1].is_default);
    EXPECT_FALSE(list[1].package_dir.has_value());
}

TEST_F(PackagesTest, LuaAdapterIsLookedForInFourPlacesInOrder) {
    // Program folder <tmp>/bin/app: beside it, its "adapters", its parent, the data folder.
    std::optional<fs::path> program_dir = tmp / "bin" / "app";
    const fs::path beside = tmp / "bin" / "app" / "mirelo-lua-adapter";
    const fs::path sub = tmp / "bin" / "app" / "adapters" / "mirelo-lua-adapter";
    const fs::path parent = tmp / "bin" / "mirelo-lua-adapter";
    const fs::path data = layout.adapters / "mirelo-lua-adapter";

    EXPECT_EQ(mirelo::find_adapter_executable(program_dir, layout.adapters, "mirelo-lua-adapter"),
              std::nullopt);
    fs::create_directories(beside); // a folder of that name does not count
    EXPECT_EQ(mirelo::find_adapter_executable(program_dir, layout.adapters, "mirelo-lua-adapter"),
              std::nullopt);
    // Goes from the last place to an earlier one without removing anything, so each new file must
    // win over those already there. The place beside the program is still taken by the folder.
    for (const auto& p : {data, parent, sub}) {
        write_text(p, "x");
        EXPECT_EQ(
            mirelo::find_adapter_executable(program_dir, layout.adapters, "mirelo-lua-adapter"), p);
    }
    // The empty folder has to go first, since a file cannot be written over it.
    fs::remove(beside);
    write_text(beside, "x");
    EXPECT_EQ(mirelo::find_adapter_executable(program_dir, layout.adapters, "mirelo-lua-adapter"),
              beside);

    // Without a known program folder only the data folder is tried.
    program_dir = std::nullopt;
    // The files in the three other places still exist, so this result shows that they are not
    // consulted.
    EXPECT_EQ(mirelo::find_adapter_executable(program_dir, layout.adapters, "mirelo-lua-adapter"),
              data);
}

TEST_F(PackagesTest, WithoutTheLuaAdapterOnlyWebIsListedAndLuaRunsFail) {
    EXPECT_EQ(listed(), (Strings{"web 1.0 default"}));
    // The same call covers built-in and installed runtimes: a language counts as present when the
    // listing has it, and Lua is listed once its adapter file is found.
    auto lua = mirelo::adapter_for_language(*runtimes, layout, "lua");
    ASSERT_FALSE(lua.has_value());
    EXPECT_EQ(lua.error().display(), "Not found: No adapter installed for language 'lua'. "
                                     "Install it from Language Hub first.");
    const std::string release(mirelo::builtin_lua_version());
    auto bad = mirelo::set_runtime_default(*runtimes, layout, "lua", release);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().display(), "Not found: Runtime lua " + release + " is not installed");
    put_lua_adapter();
    // The call that was refused above now passes, with the adapter file as the one difference. The
    // state of the disk is read again and not remembered from the first call.
    EXPECT_TRUE(mirelo::set_runtime_default(*runtimes, layout, "lua", release).has_value());
}

TEST_F(PackagesTest, SortsByNameBytesWithTheDefaultFirstAmongEqualNames) {
    put_lua_adapter();
    put_package(record("python", "Python", "3.12.8"));
    put_package(record("python", "Python", "3.13.2"));
    put_package(record("go", "Go", "1.24.1"));
    put_package(record("cpp", "C / C++", "14.2"));
    put_package(record("velo", "velo", "0.4.2-fixture"));
    auto list = mirelo::list_installed_packages(*runtimes, layout);
    Strings names;
    for (const auto& s : list) {
        names.push_back(s.name);
    }
    // Plain byte order puts capitals before small letters: "Python" starts with 0x50 and "velo"
    // with 0x76. A sort that ignored case would give the same result for this list, but one that
    // put small letters first would not.
    EXPECT_EQ(names, (Strings{"C / C++", "Go", "HTML / Web", "Lua", "Python", "Python", "velo"}));
    for (const auto& s : list) {
        EXPECT_TRUE(s.is_default) << s.language_id << " " << s.version; // no defaults at all
    }

    // With a default, that version comes first among its equals and alone is the default.
    put_runtimes_json(R"({"schema_version": 1, "defaults": {"python": "3.13.2"}})");
    list = mirelo::list_installed_packages(*runtimes, layout);
    // Indexes 4 and 5 are the two Python versions, after C / C++, Go, HTML / Web and Lua. The
    // assertion on the id guards the checks that follow against a shifted list.
    ASSERT_EQ(list[4].language_id, "python");
    EXPECT_EQ(list[4].version, "3.13.2");
    EXPECT_TRUE(list[4].is_default);
    EXPECT_EQ(list[5].version, "3.12.8");
    EXPECT_FALSE(list[5].is_default);
    EXPECT_EQ(list[4].package_dir, (layout.packages / "python" / "3.13.2").string());
    EXPECT_EQ(list[4].sha256, std::string(64, 'a'));
}

TEST_F(PackagesTest, AdapterForLanguagePicksTheDefaultElseTheFirstInListOrder) {
    const auto first = put_package(record("python", "Python", "3.12.8"));
    put_package(record("python", "Python", "3.13.2"));
    // Which of two non-default versions comes first is the listing's discovery order.
    std::string expected_first;
    for (const auto& s : mirelo::list_installed_packages(*runtimes, layout)) {
        if (s.language_id == "python") {
            expected_first = s.version;
            break;
        }
    }
    // The id is trimmed and lowered before the lookup, so what a user typed finds the record
    // stored as "python".
    auto any = mirelo::adapter_for_language(*runtimes, layout, "  Python \t");
    ASSERT_TRUE(any.has_value());
    EXPECT_EQ(any->version, expected_first);
    EXPECT_EQ(any->adapter_args, (Strings{"--runtime", "/usr/bin/python"}));

    // Unicode blanks (no-break space, em space) are trimmed as well.
    EXPECT_EQ(
        mirelo::adapter_for_language(*runtimes, layout, "\xC2\xA0PyTHON\xE2\x80\x83")->version,
        expected_first);

    // The default must be saved under the lowered id. Saved as "PYTHON" it would not match the
    // record, and the next lookup would not be sure to give 3.13.2.
    ASSERT_TRUE(mirelo::set_runtime_default(*runtimes, layout, "PYTHON", "3.13.2").has_value());
    EXPECT_EQ(mirelo::adapter_for_language(*runtimes, layout, "python")->version, "3.13.2");

    // A default naming a version that is not installed marks nothing: the first is used.
    put_runtimes_json(R"({"schema_version": 1, "defaults": {"python": "2.7"}})");
    // This differs from having no default at all, where both versions are marked. An entry for the
    // language exists, so a version is marked just when it equals that entry, and neither equals
    // "2.7".
    auto list = mirelo::list_installed_packages(*runtimes, layout);
    for (const auto& s : list) {
        if (s.language_id == "python") {
            EXPECT_FALSE(s.is_default);
        }
    }
    EXPECT_EQ(mirelo::adapter_for_language(*runtimes, layout, "python")->version, expected_first);

    auto none = mirelo::adapter_for_language(*runtimes, layout, " Rust ");
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error().kind(), ErrorKind::NotFound);
    // The message quotes the id as it was passed in, with capital and blanks, although the search
    // used the cleaned form.
    EXPECT_EQ(none.error().text(),
              "No adapter installed for language ' Rust '. Install it from Language Hub first.");
}

TEST_F(PackagesTest, PackageRecordsThatBreakTheReadingRulesAreSkipped) {
    const std::string good = *mirelo::write_package_record(record("go", "Go", "1.24.1"));
    // These two helpers change the parsed record and write it out again. That works for faults
    // JSON can express; a repeated key, a stray comma or a broken byte would be lost or refused on
    // the way, so those cases cut and join the text itself.
    auto without = [&](const std::string& key) {
        auto j = nlohmann::ordered_json::parse(good);
        j.erase(key);
        return j.dump();
    };
    auto with = [&](const std::string& key, nlohmann::ordered_json value) {
        auto j = nlohmann::ordered_json::parse(good);
        j[key] = std::move(value);
        return j.dump();
    };
    struct Case {
        std::string name;
        std::string text;
        bool listed;
    };
    // The large numbers are the first values that no longer fit: 18446744073709551616 is 2^64 for
    // the size, and 4294967296 is 2^32 for the schema version. The cuts rely on "1234" and
    // "\"Go\"" appearing first as the size and the name, so a change to the fixture's record can
    // break them.
    const std::vector<Case> cases = {
        {"extra-key", with("colour", "blue"), true},
        {"no-args", without("adapter_args"), true},
        {"no-sha", without("sha256"), false},
        {"trailing-comma", good.substr(0, good.size() - 1) + ",}", false},
        {"repeated-key", good.substr(0, good.size() - 1) + ",\"name\":\"Go\"}", false},
        {"text-after", good + " x", false},
        {"negative-size", with("size_bytes", -1), false},
        {"fraction-size", with("size_bytes", 1.5), false},
        {"size-too-large",
         good.substr(0, good.find("1234")) + "18446744073709551616" +
             good.substr(good.find("1234") + 4),
         false},
        {"schema-too-large", with("schema_version", 4294967296ull), false},
        {"null-name", with("name", nullptr), false},
        {"bad-capability", with("capabilities", {{"run_file", "yes"}}), false},
        {"not-utf8",
         good.substr(0, good.find("\"Go\"")) + "\"G\xff\"" + good.substr(good.find("\"Go\"") + 4),
         false},
        {"bom", "\xEF\xBB\xBF" + good, false},
    };
    for (const auto& c : cases) {
        // The case name becomes the language folder, which is how the result is traced back to the
        // case: the records made from good share the id "go".
        put_package_text(c.name, "1", c.text);
    }
    // The array form of the twelve values is read too.
    put_package_text("array", "1",
                     R"([1,"array","Array","1","a","/a",[],"path",0,"","0",{"run_file":true}])");
    // Six values instead of twelve: the array form has no optional places at the end that would
    // make this record complete.
    put_package_text("array-short", "1", R"([1,"short","Short","1","a","/a"])");
    // Three things that are not records: a version folder without a file, a folder called
    // package.json, and a plain file where a language folder is expected. The listing has to pass
    // over them without failing as a whole.
    fs::create_directories(layout.packages / "no-record" / "1");
    fs::create_directories(layout.packages / "folder-record" / "1" / "package.json");
    write_text(layout.packages / "stray-file", "not a folder");

    std::vector<std::string> names;
    for (const auto& s : mirelo::list_installed_packages(*runtimes, layout)) {
        // package_dir ends in <folder>/1, so its parent's name is the case name. The built-in web
        // entry has no package_dir and goes by its id.
        names.push_back(s.package_dir ? fs::path(*s.package_dir).parent_path().filename().string()
                                      : s.language_id);
    }
    // Equal display names leave the order to the folder scan, so the names are sorted before they
    // are compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (Strings{"array", "extra-key", "no-args", "web"}));

    // The listing drops a bad record silently, so the parser is asked directly: a missing
    // adapter_args reads as an empty list, while a missing sha256 is an error that names the
    // field.
    auto no_args = mirelo::parse_package_record(without("adapter_args"));
    ASSERT_TRUE(no_args.has_value());
    EXPECT_TRUE(no_args->adapter_args.empty());
    auto missing = mirelo::parse_package_record(without("sha256"));
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind(), ErrorKind::Json);
    EXPECT_NE(missing.error().text().find("sha256"), std::string::npos) << missing.error().text();
}

TEST_F(PackagesTest, RecordsAreListedUnderTheirOwnLanguageId) {
    auto r = record("python", "Python", "3.13.2");
    // The folder says "snake" and the record inside says "python"; the listing goes by the record.
    put_package_text("snake", "3.13.2", *mirelo::write_package_record(r));
    EXPECT_EQ(listed(), (Strings{"web 1.0 default", "python 3.13.2 default"}));
    // Removal goes by the folder that the id and version lead to, packages/python/3.13.2, and that
    // does not exist. The package stays listed and its own folder must be left alone.
    auto gone = mirelo::uninstall_package(*runtimes, layout, "python", "3.13.2");
    ASSERT_FALSE(gone.has_value());
    EXPECT_EQ(gone.error().display(), "Not found: Installed package not found: python 3.13.2");
    EXPECT_TRUE(fs::exists(layout.packages / "snake" / "3.13.2" / "package.json"));
}

TEST_F(PackagesTest, PackageRecordIsWrittenInTheIndentedLayout) {
    auto r = record("python", "Python", "3.13.2");
    // Its backslashes come out doubled in the file, as JSON strings require.
    r.adapter_path = R"(C:\Mirelo\mirelo-script-adapter.exe)";
    EXPECT_EQ(*mirelo::write_package_record(r), R"({
  "schema_version": 1,
  "language_id": "python",
  "name": "Python",
  "version": "3.13.2",
  "adapter_name": "mirelo-script-adapter",
  "adapter_path": "C:\\Mirelo\\mirelo-script-adapter.exe",
  "adapter_args": [
    "--runtime",
    "/usr/bin/python"
  ],
  "source": "path",
  "size_bytes": 1234,
  "sha256": ")" + std::string(64, 'a') + R"(",
  "installed_at": "1767225600",
  "capabilities": {
    "run_file": true,
    "run_project": true,
    "build": false,
    "repl": false,
    "format": false,
    "diagnostics": false
  }
})");
    r.adapter_args.clear();
    // An empty list stays on one line, unlike the filled one above.
    EXPECT_NE(mirelo::write_package_record(r)->find("\"adapter_args\": [],\n"), std::string::npos);
    auto back = mirelo::parse_package_record(*mirelo::write_package_record(r));
    ASSERT_TRUE(back.has_value());
    // Compares the whole record, so a field that is written but not read back, or the other way
    // round, shows up here.
    EXPECT_EQ(*back, r);

    // C3 starts a two-byte character and nothing follows it, so the name is not valid UTF-8.
    // Writing must fail instead of producing a file that the reader would refuse.
    r.name = "Py\xC3";
    auto bad = mirelo::write_package_record(r);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().kind(), ErrorKind::Json);
}

TEST_F(PackagesTest, RuntimeConfigFallsBackToTheDefaultAndIsWrittenIndented) {
    using mirelo::RuntimeConfig;
    // No file exists yet, and loading still gives a usable config and no error.
    EXPECT_EQ(mirelo::load_runtime_config(layout), RuntimeConfig{});
    for (const char* text :
         {R"({"defaults": {"go": "1.24.1"}})", R"({"schema_version": 1, "defaults": {"go": 1}})",
          R"({"schema_version": 1, "defaults": null})",
          R"({"schema_version": 1, "defaults": {"go": "1", "go": "2"}})",
          R"({"schema_version": 1} {})", "\xEF\xBB\xBF{\"schema_version\": 1}", "[1, {}]"}) {
        // One fault per text: no schema_version, a number as version, null defaults, a repeated
        // language, text after the object, a byte order mark, and the array form. Package records
        // accept an array; this config does not.
        put_runtimes_json(text);
        EXPECT_EQ(mirelo::load_runtime_config(layout), RuntimeConfig{}) << text;
    }
    put_runtimes_json(R"({"schema_version": 7, "extra": [1], "defaults": {"go": "1.24.1"}} )");
    // The schema number is kept as read and not compared with 1. The unknown key and the blank
    // after the object do no harm either.
    EXPECT_EQ(mirelo::load_runtime_config(layout),
              (RuntimeConfig{.schema_version = 7, .defaults = {{"go", "1.24.1"}}}));

    // A file without schema_version is as good as none: the next save starts afresh.
    put_runtimes_json(R"({"defaults": {"python": "3.13.2"}})");
    // A default can be set for an installed version only, so the package has to be there before
    // the call.
    put_package(record("go", "Go", "1.24.1"));
    ASSERT_TRUE(mirelo::set_runtime_default(*runtimes, layout, "go", "1.24.1").has_value());
    EXPECT_EQ(read_text(layout.config / "runtimes.json"), R"({
  "schema_version": 1,
  "defaults": {
    "go": "1.24.1"
  }
})");
    ASSERT_TRUE(mirelo::save_runtime_config(*runtimes, layout, RuntimeConfig{}).has_value());
    // An empty map is written as {} on the same line, and the file ends without a line break.
    EXPECT_EQ(read_text(layout.config / "runtimes.json"),
              "{\n  \"schema_version\": 1,\n  \"defaults\": {}\n}");
}

TEST_F(PackagesTest, SetRuntimeDefaultChecksTheVersionExactly) {
    put_package(record("go", "Go", "1.24.1"));
    // The id is lowered, as the message shows, but "1.24" does not match "1.24.1" as a prefix. The
    // refusal comes before anything is saved, so no config file may appear.
    auto bad = mirelo::set_runtime_default(*runtimes, layout, "Go", "1.24");
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().display(), "Not found: Runtime go 1.24 is not installed");
    EXPECT_FALSE(fs::exists(layout.config / "runtimes.json"));

    ASSERT_TRUE(mirelo::set_runtime_default(*runtimes, layout, "web", "1.0").has_value());
    ASSERT_TRUE(mirelo::set_runtime_default(*runtimes, layout, " GO ", "1.24.1").has_value());
    // The second call has to keep the entry of the first: the file is read, changed and written
    // back, not replaced by the new entry alone.
    EXPECT_EQ(mirelo::load_runtime_config(layout).defaults,
              (std::map<std::string, std::string>{{"go", "1.24.1"}, {"web", "1.0"}}));
}

TEST_F(PackagesTest, UninstallRemovesTheFolderAndOnlyItsOwnDefault) {
    const auto old_dir = put_package(record("python", "Python", "3.12.8"));
    const auto new_dir = put_package(record("python", "Python", "3.13.2"));
    ASSERT_TRUE(mirelo::set_runtime_default(*runtimes, layout, "python", "3.13.2").has_value());

    // 3.12.8 is not the default, so its removal must leave the entry for 3.13.2 in place.
    ASSERT_TRUE(mirelo::uninstall_package(*runtimes, layout, "python", "3.12.8").has_value());
    EXPECT_FALSE(fs::exists(old_dir));
    EXPECT_EQ(mirelo::load_runtime_config(layout).defaults.at("python"), "3.13.2");

    // Now the default itself goes, and its entry with it. An entry left behind would name a
    // version that is no longer installed.
    ASSERT_TRUE(mirelo::uninstall_package(*runtimes, layout, "Python", "3.13.2").has_value());
    EXPECT_FALSE(fs::exists(new_dir));
    EXPECT_TRUE(mirelo::load_runtime_config(layout).defaults.empty());
    EXPECT_TRUE(fs::exists(layout.packages / "python")); // the language folder stays
}

TEST_F(PackagesTest, UninstallRefusesBuiltInsAndNamesThatLeaveTheirFolder) {
    // The refusal depends on the id alone: web is listed as version 1.0, yet "Web" with "5.4" gets
    // this message and not the one for an unknown version. Case and blanks around the id do not
    // get round the rule.
    for (const char* id : {" LUA ", "lua", "Web"}) {
        auto r = mirelo::uninstall_package(*runtimes, layout, id, "5.4");
        ASSERT_FALSE(r.has_value()) << id;
        EXPECT_EQ(r.error().display(), "Adapter error: Built-in runtimes cannot be uninstalled.");
    }
    // Folders a bad name could reach: the language folder, the packages folder, a sibling.
    put_package(record("python", "Python", "3.13.2"));
    // Files that a removal reaching too far would take with it; the checks after the loop look for
    // them.
    write_text(layout.root / "precious", "keep");
    write_text(layout.packages / "python" / "keep", "keep");
    struct Case {
        std::string id;
        std::string version;
    };
    // An empty version would lead to packages/python itself, ".." to the packages folder, and the
    // id ".." out of it. The string with a null byte is built with its length, 7, because a plain
    // literal would end at the null and become the valid id "python".
    const std::vector<Case> cases = {
        {"python", ""},          {"python", ".."}, {"python", "."},
        {"..", "python"},        {".", "python"},  {"py/thon", "3.13.2"},
        {"py\\thon", "3.13.2"},  {"c:", "3.13.2"}, {std::string("python\0", 7), "3.13.2"},
        {"python", "3.13.2/.."}, {"", "3.13.2"},
    };
    for (const auto& c : cases) {
        auto r = mirelo::uninstall_package(*runtimes, layout, c.id, c.version);
        ASSERT_FALSE(r.has_value()) << c.id << " " << c.version;
        // A refused name gives the same kind of error as a package that is not installed, so
        // callers have one case to handle.
        EXPECT_EQ(r.error().kind(), ErrorKind::NotFound);
    }
    // "3.13.2/.." becomes "3.13.2_.." (no such folder), so nothing was removed.
    EXPECT_TRUE(fs::exists(layout.packages / "python" / "3.13.2" / "package.json"));
    EXPECT_TRUE(fs::exists(layout.packages / "python" / "keep"));
    EXPECT_TRUE(fs::exists(layout.root / "precious"));
    auto r = mirelo::uninstall_package(*runtimes, layout, "python", "3.12");
    EXPECT_EQ(r.error().display(), "Not found: Installed package not found: python 3.12");
}

TEST(SafeDirNameTest, KeepsAsciiLettersDigitsHyphenAndDot) {
    // Characters outside the set become "_", so different names can share a folder: "a+b" and
    // "a_b" both give "a_b". Dots are kept, which lets ".." through unchanged; code that builds
    // paths from the result has to deal with that name itself.
    const std::pair<const char*, const char*> cases[] = {
        {"3.13.2", "3.13.2"},
        {"0.4.2-fixture", "0.4.2-fixture"},
        {"1.0 rc/1", "1.0_rc_1"},
        {"a+b\\c:d_e", "a_b_c_d_e"},
        {"caf\xC3\xA9", "caf_"},                // one "_" per character, not per byte
        {"\xE2\x82\xAC\xF0\x9F\x98\x80", "__"}, // three- and four-byte characters
        {"", ""},
        {"..", ".."},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(mirelo::safe_dir_name(in), out) << in;
    }
}

TEST_F(PackagesTest, ConcurrentDefaultChangesLoseNothing) {
    // Every thread changes its own language's default; the file must end with all of them.
    constexpr int kThreads = 8;
    // The rounds make the threads' changes overlap many times, 200 in all, so a lost update has a
    // real chance to show.
    constexpr int kRounds = 25;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop goes on changing it while the threads run; the
        // rest is shared by reference and outlives them thanks to the joins below.
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                // Reading, changing and writing must happen as one step. If two threads read the
                // same file and then both wrote, the later write would drop the other's entry.
                auto r =
                    mirelo::change_runtime_config(*runtimes, layout, [&](mirelo::RuntimeConfig& c) {
                        c.defaults["lang" + std::to_string(t)] = std::to_string(round);
                        return true;
                    });
                // Within a thread a failed ASSERT leaves just this lambda, so the other threads
                // finish and are still joined.
                ASSERT_TRUE(r.has_value()) << r.error().display();
            }
        });
    }
    // The file is read after the last join, when no write can be under way.
    for (auto& th : threads) {
        th.join();
    }
    const auto config = mirelo::load_runtime_config(layout);
    ASSERT_EQ(config.defaults.size(), static_cast<std::size_t>(kThreads));
    for (int t = 0; t < kThreads; ++t) {
        // A thread's rounds run in order, so its last value is 24. A smaller number would mean
        // that an older state was written over a newer one.
        EXPECT_EQ(config.defaults.at("lang" + std::to_string(t)), std::to_string(kRounds - 1));
    }
}

TEST_F(PackagesTest, RecordRefusalsSayWhatAndWhere) {
    struct Case {
        std::string text;
        std::string message;
    };
    // A value of the wrong type is reported without the value, while a number out of range is
    // quoted: -1 is not unsigned, and 4294967296 is unsigned but too large for 32 bits. A bad
    // entry inside defaults is reported at the field defaults, not at the language.
    const std::vector<Case> config_cases = {
        {"[1]", "invalid type: array, expected struct RuntimeConfig"},
        {"{}", "missing field `schema_version`"},
        {R"({"schema_version":"1"})",
         "invalid type: string, expected an unsigned integer at field `schema_version`"},
        {R"({"schema_version":null})",
         "invalid type: null, expected an unsigned integer at field `schema_version`"},
        {R"({"schema_version":1.5})", "invalid type: floating point number, expected an "
                                      "unsigned integer at field `schema_version`"},
        {R"({"schema_version":-1})",
         "invalid value: integer `-1`, expected an unsigned integer at field `schema_version`"},
        {R"({"schema_version":4294967296})",
         "invalid value: integer `4294967296`, expected u32 at field `schema_version`"},
        {R"({"schema_version":1,"defaults":[]})",
         "invalid type: array, expected a map at field `defaults`"},
        {R"({"schema_version":1,"defaults":{"go":1}})",
         "invalid type: number, expected a string at field `defaults`"},
    };
    for (const auto& c : config_cases) {
        auto read = mirelo::parse_runtime_config(c.text);
        ASSERT_FALSE(read.has_value()) << c.text;
        // Compares text(), which leaves out the prefix for the kind of error that display() puts
        // in front.
        EXPECT_EQ(read.error().text(), c.message) << c.text;
    }

    const std::string good = *mirelo::write_package_record(record("go", "Go", "1.24.1"));
    auto with = [&](const std::string& key, nlohmann::ordered_json value) {
        auto j = nlohmann::ordered_json::parse(good);
        j[key] = std::move(value);
        return j.dump();
    };
    // The braces around "a" and 1 make a JSON array, so the fault lies in its second item, and the
    // message names the field as a whole. In the last case -1 stands ninth, where the array form
    // has the size; values there have no names, so the message ends without a field.
    const std::vector<Case> record_cases = {
        {with("name", true), "invalid type: boolean, expected a string at field `name`"},
        {with("name", 7), "invalid type: number, expected a string at field `name`"},
        {with("adapter_args", "x"),
         "invalid type: string, expected a sequence at field `adapter_args`"},
        {with("adapter_args", {"a", 1}),
         "invalid type: number, expected a string at field `adapter_args`"},
        {with("adapter_args", nullptr),
         "invalid type: null, expected a sequence at field `adapter_args`"},
        {"[1,2]", "invalid length 2, expected struct PackageRecord with 12 elements"},
        {R"([1,"go","Go","1","a","/a",[],"path",-1,"","0",{}])",
         "invalid value: integer `-1`, expected an unsigned integer"},
    };
    for (const auto& c : record_cases) {
        auto read = mirelo::parse_package_record(c.text);
        // ASSERT stops the test here, because error() on the next line needs a result that holds
        // an error.
        ASSERT_FALSE(read.has_value()) << c.text;
        EXPECT_EQ(read.error().text(), c.message) << c.text;
    }
}
