// The built-in interpreter of Velo, the catalog's example language: a line-based
// language of let lines, print lines, functions without arguments and file imports.
// It runs inside the adapter process; the run's text output goes through `VeloPrint`.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace mirelo::script {

// Receives the text of each print, line feed included.
using VeloPrint = std::function<void(std::string_view text)>;

// Variable name to value, one table per file level.
using VeloVariables = std::unordered_map<std::string, std::string>;
// Function name to its body lines, one table per file level.
using VeloFunctions = std::unordered_map<std::string, std::vector<std::string>>;

// Runs the file at `path`: its imports first, then its top-level lines. `visited_files`
// (canonical paths) is shared by the whole run and stops import cycles. The only error is
// a file that cannot be read: "Cannot read '{path}': {reason}".
std::expected<void, std::string> run_velo_fixture(const std::string& path, const VeloPrint& print,
                                                  std::vector<std::filesystem::path>& visited_files,
                                                  VeloVariables& variables,
                                                  VeloFunctions& functions);

} // namespace mirelo::script
