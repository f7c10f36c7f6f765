// Whole compactions of a session's history against a Python model provider on loopback: which model
// is asked, the retries on a context overflow, the records a journal receives, and the history left
// after every kind of failure.
#include "agent/agent_session.h"
#include "agent/turn_event.h"
#include "agent/compact/history_compact.h"
#include "agent/journal/signature.h"
#include "agent/compaction_summary.h"
#include "agent/provider_connection.h"
#include "tests/agent/agent_loop_peer.h"
#include "tests/support/run_program.h"
#include "tests/agent/unavailable_journal.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace quarnel::agent {
namespace {

using ai::ChatMessage;
using ai::Role;
using quarnel::test::LoopAnswer;
using quarnel::test::LoopHost;

// The body of a summary that the parser accepts: it starts directly with the first heading and
// carries no completion marker. The tests compare the stored summary with this text.
const std::string SUMMARY = "## Goal\nShip the parser.\n## Constraints\nNone\n## Decisions\nUse RE2.\n"
                            "## Files and Checks\nsrc/parse.cpp; tests pass\n## Unresolved Issues\nNone\n"
                            "## Next Steps\nWrite docs.";

// Adds the closing marker line that a finished summary needs. The marker is stripped on reading,
// so the result equals SUMMARY; an answer without it is reported as incomplete.
std::string summary_answer() { return test::chat_answer({SUMMARY + "\n<!-- compact:complete -->"}); }

// Builds a Chat Completions connection to the loopback host. It uses EXPECT because the ASSERT
// macros of GoogleTest can only be used in functions that return void.
ProviderConnection compact_connection(const LoopHost& host)
{
    auto config = ai::provider::request_config_chat("sk-test", host.url("/v1/chat/completions"));
    EXPECT_TRUE(config.has_value());
    return ProviderConnection{HttpProvider{std::move(*config)}};
}

// These two build messages of a single text block, both for the history and for the expected
// results, which are compared by value.
ChatMessage user_run(std::string text) { return {Role::User, {ai::TextBlock{std::move(text)}}}; }
ChatMessage assistant_run(std::string text) { return {Role::Assistant, {ai::TextBlock{std::move(text)}}}; }

// A session of six messages in two exchanges. The first holds thinking, a tool call and its
// result, the blocks that are treated differently for the session's own model and for another one.
AgentState session_agent()
{
    AgentState agent;
    agent.model = "m";
    // The model name and this account together identify the session's model; a compactor that
    // resolves to the same pair is skipped.
    agent.account_text = "openai";
    agent.model_record.name = "m";
    agent.model_record.system_prompt = "You are the session's agent.";
    agent.model_record.default_output_limit = 8192;
    // The 400-byte tool result outweighs everything else. With half of the roughly 460 bytes kept,
    // the last three messages (39 bytes) fit and the result does not, so the cut falls right
    // behind it.
    agent.history = {
        user_run("parse the config"),
        {Role::Assistant,
         {ai::ThinkingBlock{"look first", "sig", "openai"}, ai::ToolUseBlock{"call_1", "read", "{\"path\":\"a\"}", ""}}},
        {Role::User, {ai::ToolResultBlock{"call_1", std::string(400, 'r'), false}}},
        assistant_run("It is parsed."),
        user_run("now document it"),
        assistant_run("Documented."),
    };
    return agent;
}

// Records each event's kind in order and, beside it, the two payloads the tests look into.
struct Events final : TurnListener {
    std::vector<TurnEventKind> kinds;
    std::vector<bool> attempts;
    std::vector<TurnSignature> reports;
    void on_event(const TurnEvent& event) override
    {
        kinds.push_back(event.kind);
        if (const auto* a = std::get_if<CompactAttemptPayload>(&event.payload))
            attempts.push_back(a->attempt);
        // The payload only points to the report, so the report itself is copied and can be read
        // after the event is gone.
        if (const auto* r = std::get_if<SummaryReportPayload>(&event.payload))
            reports.push_back(*r->report);
    }
};

// A journal that keeps what it is asked to write; each step can be made to fail.
struct FakeJournal final : SessionJournal {
    std::vector<std::string> calls;
    std::vector<TurnSignature> requests;
    std::optional<CompactionRecord> compaction;
    std::optional<RulesSnapshot> rules;
    // Empty by default, which matches no step name, so the journal then succeeds throughout.
    std::string fail; // the call that fails
    // Notes the call before it decides on failure, so a step that fails still appears in calls.
    Result<void> step(const char* name)
    {
        calls.emplace_back(name);
        if (fail == name)
            return std::unexpected(Error::invalid(std::string(name) + " broke"));
        return {};
    }
    Result<void> append_compact_request(const TurnSignature& report) override
    {
        // The report is kept even when the step then fails, so requests shows what was handed over
        // and not what was written.
        requests.push_back(report);
        return step("request");
    }
    Result<void> require_history_loaded() override { return step("loaded"); }
    Result<void> sync() override { return step("sync"); }
    Result<void> write_compaction(const CompactionRecord& record) override
    {
        compaction = record;
        return step("compaction");
    }
    Result<void> write_rules_snapshot(const RulesSnapshot& snapshot) override
    {
        rules = snapshot;
        return step("rules");
    }
};

// Answers with a prepared target or error and remembers the account it was asked with.
struct FixedCompactor final : ConfiguredCompactor {
    std::expected<CompactorTarget, std::string> answer;
    std::vector<std::string> asked_with;
    std::expected<CompactorTarget, std::string> resolve(std::string_view account) override
    {
        asked_with.emplace_back(account);
        return answer;
    }
};

// The user texts of a Chat Completions request body, in order (read with Python's json).
std::vector<std::string> user_texts(const std::string& body)
{
    // The content of a message may be a plain string or a list of parts, and both are accepted.
    // Each text is printed as one line of JSON, so line breaks inside a text cannot split it.
    const auto out = quarnel::test::run_python(R"PY(
import sys, json
body = json.loads(sys.stdin.read())
for m in body["messages"]:
    if m["role"] != "user":
        continue
    c = m["content"]
    parts = [c] if isinstance(c, str) else [p.get("text", "") for p in c]
    for p in parts:
        print(json.dumps(p))
)PY",
                                      body);
    EXPECT_EQ(out.exit_code, 0) << out.err;
    std::vector<std::string> texts;
    // Undoes the JSON quoting line by line. This starts one more Python process for each text,
    // which is bearable only because the histories are short.
    for (const std::string& line : quarnel::test::output_lines(out.out))
        texts.push_back(quarnel::test::run_python("import sys, json; sys.stdout.write(json.loads(sys.stdin.read()))", line).out);
    return texts;
}

