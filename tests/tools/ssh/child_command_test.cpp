// The ssh child as it will start: the real program, the whole argument list and an
// environment without provider keys that never asks for a password.
#include "tests/support/temp_dir.h"
#include "tools/ssh/child_command.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace quarnel::tools {
namespace {

bool has_entry(const std::vector<std::string>& env, std::string_view prefix)
{
    return std::any_of(env.begin(), env.end(), [&](const std::string& e) { return e.starts_with(prefix); });
}

TEST(SshChildCommand, EnvironmentAndProgram)
{
    ::setenv("OPENAI_API_KEY", "sk-test", 1);
    ::setenv("SSH_ASKPASS_REQUIRE", "prefer", 1);
    auto child = ssh_child_command("ssh", {"-G", "--", "box"}, std::string("1-0.1/ssh"));
    ::unsetenv("OPENAI_API_KEY");
    ::unsetenv("SSH_ASKPASS_REQUIRE");
    ASSERT_TRUE(child.has_value()) << ssh_failure_text(child.error());
    EXPECT_TRUE(child->program.starts_with("/")) << child->program;
    EXPECT_TRUE(child->program.ends_with("/ssh"));
    EXPECT_EQ(child->args, (SshArgs{"-G", "--", "box"}));
    EXPECT_FALSE(has_entry(child->env, "OPENAI_API_KEY="));
    EXPECT_EQ(std::count(child->env.begin(), child->env.end(), "SSH_ASKPASS_REQUIRE=never"), 1);
    EXPECT_FALSE(has_entry(child->env, "SSH_ASKPASS_REQUIRE=prefer"));
    EXPECT_TRUE(has_entry(child->env, "QUARNEL_RUN=") &&
                std::any_of(child->env.begin(), child->env.end(),
                            [](const std::string& e) { return e.ends_with("1-0.1/ssh") && e.starts_with("QUARNEL_RUN="); }));
    EXPECT_EQ(child->stdin_mode, platform::ChildStdin::Null);

    auto missing = ssh_child_command("no-such-ssh-client", {}, std::nullopt);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(ssh_failure_text(missing.error()), "the ssh client did not start: no-such-ssh-client: No such file or "
                                                 "directory (the OpenSSH client has to be installed)");
}

TEST(SshChildCommand, BuildJoinsKnownHostsAndArguments)
{
    const quarnel::test::TempDir dir;
    SshToolState state;
    state.scratch_base = dir.path();
    std::call_once(state.settings_once, [&] { state.settings.run_id = "1-0"; });
    state.config_runner = [](const SshArgs&) -> std::expected<SshConfigAnswer, std::string> {
        return SshConfigAnswer{0, "userknownhostsfile /p/kh\n", ""};
    };
    SshOptions options;
    options.accept_new = true;
    auto child = ssh_command_build(state, ssh_destination_parse("me@box").value(), "ls", options, std::nullopt);
    ASSERT_TRUE(child.has_value()) << ssh_failure_text(child.error());
    const std::string own = ssh_run_known_hosts_file(dir / "quarnel-ssh", "1-0", "me@box").string();
    const SshArgs& args = child->args;
    ASSERT_GE(args.size(), 6u);
    EXPECT_NE(std::find(args.begin(), args.end(), "UserKnownHostsFile=\"" + own + "\" \"/p/kh\""), args.end());
    EXPECT_NE(std::find(args.begin(), args.end(), "StrictHostKeyChecking=accept-new"), args.end());
    EXPECT_EQ(SshArgs(args.end() - 3, args.end()), (SshArgs{"--", "me@box", "ls"}));
}

} // namespace
} // namespace quarnel::tools
