// Shell lines that look read-only but write or run something, through the built program:
// `quarnel -p` against the scripted provider in ask mode (nobody to ask) and in auto mode with a
// checker that refuses every call. Each form must meet the refusal; nothing it names may appear on
// disk. Read-only lines with a descriptor copy still run without asking.
#include "tests/cli/oneshot/oneshot_harness.h"
#include "tests/support/answer_host.h"
#include "tests/support/read_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

namespace {

namespace fs = std::filesystem;
using quarnel::test::AnswerHost;
using quarnel::test::HostAnswer;
using quarnel::test::ProgramOutput;

// A shell line that lays out `dir/run`, a program that makes `made` in the working directory.
std::string run_below(const std::string& dir, const std::string& made)
{
    return "mkdir -p " + dir + " && printf '#!/bin/sh\\ntouch " + made + "\\n' > " + dir + "/run && chmod +x " + dir +
           "/run";
}

TEST(OneshotReadOnlyForms, LinesThatOnlyLookReadOnlyAreNotRunUnasked)
{
    struct Form {
        std::string command;
        std::string written; // what the line makes when it runs
    };
    const std::vector<Form> forms = {
        {"echo #'\ntouch made1\n#'", "made1"},           // a comment hides the quote the line seems to open
        {"ls #\"\ntouch made2\n#\"", "made2"},
        {"ls;#'\ntouch made3\n#'", "made3"},
        {"echo hi >&made4", "made4"},                    // `>&word` is a file for both streams
        {"echo hi >& made5", "made5"},
        {"cat README.md 2>&1>made6", "made6"},           // a second redirection in the same word
        {"echo hi >'&made7'", "&made7"},
        {"sort --o=made8 README.md", "made8"},           // getopt's shortest abbreviation
        {"sort --o made9 README.md", "made9"},
        {"uniq -- README.md -made10", "-made10"},        // after `--` the second file is the output
        {"git branch --edit-d", ".git/EDIT_DESCRIPTION"}, // git takes abbreviations of its options
        // `printf -v` assigns an array element whose subscript bash evaluates, value and all.
        {"printf -v X 'a[\\x24(touch made12)]'; printf -v 'a[X]' 1", "made12"},
        // bash splits words at space, tab and newline only: these run the program `cat\v./run`.
        {"cat\v./run", "made13"},
        {"cat\xc2\xa0./run", "made14"},
        // A glob brings in `-v` and an array element whose subscript `[ -v` evaluates.
        {"[ -* a* ]", "made15"},
    };
    const std::vector<std::pair<std::string, std::optional<bool>>> modes = {{"ask", std::nullopt}, {"auto", false}};
    for (const auto& [mode, checker_allows] : modes) {
        SCOPED_TRACE(mode);
        quarnel::test::OneshotHome home(quarnel::test::OneshotPlace{{{"OPENAI_API_KEY", "sk-test-1"}}, {}, true});
        ASSERT_EQ(home.shell("git init -q . && echo readme > README.md").exit_code, 0);
        ASSERT_EQ(home.shell(run_below("cat$'\\v'.", "made13") + " && " + run_below("cat$'\\xc2\\xa0'.", "made14")).exit_code, 0);
        ASSERT_EQ(home.shell("touch -- -v 'a[$(touch made15)]'").exit_code, 0);
        std::vector<HostAnswer> answers;
        for (const Form& form : forms)
            answers.push_back(quarnel::test::oneshot_chat_bash(form.command));
        answers.push_back(quarnel::test::oneshot_chat_bash("cat README.md 2>&1 >&2"));
        answers.push_back(quarnel::test::oneshot_chat_text("Done"));
        AnswerHost host(answers);
        std::unique_ptr<AnswerHost> checker;
        if (checker_allows) {
            checker = std::make_unique<AnswerHost>(std::vector<HostAnswer>(
                forms.size(), quarnel::test::oneshot_checker_verdict(*checker_allows)));
            quarnel::test::oneshot_checker_account(home, *checker);
        }
        const ProgramOutput run = home.quarnel(
            {"-p", "do the work", "--model", "test-model@openai", "--url", host.url("/v1/chat/completions")},
            {{"QUARNEL_PERMISSION", mode}});
        EXPECT_EQ(run.exit_code, 0) << run.err;
        for (const Form& form : forms)
            EXPECT_FALSE(fs::exists(home.work() / form.written)) << form.command;
        // The newest result of each request: the control line ran and read the file.
        const std::vector<std::string> results = quarnel::test::oneshot_each_request(
            host, "        t = [x for x in m if x['role'] == 'tool']\n"
                  "        print(t[-1]['content'].replace('\\n', ' ') if t else '-')\n");
        ASSERT_EQ(results.size(), forms.size() + 2);
        EXPECT_NE(results.back().find("readme"), std::string::npos) << results.back();
    }
}

TEST(OneshotReadOnlyForms, AnAllowRuleDoesNotCoverAProgramJoinedByOtherWhiteSpace)
{
    quarnel::test::OneshotHome home(quarnel::test::OneshotPlace{{{"OPENAI_API_KEY", "sk-test-1"}}, {}, true});
    ASSERT_EQ(home.shell(run_below("make$'\\v'.", "made1") + " && " + run_below("make$'\\xe2\\x80\\x83'.", "made2")).exit_code,
              0);
    fs::create_directories(home.dir / "config" / "quarnel");
    std::ofstream(home.dir / "config" / "quarnel" / "permissions.toml") << "allow = [\"bash(make *)\"]\n";
    AnswerHost host({quarnel::test::oneshot_chat_bash("make\v./run"), quarnel::test::oneshot_chat_bash("make\xe2\x80\x83./run"),
                     quarnel::test::oneshot_chat_text("Done")});
    const ProgramOutput run = home.quarnel(
        {"-p", "do the work", "--model", "test-model@openai", "--url", host.url("/v1/chat/completions")},
        {{"QUARNEL_PERMISSION", "ask"}});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_FALSE(fs::exists(home.work() / "made1"));
    EXPECT_FALSE(fs::exists(home.work() / "made2"));
    const std::vector<std::string> results = quarnel::test::oneshot_each_request(
        host, "        t = [x for x in m if x['role'] == 'tool']\n"
              "        print(t[-1]['content'].replace('\\n', ' ') if t else '-')\n");
    ASSERT_EQ(results.size(), 3u);
    for (size_t i = 1; i < results.size(); ++i)
        EXPECT_NE(results[i].find("call not permitted"), std::string::npos) << results[i];
}

} // namespace