TEST(CompactRun, SessionModelSummarisesAndTheHistoryIsReplacedAfterItIsRecorded)
{
    LoopHost host({{200, summary_answer()}});
    ProviderConnection connection = compact_connection(host);
    // Naming a header makes the provider send the session's conversation id in it; the check of
    // the headers below depends on this.
    std::get<HttpProvider>(connection.kind).thread_header = "session_id";
    ConnectionSideProvider provider(connection);
    AgentState agent = session_agent();
    CompactionSession session;
    // Together with the 400-byte tool result this puts the cut behind the third message, which is
    // why three messages are replaced and three are kept.
    session.keep_percent = 50;
    session.todo = std::make_shared<TodoList>();
    session.todo->steps.push_back(TodoStep{.text = "document"});
    session.schedules = {"{\"every\":\"1h\"}"};
    // The journal record carries this full spec as its model, while the request and the report use
    // the bare name m.
    agent.model_spec = "m@openai";
    FakeJournal journal;
    const JournalGoal goal{GoalRequest{.text = "ship"}, GoalRunStatus{}};
    Events events;

    const auto outcome = history_compact(agent, session, provider, COMPACT_INSTRUCTION, COMPACT_KEEP_BUDGET, &journal,
                                         &goal, events);
    ASSERT_TRUE(outcome.has_value()) << outcome.error();

    // Half of the ~460 bytes may stay word for word: the last three messages (tool result excluded).
    const std::vector<ChatMessage> expected = {user_run(SUMMARY), assistant_run("It is parsed."), user_run("now document it"),
                                               assistant_run("Documented.")};
    // The summary takes the first place as a user message and the kept messages follow unchanged,
    // so the new history has one message more than was kept.
    EXPECT_EQ(outcome->history, expected);
    EXPECT_EQ(outcome->summary, SUMMARY);
    EXPECT_EQ(outcome->replaced, 3u);
    EXPECT_EQ(agent.history, expected);
    // Tells the next turn that the provider's cached prefix no longer matches, because the front
    // of the history is new.
    EXPECT_TRUE(agent_turn_scratch(agent).assembly.cache.history_rewritten_a);
    // The session started without an id, so the compaction had to create one before it sent the
    // request.
    EXPECT_FALSE(agent.thread_id.empty());
    // The request went out under the session's conversation id.
    const auto& headers = std::get<HttpProvider>(connection.kind).config.headers;
    // The header is looked up in the connection itself: the side provider works on the caller's
    // connection and not on a copy of it.
    EXPECT_NE(std::ranges::find(headers, std::pair<std::string, std::string>{"session_id", agent.thread_id}),
              headers.end());

    EXPECT_EQ(events.kinds, (std::vector<TurnEventKind>{TurnEventKind::CompactAttempt, TurnEventKind::CompactUsage,
                                                        TurnEventKind::SummaryReport}));
    EXPECT_EQ(events.attempts, std::vector<bool>{false});
    ASSERT_EQ(events.reports.size(), 1u);
    EXPECT_EQ(events.reports[0].models.at(0).model, "m");
    EXPECT_EQ(events.reports[0].input, 11u);
    EXPECT_EQ(events.reports[0].output, 7u);

    // The order matters. The request is recorded as soon as its report arrives, the history must
    // be loaded and synced before the compaction is written, and the rules snapshot comes last,
    // after the history was replaced.
    EXPECT_EQ(journal.calls, (std::vector<std::string>{"request", "loaded", "sync", "compaction", "rules"}));
    ASSERT_TRUE(journal.compaction);
    EXPECT_EQ(journal.compaction->summary, SUMMARY);
    EXPECT_EQ(journal.compaction->todo.at(0).text, "document");
    EXPECT_EQ(journal.compaction->goal->request.text, "ship");
    EXPECT_EQ(journal.compaction->schedules, session.schedules);
    EXPECT_EQ(journal.compaction->model, "m@openai");
    // The summary has a field of its own in the record, so the messages start behind it; including
    // it here would store it twice.
    EXPECT_EQ(journal.compaction->messages, std::vector<ChatMessage>(expected.begin() + 1, expected.end()));
    // The snapshot holds the system prompt, which is not part of the history and so not of the
    // compaction record either.
    EXPECT_EQ(journal.rules->instructions, "You are the session's agent.");
    EXPECT_EQ(journal.requests.size(), 1u);

    // The session's own model sees the history as it is, the instruction last.
    const auto bodies = host.bodies();
    ASSERT_EQ(bodies.size(), 1u);
    const std::vector<std::string> texts = user_texts(bodies[0]);
    ASSERT_FALSE(texts.empty());
    // The instruction has to come last, as the newest user text, for the model to act on it with
    // the whole conversation before it.
    EXPECT_EQ(texts.back(), COMPACT_INSTRUCTION);
    EXPECT_EQ(texts.front(), "parse the config");
    // The session's own model gets real tool blocks. The flattened "Recorded tool call" form is
    // for another model only.
    EXPECT_EQ(bodies[0].find("Recorded tool call"), std::string::npos) << bodies[0];
    EXPECT_NE(bodies[0].find("\"tool_call_id\":\"call_1\""), std::string::npos) << bodies[0];
    // The summary request is held to 4096 tokens although the model's record allows 8192.
    EXPECT_NE(bodies[0].find("\"max_tokens\":4096"), std::string::npos) << bodies[0];
}

