/*
 * Checks how the wanted window size is fitted to the screen's work area, using a table of areas
 * and expected sizes. The margin constant is used by name, so most rows still hold if its value
 * changes slightly.
 */
#include <gtest/gtest.h>

#include "shell.hpp"

using namespace mirelo::desktop;

namespace {

struct Case {
    const char* screen;
    WindowSize area;
    WindowSize expected;
};

} // namespace

TEST(WindowSize, FitsTheWorkAreaAndKeepsTheMinimum) {
    const WindowSize wanted{1440, 920};
    const WindowSize minimum{820, 560};
    // Each side is judged alone: at 1439 x 920 only the width loses the margin. At 840 x 580 the
    // margin would undercut the minimum, so 820 x 560 is used. At 800 x 500 the area itself wins
    // over the minimum.
    const Case cases[] = {
        {"large screen", {1920, 1080}, {1440, 920}},
        {"exactly the size", {1440, 920}, {1440, 920}},
        {"one pixel short in width", {1439, 920}, {1439 - kWorkAreaMargin, 920}},
        {"1400 x 900", {1400, 900}, {1400 - kWorkAreaMargin, 900 - kWorkAreaMargin}},
        {"laptop 1366 x 768", {1366, 768}, {1366 - kWorkAreaMargin, 768 - kWorkAreaMargin}},
        {"laptop less a 27 px panel", {1366, 741}, {1366 - kWorkAreaMargin, 741 - kWorkAreaMargin}},
        {"1280 x 720", {1280, 720}, {1280 - kWorkAreaMargin, 720 - kWorkAreaMargin}},
        {"tall and narrow", {1080, 1920}, {1080 - kWorkAreaMargin, 920}},
        {"margin would go below the minimum", {840, 580}, {820, 560}},
        {"the minimum itself", {820, 560}, {820, 560}},
        {"smaller than the minimum", {800, 500}, {800, 500}},
        {"tiny", {640, 480}, {640, 480}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fit_to_work_area(wanted, minimum, c.area), c.expected) << c.screen;
    }
}
