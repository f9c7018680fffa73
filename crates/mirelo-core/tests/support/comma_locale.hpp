// Switches the test process to a locale that writes decimals with a comma (de_DE.UTF-8),
// as the desktop program runs once GTK has set the user's locale. Where the system lacks
// it, the locale is compiled with localedef into a private folder named by LOCPATH.
#pragma once

#include <chrono>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "mirelo/platform/tool_probe.hpp"
#include "mirelo_test.hpp"

namespace mirelo::test {

inline constexpr const char* kCommaLocale = "de_DE.UTF-8";

// Active for its scope; ok() says whether the switch took place, else why() tells.
class CommaLocale {
public:
    CommaLocale() {
        if (!std::setlocale(LC_ALL, kCommaLocale)) {
            make_private_locale();
        }
        if (!why_.empty()) {
            return;
        }
        if (std::strcmp(std::localeconv()->decimal_point, ",") == 0) {
            ok_ = true;
        } else {
            why_ = std::string(kCommaLocale) + " has no comma as its decimal point";
        }
    }
    CommaLocale(const CommaLocale&) = delete;
    CommaLocale& operator=(const CommaLocale&) = delete;
    ~CommaLocale() { std::setlocale(LC_ALL, "C"); }

    bool ok() const { return ok_; }
    const std::string& why() const { return why_; }

private:
    void make_private_locale() {
        static TempDir folder;
        static const bool made = [] {
            const auto localedef = platform::find_program_on_path("localedef");
            if (!localedef) {
                return false;
            }
            const auto run = platform::run_probe({localedef->string(), "-i", "de_DE", "-f", "UTF-8",
                                                  (folder / kCommaLocale).string()},
                                                 {std::chrono::seconds(120), 64 * 1024});
            return run && run->exit_code == 0;
        }();
        if (!made) {
            why_ = "cannot make the locale de_DE.UTF-8 (localedef and the package 'locales' "
                   "are needed)";
            return;
        }
        ::setenv("LOCPATH", folder.path().c_str(), 1);
        if (!std::setlocale(LC_ALL, kCommaLocale)) {
            why_ = "the locale made with localedef does not load";
        }
    }

    bool ok_ = false;
    std::string why_;
};

} // namespace mirelo::test