TEST(CompactRun, KeepBudgetOfZeroReplacesEveryMessage)
{
    LoopHost host({{200, summary_answer()}});
    ProviderConnection connection = compact_connection(host);
    ConnectionSideProvider provider(connection);
    AgentState agent = session_agent();
    CompactionSession session;
    Events events;
    // A budget of 0 bytes lets no message stay, so all six are replaced and the summary is the
    // whole history. Journal and goal may both be null.
    const auto outcome = history_compact(agent, session, provider, COMPACT_INSTRUCTION, 0, nullptr, nullptr, events);
    ASSERT_TRUE(outcome.has_value()) << outcome.error();
    EXPECT_EQ(agent.history, std::vector<ChatMessage>{user_run(SUMMARY)});
    EXPECT_EQ(outcome->replaced, 6u);
}

TEST(CompactRun, ContextOverflowShrinksTheHistoryTwiceThenGivesUp)
{
    // The wording of the error is what marks the answer as a context overflow; the rate limit case
    // below has a different text and status and is not retried.
    const std::string overflow = "{\"error\":{\"message\":\"This model's maximum context length is 10 tokens\"}}";
    struct Case {
        const char* name;
        std::vector<LoopAnswer> answers;
        // The number of requests expected in all. Three is the first attempt and two with a shrunk
        // history; the single overflow answer of that case serves all three.
        size_t requests;
        bool ok;
    } const CASES[] = {
        {"second attempt fits", {{400, overflow, {}, "application/json"}, {200, summary_answer()}}, 2, true},
        {"every attempt overflows", {{400, overflow, {}, "application/json"}}, 3, false},
        {"a rate limit is not retried",
         {{429, "{\"error\":{\"message\":\"rate limit reached\"}}", {}, "application/json"}}, 1, false},
    };
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.name);
        LoopHost host(c.answers);
        ProviderConnection connection = compact_connection(host);
        ConnectionSideProvider provider(connection);
        AgentState agent = session_agent();
        // Switches the provider's ordinary retries off, so that the requests counted here are the
        // compaction's own attempts.
        agent.model_record.max_retries = 0;
        const std::vector<ChatMessage> before = agent.history;
        CompactionSession session;
        Events events;
        const auto outcome =
            history_compact(agent, session, provider, COMPACT_INSTRUCTION, COMPACT_KEEP_BUDGET, nullptr, nullptr, events);
        EXPECT_EQ(outcome.has_value(), c.ok);
        const auto bodies = host.bodies();
        ASSERT_EQ(bodies.size(), c.requests);
        // Builds the expected flags: the first attempt is false and each later one true, so three
        // requests give false, true, true.
        std::vector<bool> attempts(1, false);
        attempts.resize(c.requests, true);
        EXPECT_EQ(events.attempts, attempts);
        if (c.requests > 1) {
            // The copy gets shorter, not the session's history: after a final failure the history
            // must still equal the one from before.
            EXPECT_LT(bodies[1].size(), bodies[0].size()) << "the retry sends the shrunk copy";
        }
        if (!c.ok) {
            EXPECT_EQ(agent.history, before);
        }
    }
}

