/*
 * Checks the way from the text of /proc/stat and /proc/meminfo to the load and memory figures of a
 * SystemMetrics record. The parsers and compute_system_metrics get fixed input, so their results
 * are exact. The tests that read the running machine can assert just ranges and agreement between
 * two readings. A CpuSample carries the processor times from one live call to the next.
 */
#include "mirelo/metrics.hpp"

#include <gtest/gtest.h>

using mirelo::compute_system_metrics;
using mirelo::platform::MemoryStatus;
using mirelo::platform::SystemTimes;

namespace {

// /proc/stat as a four-processor machine writes it (USER_HZ 100).
constexpr const char* kStatBefore = "cpu  1000 50 300 8000 100 20 30 0 40 0\n"
                                    "cpu0 250 12 75 2000 25 5 7 0 10 0\n"
                                    "intr 123456 0 0\n"
                                    "ctxt 987654\n";
// The column before the last, guest time, moves from 40 to 90 here. The kernel already counts it
// under user, so adding it again would spoil the expected share.
constexpr const char* kStatAfter = "cpu  1600 50 500 9000 200 20 30 0 90 0\n"
                                   "cpu0 400 12 125 2250 50 5 7 0 22 0\n";

// Free, buffers and cached add up to 3670016 kB, well below MemAvailable. A parser that summed
// them here would report a load of about 78 instead of 50.
constexpr const char* kMeminfo = "MemTotal:       16777216 kB\n"
                                 "MemFree:         1048576 kB\n"
                                 "MemAvailable:    8388608 kB\n"
                                 "Buffers:          524288 kB\n"
                                 "Cached:          2097152 kB\n";

} // namespace

TEST(ProcParseTest, StatLineBecomesIdleKernelUserIn100nsUnits) {
    // At 100 ticks per second one tick is 10 ms, or 100000 units of 100 ns. Kernel time includes
    // idle time, so the busy time is kernel + user - idle.
    auto t = mirelo::platform::parse_proc_stat(kStatBefore, 100);
    ASSERT_TRUE(t.has_value());
    // idle = idle + iowait; user = user + nice; kernel = system + irq + softirq + steal + idle.
    EXPECT_EQ(t->idle, 8100u * 100000);
    EXPECT_EQ(t->user, 1050u * 100000);
    EXPECT_EQ(t->kernel, (300u + 20 + 30 + 0 + 8100) * 100000);

    // A line for one processor does not stand in for the total line, and a figure that is not a
    // number voids the whole reading.
    EXPECT_FALSE(mirelo::platform::parse_proc_stat("cpu0 1 2 3 4\n", 100).has_value());
    EXPECT_FALSE(mirelo::platform::parse_proc_stat("cpu  1 2 x\n", 100).has_value());
    EXPECT_FALSE(mirelo::platform::parse_proc_stat("", 100).has_value());
    // Old kernels give only four figures.
    auto old = mirelo::platform::parse_proc_stat("cpu 10 0 5 85\n", 100);
    ASSERT_TRUE(old.has_value());
    // 5 system + 85 idle; the columns that are absent count as zero.
    EXPECT_EQ(old->kernel, 90u * 100000);
}

TEST(ProcParseTest, MeminfoPrefersMemAvailable) {
    auto m = mirelo::platform::parse_proc_meminfo(kMeminfo);
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->total_phys, 17179869184u);
    EXPECT_EQ(m->avail_phys, 8589934592u);
    EXPECT_EQ(m->memory_load, 50u);

    // Without MemAvailable the estimate is free + buffers + cached: 100 + 50 + 100 = 250 kB of
    // 1000, hence a load of 75.
    auto old = mirelo::platform::parse_proc_meminfo(
        "MemTotal: 1000 kB\nMemFree: 100 kB\nBuffers: 50 kB\nCached: 100 kB\n");
    ASSERT_TRUE(old.has_value());
    EXPECT_EQ(old->avail_phys, 250u * 1024);
    EXPECT_EQ(old->memory_load, 75u);
    EXPECT_FALSE(mirelo::platform::parse_proc_meminfo("MemFree: 1 kB\n").has_value());
}

TEST(ProcParseTest, PhysicalMemoryIsTheTotalThatMeminfoShows) {
    const auto bytes = mirelo::platform::physical_memory_bytes();
    const auto status = mirelo::platform::read_memory_status();
    ASSERT_TRUE(bytes.has_value());
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*bytes, status->total_phys);
}

