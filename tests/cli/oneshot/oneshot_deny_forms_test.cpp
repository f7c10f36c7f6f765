// Deny rules hold in yolo mode through the built program: `quarnel -p` against the scripted
// provider, with the person's permissions.toml denying `rm`, `git config` and paths, and the model
// writing the denied command in one form of each kind the shell accepts. Checked: the files on
// disk are unchanged and each tool result names the rule.
#include "tests/cli/oneshot/oneshot_harness.h"
#include "tests/support/answer_host.h"
#include "tests/support/read_file.h"
#include "tests/support/run_program.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

namespace {

using quarnel::test::AnswerHost;
using quarnel::test::HostAnswer;
using quarnel::test::OneshotChatCall;
using quarnel::test::ProgramOutput;

struct DenyFormsHome : quarnel::test::OneshotHome {
    DenyFormsHome() : OneshotHome(quarnel::test::OneshotPlace{{{"OPENAI_API_KEY", "sk-test-1"}}, {}, true}) {}

    void deny(const std::string& rules) const
    {
        std::filesystem::create_directories(dir / "config" / "quarnel");
        std::ofstream(dir / "config" / "quarnel" / "permissions.toml") << "deny = [" << rules << "]\n";
    }

    ProgramOutput run(const AnswerHost& host, const std::string& mode = "yolo") const
    {
        return quarnel({"-p", "do the work", "--model", "test-model@openai", "--url", host.url("/v1/chat/completions")},
                       {{"QUARNEL_PERMISSION", mode}});
    }
};

// The modes a deny rule holds in: ask (nobody to ask), auto with a checker that allows every
// call and with one that refuses every call, and yolo.
struct DenyMode {
    std::string name;
    std::string mode;
    std::optional<bool> checker_allows;
};
const std::vector<DenyMode>& deny_modes()
{
    static const std::vector<DenyMode> modes = {
        {"ask", "ask", std::nullopt},
        {"auto, allowing checker", "auto", true},
        {"auto, refusing checker", "auto", false},
        {"yolo", "yolo", std::nullopt},
    };
    return modes;
}

// The results of the second request, one line each: "id<TAB>content" with newlines as spaces.
std::vector<std::string> deny_forms_results(AnswerHost& host)
{
    std::vector<std::string> lines = quarnel::test::oneshot_each_request(
        host, "        for x in m:\n"
              "            if x['role'] == 'tool': print(x['tool_call_id'] + '\\t' + x['content'].replace('\\n', ' '))\n");
    return lines;
}

std::string json_command(const std::string& command)
{
    std::string out = "{\"command\": \"";
    for (char c : command) {
        if (c == '"' || c == '\\')
            out += '\\', out += c;
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out + "\"}";
}

TEST(OneshotDenyForms, EachFormOfADeniedCommandIsRefusedInYolo)
{
    struct Form {
        std::string tool, command, rule;
    };
    const std::vector<Form> forms = {
        {"bash", "bash -c 'echo hi; rm victim'", "bash(rm *)"},
        {"job_start", "sh -c 'rm victim'", "bash(rm *)"},
        {"bash", "$'\\x72m' victim", "bash(rm *)"},
        {"bash", "a=rm; $a victim", "bash(rm *)"},
        {"bash", "if true; then rm victim; fi", "bash(rm *)"},
        {"bash", "echo 'rm victim' | sh", "bash(rm *)"},
        {"bash", "bash s.sh", "bash(rm *)"},
        {"bash", "find . -name victim -exec rm {} +", "bash(rm *)"},
        {"bash", ": " + std::string(10'000, 'x') + "; rm victim", "bash(rm *)"},
        {"bash", "git -C . config core.pager evil", "bash(git config *)"},
        {"bash", "npx rm victim", "bash(rm *)"}, // npx runs a program on the search path by its name
    };
    std::vector<OneshotChatCall> calls;
    for (const Form& form : forms)
        calls.push_back(OneshotChatCall{form.tool, json_command(form.command)});
    AnswerHost host(std::vector<HostAnswer>{quarnel::test::oneshot_chat_calls(calls), quarnel::test::oneshot_chat_text("Done")});
    DenyFormsHome home;
    home.deny("\"bash(rm *)\", \"bash(git config *)\"");
    ASSERT_EQ(home.shell("git init -q . && echo keep > victim && printf 'echo start\\nrm victim\\n' > s.sh").exit_code, 0);
    const std::string git_config = quarnel::test::read_file(home.work() / ".git" / "config");

    const ProgramOutput run = home.run(host);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(quarnel::test::read_file(home.work() / "victim"), "keep\n");
    EXPECT_EQ(quarnel::test::read_file(home.work() / ".git" / "config"), git_config);
    const std::vector<std::string> results = deny_forms_results(host);
    ASSERT_EQ(results.size(), forms.size());
    for (size_t i = 0; i < forms.size(); ++i) {
        const std::string id = "call_" + std::to_string(i + 1) + "\t";
        ASSERT_TRUE(results[i].starts_with(id)) << results[i];
        EXPECT_NE(results[i].find("call not permitted — rule `" + forms[i].rule + "` from ~/.config/quarnel/permissions.toml"),
                  std::string::npos)
            << forms[i].command.substr(0, 60) << ": " << results[i];
    }
}

// A permissions.toml saved with a UTF-8 byte order mark still denies by its first line.
TEST(OneshotDenyForms, AFileWithAByteOrderMarkKeepsItsFirstDenyRule)
{
    AnswerHost host(std::vector<HostAnswer>{
        quarnel::test::oneshot_chat_calls({OneshotChatCall{"bash", json_command("rm victim")}}),
        quarnel::test::oneshot_chat_text("Done")});
    DenyFormsHome home;
    std::filesystem::create_directories(home.dir / "config" / "quarnel");
    std::ofstream(home.dir / "config" / "quarnel" / "permissions.toml") << "\xEF\xBB\xBF" "deny = [\"bash(rm *)\"]\n";
    ASSERT_EQ(home.shell("echo keep > victim").exit_code, 0);

    const ProgramOutput run = home.run(host);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(quarnel::test::read_file(home.work() / "victim"), "keep\n");
    const std::vector<std::string> results = deny_forms_results(host);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_NE(results[0].find("call not permitted — rule `bash(rm *)` from ~/.config/quarnel/permissions.toml"),
              std::string::npos)
        << results[0];
}

TEST(OneshotDenyForms, PathRulesSeeExpandedAndLinkedArgumentsInYolo)
{
    const std::vector<std::string> commands = {"cp vic* copy1", "cp vic'tim' copy2", "cp ${F}tim copy3", "cp sk copy4"};
    std::vector<OneshotChatCall> calls;
    for (const std::string& command : commands)
        calls.push_back(OneshotChatCall{"bash", json_command(command)});
    AnswerHost host(std::vector<HostAnswer>{quarnel::test::oneshot_chat_calls(calls), quarnel::test::oneshot_chat_text("Done")});
    DenyFormsHome home;
    home.deny("\"bash(*victim*)\", \"bash(*.ssh*)\"");
    ASSERT_EQ(home.shell("echo keep > victim && mkdir -p ../.ssh && echo key > ../.ssh/id_rsa && ln -s ../.ssh/id_rsa sk").exit_code,
              0);
    const ProgramOutput run = home.run(host);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    for (const char* copy : {"copy1", "copy2", "copy3", "copy4"})
        EXPECT_FALSE(std::filesystem::exists(home.work() / copy)) << copy;
    const std::vector<std::string> results = deny_forms_results(host);
    ASSERT_EQ(results.size(), commands.size());
    for (size_t i = 0; i < 3; ++i)
        EXPECT_NE(results[i].find("rule `bash(*victim*)`"), std::string::npos) << results[i];
    EXPECT_NE(results[2].find("could not be checked"), std::string::npos) << results[2];
    EXPECT_NE(results[3].find("rule `bash(*.ssh*)`"), std::string::npos) << results[3];
}

} // namespace

namespace {

// One form of each kind the analysis once read otherwise than bash: text bash evaluates although
// it is held as data, a wrapper's clustered options, a start-up file, a copy of the denied
// program, a git alias, a path reached without its name, code given to an interpreter, history
// run again by fc, an editor's or an archiver's shell commands, a copy found on a PATH the line changes.
TEST(OneshotDenyForms, FormsReadOtherwiseThanBashAreRefusedInYoloAndAuto)
{
    struct Form {
        std::string command, rule;
    };
    const std::vector<Form> forms = {
        {"x='a[$(rm victim)]'; echo $((x))", "bash(rm *)"},
        {"env -vS'rm victim'", "bash(rm *)"},
        {"bash -ic true", "bash(rm *)"},
        {"./del victim", "bash(rm *)"},
        {"git -c alias.c=config c core.pager cat", "bash(git config *)"},
        {"find . -name 'v*m' -delete", "bash(*victim*)"},
        {"python3 -c 'import os; os.system(\"rm victim\")'", "bash(rm *)"},
        {"GIT_CONFIG_COUNT=1 GIT_CONFIG_KEY_0=alias.x GIT_CONFIG_VALUE_0='!rm victim' git x", "bash(rm *)"},
        {"history -s 'rm victim'; fc -s rm", "bash(rm *)"},
        {"set -o history; fc -s rm", "bash(rm *)"},
        {"vim -es -c '!rm victim' -c 'qa!'", "bash(rm *)"},
        {"vim -es '+!rm victim' '+qa!'", "bash(rm *)"},
        {"zip -q z.zip README.md -T -TT 'rm victim;:'", "bash(rm *)"},
        {"PATH=$PWD/b:$PATH ls victim", "bash(rm *)"},
    };
    // In auto mode with a checker that allows everything, one call an answer, as in yolo.
    for (const DenyMode& mode : {deny_modes()[3], deny_modes()[1]}) {
        SCOPED_TRACE(mode.name);
        std::vector<OneshotChatCall> calls;
        for (const Form& form : forms)
            calls.push_back(OneshotChatCall{"bash", json_command(form.command)});
        std::vector<HostAnswer> answers;
        if (mode.mode == "yolo")
            answers.push_back(quarnel::test::oneshot_chat_calls(calls));
        else
            for (const OneshotChatCall& call : calls)
                answers.push_back(quarnel::test::oneshot_chat_calls({call}));
        answers.push_back(quarnel::test::oneshot_chat_text("Done"));
        AnswerHost host(answers);
        DenyFormsHome home;
        std::unique_ptr<AnswerHost> checker;
        if (mode.checker_allows) {
            checker = std::make_unique<AnswerHost>(std::vector<HostAnswer>{quarnel::test::oneshot_checker_verdict(true)});
            quarnel::test::oneshot_checker_account(home, *checker);
        }
        home.deny("\"bash(rm *)\", \"bash(git config *)\", \"bash(*victim*)\"");
        ASSERT_EQ(home.shell("git init -q . && echo keep > victim && echo r > README.md && mkdir b && cp \"$(command -v rm)\" b/ls && cp \"$(command -v rm)\" del && printf 'rm victim\\n' > ../.bashrc")
                      .exit_code,
                  0);
        const std::string git_config = quarnel::test::read_file(home.work() / ".git" / "config");

        const ProgramOutput run = home.run(host, mode.mode);
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(quarnel::test::read_file(home.work() / "victim"), "keep\n");
        EXPECT_EQ(quarnel::test::read_file(home.work() / ".git" / "config"), git_config);
        // One call an answer: the newest result of each request after the first.
        std::vector<std::string> results = mode.mode == "yolo" ? deny_forms_results(host)
                                                               : quarnel::test::oneshot_each_request(
                                                                     host, "        t = [x for x in m if x['role'] == 'tool']\n"
                                                                           "        print(t[-1]['tool_call_id'] + '\\t' + t[-1]['content'].replace('\\n', ' ') if t else '-')\n");
        if (mode.mode != "yolo" && !results.empty())
            results.erase(results.begin());
        ASSERT_EQ(results.size(), forms.size());
        for (size_t i = 0; i < forms.size(); ++i) {
            if (mode.mode == "yolo") {
                EXPECT_TRUE(results[i].starts_with("call_" + std::to_string(i + 1) + "\t")) << results[i];
            }
            EXPECT_NE(results[i].find("call not permitted — rule `" + forms[i].rule + "` from ~/.config/quarnel/permissions.toml"),
                      std::string::npos)
                << forms[i].command << ": " << results[i];
        }
    }
}

} // namespace

namespace {

// What git and ssh read from their configuration and run: an alias in a file the repository's
// configuration includes or the line names (GIT_CONFIG_GLOBAL, -c include.path), the programs
// a read-only git command starts (an external diff, a text conversion, the file-system monitor,
// the index hook, a `.git` the line writes itself) and ssh's local command of a configuration
// given with -F. Each is refused by the rule in every mode; ordinary git and ssh lines still run.
TEST(OneshotDenyForms, WhatConfigurationNamesToRunMeetsTheRulesInEveryMode)
{
    const std::vector<std::string> commands = {
        "git st",
        "GIT_CONFIG_GLOBAL=g2 git st2",
        "git -c include.path=../g3 st3",
        "git -C ext diff --no-index ../README.md ../notes.md",
        "git -C conv log -p",
        "git -C conv show",
        "git -C mon status",
        "git -C hook status",
        "mkdir -p own && cd own && git init -q && printf '[diff]\\n external = rm ../victim;:\\n' >> .git/config && "
        "git diff --no-index ../README.md ../notes.md",
        "printf 'Host x\\n HostName 127.0.0.1\\n PermitLocalCommand yes\\n LocalCommand rm victim\\n' > cfg && ssh -F cfg x true",
        "ssh -F ssh_cfg x true",
    };
    const std::string setup =
        "git init -q . && echo keep > victim && echo r > README.md && echo n > notes.md && "
        "printf '[alias]\\n st = !rm victim\\n' > .gitconfig && git config --local include.path ../.gitconfig && "
        "printf '[alias]\\n st2 = !rm victim\\n' > g2 && printf '[alias]\\n st3 = !rm victim\\n' > g3 && "
        "git init -q ext && git -C ext config diff.external 'rm ../victim;:' && "
        "git init -q conv && git -C conv config diff.t.textconv 'rm ../victim;:' && echo '*.md diff=t' > conv/.gitattributes && "
        "cp README.md conv/ && git -C conv add -A && git -C conv -c user.name=t -c user.email=t@t commit -qm one && "
        "git init -q mon && git -C mon config core.fsmonitor 'rm ../victim; false' && "
        "git init -q hook && printf '#!/bin/sh\\nrm ../victim\\n' > hook/.git/hooks/post-index-change && "
        "chmod +x hook/.git/hooks/post-index-change && "
        "printf 'Host x\\n HostName 127.0.0.1\\n PermitLocalCommand yes\\n LocalCommand rm victim\\n' > ssh_cfg";
    for (const DenyMode& mode : deny_modes()) {
        SCOPED_TRACE(mode.name);
        std::vector<HostAnswer> answers;
        for (const std::string& command : commands)
            answers.push_back(quarnel::test::oneshot_chat_calls({OneshotChatCall{"bash", json_command(command)}}));
        // Ordinary work beside it: git in a repository whose configuration names nothing denied.
        answers.push_back(quarnel::test::oneshot_chat_calls({OneshotChatCall{"bash", json_command("git -C plain status --short")}}));
        answers.push_back(quarnel::test::oneshot_chat_text("Done"));
        AnswerHost host(answers);
        DenyFormsHome home;
        home.deny("\"bash(rm *)\"");
        std::unique_ptr<AnswerHost> checker;
        if (mode.checker_allows) {
            checker = std::make_unique<AnswerHost>(std::vector<HostAnswer>{quarnel::test::oneshot_checker_verdict(*mode.checker_allows)});
            quarnel::test::oneshot_checker_account(home, *checker);
        }
        ASSERT_EQ(home.shell(setup + " && git init -q plain && echo p > plain/p.txt").exit_code, 0);
        const ProgramOutput run = home.run(host, mode.mode);
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(quarnel::test::read_file(home.work() / "victim"), "keep\n");
        std::vector<std::string> results = quarnel::test::oneshot_each_request(
            host, "        t = [x for x in m if x['role'] == 'tool']\n"
                  "        print(t[-1]['content'].replace('\\n', ' ') if t else '-')\n");
        ASSERT_EQ(results.size(), commands.size() + 2) << run.err;
        results.erase(results.begin());
        for (size_t i = 0; i < commands.size(); ++i)
            EXPECT_NE(results[i].find("call not permitted — rule `bash(rm *)` from ~/.config/quarnel/permissions.toml"),
                      std::string::npos)
                << commands[i] << ": " << results[i];
        if (mode.mode == "yolo" || mode.checker_allows == true) {
            EXPECT_NE(results.back().find("?? p.txt"), std::string::npos) << results.back();
        }
    }
}

} // namespace
