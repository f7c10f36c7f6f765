#include "state/settings/permission_mode.h"

#include <gtest/gtest.h>

namespace quarnel::state {
namespace {

TEST(PermissionMode, ParseTrimsButKeepsCase)
{
    EXPECT_EQ(permit_mode_parse("ask"), PermissionMode::Ask);
    EXPECT_EQ(permit_mode_parse("  auto\t"), PermissionMode::Auto);
    EXPECT_EQ(permit_mode_parse("yolo"), PermissionMode::Yolo);
    // A no-break space or an ideographic space around the word is white space too.
    EXPECT_EQ(permit_mode_parse("\u00a0ask\u3000"), PermissionMode::Ask);
    for (const char* word : {"YOLO", "", "a sk", "never"})
        EXPECT_EQ(permit_mode_parse(word), std::nullopt) << word;
}

} // namespace
} // namespace quarnel::state
