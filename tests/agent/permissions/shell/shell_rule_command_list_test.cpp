// The command list that rules see: `script` wrappers replaced by the commands they run.
#include "agent/permissions/shell/rule_command_list.h"

#include <gtest/gtest.h>

namespace quarnel::agent {
namespace {

using Strings = std::vector<std::string>;

// Checks the command list that rule matching works on, where a recognised `script` wrapper gives
// way to the commands it runs, and how the Automatic shell choice is settled. Each test builds its
// own POSIX session here, with /work/shop as working directory and /tmp as temporary directory,
// which the log path cases depend on. The table loop compares both the commands and the unwrapped
// flag.
struct ScriptSession {
    PermitSession session;
    ScriptSession()
    {
        session.working_dir = "/work/shop";
        session.temp_dir = std::filesystem::path("/tmp");
        session.shell_kind = PermitShellKind::Posix;
    }
};

TEST(RuleCommandList, ScriptWrappersAreUnwrapped)
{
    ScriptSession s;
    // A wrapper that is not recognised comes back whole as its own command, so a rule still has
    // text to match. check_file decides whether the log path counts: `script -qc ls /tmp/../etc/x`
    // gives `ls` when it is false and stays whole when it is true.
    const struct {
        std::string_view line;
        bool check_file;
        Strings commands;
        bool unwrapped;
    } cases[] = {
        {"script -qc \"make test\" /dev/null", false, {"make test"}, true},
        {"script -q -c 'make test'", false, {"make test"}, true},
        {"script --command \"make test\" log.txt", false, {"make test"}, true},
        {"script --command \"make test\" log.txt", true, {"make test"}, true},
        {"script -qc \"make test; make lint\" /dev/null 2>&1", false, {"make test", "make lint"}, true},
        {"script -qc \"script -qc 'ls' /dev/null\" /dev/null", false, {"ls"}, true},
        {"/usr/bin/script -qc ls /dev/null", false, {"ls"}, true},
        {"cd x && script -qc ls /dev/null", false, {"cd x", "ls"}, true},
        {"script.exe -qc ls", false, {"script.exe -qc ls"}, false},
        {"script -x -c ls", false, {"script -x -c ls"}, false},
        {"script log -c ls", false, {"script log -c ls"}, false},
        {"script -qc ls a b", false, {"script -qc ls a b"}, false},
        {"script -qc ls >out", false, {"script -qc ls >out"}, false},
        {"script -qc ls /tmp/../etc/x", true, {"script -qc ls /tmp/../etc/x"}, false},
        {"script -qc ls ~/log", true, {"script -qc ls ~/log"}, false},
        {"script -qc ls 'log*'", true, {"script -qc ls 'log*'"}, false},
        {"script -qc ls /tmp/../etc/x", false, {"ls"}, true},
        {"script -qc ls /tmp/typescript", true, {"ls"}, true},
        {"script -qc ls /dev/null", true, {"ls"}, true},
        {"script -qc \"\" /dev/null", false, {"script -qc \"\" /dev/null"}, false},
        {"X=1 script -qc ls", false, {"X=1 script -qc ls"}, false},
        {"script -qc $CMD", false, {"script -qc $CMD"}, false},
        {"nohup script -qc ls", false, {"ls"}, true},
        {"script -c", false, {"script -c"}, false},
    };
    for (const auto& c : cases) {
        auto list = command_list_for_rules(s.session, c.line, c.check_file);
        // Stops the test here on an empty result, because the next lines dereference it.
        ASSERT_TRUE(list.has_value()) << c.line;
        EXPECT_EQ(list->commands, c.commands) << c.line;
        EXPECT_EQ(list->unwrapped, c.unwrapped) << c.line;
    }
    // An unclosed quote gives no list at all, unlike an unrecognised wrapper, which gives a list
    // of one.
    EXPECT_FALSE(command_list_for_rules(s.session, "echo 'open", false).has_value());
}

TEST(RuleCommandList, AutomaticShellFollowsTheInstalledChoice)
{
    ScriptSession s;
    s.session.shell_kind = PermitShellKind::Automatic;
    EXPECT_FALSE(permit_session_uses_powershell(s.session));
    AUTOMATIC_SHELL_IS_POWERSHELL.set([] { return true; });
    EXPECT_TRUE(permit_session_uses_powershell(s.session));
    // The hook lives outside the session, so it is cleared before the last check. That check then
    // rests on shell_kind alone, and later Automatic sessions in this process do not inherit the
    // answer.
    AUTOMATIC_SHELL_IS_POWERSHELL.set({});
    s.session.shell_kind = PermitShellKind::PowerShell;
    EXPECT_TRUE(permit_session_uses_powershell(s.session));
}

} // namespace
} // namespace quarnel::agent
