// A one-shot run's compaction through the agent layer's history compaction: recorded Anthropic
// Messages answers stand in for the session's model and for an installed compactor, and the run's
// note, totals and history are checked after each outcome.
#include <gtest/gtest.h>

#include "session/oneshot_compactor.h"
#include "agent/provider_connection.h"
#include "agent/session_provider.h"

namespace {

using namespace quarnel;
using namespace quarnel::session;

// Runs one-shot compaction against recorded answers and checks what is left in the history, the
// totals and the error text. `answer_of` builds a streamed reply, `recorded_side` puts it behind a
// side provider, and CompactRun ties that provider to a printer and a compactor. Each test passes
// the run state and an agent to `oneshot_compact`. Request counters on the recorded side show
// which model was asked.
class CompactorSink final : public OutputSink {
public:
    void write_all(std::string_view bytes) override { text.append(bytes); }
    void flush() override {}
    std::string text;
};

// The form that is accepted: headed sections and the completion marker on the last line. The
// refusal test sends a plain sentence instead.
const std::string SUMMARY = "## Goal\nShip the parser.\n## Constraints\nNone\n## Decisions\nUse RE2.\n"
                            "## Rejected Approaches\nNone\n## Files and Checks\nsrc/parse.cpp; tests pass\n"
                            "## Unresolved Issues\nNone\n## Next Steps\nWrite docs.\n<!-- compact:complete -->";

// Escapes line breaks, quotes and backslashes, which is enough for the texts used here. Other
// control characters would pass through and make the JSON invalid.
std::string json_text(std::string_view text)
{
    std::string out = "\"";
    for (const char c : text) {
        if (c == '\n')
            out += "\\n";
        else if (c == '"' || c == '\\')
            out += std::string("\\") + c;
        else
            out += c;
    }
    return out + "\"";
}

std::string compactor_event(const std::string& name, const std::string& data)
{
    // The blank line ends the event in a server-sent stream; without it the next event would run
    // into this one.
    return "event: " + name + "\ndata: " + data + "\n\n";
}

// One streamed answer holding `text`, with its usage.
std::string answer_of(std::string_view text, int input, int output)
{
    // Usage arrives in two parts: the input count in message_start, the final output count in
    // message_delta. The early output count of 1 is replaced, not added to, so an answer with 40
    // is expected to total 40 and not 41.
    return compactor_event("message_start", R"({"type":"message_start","message":{"id":"m1","type":"message","role":"assistant",)"
                                  R"("model":"claude-x","content":[],"usage":{"input_tokens":)" +
                                      std::to_string(input) + R"(,"output_tokens":1}}})") +
        compactor_event("content_block_start", R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})") +
        compactor_event("content_block_delta",
              R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":)" + json_text(text) + "}}") +
        compactor_event("content_block_stop", R"({"type":"content_block_stop","index":0})") +
        compactor_event("message_delta", R"({"type":"message_delta","delta":{"stop_reason":"end_turn"},"usage":{"output_tokens":)" +
                                   std::to_string(output) + "}}") +
        compactor_event("message_stop", R"({"type":"message_stop"})");
}

// A side provider over recorded answers, owning its connection.
struct RecordedSide {
    // The order of these members matters: each is built from the one above it, and they are
    // destroyed in reverse.
    agent::RecordedAnswers recorded;
    agent::ProviderConnection connection{recorded};
    agent::ConnectionSideProvider provider{connection};
};

std::shared_ptr<RecordedSide> recorded_side(std::vector<std::string> streams)
{
    auto side = std::make_shared<RecordedSide>();
    side->recorded.state->streams = std::move(streams);
    return side;
}

std::shared_ptr<agent::SideRequestProvider> provider_of(const std::shared_ptr<RecordedSide>& side)
{
    // Shares ownership of the whole side while pointing at its provider, so the recorded answers
    // and the connection live as long as anyone holds the provider.
    return std::shared_ptr<agent::SideRequestProvider>(side, &side->provider);
}

ai::ChatMessage message(ai::Role role, std::string text) { return {role, {ai::TextBlock{std::move(text)}}}; }

agent::AgentState session_agent()
{
    agent::AgentState agent;
    agent.model = "claude-x";
    agent.account_text = "anthropic";
    agent.model_record.name = agent.model;
    agent.model_record.default_output_limit = 8192;
    // Two full exchanges, so a fold shows plainly as four messages becoming one.
    agent.history = {message(ai::Role::User, "parse the config"), message(ai::Role::Assistant, "It is parsed."),
                     message(ai::Role::User, "now document it"), message(ai::Role::Assistant, "Documented.")};
    return agent;
}

// The state points at this object's printer and its error callback captures this object, so a
// CompactRun must not be copied or moved once built. `out` is declared before `printer`, which is
// made over it.
struct CompactRun {
    CompactorSink out;
    std::string err;
    OneshotPrinter printer;
    OneshotRunState state;

    explicit CompactRun(std::shared_ptr<agent::SideRequestProvider> primary) : printer(oneshot_printer_make(out, false, false))
    {
        state.printer = &printer;
        state.errors = [this](std::string_view line) -> Result<void> {
            err += line;
            return {};
        };
        state.compactor = std::make_shared<SessionHistoryCompactor>(OneshotCompactionParts{std::move(primary), {}});
    }
};

