/*
 * Checks the rules a language manifest must pass and the TOML text it is rendered to. The tests
 * start from the passing record of valid_manifest, change a field or two, and compare what verdict
 * returns with the full message, so a reworded error fails here too. The rendering is compared
 * byte for byte once, then parsed back with toml++ to show that the values survive.
 */
#include "mirelo/manifest.hpp"

#include <sstream>

#include <gtest/gtest.h>
#include <toml++/toml.h>

using mirelo::AdapterManifest;
using mirelo::ErrorKind;

namespace {

AdapterManifest valid_manifest() {
    // schema_version is left at the record's own initial value. That has to be 1, or the first
    // check below, which expects "" for this record, fails on the schema rule.
    AdapterManifest m;
    m.language = {.id = "python",
                  .name = "Python",
                  .version = "3.13.2",
                  .description = "Python from the PATH",
                  .author = "Mirelo",
                  .extensions = {"py", "pyw"},
                  .categories = {"scripting"}};
    m.adapter = {.protocol = "mirelo-language/1",
                 .executable = "mirelo-script-adapter.exe",
                 .args = {"--runtime"}};
    m.capabilities = {.run_file = true, .run_project = true};
    return m;
}

// The display text of the first failing rule, or "" when the manifest passes.
std::string verdict(const AdapterManifest& m) {
    auto r = mirelo::validate_language_manifest(m);
    return r ? "" : r.error().display();
}

} // namespace

// The cases with two faults fix the order of the rules: schema before name, name before
// extensions, protocol before executable. Reordering the checks in the validator changes which
// message these cases get.
TEST(ManifestTest, RulesAreAppliedInOrderAndTheFirstFailureIsReported) {
    EXPECT_EQ(verdict(valid_manifest()), "");
    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas in the table cannot capture anything.
        void (*change)(AdapterManifest&);
        const char* expected;
    };
    // The blank id is a space, a tab and an em space (E2 80 83), so the emptiness rule has to know
    // Unicode blanks and not just ASCII ones. The protocol gets no such leniency: one trailing
    // space or a change of case is a mismatch.
    const Case cases[] = {
        {"schema 0", [](AdapterManifest& m) { m.schema_version = 0; },
         "Invalid manifest: Unsupported schema_version: 0 (expected 1)"},
        {"schema 2 and blank name",
         [](AdapterManifest& m) {
             m.schema_version = 2;
             m.language.name = "";
         },
         "Invalid manifest: Unsupported schema_version: 2 (expected 1)"},
        {"blank id", [](AdapterManifest& m) { m.language.id = " \t\xE2\x80\x83"; },
         "Invalid manifest: language.id must not be empty"},
        {"blank name and no extensions",
         [](AdapterManifest& m) {
             m.language.name = "\n";
             m.language.extensions.clear();
         },
         "Invalid manifest: language.name must not be empty"},
        {"no extensions", [](AdapterManifest& m) { m.language.extensions.clear(); },
         "Invalid manifest: language.extensions must not be empty"},
        {"protocol with a trailing blank",
         [](AdapterManifest& m) { m.adapter.protocol = "mirelo-language/1 "; },
         "Unsupported protocol: Expected 'mirelo-language/1', got 'mirelo-language/1 '"},
        {"protocol in capitals and empty executable",
         [](AdapterManifest& m) {
             m.adapter.protocol = "MIRELO-LANGUAGE/1";
             m.adapter.executable = "";
         },
         "Unsupported protocol: Expected 'mirelo-language/1', got 'MIRELO-LANGUAGE/1'"},
        {"blank executable", [](AdapterManifest& m) { m.adapter.executable = "  "; },
         "Invalid manifest: adapter.executable must not be empty"},
    };
    for (const auto& c : cases) {
        // A fresh record per case keeps one case's fault from hiding the next one's.
        auto m = valid_manifest();
        c.change(m);
        EXPECT_EQ(verdict(m), c.expected) << c.name;
    }
    auto r = mirelo::validate_language_manifest([] {
        auto m = valid_manifest();
        m.adapter.protocol = "mlp";
        return m;
    }());
    ASSERT_FALSE(r.has_value());
    // The display text is compared above; callers that branch on the error need the kind as well.
    EXPECT_EQ(r.error().kind(), ErrorKind::UnsupportedProtocol);
}

TEST(ManifestTest, TheItemsOfExtensionsAndTheUncheckedFieldsMayBeAnything) {
    auto m = valid_manifest();
    m.language.id = "  python  ";
    // The list must have an item, but the item itself is not looked at, so one empty string is
    // enough. Likewise the id passes with blanks around it because it is not blank as a whole.
    m.language.extensions = {""};
    m.language.version = "";
    m.language.author = "";
    m.adapter.args.clear();
    m.capabilities = {};
    EXPECT_EQ(verdict(m), "");
    // The record keeps its blanks, and so does the file.
    EXPECT_NE(mirelo::manifest_to_toml(m)->find("id = \"  python  \"\n"), std::string::npos);
}