// The compactor is asked first, and the session model only when the compactor's summary cannot be
// used. When both fail, the error names each cause in that order.
TEST(CompactRun, ConfiguredCompactorIsTriedFirstAndItsFailureIsToldBesideTheSessionModels)
{
    struct Case {
        const char* name;
        // The session host has a good answer even where no request is expected, so an unneeded
        // call would pass unnoticed if the requests were not counted as well.
        std::vector<LoopAnswer> compactor_answers;
        std::vector<LoopAnswer> session_answers;
        bool ok;
        size_t compactor_requests;
        size_t session_requests;
        std::string error_start;
    } const CASES[] = {
        {"compactor answers", {{200, summary_answer()}}, {{200, summary_answer()}}, true, 1, 0, ""},
        {"compactor's bad summary falls back", {{200, test::chat_answer({"Sure! Here it is."})}},
         {{200, summary_answer()}}, true, 1, 1, ""},
        {"both fail", {{200, test::chat_answer({"nope\n<!-- compact:complete -->"})}}, {{200, test::chat_answer({"## Goal"})}}, false, 1, 1,
         "compactor: summary has a preamble; session model: summary is incomplete"},
    };
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.name);
        LoopHost compactor_host(c.compactor_answers);
        LoopHost session_host(c.session_answers);
        // The connections are declared before the providers that work on them and so outlive them,
        // since a local is destroyed in reverse order of its declaration.
        ProviderConnection compactor_connection = compact_connection(compactor_host);
        ProviderConnection session_connection = compact_connection(session_host);
        ConnectionSideProvider session_provider(session_connection);
        auto compactor = std::make_shared<FixedCompactor>();
        // Model and account both differ from the session's m on openai, so the target counts as
        // another model and is not skipped.
        compactor->answer = CompactorTarget{"small", "openai/cheap",
                                            std::make_shared<ConnectionSideProvider>(compactor_connection)};
        AgentState agent = session_agent();
        CompactionSession session;
        session.compactor = compactor;
        Events events;
        const auto outcome = history_compact(agent, session, session_provider, COMPACT_INSTRUCTION, COMPACT_KEEP_BUDGET,
                                             nullptr, nullptr, events);
        EXPECT_EQ(outcome.has_value(), c.ok);
        if (!c.ok) {
            // In the third case the compactor's answer ends with the marker but starts with other
            // words, hence the preamble error; the session model's has a heading and no marker,
            // hence the incomplete one.
            EXPECT_EQ(outcome.error(), c.error_start);
        }
        // One resolution per compaction, asked with the account of the session.
        EXPECT_EQ(compactor->asked_with, std::vector<std::string>{"openai"});
        const auto compactor_bodies = compactor_host.bodies();
        ASSERT_EQ(compactor_bodies.size(), c.compactor_requests);
        EXPECT_EQ(session_host.bodies().size(), c.session_requests);
        // Another model gets no thinking and no tool blocks, only their record as text.
        const std::string& body = compactor_bodies[0];
        EXPECT_NE(body.find("\"model\":\"small\""), std::string::npos) << body;
        // The tool arguments are text inside a JSON body, so the quotes around path and a appear
        // escaped here.
        EXPECT_NE(body.find("Recorded tool call read (call_1): {\\\"path\\\":\\\"a\\\"}"), std::string::npos) << body;
        EXPECT_NE(body.find("Recorded tool result (call_1, error=false): rrrr"), std::string::npos) << body;
        // The structured tool id must be gone along with the thinking text; the call's id survives
        // only inside the readable record.
        EXPECT_EQ(body.find("tool_call_id"), std::string::npos) << body;
        EXPECT_EQ(body.find("look first"), std::string::npos) << body;
    }
}

