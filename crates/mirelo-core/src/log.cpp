#include "mirelo/log.hpp"

#include <mutex>

namespace mirelo {

std::shared_ptr<spdlog::logger> named_logger(const char* name) {
    static std::mutex making;
    const std::lock_guard guard(making);
    if (auto existing = spdlog::get(name)) {
        return existing;
    }
    auto made = spdlog::default_logger()->clone(name);
    spdlog::register_logger(made);
    return made;
}

} // namespace mirelo
