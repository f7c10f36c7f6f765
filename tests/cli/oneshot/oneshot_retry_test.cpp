// Long and failing sessions through `quarnel -p` against the scripted provider: the fallback
// chain and a composite's second source take over within the run, a passing failure after the
// first words is asked again in every dialect, a rate limit that says when to come back is waited
// out, and `--max-steps 0` lifts the step ceiling.
#include "tests/cli/oneshot/oneshot_harness.h"
#include "tests/support/run_program.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

using quarnel::test::oneshot_python_reads;
using quarnel::test::OneshotProvider;
using quarnel::test::ProgramOutput;

constexpr const char* FROM_B = R"([{"text":"from b"}])";

struct RetryHome : quarnel::test::OneshotHome {
    RetryHome() : OneshotHome(quarnel::test::OneshotPlace{{}, {"APPDATA", "LOCALAPPDATA", "USERPROFILE"}, true}) {}
    std::filesystem::path config() const { return dir / "config" / "quarnel"; }

    // Two accounts of one provider, each at its own scripted server.
    void two_accounts(const OneshotProvider& a, const OneshotProvider& b) const
    {
        std::filesystem::create_directories(config());
        quarnel::test::oneshot_write_file(
            config() / "auth.json",
            R"({"providers":{"deepseek/a":{"type":"api-key","key":"ka","base":")" + a.url("/v1") +
                R"(","api":"openai"},"deepseek/b":{"type":"api-key","key":"kb","base":")" + b.url("/v1") +
                R"(","api":"openai"}}})");
    }
};

// The models and keys a server was asked with.
std::string asked(const OneshotProvider& server)
{
    return oneshot_python_reads(server.log(), "[(r['body'].get('model'), r['headers'].get('authorization')) "
                                              "for r in lines if r['method'] == 'POST']");
}

