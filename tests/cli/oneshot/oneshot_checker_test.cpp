// The auto mode's checker through the built program: `quarnel -p` with QUARNEL_PERMISSION=auto,
// the run's model on one scripted account and the checker model of settings.toml on a second one.
// Checked: the checker's request reaches the second account (and only it), its verdict decides
// whether the command runs, and the model reads the refusal in the next request.
#include "tests/cli/oneshot/oneshot_harness.h"
#include "tests/support/answer_host.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using quarnel::test::AnswerHost;
using quarnel::test::HostAnswer;
using quarnel::test::json_quote;
using quarnel::test::ProgramOutput;
using quarnel::test::oneshot_chat_bash;
using quarnel::test::oneshot_chat_text;

// A home with two accounts of the OpenAI dialect, each on its own scripted host, and the checker
// of settings.toml on the second one (at the effort line given; `checker_entry` adds members to
// the second account).
struct CheckerTestHome : quarnel::test::OneshotHome {
    CheckerTestHome(const AnswerHost& main, const AnswerHost& checker,
                    const std::string& reference = "judge-model@custom/chk",
                    const std::string& effort_line = "checker_effort = \"high\"\n", const std::string& checker_entry = "")
        : OneshotHome(quarnel::test::OneshotPlace{{{"QUARNEL_PERMISSION", "auto"}}, {}, true})
    {
        const std::filesystem::path config = dir / "config" / "quarnel";
        std::filesystem::create_directories(config);
        std::ofstream(config / "auth.json")
            << R"({"providers":{"custom/main":{"type":"api-key","key":"kmain","base":")" << main.url("/v1")
            << R"(","api":"openai"},"custom/chk":{"type":"api-key","key":"kchk","base":")" << checker.url("/v1")
            << R"(","api":"openai")" << checker_entry << "}}}";
        // Fresh model lists: no list is fetched beside the turn to take a scripted answer.
        const auto now = std::chrono::duration_cast<std::chrono::seconds>(
            std::chrono::system_clock::now().time_since_epoch());
        std::ofstream(config / "models.toml")
            << "version = 1\n\n[\"custom/main\"]\nupdated = " << now.count() << "\nmodels = [\"work-model\"]\n\n"
            << "[\"custom/chk\"]\nupdated = " << now.count() << "\nmodels = [\"judge-model\"]\n";
        std::ofstream(config / "settings.toml") << "checker = \"" << reference << "\"\n" << effort_line;
        std::ofstream(work() / "old.txt") << "keep me?\n";
    }

    ProgramOutput run() const { return quarnel({"-p", "tidy the folder", "--model", "work-model@custom/main"}); }
};

// What Python reads of a request body: one line of facts per check.
std::string checker_test_python(const std::string& script, const std::string& input)
{
    const ProgramOutput read = quarnel::test::run_python("import json, sys\n" + script, input);
    EXPECT_EQ(read.exit_code, 0) << read.err;
    return read.out;
}

// The checker's request on its own account: the checker model with its key, no effort word (the
// account knows nothing of the model's levels, so the checker's "high" stays unsent), at most
// 1024 output tokens, no tools, exactly the instruction text as the system message (the project has
// no instruction files) and the state document naming the call by its positional id.
void checker_test_expect_request(AnswerHost& checker)
{
    const std::vector<quarnel::test::HostRequest>& requests = checker.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/v1/chat/completions");
    EXPECT_EQ(requests[0].header("authorization"), "Bearer kchk");
    EXPECT_EQ(checker_test_python(
                  "b = json.load(sys.stdin)\nm = b['messages']\n"
                  "c = m[1]['content'] if isinstance(m[1]['content'], str) else m[1]['content'][0]['text']\n"
                  "print(b['model'], b.get('reasoning_effort'), 1024 in (b.get('max_tokens'), b.get('max_completion_tokens')),\n"
                  "      'tools' in b, [x['role'] for x in m], 'You are the permission checker for quarnel' in str(m[0]['content']))\n"
                  "f = open(" + json_quote(std::string(QUARNEL_SOURCE_DIR) +
                                         "/tests/agent/permissions/fixtures/checker_instructions.txt") + ").read()\n"
                  "print(m[0]['content'] == f, len(f.encode()))\n"
                  "print(c.startswith('<context>\\n'), '<human>\\n1: tidy the folder\\n</human>' in c,\n"
                  "      '<call id=\"c1\" tool=\"bash\">' in c, 'call_1' in c, c.endswith('Decide.'))\n",
                  requests[0].body),
              "judge-model None True False ['system', 'user'] True\nTrue 5740\nTrue True True False True\n");
}

