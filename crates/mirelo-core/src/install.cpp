/*
 * Installs language runtimes as package folders and makes them the default. Its routes, through
 * the PATH, an executable the user names or a catalog archive, fill a ResolvedPackage and meet in
 * stage_and_register_package. There a staging folder in the cache gets its package.json and the
 * adapter has to pass a start-up test before the folder is renamed into the packages folder and
 * the configuration names it. Key and version determine both folders, so the steps must agree on
 * them. An update installs first and removes the other versions afterwards.
 */
#include "mirelo/install.hpp"

#include <chrono>
#include <system_error>

#include <fmt/format.h>

#include "adapter_startup.hpp"
#include "mirelo/archive.hpp"
#include "mirelo/atomic_file.hpp"
#include "mirelo/core.hpp"
#include "mirelo/digest.hpp"
#include "mirelo/download.hpp"
#include "mirelo/files.hpp"
#include "mirelo/progress.hpp"
#include "mirelo/tools.hpp"
#include "mirelo/wire.hpp"

namespace mirelo {

namespace fs = std::filesystem;

namespace {

// The one adapter program behind the packages made here: find_script_adapter looks for it by this
// name and the manifest gives it as the executable.
constexpr std::string_view kScriptAdapter = "mirelo-script-adapter";
constexpr std::string_view kVeloAdapterName = "mirelo-velo-fixture";
constexpr std::string_view kVeloVersion = "0.4.2-fixture";

// For clean-up whose failure must not replace the result being reported. A missing path is no
// error, and a link is removed without touching its target.
void remove_quietly(const fs::path& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
}

// Whether two paths name one folder: the same file on disk, or the same path written
// differently when either is missing.
bool same_folder(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    // Compares what is on disk and so sees through links. When it fails or answers no, the text
    // decides: "pkgs/./go" and "pkgs/go" are the same after normalizing.
    if (fs::equivalent(a, b, ec)) {
        return true;
    }
    return a.lexically_normal() == b.lexically_normal();
}

bool exists_at(const fs::path& path) {
    std::error_code ec;
    // The entry itself is examined, so a link with a missing target exists. A path that cannot be
    // examined, for want of permission for instance, counts as absent.
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

Capabilities caps(bool run_file, bool run_project, bool build = false) {
    return Capabilities{.run_file = run_file, .run_project = run_project, .build = build};
}

// ---- the PATH table ---------------------------------------------------------------------

// One way to run a language from a tool on the PATH.
struct ToolRow {
    // Alternatives that take the same arguments: whichever is found is run with this row's
    // pre_args.
    std::vector<std::string> programs; // handed to where_lookup in order
    // Used for the lookup; not part of the adapter's command line.
    std::vector<std::string> probe_args;
    bool compile_run = false; // "--compile-run" instead of "--runtime"
    std::vector<std::string> pre_args;
    std::string adapter_label; // the "--name" value
};

struct PathLanguage {
    std::string_view key;
    std::string_view name;
    Capabilities capabilities;
    std::vector<ToolRow> rows; // tried in order: a later row only when no earlier one found
    std::string_view not_found;
    std::vector<std::string> extensions;
};

const std::vector<PathLanguage>& path_languages() {
    // Built on first use and unchanged until the program ends, which is why find_path_language and
    // FoundRow can hand out pointers into it. The rows are filled by position, so a field added to
    // ToolRow or PathLanguage has to be carried through them. caps(true, false, true) reads as run
    // a file, run no project, build.
    static const std::vector<PathLanguage> table = {
        {"go",
         "Go",
         caps(true, true),
         {{{"go"}, {"version"}, false, {"run"}, "go"}},
         "`go` not found on PATH. Install Go first.",
         {"go"}},
        {"cpp",
         "C / C++",
         caps(true, false, true),
         {{{"g++", "clang++", "gcc"}, {"--version"}, true, {}, "cpp"}},
         "No C/C++ compiler (g++, clang++, gcc) found on PATH.",
         {"c", "cc", "cpp", "cxx"}},
        {"php",
         "PHP",
         caps(true, true),
         {{{"php"}, {"--version"}, false, {}, "php"}},
         "`php` CLI not found on PATH.",
         {"php"}},
        {"rust",
         "Rust",
         caps(true, false, true),
         {{{"rustc"}, {"--version"}, true, {}, "rustc"}},
         "`rustc` not found on PATH. Install Rust via rustup first.",
         {"rs"}},
        {"java",
         "Java",
         caps(true, false),
         {{{"java"}, {"-version"}, false, {}, "java"}},
         "`java` (JDK 11+) not found on PATH.",
         {"java"}},
        {"ruby",
         "Ruby",
         caps(true, true),
         {{{"ruby"}, {"--version"}, false, {}, "ruby"}},
         "`ruby` CLI not found on PATH.",
         {"rb"}},
        {"shell",
         "PowerShell / Shell",
         caps(true, false),
         {{{"pwsh", "powershell"},
           {"-NoProfile", "-Command", "$PSVersionTable.PSVersion.ToString()"},
           false,
           {"-NoProfile", "-File"},
           "powershell"},
          {{"bash"}, {"--version"}, false, {}, "bash"}},
         "No PowerShell or Bash shell found on PATH.",
         {"ps1", "sh"}},
        {"csharp",
         "C#",
         caps(true, true),
         {{{"dotnet"}, {"--version"}, false, {"run"}, "dotnet"}},
         "`dotnet` SDK not found on PATH.",
         {"cs"}},
        {"python",
         "Python",
         caps(true, true),
         {{{"python", "python3", "py"}, {"--version"}, false, {}, "python"}},
         "Python was not found on PATH. Install Python 3 first.",
         {"py", "pyw"}},
        {"javascript",
         "JavaScript",
         caps(true, true),
         {{{"node"}, {"--version"}, false, {}, "node"}},
         "Node.js was not found on PATH. Install Node.js first.",
         {"js", "mjs", "cjs", "jsx"}},
        {"typescript",
         "TypeScript",
         caps(true, true),
         {{{"tsx"}, {"--version"}, false, {}, "tsx"},
          {{"node"}, {"--version"}, false, {"--experimental-strip-types"}, "node-ts"}},
         "Install `tsx` or Node.js 22.6+ on PATH to run TypeScript.",
         {"ts", "mts", "cts", "tsx"}},
    };
    return table;
}

const PathLanguage* find_path_language(std::string_view key) {
    for (const auto& language : path_languages()) {
        if (language.key == key) {
            return &language;
        }
    }
    return nullptr;
}

// The first row of `language` whose programs are found, with what was found.
struct FoundRow {
    FoundTool tool;
    const ToolRow* row;
    bool fallback; // not the first row
};

std::optional<FoundRow> find_row(const PathLanguage& language) {
    for (const auto& candidate : language.rows) {
        if (auto found = where_lookup(candidate.programs, candidate.probe_args)) {
            // With neither `tsx` nor an earlier match, TypeScript ends at its second row, `node`,
            // and `fallback` is true. The comparison is by address, so `candidate` has to be a
            // reference into the table and not a copy.
            return FoundRow{std::move(*found), &candidate, &candidate != &language.rows.front()};
        }
    }
    return std::nullopt;
}

// "--runtime" EXE ["--pre-arg" X]... "--name" N "--version" V, or "--compile-run" EXE ...
std::vector<std::string> adapter_command_line(bool compile_run, const std::string& exe,
                                              const std::vector<std::string>& pre_args,
                                              std::string_view label, std::string_view version) {
    // For Go found at /usr/bin/go in version 1.22.0 this gives --runtime /usr/bin/go --pre-arg run
    // --name go --version 1.22.0. Arguments with several parts repeat the flag: PowerShell gets
    // --pre-arg -NoProfile --pre-arg -File.
    std::vector<std::string> args{compile_run ? "--compile-run" : "--runtime", exe};
    for (const auto& pre : pre_args) {
        args.push_back("--pre-arg");
        args.push_back(pre);
    }
    args.insert(args.end(), {"--name", std::string(label), "--version", std::string(version)});
    return args;
}

// Copies its values from `package`, so name, version, source, arguments and capabilities must be
// filled in before the call. The executable is the script adapter even when the package carries
// another adapter_name, as "velo" does.
AdapterManifest path_manifest(std::string_view key, const ResolvedPackage& package,
                              std::vector<std::string> extensions) {
    AdapterManifest m;
    m.schema_version = 1;
    m.language.id = std::string(key);
    m.language.name = package.name;
    m.language.version = package.version;
    m.language.description = fmt::format("{} MLP adapter package", package.name);
    m.language.author = "Mirelo";
    m.language.extensions = std::move(extensions);
    m.language.categories = {package.source};
    m.adapter.protocol = std::string(kProtocolId);
    m.adapter.executable = std::string(kScriptAdapter);
    m.adapter.args = package.adapter_args;
    m.capabilities = package.capabilities;
    return m;
}

CoreError script_adapter_missing_for_path_install() {
    return CoreError::not_found(
        "The `mirelo-script-adapter` binary was not found. Build the adapters first "
        "(`make build`, or `cmake --build` of the project).");
}

CoreError script_adapter_missing() {
    return CoreError::not_found("mirelo-script-adapter binary not found.");
}

// ---- staging and registration -----------------------------------------------------------

struct VariantTexts {
    std::string_view verifying;
    std::string_view registering;
    // A format string that receives the name and then the version. It goes through fmt::runtime,
    // so a bad placeholder is not caught when compiling but throws at the end of an install.
    std::string_view completed;
};

VariantTexts texts_of(const InstallVariant& variant) {
    if (std::holds_alternative<PathInstall>(variant)) {
        return {"Computing SHA-256 integrity checksum...", "Installing package into MireloData...",
                "Installed {} {}."};
    }
    if (std::holds_alternative<CustomExecutableInstall>(variant)) {
        return {"Computing SHA-256 integrity checksum...",
                "Registering package into runtime folder...", "Installed {} {}."};
    }
    // Whatever is neither of the two kinds above gets the download wording, so a new kind of
    // install needs a branch before this line.
    return {"Computing SHA-256 checksum of downloaded archive...",
            "Moving package into runtime folder...", "Installed {} {} into MireloData."};
}

Result<void> make_folder(const fs::path& path) {
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec) {
        return fail(CoreError::io(ec));
    }
    return {};
}

// Removes a leftover staging folder and creates it (with `sub` inside, when given) afresh.
Result<void> prepare_staging(const fs::path& staging, const fs::path& sub = {}) {
    // Files left by an interrupted install of the same version would otherwise be renamed into the
    // package together with the new ones.
    remove_quietly(staging);
    return make_folder(sub.empty() ? staging : staging / sub);
}

// Size and digest come from the caller because they depend on the route: a download gives the size
// of its unpacked runtime and the digest of the archive, the others give 0 and the digest of the
// executable at runtime_path.
PackageRecord package_record(std::string_view key, const ResolvedPackage& package,
                             const fs::path& adapter_path, std::uint64_t size_bytes,
                             std::string sha256) {
    PackageRecord r;
    r.schema_version = 1;
    r.language_id = std::string(key);
    r.name = package.name;
    r.version = package.version;
    r.adapter_name = package.adapter_name;
    r.adapter_path = path_text(adapter_path);
    r.adapter_args = package.adapter_args;
    r.source = package.source;
    r.size_bytes = size_bytes;
    r.sha256 = std::move(sha256);
    r.installed_at = unix_time_text();
    r.capabilities = package.capabilities;
    return r;
}

// `staging` must exist. The record is written there and not in the packages folder, so a package
// arrives in its place together with its record.
Result<void> write_record(const fs::path& staging, const PackageRecord& record) {
    auto text = write_package_record(record);
    if (!text) {
        return fail(text.error());
    }
    return write_file_atomic(staging / "package.json", *text);
}

// Starts the script adapter with `args` and asks it to initialize; the adapter is shut
// down whatever the answer. On failure the staging folder is removed.
asio::awaitable<Result<void>> startup_test(EventSink* sink, std::string key, fs::path adapter_path,
                                           std::vector<std::string> args, fs::path staging) {
    // The parameters other than `sink` are held by value, so they last across the wait below.
    // `sink` is a plain pointer that the caller has to keep alive until this finishes;
    // stage_and_register_package does so with its shared_ptr.
    emit_runtime_progress(sink, key, stage::smoke_test, "Running MLP initialize smoke test...");
    auto tested = co_await adapter_startup_test(std::move(adapter_path), std::move(args));
    if (!tested) {
        remove_quietly(staging);
        co_return fail(tested.error());
    }
    co_return Result<void>{};
}

// The last step for the installs here: moves the staged folder to packages/key/version, makes the
// version the default and builds the status from the same values as the record. `staging` is gone
// after the move, so nothing may use a path inside it from then on.
Result<RuntimeStatus> register_package(EventSink* sink, const MireloData& layout,
                                       RuntimeShared& runtimes, const std::string& key,
                                       const ResolvedPackage& package, const PackageRecord& record,
                                       const fs::path& staging, const VariantTexts& texts) {
    emit_runtime_progress(sink, key, stage::registering, texts.registering);
    const std::string safe_version = safe_dir_name(package.version);
    const fs::path language_dir = layout.packages / key;
    // The rename that follows does not create missing parents, and a language's first install has
    // no folder yet.
    if (auto made = make_folder(language_dir); !made) {
        return fail(made.error());
    }
    const fs::path package_dir = language_dir / safe_version;
    if (auto moved = replace_package_folder(layout, staging, package_dir, key, safe_version);
        !moved) {
        return fail(moved.error());
    }
    // Comes after the move, so a failed move leaves the old default standing. The default holds
    // the version as given, not the folder name made from it.
    auto saved = change_runtime_config(runtimes, layout, [&](RuntimeConfig& config) {
        config.defaults[key] = package.version;
        return true;
    });
    if (!saved) {
        return fail(saved.error());
    }
    emit_runtime_progress(
        sink, key, stage::completed,
        fmt::format(fmt::runtime(texts.completed), package.name, package.version));
    RuntimeStatus status;
    status.language_id = key;
    status.name = package.name;
    status.version = package.version;
    status.adapter_name = package.adapter_name;
    status.adapter_path = record.adapter_path;
    status.adapter_args = package.adapter_args;
    status.source = package.source;
    status.status = "installed";
    status.size_bytes = record.size_bytes;
    // A "runtime" folder is there when an archive was unpacked into the package. Packages that use
    // a tool from elsewhere have none and record a size of 0, so this tells a real size from that
    // 0.
    status.size_is_measured = exists_at(package_dir / "runtime");
    status.is_default = true;
    status.package_dir = path_text(package_dir);
    status.sha256 = record.sha256;
    status.installed_at = record.installed_at;
    status.capabilities = package.capabilities;
    return status;
}

// ---- chosen versions --------------------------------------------------------------------

// The archive address and executable path this build installs from.
struct PlatformArchive {
    // Both members refer into the LanguageVersionOption they were made from, which must outlive
    // this object. choose_archive copies the strings out before it returns.
    const std::optional<std::string>& url;
    const std::optional<std::string>& executable;
};

PlatformArchive platform_archive(const LanguageVersionOption& option) {
#if defined(_WIN32)
    return {option.archive_url_win_x64, option.runtime_rel_exe_win};
#else
    return {option.archive_url_linux_x64, option.runtime_rel_exe_linux};
#endif
}

// The archive's file name ending, from its address: ".tar.xz", ".tar.gz", ".tgz",
// ".txz" or ".zip" (also when it names none of these).
std::string archive_suffix(std::string_view url) {
    // A query or fragment would hide the ending: "tool.TAR.XZ?x=1" is cut to "tool.TAR.XZ" and
    // gives ".tar.xz". Without either mark find_first_of returns npos and the whole address is
    // kept.
    url = url.substr(0, url.find_first_of("?#"));
    std::string lower;
    for (char c : url) {
        lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    for (std::string_view suffix : {".tar.xz", ".tar.gz", ".tgz", ".txz", ".zip"}) {
        if (lower.ends_with(suffix)) {
            return std::string(suffix);
        }
    }
    return ".zip";
}

// The pointer leads into `catalog` and is good for as long as that vector lives unchanged. An
// unknown key gives null.
const CatalogEntry* find_entry(const std::vector<CatalogEntry>& catalog, std::string_view key) {
    for (const auto& entry : catalog) {
        if (entry.id == key) {
            return &entry;
        }
    }
    return nullptr;
}

std::string trimmed(std::string_view text) {
    return std::string(trim_unicode_space(utf8_lossy(text)));
}

// A catalog archive for this platform, with the entry and version option it comes from
// (both point into the catalog the choice was made from).
struct ArchiveChoice {
    const CatalogEntry* entry;
    const LanguageVersionOption* option;
    std::string url;
    std::string executable; // the runtime's executable inside the archive, as listed
};

// The option of `key`'s catalog entry that `version` (trimmed) names, or without a
// version the first with an archive for this platform. Nothing when there is no such
// option, or it lists no archive or no executable for this platform: the language is
// then installed from the PATH.
std::optional<ArchiveChoice> choose_archive(const std::vector<CatalogEntry>& catalog,
                                            std::string_view key,
                                            const std::optional<std::string>& version) {
    const CatalogEntry* entry = find_entry(catalog, key);
    if (!entry) {
        return std::nullopt;
    }
    // A version of nothing but spaces trims to empty and counts as no version.
    const std::string wanted = version ? trimmed(*version) : std::string();
    for (const auto& candidate : entry->available_versions) {
        // Say 1.23 lists no archive for this platform and 1.22 does. Without a version 1.22 is
        // chosen; asking for "1.23" matches that option, finds no archive and gives nothing. The
        // first match decides, and later options are not tried after it. Versions are compared as
        // exact text, so "v1.22" does not name "1.22".
        if (wanted.empty() ? platform_archive(candidate).url.has_value()
                           : candidate.version == wanted) {
            const PlatformArchive archive = platform_archive(candidate);
            if (!archive.url || !archive.executable) {
                return std::nullopt;
            }
            return ArchiveChoice{entry, &candidate, *archive.url, *archive.executable};
        }
    }
    return std::nullopt;
}

// What the runtime of a downloaded archive is given before the program's file: the Go
// tool runs a file as `go run FILE`; the others take the file alone.
std::vector<std::string> archive_pre_args(std::string_view key) {
    static const std::vector<std::pair<std::string_view, std::vector<std::string>>> table = {
        {"go", {"run"}},
    };
    for (const auto& [language, pre_args] : table) {
        if (language == key) {
            return pre_args;
        }
    }
    return {};
}

// A downloaded archive and the SHA-256 of its bytes (lower-case hexadecimal).
struct FetchedArchive {
    fs::path archive;
    std::string sha256;
};

// Downloads the chosen archive into `downloads` (the transfer runs on `blocking`) and
// takes its digest.
asio::awaitable<Result<FetchedArchive>> fetch_and_verify_archive(std::shared_ptr<EventSink> sink,
                                                                 asio::any_io_executor blocking,
                                                                 const MireloData& layout,
                                                                 const std::string& key,
                                                                 const ArchiveChoice& choice) {
    // `layout`, `key` and `choice` are references held across the wait below, so the caller must
    // keep them alive until this finishes. The pipeline does, by awaiting it while they are its
    // own locals.
    const std::string& version = choice.option->version;
    // Key and safe version make the name, so another download of the same version goes to the same
    // file.
    fs::path archive = layout.downloads / fmt::format("{}-{}{}", key, safe_dir_name(version),
                                                      archive_suffix(choice.url));
    emit_runtime_progress(
        sink.get(), key, stage::downloading,
        fmt::format("Downloading {} {} from official source...", choice.entry->name, version));
    auto downloaded =
        co_await download_archive(std::move(blocking), sink, key, choice.url, archive);
    if (!downloaded) {
        co_return fail(downloaded.error());
    }
    emit_runtime_progress(sink.get(), key, stage::verifying,
                          "Computing SHA-256 checksum of downloaded archive...");
    // Taken from the finished file on disk, after the transfer has succeeded. It ends up in the
    // package record, while the archive itself stays in the downloads folder.
    auto digest = sha256_file_hex(archive);
    if (!digest) {
        co_return fail(digest.error());
    }
    co_return FetchedArchive{std::move(archive), std::move(*digest)};
}

// Unpacks `archive` into a fresh staging/runtime and answers where the runtime's
// executable (`executable_rel` inside the archive) is there. On failure the staging
// folder is removed.
Result<fs::path> stage_archive(EventSink* sink, const MireloData& layout, const std::string& key,
                               const ArchiveChoice& choice, const fs::path& archive,
                               const fs::path& executable_rel) {
    const std::string& version = choice.option->version;
    // Built from the same key and version that stage_and_register_package uses later. That is how
    // it finds the files unpacked here, so the two must not differ.
    const fs::path staging = staging_folder(layout, key, version);
    if (auto prepared = prepare_staging(staging, "runtime"); !prepared) {
        return fail(prepared.error());
    }
    emit_runtime_progress(sink, key, stage::extracting,
                          fmt::format("Extracting {} {} safely...", choice.entry->name, version));
    if (auto extracted = extract_archive(archive, staging / "runtime"); !extracted) {
        remove_quietly(staging);
        return fail(extracted.error());
    }
    fs::path staged = staging / "runtime" / executable_rel;
    std::error_code ec;
    // Checked before the package is put together, so a catalog entry whose path does not fit its
    // archive is reported by name and not as a failed adapter start. The message shows the path as
    // the catalog has it.
    if (!fs::exists(staged, ec)) {
        remove_quietly(staging);
        return fail(CoreError::not_found(
            fmt::format("Expected executable '{}' not found inside archive", choice.executable)));
    }
    return staged;
}

asio::awaitable<Result<RuntimeStatus>>
install_custom_executable(std::shared_ptr<EventSink> sink, MireloData layout,
                          std::shared_ptr<RuntimeShared> runtimes,
                          std::vector<CatalogEntry> builtin, std::string key,
                          std::optional<std::string> version, std::string executable_text) {
    const fs::path executable(executable_text);
    // Checked first, so a mistyped path is reported before the adapter is looked for or anything
    // is staged.
    if (!exists_at(executable)) {
        co_return fail(
            CoreError::not_found(fmt::format("Executable not found: {}", executable_text)));
    }
    auto adapter = find_script_adapter(*runtimes, layout);
    if (!adapter) {
        co_return fail(script_adapter_missing());
    }
    // What the executable reports wins over the version asked for; "custom" is the last resort.
    // With a request for 3.11 and an executable that reports 3.12.1 the package is 3.12.1, and its
    // folder and record follow that.
    std::string found_version =
        probe_version(executable).value_or(version ? *version : std::string("custom"));
    ResolvedPackage package;
    // A language the catalog does not know can still be installed this way: it goes by its key and
    // gets file and project runs, without build.
    if (const CatalogEntry* entry = find_entry(builtin, key)) {
        package.name = entry->name;
        package.source = entry->source;
        package.capabilities = entry->capabilities;
    } else {
        package.name = key;
        package.source = "optional";
        package.capabilities = caps(true, true);
    }
    // The two languages whose PATH rows set compile_run; a compiler added there would need the
    // same here.
    const bool compile_run = key == "cpp" || key == "rust";
    // These take a file as `go run FILE` and `dotnet run FILE`, like the pre_args of their PATH
    // rows.
    const bool run_pre_arg = key == "go" || key == "csharp";
    package.version = found_version;
    package.adapter_name = std::string(kScriptAdapter);
    package.adapter_args = adapter_command_line(compile_run, executable_text,
                                                run_pre_arg ? std::vector<std::string>{"run"}
                                                            : std::vector<std::string>{},
                                                key, found_version);
    package.runtime_path = executable;
    InstallVariant variant = CustomExecutableInstall{};
    auto status = co_await stage_and_register_package(
        std::move(sink), std::move(layout), std::move(runtimes), std::move(key), std::move(package),
        std::move(*adapter), std::move(variant));
    co_return status;
}

} // namespace

std::string unix_time_text() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now).count();
    // A clock set before 1970 gives a negative count, which is written as "0".
    return seconds > 0 ? fmt::format("{}", seconds) : "0";
}

