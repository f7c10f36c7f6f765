// The effort a person asks for reaches the provider when its levels are known: the built-in
// tables describe a documented provider's model, so the request carries the level in the
// dialect's own field; a model the tables do not describe gets none. A level the provider refuses
// is kept for the connection, and the next run does not send it again.
#include "accounts/capability/cache_file.h"
#include "tests/cli/oneshot/oneshot_harness.h"
#include "tests/support/run_program.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

using quarnel::test::OneshotHome;
using quarnel::test::OneshotProvider;
using quarnel::test::ProgramOutput;
using quarnel::test::oneshot_python_reads;

TEST(OneshotEffortSent, TheChosenLevelGoesInTheDialectsFieldWhenTheTablesKnowTheModel)
{
    struct Case {
        std::string dialect;
        std::string path;
        std::string model;
        std::map<std::string, std::string> env;
        std::string effort;
        std::string read; // python over the request's body `b`
        std::string expected;
    };
    const std::map<std::string, std::string> openai = {{"OPENAI_API_KEY", "sk-open"}};
    const std::map<std::string, std::string> anthropic = {{"ANTHROPIC_API_KEY", "sk-ant"}};
    const std::map<std::string, std::string> google = {{"GEMINI_API_KEY", "g-key"}};
    const Case cases[] = {
        {"chat", "/v1/chat/completions", "gpt-5.4@openai", openai, "high", "b.get('reasoning_effort')", "high"},
        {"chat", "/v1/chat/completions", "gpt-5.4@openai", openai, "low", "b.get('reasoning_effort')", "low"},
        // A ladder of "high" alone: the level asked for is fitted to it.
        {"chat", "/v1/chat/completions", "gpt-5-pro@openai", openai, "low", "b.get('reasoning_effort')", "high"},
        // Nothing describes this model: no level goes out.
        {"chat", "/v1/chat/completions", "test-model@openai", openai, "high", "b.get('reasoning_effort')", "None"},
        {"anthropic", "/v1/messages", "claude-opus-4-6@anthropic", anthropic, "medium",
         "(b.get('output_config') or {}).get('effort')", "medium"},
        {"anthropic", "/v1/messages", "claude-x@anthropic", anthropic, "medium",
         "(b.get('output_config') or {}).get('effort')", "None"},
        {"gemini", "/v1beta/models/gemini-4-neon:streamGenerateContent?alt=sse", "gemini-4-neon@google", google, "low",
         "' '.join(str((b['generationConfig'].get('thinkingConfig') or {}).get(k)) for k in ('thinkingLevel', 'includeThoughts'))",
         "low True"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model + " " + c.effort);
        OneshotProvider server(c.dialect, R"([{"text":"ok"}])");
        OneshotHome home;
        const ProgramOutput run =
            home.quarnel({"-p", "hi", "--effort", c.effort, "--model", c.model, "--url", server.url(c.path)}, c.env);
        ASSERT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(run.out, "ok\n");
        EXPECT_EQ(oneshot_python_reads(server.log(), "[str(" + c.read + ") for b in [l['body'] for l in lines]]"),
                  "['" + c.expected + "']\n");
    }
}

// With no --effort and no [efforts] entry for the model, the run asks at the settings' `effort`,
// fitted to the model's levels (gpt-5-pro takes "high" alone); the model's entry comes first.
TEST(OneshotEffortSent, TheSettingsEffortIsTheLevelOfAModelWithoutItsOwn)
{
    struct Case {
        std::string settings;
        std::string model;
        std::string expected;
    };
    const Case cases[] = {
        {"", "gpt-5.4@openai", "high"},
        {"effort = \"low\"\n", "gpt-5.4@openai", "low"},
        {"effort = \"low\"\n", "gpt-5-pro@openai", "high"},
        {"effort = \"low\"\n[efforts]\ngpt-5.4 = \"medium\"\n", "gpt-5.4@openai", "medium"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings + c.model);
        OneshotProvider server("chat", R"([{"text":"ok"}])");
        OneshotHome home;
        if (!c.settings.empty())
            home.settings(c.settings);
        const ProgramOutput run = home.quarnel({"-p", "hi", "--model", c.model, "--url", server.url("/v1/chat/completions")},
                                               {{"OPENAI_API_KEY", "sk-open"}});
        ASSERT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(run.out, "ok\n");
        EXPECT_EQ(oneshot_python_reads(server.log(), "[l['body'].get('reasoning_effort') for l in lines]"),
                  "['" + c.expected + "']\n");
    }
}

