#include "agent/permissions/gate.h"

#include "agent/permissions/decide.h"

#include "agent/permissions/rules/rule_grammar.h"
#include "state/settings/permission_mode.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace quarnel::agent {
namespace {

namespace fs = std::filesystem;
using state::PermissionMode;
using Kind = GateVerdict::Kind;

class RulesGateAsker final : public PermissionAsker {
public:
    PermissionAnswer ask(const PermissionQuestion&, const InterruptedTest&) override { return PermissionAnswer::deny(); }
    bool can_ask() const override { return true; }
};

class RulesGate : public ::testing::Test {
protected:
    RulesGate()
    {
        work = tmp.path() / "proj";
        fs::create_directories(work);
        session.working_dir = work;
        session.config_dir = tmp.path() / "config";
        session.home_dir = tmp.path();
        session.shell_kind = PermitShellKind::Posix;
        session.rules = RuleSet{};
        set_mode(PermissionMode::Ask);
    }

    void set_mode(PermissionMode mode)
    {
        session.shared.reset(new PermitSharedState{std::make_shared<state::PermissionModeCell>(uint8_t(mode)), {}, {}});
    }
    void deny(std::string_view text, RuleOrigin origin = RuleOrigin::Personal)
    {
        auto rule = rule_parse(text, origin);
        ASSERT_TRUE(rule) << text;
        session.rules->deny.push_back(*rule);
    }
    void ask(std::string_view text)
    {
        auto rule = rule_parse(text, RuleOrigin::Personal);
        ASSERT_TRUE(rule) << text;
        session.rules->ask.push_back(*rule);
    }
    GateVerdict bash(std::string_view command, std::string_view tool = "bash")
    {
        std::string arguments = R"({"command": )";
        arguments += '"';
        for (char c : command) {
            if (c == '"' || c == '\\')
                arguments += '\\';
            if (c == '\n')
                arguments += "\\n";
            else if (c == '\t')
                arguments += "\\t";
            else
                arguments += c;
        }
        arguments += "\"}";
        m_arguments = arguments;
        return permit_gate_call(session, ToolCall{"call_1", tool, m_arguments});
    }