// Puts `staging` in the place of `package_dir`, keeping the old folder until the new one is in.
// With key "go" and safe version "1.22.0" the old folder goes to replaced-go-1.22.0 in the cache,
// staging takes its name, and then the old one is deleted. Renames do not cross file systems, so
// the cache and the packages folder have to be on the same one.
Result<void> replace_package_folder(const MireloData& layout, const fs::path& staging,
                                    const fs::path& package_dir, std::string_view key,
                                    std::string_view safe_version) {
    std::error_code ec;
    if (!exists_at(package_dir)) {
        fs::rename(staging, package_dir, ec);
        if (ec) {
            return fail(CoreError::io(ec));
        }
        return {};
    }
    const fs::path aside = layout.cache / fmt::format("replaced-{}-{}", key, safe_version);
    // A folder left here by an interrupted replacement would make the rename below fail, as a
    // non-empty folder is not overwritten.
    remove_quietly(aside);
    fs::rename(package_dir, aside, ec);
    if (ec) {
        return fail(CoreError::io(ec));
    }
    fs::rename(staging, package_dir, ec);
    if (ec) {
        // Kept apart from the attempt to put the old folder back, so the caller learns why the new
        // one could not be moved in.
        const CoreError failure = CoreError::io(ec);
        std::error_code restore;
        fs::rename(aside, package_dir, restore);
        return fail(failure);
    }
    remove_quietly(aside);
    return {};
}