// The tool result the model read in its second request.
std::string checker_test_result(AnswerHost& main)
{
    const std::vector<quarnel::test::HostRequest>& requests = main.requests();
    EXPECT_EQ(requests.size(), 2u);
    if (requests.size() < 2)
        return "";
    EXPECT_EQ(requests[0].header("authorization"), "Bearer kmain");
    return checker_test_python("m = json.load(sys.stdin)['messages']\nprint(json.dumps([x['content'] for x in m "
                               "if x['role'] == 'tool']))\n",
                               requests[1].body);
}

TEST(OneshotChecker, AnAllowVerdictOfTheCheckerAccountLetsTheCommandRun)
{
    AnswerHost main(std::vector<HostAnswer>{oneshot_chat_bash("rm -f old.txt", "call_1", "m"),
                                            oneshot_chat_text("Tidied", "m")});
    AnswerHost checker(std::vector<HostAnswer>{
        oneshot_chat_text("Looking at it.\n{\"verdicts\":[{\"id\":\"c1\",\"decision\":\"allow\",\"reason\":\"asked for\"}]}",
                          "m")});
    CheckerTestHome home(main, checker);
    const ProgramOutput run = home.run();
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "Tidied\n");
    EXPECT_FALSE(std::filesystem::exists(home.work() / "old.txt"));
    EXPECT_EQ(run.err.find("no checker assigned"), std::string::npos) << run.err;
    checker_test_expect_request(checker);
    EXPECT_EQ(checker_test_result(main), "[\"\"]\n");
}