TEST(MetricsTest, CpuShareBetweenTwoSamples) {
    auto before = mirelo::platform::parse_proc_stat(kStatBefore, 100);
    auto after = mirelo::platform::parse_proc_stat(kStatAfter, 100);
    // Busy: user +600, system +200; idle +1000, iowait +100: 800 of 1900.
    auto m = compute_system_metrics(before, after, std::nullopt);
    EXPECT_FLOAT_EQ(m.cpu_percent, static_cast<float>(800.0 / 1900.0 * 100.0));

    // A missing sample on either side, or two equal ones, gives 0 and not a division by zero.
    EXPECT_EQ(compute_system_metrics(std::nullopt, after, std::nullopt).cpu_percent, 0.0f);
    EXPECT_EQ(compute_system_metrics(before, std::nullopt, std::nullopt).cpu_percent, 0.0f);
    EXPECT_EQ(compute_system_metrics(after, after, std::nullopt).cpu_percent, 0.0f);
    // Counters that went backwards count as no time; idle above the total clamps to 0.
    EXPECT_EQ(compute_system_metrics(after, before, std::nullopt).cpu_percent, 0.0f);
    // The first figure is idle: 50 idle against a total of 10 + 10 would make the busy time
    // negative.
    EXPECT_EQ(mirelo::cpu_percent_between({0, 0, 0}, {50, 10, 10}), 0.0f);
    EXPECT_EQ(mirelo::cpu_percent_between({0, 0, 0}, {0, 0, 10}), 100.0f);
    // The total saturates instead of wrapping.
    EXPECT_FLOAT_EQ(mirelo::cpu_percent_between({0, 0, 0}, {0, UINT64_MAX, UINT64_MAX}), 100.0f);
}

TEST(MetricsTest, MemoryInWholeMebibytes) {
    auto m = compute_system_metrics(std::nullopt, std::nullopt,
                                    MemoryStatus{17179869184u, 8589934592u, 50});
    EXPECT_EQ(m.ram_total_mb, 16384u);
    EXPECT_EQ(m.ram_used_mb, 8192u);
    EXPECT_EQ(m.ram_percent, 50u);

    // Less than one MiB available counts as none.
    auto nearly_full = compute_system_metrics(std::nullopt, std::nullopt,
                                              MemoryStatus{17179869184u, 1048575u, 99});
    // Both figures are rounded down before the subtraction: 16384 - 0 = 16384. Rounding the
    // difference in bytes instead would give 16383.
    EXPECT_EQ(nearly_full.ram_used_mb, nearly_full.ram_total_mb);

    // With no total the reported load of 7 is dropped as well, so the three memory figures agree.
    auto none = compute_system_metrics(std::nullopt, std::nullopt, MemoryStatus{0, 5 << 20, 7});
    EXPECT_EQ(none.ram_total_mb, 0u);
    EXPECT_EQ(none.ram_used_mb, 0u);
    EXPECT_EQ(none.ram_percent, 0u);
    auto more_available =
        compute_system_metrics(std::nullopt, std::nullopt, MemoryStatus{1u << 30, 2u << 30, 0});
    // The figures are unsigned, so 1024 - 2048 must stop at 0 instead of wrapping to a huge
    // number.
    EXPECT_EQ(more_available.ram_used_mb, 0u);
}

TEST(MetricsTest, RecordJsonAndLiveSamples) {
    mirelo::SystemMetrics m{12.5f, 8192, 16384, 50};
    nlohmann::ordered_json j = m;
    EXPECT_EQ(j.dump(),
              R"({"cpu_percent":12.5,"ram_used_mb":8192,"ram_total_mb":16384,"ram_percent":50})");
    m.cpu_percent = 42.1f;
    // 42.1f widened to double is 42.09999847..., so the record has to write the shortest text of
    // the float.
    EXPECT_EQ(nlohmann::ordered_json(m)["cpu_percent"].dump(), "42.1");

    // This machine: the first sample reports no CPU load, memory is real.
    mirelo::CpuSample last;
    // last is still empty, so there is nothing to compare with; the call leaves its times there
    // for the second sample.
    auto first = mirelo::sample_system_metrics(last);
    EXPECT_EQ(first.cpu_percent, 0.0f);
    EXPECT_GT(first.ram_total_mb, 0u);
    EXPECT_LE(first.ram_used_mb, first.ram_total_mb);
    EXPECT_LE(first.ram_percent, 100u);
    auto second = mirelo::sample_system_metrics(last);
    // The two calls may fall within the same clock tick, so a load of 0 is a valid result here.
    EXPECT_GE(second.cpu_percent, 0.0f);
    EXPECT_LE(second.cpu_percent, 100.0f);
}
