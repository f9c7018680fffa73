/*
 * Turns the kernel's text in /proc/stat and /proc/meminfo into CPU times in 100 ns units and
 * memory figures in bytes. The two read functions fetch a whole file and hand it to a parser; the
 * parsers work on the text alone, so they can be run on any string. Both walk line by line and
 * share one number scanner, which consumes its input as it goes. Failure is an empty optional
 * throughout, and no state is kept between calls.
 */
#include "mirelo/platform/system_stats.hpp"

#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace mirelo::platform {

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

// The next unsigned number after blanks, advancing `s` past it.
std::optional<std::uint64_t> next_number(std::string_view& s) {
    // from_chars skips no whitespace itself, so the blanks have to go first.
    while (!s.empty() && is_blank(s.front())) {
        s.remove_prefix(1);
    }
    std::uint64_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // A sign, a letter, an empty rest or a value beyond 64 bits all end here, with the blanks
    // already consumed.
    if (ec != std::errc()) {
        return std::nullopt;
    }
    s.remove_prefix(static_cast<std::size_t>(end - s.data()));
    return v;
}

// Whole seconds and the remainder are converted apart, because ticks * 10'000'000 would overflow
// 64 bits above about 1.8e12 ticks. With 250 ticks at 100 per second: 2 * 10'000'000 + 50 *
// 10'000'000 / 100 = 25'000'000. `per_second` must not be 0.
std::uint64_t ticks_to_100ns(std::uint64_t ticks, std::uint64_t per_second) {
    constexpr std::uint64_t kUnitsPerSecond = 10'000'000;
    return ticks / per_second * kUnitsPerSecond + ticks % per_second * kUnitsPerSecond / per_second;
}

// A /proc file's text. Its reported size is 0, so it is read until the end.
std::optional<std::string> read_proc_file(const char* path) {
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    std::string text;
    char chunk[8192];
    for (;;) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Both end of file and a read error leave through here, so the descriptor is closed once;
        // after an error the partial text is dropped.
        if (n <= 0) {
            ::close(fd);
            return n == 0 ? std::optional<std::string>(std::move(text)) : std::nullopt;
        }
        text.append(chunk, static_cast<std::size_t>(n));
    }
}

} // namespace

std::optional<SystemTimes> parse_proc_stat(std::string_view text, long ticks_per_second) {
    if (ticks_per_second <= 0) {
        return std::nullopt;
    }
    while (!text.empty()) {
        std::size_t eol = text.find('\n');
        std::string_view line = text.substr(0, eol);
        text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
        // The blank after "cpu" picks the line that sums all processors; "cpu0" has a digit there
        // and is skipped.
        if (line.size() < 4 || !line.starts_with("cpu") || !is_blank(line[3])) {
            continue;
        }
        line.remove_prefix(3);
        // user nice system idle iowait irq softirq steal (guest and guest_nice are in user)
        std::uint64_t f[8] = {};
        int count = 0;
        while (count < 8) {
            auto v = next_number(line);
            if (!v) {
                break;
            }
            f[count++] = *v;
        }
        // The first four fields are required; later ones that are absent count as 0.
        if (count < 4) {
            return std::nullopt;
        }
        auto per = static_cast<std::uint64_t>(ticks_per_second);
        std::uint64_t idle = f[3] + f[4];
        SystemTimes t;
        t.idle = ticks_to_100ns(idle, per);
        t.user = ticks_to_100ns(f[0] + f[1], per);
        // Kernel time includes idle time, so user + kernel is the total. For "cpu 100 0 50 800 50"
        // at 100 ticks per second, idle is 850 ticks, user 100 and kernel 900, which makes 150 of
        // 1000 busy.
        t.kernel = ticks_to_100ns(f[2] + f[5] + f[6] + f[7] + idle, per);
        return t;
    }
    return std::nullopt;
}

std::optional<MemoryStatus> parse_proc_meminfo(std::string_view text) {
    std::optional<std::uint64_t> total, available, free, buffers, cached;
    while (!text.empty()) {
        std::size_t eol = text.find('\n');
        std::string_view line = text.substr(0, eol);
        text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) {
            continue;
        }
        std::string_view key = line.substr(0, colon);
        std::string_view rest = line.substr(colon + 1);
        // Advances `rest` past the digits, leaving the unit to be checked below.
        auto value = next_number(rest);
        if (!value) {
            continue;
        }
        while (!rest.empty() && is_blank(rest.front())) {
            rest.remove_prefix(1);
        }
        std::uint64_t bytes = rest.starts_with("kB") ? *value * 1024 : *value;
        // Keys are compared whole, so "SwapCached" is not taken for "Cached".
        if (key == "MemTotal") {
            total = bytes;
        } else if (key == "MemAvailable") {
            available = bytes;
        } else if (key == "MemFree") {
            free = bytes;
        } else if (key == "Buffers") {
            buffers = bytes;
        } else if (key == "Cached") {
            cached = bytes;
        }
    }
    if (!total) {
        return std::nullopt;
    }
    MemoryStatus m;
    m.total_phys = *total;
    m.avail_phys =
        available ? *available : free.value_or(0) + buffers.value_or(0) + cached.value_or(0);
    if (m.total_phys > 0) {
        // Clamped, since the unsigned difference would wrap if more were available than the total.
        std::uint64_t used = m.avail_phys > m.total_phys ? 0 : m.total_phys - m.avail_phys;
        // Rounds to the nearest percent by adding half the divisor: 665 used of 1000 gives (66500
        // + 500) / 1000 = 67. The 128-bit product keeps used * 100 from overflowing.
        m.memory_load = static_cast<std::uint32_t>(
            (static_cast<unsigned __int128>(used) * 100 + m.total_phys / 2) / m.total_phys);
    }
    return m;
}

std::optional<SystemTimes> read_system_times() {
    auto text = read_proc_file("/proc/stat");
    if (!text) {
        return std::nullopt;
    }
    // sysconf returns -1 on failure, which the parser rejects along with 0.
    return parse_proc_stat(*text, ::sysconf(_SC_CLK_TCK));
}

std::optional<MemoryStatus> read_memory_status() {
    auto text = read_proc_file("/proc/meminfo");
    if (!text) {
        return std::nullopt;
    }
    return parse_proc_meminfo(*text);
}

std::optional<std::uint64_t> physical_memory_bytes() noexcept {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page_size = ::sysconf(_SC_PAGESIZE);
    // Tested while still signed: a -1 from sysconf would become a huge count once cast.
    if (pages <= 0 || page_size <= 0) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
}

} // namespace mirelo::platform
