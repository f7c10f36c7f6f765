// A one-shot run's hooks under the real agent loop: a recorded Anthropic Messages answer streamed
// through the loop reaches the printer and the run totals through the one-shot listener.
#include <gtest/gtest.h>

#include "session/oneshot_hooks.h"
#include "agent/agent_loop.h"
#include "agent/provider_connection.h"

namespace {

using namespace quarnel;
using namespace quarnel::session;

class LoopSink final : public OutputSink {
public:
    void write_all(std::string_view bytes) override { text.append(bytes); }
    void flush() override {}
    std::string text;
};

std::string loop_event(const std::string& name, const std::string& data)
{
    // Server-sent event framing: the blank line is what completes an event, so without the second
    // newline the next event would run into this one.
    return "event: " + name + "\ndata: " + data + "\n\n";
}

// The usage is spread over two events: 12 input tokens with a first output count of 1 at the
// start, then an output count of 7 near the end. The text comes in two deltas, so the loop has to
// join them.
std::string recorded_answer()
{
    return loop_event("message_start", R"({"type":"message_start","message":{"id":"m1","type":"message","role":"assistant",)"
                                  R"("model":"claude-x","content":[],"usage":{"input_tokens":12,"output_tokens":1}}})") +
        loop_event("content_block_start", R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})") +
        loop_event("content_block_delta", R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Hello"}})") +
        loop_event("content_block_delta", R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":", run"}})") +
        loop_event("content_block_stop", R"({"type":"content_block_stop","index":0})") +
        loop_event("message_delta", R"({"type":"message_delta","delta":{"stop_reason":"end_turn"},"usage":{"output_tokens":7}})") +
        loop_event("message_stop", R"({"type":"message_stop"})");
}

TEST(RunsetOneshotLoop, RecordedAnswerReachesThePrinterAndTheTotals)
{
    // The same stream runs in both output modes with fresh state each time; the totals must not
    // depend on how the text is printed.
    for (const bool json : {false, true}) {
        SCOPED_TRACE(json ? "json" : "text");
        LoopSink out;
        OneshotPrinter printer = oneshot_printer_make(out, json, false);
        OneshotRunState run;
        run.printer = &printer;
        std::string errors;
        run.errors = [&](std::string_view line) -> Result<void> {
            errors += line;
            return {};
        };

        agent::RecordedAnswers recorded;
        // One recorded stream serves the single request this turn makes.
        recorded.state->streams = {recorded_answer()};
        agent::ProviderConnection connection{recorded};
        agent::AgentState agent;
        agent.model = "claude-x";
        agent.account_text = "anthropic";
        agent.model_record.name = agent.model;
        agent.model_record.steps = 4;
        agent.model_record.default_output_limit = 1024;

        // Holds the tie between loop and run: the loop knows only the listener, and the totals
        // checked below are filled through it.
        OneshotTurnListener listener(run);
        const agent::TurnResult result = agent::agent_loop_run(agent, connection, "say hello", {}, listener);
        ASSERT_TRUE(result.has_value()) << result.error().error.text;
        EXPECT_EQ(result->answer, "Hello, run");
        EXPECT_TRUE(listener.go_on());
        EXPECT_EQ(run.totals.input, 12u);
        // The later count replaces the first one; adding them would give 8.
        EXPECT_EQ(run.totals.output, 7u);
        if (json) {
            // JSON mode writes an object for each delta, so the first piece stands alone here,
            // while text mode below shows both pieces joined without a line end.
            EXPECT_NE(out.text.find("{\"type\":\"text\",\"text\":\"Hello\"}\n"), std::string::npos) << out.text;
        } else {
            EXPECT_EQ(out.text, "Hello, run");
        }
        EXPECT_EQ(errors, "");
    }
}

} // namespace
