// Installing a chosen version: archives downloaded from a local HTTPS server (test
// certificate, fixture archives built here, a registry catalog pointing at it), the
// fallback to the PATH, and custom executables.
#include "mirelo/install.hpp"

#include <sys/stat.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "archive_builder.hpp"
#include "https_fixture.hpp"
#include "install_fixture.hpp"
#include "mirelo/catalog.hpp"
#include "mirelo/packages.hpp"

namespace mirelo {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;
using test::ArchiveItem;

// Bytes that do not compress, so the archive is big enough for progress events.
std::string noise(std::size_t size) {
    std::string bytes(size, '\0');
    // The start value must not be zero, because shifts and exclusive-ors of zero stay zero and the
    // bytes would compress well. As it is fixed, each run builds the same data.
    std::uint32_t x = 2463534242u;
    for (auto& b : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // The cast keeps the low eight bits of the 32-bit state.
        b = static_cast<char>(x);
    }
    return bytes;
}

// Downloads run against a local server. A test edits the catalog with set_option, which writes it
// to the registry folder, and then calls install_version, which hands the pipeline the untouched
// built-in list. The edited entries therefore have to come from the registry file.
class VersionInstallTest : public test::InstallFixture {
protected:
    VersionInstallTest() {
        put_script_adapter();
        // The same JSON is kept in two forms: parsed entries to pass to the pipeline, and raw JSON
        // that can be edited and written out again with its fields in order.
        builtin = parse_catalog_json(builtin_catalog_json()).value();
        catalog = nlohmann::ordered_json::parse(builtin_catalog_json());
    }

    // Changes one version of one language and rewrites the registry catalog. Edits add up in the
    // catalog member, so several calls describe one file. An absent value is written as null, and
    // an id or version that is not found leaves the entries as they were.
    void set_option(const std::string& id, const std::string& version,
                    const std::optional<std::string>& url, const std::optional<std::string>& exe) {
        for (auto& entry : catalog) {
            if (entry["id"] != id) {
                continue;
            }
            for (auto& option : entry["available_versions"]) {
                if (option["version"] == version) {
                    option["archive_url_linux_x64"] = url ? nlohmann::ordered_json(*url) : nullptr;
                    option["runtime_rel_exe_linux"] = exe ? nlohmann::ordered_json(*exe) : nullptr;
                }
            }
        }
        test::write_text(layout.registry / "catalog.json", catalog.dump(2));
    }

    // Runs the pipeline to its end and returns its result. Leaving out custom selects the catalog
    // path, with its fallback to the PATH.
    Result<RuntimeStatus> install_version(const std::string& id, std::optional<std::string> version,
                                          std::optional<std::string> custom = std::nullopt) {
        return io.run(install_language_version_pipeline(sink, layout, runtimes, io.blocking(),
                                                        builtin, id, std::move(version),
                                                        std::move(custom)));
    }