// Either way only the session model is asked. What differs is whether the compactor has a part in
// the error.
TEST(CompactRun, CompactorThatIsTheSessionModelIsSkippedAndAResolutionErrorIsKept)
{
    struct Case {
        const char* name;
        // In the first row the provider is null, which is harmless only because a target equal to
        // the session's model and account is never run. Such a target has not failed, so its error
        // has no "compactor:" part.
        std::expected<CompactorTarget, std::string> answer;
        std::string error;
    } const CASES[] = {
        {"same model and account", CompactorTarget{"m", "openai", nullptr}, "summary has a preamble"},
        {"resolution fails", std::unexpected(std::string("no account named cheap")),
         "compactor: no account named cheap; session model: summary has a preamble"},
    };
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.name);
        // The answer has the marker but begins with other words, so the session model fails too
        // and the whole error text becomes visible.
        LoopHost host({{200, test::chat_answer({"Well, here goes.\n<!-- compact:complete -->"})}});
        ProviderConnection connection = compact_connection(host);
        ConnectionSideProvider provider(connection);
        auto compactor = std::make_shared<FixedCompactor>();
        compactor->answer = c.answer;
        AgentState agent = session_agent();
        CompactionSession session;
        session.compactor = compactor;
        Events events;
        const auto outcome =
            history_compact(agent, session, provider, COMPACT_INSTRUCTION, COMPACT_KEEP_BUDGET, nullptr, nullptr, events);
        ASSERT_FALSE(outcome.has_value());
        EXPECT_EQ(outcome.error(), c.error);
        EXPECT_EQ(host.bodies().size(), 1u);
    }
}

TEST(CompactRun, JournalFailuresLeaveTheHistoryAsItWasUntilItIsReplaced)
{
    // One row for each journal step, in the order in which they run. The first and the last have a
    // message of their own; the three between share one, because they all belong to writing the
    // compaction.
    struct Case {
        const char* fail;
        std::string error;
        // True for the rules step alone: it runs after the exchange of the history, so its failure
        // is reported but the new history stays.
        bool replaced;
    } const CASES[] = {
        {"request", "the compact request was not recorded: request broke", false},
        {"loaded", "the compacted history was not recorded: loaded broke", false},
        {"sync", "the compacted history was not recorded: sync broke", false},
        {"compaction", "the compacted history was not recorded: compaction broke", false},
        {"rules", "the rules snapshot was not recorded: rules broke", true},
    };
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.fail);
        LoopHost host({{200, summary_answer()}});
        ProviderConnection connection = compact_connection(host);
        ConnectionSideProvider provider(connection);
        AgentState agent = session_agent();
        const std::vector<ChatMessage> before = agent.history;
        CompactionSession session;
        FakeJournal journal;
        journal.fail = c.fail;
        Events events;
        const auto outcome = history_compact(agent, session, provider, COMPACT_INSTRUCTION, COMPACT_KEEP_BUDGET,
                                             &journal, nullptr, events);
        ASSERT_FALSE(outcome.has_value());
        EXPECT_EQ(outcome.error(), c.error);
        if (c.replaced) {
            EXPECT_EQ(agent.history.front(), user_run(SUMMARY));
        } else {
            EXPECT_EQ(agent.history, before);
        }
        // Once the history is replaced the provider's cache no longer holds it.
        EXPECT_EQ(agent_turn_scratch(agent).assembly.cache.history_rewritten_a, c.replaced);
    }
}

// As a fold, a failure after the history was replaced is no failed fold: the new history stands
// (the journal already holds it) and the failure is told beside it.
TEST(CompactRun, AFoldTellsAFailureAfterTheReplacementBesideTheFoldedHistory)
{
    const std::string overflow = "{\"error\":{\"message\":\"This model's maximum context length is 10 tokens\"}}";
    const std::vector<LoopAnswer> fits = {{200, summary_answer()}};
    const std::vector<LoopAnswer> shrunk = {{400, overflow, {}, "application/json"}, {200, summary_answer()}};
    struct Case {
        const char* name;
        const char* fail;
        std::vector<LoopAnswer> answers;
        // A success holds the number of messages now in the history, whether a shrunk copy was
        // summarised, and the text of a late failure, if there was one. 4 is the summary and the
        // three kept messages.
        FoldResult folded;
    } const CASES[] = {
        {"recorded", "", fits, FoldSuccess{4, false}},
        {"not recorded", "compaction", fits,
         std::unexpected(std::string("the compacted history was not recorded: compaction broke"))},
        {"rules not recorded", "rules", fits, FoldSuccess{4, false, "the rules snapshot was not recorded: rules broke"}},
        {"rules not recorded after a trimmed copy", "rules", shrunk,
         FoldSuccess{4, true, "the rules snapshot was not recorded: rules broke"}},
    };
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.name);
        LoopHost host(c.answers);
        ProviderConnection connection = compact_connection(host);
        ConnectionSideProvider provider(connection);
        AgentState agent = session_agent();
        agent.model_record.max_retries = 0;
        const std::vector<ChatMessage> before = agent.history;
        CompactionSession session;
        // Fixes the count of kept messages at three, as in the first test, so each successful row
        // can expect 4.
        session.keep_percent = 50;
        FakeJournal journal;
        journal.fail = c.fail;
        Events events;
        const FoldResult folded = history_compact_fold(agent, session, provider, COMPACT_INSTRUCTION,
                                                       COMPACT_KEEP_BUDGET, &journal, nullptr, events);
        EXPECT_EQ(folded, c.folded);
        // Tests whether the fold has a value. A late failure still counts as one, so the rules
        // rows take this branch and their history must already be the new one.
        if (c.folded) {
            EXPECT_EQ(agent.history.size(), c.folded->messages);
            EXPECT_EQ(agent.history.front(), user_run(SUMMARY));
        } else {
            EXPECT_EQ(agent.history, before);
        }
        // The caller's listener still hears every summary request.
        EXPECT_EQ(events.attempts.size(), c.answers.size());
        ASSERT_FALSE(events.kinds.empty());
        // The journal steps after the last summary send no events of their own, so the report is
        // last even when one of them fails.
        EXPECT_EQ(events.kinds.back(), TurnEventKind::SummaryReport);
    }
}