    quarnel::test::TempDir tmp;
    fs::path work;
    PermitSession session;

private:
    std::string m_arguments;
};

constexpr std::string_view PERSONAL_RM = "rule `bash(rm *)` from ~/.config/quarnel/permissions.toml";

// Every form in which a command still runs `rm` meets a deny rule for `rm`.
TEST_F(RulesGate, DenyRulesCannotBeWalkedRound)
{
    deny("bash(rm *)");
    const std::string_view forms[] = {
        "rm -rf x",
        "/bin/rm -rf x",
        "\\rm x",
        "\"rm\" x",
        "'rm' x",
        "r\"m\" x",
        "env rm x",
        "sudo rm x",
        "sudo -u root rm x",
        "doas rm x",
        "xargs rm < list",
        "exec rm x",
        "command rm x",
        "nice -n 5 rm x",
        "timeout 5 rm x",
        "time -p rm x",
        "FOO=1 rm x",
        "/usr/bin/env rm x",
        "sudo /bin/rm x",
        "cd build && rm -rf out",
        "ls; rm x",
        "true || rm x",
        "ls | xargs rm",
        "(rm x)",
        "echo $(rm x)",
        "echo `rm x`",
        "rm\t-rf\tx",
        "ls\nrm x",
        "cat <<EOF\nhello\nEOF\nrm x",
    };
    for (std::string_view command : forms) {
        for (PermissionMode mode : {PermissionMode::Ask, PermissionMode::Auto, PermissionMode::Yolo}) {
            set_mode(mode);
            const GateVerdict verdict = bash(command);
            EXPECT_EQ(verdict.kind, Kind::Decided) << command;
            EXPECT_FALSE(verdict.decision.allowed) << command;
            EXPECT_EQ(verdict.decision.source, DecisionSource::Rule) << command;
            EXPECT_EQ(verdict.decision.display, PERSONAL_RM) << command;
        }
    }
    // An emptied environment is a weakened run only where what it starts may be quarnel: the hard
    // ban refuses that first outside yolo; `rm` under it meets its rule.
    for (PermissionMode mode : {PermissionMode::Ask, PermissionMode::Auto, PermissionMode::Yolo}) {
        set_mode(mode);
        const GateVerdict verdict = bash("env -i FOO=1 rm x");
        EXPECT_FALSE(verdict.decision.allowed);
        EXPECT_EQ(verdict.decision.display, PERSONAL_RM);
        const GateVerdict shell = bash("env -i bash -c 'rm x'");
        EXPECT_FALSE(shell.decision.allowed);
        EXPECT_EQ(shell.decision.display,
                  mode == PermissionMode::Yolo ? PERSONAL_RM : "quarnel is not run by the agent with weakened permissions");
    }
    // The tools that run commands are judged as bash too.
    for (std::string_view tool : {"job_start", "swarm_check"})
        EXPECT_EQ(bash("sudo rm x", tool).decision.display, PERSONAL_RM) << tool;
}

TEST_F(RulesGate, DenyRulesLeaveOtherCommandsAlone)
{
    deny("bash(rm *)");
    // Read-only commands run at once; the rest are left to the mode.
    for (std::string_view command : {"echo rm", "grep rm notes.txt", "ls -la"})
        EXPECT_EQ(bash(command).decision.display, "safe by construction") << command;
    const GateVerdict other = bash("firmware --list rm");
    EXPECT_EQ(other.kind, Kind::Ask);
    EXPECT_EQ(other.reason, "ask mode");
}

TEST_F(RulesGate, PersonalDenyStandsAndProjectDenyMayBeLifted)
{
    deny("bash(rm *)");
    const GateVerdict personal = bash("rm x");
    EXPECT_EQ(personal.decision.model_text,
              "call not permitted — rule `bash(rm *)` from ~/.config/quarnel/permissions.toml: that is what the human "
              "decided; only they lift it, by taking the rule out of that file.\nDo not get round the ban with another "
              "tool or with another form of the same command. If the task cannot be solved without this action — "
              "explain to the human what you wanted to do and why, and stop: it is theirs to decide.");
    session.own_asker = std::make_unique<RulesGateAsker>();
    EXPECT_EQ(bash("rm x").kind, Kind::Decided);

    session.rules->deny.clear();
    deny("bash(rm *)", RuleOrigin::Project);
    const GateVerdict liftable = bash("rm x");
    EXPECT_EQ(liftable.kind, Kind::Liftable);
    EXPECT_EQ(liftable.lifter, Lifter::Core);
    EXPECT_EQ(liftable.decision.display, "rule `bash(rm *)` from .quarnel/permissions.toml");
    session.own_asker.reset();
    EXPECT_EQ(bash("rm x").kind, Kind::Decided);
}

TEST_F(RulesGate, AskRulesAskOutsideYolo)
{
    ask("bash(git push *)");
    for (std::string_view command : {"git push origin main", "sudo git push", "cd sub && git push -f"}) {
        const GateVerdict verdict = bash(command);
        EXPECT_EQ(verdict.kind, Kind::Ask) << command;
        EXPECT_EQ(verdict.reason, "ask rule `bash(git push *)` from ~/.config/quarnel/permissions.toml") << command;
    }
    set_mode(PermissionMode::Auto);
    EXPECT_EQ(bash("git push").kind, Kind::Ask);
    set_mode(PermissionMode::Yolo);
    EXPECT_EQ(bash("git push").decision.display, "yolo mode");
}

TEST_F(RulesGate, WebSearchMeetsDenyRulesButNoAskRules)
{
    ask("web_search");
    const std::string query = R"({"query": "weather"})";
    EXPECT_EQ(permit_gate_call(session, ToolCall{"c", "web_search", query}).decision.display, "safe by construction");
    deny("web_search");
    const GateVerdict denied = permit_gate_call(session, ToolCall{"c", "web_search", query});
    EXPECT_EQ(denied.kind, Kind::Decided);
    EXPECT_FALSE(denied.decision.allowed);
    EXPECT_EQ(denied.decision.source, DecisionSource::Rule);
}

// The image tool writes a file: a person's write rules hold for it, in yolo too, and an ask rule
// asks; a file no rule names is judged as before.
TEST_F(RulesGate, WriteRulesHoldForTheImageToolsOutFile)
{
    deny("write(docs/**)");
    ask("write(logo.svg)");
    std::string arguments;
    const auto image = [&](std::string_view out) {
        arguments = R"({"prompt": "p", "out": ")" + std::string(out) + "\"}";
        return permit_gate_call(session, ToolCall{"c", "image_generate", arguments});
    };
    for (PermissionMode mode : {PermissionMode::Ask, PermissionMode::Auto, PermissionMode::Yolo}) {
        set_mode(mode);
        const GateVerdict denied = image("docs/cover.png");
        EXPECT_EQ(denied.kind, Kind::Decided);
        EXPECT_FALSE(denied.decision.allowed);
        EXPECT_EQ(denied.decision.display, "rule `write(docs/**)` from ~/.config/quarnel/permissions.toml");
    }
    set_mode(PermissionMode::Auto);
    EXPECT_EQ(image("logo.svg").kind, Kind::Ask);
    EXPECT_EQ(image("logo.png").decision.display, "safe by construction");
}