// A primary that answers 503, 429 or "model not found" hands the turn to the chain's next entry,
// however the chain and the primary are named; the answer, the journal's model and the note say so.
TEST(OneshotRetry, TheFallbackChainTakesOverWithinTheRun)
{
    struct Case {
        std::string name;
        std::string failure;  // the primary's answer
        std::string settings; // besides the chain
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        std::string reason;
    };
    const std::string list = "fallback = [\"deepseek-flash@deepseek/b\"]\n";
    const std::string ring = "fallback = \"ring\"\nrotation = [\"deepseek-pro@deepseek/a\", \"deepseek-flash@deepseek/b\"]\n";
    const std::string busy =
        R"({"status":503,"headers":{"retry-after":"0"},"body":"{\"error\":{\"message\":\"Service Unavailable\"}}"})";
    const std::string limited =
        R"({"status":429,"headers":{"retry-after":"0"},"body":"{\"error\":{\"message\":\"Rate limit reached\"}}"})";
    const std::string missing =
        R"({"status":404,"body":"{\"error\":{\"message\":\"model not found\",\"code\":\"model_not_found\"}}"})";
    const Case cases[] = {
        {"503, a list, --model", busy, list, {"--model", "deepseek-pro@deepseek/a"}, {}, "the provider answered 503"},
        {"429, the ring, --model", limited, ring, {"--model", "deepseek-pro@deepseek/a"}, {},
         "the account's limit is reached"},
        {"missing model, a list, QUARNEL_MODEL", missing, list, {}, {{"QUARNEL_MODEL", "deepseek-pro@deepseek/a"}},
         "the model was not found"},
        {"missing model, the ring, the default role", missing, ring + "default = \"deepseek-pro@deepseek/a\"\n", {}, {},
         "the model was not found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OneshotProvider a("chat", "[" + c.failure + "]");
        OneshotProvider b("chat", FROM_B);
        RetryHome home;
        home.two_accounts(a, b);
        home.settings(c.settings);
        std::vector<std::string> args = {"-p", "hi"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ProgramOutput run = home.quarnel(args, c.env);
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(run.out, "from b\n");
        EXPECT_NE(run.err.find("quarnel: \u21bb fallback: deepseek-pro@deepseek/a \u2192 deepseek-flash@deepseek/b \u2014 " +
                               c.reason + "\n"),
                  std::string::npos)
            << run.err;
        EXPECT_EQ(asked(b), "[('deepseek-flash', 'Bearer kb')]\n");
        // The journal names the model that answered.
        const ProgramOutput journal = home.shell("cat ../data/quarnel/sessions/*/*.jsonl");
        EXPECT_NE(journal.out.find("deepseek-flash@deepseek/b"), std::string::npos) << journal.out;
    }
}

// A chain entry that names a composite moves the run into that composite: the journal's model
// record carries the composite from then on, and a continued run goes on through it.
TEST(OneshotRetry, AMoveIntoACompositeIsJournaledWithTheComposite)
{
    OneshotProvider a("chat", R"([{"status":404,"body":"{\"error\":{\"message\":\"model not found\"}}"}])");
    OneshotProvider b("chat", R"([{"text":"from b"},{"text":"b again"}])");
    RetryHome home;
    home.two_accounts(a, b);
    quarnel::test::oneshot_write_file(home.config() / "pools.toml",
                                      "[composite.team]\npolicy = \"sticky\"\nsources = [\"deepseek/b = deepseek-flash\"]\n");
    home.settings("fallback = [\"team\"]\n");
    const ProgramOutput first = home.quarnel({"-p", "hi", "--model", "deepseek-pro@deepseek/a"});
    ASSERT_EQ(first.exit_code, 0) << first.err;
    EXPECT_EQ(first.out, "from b\n");
    const ProgramOutput records = home.shell(
        quarnel::test::python3_path() +
        " -c \"import json,glob; f=glob.glob('../data/quarnel/sessions/*/*.jsonl'); assert len(f)==1, f; "
        "print([(r['model'], r.get('composite')) for r in map(json.loads, open(f[0])) if r['kind'] == 'model'][-1])\"");
    EXPECT_EQ(records.out, "('deepseek-flash@deepseek/b', '\u2756 team')\n") << records.err;
    const ProgramOutput next = home.quarnel({"-p", "-c", "and again"});
    EXPECT_EQ(next.exit_code, 0) << next.err;
    EXPECT_EQ(next.out, "b again\n");
    EXPECT_EQ(asked(a), "[('deepseek-pro', 'Bearer ka')]\n");
}

// A chain entry that names a composite takes the turn to a pair of it that can answer: not the
// pair that just failed, though nothing was recorded against it.
TEST(OneshotRetry, AChainCompositeIsEnteredOnAPairOtherThanTheOneThatFailed)
{
    OneshotProvider b("chat", FROM_B);
    RetryHome home;
    std::filesystem::create_directories(home.config());
    // Nothing listens on custom/a's port: its provider cannot be reached.
    quarnel::test::oneshot_write_file(
        home.config() / "auth.json",
        R"({"providers":{"custom/a":{"type":"api-key","key":"ka","base":"http://127.0.0.1:1/v1","api":"openai"},)"
        R"("custom/b":{"type":"api-key","key":"kb","base":")" + b.url("/v1") + R"(","api":"openai"}}})");
    quarnel::test::oneshot_write_file(home.config() / "pools.toml",
                                      "[composite.work]\npolicy = \"sticky\"\n"
                                      "sources = [\"custom/a = model-one\", \"custom/b = model-two\"]\n");
    home.settings("fallback = [\"work\"]\n");
    const ProgramOutput run = home.quarnel({"-p", "hi", "--model", "model-one@custom/a"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "from b\n");
    EXPECT_NE(run.err.find("\u21bb fallback: model-one@custom/a \u2192 model-two@custom/b \u2014 "), std::string::npos)
        << run.err;
    EXPECT_EQ(asked(b), "[('model-two', 'Bearer kb')]\n");
}

// The run the fallback moved to another account is continued there: `-c` asks the account the
// chain moved to, not the one the first run began on (whose failure it met again).
TEST(OneshotRetry, AContinuedRunGoesOnWhereTheFallbackMovedIt)
{
    OneshotProvider a("chat", R"([{"status":404,"body":"{\"error\":{\"message\":\"model not found\"}}"}])");
    OneshotProvider b("chat", R"([{"text":"from b"},{"text":"b again"}])");
    RetryHome home;
    home.two_accounts(a, b);
    home.settings("fallback = [\"deepseek-flash@deepseek/b\"]\n");
    const ProgramOutput first = home.quarnel({"-p", "hi", "--model", "deepseek-pro@deepseek/a"});
    EXPECT_EQ(first.exit_code, 0) << first.err;
    EXPECT_EQ(first.out, "from b\n");
    const ProgramOutput next = home.quarnel({"-p", "-c", "and again"});
    EXPECT_EQ(next.exit_code, 0) << next.err;
    EXPECT_EQ(next.out, "b again\n");
    EXPECT_EQ(next.err.find("fallback"), std::string::npos) << next.err;
    EXPECT_EQ(asked(a), "[('deepseek-pro', 'Bearer ka')]\n");
    EXPECT_EQ(asked(b), "[('deepseek-flash', 'Bearer kb'), ('deepseek-flash', 'Bearer kb')]\n");
}