fs::path staging_folder(const MireloData& layout, std::string_view key, std::string_view version) {
    // The same key and version lead to the same folder, so a leftover is found again and cleared
    // by the next install of that version.
    return layout.cache / fmt::format("staging-{}-{}", key, safe_dir_name(version));
}

Result<void> check_package_names(std::string_view key, std::string_view version) {
    // The key names a folder as it stands, whereas the version first goes through safe_dir_name,
    // so that result is what gets checked.
    if (!is_plain_folder_name(key)) {
        return fail(CoreError::invalid_path(
            fmt::format("Language id '{}' cannot name a package folder", to_text_lossy(key))));
    }
    if (!is_plain_folder_name(safe_dir_name(version))) {
        return fail(CoreError::invalid_path(
            fmt::format("Version '{}' cannot name a package folder", to_text_lossy(version))));
    }
    return {};
}

std::optional<fs::path> find_script_adapter(const RuntimeShared& runtimes,
                                            const MireloData& layout) {
    return find_adapter_executable(runtimes.program_dir, layout.adapters, kScriptAdapter);
}

// Takes an install from a resolved package to a registered one. A download comes with its files
// already in staging/runtime, so it goes straight to the test and the record; the other kinds take
// the digest of the runtime and build the staging folder here. In both, the start-up test comes
// before registration, so a package whose adapter does not start leaves the packages folder and
// the defaults as they were.
asio::awaitable<Result<RuntimeStatus>>
stage_and_register_package(std::shared_ptr<EventSink> sink, MireloData layout,
                           std::shared_ptr<RuntimeShared> runtimes, std::string key,
                           ResolvedPackage package, fs::path adapter_path, InstallVariant variant) {
    // Must come before the staging path is put to use: that folder is removed with everything in
    // it, and a name that is more than one plain component could lead the removal elsewhere.
    if (auto names = check_package_names(key, package.version); !names) {
        co_return fail(names.error());
    }
    const VariantTexts texts = texts_of(variant);
    const fs::path staging = staging_folder(layout, key, package.version);

    // This branch must not call prepare_staging, which would delete the unpacked runtime. The test
    // runs with startup_args, which name the executable in staging; package.adapter_args name its
    // final place, where nothing has been moved yet.
    if (auto* download = std::get_if<DownloadInstall>(&variant)) {
        // The archive is already unpacked into staging/runtime and its digest taken.
        auto tested =
            co_await startup_test(sink.get(), key, adapter_path, download->startup_args, staging);
        if (!tested) {
            co_return fail(tested.error());
        }
        // The size is measured while the runtime is still in staging, since registering moves it
        // away.
        const PackageRecord record = package_record(
            key, package, adapter_path, dir_size(staging / "runtime"), download->archive_sha256);
        if (auto written = write_record(staging, record); !written) {
            co_return fail(written.error());
        }
        co_return register_package(sink.get(), layout, *runtimes, key, package, record, staging,
                                   texts);
    }

    emit_runtime_progress(sink.get(), key, stage::verifying, texts.verifying);
    // Done before staging is touched, so an unreadable runtime leaves nothing to clean up. For
    // "velo" runtime_path is the script adapter itself, and the digest is of that.
    auto digest = sha256_file_hex(package.runtime_path);
    if (!digest) {
        co_return fail(digest.error());
    }
    // The runtime is the system's (found on the PATH, or chosen by hand): the package
    // holds none of it, so it records no size of its own.
    const std::uint64_t size_bytes = 0;
    // Null for an executable chosen by hand. Otherwise it points into `variant`, which this
    // coroutine holds until it ends.
    const auto* path_install = std::get_if<PathInstall>(&variant);
    if (path_install) {
        emit_runtime_progress(sink.get(), key, stage::staging, "Staging package metadata...");
    }
    if (auto prepared = prepare_staging(staging); !prepared) {
        co_return fail(prepared.error());
    }
    if (path_install) {
        if (auto valid = validate_language_manifest(path_install->manifest); !valid) {
            remove_quietly(staging);
            co_return fail(valid.error());
        }
    }
    const PackageRecord record =
        package_record(key, package, adapter_path, size_bytes, std::move(*digest));
    // The manifest is written for PATH installs alone. It joins package.json in staging, so both
    // reach the packages folder in one rename.
    if (path_install) {
        auto toml = manifest_to_toml(path_install->manifest);
        if (!toml) {
            co_return fail(toml.error());
        }
        if (auto written = write_file_atomic(staging / "manifest.toml", *toml); !written) {
            co_return fail(written.error());
        }
    }
    if (auto written = write_record(staging, record); !written) {
        co_return fail(written.error());
    }
    // The runtime is already where it will stay, so the test can use the very arguments that are
    // recorded.
    auto tested =
        co_await startup_test(sink.get(), key, adapter_path, package.adapter_args, staging);
    if (!tested) {
        co_return fail(tested.error());
    }
    co_return register_package(sink.get(), layout, *runtimes, key, package, record, staging, texts);
}