TEST_F(RulesGate, CommandsThatTouchTheProtectedSetAreDecidedAfresh)
{
    session.rules->allow.push_back(*rule_parse("bash(cat *)", RuleOrigin::Personal));
    const std::string settings = (tmp.path() / "config" / "settings.toml").string();
    EXPECT_EQ(bash("cat notes.txt").kind, Kind::Decided);
    const GateVerdict first = bash("cat " + settings);
    EXPECT_EQ(first.kind, Kind::Ask) << first.decision.display;
    // An earlier allow of the person is not reused either.
    CallDecision allowed;
    allowed.allowed = true;
    allowed.source = DecisionSource::Human;
    const std::string arguments = R"({"command": "cat )" + settings + R"("})";
    permit_remember_decision(session, ToolCall{"id", "bash", arguments}, allowed);
    EXPECT_EQ(permit_gate_call(session, ToolCall{"id", "bash", arguments}).kind, Kind::Ask);
    const std::string plain = R"({"command": "wc -c notes.txt | grep -v x > /dev/null; make"})";
    permit_remember_decision(session, ToolCall{"id", "bash", plain}, allowed);
    EXPECT_EQ(permit_gate_call(session, ToolCall{"id", "bash", plain}).decision.source, DecisionSource::Cache);
}

// Commands that build or run the project's code are never read-only.
TEST_F(RulesGate, CommandsThatRunProjectCodeNeedPermission)
{
    for (std::string_view command : {"cargo build", "cargo test", "cargo check", "cargo clippy", "cargo doc",
                                     "cargo run", "cargo tree", "make", "npm test", "python3 setup.py build"}) {
        const GateVerdict verdict = bash(command);
        EXPECT_EQ(verdict.kind, Kind::Ask) << command;
        EXPECT_EQ(verdict.reason, "ask mode") << command;
    }
    set_mode(PermissionMode::Auto);
    EXPECT_EQ(bash("cargo test").kind, Kind::Check);
    set_mode(PermissionMode::Ask);
    for (std::string_view command : {"git status", "ls src | head -3", "cat README.md"})
        EXPECT_EQ(bash(command).decision.display, "safe by construction") << command;
}

} // namespace
} // namespace quarnel::agent
