/*
 * Checks the language catalog from its JSON text to the list with installed status. The built-in
 * text is parsed once and shared by the tests; a registry catalog file may replace it as a whole,
 * and a file with a flaw makes the list fall back to the built-in one. Fixture tests put packages,
 * a Lua adapter and registry files on disk, then ask for the list again, since each list is a
 * snapshot of the moment it was made. Other tests cover the status rules and the lookup of a
 * language by file extension, which need no files.
 */
#include "mirelo/catalog.hpp"

#include <gtest/gtest.h>

#include "mirelo/core.hpp"
#include "runtime_fixture.hpp"

namespace fs = std::filesystem;
using mirelo::CatalogEntry;
using mirelo::LanguageEntry;
using mirelo::test::write_text;
using Strings = std::vector<std::string>;

namespace {

// Parsed on the first call and kept for the whole run, so references into the list stay valid
// across tests. If parsing fails, the failure is recorded and the list is empty.
const std::vector<CatalogEntry>& builtin() {
    static const std::vector<CatalogEntry> entries = [] {
        auto parsed = mirelo::parse_catalog_json(mirelo::builtin_catalog_json());
        EXPECT_TRUE(parsed.has_value()) << parsed.error().display();
        return parsed.value_or(std::vector<CatalogEntry>{});
    }();
    return entries;
}

Strings ids(const std::vector<LanguageEntry>& list) {
    Strings out;
    for (const auto& l : list) {
        out.push_back(l.entry.id);
    }
    return out;
}

// The order is part of what is tested: lists are compared with this one element by element, and
// other tests pick entries by position.
const Strings kBuiltinIds = {"lua", "web",  "python", "javascript", "typescript", "cpp",   "rust",
                             "go",  "java", "csharp", "php",        "ruby",       "shell", "velo"};

// One complete registry entry, as compact JSON text, with `extra` members added.
std::string registry_entry(const std::string& extra = "") {
    // The extra text lands right before the closing brace, so it must begin with a comma. It may
    // repeat a key that is already there, which is how the duplicate key case is made.
    return R"({"id":"zig","name":"Zig","description":"d","version":"0.14","source":"community",)"
           R"("maintainer":"m","license":"MIT","homepage":"https://ziglang.org/",)"
           R"("extensions":["zig"],"categories":["systems"],"platforms":["linux"],)"
           R"("protocol":"mirelo-language/1","notes":"n","capabilities":{"run_file":true})" +
           extra + "}";
}

class CatalogTest : public mirelo::test::RuntimeFixture {
protected:
    // Builds the list anew from the disk and the recorded defaults, so a test has to call it again
    // after changing either.
    std::vector<LanguageEntry> languages(const mirelo::UpdateReasons& reasons = {}) {
        return mirelo::catalog_with_installed_status(*runtimes, layout, builtin(), reasons);
    }
    // The reference points into the given list and lasts no longer than that. With a temporary
    // list, as in language(languages(), "python"), it may be used only within the same expression.
    // An unknown id throws, which fails the test.
    const LanguageEntry& language(const std::vector<LanguageEntry>& list, const std::string& id) {
        for (const auto& l : list) {
            if (l.entry.id == id) {
                return l;
            }
        }
        throw std::runtime_error("no language " + id);
    }
    // Overwrites the catalog of an earlier call, so cases can follow each other in one test.
    void put_registry_catalog(const std::string& text) {
        write_text(layout.registry / "catalog.json", text);
    }
};

} // namespace