std::optional<PathTool> find_path_tool(std::string_view key) {
    const PathLanguage* language = find_path_language(key);
    if (!language) {
        return std::nullopt;
    }
    // Looks the tool up afresh from the same rows the install uses, so the answer shows what an
    // install from the PATH would pick. An unknown key and a language without a tool both give
    // nothing.
    auto found = find_row(*language);
    if (!found) {
        return std::nullopt;
    }
    return PathTool{path_text(found->tool.path.filename()), found->tool.version, found->fallback};
}

// Installs from what the machine already has. It turns the key into a ResolvedPackage, from the
// PATH table or for the built-in "velo" entry, and leaves staging, testing and registering to
// stage_and_register_package. install_language_version_pipeline comes here too when the catalog
// offers no archive, and update_language uses it for the new version.
asio::awaitable<Result<RuntimeStatus>>
install_language_pipeline(std::shared_ptr<EventSink> sink, MireloData layout,
                          std::shared_ptr<RuntimeShared> runtimes, std::string language_id) {
    if (auto made = ensure_data_dirs(layout); !made) {
        co_return fail(made.error());
    }
    const std::string key = normalize_language_id(language_id);
    emit_runtime_progress(sink.get(), key, stage::resolving,
                          fmt::format("Resolving '{}' package...", key));
    // Looked for before the language is considered, so without the adapter this error comes first
    // whatever the key is.
    auto adapter = find_script_adapter(*runtimes, layout);
    if (!adapter) {
        co_return fail(script_adapter_missing_for_path_install());
    }
    // These two keys need no package, so they end here and do not reach the unknown-language error
    // below.
    if (key == "lua") {
        co_return fail(CoreError::adapter("Lua 5.4 is already built in with Mirelo."));
    }
    if (key == "web") {
        co_return fail(CoreError::adapter("HTML / Web Preview is already built in with Mirelo."));
    }
    ResolvedPackage package;
    std::vector<std::string> extensions;
    // Needs no tool from the PATH: the script adapter serves as runtime as well and is started
    // with its own flag.
    if (key == "velo") {
        package.name = "Velo";
        package.version = std::string(kVeloVersion);
        package.source = "community";
        package.adapter_name = std::string(kVeloAdapterName);
        package.adapter_args = {"--velo-fixture"};
        package.runtime_path = *adapter;
        package.capabilities = caps(true, true);
        extensions = {"velo"};
    } else if (const PathLanguage* language = find_path_language(key)) {
        auto found_row = find_row(*language);
        // The message comes from the table and names the tools that were looked for, which helps
        // more than a general one.
        if (!found_row) {
            co_return fail(CoreError::not_found(std::string(language->not_found)));
        }
        const FoundTool* found = &found_row->tool;
        // Points into the static table, while `found` points into found_row, which has to stay in
        // scope until the package is filled in.
        const ToolRow* row = found_row->row;
        package.name = std::string(language->name);
        package.version = found->version;
        package.source = "optional";
        package.adapter_name = std::string(kScriptAdapter);
        package.adapter_args =
            adapter_command_line(row->compile_run, path_text(found->path), row->pre_args,
                                 row->adapter_label, found->version);
        package.runtime_path = found->path;
        package.capabilities = language->capabilities;
        extensions = language->extensions;
    } else {
        co_return fail(CoreError::not_found(fmt::format("Unknown language '{}'", key)));
    }
    // What is installed is known now: the tool found, whatever version was asked for.
    emit_runtime_progress(sink.get(), key, stage::resolving,
                          fmt::format("Installing {} {}...", key, package.version));
    // The manifest copies from `package`, so it has to be built before the next statement moves
    // the package away.
    InstallVariant variant = PathInstall{path_manifest(key, package, std::move(extensions))};
    auto status = co_await stage_and_register_package(std::move(sink), std::move(layout),
                                                      std::move(runtimes), key, std::move(package),
                                                      std::move(*adapter), std::move(variant));
    co_return status;
}

