// How a one-shot run ends when its turn cannot: the failure's one line through the built program.
#include "tests/cli/oneshot/oneshot_harness.h"

#include <gtest/gtest.h>

namespace {

using quarnel::test::OneshotHome;
using quarnel::test::OneshotProvider;
using quarnel::test::ProgramOutput;

// A model that keeps calling tools past the limit on steps: the summary's calls are not run and
// the run ends with the limit's line and its remedy (the step ran once, the summary asked once).
TEST(OneshotRecovery, ASpentStepLimitEndsWithItsRemedy)
{
    OneshotProvider server("chat", R"([{"tool":"read","args":{"path":"notes.txt"}}])");
    OneshotHome home;
    home.settings("steps = 1\n");
    const ProgramOutput run = home.quarnel(
        {"-p", "read it", "--model", "test-model@openai", "--url", server.url("/v1/chat/completions")},
        {{"OPENAI_API_KEY", "sk-1"}});
    EXPECT_EQ(run.exit_code, 1) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(run.err.ends_with(
        "error: the limit on turns is spent (1); raise it with the `steps` key in settings.toml (0 \u2014 no limit)\n"))
        << run.err;
    // The model was asked twice (the step, then the summary); the permission checker's own
    // requests are not counted.
    EXPECT_EQ(quarnel::test::oneshot_python_reads(
                  server.log(), "len([r for r in lines if r['method'] == 'POST' and "
                                "r['body']['messages'][0]['content'].startswith('You are quarnel')])"),
              "2\n");
}

} // namespace
