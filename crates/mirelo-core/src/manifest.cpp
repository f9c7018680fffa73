#include "mirelo/manifest.hpp"

#include <fmt/format.h>

#include "mirelo/unicode.hpp"
#include "toml_text.hpp"

namespace mirelo {

namespace {

constexpr std::string_view kProtocol = "mirelo-language/1";

bool is_separator(char c) {
    return c == '\\' || c == '/';
}

bool is_drive_prefix(std::string_view path) {
    const auto letter = static_cast<unsigned char>(path.size() >= 2 ? path[0] : 0);
    return path.size() >= 2 && path[1] == ':' &&
           ((letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z'));
}

// Absolute by the Windows rules: a drive with a root ("C:\x"), or anything that starts
// with a separator (a rooted path, and so every UNC and device path).
bool is_absolute_or_rooted(std::string_view path) {
    if (!path.empty() && is_separator(path[0])) {
        return true;
    }
    return is_drive_prefix(path) && path.size() >= 3 && is_separator(path[2]);
}

// Whether splitting `path` by the Windows rules yields a prefix, a root or a parent
// component. A rooted path has been refused before, so the only prefix left to find is
// a drive ("C:x"); prefixes are only ever recognised at the start.
bool has_forbidden_component(std::string_view path) {
    if (is_drive_prefix(path) || (!path.empty() && is_separator(path[0]))) {
        return true;
    }
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = start;
        while (end < path.size() && !is_separator(path[end])) {
            ++end;
        }
        if (path.substr(start, end - start) == "..") {
            return true;
        }
        start = end + 1;
    }
    return false;
}

Result<void> invalid(std::string text) {
    return fail(CoreError::invalid_manifest(std::move(text)));
}

void write_text(std::string& out, std::string_view key, std::string_view value) {
    out += fmt::format("{} = {}\n", key, toml_text::string(value));
}

void write_bool(std::string& out, std::string_view key, bool value) {
    out += fmt::format("{} = {}\n", key, value ? "true" : "false");
}

void write_list(std::string& out, std::string_view key, const std::vector<std::string>& items) {
    if (items.size() < 2) {
        out += fmt::format("{} = [{}]\n", key, items.empty() ? "" : toml_text::string(items[0]));
        return;
    }
    out += fmt::format("{} = [\n", key);
    for (const auto& item : items) {
        out += fmt::format("    {},\n", toml_text::string(item));
    }
    out += "]\n";
}

bool all_utf8(const AdapterManifest& m) {
    auto ok = [](const std::vector<std::string>& items) {
        for (const auto& item : items) {
            if (!is_valid_utf8(item)) {
                return false;
            }
        }
        return true;
    };
    const auto& l = m.language;
    const auto& a = m.adapter;
    return is_valid_utf8(l.id) && is_valid_utf8(l.name) && is_valid_utf8(l.version) &&
           is_valid_utf8(l.description) && is_valid_utf8(l.author) && ok(l.extensions) &&
           ok(l.categories) && is_valid_utf8(a.protocol) && is_valid_utf8(a.executable) &&
           ok(a.args);
}

} // namespace

Result<void> validate_language_manifest(const AdapterManifest& m) {
    if (m.schema_version != 1) {
        return invalid(
            fmt::format("Unsupported schema_version: {} (expected 1)", m.schema_version));
    }
    if (trim_unicode_space(m.language.id).empty()) {
        return invalid("language.id must not be empty");
    }
    if (trim_unicode_space(m.language.name).empty()) {
        return invalid("language.name must not be empty");
    }
    if (m.language.extensions.empty()) {
        return invalid("language.extensions must not be empty");
    }
    if (m.adapter.protocol != kProtocol) {
        return fail(CoreError::unsupported_protocol(
            fmt::format("Expected '{}', got '{}'", kProtocol, m.adapter.protocol)));
    }
    const std::string_view executable = trim_unicode_space(m.adapter.executable);
    if (executable.empty()) {
        return invalid("adapter.executable must not be empty");
    }
    if (is_absolute_or_rooted(executable)) {
        return invalid("adapter.executable must be a relative path");
    }
    if (has_forbidden_component(executable)) {
        return invalid(
            fmt::format("adapter.executable contains forbidden path component: {}", executable));
    }
    return {};
}

Result<std::string> manifest_to_toml(const AdapterManifest& m) {
    if (!all_utf8(m)) {
        return fail(CoreError::toml_ser("a text of the manifest is not valid UTF-8"));
    }
    std::string out = fmt::format("schema_version = {}\n", m.schema_version);
    out += "\n[language]\n";
    write_text(out, "id", m.language.id);
    write_text(out, "name", m.language.name);
    write_text(out, "version", m.language.version);
    write_text(out, "description", m.language.description);
    write_text(out, "author", m.language.author);
    write_list(out, "extensions", m.language.extensions);
    write_list(out, "categories", m.language.categories);
    out += "\n[adapter]\n";
    write_text(out, "protocol", m.adapter.protocol);
    write_text(out, "executable", m.adapter.executable);
    write_list(out, "args", m.adapter.args);
    out += "\n[capabilities]\n";
    write_bool(out, "run_file", m.capabilities.run_file);
    write_bool(out, "run_project", m.capabilities.run_project);
    write_bool(out, "build", m.capabilities.build);
    write_bool(out, "repl", m.capabilities.repl);
    write_bool(out, "format", m.capabilities.format);
    write_bool(out, "diagnostics", m.capabilities.diagnostics);
    return out;
}

} // namespace mirelo
