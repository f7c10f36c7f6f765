#include "agent/permissions/deny_ask.h"

#include "agent/permissions/hard_bans.h"
#include "agent/permissions/rules/rule_grammar.h"
#include "state/settings/permission_mode.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace quarnel::agent {
namespace {

namespace fs = std::filesystem;
using state::PermissionMode;
using Kind = GateVerdict::Kind;

class SshLocalSide : public ::testing::Test {
protected:
    SshLocalSide()
    {
        home = tmp.path() / "home";
        work = home / "proj";
        fs::create_directories(work / "dist");
        fs::create_directories(work / "secrets");
        fs::create_directories(work / ".git" / "objects");
        std::ofstream(work / "dist" / "app.tar") << "x";
        std::ofstream(work / "secrets" / ".env") << "KEY=1";
        session.working_dir = work;
        session.home_dir = home;
        session.config_dir = home / ".config" / "quarnel";
        session.shell_kind = PermitShellKind::Posix;
        session.rules = RuleSet{};
        session.shared.reset(new PermitSharedState{std::make_shared<state::PermissionModeCell>(uint8_t(PermissionMode::Ask)), {}, {}});
    }
    GateVerdict side(std::string_view tool, const std::string& arguments)
    {
        m_arguments = arguments;
        return ssh_local_side_verdict(session, ToolCall{"id", tool, m_arguments});
    }
    GateVerdict gate(std::string_view tool, const std::string& arguments)
    {
        m_arguments = arguments;
        return permit_gate_call(session, ToolCall{"id", tool, m_arguments});
    }

    quarnel::test::TempDir tmp;
    fs::path home, work;
    PermitSession session;

private:
    std::string m_arguments;
};

std::string put(std::string_view local)
{
    return R"({"host": "deploy@web1", "local": ")" + std::string(local) + R"(", "remote": "/srv/app"})";
}
std::string get(std::string_view local)
{
    return R"({"host": "deploy@web1", "remote": "/var/log/app.log", "local": ")" + std::string(local) + R"("})";
}

TEST_F(SshLocalSide, ReadsOfTheLocalFile)
{
    EXPECT_EQ(side("ssh_put", put("dist/app.tar")), GateVerdict::pass(false));
    EXPECT_EQ(side("ssh_put", put("dist/")), GateVerdict::pass(false));
    EXPECT_EQ(side("ssh_put", put("secrets/")), GateVerdict::pass(true)); // a hidden file inside
    EXPECT_EQ(side("ssh_put", put(".git/objects")), GateVerdict::pass(true));
    EXPECT_EQ(side("ssh_put", put("/etc/hostname")), GateVerdict::pass(true));
    EXPECT_EQ(side("ssh_run", R"({"host": "h", "command": "wc -l"})"), GateVerdict::pass(false));
    EXPECT_EQ(side("ssh_run", R"({"host": "h", "command": "wc -l", "stdin_file": "/etc/hostname"})"),
              GateVerdict::pass(true));
}

TEST_F(SshLocalSide, AHugeTreeIsNotCleared)
{
    fs::create_directories(work / "many");
    for (int i = 0; i < 5000; ++i)
        std::ofstream(work / "many" / ("f" + std::to_string(i)));
    EXPECT_EQ(side("ssh_put", put("many/")), GateVerdict::pass(true));
}

TEST_F(SshLocalSide, WritesOfTheLocalFile)
{
    EXPECT_EQ(side("ssh_get", get("logs/")), GateVerdict::pass(false));
    EXPECT_EQ(side("ssh_get", get(home.string())), GateVerdict::pass(true));
    const GateVerdict banned = side("ssh_get", get(".quarnel/"));
    ASSERT_EQ(banned.kind, Kind::Decided);
    EXPECT_EQ(banned.decision.display, BAN_PROJECT_PERMISSIONS);
    EXPECT_EQ(side("ssh_get", get(".quarnel")).kind, Kind::Pass);
    EXPECT_EQ(side("ssh_get", get(".git/config")).decision.display, BAN_GIT_INTERNALS);
}

TEST_F(SshLocalSide, RulesOfTheSshCalls)
{
    session.rules->deny.push_back(*rule_parse("bash(ssh deploy@web1 *)", RuleOrigin::Personal));
    const GateVerdict denied = gate("ssh_run", R"({"host": "deploy@web1", "command": "uptime", "key": "~/.ssh/k"})");
    ASSERT_EQ(denied.kind, Kind::Decided);
    EXPECT_EQ(denied.decision.source, DecisionSource::Rule);
    session.rules->deny.clear();
    session.rules->ask.push_back(*rule_parse("bash(ssh bastion)", RuleOrigin::Personal));
    const GateVerdict asked = gate("ssh_put", R"({"host": "h", "local": "dist/app.tar", "remote": "/x", "jump": "bastion"})");
    ASSERT_EQ(asked.kind, Kind::Ask);
    EXPECT_EQ(asked.reason, "ask rule `bash(ssh bastion)` from ~/.config/quarnel/permissions.toml");
}

TEST_F(SshLocalSide, ARefusedSshCallIsAHardRefusal)
{
    const GateVerdict verdict = gate("ssh_run", R"({"host": "-oProxyCommand=x", "command": "uptime"})");
    ASSERT_EQ(verdict.kind, Kind::Decided);
    EXPECT_EQ(verdict.decision.source, DecisionSource::Hard);
    EXPECT_TRUE(verdict.decision.model_text.starts_with("call not permitted — a hard ban of the core: "));
}

} // namespace
} // namespace quarnel::agent
