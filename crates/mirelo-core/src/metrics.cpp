/*
 * Turns raw readings of processor times and memory into percentages and megabyte counts, and
 * writes them as JSON. Processor load exists only between two readings, so the sampler keeps the
 * last one in the caller's CpuSample and compares the new one with it under that sample's mutex.
 * The first call therefore has nothing to compare and leaves the processor figure at its default.
 */
#include "mirelo/metrics.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <mutex>
#include <string>

#include <fmt/format.h>

namespace mirelo {

void to_json(nlohmann::ordered_json& j, const SystemMetrics& m) {
    j = nlohmann::ordered_json::object();
    // Widened through its shortest text, so that the 32-bit value is written as it reads.
    // Both conversions ignore the process locale (a comma-decimal one would cut 12.5 to 12).
    const std::string text = fmt::format("{}", m.cpu_percent);
    double widened = 0;
    std::from_chars(text.data(), text.data() + text.size(), widened);
    j["cpu_percent"] = widened;
    j["ram_used_mb"] = m.ram_used_mb;
    j["ram_total_mb"] = m.ram_total_mb;
    j["ram_percent"] = m.ram_percent;
}

namespace {

// A counter that stands still or goes backwards gives 0, where plain unsigned subtraction would
// wrap to a huge number.
std::uint64_t delta(std::uint64_t now, std::uint64_t before) {
    return now > before ? now - before : 0;
}

} // namespace

float cpu_percent_between(const platform::SystemTimes& previous,
                          const platform::SystemTimes& current) noexcept {
    std::uint64_t kernel = delta(current.kernel, previous.kernel);
    std::uint64_t user = delta(current.user, previous.user);
    std::uint64_t idle = delta(current.idle, previous.idle);
    // Idle time is counted as part of kernel time here. With deltas of kernel 80, user 20 and idle
    // 75, total is 100, busy 25 and the result 25 percent. A sum that would overflow is held at
    // the maximum.
    std::uint64_t total = kernel > std::numeric_limits<std::uint64_t>::max() - user
                              ? std::numeric_limits<std::uint64_t>::max()
                              : kernel + user;
    if (total == 0) {
        return 0.0f;
    }
    std::uint64_t busy = delta(total, idle);
    double percent = static_cast<double>(busy) / static_cast<double>(total) * 100.0;
    return static_cast<float>(std::clamp(percent, 0.0, 100.0));
}

SystemMetrics compute_system_metrics(const std::optional<platform::SystemTimes>& previous,
                                     const std::optional<platform::SystemTimes>& current,
                                     const std::optional<platform::MemoryStatus>& memory) noexcept {
    SystemMetrics m;
    if (memory && memory->total_phys != 0) {
        std::uint64_t total = memory->total_phys >> 20;
        std::uint64_t available = memory->avail_phys >> 20;
        m.ram_total_mb = total;
        m.ram_used_mb = delta(total, available);
        m.ram_percent = memory->memory_load;
    }
    if (previous && current) {
        m.cpu_percent = cpu_percent_between(*previous, *current);
    }
    return m;
}

SystemMetrics sample_system_metrics(CpuSample& last) {
    auto memory = platform::read_memory_status();
    auto current = platform::read_system_times();
    std::lock_guard lock(last.mutex);
    SystemMetrics m = compute_system_metrics(last.previous, current, memory);
    // A failed reading keeps the older sample, so the next good one is measured over the longer
    // interval.
    if (current) {
        last.previous = current;
    }
    return m;
}

} // namespace mirelo
