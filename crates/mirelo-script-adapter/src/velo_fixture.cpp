/*
 * Interprets one Velo file in two phases: parsing sorts its lines into function bodies, imports
 * and top-level lines, and only then does anything run. Because of that order, a top-level line
 * can call a function defined further down the file. Each import that names a regular file is run
 * by recursion with fresh variable and function tables, and its functions then join the importer's
 * table under an alias prefix. The list of visited files is the one piece of state that all levels
 * share, next to the print callback.
 */
#include "velo_fixture.hpp"

#include <algorithm>
#include <optional>

#include <sys/stat.h>

#include <fmt/format.h>

#include "mirelo/adapter.hpp"
#include "mirelo/wire.hpp"

namespace mirelo::script {

namespace fs = std::filesystem;

namespace {

// The path is already joined to the importing file's folder; the alias becomes the prefix of the
// imported functions' names.
struct VeloImport {
    std::string alias;
    fs::path path;
};

// Function bodies are not kept here: parse writes them straight into the caller's function table.
struct ParsedFile {
    std::vector<std::string> main_lines;
    std::vector<VeloImport> imports;
};

// Strips every quote at either end, not one matched pair, so a lone quote gives an empty view. The
// result points into the argument's text.
std::string_view strip_quotes(std::string_view s) {
    while (!s.empty() && s.front() == '"') {
        s.remove_prefix(1);
    }
    while (!s.empty() && s.back() == '"') {
        s.remove_suffix(1);
    }
    return s;
}

// The folder imports of the file at `path` are looked up in: its parent as written,
// empty for a bare file name (the current folder), "." for a path without a parent.
fs::path base_folder(const std::string& path) {
    const fs::path p(path);
    if (!p.has_relative_path()) {
        return ".";
    }
    return p.parent_path();
}

// The alias of an import: the stem of its last component, or "mod" without one.
std::string import_alias(std::string_view name) {
    std::string_view last;
    std::size_t pos = 0;
    while (pos <= name.size()) {
        const std::size_t slash = std::min(name.find('/', pos), name.size());
        const std::string_view part = name.substr(pos, slash - pos);
        if (!part.empty() && part != ".") {
            last = part;
        }
        pos = slash + 1;
    }
    if (last.empty() || last == "..") {
        return "mod";
    }
    // Only the last extension goes: lib/a.b.velo gives a.b. A leading dot counts as part of the
    // name, so .velo stays whole.
    const std::size_t dot = last.rfind('.');
    if (dot == std::string_view::npos || dot == 0) {
        return std::string(last);
    }
    return std::string(last.substr(0, dot));
}

// The views point into `text`, which must outlive them. A line feed at the very end adds no empty
// last line.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) {
            lines.push_back(text.substr(pos));
            break;
        }
        std::string_view line = text.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        lines.push_back(line);
        pos = end + 1;
    }
    return lines;
}

// `current` names the function whose body is being read, and a line that is just a closing brace
// clears it. Lines inside main join the top-level lines in file order, so main runs without being
// called; its table entry stays empty, and an explicit main() prints nothing.
ParsedFile parse(std::string_view text, const fs::path& base, VeloFunctions& functions) {
    ParsedFile parsed;
    std::optional<std::string> current;
    for (const std::string_view raw : split_lines(text)) {
        const std::string_view line = trim_unicode_space(raw);
        if (line.empty()) {
            continue;
        }
        if (line == "}") {
            current.reset();
        } else if (line.starts_with("//")) {
            // A comment, inside a function too.
        } else if (line.starts_with("import ")) {
            const std::string_view name = strip_quotes(trim_unicode_space(line.substr(7)));
            // Two dots in a row anywhere in the name, as in a..b, drop the import without an
            // error.
            if (name.find("..") == std::string_view::npos) {
                parsed.imports.push_back({import_alias(name), base / fs::path(name)});
            }
        } else if (line.starts_with("fn ")) {
            std::string_view rest = line.substr(3);
            // The line is cut at the first parenthesis, so "fn greet() {" yields greet and the
            // body starts on the next line.
            rest = rest.substr(0, rest.find('('));
            current = std::string(trim_unicode_space(rest));
            // Keeps an existing body: a second definition of the same name adds its lines to the
            // first. A function without lines still gets an entry.
            functions.try_emplace(*current);
        } else if (!current || *current == "main") {
            parsed.main_lines.emplace_back(line);
        } else {
            functions[*current].emplace_back(line);
        }
    }
    return parsed;
}

