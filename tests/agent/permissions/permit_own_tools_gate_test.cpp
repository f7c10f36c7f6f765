#include "agent/permissions/gate.h"

#include "agent/permissions/hard_bans.h"
#include "agent/permissions/rules/rule_grammar.h"
#include "state/settings/permission_mode.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace quarnel::agent {
namespace {

namespace fs = std::filesystem;
using state::PermissionMode;
using Kind = GateVerdict::Kind;

// The agent's own tools that reach files or commands meet the gate as the tools they stand for:
// lean_check's `path` as a read, swarm_check's `command` as a bash command.
class OwnToolsGate : public ::testing::Test {
protected:
    OwnToolsGate()
    {
        work = tmp.path() / "proj";
        fs::create_directories(work);
        session.working_dir = work;
        session.config_dir = tmp.path() / "config";
        session.home_dir = tmp.path() / "home";
        session.shell_kind = PermitShellKind::Posix;
        session.rules = RuleSet{};
        session.shared.reset(new PermitSharedState{std::make_shared<state::PermissionModeCell>(uint8_t(PermissionMode::Auto)), {}, {}});
    }

    GateVerdict call(std::string_view tool, std::string arguments)
    {
        m_arguments = std::move(arguments);
        return permit_gate_call(session, ToolCall{"call_1", tool, m_arguments});
    }
    void deny(std::string_view text)
    {
        auto rule = rule_parse(text, RuleOrigin::Personal);
        ASSERT_TRUE(rule) << text;
        session.rules->deny.push_back(*rule);
    }

    quarnel::test::TempDir tmp;
    fs::path work;
    PermitSession session;

private:
    std::string m_arguments;
};

TEST_F(OwnToolsGate, LeanCheckPathsAreJudgedAsReads)
{
    EXPECT_EQ(permit_rule_kind("lean_check"), "read");
    // Inside the project: allowed as a read there would be.
    const GateVerdict inside = call("lean_check", R"({"path":"Proof.lean"})");
    EXPECT_EQ(inside.kind, Kind::Decided);
    EXPECT_TRUE(inside.decision.allowed);
    // Quarnel's own keys are never read, whatever the tool.
    const std::string key = (tmp.path() / "config" / "auth.json").string();
    const GateVerdict keys = call("lean_check", R"({"path":")" + key + R"("})");
    EXPECT_EQ(keys.kind, Kind::Decided);
    EXPECT_FALSE(keys.decision.allowed);
    EXPECT_EQ(keys.decision.display, BAN_KEYS);
    // Outside the project the path is not read unchecked.
    const GateVerdict outside = call("lean_check", R"({"path":"/etc/Proof.lean"})");
    EXPECT_FALSE(outside.kind == Kind::Decided && outside.decision.allowed);
    // A read deny rule holds for it too.
    deny("read(**/secret/**)");
    const GateVerdict denied = call("lean_check", R"({"path":"secret/Proof.lean"})");
    EXPECT_FALSE(denied.kind == Kind::Decided && denied.decision.allowed);
}

TEST_F(OwnToolsGate, SwarmCheckCommandsAreJudgedAsShellCommands)
{
    EXPECT_EQ(permit_rule_kind("swarm_check"), "bash");
    const GateVerdict weakening = call("swarm_check", R"({"command":"quarnel --yolo -p go"})");
    EXPECT_EQ(weakening.kind, Kind::Decided);
    EXPECT_FALSE(weakening.decision.allowed);
    deny("bash(rm *)");
    const GateVerdict denied = call("swarm_check", R"({"command":"rm -rf build"})");
    EXPECT_FALSE(denied.kind == Kind::Decided && denied.decision.allowed);
}

} // namespace
} // namespace quarnel::agent
