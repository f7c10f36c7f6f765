// The one-shot run's hooks: compaction, usage, limit, event and goal hooks, and the compactor
// installed into the agent.
#include <gtest/gtest.h>

#include "session/oneshot_hooks.h"
#include "session/oneshot/turn_report.h"
#include "agent/progress.h"
#include "agent/turn_event.h"
#include "agent/session_provider.h"

namespace {

using namespace quarnel;
using namespace quarnel::session;

// Appends every write to one string, so a test compares the whole output of a run however many
// writes it was split into; flush has nothing to push on.
class HooksSink final : public OutputSink {
public:
    void write_all(std::string_view bytes) override { text.append(bytes); }
    void flush() override {}
    std::string text;
};

// A run over captured stdout and stderr.
struct Fixture {
    // The two sinks are declared ahead of the printer because members are built in declaration
    // order and the printer is made over them.
    HooksSink out;
    HooksSink notes; // text mode's stderr side of the printer
    // Collects the lines handed to run.errors. It is separate from notes, so a test can tell which
    // of the two routes a text took: compaction outcomes in text mode arrive here, goal lines
    // arrive in notes.
    std::string err;
    OneshotPrinter printer;
    OneshotRunState run;

    explicit Fixture(bool json) : printer(oneshot_printer_make(out, json, false, &notes))
    {
        // The run points at this object's own printer and the lambda below captures this, so a
        // fixture has to stay where it was built; a copy would still refer to the first one.
        run.printer = &printer;
        run.errors = [this](std::string_view line) -> Result<void> {
            // Adds no newline of its own: the line ends seen in the expected texts come from the
            // code under test.
            err += line;
            return {};
        };
    }
};

agent::TurnEvent step_end(ai::Usage usage) { return agent::TurnEvent::step_end(usage, ai::STOP_REASON_NONE); }

// The report of one finished summary request, as the compaction's requests send it.
agent::TurnEvent summary_report(const agent::TurnReport& report)
{
    // The payload holds only a pointer, so the report must outlive the event. Callers pass a named
    // report, never a temporary.
    return {agent::TurnEventKind::SummaryReport, agent::SummaryReportPayload{&report}};
}

// A missing cost is kept apart from a cost of zero, which the summing test relies on.
agent::TurnReport report_of(uint64_t input, uint64_t output, std::optional<uint64_t> cost = std::nullopt)
{
    agent::TurnReport report;
    report.input = input;
    report.output = output;
    report.cost = cost;
    return report;
}

// Answers compactions from a script and reports one summary request for each.
class ScriptedCompactor final : public HistoryCompactor {
public:
    // Used up from the front, one for each call. front() on an empty vector is undefined, so a
    // test must supply at least as many answers as it asks for compactions.
    std::vector<agent::FoldResult> answers;
    std::vector<std::pair<std::string, uint64_t>> asked; // instruction and keep cap
    // Whether the agent still had a pending request on entry to each call, in the order of asked.
    std::vector<bool> pending_when_asked;