// The ring is taken in turn from the entry the run is on: a failure on its second entry moves
// the run to the third, and the first is not asked.
TEST(OneshotRetry, TheRingGoesOnFromTheEntryTheRunIsOn)
{
    OneshotProvider a("chat", R"([{"text":"from a"}])");
    OneshotProvider b("chat", R"([{"status":404,"body":"{\"error\":{\"message\":\"model not found\"}}"}])");
    OneshotProvider c("chat", R"([{"text":"from c"}])");
    RetryHome home;
    std::filesystem::create_directories(home.config());
    std::string providers;
    for (const auto& [name, server] : {std::pair{"a", &a}, std::pair{"b", &b}, std::pair{"c", &c}})
        providers += std::string(providers.empty() ? "" : ",") + "\"deepseek/" + name + "\":{\"type\":\"api-key\",\"key\":\"k" +
                     name + "\",\"base\":\"" + server->url("/v1") + "\",\"api\":\"openai\"}";
    quarnel::test::oneshot_write_file(home.config() / "auth.json", "{\"providers\":{" + providers + "}}");
    home.settings("fallback = \"ring\"\nrotation = [\"deepseek-pro@deepseek/a\", \"deepseek-flash@deepseek/b\", "
                  "\"deepseek-pro@deepseek/c\"]\n");
    const ProgramOutput run = home.quarnel({"-p", "hi", "--model", "deepseek-flash@deepseek/b"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "from c\n");
    EXPECT_NE(run.err.find("fallback: deepseek-flash@deepseek/b \u2192 deepseek-pro@deepseek/c"), std::string::npos)
        << run.err;
    EXPECT_EQ(asked(a), "[]\n");
    EXPECT_EQ(asked(c), "[('deepseek-pro', 'Bearer kc')]\n");
}

// A chain entry on agy-cli is no place to go from a run on another account: the chain passes
// over it to the next entry.
TEST(OneshotRetry, TheChainPassesOverAgyCliFromAnotherAccount)
{
    OneshotProvider a("chat", R"([{"status":404,"body":"{\"error\":{\"message\":\"model not found\"}}"}])");
    OneshotProvider b("chat", FROM_B);
    RetryHome home;
    home.two_accounts(a, b);
    home.settings("fallback = [\"gemini-3-pro@agy-cli\", \"deepseek-flash@deepseek/b\"]\n");
    const ProgramOutput run = home.quarnel({"-p", "hi", "--model", "deepseek-pro@deepseek/a"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "from b\n");
    EXPECT_EQ(run.err.find("agy-cli"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("fallback: deepseek-pro@deepseek/a \u2192 deepseek-flash@deepseek/b"), std::string::npos)
        << run.err;
}

// Without a chain the same failure still ends the run, with the provider's words.
TEST(OneshotRetry, WithoutAChainTheFailureEndsTheRun)
{
    OneshotProvider a("chat", R"([{"status":404,"body":"{\"error\":{\"message\":\"model not found\"}}"}])");
    OneshotProvider b("chat", FROM_B);
    RetryHome home;
    home.two_accounts(a, b);
    const ProgramOutput run = home.quarnel({"-p", "hi", "--model", "deepseek-pro@deepseek/a"});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("error: model not found"), std::string::npos) << run.err;
    EXPECT_EQ(asked(b), "[]\n");
}