TEST(BuiltinCatalogTest, ParsesToTheFourteenLanguagesInOrder) {
    const auto& entries = builtin();
    Strings got;
    for (const auto& e : entries) {
        got.push_back(e.id);
        EXPECT_EQ(e.platforms, (Strings{"windows", "linux", "macos"})) << e.id;
        EXPECT_EQ(e.protocol, "mirelo-language/1") << e.id;
        EXPECT_TRUE(e.capabilities.run_file) << e.id;
        EXPECT_FALSE(e.capabilities.repl || e.capabilities.format || e.capabilities.diagnostics);
        EXPECT_FALSE(e.available_versions.empty()) << e.id;
        for (const auto& v : e.available_versions) {
            // The velo entry is left out because its release address need not be an https one; its
            // homepage is empty as well.
            if (e.id != "velo") {
                // rfind with position 0 can match only at the start, so this is a prefix test.
                EXPECT_EQ(v.release_url.rfind("https://", 0), 0u) << e.id << " " << v.version;
            }
            // Only Python, JavaScript and Go versions can be downloaded.
            const bool downloadable = e.id == "python" || e.id == "javascript" || e.id == "go";
            EXPECT_EQ(v.archive_url_win_x64.has_value(), downloadable) << e.id << " " << v.version;
            if (v.archive_url_win_x64) {
                EXPECT_EQ(v.archive_url_win_x64->rfind("https://", 0), 0u);
            }
            // Node.js and Go publish Linux archives; the embeddable Python is Windows only.
            const bool linux_archive = e.id == "javascript" || e.id == "go";
            EXPECT_EQ(v.archive_url_linux_x64.has_value(), linux_archive)
                << e.id << " " << v.version;
            EXPECT_EQ(v.runtime_rel_exe_linux.has_value(), linux_archive)
                << e.id << " " << v.version;
        }
    }
    EXPECT_EQ(got, kBuiltinIds);

    // Positions follow kBuiltinIds: 2 is python, 3 javascript, 4 typescript, 5 cpp, 7 go and 13
    // velo.
    const auto& python = entries[2];
    EXPECT_EQ(python.available_versions[0].version, "3.13.2");
    EXPECT_EQ(python.available_versions[0].archive_url_win_x64,
              "https://www.python.org/ftp/python/3.13.2/python-3.13.2-embed-amd64.zip");
    EXPECT_EQ(python.available_versions[0].runtime_rel_exe_win, "python.exe");
    EXPECT_EQ(entries[7].available_versions[0].runtime_rel_exe_win, "go/bin/go.exe");
    EXPECT_EQ(entries[7].available_versions[0].archive_url_linux_x64,
              "https://go.dev/dl/go1.24.1.linux-amd64.tar.gz");
    EXPECT_EQ(entries[7].available_versions[0].runtime_rel_exe_linux, "go/bin/go");
    EXPECT_EQ(entries[3].available_versions[1].archive_url_linux_x64,
              "https://nodejs.org/dist/v22.14.0/node-v22.14.0-linux-x64.tar.xz");
    EXPECT_EQ(entries[3].available_versions[1].runtime_rel_exe_linux,
              "node-v22.14.0-linux-x64/bin/node");
    // The version of an entry need not be its first available one: for javascript it is the
    // second.
    EXPECT_EQ(entries[3].version, "22.14.0");
    EXPECT_EQ(entries[3].available_versions[1].version, "22.14.0");
    EXPECT_EQ(entries[4].available_versions[0].label, "5.8 (Latest \xC2\xB7 PATH / tsx)");
    EXPECT_EQ(entries[5].extensions, (Strings{"c", "cc", "cpp", "cxx", "h", "hpp"}));
    EXPECT_TRUE(entries[5].capabilities.build);
    EXPECT_FALSE(entries[5].capabilities.run_project);
    // An unknown size is absent, which differs from a size of zero such as Lua has.
    EXPECT_EQ(entries[13].download_size_mb, std::nullopt);
    EXPECT_EQ(entries[13].homepage, "");
    EXPECT_EQ(entries[13].source, "community");

    // No extension is claimed twice.
    std::set<std::string> seen;
    for (const auto& e : entries) {
        for (const auto& ext : e.extensions) {
            EXPECT_TRUE(seen.insert(ext).second) << ext;
        }
    }
}

