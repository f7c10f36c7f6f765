// What a turn's requests carry and how its failures read, through the built program: the text
// verbosity word of a Responses request, the /compact hint under a context overflow, the models
// a key sees when the provider does not know the one asked for, and the effort a stall raises.
#include "tests/cli/oneshot/oneshot_harness.h"
#include "tests/support/answer_host.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

using quarnel::test::AnswerHost;
using quarnel::test::HostAnswer;
using quarnel::test::ProgramOutput;

// The answer stream of provider_server.py for one scripted answer in `dialect` (a JSON object of
// its script).
HostAnswer turnctx_scripted(const std::string& dialect, const std::string& answer)
{
    const ProgramOutput made = quarnel::test::oneshot_recorded(dialect, "[" + answer + "]");
    EXPECT_EQ(made.exit_code, 0) << made.err;
    return {200, "text/event-stream", made.out, {}};
}

HostAnswer turnctx_stream(const std::string& dialect, const std::string& text)
{
    return turnctx_scripted(dialect, "{\"text\":" + quarnel::test::json_quote(text) + "}");
}

// A run in a home of its own, without the tester's keys or settings.
struct TurnctxHome : quarnel::test::OneshotHome {
    TurnctxHome()
        : OneshotHome(quarnel::test::OneshotPlace{{{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_PERMISSION", "yolo"}}}) {}
    ProgramOutput run(const std::vector<std::string>& args) const { return quarnel(args); }
};

// What python reads of the request bodies: `expression` over `bodies` (each parsed).
std::string turnctx_bodies_read(AnswerHost& host, const std::string& expression)
{
    const std::string lines = quarnel::test::oneshot_request_bodies(host);
    const ProgramOutput read = quarnel::test::run_python(
        "import json, sys\nbodies = [json.loads(l) for l in sys.stdin.read().splitlines() if l.strip()]\n"
        "print(" + expression + ")",
        lines);
    EXPECT_EQ(read.exit_code, 0) << read.err;
    return read.out;
}

// The verbosity word goes out on a Responses request of a model that takes it: the person's
// per-model choice, else the session's, else the model's own default; a model that takes none
// gets none whatever the settings say.
TEST(OneshotTurnContext, TheVerbosityWordReachesTheRequestBody)
{
    struct Case {
        std::string settings;
        std::string model;
        std::string text; // python: the body's "text" member
    };
    const Case cases[] = {
        {"", "gpt-6-astra", "{'verbosity': 'high'}"},
        {"", "gpt-6.2-sol", "{'verbosity': 'medium'}"},
        {"verbosity = \"low\"\n", "gpt-6-astra", "{'verbosity': 'low'}"},
        {"verbosity = \"low\"\n[verbosity]\n\"gpt-6-astra\" = \"medium\"\n", "gpt-6-astra", "{'verbosity': 'medium'}"},
        // A file saved with a byte order mark keeps its first key and its first header.
        {"\xEF\xBB\xBF" "verbosity = \"low\"\n", "gpt-6-astra", "{'verbosity': 'low'}"},
        {"\xEF\xBB\xBF[verbosity]\n\"gpt-6-astra\" = \"medium\"\n", "gpt-6-astra", "{'verbosity': 'medium'}"},
        // The built-in tables give no verbosity to a model they do not describe.
        {"verbosity = \"low\"\n", "gpt-4.1-mini", "None"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model + " with " + c.settings);
        AnswerHost host(std::vector<HostAnswer>{turnctx_stream("responses", "fine")});
        TurnctxHome home;
        home.settings(c.settings);
        const ProgramOutput run =
            home.run({"-p", "hello", "--model", c.model + "@openai", "--url", host.url("/v1/responses")});
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(run.out, "fine\n");
        EXPECT_EQ(turnctx_bodies_read(host, "[b.get('text') for b in bodies]"), "[" + c.text + "]\n");
    }
}

// A provider that refuses the verbosity word gets the request again without it, and the refusal
// kept in the capability cache holds for the runs that continue the session: they send none
// (the next run once sent it again, to be refused once more).
TEST(OneshotTurnContext, ARefusedVerbosityStaysOffInTheNextRun)
{
    const std::string refusal = R"({"error":{"message":"Unsupported value: verbosity medium is not supported )"
                                R"(with this model.","type":"invalid_request_error","param":"text.verbosity"}})";
    AnswerHost host(std::vector<HostAnswer>{{400, "application/json", refusal, {}},
                                            turnctx_stream("responses", "plain words"),
                                            turnctx_stream("responses", "still plain")});
    TurnctxHome home;
    const std::vector<std::string> model = {"--model", "gpt-6.2-sol@openai", "--url", host.url("/v1/responses")};
    std::vector<std::string> first = {"-p", "hello"};
    first.insert(first.end(), model.begin(), model.end());
    const ProgramOutput ran = home.run(first);
    EXPECT_EQ(ran.exit_code, 0) << ran.err;
    EXPECT_EQ(ran.out, "plain words\n") << ran.err;
    // The refusal is written behind the turn: the next run starts once it is there.
    const std::filesystem::path cache = home.dir / "config" / "quarnel" / "capabilities.bin";
    for (int i = 0; i < 200 && !std::filesystem::exists(cache); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(std::filesystem::exists(cache));
    std::vector<std::string> again = {"-p", "-c", "once more"};
    again.insert(again.end(), model.begin(), model.end());
    const ProgramOutput next = home.run(again);
    EXPECT_EQ(next.exit_code, 0) << next.err;
    EXPECT_EQ(next.out, "still plain\n") << next.err;
    EXPECT_EQ(next.err.find("text.verbosity"), std::string::npos) << next.err;
    EXPECT_EQ(turnctx_bodies_read(host, "[b.get('text') for b in bodies]"), "[{'verbosity': 'medium'}, None, None]\n");
}

// A context overflow fails the turn with the provider's words and, on a line of its own, a hint
// a one-shot run can follow (it has no /compact); another failure carries no hint.
TEST(OneshotTurnContext, AnOverflowEndsWithTheFoldHint)
{
    const std::string hint = "the history seems not to fit the model's window: with `context_max` in settings.toml "
                             "below it (or the model's window under `[windows]`) the next run folds the history "
                             "before its request; a run without -c starts afresh";
    struct Case {
        std::string message;
        bool overflow;
    };
    const Case cases[] = {
        {"prompt is too long: 250000 tokens > 200000 maximum", true},
        {"This model's maximum context length is 100000 tokens. However, your messages resulted in 180000 tokens.",
         true},
        {"something else went wrong", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        for (const bool json : {false, true}) {
            AnswerHost host(std::vector<HostAnswer>{
                {400, "application/json", "{\"error\":{\"message\":" + quarnel::test::json_quote(c.message) + "}}", {}}});
            TurnctxHome home;
            const ProgramOutput run = home.run({json ? "--json" : "-p", "hello", "--model", "test-model@openai",
                                                "--url", host.url("/v1/chat/completions")});
            EXPECT_EQ(run.exit_code, 1) << run.err;
            if (!json) {
                EXPECT_EQ(run.out, "");
                EXPECT_EQ(run.err, "error: " + c.message + (c.overflow ? "\n" + hint : "") + "\n");
            } else {
                EXPECT_EQ(run.out.find(hint) != std::string::npos, c.overflow) << run.out;
            }
            EXPECT_EQ(host.requests().size(), 1u) << "an overflow is not sent again by a run with nobody to compact";
        }
    }
}

// A model the provider does not know: the error line is followed by the models the account's key
// sees, from the model list fetched beside the turn (waited for, so the help is always there).
TEST(OneshotTurnContext, AMissingModelListsTheModelsTheKeySees)
{
    AnswerHost host(std::map<std::string, HostAnswer>{
        {"/v1/models", {200, "application/json", R"({"data":[{"id":"alpha"},{"id":"ghost-2"},{"id":"beta"}]})", {}}},
        {"/v1/chat/completions",
         {404, "application/json", R"({"error":{"message":"The model ghost does not exist","code":"model_not_found"}})",
          {}}}});
    TurnctxHome home;
    const std::filesystem::path config = home.dir / "config" / "quarnel";
    std::filesystem::create_directories(config);
    std::ofstream(config / "auth.json") << R"({"providers":{"custom/o":{"type":"api-key","key":"k","base":")"
                                        << host.url("/v1") << R"(","api":"openai"}}})";
    const ProgramOutput run = home.run({"-p", "hi", "--model", "ghost@custom/o"});
    EXPECT_EQ(run.exit_code, 1) << run.err;
    EXPECT_EQ(run.out, "");
    const std::string lead = "error: The model ghost does not exist\nthe key of custom/o does not see ghost; it sees: ";
    const std::string tail = " \u2014 /model picks another\n";
    ASSERT_TRUE(run.err.starts_with(lead) && run.err.ends_with(tail)) << run.err;
    // The other models, in the catalog's order, the asked-for one not among them.
    std::string seen = run.err.substr(lead.size(), run.err.size() - lead.size() - tail.size());
    for (const std::string& name : {std::string("alpha"), std::string("ghost-2"), std::string("beta")})
        EXPECT_NE(seen.find(name), std::string::npos) << seen;
    EXPECT_EQ(seen.size(), std::string("alpha, ghost-2, beta").size()) << seen;
}