bool is_print_line(std::string_view line) {
    return line.size() >= 7 && line.starts_with("print(") && line.ends_with(")");
}

// Needs a line that is_print_line accepted: 6 characters before the expression and 1 after it, so
// print(x), 8 long, leaves x. Quoted text wins over a variable, and an unknown name prints as its
// own text.
void run_print(std::string_view line, const VeloVariables& variables, const VeloPrint& print) {
    const std::string_view expr = trim_unicode_space(line.substr(6, line.size() - 7));
    std::string text;
    if (expr.size() >= 2 && expr.front() == '"' && expr.back() == '"') {
        text = expr.substr(1, expr.size() - 2);
    } else if (const auto it = variables.find(std::string(expr)); it != variables.end()) {
        text = it->second;
    } else {
        text = expr;
    }
    text += '\n';
    print(text);
}

// Lines of no known form are skipped silently. Print is tested before the call form, because
// print() ends in empty parentheses too.
void run_main_lines(const std::vector<std::string>& lines, VeloVariables& variables,
                    const VeloFunctions& functions, const VeloPrint& print) {
    for (const std::string_view line : lines) {
        if (line.starts_with("let ")) {
            const std::string_view rest = line.substr(4);
            const std::size_t eq = rest.find('=');
            if (eq != std::string_view::npos) {
                // The value is stored as text and never looked up: after "let b = a", b holds the
                // letter a. Only the first equals sign splits.
                variables[std::string(trim_unicode_space(rest.substr(0, eq)))] =
                    strip_quotes(trim_unicode_space(rest.substr(eq + 1)));
            }
        } else if (is_print_line(line)) {
            run_print(line, variables, print);
        } else if (line.ends_with("()")) {
            const std::string name(trim_unicode_space(line.substr(0, line.size() - 2)));
            if (const auto it = functions.find(name); it != functions.end()) {
                // Only print lines run inside a body.
                for (const std::string_view body_line : it->second) {
                    if (is_print_line(body_line)) {
                        run_print(body_line, variables, print);
                    }
                }
            }
        }
    }
}

bool names_regular_file(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

std::expected<void, std::string> run_velo_fixture(const std::string& path, const VeloPrint& print,
                                                  std::vector<fs::path>& visited_files,
                                                  VeloVariables& variables,
                                                  VeloFunctions& functions) {
    std::error_code ec;
    // The canonical form makes different spellings of one path compare equal. When it cannot be
    // had, as for a missing file, the path as given serves and the read below reports the error.
    fs::path key = fs::canonical(path, ec);
    if (ec) {
        key = path;
    }
    if (std::ranges::find(visited_files, key) != visited_files.end()) {
        return {};
    }
    // Recorded before the imports run, so that a cycle ends at the check above. A file imported a
    // second time therefore prints nothing and adds no functions under its second alias.
    visited_files.push_back(key);

    const auto text = adapter::read_source_file(path);
    if (!text) {
        return std::unexpected(fmt::format("Cannot read '{}': {}", path, text.error()));
    }

    const ParsedFile parsed = parse(*text, base_folder(path), functions);

    for (const VeloImport& import : parsed.imports) {
        if (!names_regular_file(import.path)) {
            continue;
        }
        // These variables are dropped after the import, so an imported function's body sees the
        // importer's variables when called.
        VeloVariables imported_variables;
        VeloFunctions imported_functions;
        if (auto done = run_velo_fixture(import.path.string(), print, visited_files,
                                         imported_variables, imported_functions);
            !done) {
            return done;
        }
        for (auto& [name, body] : imported_functions) {
            // With alias math, add becomes math.add; one level further up it gains another prefix.
            // A later import with the same alias replaces functions of the same name.
            functions[fmt::format("{}.{}", import.alias, name)] = std::move(body);
        }
    }

    run_main_lines(parsed.main_lines, variables, functions, print);
    return {};
}

} // namespace mirelo::script