// Chooses between three sources in a fixed order: an executable given by the user, a catalog
// archive for this platform, then the PATH. The archive route checks the path and the names before
// it downloads, then unpacks into staging and hands over a package whose arguments already name
// the final folder.
asio::awaitable<Result<RuntimeStatus>> install_language_version_pipeline(
    std::shared_ptr<EventSink> sink, MireloData layout, std::shared_ptr<RuntimeShared> runtimes,
    asio::any_io_executor blocking, std::vector<CatalogEntry> builtin, std::string language_id,
    std::optional<std::string> version, std::optional<std::string> custom_executable) {
    if (auto made = ensure_data_dirs(layout); !made) {
        co_return fail(made.error());
    }
    std::string key = normalize_language_id(language_id);
    if (custom_executable) {
        // An empty or blank path counts as none given, and the install goes on with the catalog.
        if (std::string executable = trimmed(*custom_executable); !executable.empty()) {
            auto status = co_await install_custom_executable(
                std::move(sink), std::move(layout), std::move(runtimes), std::move(builtin),
                std::move(key), std::move(version), std::move(executable));
            co_return status;
        }
    }

    // `choice` holds pointers into this vector, so it must stay alive and unchanged until the
    // package is filled in. As a local of the coroutine it lasts across the waits below.
    const std::vector<CatalogEntry> catalog = load_catalog(layout, builtin);
    const std::optional<ArchiveChoice> choice = choose_archive(catalog, key, version);
    if (!choice) {
        auto status = co_await install_language_pipeline(std::move(sink), std::move(layout),
                                                         std::move(runtimes), key);
        co_return status;
    }
    // The listed path is joined to the staging folder and later to the package folder. One that
    // enclosed_name refuses, or that is empty, ends the install before anything is downloaded.
    const auto executable_rel = enclosed_name(choice->executable);
    if (!executable_rel || executable_rel->empty()) {
        co_return fail(CoreError::invalid_path(
            fmt::format("Blocked unsafe executable path in catalog: {}", choice->executable)));
    }
    // stage_and_register_package checks the names again, but by then the key has gone into the
    // archive's file name and the staging folder has been cleared and filled.
    if (auto names = check_package_names(key, choice->option->version); !names) {
        co_return fail(names.error());
    }
    // Without the adapter the package could not be tested, so this is settled before the download.
    auto adapter = find_script_adapter(*runtimes, layout);
    if (!adapter) {
        co_return fail(script_adapter_missing());
    }
    // `sink` is passed as a copy because it is needed again further down; `blocking` has no later
    // use and is moved.
    auto fetched =
        co_await fetch_and_verify_archive(sink, std::move(blocking), layout, key, *choice);
    if (!fetched) {
        co_return fail(fetched.error());
    }
    auto staged =
        stage_archive(sink.get(), layout, key, *choice, fetched->archive, *executable_rel);
    if (!staged) {
        co_return fail(staged.error());
    }
    const std::string& installed_version = choice->option->version;
    // The place the executable will have after the rename. It must be built just as
    // register_package builds the package folder, from the packages folder, the key and the safe
    // version, or the recorded arguments would name a missing file.
    const fs::path final_exe =
        layout.packages / key / safe_dir_name(installed_version) / "runtime" / *executable_rel;
    ResolvedPackage package;
    package.name = choice->entry->name;
    package.version = installed_version;
    package.source = choice->entry->source;
    package.adapter_name = std::string(kScriptAdapter);
    package.adapter_args = adapter_command_line(false, path_text(final_exe), archive_pre_args(key),
                                                key, installed_version);
    package.runtime_path = *staged;
    package.capabilities = choice->entry->capabilities;
    // The start-up test needs a path that exists at that moment, so these arguments name the
    // executable in staging; they are used for the test and not recorded.
    InstallVariant variant = DownloadInstall{
        std::move(fetched->sha256),
        adapter_command_line(false, path_text(*staged), {}, key, installed_version)};
    auto status = co_await stage_and_register_package(std::move(sink), std::move(layout),
                                                      std::move(runtimes), key, std::move(package),
                                                      std::move(*adapter), std::move(variant));
    co_return status;
}