// The fallback moves the run to another account within its turn: a subagent the model starts
// after the move runs on the model and account now in force, not on the ones the run began with.
TEST(OneshotRetry, ASubagentStartedAfterTheFallbackRunsOnTheAccountInForce)
{
    OneshotProvider a("chat", R"([{"status":404,"body":"{\"error\":{\"message\":\"model not found\"}}"}])");
    OneshotProvider b("chat", R"([{"tool":"task","args":{"description":"probe","prompt":"say hi"}},)"
                              R"({"text":"hi from the child"},{"text":"all done"}])");
    RetryHome home;
    home.two_accounts(a, b);
    home.settings("fallback = [\"deepseek-flash@deepseek/b\"]\n");
    const ProgramOutput run =
        home.quarnel({"-p", "delegate it", "--model", "deepseek-pro@deepseek/a"}, {{"QUARNEL_PERMISSION", "yolo"}});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "all done\n");
    EXPECT_EQ(asked(a), "[('deepseek-pro', 'Bearer ka')]\n");
    EXPECT_EQ(asked(b), "[('deepseek-flash', 'Bearer kb'), ('deepseek-flash', 'Bearer kb'), ('deepseek-flash', 'Bearer kb')]\n");
}

// A goal's turn takes the same chain: the first account's "model not found" moves the goal's
// turn to the chain's next entry, which is asked the goal's message once, and the goal goes on.
TEST(OneshotRetry, TheFallbackChainTakesOverAGoalsTurn)
{
    OneshotProvider a("chat", R"([{"status":404,"body":"{\"error\":{\"message\":\"model not found\"}}"}])");
    OneshotProvider b("chat", R"([{"text":"HYPOTHESIS: x\nRESULT: y"}])");
    RetryHome home;
    home.two_accounts(a, b);
    home.settings("fallback = [\"deepseek-flash@deepseek/b\"]\n");
    const ProgramOutput git = home.shell("git init -q . && git config user.email t@t && git config user.name t");
    ASSERT_EQ(git.exit_code, 0) << git.err;
    const ProgramOutput run = home.quarnel({"-p", "go", "--model", "deepseek-pro@deepseek/a", "--goal", "never",
                                            "--check", "false", "--goal-turns", "1"});
    // The goal spends its one turn on the second account and stops at its ceiling.
    EXPECT_EQ(run.exit_code, 3) << run.err;
    EXPECT_NE(run.err.find("quarnel: \u21bb fallback: deepseek-pro@deepseek/a \u2192 deepseek-flash@deepseek/b \u2014 "
                           "the model was not found"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.find("model not found"), std::string::npos) << run.err;
    EXPECT_EQ(asked(a), "[('deepseek-pro', 'Bearer ka')]\n");
    EXPECT_EQ(asked(b), "[('deepseek-flash', 'Bearer kb')]\n");
    EXPECT_EQ(oneshot_python_reads(b.log(), "sum(1 for r in lines if r['method'] == 'POST' for m in r['body']['messages'] "
                                            "if m['role'] == 'user' and '[quarnel goal, turn 1 of 1]' in str(m['content']))"),
              "1\n");
}

// The dialects as a run names them: the model, its key variable and the path of the stream.
struct Dialect {
    std::string name;
    std::string model;
    std::string key;
    std::string path;
};
const std::vector<Dialect>& dialects()
{
    static const std::vector<Dialect> all = {
        {"chat", "test-model@openai", "OPENAI_API_KEY", "/v1/chat/completions"},
        {"anthropic", "claude-test@anthropic", "ANTHROPIC_API_KEY", "/v1/messages"},
        {"responses", "gpt-test@openai", "OPENAI_API_KEY", "/v1/responses"},
        {"gemini", "gemini-2.5-flash@google", "GEMINI_API_KEY", "/v1beta"},
    };
    return all;
}