    agent::FoldResult compact(agent::AgentState& agent, std::string_view instruction, uint64_t keep_cap,
                              const std::function<void(const agent::TurnEvent&)>& usage) override
    {
        asked.emplace_back(std::string(instruction), keep_cap);
        pending_when_asked.push_back(agent.pending_compaction.has_value());
        // Lives only until this call returns, so the usage callback has to read it at once and may
        // not keep the event. It is sent before the answer is known, so a failed fold reports
        // usage too.
        const agent::TurnReport report = report_of(1000, 200);
        usage(summary_report(report));
        // An exchange's step end is no compaction usage: the event hook counts those.
        usage(step_end(ai::Usage{.input = 7}));
        agent::FoldResult answer = answers.front();
        answers.erase(answers.begin());
        return answer;
    }
};

TEST(RunsetOneshotCompact, AsksWithTheInstructionAndCapAndClearsAFailedRequest)
{
    Fixture f(false);
    auto compactor = std::make_shared<ScriptedCompactor>();
    // The first number covers the summary as well as the messages kept: 4 is told as the last 3
    // messages, and 1 in the next test as a summary alone. The flag adds the remark about a
    // trimmed copy.
    compactor->answers = {std::unexpected(std::string("the provider said no\n  twice ")),
                          agent::FoldSuccess{4, true}};
    f.run.compactor = compactor;
    agent::AgentState agent;

    // Leaves stdout in the middle of a line, so the outcome has to end that line first.
    oneshot_write_text(f.printer, "half a line");
    agent.pending_compaction = 7;
    EXPECT_FALSE(oneshot_compact(f.run, agent, 7));
    EXPECT_FALSE(agent.pending_compaction) << "a compaction without a summary is not asked for again";

    // This value takes the place of a percentage: it selects the wording for a refusal by the
    // model and a keep cap of 0, where the 7 above gave a cap of 163840.
    agent.pending_compaction = COMPACT_KEEP_NOTHING;
    EXPECT_TRUE(oneshot_compact(f.run, agent, COMPACT_KEEP_NOTHING));
    EXPECT_TRUE(agent.pending_compaction) << "the loop clears a served request itself";

    ASSERT_EQ(compactor->asked.size(), 2u);
    EXPECT_EQ(compactor->asked[0], std::make_pair(std::string(agent::COMPACT_INSTRUCTION), uint64_t{163840}));
    EXPECT_EQ(compactor->asked[1].second, 0u);
    // Pins the length of the instruction, so a change to its wording has to be made here on
    // purpose.
    EXPECT_EQ(agent::COMPACT_INSTRUCTION.size(), 972u);
    // The current output line is ended before the outcome is told on stderr.
    EXPECT_EQ(f.out.text, "half a line\n");
    // The provider's text held a line break, a run of blanks and a trailing blank; they come out
    // as single spaces with none at the end, which keeps the outcome on one line.
    EXPECT_EQ(f.err, "quarnel: the context was 7% full mid-turn, and the fold failed: the provider said no twice — "
                     "the history is unchanged, and the turn goes on as it is\n"
                     "quarnel: the model refused mid-turn: the history is folded into a summary, the last 3 messages "
                     "stay word for word, and the turn goes on (summarised over a trimmed copy: the history did not "
                     "fit)\n");
    // The summary requests' usage went into the run totals; the step ends did not.
    EXPECT_EQ(f.run.totals.input, 2000u);
    EXPECT_EQ(f.run.totals.output, 400u);
}

TEST(RunsetOneshotCompact, TwoCompactionsInARunTheSecondStartsWithNoPendingRequest)
{
    // The run loop clears the pending request from the second compaction on; a compaction that
    // failed has cleared it itself.
    Fixture f(false);
    auto compactor = std::make_shared<ScriptedCompactor>();
    compactor->answers = {std::unexpected(std::string("no")), agent::FoldSuccess{1, false}};
    f.run.compactor = compactor;
    agent::AgentState agent;
    agent.pending_compaction = 90;
    EXPECT_FALSE(oneshot_compact(f.run, agent, 90));
    // The percentage comes from the argument: nothing is pending by now, yet the outcome below
    // says 95%.
    EXPECT_TRUE(oneshot_compact(f.run, agent, 95));
    EXPECT_EQ(compactor->pending_when_asked, (std::vector<bool>{true, false}));
    // Only the end is compared, since the first compaction's failure line comes before it in the
    // same string.
    EXPECT_TRUE(f.err.ends_with(
        "quarnel: the context was 95% full mid-turn: the history is folded into a summary alone, and the turn goes "
        "on\n"))
        << f.err;
}

// No compactor is set, which is handled like a failed fold: false comes back, the request is
// cleared and the history is reported unchanged. In JSON mode the outcome is a note object on
// stdout and the error route stays empty.
TEST(RunsetOneshotCompact, WithoutACompactionServiceTheRunIsToldAndGoesOn)
{
    Fixture f(true);
    agent::AgentState agent;
    agent.pending_compaction = 1;
    EXPECT_FALSE(oneshot_compact(f.run, agent, 1));
    EXPECT_FALSE(agent.pending_compaction);
    EXPECT_EQ(f.out.text, "{\"type\":\"note\",\"text\":\"the context was 1% full mid-turn, and the fold failed: "
                          "history compaction: not available yet — the history is unchanged, and the turn goes on as "
                          "it is\"}\n");
    EXPECT_EQ(f.err, "");
}

TEST(RunsetOneshotNotes, UnsafeTextIsSanitizedAndPlainTextIsKept)
{
    Fixture f(false);
    oneshot_note_print(f.printer, f.run.errors, "plain note");
    oneshot_note_print(f.printer, f.run.errors, "bad \x1b[31mred");
    // The first note with its newline takes 20 characters and the next prefix 8, so these 28 also
    // show that the second note starts on a line of its own.
    EXPECT_EQ(f.err.substr(0, 28), "quarnel: plain note\nquarnel:");
    // What replaces the escape sequence is left open: only the escape byte must be gone and the
    // readable end must remain.
    EXPECT_EQ(f.err.find('\x1b'), std::string::npos) << f.err;
    EXPECT_NE(f.err.find("red\n"), std::string::npos) << f.err;
}

TEST(RunsetOneshotUsage, SummaryReportsAreSummedWithSaturationAndOtherEventsIgnored)
{
    const uint64_t max = UINT64_MAX;
    Fixture f(true);
    // Adding 5 to this input would wrap round to 3 in 64 bits; the sum has to stop at the maximum
    // instead.
    const agent::TurnReport big = report_of(max - 1, 5, 10);
    const agent::TurnReport more = report_of(5, 6);
    oneshot_usage_hook(f.run, summary_report(big));
    oneshot_usage_hook(f.run, summary_report(more));
    oneshot_usage_hook(f.run, step_end(ai::Usage{.input = 9, .output = 9}));
    oneshot_usage_hook(f.run, agent::TurnEvent::text("no usage here"));
    oneshot_usage_hook(f.run, agent::TurnEvent::status("nor here"));
    EXPECT_EQ(f.run.totals.input, max) << "a sum that overflows stays at the largest value";
    EXPECT_EQ(f.run.totals.output, 11u);
    EXPECT_EQ(f.run.totals.cost, std::optional<uint64_t>(10)) << "an amount on one side passes through";
    // One signature line per summary report, none for the others.
    size_t lines = 0;
    for (size_t at = f.out.text.find("{\"type\":\"signature\""); at != std::string::npos;
         at = f.out.text.find("{\"type\":\"signature\"", at + 1))
        ++lines;
    EXPECT_EQ(lines, 2u) << f.out.text;

    // In text mode a summary report puts nothing on stdout, but its usage still reaches the
    // totals.
    Fixture text(false);
    const agent::TurnReport one = report_of(1, 0);
    oneshot_usage_hook(text.run, summary_report(one));
    EXPECT_EQ(text.out.text, "");
    EXPECT_EQ(text.run.totals.input, 1u);
}

class RecordingSession final : public OneshotSession {
public:
    // One log for all the recorded calls, so their order and number can be read from it.
    std::vector<std::string> calls;
    std::string label = "openai";
    void record_event(const agent::TurnEvent& event) override
    {
        calls.push_back("journal " + std::to_string(static_cast<uint32_t>(event.kind)));
    }
    std::string account_label() override { return label; }
    void set_account_label(std::string value) override
    {
        // Logged before the move, which leaves value with unspecified content.
        calls.push_back("label " + value);
        label = std::move(value);
    }
    void set_model(std::string model, uint8_t kind) override
    {
        calls.push_back("model " + model + " " + std::to_string(kind));
    }
};

TEST(RunsetOneshotEvents, TotalsJournalThenPrinterWhoseAnswerComesBack)
{
    Fixture f(false);
    auto session = std::make_shared<RecordingSession>();
    f.run.session = session;
    std::vector<std::string> order;
    // Stands in for the run's output and notes the state it finds. The second event reads totals
    // 4, journal 2: both already include the event being printed.
    f.run.output = [&](OneshotPrinter& printer, const agent::TurnEvent& event) {
        order.push_back("print, totals " + std::to_string(f.run.totals.output) + ", journal " +
                        std::to_string(session->calls.size()));
        oneshot_output_print(printer, event);
        // Answers false for a status event alone, which shows that the hook passes on this answer
        // and not one of its own.
        return event.kind != agent::TurnEventKind::Status;
    };
    EXPECT_TRUE(oneshot_event_hook(f.run, agent::TurnEvent::text("Hello")));
    EXPECT_TRUE(oneshot_event_hook(f.run, step_end(ai::Usage{.output = 4})));
    EXPECT_FALSE(oneshot_event_hook(f.run, agent::TurnEvent::status("stop")));
    EXPECT_EQ(order, (std::vector<std::string>{"print, totals 0, journal 1", "print, totals 4, journal 2",
                                               "print, totals 4, journal 3"}));
    EXPECT_EQ(f.out.text, "Hello");
    EXPECT_EQ(f.run.totals.output, 4u);

    // Without a session record nothing is journalled and the printer still runs.
    Fixture bare(true);
    EXPECT_TRUE(oneshot_event_hook(bare.run, agent::TurnEvent::text("Hi")));
    EXPECT_EQ(bare.out.text, "{\"type\":\"text\",\"text\":\"Hi\"}\n");
}

// The turn's own counters: each finished exchange is one request and the newest one's usage is
// kept; each tool that starts counts one call of its name, rows in order of first use. A nested
// event (a subagent's) and other kinds count nothing.
TEST(RunsetOneshotEvents, RequestsCallsAndTheNewestRequestAreCounted)
{
    Fixture f(true);
    const auto tool_start = [](std::string name) {
        return agent::ProgressEvent{agent::ProgressToolStart{"id", std::move(name), "{}"}};
    };
    // The progress events are named because the payload built below stores a pointer to them,
    // which must stay valid during the hook call.
    const agent::ProgressEvent read = tool_start("read");
    const agent::ProgressEvent bash = tool_start("bash");
    const agent::ProgressEvent nested{agent::ProgressNested{}};
    const auto progress = [](const agent::ProgressEvent& event) {
        return agent::TurnEvent{agent::TurnEventKind::ToolProgress, agent::ToolProgressPayload{&event}};
    };
    EXPECT_TRUE(oneshot_event_hook(f.run, step_end(ai::Usage{.input = 100, .cache_read = 20})));
    EXPECT_TRUE(oneshot_event_hook(f.run, progress(read)));
    EXPECT_TRUE(oneshot_event_hook(f.run, progress(bash)));
    EXPECT_TRUE(oneshot_event_hook(f.run, progress(read)));
    EXPECT_TRUE(oneshot_event_hook(f.run, progress(nested)));
    EXPECT_TRUE(oneshot_event_hook(f.run, agent::TurnEvent::text("done")));
    EXPECT_TRUE(oneshot_event_hook(f.run, step_end(ai::Usage{.input = 300, .cache_read = 250})));
    EXPECT_EQ(f.run.counts.requests, 2u);
    // The second read raises the existing row to 2 and adds no row, and the nested event leaves no
    // trace.
    EXPECT_EQ(f.run.counts.calls, (std::vector<std::pair<std::string, uint64_t>>{{"read", 2}, {"bash", 1}}));
    ASSERT_TRUE(f.run.last_request);
    EXPECT_EQ(f.run.last_request->input, 300u);
    EXPECT_EQ(f.run.last_request->cache_read, 250u);
    // The signature reads them: the cache share is that of the newest request alone.
    const agent::TurnSignature signature =
        turn_signature_build(1500, "m@acct", f.run.totals, 0, std::nullopt, f.run.counts, f.run.last_request);
    // The 400 tokens are the inputs 100 and 300. The cache share is 250 of 300, or 83%; taken over
    // both requests it would be 270 of 400, about 67%.
    EXPECT_EQ(agent::turn_signature_format(signature), "m@acct \u00b7 1.5s \u00b7 400 tok \u00b7 cache 83%");
    EXPECT_EQ(signature.requests, 2u);
    EXPECT_EQ(signature.calls, f.run.counts.calls);
}

TEST(RunsetOneshotGoal, ResumedRequestAndStatusEvents)
{
    Fixture f(true);
    agent::GoalRequest request;
    request.text = "tests pass";
    request.turns = 5;
    oneshot_goal_event(f.run, OneshotGoal{request, "goal resumed"});
    // In JSON the fields come from the status itself; the sentence passed beside it is not
    // printed.
    oneshot_goal_event(f.run, OneshotGoal{agent::GoalRunStatus{agent::GoalRunState::Met, 3, 1200, 0, ""}, "goal met"});
    EXPECT_EQ(f.out.text, "{\"type\":\"goal\",\"state\":\"resumed\",\"text\":\"tests pass\",\"turns\":5,\"minutes\":0,"
                          "\"dollars\":\"unpriced\"}\n"
                          "{\"type\":\"goal\",\"state\":\"met\",\"turn\":3,\"ran_ms\":1200,\"queued_ms\":0}\n");

    Fixture text(false);
    oneshot_write_text(text.printer, "working");
    // Text mode is the reverse: the sentence is printed, on the notes sink, after the open stdout
    // line has been ended.
    oneshot_goal_event(text.run, OneshotGoal{agent::GoalRunStatus{}, "goal pursued: turn 1"});
    EXPECT_EQ(text.out.text, "working\n");
    EXPECT_EQ(text.notes.text, "\u00b7 goal pursued: turn 1\n");
}

} // namespace