TEST(RunsetOneshotCompactor, TheSessionModelSummarisesAndTheRunIsTold)
{
    auto primary = recorded_side({answer_of(SUMMARY, 300, 40)});
    CompactRun run(provider_of(primary));
    agent::AgentState agent = session_agent();
    // The request stands on the agent as well as in the argument, as it would in the middle of a
    // turn.
    agent.pending_compaction = COMPACT_KEEP_NOTHING;

    EXPECT_TRUE(oneshot_compact(run.state, agent, COMPACT_KEEP_NOTHING));
    EXPECT_EQ(primary->recorded.state->requests, 1u);
    // An ASSERT, since the next lines index into the history.
    ASSERT_EQ(agent.history.size(), 1u) << "nothing is kept word for word";
    ASSERT_EQ(agent.history[0].blocks.size(), 1u);
    const auto* summary = std::get_if<ai::TextBlock>(&agent.history[0].blocks[0]);
    ASSERT_TRUE(summary);
    EXPECT_NE(summary->text.find("## Goal\nShip the parser."), std::string::npos) << summary->text;
    EXPECT_EQ(run.err, "quarnel: the model refused mid-turn: the history is folded into a summary alone, and the turn "
                       "goes on\n");
    // The summary request's usage is part of the run's figures.
    EXPECT_EQ(run.state.totals.input, 300u);
    EXPECT_EQ(run.state.totals.output, 40u);
}

TEST(RunsetOneshotCompactor, ASummaryThatIsRefusedLeavesTheHistoryAndClearsTheRequest)
{
    auto primary = recorded_side({answer_of("Sure, here is a summary.", 10, 5)});
    CompactRun run(provider_of(primary));
    agent::AgentState agent = session_agent();
    // A copy taken beforehand, to prove that a failed fold changes no message.
    const std::vector<ai::ChatMessage> before = agent.history;
    // An ordinary value is the percentage of the context in use and appears in the note as `91%
    // full`. COMPACT_KEEP_NOTHING selects the other wording, that the model refused.
    agent.pending_compaction = 91;

    EXPECT_FALSE(oneshot_compact(run.state, agent, 91));
    // The request is cleared on failure too, so it does not stay pending for the rest of the turn.
    EXPECT_FALSE(agent.pending_compaction);
    EXPECT_EQ(agent.history, before);
    // Only the two ends of the note are checked; the reason between them belongs to the summary
    // check.
    EXPECT_TRUE(run.err.starts_with("quarnel: the context was 91% full mid-turn, and the fold failed: ")) << run.err;
    EXPECT_TRUE(run.err.ends_with(" — the history is unchanged, and the turn goes on as it is\n")) << run.err;
    EXPECT_EQ(run.state.totals.input, 10u) << "a refused summary was still paid for";
}

// The summary is recorded and replaces the history, then the rules snapshot cannot be written: the
// run is told of the fold and, on its own line, of the failure.
TEST(RunsetOneshotCompactor, ARulesSnapshotNotRecordedIsToldBesideTheFold)
{
    // Each journal step succeeds except the rules snapshot, so the failure comes after the summary
    // has been recorded. Declared before `run`, the journal outlives the compactor that holds its
    // address.
    struct RulesUnwritable final : agent::SessionJournal {
        Result<void> append_compact_request(const agent::TurnSignature&) override { return {}; }
        Result<void> require_history_loaded() override { return {}; }
        Result<void> sync() override { return {}; }
        Result<void> write_compaction(const agent::CompactionRecord&) override { return {}; }
        Result<void> write_rules_snapshot(const agent::RulesSnapshot&) override
        {
            return std::unexpected(Error::invalid("disk full"));
        }
    } journal;
    auto primary = recorded_side({answer_of(SUMMARY, 300, 40)});
    CompactRun run(provider_of(primary));
    // Replaces the compactor made by CompactRun, which has no journal.
    run.state.compactor =
        std::make_shared<SessionHistoryCompactor>(OneshotCompactionParts{provider_of(primary), {}, &journal, nullptr});
    agent::AgentState agent = session_agent();

    // Still true: the history has been folded, and a lost snapshot does not undo that.
    EXPECT_TRUE(oneshot_compact(run.state, agent, COMPACT_KEEP_NOTHING));
    ASSERT_EQ(agent.history.size(), 1u);
    EXPECT_EQ(run.err, "quarnel: the model refused mid-turn: the history is folded into a summary alone, and the turn "
                       "goes on\nquarnel: the rules snapshot was not recorded: disk full\n");
}

TEST(RunsetOneshotCompactor, AnInstalledCompactorAnswersInsteadOfTheSessionModel)
{
    // The two sides report different usage, 1 and 1 against 200 and 20, so the total of 200 proves
    // that only the cheap answer was counted.
    auto primary = recorded_side({answer_of(SUMMARY, 1, 1)});
    auto cheap = recorded_side({answer_of(SUMMARY, 200, 20)});
    CompactRun run(provider_of(primary));
    agent::AgentState agent = session_agent();
    agent.compactor = agent::CompactorHook{"claude-small@anthropic/cheap", provider_of(cheap)};

    EXPECT_TRUE(oneshot_compact(run.state, agent, COMPACT_KEEP_NOTHING));
    EXPECT_EQ(cheap->recorded.state->requests, 1u);
    EXPECT_EQ(primary->recorded.state->requests, 0u);
    EXPECT_EQ(run.state.totals.input, 200u);

    // Without a name the session's model compacts again.
    agent.compactor.reset();
    // The first fold left a single message, so the history is filled again to give the second one
    // something to fold.
    agent.history = session_agent().history;
    EXPECT_TRUE(oneshot_compact(run.state, agent, COMPACT_KEEP_NOTHING));
    // One recorded answer is enough for the primary side, because the first fold did not use it.
    EXPECT_EQ(primary->recorded.state->requests, 1u);
    EXPECT_EQ(cheap->recorded.state->requests, 1u);
}

} // namespace
