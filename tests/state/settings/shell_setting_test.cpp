/*
 * Publishes shell paths to one shared setting and checks that each call replaces the last,
 * std::nullopt clearing it again.
 */
#include "state/settings/shell_setting.h"

#include <gtest/gtest.h>

namespace quarnel::state {
namespace {

TEST(ShellSetting, LastPublishedValueWins)
{
    shell_setting_publish("/bin/zsh");
    shell_setting_publish("/bin/bash");
    EXPECT_EQ(shell_setting_current(), "/bin/bash");
    shell_setting_publish(std::nullopt);
    EXPECT_EQ(shell_setting_current(), std::nullopt);
}

} // namespace
} // namespace quarnel::state
