/*
 * Works out which version a command-line tool reports by running it and reading its output.
 * where_lookup() goes through candidate names on the PATH until one runs successfully, while
 * probe_version() tries several version arguments on one known executable. Both pass the output to
 * first_version_word(), which splits it into words, strips quotes and prefixes, and keeps the
 * leading version characters. Text goes through utf8_lossy() before splitting, because the
 * splitter steps from one UTF-8 lead byte to the next.
 */
#include "mirelo/tools.hpp"

#include "mirelo/wire.hpp"

namespace mirelo {

namespace fs = std::filesystem;

namespace {

// Length of the UTF-8 sequence that starts with `lead` (text already valid).
std::size_t sequence_length(unsigned char lead) {
    return lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
}

// A character is white space when trimming it leaves nothing, so splitting and trimming share one
// definition of space.
bool is_space_at(std::string_view text, std::size_t pos, std::size_t length) {
    return trim_unicode_space(text.substr(pos, length)).empty();
}

// The words of valid UTF-8 text, split at runs of Unicode white space.
std::vector<std::string_view> split_words(std::string_view text) {
    // The words are views into `text`, so the string behind it has to outlive them;
    // first_version_word() keeps `valid` for that reason.
    std::vector<std::string_view> words;
    std::size_t start = std::string_view::npos;
    for (std::size_t pos = 0; pos < text.size();) {
        // The cap stops a step from running past the end of the text.
        const std::size_t length =
            std::min(sequence_length(static_cast<unsigned char>(text[pos])), text.size() - pos);
        if (is_space_at(text, pos, length)) {
            if (start != std::string_view::npos) {
                words.push_back(text.substr(start, pos - start));
                start = std::string_view::npos;
            }
        } else if (start == std::string_view::npos) {
            start = pos;
        }
        pos += length;
    }
    if (start != std::string_view::npos) {
        words.push_back(text.substr(start));
    }
    return words;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_version_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
           c == '-' || c == '+' || c == '_';
}

std::string_view strip_quotes(std::string_view word) {
    constexpr std::string_view quotes = "\"'`";
    while (!word.empty() && quotes.find(word.front()) != std::string_view::npos) {
        word.remove_prefix(1);
    }
    while (!word.empty() && quotes.find(word.back()) != std::string_view::npos) {
        word.remove_suffix(1);
    }
    return word;
}

// Quotes go first so that a prefix behind them is seen: "go1.22.1" gives 1.22.1 and 'v20.1.0'
// gives 20.1.0. A word like "google" turns into "ogle", which the caller's digit check drops.
std::string_view version_candidate(std::string_view word) {
    word = strip_quotes(word);
    if (word.starts_with("go")) {
        word.remove_prefix(2);
    } else {
        while (word.starts_with('v')) {
            word.remove_prefix(1);
        }
    }
    return word;
}

std::string trimmed_text(const std::string& bytes) {
    return std::string(trim_unicode_space(utf8_lossy(bytes)));
}

} // namespace

std::optional<std::string> first_version_word(std::string_view text) {
    const std::string valid = utf8_lossy(text);
    for (std::string_view word : split_words(valid)) {
        const std::string_view candidate = version_candidate(word);
        // In "Python 3.12.1" the first word fails here and the second is taken.
        if (candidate.empty() || !is_digit(candidate.front())) {
            continue;
        }
        std::size_t end = 0;
        // Trailing punctuation is cut off, so "1.2.3," yields 1.2.3.
        while (end < candidate.size() && is_version_char(candidate[end])) {
            ++end;
        }
        return std::string(candidate.substr(0, end));
    }
    return std::nullopt;
}

std::optional<FoundTool> where_lookup(const std::vector<std::string>& names,
                                      const std::vector<std::string>& probe_args,
                                      const platform::ProbeLimits& limits) {
    for (const auto& name : names) {
        auto path = platform::find_program_on_path(name);
        if (!path) {
            continue;
        }
        std::vector<std::string> argv{path->string()};
        argv.insert(argv.end(), probe_args.begin(), probe_args.end());
        const auto probe = platform::run_probe(argv, limits);
        // A program that can't be run, hangs or fails doesn't end the search; a later name may
        // still work.
        if (!probe || probe->timed_out || probe->exit_code != 0) {
            continue;
        }
        std::string text = trimmed_text(probe->out);
        // The error stream counts only when standard output is blank after trimming.
        if (text.empty()) {
            text = trimmed_text(probe->err);
        }
        // A tool that ran but printed no version word is still found, with the version "unknown".
        return FoundTool{std::move(*path), first_version_word(text).value_or("unknown")};
    }
    return std::nullopt;
}

std::optional<std::string> probe_version(const fs::path& executable,
                                         const platform::ProbeLimits& limits) {
    for (const char* arg : {"--version", "-version", "version"}) {
        const auto probe = platform::run_probe({executable.string(), arg}, limits);
        if (!probe) {
            continue;
        }
        // The space keeps the last word of one stream from joining the first word of the other.
        // Unlike in where_lookup(), the exit code plays no part: a version word in either stream
        // is enough.
        const std::string text = utf8_lossy(probe->out) + " " + utf8_lossy(probe->err);
        if (auto version = first_version_word(text)) {
            return version;
        }
    }
    return std::nullopt;
}

} // namespace mirelo
