// The core's loggers: one per area, named "mirelo_core::<area>", each a copy of the
// default logger (its sinks and level as they were when the area first logged).
#pragma once

#include <memory>

#include <spdlog/spdlog.h>

namespace mirelo {

// The logger of that name, made and registered on first use.
std::shared_ptr<spdlog::logger> named_logger(const char* name);

} // namespace mirelo