TEST(BuiltinCatalogTest, TheCoreKeepsTheBuiltInList) {
    mirelo::test::TempDir tmp;
    auto core = mirelo::core_from_data(mirelo::layout_for_root(tmp / "data"));
    ASSERT_TRUE(core.has_value());
    // The built-in list, with Lua named by the release its adapter embeds.
    auto expected = builtin();
    // Applied to a copy, as builtin() is shared and has to keep the release named in the JSON
    // text.
    mirelo::name_embedded_lua_release(expected);
    ASSERT_EQ((*core)->catalog.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // Comparing the JSON text covers every member that is written, and its order, without
        // naming them here.
        EXPECT_EQ(nlohmann::ordered_json((*core)->catalog[i]).dump(),
                  nlohmann::ordered_json(expected[i]).dump());
    }
    const std::string release(mirelo::builtin_lua_version());
    EXPECT_EQ(expected.front().id, "lua");
    EXPECT_EQ(expected.front().version, release);
    EXPECT_EQ(expected.front().available_versions.front().version, release);
    EXPECT_EQ(expected.front().available_versions.front().label, release + " (Built-in Bundled)");
    // Only the first version is renamed; the second is still the one from the built-in text.
    EXPECT_EQ(expected.front().available_versions[1].version, builtin().front().available_versions[1].version);
    EXPECT_EQ(mirelo::core_find_catalog_entry(**core, ".PY"), "python");
    EXPECT_EQ(ids(mirelo::core_catalog_with_status(**core)), kBuiltinIds);
}

TEST_F(CatalogTest, LanguageEntriesAreWrittenCompactWithEveryMember) {
    const auto list = languages();
    const auto lua = nlohmann::ordered_json(language(list, "lua")).dump();
    // ordered_json writes members in the order they were added, so the id has to come first. The
    // seven characters are the opening of the object up to the quote that starts the value.
    EXPECT_EQ(lua.substr(0, 7), R"({"id":")");
    // Missing values are written as null and not left out. The raw string has the delimiter j
    // because its text holds a closing parenthesis followed by a quote, which would end a plain
    // one.
    EXPECT_NE(
        lua.find(R"j("available_versions":[{"version":"5.4.7","label":"5.4.7 (Built-in Bundled)",)j"
                 R"("release_url":"https://www.lua.org/versions.html#5.4",)"
                 R"("archive_url_win_x64":null,"runtime_rel_exe_win":null,)"
                 R"("archive_url_linux_x64":null,"runtime_rel_exe_linux":null},)"),
        std::string::npos)
        << lua;
    // Sizes are floating-point numbers, so whole values keep their fraction: 0.0 and 2.0, not 0
    // and 2.
    EXPECT_NE(lua.find(R"("download_size_mb":0.0,"estimated_installed_size_mb":2.0,)"),
              std::string::npos);
    // The expected text ends in the closing brace, so this also fixes path_tool as the last
    // member.
    EXPECT_NE(lua.find(R"(,"capabilities":{"run_file":true,"run_project":true,"build":false,)"
                       R"("repl":false,"format":false,"diagnostics":false},"installed":false,)"
                       R"("status":"available","installed_version":null,"adapter_path":null,)"
                       R"("measured_size_bytes":null,"update_available":null,)"
                       R"("update_reason":null,"path_tool":null})"),
              std::string::npos)
        << lua;
    const auto velo = nlohmann::ordered_json(language(list, "velo")).dump();
    EXPECT_NE(velo.find(R"("download_size_mb":null,"estimated_installed_size_mb":null,)"),
              std::string::npos);
    const auto python = nlohmann::ordered_json(language(list, "python")).dump();
    EXPECT_NE(python.find(R"("download_size_mb":11.0,"estimated_installed_size_mb":25.0,)"),
              std::string::npos);

    // Sizes: the shortest form that reads back the same, and null when not finite.
    CatalogEntry e = builtin()[0];
    e.download_size_mb = 0.1;
    // JSON has no form for infinity, so the value is written as null.
    e.estimated_installed_size_mb = std::numeric_limits<double>::infinity();
    const auto text = nlohmann::ordered_json(e).dump();
    EXPECT_NE(text.find(R"("download_size_mb":0.1,"estimated_installed_size_mb":null,)"),
              std::string::npos);
}