TEST(CompactRequestRecord, JournalsEachSummaryReportAndPassesEveryEventOn)
{
    // The journal fails its second and third write with their own texts.
    struct CountingJournal final : SessionJournal {
        // Holds each report's input count and also serves as the write counter.
        std::vector<uint64_t> inputs;
        Result<void> append_compact_request(const TurnSignature& report) override
        {
            // Pushed before the check, so the size is the number of the current write: 1 succeeds,
            // and the second report gives "write 2 failed".
            inputs.push_back(report.input);
            if (inputs.size() == 1)
                return {};
            return std::unexpected(Error::invalid("write " + std::to_string(inputs.size()) + " failed"));
        }
        Result<void> require_history_loaded() override { return {}; }
        Result<void> sync() override { return {}; }
        Result<void> write_compaction(const CompactionRecord&) override { return {}; }
        Result<void> write_rules_snapshot(const RulesSnapshot&) override { return {}; }
    };
    // The input counts 1, 2 and 3 only label the reports, so the order of writing can be read from
    // them.
    TurnSignature first;
    first.input = 1;
    TurnSignature second;
    second.input = 2;
    TurnSignature third;
    third.input = 3;
    // The events point to the three reports above, which therefore have to live as long as this
    // list is in use.
    const std::vector<TurnEvent> sent = {
        {TurnEventKind::CompactAttempt, CompactAttemptPayload{false}},
        {TurnEventKind::SummaryReport, SummaryReportPayload{&first}},
        {TurnEventKind::CompactAttempt, CompactAttemptPayload{true}},
        {TurnEventKind::SummaryReport, SummaryReportPayload{&second}},
        {TurnEventKind::SummaryReport, SummaryReportPayload{&third}},
    };

    CountingJournal journal;
    Events passed;
    // The record stands between the sender and the real listener: it writes the reports to the
    // journal and hands every event on, even after a write has failed.
    CompactRequestRecord record = compact_request_record(&journal, passed);
    for (size_t i = 0; i < sent.size(); ++i) {
        record.on_event(sent[i]);
        // Index 1 is the first report and index 3 the second; the attempt between them is not
        // journalled and leaves the stored error as it is.
        if (i == 1) {
            EXPECT_EQ(record.error(), std::nullopt) << "a written report leaves the slot empty";
        }
        if (i == 3) {
            EXPECT_EQ(record.error(), "the compact request was not recorded: write 2 failed");
        }
    }
    EXPECT_EQ(journal.inputs, (std::vector<uint64_t>{1, 2, 3}));
    // A failed write does not stop the next one, and there is just one place for an error, so the
    // text of the third write replaces that of the second.
    EXPECT_EQ(record.error(), "the compact request was not recorded: write 3 failed") << "the later failure wins";
    ASSERT_EQ(passed.kinds.size(), sent.size());
    EXPECT_EQ(passed.attempts, (std::vector<bool>{false, true}));
    ASSERT_EQ(passed.reports.size(), 3u);
    EXPECT_EQ(passed.reports[2].input, 3u);

    // Without a journal nothing is recorded and nothing fails.
    Events alone;
    // A null journal is a valid choice: the events still pass through, and the error stays empty.
    CompactRequestRecord unrecorded = compact_request_record(nullptr, alone);
    for (const TurnEvent& event : sent)
        unrecorded.on_event(event);
    EXPECT_EQ(unrecorded.error(), std::nullopt);
    EXPECT_EQ(alone.kinds.size(), sent.size());
}