    // Declaration order matters: the server needs the fixture's tmp folder, and the guard below
    // needs the server's certificate file. Destruction runs the other way, so the variable is
    // restored before the server goes.
    test::HttpsServer server{tmp / "server"};
    // OpenSSL reads this variable to find the certificates it trusts, which lets the download
    // accept the test server without turning verification off.
    test::EnvGuard ca{"SSL_CERT_FILE", server.ca_file().string()};
    std::vector<CatalogEntry> builtin;
    nlohmann::ordered_json catalog;
};

TEST_F(VersionInstallTest, AGoTarGzInstallsEndToEndWithProgress) {
    const fs::path archive_src = tmp / "go.tar.gz";
    // The blob is 2 << 20, or 2,097,152, bytes of noise. The mode 0755 is stored in the archive so
    // that the executable bit can be checked after unpacking.
    test::write_archive(archive_src, "tar.gz",
                        {ArchiveItem::folder("go/"),
                         ArchiveItem::file("go/bin/go", "#!/bin/sh\necho go\n", 0755),
                         ArchiveItem::file("go/pkg/blob", noise(2 << 20))});
    server.put("go.tar.gz", test::read_text(archive_src));
    // The executable's path is relative to the root of the archive. It ends up below the package's
    // runtime folder.
    set_option("go", "1.24.1", server.url("/files/go.tar.gz"), "go/bin/go");

    const auto r = install_version(" Go ", " 1.24.1 ");
    ASSERT_TRUE(r.has_value()) << r.error().display();
    const fs::path package_dir = layout.packages / "go" / "1.24.1";
    // The recorded path has to be the final one. The start-up test runs before the move, so a path
    // taken over from staging would point to a folder that no longer exists.
    const fs::path final_exe = package_dir / "runtime" / "go" / "bin" / "go";
    EXPECT_EQ(r->name, "Go");
    EXPECT_EQ(r->version, "1.24.1");
    EXPECT_EQ(r->source, "optional");
    EXPECT_EQ(r->adapter_args, (Strings{"--runtime", final_exe.string(), "--pre-arg", "run",
                                        "--name", "go", "--version", "1.24.1"}));
    EXPECT_EQ(r->package_dir, package_dir.string());
    EXPECT_TRUE(r->is_default);
    struct stat st {};
    ASSERT_EQ(::stat(final_exe.c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IXUSR);
    // The archive stays in downloads; its digest is recorded; the size is the runtime's.
    const fs::path archive = layout.downloads / "go-1.24.1.tar.gz";
    EXPECT_EQ(r->sha256, digest(archive));
    EXPECT_EQ(r->sha256, digest(archive_src));
    EXPECT_EQ(r->size_bytes, dir_size(package_dir / "runtime"));
    // The blob alone is exactly 2 MiB and the small script adds 18 bytes, so the sum is strictly
    // greater.
    EXPECT_GT(r->size_bytes, 2u << 20);
    EXPECT_TRUE(fs::exists(package_dir / "package.json"));
    // Packages made from an archive get a package.json but no manifest.toml, unlike those
    // installed from the PATH.
    EXPECT_FALSE(fs::exists(package_dir / "manifest.toml"));
    EXPECT_FALSE(fs::exists(layout.cache / "staging-go-1.24.1"));
    EXPECT_EQ(load_runtime_config(layout).defaults.at("go"), "1.24.1");

    const auto got = stages();
    // The number of download events is not fixed, so only a lower bound is checked: at least three
    // of them plus the five closing stages. This also keeps the index size - 6 below in range.
    ASSERT_GE(got.size(), 8u);
    EXPECT_EQ(got.front(), "downloading");
    EXPECT_EQ(Strings(got.end() - 5, got.end()),
              (Strings{"verifying", "extracting", "smoke_test", "registering", "completed"}));
    const auto texts = messages();
    EXPECT_EQ(texts.front(), "Downloading Go 1.24.1 from official source...");
    // Counting back six skips the five closing stages and lands on the last download event. With
    // eight events that is index 2.
    EXPECT_TRUE(texts[got.size() - 6].ends_with("(100%)")) << texts[got.size() - 6];
    EXPECT_EQ(
        Strings(texts.end() - 5, texts.end()),
        (Strings{"Computing SHA-256 checksum of downloaded archive...",
                 "Extracting Go 1.24.1 safely...", "Running MLP initialize smoke test...",
                 "Moving package into runtime folder...", "Installed Go 1.24.1 into MireloData."}));
}

TEST_F(VersionInstallTest, WithoutAVersionTheFirstOptionWithAnArchiveIsTaken) {
    const fs::path archive_src = tmp / "node.zip";
    test::write_archive(
        archive_src, "zip",
        {ArchiveItem::file("node-v23.9.0-linux-x64/bin/node", "#!/bin/sh\n", 0755)});
    server.put("node.zip", test::read_text(archive_src));
    set_option("javascript", "23.9.0", server.url("/files/node.zip"),
               "node-v23.9.0-linux-x64/bin/node");
    // No version is given, so the choice follows the order of the catalog, where 23.9.0 now has an
    // archive.
    const auto r = install_version("javascript", std::nullopt);
    ASSERT_TRUE(r.has_value()) << r.error().display();
    EXPECT_EQ(r->version, "23.9.0");
    EXPECT_EQ(r->name, "JavaScript");
    const fs::path final_exe =
        layout.packages / "javascript" / "23.9.0" / "runtime" / "node-v23.9.0-linux-x64/bin/node";
    EXPECT_EQ(r->adapter_args, (Strings{"--runtime", final_exe.string(), "--name", "javascript",
                                        "--version", "23.9.0"}));
    // The stored file is named from key and version, and its extension follows the URL, here .zip
    // and in the Go test .tar.gz.
    EXPECT_TRUE(fs::exists(layout.downloads / "javascript-23.9.0.zip"));
}

TEST_F(VersionInstallTest, DownloadFailuresStopAtTheirStageAndLeaveNoStaging) {
    const fs::path slip = tmp / "slip.zip";
    // The harmless entry comes first, so the archive as a whole must be refused even though it
    // starts out well.
    test::write_archive(slip, "zip",
                        {ArchiveItem::file("ok.txt", "1"), ArchiveItem::file("../evil.txt", "x")});
    server.put("slip.zip", test::read_text(slip));
    const fs::path empty = tmp / "empty.tar.xz";
    test::write_archive(empty, "tar.xz", {ArchiveItem::file("README", "no node here")});
    server.put("empty.tar.xz", test::read_text(empty));
    // This path lies outside /files/, where the server offers its archives, so the answer is a
    // 404.
    set_option("javascript", "22.14.0", server.url("/missing.tar.xz"), "node");
    // The address needs no listener: the refusal is about the scheme, and a connection attempt
    // would give a different error text.
    set_option("javascript", "22.12.0", "http://127.0.0.1:1/node.tar.xz", "node");
    set_option("javascript", "20.19.0", server.url("/files/slip.zip"), "node");
    set_option("javascript", "20.18.0", server.url("/files/empty.tar.xz"), "missing/bin/node");
    // The archive itself can be downloaded; what is wrong is the executable's path, which climbs
    // out of the package. The table expects the refusal to name the catalog and lists no stage for
    // it.
    set_option("javascript", "18.20.7", server.url("/files/empty.tar.xz"), "../../bin/sh");

    // The stages field lists each expected stage once, however many download events are sent.
    struct Case {
        std::string version;
        std::string text;
        Strings stages;
    };
    const std::vector<Case> cases = {
        {"22.14.0", "Adapter error: Download failed with HTTP 404 Not Found", {"downloading"}},
        {"22.12.0", "Invalid path: Only HTTPS download URLs are allowed.", {"downloading"}},
        {"20.19.0",
         "Invalid path: Blocked unsafe path inside zip: ../evil.txt",
         {"downloading", "verifying", "extracting"}},
        {"20.18.0",
         "Not found: Expected executable 'missing/bin/node' not found inside archive",
         {"downloading", "verifying", "extracting"}},
        {"18.20.7", "Invalid path: Blocked unsafe executable path in catalog: ../../bin/sh", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        sink = std::make_shared<test::RecordingSink>();
        const auto r = install_version("javascript", c.version);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().display(), c.text);
        auto got = stages();
        // Progress may send "downloading" once or many times, so it is taken out of both lists
        // before they are compared. The check of the front event below covers it separately.
        std::erase(got, "downloading");
        auto expected = c.stages;
        std::erase(expected, "downloading");
        EXPECT_EQ(got, expected);
        if (!c.stages.empty()) {
            EXPECT_EQ(stages().front(), "downloading");
        }
        EXPECT_FALSE(fs::exists(layout.cache / ("staging-javascript-" + c.version)));
        // The folder of the whole language must be missing, not just that of the version, so a
        // failed first install leaves no empty parent behind.
        EXPECT_FALSE(fs::exists(layout.packages / "javascript"));
    }
    // A refused download leaves no archive; an unpacked one stays.
    EXPECT_FALSE(fs::exists(layout.downloads / "javascript-22.14.0.tar.xz"));
    // The .part file would hold an unfinished download, so it has to be gone as well as the
    // finished name.
    EXPECT_FALSE(fs::exists(layout.downloads / "javascript-22.14.0.tar.xz.part"));
    EXPECT_TRUE(fs::exists(layout.downloads / "javascript-20.19.0.zip"));
    EXPECT_FALSE(fs::exists(tmp / "data" / "cache" / "evil.txt"));
}

TEST_F(VersionInstallTest, VersionsWithoutAnArchiveFallBackToThePath) {
    versioned_tool("node", "v22.1.0");
    versioned_tool("python3", "Python 3.11.2");
    // This relies on the fourth built-in entry being JavaScript, whose versions are the ones
    // cleared. A new order in the built-in catalog would break it.
    for (const auto& option : builtin[3].available_versions) {
        set_option("javascript", option.version, std::nullopt, std::nullopt);
    }
    // The first option with an archive lacks the executable's path: no other is tried.
    set_option("javascript", "22.12.0", server.url("/files/none.tar.xz"), std::nullopt);
    // This option is complete. A search that passed over 22.12.0 for its missing path would try to
    // download this one and not end with node 22.1.0.
    set_option("javascript", "20.19.0", server.url("/files/none.tar.xz"), "bin/node");
    // The third field is the version expected from the PATH, and an empty one means a refusal. A
    // blank version such as " " counts as none given.
    const std::vector<std::tuple<std::string, std::optional<std::string>, std::string>> cases = {
        {"javascript", "9.9", "22.1.0"}, // not in the catalog
        {"javascript", std::nullopt, "22.1.0"},
        {"javascript", " ", "22.1.0"},
        {"javascript", "23.9.0", "22.1.0"}, // no archive
        {"python", "3.13.2", "3.11.2"},     // Python publishes no Linux archive
        {"cobol", "1.0", ""},
    };
    for (const auto& [id, version, installed] : cases) {
        SCOPED_TRACE(id + " " + version.value_or("(none)"));
        sink = std::make_shared<test::RecordingSink>();
        const auto r = install_version(id, version);
        // A first event of "resolving" and not "downloading" shows that the PATH install took
        // over, and this holds for the refused language too.
        EXPECT_EQ(stages().front(), "resolving");
        if (installed.empty()) {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error().display(), "Not found: Unknown language 'cobol'");
            continue;
        }
        ASSERT_TRUE(r.has_value()) << r.error().display();
        EXPECT_EQ(r->version, installed);
        // Seven events are the full run of a PATH install, so the fallback adds none of its own.
        EXPECT_EQ(stages().size(), 7u);
        // The progress names the version found on the PATH, not the one asked for.
        EXPECT_EQ(messages()[1], fmt::format("Installing {} {}...", id, installed));
        EXPECT_EQ(messages().back(), fmt::format("Installed {} {}.", r->name, installed));
    }
    // None of the cases may begin a download, although two options in the catalog carry a URL.
    EXPECT_TRUE(fs::is_empty(layout.downloads));
}

TEST_F(VersionInstallTest, ACustomExecutableIsProbedAndRegistered) {
    const auto mine = executable(tmp / "tools" / "my-python", "echo 'Python 3.14.0a1'");
    // The padding around the path is trimmed. The version passed in is overruled by the one the
    // program reports, 3.14.0a1.
    auto r = install_version("Python", "ignored", " " + mine.string() + " ");
    ASSERT_TRUE(r.has_value()) << r.error().display();
    EXPECT_EQ(r->name, "Python");
    EXPECT_EQ(r->version, "3.14.0a1");
    EXPECT_EQ(r->adapter_args,
              (Strings{"--runtime", mine.string(), "--name", "python", "--version", "3.14.0a1"}));
    EXPECT_EQ(r->sha256, digest(mine));
    // A custom executable needs no search, download or staging event, so four stages remain and
    // index 2 in the messages is the registration.
    EXPECT_EQ(stages(), (Strings{"verifying", "smoke_test", "registering", "completed"}));
    EXPECT_EQ(messages()[2], "Registering package into runtime folder...");
    EXPECT_EQ(messages()[3], "Installed Python 3.14.0a1.");
    EXPECT_FALSE(fs::exists(layout.packages / "python" / "3.14.0a1" / "manifest.toml"));

    // This program succeeds but prints nothing, so the version has to come from elsewhere: the one
    // asked for, or "custom" when there is none. Go below gets "custom" and Rust keeps "1.85.0".
    const auto silent = executable(tmp / "tools" / "silent", "exit 0");
    r = install_version("go", std::nullopt, silent.string());
    ASSERT_TRUE(r.has_value()) << r.error().display();
    EXPECT_EQ(r->version, "custom");
    EXPECT_EQ(r->package_dir, (layout.packages / "go" / "custom").string());
    EXPECT_EQ(r->adapter_args, (Strings{"--runtime", silent.string(), "--pre-arg", "run", "--name",
                                        "go", "--version", "custom"}));
    // The way of starting a program follows the language and not the file: the same script is a
    // --compile-run tool for Rust and a --runtime with "run" for Go.
    r = install_version("rust", "1.85.0", silent.string());
    ASSERT_TRUE(r.has_value()) << r.error().display();
    EXPECT_EQ(r->adapter_args,
              (Strings{"--compile-run", silent.string(), "--name", "rust", "--version", "1.85.0"}));
    // The display name falls back to the key here, and the source and capabilities to general
    // values. On the PATH route an unknown language such as cobol is refused instead.
    r = install_version("zig", "0.14", silent.string());
    ASSERT_TRUE(r.has_value()) << r.error().display();
    EXPECT_EQ(r->name, "zig");
    EXPECT_EQ(r->source, "optional");
    EXPECT_EQ(r->capabilities, (Capabilities{.run_file = true, .run_project = true}));
}

TEST_F(VersionInstallTest, CustomExecutableRefusals) {
    // A missing file is reported with its full path, and the check of the empty sink further down
    // covers this call as well.
    auto r = install_version("python", std::nullopt, (tmp / "nothing").string());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(),
              "Not found: Executable not found: " + (tmp / "nothing").string());

    const auto silent = executable(tmp / "tools" / "silent", "exit 0");
    // A key or version that would name a folder elsewhere touches nothing.
    for (const auto& [key, version] : std::vector<std::pair<std::string, std::string>>{
             {"../evil", "1.0"}, {"python", ".."}, {"a/b", "1"}}) {
        r = install_version(key, version, silent.string());
        ASSERT_FALSE(r.has_value()) << key;
        EXPECT_EQ(r.error().kind(), ErrorKind::InvalidPath) << key;
    }
    EXPECT_TRUE(fs::is_empty(layout.cache));
    EXPECT_TRUE(fs::is_empty(layout.packages));
    // The names are checked before the first event, so a refused request shows no progress at all.
    EXPECT_TRUE(sink->events().empty());

    // The same call would succeed with the adapter in place, so its removal alone causes this
    // error.
    fs::remove(script_adapter_path());
    r = install_version("python", std::nullopt, silent.string());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), "Not found: mirelo-script-adapter binary not found.");
}

} // namespace
} // namespace mirelo
