// The model's `question` tool in a one-shot run, where nobody sits at a screen to answer: the
// tool is not offered, a call the model makes anyway is refused at once with the tools there are
// instead of waiting, and the run ends with the model's answer.
#include "tests/cli/oneshot/oneshot_harness.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using quarnel::test::AnswerHost;
using quarnel::test::HostAnswer;
using quarnel::test::oneshot_chat_calls;
using quarnel::test::oneshot_chat_text;
using quarnel::test::ProgramOutput;

TEST(OneshotQuestion, TheToolIsNotOfferedAndACallDoesNotWait)
{
    AnswerHost host(std::vector<HostAnswer>{
        oneshot_chat_calls({{"question", R"({"questions":[{"header":"Base","question":"Which base branch?",)"
                                         R"("options":[{"label":"main"},{"label":"dev"}]}]})"}}),
        oneshot_chat_text("Went with main.")});
    quarnel::test::OneshotHome home(quarnel::test::OneshotPlace{{{"OPENAI_API_KEY", "sk-test-1"}}, {}, true});
    const ProgramOutput run = home.quarnel({"-p", "pick a base", "--model", "test-model@openai", "--url",
                                            host.url("/v1/chat/completions")});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.out.find("Went with main."), std::string::npos) << run.out;
    const std::vector<std::string> results = quarnel::test::oneshot_each_request(
        host, "        for x in m:\n"
              "            if x['role'] == 'tool': print(x['content'])\n");
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0], "there is no tool `question`; available: read, write, edit, grep, find, bash, todo");
    const std::string first = quarnel::test::oneshot_request_bodies(host);
    const std::string first_body = first.substr(0, first.find('\n'));
    EXPECT_NE(first_body.find("\"name\":\"bash\""), std::string::npos) << first_body;
    EXPECT_EQ(first_body.find("\"name\":\"question\""), std::string::npos) << first_body;
}

} // namespace