TEST(CompactRun, JournalNotBuiltYetRecordsNothingAndKeepsTheHistory)
{
    const std::shared_ptr<SessionJournal> journal = quarnel::test::unavailable_journal();
    const std::string missing = "the session journal: not available yet";
    EXPECT_EQ(journal->append_compact_request(TurnSignature{}).error().message(), missing);
    EXPECT_EQ(journal->require_history_loaded().error().kind(), ErrorKind::NotAvailable);
    EXPECT_EQ(journal->sync().error().message(), missing);
    EXPECT_EQ(journal->write_compaction(CompactionRecord{}).error().message(), missing);
    EXPECT_EQ(journal->write_rules_snapshot(RulesSnapshot{}).error().message(), missing);

    // The host is needed although nothing is kept: the request is made and answered, and only the
    // recording of its report fails.
    LoopHost host({{200, summary_answer()}});
    ProviderConnection connection = compact_connection(host);
    ConnectionSideProvider provider(connection);
    AgentState agent = session_agent();
    const std::vector<ChatMessage> before = agent.history;
    CompactionSession session;
    Events events;
    const auto outcome = history_compact(agent, session, provider, COMPACT_INSTRUCTION, COMPACT_KEEP_BUDGET,
                                         journal.get(), nullptr, events);
    // The run ends at its first journal step, so the error names the compact request and not the
    // compacted history.
    EXPECT_EQ(outcome, std::unexpected("the compact request was not recorded: " + missing));
    EXPECT_EQ(agent.history, before);
    EXPECT_FALSE(agent_turn_scratch(agent).assembly.cache.history_rewritten_a);
}

TEST(CompactRun, CompactorRateLimitGoesStraightToTheSessionModel)
{
    LoopHost compactor_host({{429, "{\"error\":{\"message\":\"rate limit reached\"}}", {}, "application/json"}});
    LoopHost session_host({{200, summary_answer()}});
    ProviderConnection compactor_connection = compact_connection(compactor_host);
    ProviderConnection session_connection = compact_connection(session_host);
    ConnectionSideProvider session_provider(session_connection);
    auto compactor = std::make_shared<FixedCompactor>();
    compactor->answer =
        CompactorTarget{"small", "openai/cheap", std::make_shared<ConnectionSideProvider>(compactor_connection)};
    AgentState agent = session_agent();
    // Without this the provider's own retries would repeat the limited request and spoil the count
    // of one.
    agent.model_record.max_retries = 0;
    CompactionSession session;
    session.compactor = compactor;
    Events events;
    const auto outcome = history_compact(agent, session, session_provider, COMPACT_INSTRUCTION, COMPACT_KEEP_BUDGET,
                                         nullptr, nullptr, events);
    ASSERT_TRUE(outcome.has_value()) << outcome.error();
    EXPECT_EQ(compactor_host.bodies().size(), 1u) << "a rate limit is no reason to shrink";
    EXPECT_EQ(session_host.bodies().size(), 1u);
    // Two first attempts, one for each model. The fallback starts with the history in full and is
    // not counted as a retry of the compactor's request.
    EXPECT_EQ(events.attempts, (std::vector<bool>{false, false}));
}

TEST(CompactRun, StopRaisedWhileTheCompactorWorkedEndsBeforeTheSessionModel)
{
    // Unusable on purpose: without the stop this answer would send the run on to the session
    // model, whose host has a good summary ready.
    LoopHost compactor_host({{200, test::chat_answer({"not a summary"})}});
    LoopHost session_host({{200, summary_answer()}});
    ProviderConnection compactor_connection = compact_connection(compactor_host);
    ProviderConnection session_connection = compact_connection(session_host);
    ConnectionSideProvider session_provider(session_connection);
    auto compactor = std::make_shared<FixedCompactor>();
    compactor->answer =
        CompactorTarget{"small", "openai/cheap", std::make_shared<ConnectionSideProvider>(compactor_connection)};
    AgentState agent = session_agent();
    const std::vector<ChatMessage> before = agent.history;
    CompactionSession session;
    session.compactor = compactor;
    // The person presses Esc as the compactor's answer comes in.
    struct StopOnReport final : TurnListener {
        ai::http::SharedFlag stop;
        void on_event(const TurnEvent& event) override
        {
            // The report arrives after the compactor's answer and before the fallback begins,
            // which is exactly the gap this test is about.
            if (event.kind == TurnEventKind::SummaryReport)
                stop->store(true);
        }
    } listener;
    // Both names refer to the same flag, so raising it in the listener stops the session.
    listener.stop = agent.stop;
    const auto outcome = history_compact(agent, session, session_provider, COMPACT_INSTRUCTION, COMPACT_KEEP_BUDGET,
                                         nullptr, nullptr, listener);
    // The stop replaces the compactor's failure: the error is the plain stop text, with no
    // "compactor:" part.
    EXPECT_EQ(outcome, std::unexpected(std::string("it was stopped")));
    EXPECT_EQ(compactor_host.bodies().size(), 1u);
    EXPECT_TRUE(session_host.bodies().empty());
    EXPECT_EQ(agent.history, before);
}