ProgramOutput run_in(const RetryHome& home, const Dialect& dialect, const OneshotProvider& server,
                     const std::vector<std::string>& extra = {})
{
    std::vector<std::string> args = {"-p", "hi", "--model", dialect.model, "--url", server.url(dialect.path)};
    args.insert(args.end(), extra.begin(), extra.end());
    return home.quarnel(args, {{dialect.key, "k-test"}});
}

// An overloaded or server-error event after the first words, and a connection cut in the middle
// of an event, are asked again: the run answers, and the provider was asked twice. Into a pipe the
// words before were held back, so stdout holds the answer once and nothing is said; on a terminal
// they were shown, and stderr says that they are not part of the answer. The same failure before
// any words is retried without a word.
TEST(OneshotRetry, APassingFailureAfterTheFirstWordsIsAskedAgain)
{
    struct Case {
        std::string answer;
        std::vector<std::string> dialects;
        std::string reason;
    };
    const Case cases[] = {
        {R"({"text":"Hello world","error":{"type":"overloaded_error","message":"Overloaded"}})",
         {"chat", "anthropic", "responses", "gemini"}, "Overloaded"},
        {R"({"text":"Hello world","error":{"type":"server_error","message":"Internal server error","code":500}})",
         {"chat", "anthropic", "responses", "gemini"}, "Internal server error"},
        {R"({"text":"Hello world","cut_event":true})", {"chat", "anthropic"}, "the connection dropped"},
    };
    for (const Case& c : cases)
        for (const Dialect& dialect : dialects()) {
            if (std::find(c.dialects.begin(), c.dialects.end(), dialect.name) == c.dialects.end())
                continue;
            SCOPED_TRACE(dialect.name + ": " + c.answer);
            OneshotProvider server(dialect.name, "[" + c.answer + R"(,{"text":"All done"}])");
            RetryHome home;
            const ProgramOutput run = run_in(home, dialect, server);
            EXPECT_EQ(run.exit_code, 0) << run.err;
            EXPECT_EQ(run.out, "All done\n");
            EXPECT_EQ(run.err.find("broke off"), std::string::npos) << run.err;
            EXPECT_EQ(oneshot_python_reads(server.log(), "len(lines)"), "2\n");
        }
    // On a terminal (`script` gives the run one, and copies what it shows to the pipe).
    for (const Case& c : cases) {
        const Dialect& dialect = dialects()[1];
        SCOPED_TRACE("terminal: " + c.answer);
        OneshotProvider server(dialect.name, "[" + c.answer + R"(,{"text":"All done"}])");
        RetryHome home;
        const ProgramOutput run = home.shell("script -qec '\"$Q\" -p hi --model " + dialect.model + " --url " +
                                                 server.url(dialect.path) + "' /dev/null",
                                             {{dialect.key, "k-test"}});
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_NE(run.out.find("Hello world"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("\r\nAll done\r\n"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("quarnel: the answer broke off ("), std::string::npos) << run.out;
        EXPECT_NE(run.out.find(c.reason), std::string::npos) << run.out;
        EXPECT_NE(run.out.find(") and is asked for again: the lines above are not part of it\r\n"), std::string::npos)
            << run.out;
    }
    for (const Dialect& dialect : dialects()) {
        SCOPED_TRACE(dialect.name + ": before any words");
        OneshotProvider server(dialect.name, R"([{"status":529,"headers":{"retry-after":"0"},)"
                                             R"("body":"{\"error\":{\"type\":\"overloaded_error\",\"message\":\"Overloaded\"}}"},)"
                                             R"({"text":"All done"}])");
        RetryHome home;
        const ProgramOutput run = run_in(home, dialect, server);
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(run.out, "All done\n");
        EXPECT_EQ(run.err.find("broke off"), std::string::npos) << run.err;
    }
}

// A failure after words that is no passing one (a refused request) still ends the run.
TEST(OneshotRetry, ALastingFailureAfterTheFirstWordsEndsTheRun)
{
    const Dialect& chat = dialects().front();
    OneshotProvider server("chat", R"([{"text":"Hello world","error":{"type":"invalid_request_error",)"
                                   R"("message":"Bad request"}},{"text":"never"}])");
    RetryHome home;
    const ProgramOutput run = run_in(home, chat, server);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, "Hello world\n");
    EXPECT_NE(run.err.find("Bad request"), std::string::npos) << run.err;
    EXPECT_EQ(oneshot_python_reads(server.log(), "len(lines)"), "1\n");
}

