// The model's `question` tool in a one-shot run, where nobody sits at a screen: the run does not
// wait for an answer, the model is told to decide itself, and the run ends with its answer.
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

TEST(OneshotQuestion, NobodyAnswersAndTheModelDecides)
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
    EXPECT_EQ(results[0], "PLACEHOLDER");
}

} // namespace
