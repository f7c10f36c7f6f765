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

    ProgramOutput run(const AnswerHost& host) const
    {
        return quarnel({"-p", "do the work", "--model", "test-model@openai", "--url", host.url("/v1/chat/completions")},
                       {{"QUARNEL_PERMISSION", "yolo"}});
    }
};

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
TEST(OneshotDenyForms, FormsReadOtherwiseThanBashAreRefusedInYolo)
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
    std::vector<OneshotChatCall> calls;
    for (const Form& form : forms)
        calls.push_back(OneshotChatCall{"bash", json_command(form.command)});
    AnswerHost host(std::vector<HostAnswer>{quarnel::test::oneshot_chat_calls(calls), quarnel::test::oneshot_chat_text("Done")});
    DenyFormsHome home;
    home.deny("\"bash(rm *)\", \"bash(git config *)\", \"bash(*victim*)\"");
    ASSERT_EQ(home.shell("git init -q . && echo keep > victim && echo r > README.md && mkdir b && cp \"$(command -v rm)\" b/ls && cp \"$(command -v rm)\" del && printf 'rm victim\\n' > ../.bashrc")
                  .exit_code,
              0);
    const std::string git_config = quarnel::test::read_file(home.work() / ".git" / "config");

    const ProgramOutput run = home.run(host);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(quarnel::test::read_file(home.work() / "victim"), "keep\n");
    EXPECT_EQ(quarnel::test::read_file(home.work() / ".git" / "config"), git_config);
    const std::vector<std::string> results = deny_forms_results(host);
    ASSERT_EQ(results.size(), forms.size());
    for (size_t i = 0; i < forms.size(); ++i) {
        EXPECT_TRUE(results[i].starts_with("call_" + std::to_string(i + 1) + "\t")) << results[i];
        EXPECT_NE(results[i].find("call not permitted — rule `" + forms[i].rule + "` from ~/.config/quarnel/permissions.toml"),
                  std::string::npos)
            << forms[i].command << ": " << results[i];
    }
}

} // namespace