// Gemini's rate limit with a Retry-After of its own is waited out and asked again, though its
// words speak of a quota; a daily quota is not.
TEST(OneshotRetry, ARateLimitThatSaysWhenToComeBackIsRetried)
{
    const Dialect& gemini = dialects().back();
    const std::string body = R"("body":"{\"error\":{\"code\":429,\"message\":\"Resource has been exhausted )"
                             R"((e.g. check quota).\",\"status\":\"RESOURCE_EXHAUSTED\"}}")";
    {
        OneshotProvider server("gemini", R"([{"status":429,"headers":{"retry-after":"1"},)" + body +
                                             R"(},{"text":"second try"}])");
        RetryHome home;
        const ProgramOutput run = run_in(home, gemini, server);
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(run.out, "second try\n");
        EXPECT_EQ(oneshot_python_reads(server.log(), "len(lines)"), "2\n");
    }
    {
        OneshotProvider server("gemini", R"([{"status":429,"headers":{"retry-after":"1"},)"
                                         R"("body":"{\"error\":{\"code\":429,\"message\":\"Quota exceeded for )"
                                         R"(requests per day\"}}"},{"text":"never"}])");
        RetryHome home;
        const ProgramOutput run = run_in(home, gemini, server);
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_EQ(oneshot_python_reads(server.log(), "len(lines)"), "1\n");
    }
}

// A composite whose first source is out of quota goes on with its second source in the same run.
TEST(OneshotRetry, ACompositeMovesToItsNextSourceAfterAQuotaError)
{
    OneshotProvider a("chat", R"([{"status":429,"body":"{\"error\":{\"message\":\"You exceeded your current quota, )"
                              R"(please check your plan and billing details.\",\"type\":\"insufficient_quota\"}}"}])");
    OneshotProvider b("chat", FROM_B);
    RetryHome home;
    home.two_accounts(a, b);
    quarnel::test::oneshot_write_file(home.config() / "pools.toml",
                                      "[composite.work]\npolicy = \"sticky\"\n"
                                      "sources = [\"deepseek/a = model-one\", \"deepseek/b = model-two\"]\n");
    const ProgramOutput run = home.quarnel({"-p", "hi", "--model", "work"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "from b\n");
    EXPECT_EQ(asked(a), "[('model-one', 'Bearer ka')]\n");
    EXPECT_EQ(asked(b), "[('model-two', 'Bearer kb')]\n");
}

// `--max-steps 0` is no ceiling, over the `steps` of the settings.
TEST(OneshotRetry, MaxStepsZeroLiftsTheCeiling)
{
    const Dialect& chat = dialects().front();
    const std::string call = R"({"tool":"bash","args":{"command":"true"}},)";
    for (const bool lifted : {false, true}) {
        SCOPED_TRACE(lifted ? "--max-steps 0" : "steps = 2");
        OneshotProvider server("chat", "[" + call + call + call + R"({"text":"Done"}])");
        RetryHome home;
        home.settings("steps = 2\n");
        std::vector<std::string> extra = {"--yolo"};
        if (lifted)
            extra.insert(extra.end(), {"--max-steps", "0"});
        const ProgramOutput run = run_in(home, chat, server, extra);
        if (lifted) {
            EXPECT_EQ(run.exit_code, 0) << run.err;
            EXPECT_EQ(run.out, "Done\n");
        } else {
            EXPECT_EQ(run.exit_code, 1);
            EXPECT_NE(run.err.find("the limit on turns is spent (2)"), std::string::npos) << run.err;
        }
    }
}

} // namespace