// The same command failing three times in a row is a stall: the effort goes one rung up for the
// rest of the run (the person is told), and the run's end puts it back; at the top of the
// model's ladder nothing is raised.
TEST(OneshotTurnContext, AStallRaisesTheEffortForTheRestOfTheRun)
{
    const std::string raised = "stall detected: temporarily raising effort low \u2192 medium for this turn";
    for (const std::string effort : {"low", "high"}) {
        SCOPED_TRACE(effort);
        std::vector<HostAnswer> answers;
        for (const std::string spaces : {" ", "  ", "   "})
            answers.push_back(turnctx_scripted(
                "chat", R"({"tool":"bash","args":{"command":"echo boom;)" + spaces + R"(exit 1"}})"));
        answers.push_back(turnctx_stream("chat", "gave up"));
        AnswerHost host(answers);
        TurnctxHome home;
        const ProgramOutput run = home.run({"--json", "do it", "--effort", effort, "--model", "gpt-5@openai", "--url",
                                            host.url("/v1/chat/completions")});
        EXPECT_EQ(run.exit_code, 0) << run.err;
        const ProgramOutput read = quarnel::test::run_python(
            "import json, sys\nlines = [json.loads(l) for l in sys.stdin.read().splitlines() if l.strip()]\n"
            "print([l['text'] for l in lines if l['type'] == 'harness'])\n"
            "print([m.get('effort') for l in lines if l['type'] == 'signature' for m in l['by']])",
            run.out);
        ASSERT_EQ(read.exit_code, 0) << read.err;
        const std::string notices = effort == "low" ? "['" + raised + "']" : "[]";
        // The turn's signature shows the effort the run was given: the raise lasted for the run only.
        EXPECT_EQ(read.out, notices + "\n['" + effort + "']\n") << run.out;
    }
}

} // namespace
