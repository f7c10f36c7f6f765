/*
 * Checks how a shell is chosen: from the published setting first, then from QUARNEL_SHELL, then by
 * a search for bash or sh. Both sources are state of the whole process, so the fixture clears them
 * before each test and each test sets only what it needs. The kind of shell and the tool
 * description follow from that choice.
 */
#include "tests/support/temp_dir.h"
#include "state/settings/shell_setting.h"
#include "tools/shell/discovery.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

using namespace quarnel;
using namespace quarnel::tools;

namespace {

// Clears the settings' shell and QUARNEL_SHELL around each test.
class ShellDiscovery : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Copied into a string before the variable is removed, because the pointer from getenv may
        // not stay valid after that.
        if (const char* old = std::getenv("QUARNEL_SHELL"))
            m_old = old;
        ::unsetenv("QUARNEL_SHELL");
        state::shell_setting_publish(std::nullopt);
    }
    void TearDown() override
    {
        state::shell_setting_publish(std::nullopt);
        if (m_old)
            ::setenv("QUARNEL_SHELL", m_old->c_str(), 1);
        else
            ::unsetenv("QUARNEL_SHELL");
    }
    // Empty when the variable was not set, which differs from set to an empty string, so TearDown
    // can restore either state.
    std::optional<std::string> m_old;
};


TEST_F(ShellDiscovery, KindsOfShellPaths)
{
    // The kind comes from the last part of the path, without regard to case and with `.exe`
    // dropped. A name that is no known PowerShell, even an empty one, counts as POSIX.
    EXPECT_EQ(shell_kind_of_path("C:/Program Files/PowerShell/7/PWSH.EXE"), ShellKind::Pwsh);
    EXPECT_EQ(shell_kind_of_path("/usr/bin/pwsh"), ShellKind::Pwsh);
    EXPECT_EQ(shell_kind_of_path("powershell"), ShellKind::WindowsPowerShell);
    EXPECT_EQ(shell_kind_of_path("/usr/local/bin/bash"), ShellKind::Posix);
    EXPECT_EQ(shell_kind_of_path(".exe"), ShellKind::Posix);
}

TEST_F(ShellDiscovery, TheSearchFindsBashOrSh)
{
    auto shell = choose_shell();
    ASSERT_TRUE(shell) << shell.error().message();
    EXPECT_FALSE(shell->is_powershell);
    EXPECT_TRUE(shell->path.ends_with("/bash") || shell->path.ends_with("/sh")) << shell->path;
    EXPECT_EQ(shell_kind(), ShellKind::Posix);
    EXPECT_FALSE(shell_is_powershell());
    EXPECT_EQ(bash_tool_description_for(shell_kind()), "Run a command in bash, or sh without one. timeout_ms lowers limit.");
}

TEST_F(ShellDiscovery, TheSettingWinsOverTheVariable)
{
    quarnel::test::TempDir temp;
    const auto pwsh = temp / "pwsh";
    // An empty file is enough: the choice checks that the file exists and takes the kind from its
    // name, without running it.
    std::ofstream(pwsh) << "";
    ::setenv("QUARNEL_SHELL", pwsh.c_str(), 1);
    EXPECT_EQ(choose_shell(), (Shell{.path = pwsh.string(), .is_powershell = true}));
    EXPECT_EQ(bash_tool_description_for(shell_kind()), "Run a command in PowerShell 7 (pwsh). timeout_ms lowers limit.");
    // The variable still names pwsh here, so the answer shows which source comes first.
    state::shell_setting_publish("/bin/sh");
    EXPECT_EQ(choose_shell(), (Shell{.path = "/bin/sh", .is_powershell = false}));
}

TEST_F(ShellDiscovery, ANamedShellThatIsNoFileIsAnErrorNotAReasonToSearch)
{
    // A directory exists but is no file, so it is refused like a missing path.
    quarnel::test::TempDir temp;
    ::setenv("QUARNEL_SHELL", temp.path().c_str(), 1);
    auto chosen = choose_shell();
    ASSERT_FALSE(chosen);
    EXPECT_EQ(chosen.error().message(), "QUARNEL_SHELL names " + temp.path().string() + ", and there is no such file");
    // The variable is still set, yet the error is about the setting: a bad setting is reported,
    // not passed over for the next source.
    state::shell_setting_publish((temp / "missing").string());
    chosen = choose_shell();
    ASSERT_FALSE(chosen);
    EXPECT_EQ(chosen.error().message(),
              "the shell in settings.toml names " + (temp / "missing").string() + ", and there is no such file");
    // A failed choice reads as a POSIX shell for the analysis and the description.
    EXPECT_EQ(shell_kind(), ShellKind::Posix);
    EXPECT_FALSE(shell_is_powershell());
}

TEST_F(ShellDiscovery, AnEmptyVariableIsSkipped)
{
    ::setenv("QUARNEL_SHELL", "", 1);
    // An empty value counts as not set, so the search goes on instead of failing over a file
    // without a name.
    EXPECT_TRUE(choose_shell().has_value());
}

} // namespace
