// The machine's processor times and memory status, read from /proc in the shape the
// metrics expect: system times as idle, kernel (which includes idle) and user, in
// 100-nanosecond units; physical memory in bytes with a load figure.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace mirelo::platform {

struct SystemTimes {
    std::uint64_t idle = 0;
    std::uint64_t kernel = 0; // includes idle
    std::uint64_t user = 0;

    friend bool operator==(const SystemTimes&, const SystemTimes&) = default;
};

struct MemoryStatus {
    std::uint64_t total_phys = 0;
    std::uint64_t avail_phys = 0;
    std::uint32_t memory_load = 0; // percent of physical memory in use, 0 to 100

    friend bool operator==(const MemoryStatus&, const MemoryStatus&) = default;
};

// The aggregate "cpu" line of /proc/stat text, whose figures count `ticks_per_second`
// per second: idle = idle + iowait; user = user + nice (guest time is already in user);
// kernel = system + irq + softirq + steal + idle. Nothing when the line is missing or
// malformed.
std::optional<SystemTimes> parse_proc_stat(std::string_view text, long ticks_per_second);

// /proc/meminfo text: MemTotal, and MemAvailable (else MemFree + Buffers + Cached).
// The load is the used share of the total, rounded. Nothing when MemTotal is missing.
std::optional<MemoryStatus> parse_proc_meminfo(std::string_view text);

// The same, read from this machine's /proc.
std::optional<SystemTimes> read_system_times();
std::optional<MemoryStatus> read_memory_status();

// The machine's physical memory in bytes, as the system reports its page count; nothing
// when it does not.
std::optional<std::uint64_t> physical_memory_bytes() noexcept;

} // namespace mirelo::platform