TEST_F(CatalogTest, UnusableRegistryCatalogsFallBackToTheBuiltInList) {
    const std::string entry = registry_entry();
    // Gives a catalog of one entry that lacks the given member, with everything else left
    // complete, so a case fails for that one reason.
    auto without = [&](const std::string& key) {
        auto j = nlohmann::ordered_json::parse(entry);
        j.erase(key);
        return "[" + j.dump() + "]";
    };
    // Sets one member of the complete entry, replacing its value or adding it if the entry has
    // none.
    auto with = [&](const std::string& key, nlohmann::ordered_json value) {
        auto j = nlohmann::ordered_json::parse(entry);
        j[key] = std::move(value);
        return "[" + j.dump() + "]";
    };
    // Each text has to be refused as a whole. In the last case substr(1) drops the opening bracket
    // of the second list, giving [good,bad]; the good zig entry must not survive on its own. The
    // duplicate key is added as text because a parsed object would keep one value for it.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"empty array", "[]"},
        {"byte-order mark", "\xEF\xBB\xBF[" + entry + "]"},
        {"second value", "[" + entry + "] []"},
        {"trailing text", "[" + entry + "]\n#"},
        {"not an array", entry},
        {"not JSON", "catalog"},
        {"not UTF-8", "[" + registry_entry(R"(,"x":"\xC0\xAF")") + "]"},
        {"missing notes", without("notes")},
        {"missing capabilities", without("capabilities")},
        {"missing platforms", without("platforms")},
        {"missing homepage", without("homepage")},
        {"duplicate key", "[" + registry_entry(R"(,"name":"Zig again")") + "]"},
        {"null string field", with("description", nullptr)},
        {"null array field", with("available_versions", nullptr)},
        {"string for a number", with("download_size_mb", "11")},
        {"bad capability", with("capabilities", {{"build", 1}})},
        {"bad version option",
         with("available_versions", nlohmann::ordered_json::array({{{"version", "1"}}}))},
        {"one bad entry of two", "[" + entry + "," + without("notes").substr(1)},
    };
    for (const auto& [name, text] : cases) {
        put_registry_catalog(text);
        // The ids alone are enough to tell the lists apart, as zig is not a built-in language.
        EXPECT_EQ(ids(languages()), kBuiltinIds) << name;
    }
    fs::remove(layout.registry / "catalog.json");
    EXPECT_EQ(ids(languages()), kBuiltinIds) << "absent";
    // The file has to be removed before a folder can take its path. Reading it then fails although
    // the path exists.
    fs::create_directories(layout.registry / "catalog.json");
    EXPECT_EQ(ids(languages()), kBuiltinIds) << "a folder";
}

TEST_F(CatalogTest, RegistryCatalogReplacesTheBuiltInListWithDefaultsFilledIn) {
    // Three things must be tolerated here: an unknown member with nested content, a whole number
    // where a size is expected, and white space after the list.
    put_registry_catalog(
        "[" + registry_entry(R"(,"unknown":{"deep":[1,2]},"download_size_mb":11)") + "]\r\n\t ");
    const auto list = languages();
    ASSERT_EQ(ids(list), Strings{"zig"});
    const auto& zig = list[0].entry;
    EXPECT_EQ(zig.download_url, "");
    EXPECT_EQ(zig.docs_url, "");
    EXPECT_TRUE(zig.available_versions.empty());
    EXPECT_EQ(zig.download_size_mb, 11.0);
    EXPECT_EQ(zig.estimated_installed_size_mb, std::nullopt);
    // The entry names only run_file, so the other capabilities have to come out false.
    EXPECT_EQ(zig.capabilities, (mirelo::Capabilities{.run_file = true}));
    // No zig package is installed, so the status comes from the source of the entry.
    EXPECT_EQ(list[0].status, "community");
    const auto text = nlohmann::ordered_json(list[0]).dump();
    EXPECT_NE(text.find(R"("download_url":"","docs_url":"","available_versions":[],)"),
              std::string::npos);
    EXPECT_NE(text.find(R"("download_size_mb":11.0,"estimated_installed_size_mb":null,)"),
              std::string::npos);
    // The built-in list is only the fallback: the two are not merged, so one entry is left and not
    // fifteen.
    EXPECT_EQ(mirelo::load_catalog(layout, builtin()).size(), 1u);

    // Detection keeps to the built-in list.
    EXPECT_EQ(mirelo::find_catalog_entry(builtin(), "zig"), std::nullopt);
    EXPECT_EQ(mirelo::find_catalog_entry(builtin(), "py"), "python");
}

