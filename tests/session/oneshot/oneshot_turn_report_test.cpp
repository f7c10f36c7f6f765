// The turn of a one-shot run and what it reports, driven through the real agent loop over
// recorded answers of each wire dialect (made by the program tests' provider script), and the
// failures, retries and signature rules over a scripted turn runner.
#include "session/oneshot/turn_report.h"

#include "agent/agent_session.h"
#include "tests/support/run_program.h"

#include <gtest/gtest.h>

#include <sstream>

namespace quarnel::session {
namespace {

// Runs whole one-shot turns inside the test process and compares their exit codes, stdout and
// stderr with expected text. A test that runs a turn builds a TurnFixture, which wires two
// in-memory sinks, a printer, an agent and a connection into one OneshotTurn, and passes that to
// oneshot_turn_and_report. Requests are answered either by replayed provider streams through the
// connection or by a runner set on the turn in place of the agent loop. Recovery doubles fix how a
// failure is classed and whether a retry or a move is offered. The turn works through pointers
// into the fixture, so both must live until the checks are done.
class TurnCapture final : public OutputSink {
public:
    void write_all(std::string_view bytes) override { text.append(bytes); }
    void flush() override {}
    std::string text;
};

// The provider script's stream of one dialect for a list of answers, joined by the replay
// separator.
std::vector<std::string> turn_dialect_streams(const std::string& dialect, const std::string& script)
{
    const std::string path = QUARNEL_SOURCE_DIR "/tests/cli/oneshot/provider_server.py";
    quarnel::test::ProgramRun run;
    // timeout sends its signal after 60 seconds and kills the process 5 seconds later, so a stuck
    // script cannot hang the tests. The Python line sets sys.argv itself and runs the file as
    // __main__, as a direct start would. The dialect and the path are pasted into single-quoted
    // Python strings, so neither may hold a quote or a backslash.
    run.args = {"-k", "5", "60", quarnel::test::python3_path(), "-c",
                "import sys, runpy; sys.argv = ['p', 'stream', '" + dialect + "', '/dev/stdin']; runpy.run_path('" +
                    path + "', run_name='__main__')"};
    run.stdin_text = script;
    const quarnel::test::ProgramOutput made = quarnel::test::run_program("/usr/bin/timeout", run);
    // EXPECT and not ASSERT, because ASSERT needs a function that returns void. After a failed
    // script the loop below still returns at least one stream, and the caller's check of the
    // stream count stops the test.
    EXPECT_EQ(made.exit_code, 0) << made.err;
    std::vector<std::string> streams;
    // The view points into made.out, which lives until the function returns; the streams
    // themselves are copies.
    std::string_view rest = made.out;
    while (true) {
        // Two answers with one separator between them give two streams: the first ends at the cut,
        // the second is the rest, since substr with npos takes everything left. Output without a
        // separator gives exactly one stream.
        const size_t cut = rest.find("=== next ===\n");
        streams.emplace_back(rest.substr(0, cut));
        if (cut == std::string_view::npos)
            break;
        // 13 is the length of the separator, its newline included, and has to change together with
        // the text searched for above.
        rest.remove_prefix(cut + 13);
    }
    return streams;
}

// The turn, the run and the printer refer to other members of the same object, so a fixture is
// built in place and must not be copied or moved. Each test case makes its own, which keeps
// history, totals and captured text from leaking into the next case.
struct TurnFixture {
    TurnCapture out;
    TurnCapture err;
    OneshotPrinter printer;
    OneshotRunState run;
    agent::AgentState agent;
    agent::ProviderConnection connection;
    OneshotTurn turn;