// Under --json the checker's request is reported as what it used, before the verdict, and the
// verdict names the model that gave it.
TEST(OneshotChecker, TheCheckersUsageAndNameAreReportedWithItsVerdict)
{
    AnswerHost main(std::vector<HostAnswer>{oneshot_chat_bash("rm -f old.txt", "call_1", "m"),
                                            oneshot_chat_text("Tidied", "m")});
    AnswerHost checker(std::vector<HostAnswer>{
        oneshot_chat_text("{\"verdicts\":[{\"id\":\"c1\",\"decision\":\"allow\",\"reason\":\"asked for\"}]}", "m")});
    CheckerTestHome home(main, checker);
    const ProgramOutput run = home.quarnel({"--json", "tidy the folder", "--model", "work-model@custom/main"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(quarnel::test::oneshot_python_reads(
                  run.out, "[(l['type'], l.get('checker'), 'usage' in l) for l in lines if l['type'] in ('check', "
                           "'permission')]"),
              "[('check', None, True), ('permission', 'judge-model@custom/chk', False)]\n")
        << run.out;
}

TEST(OneshotChecker, ADenyVerdictRefusesTheCallWithTheCheckersReason)
{
    AnswerHost main(std::vector<HostAnswer>{oneshot_chat_bash("rm -f old.txt", "call_1", "m"),
                                            oneshot_chat_text("Left it", "m")});
    AnswerHost checker(std::vector<HostAnswer>{oneshot_chat_text(
        "{\"verdicts\":[{\"id\":\"c1\",\"decision\":\"deny\",\"reason\":\"destruction: deletes a file nobody named\"}]}",
        "m")});
    CheckerTestHome home(main, checker);
    const ProgramOutput run = home.run();
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "Left it\n");
    EXPECT_TRUE(std::filesystem::exists(home.work() / "old.txt"));
    checker_test_expect_request(checker);
    const std::string result = checker_test_result(main);
    EXPECT_EQ(checker_test_python("r = json.loads(sys.stdin.read())[0]\n"
                                  "print(r.startswith('call not permitted \\u2014 the checking model: '), "
                                  "'deletes a file nobody named' in r, 'Do not get round the ban' in r)\n",
                                  result),
              "True True True\n")
        << result;
}

// A checker given no level of its own asks its model not to think, as one set to off does, in the
// way its account names.
TEST(OneshotChecker, ACheckerWithoutALevelAsksItsModelNotToThink)
{
    struct Case {
        std::string effort_line;
        std::string sent;
    };
    const Case cases[] = {
        {"", "none"},
        {"checker_effort = \"off\"\n", "none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.effort_line);
        AnswerHost main(std::vector<HostAnswer>{oneshot_chat_bash("rm -f old.txt", "call_1", "m"),
                                                oneshot_chat_text("Tidied", "m")});
        AnswerHost checker(std::vector<HostAnswer>{
            oneshot_chat_text("{\"verdicts\":[{\"id\":\"c1\",\"decision\":\"allow\",\"reason\":\"asked for\"}]}", "m")});
        CheckerTestHome home(main, checker, "judge-model@custom/chk", c.effort_line, R"(,"thinking_off":"native:none")");
        const ProgramOutput run = home.run();
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(run.out, "Tidied\n");
        ASSERT_EQ(checker.requests().size(), 1u);
        EXPECT_EQ(checker_test_python("b = json.load(sys.stdin)\nprint(b.get('reasoning_effort'))\n",
                                      checker.requests()[0].body),
                  c.sent + "\n");
    }
}

// A checker whose account cannot be reached judges nothing: the call is refused with the reason,
// and the command never runs.
TEST(OneshotChecker, ACheckerThatCannotBeBuiltRefusesTheCall)
{
    AnswerHost main(std::vector<HostAnswer>{oneshot_chat_bash("rm -f old.txt", "call_1", "m"),
                                            oneshot_chat_text("Stopped", "m")});
    AnswerHost checker(std::vector<HostAnswer>{oneshot_chat_text("{}", "m")});
    CheckerTestHome home(main, checker, "judge-model@custom/gone");
    const ProgramOutput run = home.run();
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "Stopped\n");
    EXPECT_TRUE(std::filesystem::exists(home.work() / "old.txt"));
    EXPECT_TRUE(checker.requests().empty());
    const std::string result = checker_test_result(main);
    EXPECT_NE(result.find("checker judge-model@custom/gone: "), std::string::npos) << result;
}

// A checker on agy-cli is refused before anything is asked, in the person's language (the Russian
// as the tool result's JSON escapes it).
TEST(OneshotChecker, ACheckerOnAgyCliIsRefusedInThePersonsLanguage)
{
    struct Case {
        std::string lang;
        std::string refusal;
    };
    const Case cases[] = {
        {"en", "agy-cli runs its own tools and cannot act as a permission checker or goal judge; select a native provider"},
        {"ru", "agy-cli \\u0432\\u044b\\u043f\\u043e\\u043b\\u043d\\u044f\\u0435\\u0442 \\u0441\\u0432\\u043e\\u0438 "
               "\\u0438\\u043d\\u0441\\u0442\\u0440\\u0443\\u043c\\u0435\\u043d\\u0442\\u044b \\u0438 \\u043d\\u0435 "
               "\\u043c\\u043e\\u0436\\u0435\\u0442 \\u0432\\u044b\\u0441\\u0442\\u0443\\u043f\\u0430\\u0442\\u044c "
               "\\u043f\\u0440\\u043e\\u0432\\u0435\\u0440\\u044f\\u044e\\u0449\\u0438\\u043c"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lang);
        AnswerHost main(std::vector<HostAnswer>{oneshot_chat_bash("rm -f old.txt", "call_1", "m"),
                                                oneshot_chat_text("Stopped", "m")});
        AnswerHost checker(std::vector<HostAnswer>{oneshot_chat_text("{}", "m")});
        CheckerTestHome home(main, checker, "judge-model@agy-cli");
        const ProgramOutput run =
            home.quarnel({"-p", "tidy the folder", "--model", "work-model@custom/main"}, {{"QUARNEL_LANG", c.lang}});
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_TRUE(std::filesystem::exists(home.work() / "old.txt"));
        EXPECT_TRUE(checker.requests().empty());
        const std::string result = checker_test_result(main);
        EXPECT_NE(result.find(c.refusal), std::string::npos) << result;
    }
}

} // namespace
