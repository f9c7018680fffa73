// Writing TOML by hand: the files the system writes (project settings, adapter
// manifests) keep a fixed layout that stock formatters don't produce.
#pragma once

#include <string>
#include <string_view>

namespace mirelo::toml_text {

// Appends `text` as a TOML basic string: quotes, backslashes and control characters
// escaped, everything else (UTF-8 included) as it stands.
void append_string(std::string& out, std::string_view text);

// The same, as a value of its own.
std::string string(std::string_view text);

} // namespace mirelo::toml_text
