// What the one-shot run's listener shows of each event, in text and JSON mode, and what it counts.
#include "session/oneshot/event_sink.h"
#include "agent/progress.h"
#include "agent/tool_call_summary.h"
#include "agent/turn_event.h"

#include <gtest/gtest.h>

namespace quarnel::session {
namespace {

// Stands in for stdout or stderr and keeps the bytes in memory. Comparing flushed with text.size()
// tells whether anything written is still waiting for a flush.
class SinkCapture final : public OutputSink {
public:
    void write_all(std::string_view bytes) override { text.append(bytes); }
    // Records a position, not a count: a flush covers whatever was written before it, so flushed
    // equals text.size() until the next write.
    void flush() override { flushed = text.size(); }
    std::string text;
    size_t flushed = 0; // how much of the text a flush had let out
};

// A failed call's done event as the tool batch reports it.
agent::ProgressEvent sink_test_done(std::string name, bool is_error, std::optional<std::string> reason)
{
    // The id and the fourth value are the same in each event made here, so rows differ in name,
    // error flag and reason alone. The output stays unset; a test that needs one sets it
    // afterwards.
    return agent::ProgressToolDone{std::string("call_1"), std::move(name), is_error, 10, std::nullopt, false,
                                   std::move(reason)};
}

// A Lean verdict with its counts as the checker reports them.
agent::TurnEvent sink_test_lean(std::string summary, uint32_t ok, uint32_t sorry, uint32_t custom_axiom, uint32_t fail)
{
    agent::LeanCheckRecord record;
    // Copied, not moved, because the same string is moved into the payload in the return statement
    // below.
    record.summary = summary;
    record.ok = ok;
    record.sorry = sorry;
    record.custom_axiom = custom_axiom;
    record.fail = fail;
    return {agent::TurnEventKind::LeanVerdict, agent::LeanVerdictPayload{std::move(summary), std::move(record)}};
}

// The payload takes the address of the caller's event, so that event must outlive the returned
// TurnEvent. The tests pass named locals for this reason; a TurnEvent kept from a temporary would
// point at a dead object.
agent::TurnEvent sink_test_progress(const agent::ProgressEvent& event)
{
    return {agent::TurnEventKind::ToolProgress, agent::ToolProgressPayload{&event}};
}

// Each row gives one event to a new printer and names the exact bytes expected on both streams, so
// an empty string is a check that nothing was written there. Without verbose a Lean verdict is
// shown when its sorry, custom_axiom or fail count is above zero: counts of 1, 1, 0, 0 print the
// summary, 2, 0, 0, 0 print nothing.
TEST(OneshotEventSink, WhatEachEventShows)
{
    struct Case {
        std::string name;
        agent::TurnEvent event;
        bool json;
        bool verbose;
        std::string out;
        std::string err;
    };
    // The status rows differ in their text alone, since each is made by TurnEvent::status. In text
    // mode that text decides: a claude notice with version numbers is shown without verbose, one
    // starting with [agy] needs verbose, and another is hidden even with it.
    const Case cases[] = {
        {"answer text", agent::TurnEvent::text("Hello"), false, false, "Hello", ""},
        {"answer text, json", agent::TurnEvent::text("Hello"), true, false, "{\"type\":\"text\",\"text\":\"Hello\"}\n", ""},
        {"thinking is not shown in text mode", agent::TurnEvent::thinking("hmm"), false, true, "", ""},
        {"claude's version notice always", agent::TurnEvent::status("claude 2.1.3 \u2192 2.1.4 installed"), false,
         false, "", "quarnel: claude 2.1.3 \u2192 2.1.4 installed\n"},
        {"a claude notice without a version is no version notice", agent::TurnEvent::status("claude said hi"), false,
         false, "", ""},
        {"an agy notice without verbose", agent::TurnEvent::status("[agy] reading"), false, false, "", ""},
        {"an agy notice with verbose", agent::TurnEvent::status("[agy] reading"), false, true, "",
         "quarnel: [agy] reading\n"},
        {"other harness notices stay hidden", agent::TurnEvent::status("asking again"), false, true, "", ""},
        {"a harness notice, json", agent::TurnEvent::status("asking again"), true, false,
         "{\"type\":\"harness\",\"text\":\"asking again\"}\n", ""},
        {"a Lean verdict with verbose",
         agent::TurnEvent{agent::TurnEventKind::LeanVerdict, agent::LeanVerdictPayload{"lean: 2 proved"}}, false, true,
         "", "\u00b7 lean: 2 proved\n"},
        {"a Lean verdict without counts, without verbose",
         agent::TurnEvent{agent::TurnEventKind::LeanVerdict, agent::LeanVerdictPayload{"lean: 2 proved"}}, false, false,
         "", ""},
        {"a clean Lean verdict without verbose", sink_test_lean("lean4: ok (2 verified)", 2, 0, 0, 0), false, false, "",
         ""},
        {"a failed Lean proof without verbose", sink_test_lean("lean4: FAILED", 1, 0, 0, 1), false, false, "",
         "\u00b7 lean4: FAILED\n"},
        {"only the summary's first line", sink_test_lean("lean4: FAILED\n[fail] theorem bad", 0, 0, 0, 1), false, true,
         "", "\u00b7 lean4: FAILED\n"},
        {"a Lean proof with a sorry without verbose", sink_test_lean("lean4: FAILED", 1, 1, 0, 0), false, false, "",
         "\u00b7 lean4: FAILED\n"},
        {"a Lean proof with an axiom of its own without verbose", sink_test_lean("lean4: FAILED", 0, 0, 1, 0), false,
         false, "", "\u00b7 lean4: FAILED\n"},
        {"a step end shows nothing in text mode", agent::TurnEvent::step_end({.input = 3, .output = 4}, 0), false, true,
         "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // New sinks and a new printer for each row, because a printer remembers whether a line is
        // open and would carry that into the next row.
        SinkCapture out;
        SinkCapture err;
        // The JSON flag is given twice, here and to oneshot_event_render below, with the same
        // value both times.
        OneshotPrinter printer = oneshot_printer_make(out, c.json, false, &err);
        oneshot_event_render(printer, c.event, c.verbose, c.json);
        EXPECT_EQ(out.text, c.out);
        EXPECT_EQ(err.text, c.err);
    }
}

// A refusal of the permission pass is said on stderr whatever the verbose flag; other failures
// only with it, as notes; successes never.
TEST(OneshotEventSink, RefusedCallsAreShownOnStderr)
{
    // This event and the exited one below share the tool name and the error flag, so the refusal
    // can be told from an ordinary failure only by its reason or the missing output.
    const agent::ProgressEvent refused = sink_test_done("bash", true, "not allowed: ask mode, and there is nobody to ask");
    const agent::ProgressEvent failed = sink_test_done("read", true, "notes.txt: there is no such file");
    const agent::ProgressEvent fine = sink_test_done("bash", false, std::nullopt);
    const agent::ProgressEvent escape = sink_test_done("bash", true, "not allowed: rm \x1b[31m");
    // Not const, because the output is filled in on the next line. That output already ends with
    // the reason, and the verbose row expects it once: the output is printed in place of the
    // reason, not after it.
    agent::ProgressEvent exited = sink_test_done("bash", true, "exit code 3");
    std::get<agent::ProgressToolDone>(exited.value).output = "line one\nline two\n\nexit code 3";
    struct Case {
        std::string name;
        const agent::ProgressEvent* event;
        bool verbose;
        std::string err;
    };
    const Case cases[] = {
        {"refused", &refused, false, "quarnel: bash: not allowed: ask mode, and there is nobody to ask\n"},
        {"refused, verbose", &refused, true, "quarnel: bash: not allowed: ask mode, and there is nobody to ask\n"},
        {"failed", &failed, false, ""},
        {"failed, verbose", &failed, true, "\u00b7 read: notes.txt: there is no such file\n"},
        {"succeeded", &fine, true, ""},
        {"failed with output", &exited, false, ""},
        {"failed with output, verbose: the whole result", &exited, true,
         "\u00b7 bash: line one\nline two\n\nexit code 3\n"},
    };
    // The refused row and its verbose twin expect the same bytes, so the flag must not add a
    // second line in the note style for a call already reported.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SinkCapture out;
        SinkCapture err;
        OneshotPrinter printer = oneshot_printer_make(out, false, false, &err);
        oneshot_event_render(printer, sink_test_progress(*c.event), c.verbose, false);
        // In text mode stdout carries the answer alone, so a tool result must leave it empty in
        // each row, shown or not.
        EXPECT_EQ(out.text, "");
        EXPECT_EQ(err.text, c.err);
    }
    // The reason is made safe for the terminal.
    SinkCapture out;
    SinkCapture err;
    OneshotPrinter printer = oneshot_printer_make(out, false, false, &err);
    oneshot_event_render(printer, sink_test_progress(escape), false, false);
    // Looks for the raw escape byte only and leaves the form of its replacement open; the next
    // check makes sure that the words before it survive.
    EXPECT_EQ(err.text.find('\x1b'), std::string::npos) << err.text;
    EXPECT_TRUE(err.text.starts_with("quarnel: bash: not allowed: rm ")) << err.text;
}

// The messages of one answer (text, a tool call, more text) are lines of their own, and each line
// leaves the program as it ends.
TEST(OneshotEventSink, EachMessageOfTheAnswerStartsALineAndLinesAreFlushed)
{
    // A successful call, which prints nothing in text mode. It serves here as the event that comes
    // between two messages of the answer.
    const agent::ProgressEvent done = sink_test_done("bash", false, std::nullopt);
    SinkCapture out;
    SinkCapture err;
    OneshotPrinter printer = oneshot_printer_make(out, false, false, &err);
    // Two pieces of one message: they must join without a line break, as no message starts between
    // them.
    oneshot_event_render(printer, agent::TurnEvent::text("Let me "), false, false);
    oneshot_event_render(printer, agent::TurnEvent::text("look."), false, false);
    oneshot_event_render(printer, agent::TurnEvent::step_end({.input = 1, .output = 1}, 1), false, false);
    oneshot_event_render(printer, sink_test_progress(done), false, false);
    // The line is still open after the step end and the tool call. Its line feed is put in when
    // text of the next message arrives, so an answer with nothing after it gets no early line end.
    EXPECT_EQ(out.text, "Let me look.");
    oneshot_event_render(printer, agent::TurnEvent::message_started(), false, false);
    // One piece that ends a line and opens another. The flush comes after the whole piece is
    // written, so the open tail \"All \" goes out with the finished line, which is why flushed is
    // compared with the full size.
    oneshot_event_render(printer, agent::TurnEvent::text("Fixed it.\nAll "), false, false);
    EXPECT_EQ(out.text, "Let me look.\nFixed it.\nAll ");
    EXPECT_EQ(out.flushed, out.text.size()); // the line that ended went out at once
    oneshot_event_render(printer, agent::TurnEvent::text("green."), false, false);
    // Ends the open line after \"green.\" and leaves the printer usable: the events below go on
    // with the same one.
    oneshot_finish_line(printer);
    EXPECT_EQ(out.text, "Let me look.\nFixed it.\nAll green.\n");
    // A message that begins after a finished line adds no empty line.
    oneshot_event_render(printer, sink_test_progress(done), false, false);
    oneshot_event_render(printer, agent::TurnEvent::text("More"), false, false);
    EXPECT_EQ(out.text, "Let me look.\nFixed it.\nAll green.\nMore");
    // The continuation of an answer cut at its output limit goes on where it stopped.
    oneshot_event_render(printer, agent::TurnEvent::step_end({.input = 1, .output = 1}, 3), false, false);
    // This step end, message start and text are the same three events as in the next block, apart
    // from the second argument of step_end. With 3 the text joins the open line and gives \"More
    // to come.\"; with 0 it starts a new one.
    oneshot_event_render(printer, agent::TurnEvent::message_started(), false, false);
    oneshot_event_render(printer, agent::TurnEvent::text(" to come."), false, false);
    EXPECT_EQ(out.text, "Let me look.\nFixed it.\nAll green.\nMore to come.");
    // An answer that ended, and the model's next one after a note of the program's: two lines.
    oneshot_event_render(printer, agent::TurnEvent::step_end({.input = 1, .output = 1}, 0), false, false);
    oneshot_event_render(printer, agent::TurnEvent::message_started(), false, false);
    oneshot_event_render(printer, agent::TurnEvent::text("Again."), false, false);
    EXPECT_EQ(out.text, "Let me look.\nFixed it.\nAll green.\nMore to come.\nAgain.");
}

// Every JSON line is flushed as it is written.
TEST(OneshotEventSink, JsonLinesAreFlushedOneByOne)
{
    // The same successful call that is silent in text mode must give a line here, since the loop
    // expects the output to grow for each event.
    const agent::ProgressEvent done = sink_test_done("bash", false, std::nullopt);
    SinkCapture out;
    // One sink takes both streams, so bytes sent to either count in the size and flush checks.
    OneshotPrinter printer = oneshot_printer_make(out, true, false, &out);
    const agent::TurnEvent events[] = {agent::TurnEvent::text("Hi"), sink_test_progress(done),
                                       agent::TurnEvent::step_end({.input = 1, .output = 1}, 0)};
    for (const agent::TurnEvent& event : events) {
        // The size before the event guards the flush check: for an event that wrote nothing,
        // flushed would still equal the old size and the check would pass for no reason.
        const size_t before = out.text.size();
        oneshot_event_render(printer, event, false, true);
        EXPECT_GT(out.text.size(), before);
        EXPECT_EQ(out.flushed, out.text.size());
    }
    oneshot_write_note_event(printer, "a note");
    EXPECT_EQ(out.flushed, out.text.size());
}

// The input total stops at the largest value: 10 + UINT64_MAX stays UINT64_MAX, where plain
// unsigned addition would wrap to 9. The outputs add up to 2 + 3 = 5, and the second step has no
// cost, so the cost stays 5.
TEST(OneshotEventSink, StepEndsAddToTheTotalsWithSaturation)
{
    SinkCapture out;
    OneshotPrinter printer = oneshot_printer_make(out, false, false, &out);
    OneshotRunState run;
    // The run holds a plain pointer to the printer, and the listener works on the run, so both are
    // declared before the listener and outlive it.
    run.printer = &printer;
    const std::unique_ptr<OneshotTurnListener> sink = oneshot_event_sink(run, false);
    sink->on_event(agent::TurnEvent::step_end({.input = 10, .output = 2, .cost = 5}, 0));
    sink->on_event(agent::TurnEvent::step_end({.input = UINT64_MAX, .output = 3}, 0));
    // The same listener prints and counts: the text reaches the sink, while the two step ends
    // before it print nothing and change the totals only.
    sink->on_event(agent::TurnEvent::text("x"));
    EXPECT_EQ(run.totals.input, UINT64_MAX);
    EXPECT_EQ(run.totals.output, 5u);
    EXPECT_EQ(run.totals.cost, 5u);
    EXPECT_EQ(out.text, "x");
}

// Gives a reason to refuse when the query contains the marker sk-secret, and nothing otherwise. It
// is reached through the function pointer in the services installed by the test below.
std::optional<std::string> sink_test_web_refusal(std::string_view query)
{
    if (query.find("sk-secret") != std::string_view::npos)
        return std::string("web: refusing a query or URL containing credentials");
    return std::nullopt;
}

// A web call whose arguments hold a credential is never printed with them: nothing of it under
// --json, a note naming only the tool in text mode, verbose or not.
TEST(OneshotEventSink, WebCallsHoldingACredentialAreNotPrinted)
{
    // Static storage keeps the table alive after the test returns, so installing it cannot leave
    // an address of a dead local behind.
    static const agent::ToolSummaryServices services{.web_refusal = &sink_test_web_refusal};
    agent::tool_summary_services_install(services);
    const agent::ProgressEvent leaking =
        agent::ProgressToolStart{std::string("c1"), std::string("web_search"), std::string(R"({"query":"sk-secret-1"})")};
    // The same call wrapped as a subagent's, to show that the check looks inside the nesting. In
    // text mode its note is indented by two more spaces.
    const agent::ProgressEvent nested_leaking = agent::ProgressNested{std::string("t1"), leaking};
    const agent::ProgressEvent plain =
        agent::ProgressToolStart{std::string("c2"), std::string("web_search"), std::string(R"({"query":"weather"})")};
    struct Case {
        std::string name;
        const agent::ProgressEvent* event;
        bool json;
        bool verbose;
        std::string out;
        std::string err;
    };
    // The plain call is the counterpart of the leaking one: same tool, no marker. It shows that
    // JSON mode prints the arguments of a web call as an object, and that text mode without
    // verbose prints no start of a call unless it had to redact it.
    const Case cases[] = {
        {"json", &leaking, true, false, "", ""},
        {"json, a subagent's", &nested_leaking, true, false, "", ""},
        {"json, no credential", &plain, true, false,
         "{\"type\":\"tool_start\",\"id\":\"c2\",\"name\":\"web_search\",\"args\":{\"query\":\"weather\"}}\n", ""},
        {"text", &leaking, false, false, "", "\u00b7 web_search: credential-containing arguments redacted\n"},
        {"text, verbose", &leaking, false, true, "", "\u00b7 web_search: credential-containing arguments redacted\n"},
        {"text, a subagent's", &nested_leaking, false, false, "",
         "\u00b7   web_search: credential-containing arguments redacted\n"},
        {"text, no credential", &plain, false, false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SinkCapture out;
        SinkCapture err;
        OneshotPrinter printer = oneshot_printer_make(out, c.json, false, &err);
        oneshot_event_render(printer, sink_test_progress(*c.event), c.verbose, c.json);
        EXPECT_EQ(out.text, c.out);
        EXPECT_EQ(err.text, c.err);
        // Checked apart from the exact bytes, so that a changed expectation in the table cannot
        // let the marker through unnoticed.
        EXPECT_EQ(out.text.find("sk-secret"), std::string::npos);
        EXPECT_EQ(err.text.find("sk-secret"), std::string::npos);
    }
    // The services are shared by the whole program, so an empty set replaces them for the tests
    // that run later. The loop above uses EXPECT and not ASSERT, which would return on failure and
    // skip this reset.
    static const agent::ToolSummaryServices none{};
    agent::tool_summary_services_install(none);
}

// Calls and nested steps add to one sum. Input is 10 + 12 + 1 = 23, output is 2 + 5 + 1 = 8, and
// cost is 7 for the call, 4 for the child's step and 2 for the child's call, 13 in all.
TEST(OneshotEventSink, CallPricesAndSubagentsAddToTheTotals)
{
    const agent::ProgressEvent priced =
        agent::ProgressToolDone{std::string("call_1"), std::string("web_search"), false, 10, 7, false, std::nullopt};
    // No price, and the flag after it set to true: this event must leave the sum alone and mark it
    // as partial.
    const agent::ProgressEvent unpriced =
        agent::ProgressToolDone{std::string("call_2"), std::string("web_search"), false, 10, std::nullopt, true,
                                std::nullopt};
    const agent::ProgressEvent child_step =
        agent::ProgressNested{std::string("call_3"), agent::ProgressStepEnd{{.input = 12, .output = 5, .cost = 4}, {}}};
    // Two levels of nesting, so the count has to follow the wrappers down and not look at the
    // first one only.
    const agent::ProgressEvent grandchild_step = agent::ProgressNested{
        std::string("call_3"),
        agent::ProgressNested{std::string("call_9"), agent::ProgressStepEnd{{.input = 1, .output = 1}, {}}}};
    const agent::ProgressEvent child_call = agent::ProgressNested{
        std::string("call_3"),
        agent::ProgressToolDone{std::string("c1"), std::string("web_fetch"), false, 3, 2, false, std::nullopt}};
    const agent::ProgressEvent child_text = agent::ProgressNested{std::string("call_3"), agent::ProgressText{"hi"}};

    ai::Usage totals;
    usage_totals_from_event(totals, agent::TurnEvent::step_end({.input = 10, .output = 2}, 0));
    // No cost so far is an empty value, not zero, so a run without prices can be told from one
    // that cost nothing.
    EXPECT_FALSE(totals.cost);
    for (const agent::ProgressEvent* event : {&priced, &child_step, &grandchild_step, &child_call, &child_text})
        usage_totals_from_event(totals, sink_test_progress(*event));
    EXPECT_EQ(totals.input, 23u);
    EXPECT_EQ(totals.output, 8u);
    EXPECT_EQ(totals.cost, 13u);
    // The first step and the grandchild's step have no cost either, yet they do not make the sum
    // partial; the unpriced call below does.
    EXPECT_FALSE(totals.cost_partial);
    usage_totals_from_event(totals, sink_test_progress(unpriced));
    EXPECT_EQ(totals.cost, 13u);
    EXPECT_TRUE(totals.cost_partial);

    // A price of a call is the run's first one when no exchange had one.
    ai::Usage first;
    usage_totals_from_event(first, sink_test_progress(priced));
    EXPECT_EQ(first.cost, 7u);
    EXPECT_EQ(first.input, 0u);
}

} // namespace
} // namespace quarnel::session
