// The rows of a turn above the prompt: steering and queued messages with their hints, the stop
// banner and the continuation notice (exact texts), the improvement run's row and the history
// fold's row and card.

#include <gtest/gtest.h>

#include "app/recall_state.h"
#include "screen/fold_status.h"
#include "screen/queued_rows.h"
#include "screen/rsi_row.h"
#include "state/lang/lang.h"
#include "screen/stop_banner.h"
#include "app/live_turn_state.h"
#include "tests/screen/live_test_support.h"

namespace quarnel::screen::turn_rows_tests {

using namespace std::chrono_literals;
using test_support::ADVISOR;
using test_support::DIM;
using test_support::HEADING;
using test_support::HOSTILE;
using test_support::PROMPT;
using test_support::RESET;
using test_support::TEXT;
using test_support::WARN;
using test_support::colour_theme;
using test_support::free_of_controls;
using test_support::plain;
using test_support::plain_lines;
using test_support::plain_theme;

// Makes an owned string, so that the text constants can be joined with + into the expected rows.
std::string s(std::string_view text) { return std::string(text); }

// The escape code that turns italics on. It opens the hint at the end of a row, and the closing
// RESET ends it together with the dim colour.
constexpr std::string_view ITALIC_ON = "\x1b[3m";

// Holds the state, the lines and a fixed time. GoogleTest makes a new one for each test, but
// within a test the state builds up from step to step, so the order of the changes matters.
struct TurnRowsTest : testing::Test {
    app::AppState state;
    render::FrameLines lines;
    // Starts well after the clock's zero, so that tests can go back from it, as in now - 75s,
    // without reaching a time before it.
    app::Instant now = app::Instant{} + 1000s;

