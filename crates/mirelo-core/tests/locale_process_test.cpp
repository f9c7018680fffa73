// Numbers the system reads and writes keep their decimal point under a locale that
// writes decimals with a comma, as the desktop program runs once GTK has set it.
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "comma_locale.hpp"
#include "mirelo/catalog.hpp"
#include "mirelo/metrics.hpp"

namespace {

#define REQUIRE_COMMA_LOCALE(name)                                                                 \
    mirelo::test::CommaLocale name;                                                                \
    if (!name.ok()) {                                                                              \
        GTEST_SKIP() << name.why();                                                                \
    }                                                                                              \
    /* The C library's own reading follows the locale now: "12.5" reads as 12. */                  \
    ASSERT_EQ(std::stod("12.5"), 12.0)

} // namespace

TEST(CommaLocaleTest, MetricsRecordKeepsTheFractionOfTheCpuLoad) {
    REQUIRE_COMMA_LOCALE(locale);
    const std::pair<float, std::string> cases[] = {
        {12.5f, "12.5"}, {42.1f, "42.1"}, {0.25f, "0.25"}, {99.99f, "99.99"}, {100.0f, "100.0"}};
    for (const auto& [cpu, text] : cases) {
        const mirelo::SystemMetrics m{cpu, 8192, 16384, 50};
        EXPECT_EQ(nlohmann::ordered_json(m).dump(),
                  R"({"cpu_percent":)" + text +
                      R"(,"ram_used_mb":8192,"ram_total_mb":16384,"ram_percent":50})");
    }
    // A live sample as the status bar gets it: the record reads back as the same figure.
    mirelo::CpuSample last;
    (void)mirelo::sample_system_metrics(last);
    // Some load, so that the processor times move on between the two samples.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    for (volatile unsigned spin = 0; std::chrono::steady_clock::now() < until; spin = spin + 1) {
    }
    const auto sample = mirelo::sample_system_metrics(last);
    const auto j = nlohmann::ordered_json(sample);
    EXPECT_EQ(static_cast<float>(j["cpu_percent"].get<double>()), sample.cpu_percent);
}

TEST(CommaLocaleTest, CatalogSizesAreReadAndWrittenWithAPoint) {
    REQUIRE_COMMA_LOCALE(locale);
    const std::string text =
        R"([{"id":"zig","name":"Zig","description":"d","version":"0.14","source":"community",)"
        R"("maintainer":"m","license":"MIT","homepage":"","extensions":["zig"],)"
        R"("categories":["systems"],"download_size_mb":12.5,"estimated_installed_size_mb":0.75,)"
        R"("platforms":["linux"],"protocol":"mirelo-language/1","notes":"n",)"
        R"("capabilities":{"run_file":true}}])";
    const auto parsed = mirelo::parse_catalog_json(text);
    ASSERT_TRUE(parsed) << parsed.error().display();
    ASSERT_EQ(parsed->size(), 1u);
    EXPECT_EQ(parsed->front().download_size_mb, 12.5);
    EXPECT_EQ(parsed->front().estimated_installed_size_mb, 0.75);
    const auto written = nlohmann::ordered_json(parsed->front()).dump();
    EXPECT_NE(written.find(R"("download_size_mb":12.5,"estimated_installed_size_mb":0.75,)"),
              std::string::npos)
        << written;
}
