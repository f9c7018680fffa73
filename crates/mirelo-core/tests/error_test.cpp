/*
 * Pins the texts that a CoreError turns into, and the two states of a Result. A table pairs errors
 * with their display and debug forms, and one loop also checks that the free function
 * core_error_to_text agrees with the display method. These are exact strings, so a change of
 * wording or punctuation fails here.
 */
#include "mirelo/error.hpp"

#include <gtest/gtest.h>

using mirelo::CoreError;

TEST(CoreErrorTest, DisplayTextsOfEveryKind) {
    struct Case {
        CoreError error;
        const char* display;
        const char* debug;
    };
    // The invalid_path row shows how the forms differ: display prints the quote and the backslash
    // as they are, while debug puts a backslash before both. AlreadyRunning has no text, so its
    // debug form has no brackets.
    const Case cases[] = {
        {CoreError::from_errno(ENOENT), "I/O error: No such file or directory",
         "Io(\"No such file or directory\")"},
        {CoreError::json("bad"), "JSON error: bad", "Json(\"bad\")"},
        {CoreError::toml_de("x"), "TOML parse error: x", "TomlDe(\"x\")"},
        {CoreError::toml_ser("y"), "TOML serialize error: y", "TomlSer(\"y\")"},
        {CoreError::invalid_manifest("m"), "Invalid manifest: m", "InvalidManifest(\"m\")"},
        {CoreError::unsupported_protocol("p"), "Unsupported protocol: p",
         "UnsupportedProtocol(\"p\")"},
        {CoreError::not_found("File not found: /a"), "Not found: File not found: /a",
         "NotFound(\"File not found: /a\")"},
        {CoreError::invalid_path("q\"\\"), "Invalid path: q\"\\", "InvalidPath(\"q\\\"\\\\\")"},
        {CoreError::file_too_large(5242881, 5242880),
         "File too large (5242881 bytes, limit 5242880 bytes)",
         "FileTooLarge { size: 5242881, limit: 5242880 }"},
        {CoreError::already_running(), "Execution already running", "AlreadyRunning"},
        {CoreError::adapter("boom"), "Adapter error: boom", "Adapter(\"boom\")"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.display(), c.display);
        EXPECT_EQ(mirelo::core_error_to_text(c.error), c.display);
        EXPECT_EQ(mirelo::core_error_debug(c.error), c.debug);
    }
}

TEST(CoreErrorTest, ResultCarriesEitherSide) {
    mirelo::Result<int> ok = 3;
    mirelo::Result<int> bad = mirelo::fail(CoreError::not_found("x"));
    ASSERT_TRUE(ok.has_value());
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().kind(), mirelo::ErrorKind::NotFound);
    // text() is the bare argument; the "Not found: " prefix is added by display().
    EXPECT_EQ(bad.error().text(), "x");
}
