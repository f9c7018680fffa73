// The start-up test of a staged package: start the script adapter with the package's
// command line, ask it to initialize, and shut it down whatever it answered.
//
// Kept in a file of its own so that the adapter client's headers are not needed where
// the core object is.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "mirelo/error.hpp"

namespace mirelo {

// The adapter's failure to start or to initialize (10 s limit), or nothing.
asio::awaitable<Result<void>> adapter_startup_test(std::filesystem::path adapter_path,
                                                   std::vector<std::string> args);

} // namespace mirelo