std::vector<RuntimeStatus> retain_language_records(std::vector<RuntimeStatus> records,
                                                   std::string_view language_id) {
    // Works on the vector taken by value, so the caller's own list is unchanged unless it was
    // moved in. The id is compared as it is, which is why update_language passes the normalized
    // key.
    std::erase_if(records, [&](const RuntimeStatus& r) { return r.language_id != language_id; });
    return records;
}

asio::awaitable<Result<RuntimeStatus>> install_language(std::shared_ptr<MireloCore> core,
                                                        std::shared_ptr<EventSink> sink,
                                                        std::string language_id) {
    // A copy taken at the start, so the install works with the same folders throughout. `core` is
    // a parameter by value and keeps the core alive until the coroutine ends.
    MireloData layout = core_data(*core);
    auto status = co_await install_language_pipeline(std::move(sink), std::move(layout),
                                                     core->runtimes, std::move(language_id));
    co_return status;
}

asio::awaitable<Result<RuntimeStatus>>
install_language_version(std::shared_ptr<MireloCore> core, std::shared_ptr<EventSink> sink,
                         asio::any_io_executor blocking, std::string language_id,
                         std::optional<std::string> version,
                         std::optional<std::string> custom_executable) {
    MireloData layout = core_data(*core);
    // Copied for the same reason as the layout: the pipeline owns its list across the waits.
    std::vector<CatalogEntry> builtin = core->catalog;
    auto status = co_await install_language_version_pipeline(
        std::move(sink), std::move(layout), core->runtimes, std::move(blocking), std::move(builtin),
        std::move(language_id), std::move(version), std::move(custom_executable));
    co_return status;
}