TEST(ManifestTest, ExecutablePathsAreJudgedByTheWindowsRulesWithBothSeparators) {
    // A component is refused when it is exactly "..", so "..." and "a..b" pass. A drive prefix
    // counts at the start of the path, which is why "bin\C:x.exe" passes too.
    const char* relative[] = {
        "adapter.exe",     ".\\adapter.exe",      "./adapter.exe",   "bin\\adapter.exe",
        "bin/adapter.exe", "  bin/adapter.exe  ", " .\\adapter.exe", "bin/./adapter.exe",
        "bin\\...\\a.exe", "a..b\\c.exe",         "bin\\C:x.exe",
    };
    for (const char* exe : relative) {
        auto m = valid_manifest();
        m.adapter.executable = exe;
        EXPECT_EQ(verdict(m), "") << exe;
    }
    // Blanks around the path are trimmed before it is judged and quoted: " \t/adapter.exe" counts
    // as rooted, and "  bin\..  " is reported as "bin\..". "C:adapter.exe" has a drive but no
    // root, so it falls under the component rule instead of the relative path rule.
    const std::pair<const char*, const char*> refused[] = {
        {"C:\\Tools\\adapter.exe", "must be a relative path"},
        {"c:/tools/adapter.exe", "must be a relative path"},
        {"\\adapter.exe", "must be a relative path"},
        {"/usr/bin/adapter", "must be a relative path"},
        {"\\\\server\\share\\adapter.exe", "must be a relative path"},
        {"//server/share/adapter.exe", "must be a relative path"},
        {"\\\\?\\C:\\adapter.exe", "must be a relative path"},
        {"\\\\.\\COM1", "must be a relative path"},
        {" \t/adapter.exe", "must be a relative path"},
        {"C:adapter.exe", "contains forbidden path component: C:adapter.exe"},
        {"..\\adapter.exe", "contains forbidden path component: ..\\adapter.exe"},
        {"bin/../../adapter.exe", "contains forbidden path component: bin/../../adapter.exe"},
        {"  bin\\..  ", "contains forbidden path component: bin\\.."},
        {"..", "contains forbidden path component: .."},
    };
    for (const auto& [exe, text] : refused) {
        auto m = valid_manifest();
        m.adapter.executable = exe;
        EXPECT_EQ(verdict(m), std::string("Invalid manifest: adapter.executable ") + text) << exe;
    }
}

TEST(ManifestTest, IsRenderedInThePrettyTomlLayout) {
    auto m = valid_manifest();
    // Holds both characters that need a backslash in a basic TOML string. The expected text also
    // shows that two items are spread over lines with a trailing comma, while a single item stays
    // on one line.
    m.adapter.executable = "bin\\mirelo \"script\" adapter.exe";
    auto text = mirelo::manifest_to_toml(m);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, R"(schema_version = 1

[language]
id = "python"
name = "Python"
version = "3.13.2"
description = "Python from the PATH"
author = "Mirelo"
extensions = [
    "py",
    "pyw",
]
categories = ["scripting"]

[adapter]
protocol = "mirelo-language/1"
executable = "bin\\mirelo \"script\" adapter.exe"
args = ["--runtime"]

[capabilities]
run_file = true
run_project = true
build = false
repl = false
format = false
diagnostics = false
)");

    // It is valid TOML that reads back to the same values.
    m.language.description = "tab\there\nline \x01 \xC3\xA9";
    m.language.categories.clear();
    // The description now has a tab, a line break, a control character and a two-byte letter,
    // which must all be escaped or passed through so that the parser returns the same bytes.
    auto again = mirelo::manifest_to_toml(m);
    ASSERT_TRUE(again.has_value());
    EXPECT_NE(again->find("categories = []\n"), std::string::npos);
    // Declared outside the macro because ASSERT_NO_THROW runs its statement in a block of its own.
    toml::table t;
    ASSERT_NO_THROW(t = toml::parse(*again)) << *again;
    EXPECT_EQ(t["schema_version"].value<int64_t>(), 1);
    EXPECT_EQ(t["language"]["description"].value<std::string>(), m.language.description);
    EXPECT_EQ(t["language"]["extensions"][1].value<std::string>(), "pyw");
    EXPECT_EQ(t["adapter"]["executable"].value<std::string>(), m.adapter.executable);
    EXPECT_EQ(t["capabilities"]["run_project"].value<bool>(), true);
    EXPECT_EQ(t["capabilities"]["diagnostics"].value<bool>(), false);
}

TEST(ManifestTest, RenderingRefusesTextThatIsNotUtf8) {
    auto m = valid_manifest();
    // The byte FF cannot occur in UTF-8. The escape ends before "thon" because "t" is not a hex
    // digit.
    m.adapter.args = {"--runtime", "C:\\Py\xFFthon\\python.exe"};
    auto r = mirelo::manifest_to_toml(m);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), ErrorKind::TomlSer);
}