TEST_F(CatalogTest, StatusFollowsTheChosenPackageAndTheUpdateReasons) {
    // Lua is built in but "available" while its adapter program is missing.
    auto list = languages();
    EXPECT_EQ(language(list, "lua").status, "available");
    // Being built in does not count as installed; that depends on the adapter program put in place
    // further down.
    EXPECT_FALSE(language(list, "lua").installed);
    EXPECT_EQ(language(list, "web").status, "built-in");
    EXPECT_EQ(language(list, "web").adapter_path, "built-in://127.0.0.1");
    EXPECT_EQ(language(list, "velo").status, "community");
    EXPECT_EQ(language(list, "go").status, "available");

    // The argument is the size of the adapter file in bytes, which comes back as the measured size
    // below.
    const auto lua = put_lua_adapter(11);
    auto first = record("python", "Python", "3.12.8");
    auto second = record("python", "Python", "3.13.2");
    // Path and size are made to differ from those of the first package, so the checks show which
    // of the two was chosen.
    second.adapter_path = "/opt/second";
    second.size_bytes = 99;
    put_package(first);
    put_package(second);
    // The second has a runtime of its own; the first runs a tool of the system.
    fs::create_directories(layout.packages / "python" / "3.13.2" / "runtime");
    put_package(record("velo", "Velo", "0.4.2-fixture"));
    put_package(record("zig", "Zig", "0.14")); // no catalog entry: not shown
    // With two Python packages installed, the default decides which one the entry describes.
    ASSERT_TRUE(mirelo::set_runtime_default(*runtimes, layout, "python", "3.13.2").has_value());

    // The new list replaces the one read above. References taken from here on point into it and
    // must not be used after the next assignment.
    list = languages();
    EXPECT_EQ(ids(list), kBuiltinIds);
    const auto& lua_entry = language(list, "lua");
    // Now that there is an adapter, the source "built-in" comes before "installed".
    EXPECT_EQ(lua_entry.status, "built-in");
    EXPECT_EQ(lua_entry.installed_version, std::string(mirelo::builtin_lua_version()));
    EXPECT_EQ(lua_entry.adapter_path, lua.string());
    EXPECT_EQ(lua_entry.measured_size_bytes, 11u);
    const auto& python = language(list, "python");
    EXPECT_TRUE(python.installed);
    EXPECT_EQ(python.status, "installed");
    EXPECT_EQ(python.installed_version, "3.13.2");
    EXPECT_EQ(python.adapter_path, "/opt/second");
    EXPECT_EQ(python.measured_size_bytes, 99u);
    // Changes the default for one check only. The list is asked for anew, because the one held
    // here was made under the other default.
    ASSERT_TRUE(mirelo::set_runtime_default(*runtimes, layout, "python", "3.12.8").has_value());
    EXPECT_EQ(language(languages(), "python").measured_size_bytes, std::nullopt)
        << "a package without a runtime of its own has no size to show";
    // Puts the default back, so that the list with the update reasons describes 3.13.2 again.
    ASSERT_TRUE(mirelo::set_runtime_default(*runtimes, layout, "python", "3.13.2").has_value());
    EXPECT_EQ(python.update_available, std::nullopt);
    EXPECT_EQ(language(list, "velo").status, "installed");

    // Recorded updates: shown for installed languages only.
    const mirelo::UpdateReasons reasons = {{"python", {"3.14.0", "newer in catalog"}},
                                           {"go", {"1.25", "newer in catalog"}},
                                           {"lua", {"5.5", "newer"}}};
    list = languages(reasons);
    EXPECT_EQ(language(list, "python").status, "update-available");
    EXPECT_EQ(language(list, "python").update_available, "3.14.0");
    EXPECT_EQ(language(list, "python").update_reason, "newer in catalog");
    EXPECT_EQ(language(list, "python").installed_version, "3.13.2");
    // An update outranks "built-in" too.
    EXPECT_EQ(language(list, "lua").status, "update-available");
    EXPECT_EQ(language(list, "go").status, "available");
    EXPECT_EQ(language(list, "go").update_available, std::nullopt);
}

