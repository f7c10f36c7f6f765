/*
 * Checks what a tool call records when it starts and what it shows when it ends. The start helper
 * renders a call and hands back its pending record, whose preview, summary, edits and letter
 * fields are derived from the JSON arguments. The completion tests fill a ToolDone and pass it to
 * tool_call_meta for the short figures, or to tool_call_done_render, which looks up the pending
 * record by id, writes the lines and removes the record.
 */
#include "transcript/tool_start.h"

#include <gtest/gtest.h>

#include "app/stream_state.h"
#include "tests/transcript/stream_test_support.h"
#include "transcript/tool_done.h"

namespace quarnel::transcript {
namespace {

// Ids are built from the count of calls started so far, so the first call on a fresh state is
// "id0". The result refers to the newest pending record; read it before starting another call,
// which adds to the same list.
const app::PendingToolCall& start(app::AppState& state, std::string name, std::string args)
{
    state.stream->last_event_at = std::chrono::steady_clock::now();
    tool_call_start_render(state, "id" + std::to_string(state.stream->tool_calls_started), name, args);
    return state.stream->pending_tool_calls.back();
}

TEST(ToolStart, ACommandIsPreviewedByItsFirstLineThatIsNotBlank)
{
    app::AppState state = marked_stream_state();
    const app::PendingToolCall& call = start(state, "bash", R"({"command":"\n\n   make test  \nmore"})");
    // Leading blank lines are passed over and the spaces around the text trimmed, while the
    // command itself is kept whole.
    EXPECT_EQ(call.command_preview, "make test");
    EXPECT_EQ(call.command, "\n\n   make test  \nmore");
    EXPECT_EQ(state.stream->tool_calls_started, 1u);
    EXPECT_LT(call.started_nanos, 1'000'000'000u);
}

TEST(ToolStart, APreviewKeepsEightyBytes)
{
    app::AppState state = marked_stream_state();
    const std::string hundred(100, 'x');
    // A hundred bytes are cut to 80 and then get an ellipsis, which comes on top of the limit.
    // Exactly 80 bytes pass unchanged, so the cut starts at 81.
    EXPECT_EQ(start(state, "bash", R"({"command":")" + hundred + R"("})").command_preview,
              std::string(80, 'x') + "\xe2\x80\xa6");
    const std::string eighty(80, 'y');
    EXPECT_EQ(start(state, "bash", R"({"command":")" + eighty + R"("})").command_preview, eighty);
}

TEST(ToolStart, AnAdvisorTaskIsSummarisedAsTheAdvisor)
{
    app::AppState state = marked_stream_state();
    const app::PendingToolCall& call =
        start(state, "task", R"({"subagent_type":"advisor","description":"check the plan","prompt":"p"})");
    EXPECT_TRUE(call.advisor);
    EXPECT_TRUE(call.summary.starts_with("advisor \xc2\xb7 ")) << call.summary;
    // The mask tests one bit, leaving the others free to be set.
    EXPECT_EQ(state.stream->advisor_pending & 2, 2);
}

TEST(ToolStart, ALetterKeepsItsRecipientsAndTextAndAnEditItsPath)
{
    app::AppState state = marked_stream_state();
    const app::PendingToolCall& letter = start(state, "send_message", R"({"to":"peer-1","message":"hello"})");
    EXPECT_EQ(letter.letter_to, "peer-1");
    EXPECT_EQ(letter.letter_text, "hello");
    const app::PendingToolCall& edit = start(state, "edit", R"({"path":"a.txt","old":"x","new":"y"})");
    ASSERT_EQ(edit.edits.size(), 1u);
    EXPECT_EQ(edit.edits[0], (std::pair<std::string, std::string>("x", "y")));
    EXPECT_EQ(edit.path, "a.txt");
    // The marked state sets up no MCP server, so the call stays unknown and gets no permission
    // note.
    EXPECT_TRUE(start(state, "mcp_call", R"({"server":"nowhere"})").permission_note.empty());
    EXPECT_FALSE(state.stream->pending_tool_calls.back().mcp_known);
}

TEST(ToolDone, MetaTextCountsLinesAndCosts)
{
    app::AppState state = marked_stream_state();
    ToolDone done;
    done.name = "read";
    done.lines = 1;
    EXPECT_EQ(tool_call_meta(state, done, nullptr), "1 line");
    // Zero lines give no text at all, and an error hides the count even when there are four lines.
    done.lines = 0;
    EXPECT_EQ(tool_call_meta(state, done, nullptr), "");
    done.is_error = true;
    done.lines = 4;
    EXPECT_EQ(tool_call_meta(state, done, nullptr), "");
    ToolDone web;
    web.name = "web_search";
    // A cost that was never set reads as unknown, which is not the same as a cost of zero, shown
    // as ~$0.00.
    EXPECT_EQ(tool_call_meta(state, web, nullptr), "cost unknown");
    web.cost = 0;
    EXPECT_EQ(tool_call_meta(state, web, nullptr), "~$0.00");
    // A dollar is 1,000,000,000,000 units here, so 20,000,000,000 units come to $0.02. A partial
    // cost is marked as a subtotal.
    web.cost = 20'000'000'000ULL;
    web.cost_partial = true;
    EXPECT_EQ(tool_call_meta(state, web, nullptr), "~$0.02 subtotal");
}

TEST(ToolDone, AFailedCommandWithAnExitCodePreviewsItsOutputAfterTheFirstLine)
{
    app::AppState state = marked_stream_state(80, false);
    start(state, "bash", R"({"command":"make"})");
    ToolDone done;
    // Has to match the id that the start helper gave the first call; "make" in the rendered row
    // comes from that pending record, not from the completion.
    done.id = "id0";
    done.name = "bash";
    done.is_error = true;
    done.reason = "exit code 2";
    // The first line repeats the reason, so the preview leaves it out together with the blank line
    // and begins at "error: boom".
    done.output = "exit code 2\n\nerror: boom\n";
    tool_call_done_render(state, done);
    const std::string lines = lines_from(state);
    EXPECT_NE(lines.find("! bash make"), std::string::npos) << lines;
    EXPECT_NE(lines.find("  error: boom"), std::string::npos) << lines;
    EXPECT_EQ(state.stream->recent_shell.size(), 1u);
    EXPECT_TRUE(state.stream->pending_tool_calls.empty());
    // A second completion with the same id finds no record and still renders.
    tool_call_done_render(state, done);
    EXPECT_NE(lines_from(state).rfind("bash"), std::string::npos);
}

TEST(ToolDone, ACheckerRefusalExplainsItsDomain)
{
    app::AppState state = marked_stream_state(200, false);
    // No call was started, so this completion renders without a pending record.
    ToolDone done;
    done.id = "x";
    done.name = "bash";
    done.is_error = true;
    done.reason = "not allowed: checker: exfiltration";
    tool_call_done_render(state, done);
    ASSERT_GE(state.transcript.size(), 2u);
    // The last row is the explanation, indented by two spaces beneath the row of the call.
    EXPECT_TRUE(state.transcript.back().starts_with("  ")) << lines_from(state);
}

// A refused call's row that offers a rule shows it under the call, and the rule is the one Ctrl+N
// at the prompt takes.
TEST(ToolDone, AnOfferedRuleIsShownAndLeftForCtrlN)
{
    app::AppState state = marked_stream_state();
    (void)start(state, "bash", R"({"command":"make"})");
    app::PendingToolCall& call = state.stream->pending_tool_calls.back();
    // The completion carries neither the note nor the rule; both are set on the pending record,
    // and rendering has to pick them up from there.
    call.permission_note = "  next time bash(make *) \xc2\xb7 Ctrl+N remembers it for the project";
    call.permission_rule = "bash(make *)";
    // The id is copied because rendering removes the pending record, after which the call
    // reference must not be used.
    const std::string id = call.id;
    tool_call_done_render(state, {.id = id, .name = "bash", .is_error = true, .reason = "not allowed"});
    EXPECT_EQ(state.input_keys.offered_rule, "bash(make *)");
    std::string shown;
    for (const std::string& line : state.transcript)
        shown += line + "\n";
    EXPECT_NE(shown.find("next time bash(make *)"), std::string::npos) << shown;
}

} // namespace
} // namespace quarnel::transcript
