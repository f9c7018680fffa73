/*
 * Pins down the built-in program description: window settings, content policy, which window may
 * perform which operation, and how version text is read. Each context test builds a fresh context
 * and stops at once if that fails, since the later checks read through it.
 */
#include <gtest/gtest.h>

#include "app_context.hpp"

using namespace mirelo::desktop;

TEST(AppContext, DescribesTheMainWindowAndPolicy) {
    auto context = build_app_context();
    ASSERT_TRUE(context) << context.error();
    EXPECT_EQ(context->identity.product_name, "Quenlow");
    EXPECT_EQ(context->identity.version, MIRELO_VERSION);
    ASSERT_EQ(context->windows.size(), 1u);
    const WindowSettings& w = context->windows.front();
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.page, "index.html");
    EXPECT_EQ(w.title, "Quenlow — Code. Run. Learn. Explore.");
    // Comparing pairs shows both numbers of a size in one failure.
    EXPECT_EQ(std::pair(w.width, w.height), std::pair(1440, 920));
    EXPECT_EQ(std::pair(w.min_width, w.min_height), std::pair(820, 560));
    EXPECT_FALSE(w.decorations);
    EXPECT_TRUE(w.resizable && w.maximizable && w.minimizable && w.closable && w.visible);
    EXPECT_FALSE(w.fullscreen || w.maximized || w.always_on_top || w.zoom_hotkeys);
    EXPECT_EQ(context->content_security_policy,
              "default-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self' data:; "
              "img-src 'self' data: http://127.0.0.1:* http://localhost:*; frame-src 'self' "
              "http://127.0.0.1:* http://localhost:*; script-src 'self'");
    EXPECT_FALSE(context->assets.empty());
}

TEST(AppContext, GrantsOnlyThePageOperationsAndOnlyToMain) {
    auto context = build_app_context();
    ASSERT_TRUE(context);
    for (const char* op :
         {"event:listen", "dialog:open", "dialog:save", "window:minimize", "window:toggle_maximize",
          "window:close", "window:is_maximized", "window:start_dragging", "window:guard_close"}) {
        // The window label must match exactly: a longer label, another case and the empty label
        // are all refused.
        EXPECT_TRUE(context_grants(*context, "main", op)) << op;
        EXPECT_FALSE(context_grants(*context, "main2", op)) << op;
        EXPECT_FALSE(context_grants(*context, "Main", op)) << op;
        EXPECT_FALSE(context_grants(*context, "", op)) << op;
    }
    // Refused even for the main window: operations outside the granted list, the empty name, and a
    // granted name with a trailing space.
    for (const char* op : {"window:set_size", "window:set_position", "window:set_title",
                           "window:create", "", "window:minimize "}) {
        EXPECT_FALSE(context_grants(*context, "main", op)) << op;
    }
}

TEST(AppContext, ParsesSemanticVersions) {
    EXPECT_EQ(parse_semantic_version("0.1.0"), (SemanticVersion{0, 1, 0}));
    EXPECT_EQ(parse_semantic_version("12.30.456"), (SemanticVersion{12, 30, 456}));
    // Exactly three plain decimal numbers are accepted. `01` fails for its leading zero, and
    // 99999999999, which is above the 32-bit range, must fail instead of wrapping round.
    for (const char* bad : {"", "0.1", "0.1.0.0", "01.1.0", "0.1.x", "-1.0.0", "0..1", "0.1.0 ",
                            "v0.1.0", "99999999999.0.0"}) {
        EXPECT_FALSE(parse_semantic_version(bad)) << bad;
    }
}