TEST(CompactRun, InstalledCompactorHookIsReadAgainstTheSessionsModelAndAccount)
{
    // A name has the form model@account, and either side can be left to the session. small keeps
    // the account openai, @anthropic keeps the model m, and blanks around the name are ignored.
    struct Case {
        std::string name;
        std::string model;
        std::string account;
    } const CASES[] = {
        {"small", "small", "openai"},
        {"small@anthropic/work", "small", "anthropic/work"},
        {"@anthropic", "m", "anthropic"},
        {"  small@openai  ", "small", "openai"},
    };
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.name);
        // The missing runner does not matter here, because reading the name and running the
        // compactor are separate steps.
        const auto target = compactor_hook_resolve(CompactorHook{c.name, nullptr}, "m", "openai");
        ASSERT_TRUE(target.has_value()) << target.error();
        EXPECT_EQ(target->model, c.model);
        EXPECT_EQ(target->account, c.account);
    }
    // Refused are an empty or blank name, an @ with no account behind it, and a second @, which
    // would leave unclear where the account begins.
    for (const std::string bad : {"", "   ", "small@", "a@b@openai"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(compactor_hook_resolve(CompactorHook{bad, nullptr}, "m", "openai").has_value());
    }

    // A session that installed its compactor in the agent state asks it first, with the
    // history made plain text for another model.
    LoopHost compactor_host({{200, summary_answer()}});
    LoopHost session_host({{200, summary_answer()}});
    ProviderConnection compactor_connection = compact_connection(compactor_host);
    ProviderConnection session_connection = compact_connection(session_host);
    ConnectionSideProvider session_provider(session_connection);
    AgentState agent = session_agent();
    // This time the compactor is set in the agent state and the session's own compactor field
    // stays empty, so the hook is the only source of one.
    agent.compactor = CompactorHook{"small", std::make_shared<ConnectionSideProvider>(compactor_connection)};
    CompactionSession session;
    Events events;
    const auto outcome = history_compact(agent, session, session_provider, COMPACT_INSTRUCTION, COMPACT_KEEP_BUDGET,
                                         nullptr, nullptr, events);
    ASSERT_TRUE(outcome.has_value()) << outcome.error();
    const auto bodies = compactor_host.bodies();
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_NE(bodies[0].find("\"model\":\"small\""), std::string::npos) << bodies[0];
    EXPECT_NE(bodies[0].find("Recorded tool call read (call_1)"), std::string::npos) << bodies[0];
    EXPECT_TRUE(session_host.bodies().empty());

    // A hook without a runner is a compactor error; the session model still summarises.
    LoopHost fallback_host({{200, test::chat_answer({"no"})}});
    ProviderConnection fallback_connection = compact_connection(fallback_host);
    ConnectionSideProvider fallback_provider(fallback_connection);
    AgentState lone = session_agent();
    // The name can be read, but there is nothing to run it with. That becomes the compactor's part
    // of the error, and the session model is still asked.
    lone.compactor = CompactorHook{"small", nullptr};
    const auto failed = history_compact(lone, session, fallback_provider, COMPACT_INSTRUCTION, COMPACT_KEEP_BUDGET,
                                        nullptr, nullptr, events);
    EXPECT_EQ(failed, std::unexpected(std::string(
                          "compactor: the compactor's provider is not available yet; session model: summary is incomplete")));
}

TEST(CompactRun, RaisedStopFlagEndsBeforeAnyRequest)
{
    LoopHost host({{200, summary_answer()}});
    ProviderConnection connection = compact_connection(host);
    ConnectionSideProvider provider(connection);
    AgentState agent = session_agent();
    // Raised before the run, so the flag must be looked at ahead of the first attempt and not only
    // between two models.
    agent.stop->store(true);
    CompactionSession session;
    Events events;
    const auto outcome =
        history_compact(agent, session, provider, COMPACT_INSTRUCTION, COMPACT_KEEP_BUDGET, nullptr, nullptr, events);
    EXPECT_EQ(outcome, std::unexpected(std::string("it was stopped")));
    // Not even an attempt is announced: a listener hears nothing of a compaction that was stopped
    // before it began.
    EXPECT_TRUE(events.kinds.empty());
    EXPECT_TRUE(host.bodies().empty());
}

} // namespace
} // namespace quarnel::agent
