#include "compiled_program.hpp"

#include <array>
#include <filesystem>

#include <unistd.h>

#include "mirelo/build_folder_names.hpp"
#include "mirelo/platform/build_folders.hpp"
#include "mirelo/platform/tool_probe.hpp"

namespace mirelo::script {

namespace fs = std::filesystem;

namespace {

// The driver families, each as its C name and its C++ name. Longer names first, so
// that "clang++" is not taken for "c++" and "gcc" not for "cc".
struct DriverPair {
    std::string_view c;
    std::string_view cxx;
};
constexpr std::array<DriverPair, 3> kDrivers{{{"clang", "clang++"}, {"gcc", "g++"}, {"cc", "c++"}}};

bool is_word_edge(std::string_view name, std::size_t at) {
    return at == 0 || at >= name.size() || name[at] == '-' || name[at] == '.';
}

// Where `word` stands in `name` as a whole part of it: the name itself, or between
// "-" separators as in "x86_64-linux-gnu-gcc-12" or "clang++-14".
std::optional<std::size_t> find_word(std::string_view name, std::string_view word) {
    for (std::size_t at = name.find(word); at != std::string_view::npos;
         at = name.find(word, at + 1)) {
        if ((at == 0 || name[at - 1] == '-') && is_word_edge(name, at + word.size())) {
            return at;
        }
    }
    return std::nullopt;
}

bool is_executable_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

// `name` in the folder of `compiler`, or on the PATH when `compiler` is a bare name.
std::optional<std::string> sibling_program(const fs::path& compiler, const std::string& name) {
    if (!compiler.has_parent_path()) {
        if (auto found = platform::find_program_on_path(name)) {
            return name;
        }
        return std::nullopt;
    }
    const fs::path candidate = compiler.parent_path() / name;
    if (is_executable_file(candidate)) {
        return candidate.string();
    }
    return std::nullopt;
}

} // namespace

SourceLanguage source_language(std::string_view source_path) {
    const std::string ext = fs::path(source_path).extension().string();
    if (ext == ".c") {
        return SourceLanguage::C;
    }
    if (ext == ".cpp" || ext == ".cc" || ext == ".cxx") {
        return SourceLanguage::Cxx;
    }
    return SourceLanguage::Other;
}

std::optional<std::string> driver_for(std::string_view driver, SourceLanguage language) {
    if (language == SourceLanguage::Other) {
        return std::nullopt;
    }
    for (const auto& pair : kDrivers) {
        for (const bool is_cxx : {true, false}) {
            const std::string_view word = is_cxx ? pair.cxx : pair.c;
            const auto at = find_word(driver, word);
            if (!at) {
                continue;
            }
            const std::string_view wanted = language == SourceLanguage::Cxx ? pair.cxx : pair.c;
            std::string name(driver);
            name.replace(*at, word.size(), wanted);
            return name;
        }
    }
    return std::nullopt;
}

std::vector<std::string> compiler_for_source(const std::string& compiler,
                                             const std::string& source) {
    const fs::path path(compiler);
    const std::string name = path.filename().string();
    const SourceLanguage language = source_language(source);
    std::vector<std::string> argv{compiler};
    if (const auto wanted = driver_for(name, language); wanted && *wanted != name) {
        if (auto partner = sibling_program(path, *wanted)) {
            argv.front() = *partner;
        } else if (language == SourceLanguage::C) {
            // A C++ driver still compiles C when told the language.
            argv.insert(argv.end(), {"-x", "c"});
        }
    }
    return argv;
}

void add_build_arguments(std::vector<std::string>& command, const std::string& source,
                         const std::string& output) {
    command.push_back(source);
    if (source_language(source) == SourceLanguage::C) {
        command.emplace_back("-lm");
    }
    command.insert(command.end(), {"-o", output});
}

std::string built_program_name(const std::string& source, std::string_view run_id) {
    const std::string stem = fs::path(source).stem().string();
    if (stem.empty() || stem == "." || stem == "..") {
        return "mirelo-" + safe_file_part(run_id);
    }
    return stem;
}

} // namespace mirelo::script