// A custom account says how its endpoint switches thinking off (`--thinking-off` at login): effort
// off sends that, in the account's dialect, and no note says it went unsent; a level the endpoint
// does not list still goes unsent.
TEST(OneshotEffortSent, EffortOffSendsTheCustomAccountsWayOfSwitchingThinkingOff)
{
    struct Case {
        std::string dialect;
        std::string api;
        std::string base; // after the server's address
        std::string thinking_off;
        std::string effort;
        std::string expected; // the body's reasoning members
    };
    const std::string chat = "{k: b[k] for k in ('reasoning_effort', 'thinking') if k in b}";
    const std::string messages = "{k: b[k] for k in ('output_config', 'thinking') if k in b}";
    const Case cases[] = {
        {"chat", "openai", "/v1", "native:none", "off", "{'reasoning_effort': 'none'}"},
        {"chat", "openai", "/v1", " native: minimal ", "off", "{'reasoning_effort': 'minimal'}"},
        {"chat", "openai", "/v1", "disable", "off", "{'thinking': {'type': 'disabled'}}"},
        {"chat", "openai", "/v1", "omit", "off", "{}"},
        {"chat", "openai", "/v1", "native:none", "high", "{}"},
        {"anthropic", "anthropic", "", "native:none", "off", "{'output_config': {'effort': 'none'}}"},
        {"anthropic", "anthropic", "", "disable", "off", "{'thinking': {'type': 'disabled'}}"},
        {"anthropic", "anthropic", "", "omit", "off", "{}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.api + " " + c.thinking_off + " " + c.effort);
        OneshotProvider server(c.dialect, R"([{"text":"ok"}])");
        OneshotHome home;
        const ProgramOutput login = home.quarnel({"login", "custom", "--url", server.url(c.base), "--api", c.api,
                                                  "--thinking-off", c.thinking_off, "--key", "-", "--no-check"},
                                                 {}, "sk-custom\n");
        ASSERT_EQ(login.exit_code, 0) << login.err;
        const ProgramOutput run = home.quarnel({"-p", "hi", "--effort", c.effort, "--model", "m1@custom"});
        ASSERT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(run.out, "ok\n");
        EXPECT_EQ(run.err.find("effort off"), std::string::npos) << run.err;
        const std::string& read = c.dialect == "chat" ? chat : messages;
        EXPECT_EQ(oneshot_python_reads(server.log(),
                                       "[" + read + " for b in [l['body'] for l in lines if l['method'] == 'POST']]"),
                  "[" + c.expected + "]\n");
    }
}

// With no output limit configured, a request asks for the model's own limit at the effort in
// force: Claude and Gemini models climb their ladder (a level the model lacks takes the one below
// it), every other model keeps the run's 32000.
TEST(OneshotEffortSent, TheOutputLimitFollowsTheEffortOnClaudeAndGeminiModels)
{
    struct Case {
        std::string dialect;
        std::string path;
        std::string model;
        std::map<std::string, std::string> env;
        std::string effort;
        std::string expected;
    };
    const std::map<std::string, std::string> anthropic = {{"ANTHROPIC_API_KEY", "sk-ant"}};
    const std::map<std::string, std::string> gemini = {{"GEMINI_API_KEY", "g-key"}};
    const std::map<std::string, std::string> openai = {{"OPENAI_API_KEY", "sk-open"}};
    const std::string messages = "/v1/messages";
    const std::string generate = "/v1beta/models/gemini-3-pro:streamGenerateContent";
    const Case cases[] = {
        {"anthropic", messages, "claude-opus-4-6@anthropic", anthropic, "off", "32000"},
        {"anthropic", messages, "claude-opus-4-6@anthropic", anthropic, "low", "34048"},
        {"anthropic", messages, "claude-opus-4-6@anthropic", anthropic, "high", "56576"},
        // No xhigh on this model's ladder: high's limit.
        {"anthropic", messages, "claude-opus-4-6@anthropic", anthropic, "xhigh", "56576"},
        {"anthropic", messages, "claude-opus-4-6@anthropic", anthropic, "max", "128000"},
        {"gemini", generate, "gemini-3-pro@google", gemini, "low", "34048"},
        {"gemini", generate, "gemini-3-pro@google", gemini, "high", "56576"},
        {"chat", "/v1/chat/completions", "gpt-5.4@openai", openai, "high", "32000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model + " " + c.effort);
        OneshotProvider server(c.dialect, R"([{"text":"ok"}])");
        OneshotHome home;
        const ProgramOutput run =
            home.quarnel({"-p", "hi", "--effort", c.effort, "--model", c.model, "--url", server.url(c.path)}, c.env);
        ASSERT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(run.out, "ok\n");
        EXPECT_EQ(oneshot_python_reads(server.log(), "[b.get('max_tokens') or (b.get('generationConfig') or {})"
                                                     ".get('maxOutputTokens') for b in [l['body'] for l in lines]]"),
                  "[" + c.expected + "]\n");
    }
}

// A model nothing describes still runs under a capability record of its own, with every fact
// unknown: the request keeps the output limit in the dialect's field and carries no level, and no
// line about the level is printed, as the connection's model list does not name the model.
TEST(OneshotEffortSent, AModelTheTablesDoNotKnowKeepsItsOutputLimitInEveryDialect)
{
    struct Case {
        std::string dialect;
        std::string path;
        std::string model;
        std::map<std::string, std::string> env;
        std::string read; // python over the request's body `b`: the limit, then the level
        std::string expected;
    };
    const std::map<std::string, std::string> openai = {{"OPENAI_API_KEY", "sk-open"}};
    const std::map<std::string, std::string> google = {{"GEMINI_API_KEY", "g-key"}};
    const Case cases[] = {
        {"chat", "/v1/chat/completions", "test-model@openai", openai, "(b.get('max_tokens'), b.get('reasoning_effort'))",
         "(32000, None)"},
        {"responses", "/v1/responses", "test-model@openai", openai,
         "(b.get('max_output_tokens'), b.get('reasoning'))", "(32000, None)"},
        {"gemini", "/v1beta/models/test-model:streamGenerateContent?alt=sse", "test-model@google", google,
         "(b['generationConfig'].get('maxOutputTokens'), b['generationConfig'].get('thinkingConfig'))",
         "(56576, None)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dialect);
        OneshotProvider server(c.dialect, R"([{"text":"ok"}])");
        OneshotHome home;
        const ProgramOutput run =
            home.quarnel({"-p", "hi", "--effort", "high", "--model", c.model, "--url", server.url(c.path)}, c.env);
        ASSERT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(run.out, "ok\n");
        EXPECT_EQ(run.err.find("quarnel: effort "), std::string::npos) << run.err;
        EXPECT_EQ(oneshot_python_reads(server.log(), "[str(" + c.read + ") for b in [l['body'] for l in lines]]"),
                  "['" + c.expected + "']\n");
    }
}

// The provider refuses the level: the turn goes on with the next level down, and the refusal is
// kept for the connection, so a later run goes straight to a level the provider takes.
TEST(OneshotEffortSent, ARefusedLevelIsKeptForTheConnectionsLaterRuns)
{
    const std::string refusal =
        R"({"status": 400, "body": "{\"error\":{\"message\":\"Unsupported value: 'high' is not supported with this model.\",)"
        R"(\"type\":\"invalid_request_error\",\"param\":\"reasoning_effort\",\"code\":\"unsupported_value\"}}"})";
    OneshotProvider server("chat", "[" + refusal + R"(, {"text":"first"}, {"text":"second"}])");
    OneshotHome home;
    const std::map<std::string, std::string> key = {{"OPENAI_API_KEY", "sk-open"}};
    const std::vector<std::string> args = {"--effort", "high", "--model", "gpt-5.4@openai", "--url",
                                           server.url("/v1/chat/completions")};
    std::vector<std::string> first = {"-p", "one"};
    first.insert(first.end(), args.begin(), args.end());
    const ProgramOutput one = home.quarnel(first, key);
    ASSERT_EQ(one.exit_code, 0) << one.err;
    EXPECT_EQ(one.out, "first\n");
    // The refusal is written by a thread of its own, which the run gives a bounded moment to land.
    const ProgramOutput settled = home.shell(
        "for i in $(seq 100); do grep -q high config/quarnel/capabilities.bin 2>/dev/null && exit 0; sleep 0.1; done; "
        "exit 1");
    ASSERT_EQ(settled.exit_code, 0) << "the refusal was never recorded";

    std::vector<std::string> second = {"-p", "two"};
    second.insert(second.end(), args.begin(), args.end());
    const ProgramOutput two = home.quarnel(second, key);
    ASSERT_EQ(two.exit_code, 0) << two.err;
    EXPECT_EQ(two.out, "second\n");
    EXPECT_EQ(oneshot_python_reads(server.log(), "[l['body'].get('reasoning_effort') for l in lines]"),
              "['high', 'medium', 'medium']\n");
}

// The provider's error blames another parameter of the request, though its words mention the
// effort: the turn goes on, but the level is not kept as refused, and the next run asks for it again.
TEST(OneshotEffortSent, AnErrorAboutAnotherParameterKeepsNoRefusedLevel)
{
    const std::string refusal =
        R"({"status": 400, "body": "{\"error\":{\"message\":\"Invalid messages[1].content: reasoning effort )"
        R"(summaries are not accepted here.\",\"type\":\"invalid_request_error\",\"param\":\"messages[1].content\"}}"})";
    OneshotProvider server("chat", "[" + refusal + R"(, {"text":"first"}, {"text":"second"}])");
    OneshotHome home;
    const std::map<std::string, std::string> key = {{"OPENAI_API_KEY", "sk-open"}};
    const std::vector<std::string> args = {"--effort", "high", "--model", "gpt-5.4@openai", "--url",
                                           server.url("/v1/chat/completions")};
    for (const char* prompt : {"one", "two"}) {
        std::vector<std::string> run_args = {"-p", prompt};
        run_args.insert(run_args.end(), args.begin(), args.end());
        const ProgramOutput run = home.quarnel(run_args, key);
        ASSERT_EQ(run.exit_code, 0) << run.err;
    }
    EXPECT_EQ(oneshot_python_reads(server.log(), "[l['body'].get('reasoning_effort') for l in lines]"),
              "['high', 'medium', 'high']\n");
}

// Once the provider refused every level of the model, a level or the default is refused before
// anything is sent, but thinking switched off still goes out, as the connection turns it off.
TEST(OneshotEffortSent, OffStillGoesOutWhenEveryLevelWasRefused)
{
    const std::string refusal =
        R"({"status": 400, "body": "{\"type\":\"error\",\"error\":{\"type\":\"invalid_request_error\",)"
        R"(\"message\":\"output_config.effort: high is not supported by this model\"}}"})";
    OneshotProvider server("anthropic", "[" + refusal + R"(, {"text":"first"}, {"text":"second"}])");
    OneshotHome home;
    const std::map<std::string, std::string> key = {{"ANTHROPIC_API_KEY", "sk-ant"}};
    const auto run = [&](const std::string& effort) {
        return home.quarnel({"-p", "hi", "--effort", effort, "--model", "claude-opus-4-6@anthropic", "--url",
                             server.url("/v1/messages")},
                            key);
    };
    const ProgramOutput one = run("high");
    ASSERT_EQ(one.exit_code, 0) << one.err;
    const std::filesystem::path config = home.dir / "config" / "quarnel";
    const ProgramOutput settled = home.shell(
        "for i in $(seq 100); do grep -q high config/quarnel/capabilities.bin 2>/dev/null && exit 0; sleep 0.1; done; "
        "exit 1");
    ASSERT_EQ(settled.exit_code, 0) << "the refusal was never recorded";

    // The provider refuses the record's other levels too.
    auto read = quarnel::accounts::capability_cache_read(config);
    ASSERT_TRUE(read) << read.error().message();
    ASSERT_EQ(read->store.records.size(), 1u);
    quarnel::ai::capability::CapabilityRecord& record = read->store.records[0];
    ASSERT_FALSE(record.declarations.empty());
    for (const std::string& word : record.declarations[0].facts.efforts.payload.names) {
        if (word == "high")
            continue;
        quarnel::ai::capability::CapabilityObservation refused;
        refused.kind = quarnel::ai::capability::CapabilityObservation::Kind::RefusedEffort;
        refused.word = word;
        refused.observed_clock = record.clock;
        refused.revision = ++record.clock;
        record.observations.push_back(std::move(refused));
    }
    auto bytes = quarnel::accounts::capability_store_encode(read->store);
    ASSERT_TRUE(bytes) << bytes.error().message();
    std::ofstream(config / "capabilities.bin", std::ios::binary | std::ios::trunc) << *bytes;

    const std::string all_refused = "all native efforts were refused on this connection; choose another model or connection";
    for (const std::string effort : {"high", "default"}) {
        const ProgramOutput refused = run(effort);
        EXPECT_NE(refused.exit_code, 0) << effort;
        EXPECT_NE(refused.err.find(all_refused), std::string::npos) << refused.err;
    }
    const ProgramOutput off = run("off");
    ASSERT_EQ(off.exit_code, 0) << off.err;
    EXPECT_EQ(off.out, "second\n");
    EXPECT_EQ(oneshot_python_reads(server.log(), "[((l['body'].get('output_config') or {}).get('effort'), "
                                                 "(l['body'].get('thinking') or {}).get('type')) for l in lines]"),
              "[('high', None), ('medium', None), (None, 'disabled')]\n");
}

