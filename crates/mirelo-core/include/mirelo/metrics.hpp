// The status bar's CPU load and memory use. The figures come from the platform layer;
// the computation over them is pure, and the previous CPU sample, which the core keeps
// (MireloCore::cpu_sample), makes each CPU figure the average load since the sample before.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

#include <nlohmann/json.hpp>

#include "mirelo/platform/system_stats.hpp"

namespace mirelo {

struct SystemMetrics {
    float cpu_percent = 0;
    std::uint64_t ram_used_mb = 0;
    std::uint64_t ram_total_mb = 0;
    std::uint32_t ram_percent = 0;
};

// `cpu_percent` is written in its shortest decimal form (12.5, not 12.5000000001).
void to_json(nlohmann::ordered_json& j, const SystemMetrics& metrics);

// Busy share of the processors between two samples, 0 to 100: differences that went
// backwards count as 0, and no elapsed time gives 0.
float cpu_percent_between(const platform::SystemTimes& previous,
                          const platform::SystemTimes& current) noexcept;

// One record from the figures at hand. No current CPU times, or no previous sample,
// gives 0 CPU; no memory status, or a total of 0, gives zeros for memory. Memory is
// counted in whole MiB, the used figure from the truncated MiB values.
SystemMetrics compute_system_metrics(const std::optional<platform::SystemTimes>& previous,
                                     const std::optional<platform::SystemTimes>& current,
                                     const std::optional<platform::MemoryStatus>& memory) noexcept;

// The CPU times of the last sample, under their own lock.
struct CpuSample {
    std::mutex mutex;
    std::optional<platform::SystemTimes> previous;
};

// Takes one sample of this machine and keeps its CPU times in `last` for the next call (a
// failed read keeps the previous sample). Never fails; the first call on a `last` reports
// 0 CPU.
SystemMetrics sample_system_metrics(CpuSample& last);

} // namespace mirelo