    void SetUp() override { state.theme = colour_theme(); }
    std::vector<std::string> queued(uint64_t width = 80)
    {
        // Only count tells how many lines are in use; setting it to 0 starts a new drawing over
        // the old one.
        lines.count = 0;
        queued_rows_draw(state, lines, width);
        return plain_lines(lines);
    }
    // Draws the banner and then the notice, the order in which they stand on the screen. Unlike
    // queued it keeps the colour codes, so the expected texts have to contain them.
    std::vector<std::string> banner(uint64_t width = 80)
    {
        lines.count = 0;
        stop_banner_draw(state, lines, width);
        continue_notice_draw(state, lines, width);
        // The vector may hold older lines beyond count, so only the first count of them are
        // copied.
        return std::vector<std::string>(lines.lines.begin(), lines.lines.begin() + long(lines.count));
    }
};

TEST_F(TurnRowsTest, QueuedMessagesAtRestOfferEnterOnTheLastRow)
{
    state.queued_messages.push_back({"first message", {}});
    state.queued_messages.push_back({"second message", {}});
    EXPECT_EQ(queued(), (std::vector<std::string>{"⋯ queued · first message",
                                                  "⋯ queued · second message · ↑ edit · Enter now"}));
    // The raw line shows what the bare text hides: the hint is in italics, beginning with its
    // separator, inside the dim row.
    EXPECT_EQ(lines.lines[1], s(DIM) + "⋯ queued · second message" + s(ITALIC_ON) + " · ↑ edit · Enter now" + s(RESET));
    // A switch in flight takes away the offer to send now, but the message can still be edited.
    state.switches_in_flight = 1;
    EXPECT_EQ(queued()[1], "⋯ queued · second message · ↑ edit");
    // Once something is typed in the prompt the whole hint goes, the edit part too.
    state.input.text = "typing";
    EXPECT_EQ(queued()[1], "⋯ queued · second message");
}

TEST_F(TurnRowsTest, SteeringWhileASubagentWorks)
{
    // The row promises Enter only when there is something it can act on, and the steps below take
    // that through its cases one change at a time.
    state.turn_running = 1;
    state.live.subagents.push_back({"task-1", 0, false});
    state.live.steer_queue.push_back({1, "look at the tests too", {}});
    EXPECT_EQ(queued(), std::vector<std::string>{"↳ steer · look at the tests too · after the subagents · ↑ edit"});
    // With task_runner set the message no longer has to wait for the subagents, so that note goes
    // and Enter is offered.
    state.live.task_runner = true;
    EXPECT_EQ(queued(), std::vector<std::string>{"↳ steer · look at the tests too · ↑ edit · Enter now"});
    // With no subagent left Enter is not offered, although task_runner is still set.
    state.live.subagents.clear();
    EXPECT_EQ(queued(), std::vector<std::string>{"↳ steer · look at the tests too · ↑ edit"});
    app::ToolCallRow shell;
    // The label begins with the name of the shell found on this machine, so the row counts as a
    // shell command on whatever system the test runs. A running shell command brings Enter back.
    shell.label = s(detected_shell_name()) + " make";
    state.live.tool_rows.push_back(shell);
    EXPECT_EQ(queued(), std::vector<std::string>{"↳ steer · look at the tests too · ↑ edit · Enter now"});
    // The shell row is still there; the other value of turn_running is enough to withdraw Enter
    // again.
    state.turn_running = 2;
    EXPECT_EQ(queued(), std::vector<std::string>{"↳ steer · look at the tests too · ↑ edit"});
}

TEST_F(TurnRowsTest, MessageRowContent)
{
    state.input.text = "x"; // no hint in these rows
    // The row shows the first line that holds more than spaces, with the spaces around it trimmed,
    // and nothing of the lines after it.
    state.queued_messages.push_back({"\n   \n  the real line  \nmore", {}});
    EXPECT_EQ(queued(), std::vector<std::string>{"⋯ queued · the real line"});
    // The names of the attached files come before the text, joined by a space.
    state.queued_messages[0] = {"text", {"a.png", "b.txt"}};
    EXPECT_EQ(queued(), std::vector<std::string>{"⋯ queued · a.png b.txt · text"});
    // Too narrow for the text after the names: the names are cut and the text left out.
    EXPECT_EQ(queued(20), std::vector<std::string>{"⋯ queued · a.png b.…"});
    // The text and a file name both carry the hostile string, because both reach the row. The row
    // is checked under the plain theme: a colour theme writes escape codes of its own, and the
    // check could not tell them apart.
    state.queued_messages[0] = {s(HOSTILE), {s(HOSTILE)}};
    queued(200);
    state.theme = plain_theme();
    queued(200);
    EXPECT_TRUE(free_of_controls(lines.lines[0])) << lines.lines[0];
}

TEST_F(TurnRowsTest, TheHintGivesWayToTheContent)
{
    // In full the row would take 11 cells for the label, 9 for the message and 21 for the hint, 41
    // against the 30 there are. The hint is left out as a whole and the message stays uncut.
    state.queued_messages.push_back({"a message", {}});
    // 11 cells of label leave 19; the content needs 8 and the hint 21.
    EXPECT_EQ(queued(30), std::vector<std::string>{"⋯ queued · a message"});
}

TEST_F(TurnRowsTest, RecallWindowLimitsTheRows)
{
    state.recall->open = true;
    state.term_rows = 20;
    // Twelve messages are more than fit beside the open recall window: 20 terminal rows leave
    // eight, the oldest first, and 11 rows leave none. The hint stands on the last row shown, m7,
    // not on the last message waiting.
    for (int i = 0; i < 12; ++i)
        state.queued_messages.push_back({"m" + std::to_string(i), {}});
    const std::vector<std::string> shown = queued();
    ASSERT_EQ(shown.size(), 8u);
    EXPECT_EQ(shown[7], "⋯ queued · m7 · ↑ edit · Enter now");
    state.term_rows = 11;
    EXPECT_TRUE(queued().empty());
}

TEST_F(TurnRowsTest, StopBannerTexts)
{
    // The hint is kept apart from the texts because it comes and goes by itself: typed text or a
    // narrow window removes it and leaves the banner.
    const std::string hint = s(ITALIC_ON) + " — Enter continues";
    state.live.stop_banner = app::stop_banner_word(0);
    EXPECT_EQ(banner(), std::vector<std::string>{s(DIM) + "⏹ cut at the output limit" + hint + s(RESET)});
    state.input.text = "more";
    EXPECT_EQ(banner(), std::vector<std::string>{s(DIM) + "⏹ cut at the output limit" + s(RESET)});
    state.input.text.clear();
    state.live.stop_banner = app::stop_banner_word(1);
    EXPECT_EQ(banner(), std::vector<std::string>{s(DIM) + "⏹ the limit on steps is spent" + hint + s(RESET)});
    // The second argument is the number of open steps, which the packed word carries along with
    // the kind.
    state.live.stop_banner = app::stop_banner_word(2, 3);
    EXPECT_EQ(banner(), std::vector<std::string>{s(DIM) + "⏹ steps open: 3" + hint + s(RESET)});
    // Too narrow for the whole hint: none of it.
    EXPECT_EQ(banner(20), std::vector<std::string>{s(DIM) + "⏹ steps open: 3" + s(RESET)});
    // A kind without a text of its own draws no row.
    state.live.stop_banner = app::stop_banner_word(4);
    EXPECT_TRUE(banner().empty());
}

TEST_F(TurnRowsTest, EmptyAnswerBannerByStopReason)
{
    // This ending takes the place of the Enter hint, since continuing the same conversation would
    // not help after an empty answer.
    const std::string tail = " — the conversation will not move until it changes: /new, /fold or another model";
    struct Case {
        uint8_t reason;
        std::string text;
    };
    // Refusal and Blocked share a text, and so do an ordinary end of turn and no reason at all;
    // the output limit has its own.
    for (const Case& c : std::vector<Case>{{uint8_t(ai::StopReason::Refusal), "⏹ the model refused and answered nothing"},
                                           {uint8_t(ai::StopReason::Blocked), "⏹ the model refused and answered nothing"},
                                           {uint8_t(ai::StopReason::MaxTokens), "⏹ the output limit was hit before any answer"},
                                           {uint8_t(ai::StopReason::EndTurn), "⏹ the model answered nothing"},
                                           {ai::STOP_REASON_NONE, "⏹ the model answered nothing"}}) {
        state.live.stop_banner = app::stop_banner_word(3, 0, c.reason);
        EXPECT_EQ(banner(200), std::vector<std::string>{s(DIM) + c.text + tail + s(RESET)}) << int(c.reason);
    }
    state.live.stop_banner = app::stop_banner_word(3, 0, uint8_t(ai::StopReason::Refusal));
    // The ending belongs to the message, so in 60 cells it is cut with an ellipsis and fills the
    // row exactly, where the Enter hint would be dropped whole.
    const std::vector<std::string> cut = banner(60);
    EXPECT_EQ(console::styled_text_width(cut[0]), 60u);
    EXPECT_TRUE(plain(cut[0]).ends_with("…"));
}

TEST_F(TurnRowsTest, BannerAndNoticeOnlyAtRest)
{
    state.live.stop_banner = app::stop_banner_word(0);
    state.live.continue_notice = "↻ waiting for the network… — continuing when it is back (Esc cancels)";
    EXPECT_EQ(banner().size(), 2u);
    EXPECT_EQ(banner()[1], s(DIM) + *state.live.continue_notice + s(RESET));
    // The conditions are tried one at a time, with the one before set back to 0, so that a missing
    // row can be put down to a single cause. A running turn or a pending permission hides both
    // rows.
    state.cycle_state.phase = 3;
    EXPECT_EQ(banner().size(), 1u) << "a cycle hides the banner, not the notice";
    state.cycle_state.phase = 0;
    state.turn_running = 1;
    EXPECT_TRUE(banner().empty());
    state.turn_running = 0;
    state.pending_permission = app::PendingPermission{};
    EXPECT_TRUE(banner().empty());
}

TEST_F(TurnRowsTest, ImprovementRunRow)
{
    // Phase kind 4 has been running for 75 seconds, which this row writes as 1m 15s, with a space
    // that the turn's progress row does not have.
    state.live.rsi_phase = {4, "", "", now - 75s};
    lines.count = 0;
    rsi_progress_row_draw(state, lines, {120, now});
    ASSERT_EQ(lines.count, 1u);
    const std::string row = plain(lines.lines[0]);
    EXPECT_TRUE(row.ends_with("rsi · capturing baseline snapshot & metric… · 1m 15s · Esc cancels")) << row;

    // The detail is cut to 35 characters and an ellipsis and stands right before the Esc hint. The
    // width of 200 makes sure that the cut comes from this limit and not from the row's end.
    state.live.rsi_phase.detail = std::string(50, 'd');
    lines.count = 0;
    rsi_progress_row_draw(state, lines, {200, now});
    EXPECT_NE(plain(lines.lines[0]).find(" · " + std::string(35, 'd') + "… · Esc cancels"), std::string::npos);

    lines.count = 0;
    rsi_progress_row_draw(state, lines, {30, now});
    EXPECT_LE(console::styled_text_width(lines.lines[0]), 30u);
    // A narrow row has a gauge of two cells. Either one may be lit, so both pictures are accepted.
    EXPECT_TRUE(plain(lines.lines[0]).starts_with("▰▱ ") || plain(lines.lines[0]).starts_with("▱▰ "));

    // Kind 2 has no progress row, so nothing at all may be drawn for it.
    state.live.rsi_phase.kind = 2;
    lines.count = 0;
    rsi_progress_row_draw(state, lines, {120, now});
    EXPECT_EQ(lines.count, 0u);
}

// A Russian session's working row of the ratchet is in Russian for each phase the worker runs.
TEST_F(TurnRowsTest, ImprovementRunRowInRussian)
{
    const struct {
        uint32_t kind;
        std::string_view text;
    } cases[] = {{1, "rsi · аудит недавних сессий…"}, {4, "rsi · базовый снимок и замер метрики…"}};
    const state::UiLanguage before = state::ui_language();
    state::set_ui_language(state::UiLanguage::Russian);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        // The phase began five seconds ago, and 160 cells leave room for the Russian words without
        // a cut.
        state.live.rsi_phase = {c.kind, "", "", now - 5s};
        lines.count = 0;
        rsi_progress_row_draw(state, lines, {160, now});
        ASSERT_EQ(lines.count, 1u);
        EXPECT_NE(plain(lines.lines[0]).find(c.text), std::string::npos) << plain(lines.lines[0]);
    }
    state::set_ui_language(before);
}