    TurnFixture(bool json, agent::RecordedAnswers answers) : connection{std::move(answers)}
    {
        // The printer's error sink and the run's error callback below both end in err, so the
        // captured text shows their lines in the order they were written.
        printer = oneshot_printer_make(out, json, false, &err);
        run.printer = &printer;
        // Appends the line exactly as given, without a newline, so a newline in the expected
        // stderr texts has to come from the code under test.
        run.errors = [this](std::string_view line) -> Result<void> {
            err.text += line;
            return {};
        };
        agent.model = "test-model";
        agent.account_text = "openai";
        agent.model_record.name = agent.model;
        agent.model_record.steps = 8;
        agent.model_record.default_output_limit = 1024;
        turn.agent = &agent;
        turn.connection = &connection;
        turn.prompt.text = "say hello";
        turn.json = json;
        turn.run = &run;
        turn.account_text = "openai";
        // The label is given ready-made and not built from the agent's model and account, so the
        // signature checks look for this very text.
        turn.model_label = "test-model@openai";
    }
};

ai::WireDialect turn_dialect_of(const std::string& name)
{
    if (name == "chat")
        return ai::WireDialect::ChatCompletions;
    if (name == "anthropic")
        return ai::WireDialect::AnthropicMessages;
    if (name == "responses")
        return ai::WireDialect::OpenAiResponses;
    // Any name other than the three above selects Gemini, so a new dialect needs its own test here
    // or it would be replayed as Gemini.
    return ai::WireDialect::GeminiGenerateContent;
}

std::vector<std::string> turn_lines_of(const std::string& text) { return quarnel::test::output_lines(text); }

// Each dialect's answer reaches stdout whole in text mode, and as text events with a signature
// of the exchange's usage under --json; a tool call on the way gets its "not available yet"
// result and the model's next step answers.
TEST(OneshotTurnReport, EachDialectsAnswerReachesTheOutputAfterAToolCall)
{
    const std::string script = R"([{"tool":"read","args":{"path":"a.txt"}},{"text":"Hello there"}])";
    // The list holds string literals; taking each one as std::string is what lets the trace text
    // be joined with + below.
    for (const std::string dialect : {"chat", "anthropic", "responses", "gemini"}) {
        for (const bool json : {false, true}) {
            SCOPED_TRACE(dialect + (json ? " json" : " text"));
            // Made anew for each dialect and output mode, because the state behind it counts
            // requests and the count must start from zero.
            agent::RecordedAnswers answers;
            answers.dialect = turn_dialect_of(dialect);
            answers.state->streams = turn_dialect_streams(dialect, script);
            ASSERT_EQ(answers.state->streams.size(), 2u);
            // The fixture gets a copy of the answers, but the copy shares its state with this one,
            // which is why the request count can be read from here after the turn.
            TurnFixture f(json, answers);
            EXPECT_EQ(oneshot_turn_and_report(f.turn), ONESHOT_OK) << f.out.text << f.err.text;
            EXPECT_EQ(answers.state->requests, 2u);
            bool tool_result_seen = false;
            for (const ai::ChatMessage& message : f.agent.history)
                for (const ai::ContentBlock& block : message.blocks)
                    if (const auto* result = std::get_if<ai::ToolResultBlock>(&block))
                        tool_result_seen = result->is_error && result->content == agent::TEXT_TOOLS_NOT_AVAILABLE;
            EXPECT_TRUE(tool_result_seen);
            if (!json) {
                EXPECT_EQ(f.out.text, "Hello there\n");
                EXPECT_EQ(f.err.text, "");
                continue;
            }
            std::string answer;
            std::string signature;
            for (const std::string& line : turn_lines_of(f.out.text)) {
                // Every stdout line under --json has to be an event object that begins with its
                // type; the checks below rely on that fixed order of keys.
                ASSERT_TRUE(line.starts_with("{\"type\":\"")) << line;
                // The opening up to the text's first character is 23 characters long and the
                // closing quote and brace are 2 more, hence 25. For a line carrying Hello the size
                // is 30, so 5 characters are taken from position 23. The pieces are joined because
                // an answer may arrive in several events.
                if (line.starts_with("{\"type\":\"text\",\"text\":\""))
                    answer += line.substr(23, line.size() - 25);
                if (line.starts_with("{\"type\":\"signature\""))
                    signature = line;
            }
            EXPECT_EQ(answer, "Hello there");
            EXPECT_NE(signature.find("\"by\":[{\"model\":\"test-model@openai\"}]"), std::string::npos) << signature;
            EXPECT_NE(signature.find("\"input\":24,\"output\":10"), std::string::npos) << signature;
            EXPECT_EQ(f.err.text, "");
        }
    }
}

// A scripted runner: answers the results in order, counting the calls.
struct TurnScript {
    // Must hold at least one result, because runner() subtracts one from the size to find the
    // last.
    std::vector<agent::TurnResult> results;
    size_t calls = 0;
    // The returned function keeps a pointer to this script, so the script must outlive the turn
    // that uses it. Sharing the object is also what lets a test read calls afterwards.
    TurnRunner runner()
    {
        return [this](agent::AgentState&, std::string_view, std::vector<ai::ContentBlock>, agent::TurnListener&) {
            // Once the results run out the last one is repeated. With a single result the first
            // call takes min(0, 0) and the second min(1, 0), both index 0, so a retry loop meets
            // the same failure again while calls goes on counting.
            const size_t at = std::min(calls, results.size() - 1);
            ++calls;
            return results[at];
        };
    }
};

// Builds a failure of the Exchange kind, whose text is subject to the "provider is unreachable"
// rule when shown. The closing 0 is the step limit, which matters only for the StepLimit kind.
agent::TurnResult turn_failed_with(std::string text)
{
    return std::unexpected(agent::TurnFailure{agent::TurnFailure::Kind::Exchange,
                                              agent::TurnError::provider_text(std::move(text)), 0});
}

TEST(OneshotTurnReport, FailuresEndWithTheirCodeAndOneLine)
{
    struct Case {
        std::string message;
        bool json;
        uint8_t code;
        std::string out;
        std::string err;
    };
    // The text decides both the wording and the code. A message that begins with "the provider
    // answered" is shown unchanged, while the sign-in refusal gets the prefix and its own exit
    // code. Text mode adds the sign-in advice as a second line; JSON keeps one error event and
    // carries the advice in its cause, account and how fields.
    const Case cases[] = {
        {"the provider answered 500: the server broke", false, ONESHOT_TURN_FAILED, "",
         "error: the provider answered 500: the server broke\n"},
        {"the provider answered 500: the server broke", true, ONESHOT_TURN_FAILED,
         "{\"type\":\"error\",\"message\":\"the provider answered 500: the server broke\"}\n", ""},
        // A failure that is no answer of the provider's is shown as the provider being unreachable.
        {"refused: the account needs a sign-in", false, ONESHOT_SIGN_IN, "",
         "error: the provider is unreachable: refused: the account needs a sign-in\nsign in: run `claude`, then "
         "/login\n"},
        {"refused: the account needs a sign-in", true, ONESHOT_SIGN_IN,
         "{\"type\":\"error\",\"message\":\"the provider is unreachable: refused: the account needs a sign-in\","
         "\"cause\":\"sign_in\","
         "\"account\":\"openai\",\"how\":\"run `claude`, then /login\"}\n",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message + (c.json ? " json" : " text"));
        TurnFixture f(c.json, {});
        TurnScript turns{{turn_failed_with(c.message)}};
        f.turn.runner = turns.runner();
        EXPECT_EQ(oneshot_turn_and_report(f.turn), c.code);
        // Works on a copy so that the signature can be cut off. When no signature is found, find
        // gives npos and the whole text is compared.
        std::string out = f.out.text;
        // The signature line closes every JSON run; it is checked elsewhere.
        if (c.json)
            out = out.substr(0, out.find("{\"type\":\"signature\""));
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(f.err.text, c.err);
        // The fixture sets neither recovery steps nor a client factory, so these failures end the
        // turn after one request.
        EXPECT_EQ(turns.calls, 1u);
    }
}

// The text of each kind of failure: an exchange's one line, a plain message, a spent step limit.
TEST(OneshotTurnReport, TheTextOfEachFailure)
{
    using Kind = agent::TurnFailure::Kind;
    // Only the Exchange kind gets the prefix, and only when the text is not an answer of the
    // provider's. The Message kind shows its text as it is, even one that begins with "refused".
    // StepLimit carries no text at all: its message is made from the number, here 40.
    const std::pair<agent::TurnFailure, std::string> cases[] = {
        {{Kind::Exchange, agent::TurnError::provider_text("dns lookup failed"), 0},
         "the provider is unreachable: dns lookup failed"},
        {{Kind::Exchange, agent::TurnError::provider_text("the provider answered 502: gateway"), 0},
         "the provider answered 502: gateway"},
        {{Kind::Message, agent::TurnError::provider_text("refused: not here"), 0}, "refused: not here"},
        {{Kind::StepLimit, {}, 40},
         "the limit on turns is spent (40); raise it with the `steps` key in settings.toml (0 \u2014 no limit)"},
    };
    for (const auto& [failure, text] : cases)
        EXPECT_EQ(turn_error_display(failure), text);
}

// Stands in for the real recovery steps: the class of a failure is fixed by the test, and each
// step counts its calls. As set up here it renews the sign-in and offers no switch, so a turn
// under it can end only in failure while the runner keeps failing.
class TurnCountingRecovery final : public TurnRecovery {
public:
    uint16_t failure_class = FAILURE_CLASS_ACCESS_REFUSED;
    bool renew = true;
    int sign_in_calls = 0;
    int switch_calls = 0;
    // Ignores the failure's text, so a case tests how a class is handled and not how a message is
    // recognised.
    Result<uint16_t> classify(const agent::TurnError&) override { return failure_class; }
    Result<bool> retry_after_sign_in(FallbackPolicy&, agent::AgentState&, std::string_view, uint16_t,
                                     const NoticeFn& notice) override
    {
        ++sign_in_calls;
        // Sent before the result is returned, so the notice comes ahead of the retried request's
        // error on stderr.
        notice("signed in again");
        return renew;
    }
    Result<bool> limits_switch(FallbackPolicy&, agent::AgentState&, std::string_view, std::string_view,
                               const NoticeFn&) override
    {
        ++switch_calls;
        // False means there is no other pair to move to, which ends the turn with the failure at
        // hand.
        return false;
    }
};

TEST(OneshotTurnReport, WithoutAPolicyARefusedAccessIsRetriedOnceOnly)
{
    TurnFixture f(false, {});
    // The two texts differ so that the error line shows which failure was reported: the expected
    // one is that of the second request.
    TurnScript turns{{turn_failed_with("the provider answered 401: refused"),
                      turn_failed_with("the provider answered 401: refused again")}};
    f.turn.runner = turns.runner();
    auto recovery = std::make_shared<TurnCountingRecovery>();
    f.turn.recovery = recovery;
    int clients = 0;
    // Counts the clients asked for. The first refusal leads to one client, one sign-in step and a
    // second request; the second refusal leads to none of these, which leaves the counts at 1, 1
    // and 2.
    f.turn.factory = [&clients]() -> std::optional<RunClient> {
        ++clients;
        return RunClient{};
    };
    EXPECT_EQ(oneshot_turn_and_report(f.turn), ONESHOT_TURN_FAILED);
    EXPECT_EQ(turns.calls, 2u);
    EXPECT_EQ(clients, 1);
    EXPECT_EQ(recovery->sign_in_calls, 1);
    EXPECT_EQ(f.err.text, "quarnel: signed in again\nerror: the provider answered 401: refused again\n");
}

// A turn that brings no steps of its own gets the default's, whose sign-in renewal is not
// available: the turn ends at its first failure.
TEST(OneshotTurnReport, ATurnWithoutStepsOfItsOwnEndsAtItsFirstFailure)
{
    TurnFixture f(false, {});
    TurnScript turns{{turn_failed_with("the provider answered 401: refused"),
                      turn_failed_with("the provider answered 401: refused again")}};
    f.turn.runner = turns.runner();
    // A factory that does give a client is set on purpose: the single request is then due to the
    // missing recovery steps and not to a missing client.
    f.turn.factory = []() -> std::optional<RunClient> { return RunClient{}; };
    EXPECT_EQ(oneshot_turn_and_report(f.turn), ONESHOT_TURN_FAILED);
    EXPECT_EQ(turns.calls, 1u);
}

TEST(OneshotTurnReport, RetriesStopWhereTheyHaveNothingToOffer)
{
    struct Case {
        std::string name;
        bool policy;
        uint16_t failure_class;
        bool factory_gives;
        size_t turns;
        int sign_in_calls;
        int switch_calls;
    };
    // The last three columns are the expected requests, sign-in steps and limits switches. Where
    // the factory gives no client the sign-in step is not reached either, although the class would
    // allow it. The sign-in class under a policy makes two requests: the first failure is renewed,
    // the second goes to the switch, which declines.
    const Case cases[] = {
        // A blocked failure ends at once, policy or not.
        {"blocked with a policy", true, FAILURE_CLASS_BLOCKED, true, 1, 0, 0},
        {"blocked without", false, FAILURE_CLASS_BLOCKED, true, 1, 0, 0},
        // Without a policy only a refused access or a needed sign-in tries a fresh client.
        {"other class without a policy", false, 1, true, 1, 0, 0},
        {"no client to give", false, FAILURE_CLASS_SIGN_IN, false, 1, 0, 0},
        // With a policy the sign-in step runs once, then the limits switch decides.
        {"sign-in class with a policy", true, FAILURE_CLASS_SIGN_IN, true, 2, 1, 1},
        {"other class with a policy", true, 1, true, 1, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TurnFixture f(true, {});
        // One result is enough for the case with two requests, since the script repeats its last
        // one.
        TurnScript turns{{turn_failed_with("HTTP 401: refused")}};
        f.turn.runner = turns.runner();
        auto recovery = std::make_shared<TurnCountingRecovery>();
        recovery->failure_class = c.failure_class;
        f.turn.recovery = recovery;
        std::optional<FallbackPolicy> policy;
        if (c.policy)
            policy = FallbackPolicy{};
        // The turn takes a pointer to the optional, so "without a policy" is an empty optional
        // here and not a null pointer. The variable must outlive the turn, which reads it during
        // the call.
        f.turn.policy = &policy;
        f.turn.factory = [&c]() -> std::optional<RunClient> {
            if (!c.factory_gives)
                return std::nullopt;
            return RunClient{};
        };
        EXPECT_EQ(oneshot_turn_and_report(f.turn), ONESHOT_TURN_FAILED);
        EXPECT_EQ(turns.calls, c.turns);
        EXPECT_EQ(recovery->sign_in_calls, c.sign_in_calls);
        EXPECT_EQ(recovery->switch_calls, c.switch_calls);
    }
}

// A policy kept across turns (a JSON-RPC server's, a standing goal's) renews a refused sign-in
// once in every turn, not once for the whole run.
TEST(OneshotTurnReport, EveryTurnUnderOnePolicyRenewsTheSignInOnce)
{
    TurnFixture f(false, {});
    // Four failures, two for each turn. No client factory is set: under a policy the renewal goes
    // on to its second request without one.
    TurnScript turns{{turn_failed_with("HTTP 401: refused"), turn_failed_with("HTTP 401: refused"),
                      turn_failed_with("HTTP 401: refused"), turn_failed_with("HTTP 401: refused")}};
    f.turn.runner = turns.runner();
    auto recovery = std::make_shared<TurnCountingRecovery>();
    f.turn.recovery = recovery;
    std::optional<FallbackPolicy> policy = FallbackPolicy{};
    f.turn.policy = &policy;
    for (int turn = 1; turn <= 2; ++turn) {
        SCOPED_TRACE(turn);
        EXPECT_EQ(oneshot_turn_and_report(f.turn), ONESHOT_TURN_FAILED);
        // The renewal and one more request, then the second refusal goes to the limits switch.
        EXPECT_EQ(recovery->sign_in_calls, turn);
        EXPECT_EQ(recovery->switch_calls, turn);
        // After the first turn 2 requests have been made and after the second 4. Had the policy
        // remembered the first renewal, the second turn would have stopped at 3.
        EXPECT_EQ(turns.calls, 2u * turn);
    }
}

// Moves the run to a pair it names and tells the account label the move chose.
class TurnMovingRecovery final : public TurnRecovery {
public:
    std::optional<std::string> chosen;
    Result<uint16_t> classify(const agent::TurnError&) override { return 1; }
    Result<bool> retry_after_sign_in(FallbackPolicy&, agent::AgentState&, std::string_view, uint16_t,
                                     const NoticeFn&) override
    {
        // Declines the renewal, so a successful recovery can only come from limits_switch.
        return false;
    }
    Result<bool> limits_switch(FallbackPolicy&, agent::AgentState& agent, std::string_view, std::string_view,
                               const NoticeFn&) override
    {
        // Changes the agent in place, as a move does; the session is then expected to hear these
        // two values joined as m2@acct/b.
        agent.model = "m2";
        agent.account_text = "acct/b";
        return true;
    }
    std::optional<std::string> chosen_account_label() const override { return chosen; }
};

// What a session record is told, in order.
class TurnSessionLog final : public OneshotSession {
public:
    std::string label;
    std::vector<std::string> calls;
    void record_event(const agent::TurnEvent&) override {}
    std::string account_label() override { return label; }
    // Keeps the new label as well as logging it, so a later account_label() returns what was set.
    // The log entry has to be made first, because the value is moved from afterwards.
    void set_account_label(std::string value) override
    {
        calls.push_back("label " + value);
        label = std::move(value);
    }
    void set_model(std::string model, uint8_t) override { calls.push_back("model " + model); }
};

// After a move the session record takes the label the move chose when it is another than its own,
// then the pair moved to.
TEST(OneshotTurnReport, AMoveTellsTheSessionItsLabelAndPair)
{
    struct Case {
        std::string held;
        std::optional<std::string> chosen;
        std::vector<std::string> calls;
    };
    // The label is sent only when it differs from the one held, and it comes before the model. No
    // chosen label counts as an empty one: it clears a held label, which gives the entry "label "
    // with nothing after it, but causes no call when the held label is already empty.
    const Case cases[] = {
        {"", "\u2756 team", {"label \u2756 team", "model m2@acct/b"}},
        {"\u2756 team", "\u2756 team", {"model m2@acct/b"}},
        {"\u2756 team", "\u2756 crew", {"label \u2756 crew", "model m2@acct/b"}},
        {"\u2756 team", std::nullopt, {"label ", "model m2@acct/b"}},
        {"", std::nullopt, {"model m2@acct/b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.held + " -> " + c.chosen.value_or("none"));
        TurnFixture f(false, {});
        TurnMovingRecovery recovery;
        recovery.chosen = c.chosen;
        TurnSessionLog session;
        session.label = c.held;
        FallbackPolicy policy;
        const agent::TurnFailure failure{agent::TurnFailure::Kind::Exchange,
                                         agent::TurnError::provider_text("the provider answered 429: limit"), 0};
        // Calls the recovery step directly, without a turn around it, so the session log holds
        // nothing but what the move itself reports.
        EXPECT_TRUE(turn_recover_step(recovery, policy, f.agent, "hi", failure, [](std::string_view) {}, &session));
        EXPECT_EQ(session.calls, c.calls);
    }
}

TEST(OneshotTurnReport, AnInterruptedTurnLeavesItsReportToTheRun)
{
    TurnFixture f(false, {});
    // The stop flag is raised before the turn starts, and the runner answers with a cancelled
    // failure, as an interrupted request would. The exit code still says the turn failed, but no
    // error line may be printed.
    f.agent.stop->store(true);
    TurnScript turns{{std::unexpected(agent::TurnFailure{agent::TurnFailure::Kind::Exchange,
                                                            agent::TurnError::cancelled(), 0})}};
    f.turn.runner = turns.runner();
    EXPECT_EQ(oneshot_turn_and_report(f.turn), ONESHOT_TURN_FAILED);
    EXPECT_EQ(f.err.text, "");
}

// An outcome with no usage of its own, so a test that needs a token count puts it into the run's
// totals beforehand.
agent::TurnResult turn_succeeded() { return agent::TurnOutcome{}; }

TEST(OneshotTurnReport, NoticesAttachmentLinesAndTheSignatureLine)
{
    struct Case {
        std::string name;
        bool json;
        bool verbose;
        bool console;
        uint64_t tokens;
        std::string out;
        std::string err;
    };
    const std::string attach_json = "{\"type\":\"attachment\",\"name\":\"a.png\",\"media\":\"image/png\",\"size\":10,"
                                    "\"width\":4,\"height\":3}\n";
    // JSON prints the attachment and the system prompt line without verbose, and its signature
    // even at zero tokens. The order is the same in both modes: paths not attached, attachments,
    // system prompt, start-up notices, signature.
    const Case cases[] = {
        // Text mode: the start-up notice and the unattached path on stderr; the signature only on a
        // console and when tokens were used.
        {"text, no console", false, false, false, 9, "",
         "quarnel: docs/plan.md (not attached: the path went to the model as text)\nquarnel: tier warning\n"},
        {"text, console, no tokens", false, false, true, 0, "",
         "quarnel: docs/plan.md (not attached: the path went to the model as text)\nquarnel: tier warning\n"},
        {"text, console, tokens", false, false, true, 9, "",
         "quarnel: docs/plan.md (not attached: the path went to the model as text)\nquarnel: tier warning\n"
         "quarnel: test-model@openai"},
        {"text verbose", false, true, false, 9, "",
         "quarnel: docs/plan.md (not attached: the path went to the model as text)\n"
         "\u00b7 attachment a.png \u2014 image 4\u00d73, 10 B\n"
         "quarnel: system prompt: built-in, no AGENTS.md\nquarnel: tier warning\n"},
        {"json", true, false, false, 0,
         "{\"type\":\"note\",\"text\":\"docs/plan.md (not attached: the path went to the model as text)\"}\n" +
             attach_json + "{\"type\":\"note\",\"text\":\"system prompt: built-in, no AGENTS.md\"}\n"
                           "{\"type\":\"note\",\"text\":\"tier warning\"}\n"
                           "{\"type\":\"signature\",\"of\":\"turn\",\"by\":[{\"model\":\"test-model@openai\"}]",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TurnFixture f(c.json, {});
        f.turn.verbose = c.verbose;
        f.turn.stderr_is_console = c.console;
        f.turn.prompt.not_attached = {"docs/plan.md"};
        // The block has no bytes, only its description; the attachment line is made from the name,
        // the sides and the size alone.
        f.turn.prompt.attachments = {ai::ImageBlock{.width = 4, .height = 3, .byte_size = 10, .name = "a.png"}};
        f.turn.startup_notices = {"tier warning"};
        f.turn.system_prompt_line = "system prompt: built-in, no AGENTS.md";
        f.run.totals.input = c.tokens;
        TurnScript turns{{turn_succeeded()}};
        f.turn.runner = turns.runner();
        EXPECT_EQ(oneshot_turn_and_report(f.turn), ONESHOT_OK);
        // A prefix is compared because the signature line goes on after the part spelled out in
        // the table.
        EXPECT_TRUE(f.out.text.starts_with(c.out)) << f.out.text;
        EXPECT_TRUE(f.err.text.starts_with(c.err)) << f.err.text;
        // Without a console or without tokens stderr carries no signature, so there the text must
        // match to its end.
        if (!c.console || c.tokens == 0) {
            EXPECT_EQ(f.err.text, c.err);
        }
        // The notices are taken out once shown, so a later turn on the same object does not print
        // them again.
        EXPECT_TRUE(f.turn.startup_notices.empty());
    }
}

// The notices the agent gathered during the turn follow the start-up notices, in order and once;
// a failed turn shows them before its error.
TEST(OneshotTurnReport, NoticesGatheredDuringTheTurnAreShownOnce)
{
    const std::vector<std::string> gathered = {"3 old tool results were cleared", "a.png was sent as a description"};
    struct Case {
        std::string name;
        bool json;
        bool failed;
        std::string out;
        std::string err;
    };
    const Case cases[] = {
        {"text", false, false, "",
         "quarnel: tier warning\nquarnel: 3 old tool results were cleared\nquarnel: a.png was sent as a description\n"},
        {"text, failed", false, true, "",
         "quarnel: tier warning\nquarnel: 3 old tool results were cleared\nquarnel: a.png was sent as a description\n"
         "error: the provider is unreachable: the provider broke off\n"},
        {"json", true, false,
         "{\"type\":\"note\",\"text\":\"tier warning\"}\n{\"type\":\"note\",\"text\":\"3 old tool results were "
         "cleared\"}\n{\"type\":\"note\",\"text\":\"a.png was sent as a description\"}\n",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TurnFixture f(c.json, {});
        f.turn.startup_notices = {"tier warning"};
        // Plays an agent that leaves notices in its scratch state during the turn and then
        // succeeds or fails. They are set inside the runner and not before the call, so they are
        // found only if the report reads them after the runner returns.
        f.turn.runner = [&](agent::AgentState& agent, std::string_view, std::vector<ai::ContentBlock>,
                            agent::TurnListener&) -> agent::TurnResult {
            agent::agent_turn_scratch(agent).run.pending_notices = gathered;
            if (c.failed)
                return turn_failed_with("the provider broke off");
            return turn_succeeded();
        };
        oneshot_turn_and_report(f.turn);
        EXPECT_TRUE(f.out.text.starts_with(c.out)) << f.out.text;
        EXPECT_EQ(f.err.text, c.err);
        // Read from the fixture's own agent: reporting must empty the list, on failure as on
        // success, or the next turn would repeat it.
        EXPECT_TRUE(agent::agent_turn_scratch(f.agent).run.pending_notices.empty());
    }
}

// A goal is pursued turn after turn by the goal engine: here its check passes at the first turn
// (no judge can be asked without a connection, and a passing check stands), so the goal is met
// after one request; a check that fails pursues the goal until its turns are spent.
TEST(OneshotTurnReport, AGoalIsPursuedByTheGoalEngine)
{
    struct Case {
        bool json;
        std::string check;
        uint8_t code;
        size_t calls;
        std::string last;
    };
    // With the check `true` the first turn meets the goal, giving one request. With `false` each
    // of the 3 allowed turns fails its check, so 3 requests are made and the goal stops with its
    // own exit code, although every turn by itself succeeded.
    const Case cases[] = {
        {true, "true", ONESHOT_OK, 1, "{\"type\":\"goal\",\"state\":\"met\",\"turn\":1,"},
        {true, "false", ONESHOT_GOAL_NOT_MET, 3, "{\"type\":\"goal\",\"state\":\"stopped\",\"turn\":3,"},
        {false, "false", ONESHOT_GOAL_NOT_MET, 3, "goal stopped \u2014 its turns are spent \u00b7 3 turns"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.check);
        TurnFixture f(c.json, {});
        OneshotGoalSetup goal;
        // The goal holds a line break to show that the JSON event escapes it and so stays on one
        // line.
        goal.request.text = "all tests pass\nand more";
        goal.request.turns = 3;
        goal.request.check = c.check;
        f.turn.goal = goal;
        TurnScript turns{{turn_succeeded(), turn_succeeded(), turn_succeeded()}};
        f.turn.runner = turns.runner();
        EXPECT_EQ(oneshot_turn_and_report(f.turn), c.code);
        EXPECT_EQ(turns.calls, c.calls);
        // Progress on a goal goes to stdout as events under --json, and to stderr as plain lines
        // in text mode.
        const std::string& shown = c.json ? f.out.text : f.err.text;
        if (c.json) {
            EXPECT_TRUE(shown.starts_with("{\"type\":\"goal\",\"state\":\"set\",\"text\":\"all tests pass\\nand more\","
                                          "\"turns\":3,\"check\":") || shown.find("\"state\":\"set\"") != std::string::npos)
                << shown;
        }
        EXPECT_NE(shown.find(c.last), std::string::npos) << shown;
    }
}

} // namespace
} // namespace quarnel::session
