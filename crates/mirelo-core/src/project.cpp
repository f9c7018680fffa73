#include "mirelo/project.hpp"

#include <array>
#include <cstdint>
#include <limits>
#include <sys/stat.h>

#include <fmt/format.h>
#include <toml++/toml.h>

#include "mirelo/atomic_file.hpp"
#include "mirelo/files.hpp"
#include "toml_text.hpp"

namespace fs = std::filesystem;

namespace mirelo {

// ---- Reading rules, shared by the file and the page's JSON -------------------------------------

namespace {

using ReadError = std::string;

// Access to the settings as the TOML reader holds them. Messages carry the position.
struct TomlAccess {
    using Object = toml::table;
    using Node = toml::node;
    static constexpr std::string_view kObject = "a table";

    static const Node* find(const Object& o, std::string_view key) { return o.get(key); }
    static bool is_null(const Node&) { return false; }
    static const Object* object(const Node& n) { return n.as_table(); }
    static const std::string* string(const Node& n) {
        const auto* v = n.as_string();
        return v ? &v->get() : nullptr;
    }
    static std::optional<std::int64_t> integer(const Node& n) {
        const auto* v = n.as_integer();
        return v ? std::optional<std::int64_t>(v->get()) : std::nullopt;
    }
    static std::optional<std::vector<std::string>> strings(const Node& n) {
        const auto* array = n.as_array();
        if (!array) {
            return std::nullopt;
        }
        std::vector<std::string> out;
        out.reserve(array->size());
        for (const auto& item : *array) {
            const auto* s = item.as_string();
            if (!s) {
                return std::nullopt;
            }
            out.push_back(s->get());
        }
        return out;
    }
    template <class N> static std::string at(const N& n) {
        const auto& pos = n.source().begin;
        if (!pos) {
            return {};
        }
        return fmt::format(" at line {}, column {}", pos.line, pos.column);
    }
};

// Access to the settings as a JSON value (plain or order-keeping).
template <class Json> struct JsonAccess {
    using Object = Json;
    using Node = Json;
    static constexpr std::string_view kObject = "an object";

    static const Node* find(const Object& o, std::string_view key) {
        auto it = o.find(key);
        return it == o.end() ? nullptr : &*it;
    }
    static bool is_null(const Node& n) { return n.is_null(); }
    static const Object* object(const Node& n) { return n.is_object() ? &n : nullptr; }
    static const std::string* string(const Node& n) {
        return n.is_string() ? n.template get_ptr<const std::string*>() : nullptr;
    }
    // Distinguishes a whole number out of range from a number that is not whole.
    static std::optional<std::int64_t> integer(const Node& n) {
        if (n.is_number_unsigned()) {
            auto v = n.template get<std::uint64_t>();
            return v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                       ? std::numeric_limits<std::int64_t>::max()
                       : static_cast<std::int64_t>(v);
        }
        if (n.is_number_integer()) {
            return n.template get<std::int64_t>();
        }
        return std::nullopt;
    }
    static std::optional<std::vector<std::string>> strings(const Node& n) {
        if (!n.is_array()) {
            return std::nullopt;
        }
        std::vector<std::string> out;
        out.reserve(n.size());
        for (const auto& item : n) {
            if (!item.is_string()) {
                return std::nullopt;
            }
            out.push_back(item.template get<std::string>());
        }
        return out;
    }
    template <class N> static std::string at(const N&) { return {}; }
};

template <class A> class ConfigReader {
public:
    using Object = typename A::Object;
    using Node = typename A::Node;

    static std::expected<ProjectConfig, ReadError> read(const Object& top) {
        ProjectConfig c;
        auto version = required(top, "schema_version");
        if (!version) {
            return std::unexpected(version.error());
        }
        auto n = A::integer(**version);
        if (!n) {
            return std::unexpected(wrong_type(**version, "schema_version", "an integer"));
        }
        if (*n < 0 || *n > std::numeric_limits<std::uint32_t>::max()) {
            return std::unexpected(fmt::format(
                "invalid value for `schema_version`: expected an integer from 0 to {}{}",
                std::numeric_limits<std::uint32_t>::max(), A::at(**version)));
        }
        c.schema_version = static_cast<std::uint32_t>(*n);

        for (auto [key, field] : {std::pair{"name", &c.name}, std::pair{"language", &c.language}}) {
            auto node = required(top, key);
            if (!node) {
                return std::unexpected(node.error());
            }
            auto s = text(**node, key);
            if (!s) {
                return std::unexpected(s.error());
            }
            *field = std::move(*s);
        }
        if (auto r = optional_text(top, "runtime", c.runtime); !r) {
            return std::unexpected(r.error());
        }

        const Node* run = A::find(top, "run");
        if (!run) {
            return c; // the empty run record
        }
        const Object* table = A::object(*run);
        if (!table) {
            return std::unexpected(wrong_type(*run, "run", A::kObject));
        }
        c.run.target = "file";
        c.run.working_directory = ".";
        for (auto [key, field] : {std::pair{"target", &c.run.target},
                                  std::pair{"working_directory", &c.run.working_directory}}) {
            if (const Node* node = A::find(*table, key)) {
                auto s = text(*node, key);
                if (!s) {
                    return std::unexpected(s.error());
                }
                *field = std::move(*s);
            }
        }
        if (auto r = optional_text(*table, "entry", c.run.entry); !r) {
            return std::unexpected(r.error());
        }
        if (const Node* node = A::find(*table, "arguments")) {
            auto list = A::strings(*node);
            if (!list) {
                return std::unexpected(wrong_type(*node, "arguments", "an array of strings"));
            }
            c.run.arguments = std::move(*list);
        }
        return c;
    }

private:
    static ReadError wrong_type(const Node& n, std::string_view key, std::string_view expected) {
        return fmt::format("invalid type for `{}`: expected {}{}", key, expected, A::at(n));
    }

    static std::expected<const Node*, ReadError> required(const Object& o, std::string_view key) {
        const Node* n = A::find(o, key);
        if (!n) {
            return std::unexpected(fmt::format("missing field `{}`{}", key, A::at(o)));
        }
        return n;
    }

    static std::expected<std::string, ReadError> text(const Node& n, std::string_view key) {
        const std::string* s = A::string(n);
        if (!s) {
            return std::unexpected(wrong_type(n, key, "a string"));
        }
        return *s;
    }

    // A missing key, or null in JSON, is absent.
    static std::expected<void, ReadError> optional_text(const Object& o, std::string_view key,
                                                        std::optional<std::string>& out) {
        const Node* n = A::find(o, key);
        if (!n || A::is_null(*n)) {
            return {};
        }
        auto s = text(*n, key);
        if (!s) {
            return std::unexpected(s.error());
        }
        out = std::move(*s);
        return {};
    }
};

template <class Json>
std::expected<ProjectConfig, std::string> parse_json_config(const Json& value) {
    if (!value.is_object()) {
        return std::unexpected(std::string("invalid type: expected a settings object"));
    }
    return ConfigReader<JsonAccess<Json>>::read(value);
}

} // namespace

std::expected<ProjectConfig, std::string> parse_project_config_arg(const nlohmann::json& value) {
    return parse_json_config(value);
}

std::expected<ProjectConfig, std::string>
parse_project_config_arg(const nlohmann::ordered_json& value) {
    return parse_json_config(value);
}

// ---- The file ---------------------------------------------------------------------------------

fs::path project_config_path(const fs::path& project_root) {
    return project_root / ".mirelo" / "project.toml";
}

Result<std::optional<ProjectConfig>> load_project_config(const fs::path& project_root) {
    const fs::path file = project_config_path(project_root);
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return std::optional<ProjectConfig>();
    }
    auto bytes = read_file_bytes(file, kTextLimit);
    if (!bytes) {
        if (bytes.error().kind() == ErrorKind::NotFound) { // gone since the check
            return std::optional<ProjectConfig>();
        }
        return fail(std::move(bytes.error()));
    }
    if (!is_valid_utf8(*bytes)) {
        return fail(CoreError::io("stream did not contain valid UTF-8"));
    }
    toml::table table;
    try {
        table = toml::parse(*bytes);
    } catch (const toml::parse_error& e) {
        return fail(CoreError::toml_de(fmt::format("{}{}", e.description(), TomlAccess::at(e))));
    }
    auto config = ConfigReader<TomlAccess>::read(table);
    if (!config) {
        return fail(CoreError::toml_de(std::move(config.error())));
    }
    return std::optional<ProjectConfig>(std::move(*config));
}