TEST_F(CatalogTest, WithoutADefaultTheFirstPackageInListOrderIsChosen) {
    put_package(record("python", "Python", "3.12.8"));
    put_package(record("python", "Python", "3.13.2"));
    // The test does not assume which version is listed first. It takes the order from
    // list_installed_packages and expects the catalog to make the same choice.
    std::string first;
    for (const auto& s : mirelo::list_installed_packages(*runtimes, layout)) {
        if (s.language_id == "python") {
            first = s.version;
            break;
        }
    }
    EXPECT_EQ(language(languages(), "python").installed_version, first);
}

// The order of the rules for an installed language is update, then built-in source, then
// "installed". Without a package, the source "community" gives "community" and any other gives
// "available".
TEST(CatalogStatusTest, FirstMatchingRuleWins) {
    CatalogEntry e;
    mirelo::RuntimeStatus chosen;
    e.source = "built-in";
    EXPECT_EQ(mirelo::catalog_status(e, &chosen), "built-in");
    // A null package means that nothing is installed, and the source "built-in" does not help
    // then.
    EXPECT_EQ(mirelo::catalog_status(e, nullptr), "available");
    // The source is still "built-in" here, so this shows that the update is looked at first.
    chosen.update_available = "9";
    EXPECT_EQ(mirelo::catalog_status(e, &chosen), "update-available");
    e.source = "Built-in"; // exact comparison
    // Without the reset the update would still win, and the spelling of the source would not be
    // tested.
    chosen.update_available.reset();
    EXPECT_EQ(mirelo::catalog_status(e, &chosen), "installed");
    e.source = "community";
    EXPECT_EQ(mirelo::catalog_status(e, &chosen), "installed");
    EXPECT_EQ(mirelo::catalog_status(e, nullptr), "community");
    // The trailing blank is not trimmed, so the source no longer counts as "community".
    e.source = "community ";
    EXPECT_EQ(mirelo::catalog_status(e, nullptr), "available");
}

TEST(DetectLanguageTest, MatchesTrimmedUndottedLowerCasedExtensions) {
    // Blanks are trimmed at both ends, then leading dots go, then the case: " .PY " becomes ".PY",
    // "PY" and "py". All leading dots go, so "...py" matches, but a dot at the end or a blank
    // inside stays and finds nothing. What is empty after this matches no language.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {" .PY ", "python"},
        {"...py", "python"},
        {"Py", "python"},
        {"\xE2\x80\x83.py\xC2\xA0", "python"}, // em space and no-break space are blanks too
        {"h", "cpp"},
        {"hpp", "cpp"},
        {"sh", "shell"},
        {"PS1", "shell"},
        {"css", "web"},
        {"js", "javascript"},
        {"velo", "velo"},
        {"svg", std::nullopt},
        {".", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"p y", std::nullopt},
        {"py.", std::nullopt},
    };
    for (const auto& [ext, id] : cases) {
        EXPECT_EQ(mirelo::find_catalog_entry(builtin(), ext), id) << "[" << ext << "]";
    }
    // Listed extensions are lower-cased (Unicode) but neither trimmed nor undotted.
    CatalogEntry e;
    // The query "dot" meets the listed ".dot", which keeps its dot, so they differ. Asking for
    // ".dot" would not help, since the query loses its own dot. The third pair is a capital and a
    // small a with diaeresis in UTF-8, so lower-casing only ASCII would miss it.
    e.id = "x";
    e.extensions = {".Dot", " sp", "\xC3\x84X"};
    EXPECT_EQ(mirelo::find_catalog_entry({e}, "dot"), std::nullopt);
    EXPECT_EQ(mirelo::find_catalog_entry({e}, "sp"), std::nullopt);
    EXPECT_EQ(mirelo::find_catalog_entry({e}, "\xC3\xA4x"), "x");
}
