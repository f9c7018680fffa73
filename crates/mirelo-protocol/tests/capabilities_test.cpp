/*
 * Checks the JSON form of the capability flags in both directions: writing through
 * serialize_capabilities or the plain JSON conversion, and reading through parse_json_strict
 * followed by get.
 */
#include "mirelo/capabilities.hpp"
#include "mirelo/json_strict.hpp"

#include <gtest/gtest.h>

using mirelo::Capabilities;

TEST(CapabilitiesTest, WritesAllSixFlagsInDeclarationOrderOrSorted) {
    Capabilities c{.run_file = true, .run_project = true};
    EXPECT_EQ(mirelo::serialize_capabilities(c),
              R"({"run_file":true,"run_project":true,"build":false,"repl":false,)"
              R"("format":false,"diagnostics":false})");
    // A plain nlohmann::json object sorts its keys, so declaration order survives only in the text
    // from serialize_capabilities.
    EXPECT_EQ(nlohmann::json(c).dump(),
              R"({"build":false,"diagnostics":false,"format":false,"repl":false,)"
              R"("run_file":true,"run_project":true})");
}

TEST(CapabilitiesTest, ReadsAbsentFlagsAsFalseAndSkipsUnknownKeys) {
    auto j = mirelo::parse_json_strict(R"({"build":true,"colour":"red"})");
    ASSERT_TRUE(j.has_value());
    EXPECT_EQ(j->get<Capabilities>(), (Capabilities{.build = true}));
    EXPECT_EQ(nlohmann::json::object().get<Capabilities>(), Capabilities{});
}

TEST(CapabilitiesTest, RefusesNonBooleanFlagsAndNonObjects) {
    // Each text is valid JSON, so parsing must succeed and the refusal comes from the conversion.
    // A null flag is refused, unlike an absent one.
    for (const char* text :
         {R"({"repl":1})", R"({"repl":null})", R"({"repl":"true"})", "[]", "null"}) {
        auto j = mirelo::parse_json_strict(text);
        ASSERT_TRUE(j.has_value()) << text;
        EXPECT_THROW(j->get<Capabilities>(), nlohmann::json::type_error) << text;
    }
}