// Adds a fold that started three seconds ago, without a token count or any output yet, and enough
// terminal rows for the card. SetUp has to call the one it overrides, or the colour theme would be
// missing.
struct FoldStatusTest : TurnRowsTest {
    app::ToolCallRow row;
    void SetUp() override
    {
        TurnRowsTest::SetUp();
        row.id = "≡";
        row.label = "folding · keeping 20%";
        state.live.fold.reason = 0;
        state.live.fold.started = now - 3s;
        state.term_rows = 40;
    }
    // Gives back bare text, while lines keeps the coloured rows of the same drawing for tests that
    // look at colours or widths.
    std::vector<std::string> draw(uint64_t width)
    {
        lines.count = 0;
        fold_status_draw(state, lines, {width, now}, row);
        return plain_lines(lines);
    }
};

TEST_F(FoldStatusTest, FormFollowsTheRoomAndTheSetting)
{
    // The card of six lines needs 60 columns and 16 terminal rows; with one less of either the
    // fold is shown in a single row.
    EXPECT_EQ(draw(59).size(), 1u);
    EXPECT_EQ(draw(60).size(), 6u);
    state.term_rows = 15;
    EXPECT_EQ(draw(60).size(), 1u);
    // Sixteen rows are enough for the card, so it is the Row setting that keeps a width of 120 to
    // one line. Panel brings the card back at the same size.
    state.term_rows = 16;
    state.settings.fold_view = state::FoldView::Row;
    EXPECT_EQ(draw(120).size(), 1u);
    state.settings.fold_view = state::FoldView::Panel;
    EXPECT_EQ(draw(120).size(), 6u);
}