Result<std::string> render_project_config(const ProjectConfig& c) {
    std::string out;
    bool ok = true;
    auto line = [&](std::string_view key, std::string_view value) {
        if (!is_valid_utf8(value)) {
            ok = false;
        }
        out += key;
        out += " = ";
        toml_text::append_string(out, value);
        out += '\n';
    };
    out += fmt::format("schema_version = {}\n", c.schema_version);
    line("name", c.name);
    line("language", c.language);
    if (c.runtime) {
        line("runtime", *c.runtime);
    }
    out += "\n[run]\n";
    line("target", c.run.target);
    if (c.run.entry) {
        line("entry", *c.run.entry);
    }
    line("working_directory", c.run.working_directory);
    out += "arguments = [";
    const auto& args = c.run.arguments;
    for (const auto& a : args) {
        if (!is_valid_utf8(a)) {
            ok = false;
        }
    }
    if (args.size() == 1) {
        toml_text::append_string(out, args.front());
    } else if (args.size() > 1) {
        out += '\n';
        for (const auto& a : args) {
            out += "    ";
            toml_text::append_string(out, a);
            out += ",\n";
        }
    }
    out += "]\n";
    if (!ok) {
        return fail(CoreError::toml_ser("a text of the settings is not valid UTF-8"));
    }
    return out;
}

Result<fs::path> save_project_config(const fs::path& project_root, const ProjectConfig& config) {
    const fs::path file = project_config_path(project_root);
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    if (ec) {
        return fail(CoreError::io(ec));
    }
    auto text = render_project_config(config);
    if (!text) {
        return fail(std::move(text.error()));
    }
    if (auto r = write_file_atomic(file, *text); !r) {
        return fail(std::move(r.error()));
    }
    return file;
}

