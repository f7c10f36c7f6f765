// A path with a NUL or another control character never reaches the gate's rules: the system would
// open a path other than the one judged ("secret.txt\0" opens secret.txt). Every mode refuses it
// with the same text, and no person is asked; the same path without the byte meets its rule.
#include "agent/permissions/gate.h"

#include "agent/permissions/rules/rule_grammar.h"
#include "agent/tool_path_args.h"
#include "state/settings/permission_mode.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace quarnel::agent {
namespace {

namespace fs = std::filesystem;
using state::PermissionMode;
using Kind = GateVerdict::Kind;

class PathControlAsker final : public PermissionAsker {
public:
    PermissionAnswer ask(const PermissionQuestion&, const InterruptedTest&) override
    {
        ++asked;
        return {PermissionAnswer::Kind::Allow, {}};
    }
    bool can_ask() const override { return true; }
    int asked = 0;
};

class PathControlGate : public ::testing::Test {
protected:
    PathControlGate()
    {
        home = tmp.path() / "home";
        config = home / ".config" / "quarnel";
        work = home / "proj";
        fs::create_directories(config);
        fs::create_directories(work / ".quarnel");
        std::ofstream(work / "secret.txt") << "the secret\n";
        std::ofstream(work / "victim") << "keep me\n";
        session.working_dir = work;
        session.config_dir = config;
        session.home_dir = home;
        session.shell_kind = PermitShellKind::Posix;
        session.rules = RuleSet{};
        for (std::string_view text : {"read(secret.txt)", "write(victim)", "edit(victim)"}) {
            auto rule = rule_parse(text, RuleOrigin::Personal);
            EXPECT_TRUE(rule) << text;
            if (rule)
                session.rules->deny.push_back(*rule);
        }
        auto asker = std::make_unique<PathControlAsker>();
        person = asker.get();
        session.own_asker = std::move(asker);
    }

    void set_mode(PermissionMode mode)
    {
        session.shared.reset(new PermitSharedState{std::make_shared<state::PermissionModeCell>(uint8_t(mode)), {}, {}});
    }

    GateVerdict judge(std::string_view tool, std::string_view arguments)
    {
        return permit_gate_call(session, ToolCall{"call_1", tool, arguments});
    }

    quarnel::test::TempDir tmp;
    fs::path home, config, work;
    PermitSession session;
    PathControlAsker* person = nullptr;
};

TEST_F(PathControlGate, EveryModeRefusesAPathWithAControlCharacter)
{
    const std::string auth = (config / "auth.json").string();
    const std::pair<std::string_view, std::string> calls[] = {
        {"read", R"({"path":"secret.txt\u0000"})"},
        {"read", R"({"path":"secret.txt\u0000:1-2"})"},
        {"read", R"({"path":"src/a.txt\nsecret.txt\u0000"})"},
        {"write", R"({"path":"victim\u0000x","content":"gone"})"},
        {"edit", R"({"path":"victim\u0000x","old":"keep","new":"gone"})"},
        {"write", R"({"path":".quarnel/permissions.toml\u0000x","content":"allow = []"})"},
        {"edit", R"({"path":".quarnel/permissions.toml\u0000","old":"a","new":"b"})"},
        {"write", R"({"path":")" + auth + R"(\u0000x","content":"{}"})"},
        {"read", R"({"path":")" + auth + R"(\u0000"})"},
        {"write", R"({"path":"vic\u001btim","content":"gone"})"},
        {"git", R"({"op":"diff","cwd":".\u0000"})"},
    };
    for (const PermissionMode mode : {PermissionMode::Ask, PermissionMode::Auto, PermissionMode::Yolo}) {
        set_mode(mode);
        for (const auto& [tool, arguments] : calls) {
            SCOPED_TRACE(std::string(tool) + " " + arguments + " in mode " + std::to_string(int(mode)));
            const GateVerdict verdict = judge(tool, arguments);
            ASSERT_EQ(verdict.kind, Kind::Decided);
            EXPECT_FALSE(verdict.decision.allowed);
            EXPECT_EQ(verdict.decision.source, DecisionSource::Hard);
            EXPECT_EQ(verdict.decision.model_text, PATH_CONTROL_REFUSAL);
            EXPECT_EQ(verdict.decision.display, PATH_CONTROL_REFUSAL);
        }
    }
    EXPECT_EQ(person->asked, 0);
}

// The same paths without the byte meet the deny rules in every mode, and the hard bans where
// they hold (yolo lifts them).
TEST_F(PathControlGate, TheSamePathsWithoutTheByteMeetTheirRules)
{
    const std::string auth = (config / "auth.json").string();
    const std::tuple<std::string_view, std::string, bool> calls[] = {
        {"read", R"({"path":"secret.txt"})", true},
        {"write", R"({"path":"victim","content":"gone"})", true},
        {"edit", R"({"path":"victim","old":"keep","new":"gone"})", true},
        {"write", R"({"path":".quarnel/permissions.toml","content":"allow = []"})", false},
        {"write", R"({"path":")" + auth + R"(","content":"{}"})", false},
    };
    for (const PermissionMode mode : {PermissionMode::Ask, PermissionMode::Auto, PermissionMode::Yolo}) {
        set_mode(mode);
        for (const auto& [tool, arguments, in_yolo] : calls) {
            if (mode == PermissionMode::Yolo && !in_yolo)
                continue;
            SCOPED_TRACE(std::string(tool) + " " + arguments + " in mode " + std::to_string(int(mode)));
            const GateVerdict verdict = judge(tool, arguments);
            ASSERT_TRUE(verdict.kind == Kind::Decided || verdict.kind == Kind::Liftable);
            EXPECT_FALSE(verdict.decision.allowed);
            EXPECT_NE(verdict.decision.model_text, PATH_CONTROL_REFUSAL);
        }
    }
}

} // namespace
} // namespace quarnel::agent