// The provider refuses the output size and names in its error the most it takes: the turn goes
// on at that size, and the model's row in the catalog keeps it.
TEST(OneshotEffortSent, ARefusedOutputSizeIsRetriedAtTheStatedMostAndKeptInTheCatalog)
{
    const std::string refusal =
        R"({"status": 400, "body": "{\"error\":{\"message\":\"max_tokens is too large: 32000. This model supports )"
        R"(at most 16384 completion tokens.\",\"type\":\"invalid_request_error\",\"param\":\"max_tokens\",)"
        R"(\"max\":16384}}"})";
    OneshotProvider server("chat", "[" + refusal + R"(, {"text":"first"}])");
    OneshotHome home;
    const ProgramOutput one =
        home.quarnel({"-p", "one", "--model", "gpt-5.4@openai", "--url", server.url("/v1/chat/completions")},
                     {{"OPENAI_API_KEY", "sk-open"}});
    ASSERT_EQ(one.exit_code, 0) << one.err;
    EXPECT_EQ(one.out, "first\n");
    EXPECT_EQ(oneshot_python_reads(server.log(), "[l['body'].get('max_tokens') for l in lines]"), "[32000, 16384]\n");
    // The catalog is written by a thread of its own, which the run gives a bounded moment to land.
    const ProgramOutput settled = home.shell(
        "for i in $(seq 100); do tr -d ' \\n' < config/quarnel/models.toml 2>/dev/null | grep -q 'room=\\[16384,\\]' "
        "&& exit 0; sleep 0.1; done; exit 1");
    EXPECT_EQ(settled.exit_code, 0) << home.shell("cat config/quarnel/models.toml").out;
    // The next run asks for no more than the catalog keeps: the refusal is not provoked again.
    const ProgramOutput two =
        home.quarnel({"-p", "two", "--model", "gpt-5.4@openai", "--url", server.url("/v1/chat/completions")},
                     {{"OPENAI_API_KEY", "sk-open"}});
    ASSERT_EQ(two.exit_code, 0) << two.err;
    EXPECT_EQ(oneshot_python_reads(server.log(), "[l['body'].get('max_tokens') for l in lines]"),
              "[32000, 16384, 16384]\n");
}

} // namespace