TEST_F(FoldStatusTest, CardLinesAreExactlyTheWidth)
{
    state.live.fold.history_tokens = {0, 120000};
    state.live.fold.received_count = 900;
    // 60 is the narrowest card, and 133 is odd, which would show a cell lost when the width is
    // divided. A line of any other width would leave the right border ragged.
    for (uint64_t width : {60u, 80u, 133u}) {
        draw(width);
        for (size_t i = 0; i < lines.count; ++i)
            EXPECT_EQ(console::styled_text_width(lines.lines[i]), width) << width << " line " << i << ": "
                                                                           << plain(lines.lines[i]);
    }
    const std::vector<std::string> card = draw(80);
    EXPECT_TRUE(card[0].starts_with("╭─ folding the history ─"));
    // The part that stays word for word is worked out from the history: 20% of 120k is 24.0k.
    EXPECT_NE(card[2].find("│ ▱ history 120k → █ summary 900 · ▰ ≈24.0k stay word for word "), std::string::npos);
    EXPECT_NE(card[3].find("│ ▸ sending 120k tokens  · thinking  · writing the summary "), std::string::npos) << card[3];
    // The first output ends the sending and thinking steps: both get a tick, and the pointer moves
    // on to the summary.
    state.live.fold.last_output = now - 1s;
    EXPECT_NE(draw(80)[3].find("│ ✓ sending  ✓ thinking  ▸ writing the summary "), std::string::npos);
    EXPECT_NE(card[4].find("↓ 900 · 3.0s · Esc cancels · keeping 20%"), std::string::npos) << card[4];
}

