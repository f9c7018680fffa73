/*
 * Checks how a run id becomes the leading part of a build folder's name, with replaced characters,
 * a length cap and a fixed start that the expected names must share.
 */
#include "mirelo/build_folder_names.hpp"

#include <string>

#include <gtest/gtest.h>

namespace mirelo {
namespace {

TEST(BuildFolderNames, TheRunIdBecomesASafeFileNamePartOfAtMost64Bytes) {
    struct Case {
        std::string run_id;
        std::string prefix;
    };
    // Replacement works per byte: the two bytes C3 A9 give two underscores. Dots are kept.
    const Case cases[] = {
        {"run-1", "mirelo-run-run-1-"},
        {"A.b_C-9", "mirelo-run-A.b_C-9-"},
        {"../../x y/", "mirelo-run-.._.._x_y_-"},
        {"h\xC3\xA9", "mirelo-run-h__-"},
        {"", "mirelo-run--"},
        {std::string(70, 'r'), "mirelo-run-" + std::string(64, 'r') + "-"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(build_folder_prefix(c.run_id), c.prefix) << c.run_id;
        EXPECT_TRUE(c.prefix.starts_with(kBuildFolderPrefix));
    }
}

} // namespace
} // namespace mirelo