// A role's connection knows its model's levels as the session's own does: the checker's effort
// is fitted to the model's ladder (gpt-5-pro takes "high" alone), not sent as the person wrote it.
TEST(OneshotEffortSent, TheCheckersEffortIsFittedToItsModelsLevels)
{
    OneshotProvider server("chat", R"([{"tool":"bash","args":{"command":"rm -f old.txt"}},)"
                                   R"({"text":"{\"verdicts\":[{\"id\":\"c1\",\"decision\":\"allow\",\"reason\":\"asked\"}]}"},)"
                                   R"({"text":"Tidied"}])");
    OneshotHome home(quarnel::test::OneshotPlace{{{"QUARNEL_PERMISSION", "auto"}}, {}, true});
    home.settings("checker = \"gpt-5-pro@openai\"\nchecker_effort = \"low\"\n");
    const ProgramOutput run = home.quarnel({"-p", "tidy the folder", "--model", "gpt-5.4@openai", "--effort", "high",
                                            "--url", server.url("/v1/chat/completions")},
                                           {{"OPENAI_API_KEY", "sk-open"}});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "Tidied\n");
    EXPECT_EQ(oneshot_python_reads(server.log(),
                                   "[(l['body']['model'], l['body'].get('reasoning_effort')) for l in lines]"),
              "[('gpt-5.4', 'high'), ('gpt-5-pro', 'high'), ('gpt-5.4', 'high')]\n");
}