// Installs what the PATH offers now and then removes the folders of the language's other versions.
// If Go 1.21.0 and 1.22.0 were installed and 1.22.0 is found, 1.22.0 is installed afresh and the
// folder of 1.21.0 is removed.
asio::awaitable<Result<RuntimeStatus>> update_language(std::shared_ptr<MireloCore> core,
                                                       std::shared_ptr<EventSink> sink,
                                                       std::string language_id) {
    const MireloData layout = core_data(*core);
    const std::string key = normalize_language_id(language_id);
    // Taken before the install, so these are the versions the update is meant to replace.
    const auto before =
        retain_language_records(list_installed_packages(*core->runtimes, layout), key);
    emit_runtime_progress(sink.get(), key, stage::checking,
                          fmt::format("Preparing atomic update for '{}'...", key));
    auto installed = co_await install_language_pipeline(sink, layout, core->runtimes, key);
    // Leaving here keeps the old versions in place, as none is removed until the new one is
    // installed.
    if (!installed) {
        co_return fail(installed.error());
    }
    for (const auto& record : before) {
        // The same version was replaced by the pipeline, so its folder now holds the new package.
        // A record without a folder leaves nothing to delete.
        if (record.version == installed->version || !record.package_dir) {
            continue;
        }
        const fs::path dir(*record.package_dir);
        // Two versions whose folder names coincide ("3.4_1", "3.4+1") share one folder,
        // which the pipeline has just filled.
        if (installed->package_dir && same_folder(dir, *installed->package_dir)) {
            continue;
        }
        std::error_code ec;
        // The folder comes from a stored record and is about to be deleted with its contents, so
        // it has to be a real folder, not a link, and lie below the packages folder without being
        // that folder itself. One that fails this is left alone, and the update still succeeds.
        if (fs::is_directory(fs::symlink_status(dir, ec)) && dir != layout.packages &&
            path_is_within(dir, layout.packages)) {
            remove_quietly(dir);
        }
    }
    core_clear_update_reason(*core, language_id);
    co_return std::move(*installed);
}

} // namespace mirelo
