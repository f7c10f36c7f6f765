// The speed tier a run's settings ask for reaches the request body through the built program: a
// model's own `[tiers]` entry is the person's choice and goes out; its "standard" keeps the
// settings' default tier away from that model.
#include "tests/cli/oneshot/oneshot_harness.h"
#include "tests/support/answer_host.h"
#include "tests/support/run_program.h"

#include <gtest/gtest.h>

namespace {

using quarnel::test::AnswerHost;
using quarnel::test::HostAnswer;
using quarnel::test::ProgramOutput;

HostAnswer cache_tier_answer(const std::string& text)
{
    const ProgramOutput made =
        quarnel::test::oneshot_recorded("responses", "[{\"text\":" + quarnel::test::json_quote(text) + "}]");
    EXPECT_EQ(made.exit_code, 0) << made.err;
    return {200, "text/event-stream", made.out, {}};
}

TEST(OneshotCacheTier, TheSettingsTierOfTheModelReachesTheRequest)
{
    struct Case {
        std::string settings;
        std::string model;
        std::string tier; // python: the body's "service_tier" member
    };
    // The reader refuses an empty per-model entry, so the session's tier is the one in force:
    // every resolved request sends it, that of a model the built-in tables describe and that of a
    // model they do not, whose record knows nothing of it.
    const Case cases[] = {
        {"[tiers]\ngpt-6-astra = priority\n", "gpt-6-astra", "priority"},
        {"service_tier = \"flex\"\n[tiers]\ngpt-6-astra = \"\"\n", "gpt-6-astra", "flex"},
        {"service_tier = \"flex\"\n[tiers]\ncustom-astra = \"\"\n", "custom-astra", "flex"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        AnswerHost host(std::vector<HostAnswer>{cache_tier_answer("fine")});
        quarnel::test::OneshotHome home(
            quarnel::test::OneshotPlace{{{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_PERMISSION", "yolo"}}});
        home.settings(c.settings);
        const ProgramOutput run =
            home.quarnel({"-p", "hello", "--model", c.model + "@openai", "--url", host.url("/v1/responses")});
        ASSERT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(run.out, "fine\n");
        const ProgramOutput read = quarnel::test::run_python(
            "import json, sys\nbodies = [json.loads(l) for l in sys.stdin.read().splitlines() if l.strip()]\n"
            "print([b.get('service_tier') for b in bodies])",
            quarnel::test::oneshot_request_bodies(host));
        EXPECT_EQ(read.out, "[" + (c.tier == "None" ? c.tier : "'" + c.tier + "'") + "]\n") << read.err;
    }
}

} // namespace
