// A new host key is trusted only when the person approves that very call, in every mode.
#include "agent/permissions/decide.h"
#include "agent/permissions/gate.h"
#include "agent/permissions/rules/rule_grammar.h"
#include "state/settings/permission_mode.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace quarnel::agent {
namespace {

namespace fs = std::filesystem;
using state::PermissionMode;
using Kind = GateVerdict::Kind;

struct AcceptNewSession {
    explicit AcceptNewSession(PermissionMode mode)
    {
        work = tmp.path() / "proj";
        fs::create_directories(work);
        session.working_dir = work;
        session.home_dir = tmp.path();
        session.shell_kind = PermitShellKind::Posix;
        session.rules = RuleSet{};
        session.shared.reset(new PermitSharedState{std::make_shared<state::PermissionModeCell>(uint8_t(mode)), {}, {}});
    }
    GateVerdict gate(std::string_view tool, const std::string& arguments)
    {
        held = arguments;
        return permit_gate_call(session, ToolCall{"id", tool, held});
    }
    quarnel::test::TempDir tmp;
    fs::path work;
    PermitSession session;
    std::string held;
};

TEST(SshAcceptNew, EveryModeAsksThePerson)
{
    const std::pair<std::string_view, std::string> calls[] = {
        {"ssh_run", R"({"host":"web1","command":"uptime","accept_new":true})"},
        {"ssh_put", R"({"host":"web1","local":"a.txt","remote":"/tmp/a.txt","accept_new":true})"},
        {"ssh_get", R"({"host":"web1","remote":"/tmp/a.txt","local":"a.txt","accept_new":true})"},
    };
    for (PermissionMode mode : {PermissionMode::Ask, PermissionMode::Auto, PermissionMode::Yolo})
        for (const auto& [tool, arguments] : calls) {
            AcceptNewSession s(mode);
            const GateVerdict verdict = s.gate(tool, arguments);
            EXPECT_EQ(verdict.kind, Kind::Ask) << tool << " in mode " << int(mode);
            EXPECT_NE(verdict.reason.find("accept_new"), std::string::npos) << verdict.reason;
        }
}

TEST(SshAcceptNew, WithoutTheFlagTheModeDecides)
{
    AcceptNewSession s(PermissionMode::Yolo);
    const GateVerdict plain = s.gate("ssh_run", R"({"host":"web1","command":"uptime","accept_new":false})");
    EXPECT_NE(plain.kind, Kind::Ask);
    EXPECT_TRUE(plain.kind != Kind::Decided || plain.decision.allowed);
}

TEST(SshAcceptNew, NobodyToAskMeansRefused)
{
    AcceptNewSession s(PermissionMode::Yolo);
    const std::string arguments = R"({"host":"web1","command":"uptime","accept_new":true})";
    const ToolCall call{"id", "ssh_run", arguments};
    const GateVerdict verdict = permit_gate_call(s.session, call);
    ASSERT_EQ(verdict.kind, Kind::Ask);
    const DecideResult result = permit_decide_calls(s.session, std::span(&call, 1), std::span(&verdict, 1), {}, {});
    ASSERT_EQ(result.decisions.size(), 1u);
    EXPECT_FALSE(result.decisions[0].allowed);
    EXPECT_EQ(result.decisions[0].source, DecisionSource::Nobody);
}

// The rule a refusal suggests, written into the person's own file, stands for their answer; the
// same rule in the project's file (which the model can write), or a rule that does not name the
// new key, does not.
TEST(SshAcceptNew, OnlyThePersonsOwnRuleNamingTheNewKeyStandsInForAsking)
{
    struct Case {
        std::string rule;
        RuleOrigin origin;
        bool asks;
    };
    const std::string call = R"({"host":"box","command":"uptime","accept_new":true})";
    for (const Case& c : std::vector<Case>{{"bash(ssh -o StrictHostKeyChecking=accept-new box *)", RuleOrigin::Personal, false},
                                           {"bash(ssh -o StrictHostKeyChecking=accept-new box *)", RuleOrigin::Project, true},
                                           {"bash(ssh -o StrictHostKeyChecking=accept-new other *)", RuleOrigin::Personal, true},
                                           {"bash(ssh box *)", RuleOrigin::Personal, true},
                                           {"bash(*)", RuleOrigin::Personal, true}}) {
        AcceptNewSession s(PermissionMode::Yolo);
        s.session.rules->allow.push_back(rule_parse(c.rule, c.origin).value());
        EXPECT_EQ(s.gate("ssh_run", call).kind == Kind::Ask, c.asks) << c.rule;
    }
}

} // namespace
} // namespace quarnel::agent