TEST_F(FoldStatusTest, ASilentSummaryIsStalledInTheWarningColour)
{
    // Six seconds without output count as a stall, while one second, further down, does not.
    state.live.fold.last_output = now - 6s;
    state.live.fold.rate = 40;
    // A measured rate is set so that its absence means something: during a stall the row leaves it
    // out, and it returns as 40 tps once output is recent.
    state.live.fold.rate_measured = true;
    const std::vector<std::string> shown = draw(59);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0].find("folding the history · no answer for 6.0s"), std::string::npos) << shown[0];
    EXPECT_EQ(shown[0].find("tps"), std::string::npos);
    EXPECT_NE(lines.lines[0].find(s(WARN) + " · no answer for"), std::string::npos);
    state.live.fold.last_output = now - 1s;
    EXPECT_NE(draw(59)[0].find(" · 40 tps"), std::string::npos);
}

TEST_F(FoldStatusTest, KeptCellsAndTheRefusalCase)
{
    // S = 0 and keep 20 at W = 80 (B = 76): 15 kept cells at the right of the bar.
    std::vector<std::string> card = draw(80);
    // The 80 columns lose two cells to the border and its space on either side, which leaves 76,
    // and 20% of that is 15.2, cut to 15. The empty cell in front of them proves that there are
    // exactly 15 and not more.
    EXPECT_TRUE(card[1].ends_with("▱" + [] {
        std::string kept;
        for (int i = 0; i < 15; ++i)
            kept += "▰";
        return kept;
    }() + " │")) << card[1];
    // No history count is set here, so the card gives the kept part as a percentage, not as
    // tokens.
    EXPECT_NE(card[2].find("▰ 20% stay word for word"), std::string::npos);
    // After a refusal nothing is kept word for word, and both the title and the legend say so.
    state.live.fold.reason = 3;
    card = draw(80);
    EXPECT_TRUE(card[0].starts_with("╭─ folding the history after a refusal ─"));
    EXPECT_NE(card[2].find("· the summary alone"), std::string::npos);
    // Everything received: the summary part is full and no scanning head is left.
    state.live.fold.received_count = 5000;
    card = draw(80);
    EXPECT_EQ(card[1].find("▱"), std::string::npos) << card[1];
}

} // namespace quarnel::screen::turn_rows_tests