// ---- JSON -------------------------------------------------------------------------------------

void to_json(nlohmann::ordered_json& j, const ProjectRunConfig& run) {
    j = nlohmann::ordered_json::object();
    j["target"] = run.target;
    j["entry"] = run.entry ? nlohmann::ordered_json(*run.entry) : nlohmann::ordered_json(nullptr);
    j["working_directory"] = run.working_directory;
    j["arguments"] = run.arguments;
}

void to_json(nlohmann::ordered_json& j, const ProjectConfig& c) {
    j = nlohmann::ordered_json::object();
    j["schema_version"] = c.schema_version;
    j["name"] = c.name;
    j["language"] = c.language;
    j["runtime"] = c.runtime ? nlohmann::ordered_json(*c.runtime) : nlohmann::ordered_json(nullptr);
    to_json(j["run"], c.run);
}

std::string project_config_to_json(const std::optional<ProjectConfig>& config) {
    if (!config) {
        return "null";
    }
    nlohmann::ordered_json j;
    to_json(j, *config);
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// ---- Run-target resolution ---------------------------------------------------------------------

namespace {

bool is_separator(char c) {
    return c == '/' || c == '\\';
}

bool is_ascii_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_folder(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_file(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

constexpr std::array<std::string_view, 5> kDefaultEntries = {"main.lua", "main.py", "main.js",
                                                             "index.js", "src/main.velo"};

} // namespace

Result<fs::path> join_project_path(const fs::path& base, std::string_view relative) {
    const bool drive = relative.size() >= 2 && is_ascii_letter(relative[0]) && relative[1] == ':';
    const bool share =
        relative.size() >= 2 && is_separator(relative[0]) && is_separator(relative[1]);
    if (share || (drive && relative.size() >= 3 && is_separator(relative[2]))) {
        return fail(CoreError::invalid_path("Absolute path not allowed"));
    }
    auto traversal = [&] {
        return CoreError::invalid_path(fmt::format("Path traversal rejected: {}", relative));
    };
    if (drive || (!relative.empty() && is_separator(relative[0]))) {
        return fail(traversal());
    }
    std::string joined(relative);
    std::size_t start = 0;
    for (std::size_t i = 0; i <= joined.size(); ++i) {
        if (i == joined.size() || is_separator(joined[i])) {
            if (std::string_view(joined).substr(start, i - start) == "..") {
                return fail(traversal());
            }
            if (i < joined.size()) {
                joined[i] = '/';
            }
            start = i + 1;
        }
    }
    return base / joined;
}

Result<RunTarget> resolve_run_target(const RunTargetRequest& request) {
    std::vector<std::string> args = request.args;

    if (request.target == "project" && request.project_root && is_folder(*request.project_root)) {
        const fs::path root = *request.project_root;
        // Unreadable or invalid settings are treated as no settings.
        auto loaded = load_project_config(root);
        if (loaded && *loaded) {
            const ProjectRunConfig& run = (*loaded)->run;
            if (args.empty() && !run.arguments.empty()) {
                args = run.arguments;
            }
            fs::path working = root;
            if (request.working_dir) {
                working = *request.working_dir;
            } else if (std::string_view trimmed = trim_unicode_space(run.working_directory);
                       !trimmed.empty() && trimmed != ".") {
                // Checked even when no entry follows to use it.
                auto joined = join_project_path(root, run.working_directory);
                if (!joined) {
                    return fail(std::move(joined.error()));
                }
                working = std::move(*joined);
            }
            if (run.entry) {
                auto entry = join_project_path(root, *run.entry);
                if (!entry) {
                    return fail(std::move(entry.error()));
                }
                if (!is_file(*entry)) {
                    return fail(CoreError::not_found("Configured project entry not found: " +
                                                     path_text(*entry)));
                }
                return RunTarget{std::move(*entry), std::move(working), std::move(args)};
            }
        }
        const fs::path working = request.working_dir ? fs::path(*request.working_dir) : root;
        if (request.file_path && is_file(*request.file_path)) {
            return RunTarget{*request.file_path, working, std::move(args)};
        }
        for (std::string_view name : kDefaultEntries) {
            fs::path candidate = root / name;
            if (is_file(candidate)) {
                return RunTarget{std::move(candidate), root, std::move(args)};
            }
        }
        return fail(CoreError::not_found("Could not resolve a project entry file. Add "
                                         "`.mirelo/project.toml` or open the entry file."));
    }

    if (!request.file_path) {
        return fail(CoreError::not_found("No target file selected. Open and save a file first."));
    }
    const fs::path file = *request.file_path;
    if (!is_file(file)) {
        return fail(CoreError::not_found("File not found: " + *request.file_path));
    }
    std::optional<fs::path> working;
    if (request.working_dir && is_folder(*request.working_dir)) {
        working = *request.working_dir;
    } else if (fs::path parent = file.parent_path(); !parent.empty()) {
        working = std::move(parent);
    }
    return RunTarget{file, std::move(working), std::move(args)};
}

} // namespace mirelo
