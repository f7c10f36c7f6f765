// What the one-shot run's listener shows of each event, in text and JSON mode, and what it counts.
#include "session/oneshot/event_sink.h"

#include <gtest/gtest.h>

namespace quarnel::session {
namespace {

class SinkCapture final : public OutputSink {
public:
    void write_all(std::string_view bytes) override { text.append(bytes); }
    void flush() override {}
    std::string text;
};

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
        {"a step end shows nothing in text mode", agent::TurnEvent::step_end({.input = 3, .output = 4}, 0), false, true,
         "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SinkCapture out;
        SinkCapture err;
        OneshotPrinter printer = oneshot_printer_make(out, c.json, false, &err);
        oneshot_event_render(printer, c.event, c.verbose, c.json);
        EXPECT_EQ(out.text, c.out);
        EXPECT_EQ(err.text, c.err);
    }
}

TEST(OneshotEventSink, StepEndsAddToTheTotalsWithSaturation)
{
    SinkCapture out;
    OneshotPrinter printer = oneshot_printer_make(out, false, false, &out);
    OneshotRunState run;
    run.printer = &printer;
    const std::unique_ptr<OneshotTurnListener> sink = oneshot_event_sink(run, false);
    sink->on_event(agent::TurnEvent::step_end({.input = 10, .output = 2, .cost = 5}, 0));
    sink->on_event(agent::TurnEvent::step_end({.input = UINT64_MAX, .output = 3}, 0));
    sink->on_event(agent::TurnEvent::text("x"));
    EXPECT_EQ(run.totals.input, UINT64_MAX);
    EXPECT_EQ(run.totals.output, 5u);
    EXPECT_EQ(run.totals.cost, 5u);
    EXPECT_EQ(out.text, "x");
}

} // namespace
} // namespace quarnel::session
