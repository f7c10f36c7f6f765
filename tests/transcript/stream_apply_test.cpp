/*
 * Feeds hand-built stream updates of one agent turn into an app state and checks what reaches the
 * transcript, the output log, the live rows and the session figures. Most tests run the same path:
 * stream_turn_begin opens a turn, stream_event_apply takes each update in order, and
 * stream_turn_end files what is still open and signs the turn. The updates share one state, so an
 * earlier event decides how a later one is shown: a tool's end relies on its start, and a
 * continued answer on why the last step stopped. Times are passed in as arguments, so durations
 * and limits come out exact without any sleeping.
 */
#include "transcript/stream_apply.h"

#include <gtest/gtest.h>

#include "agent/planning/todo_list.h"
#include "app/stream_state.h"
#include "render/transcript_log.h"
#include "state/lang/lang.h"
#include "tests/transcript/stream_test_support.h"
#include "transcript/answer_finish.h"
#include "app/session_stats.h"
#include "app/git_jobs.h"
#include "tools/git/git_errand.h"

namespace quarnel::transcript {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Follows one answer through its two forms. live_answer gathers the raw text, while the transcript
// takes only lines that a line feed has ended, so "hello " alone files nothing and "second ..."
// waits for stream_turn_end.
TEST(StreamApply, AnswerTextBecomesLinesAsTheyEndAndIsFiledAtTheTurnsEnd)
{
    app::AppState state = marked_stream_state();
    const auto now = Clock::now();
    stream_turn_begin(state, now);
    stream_event_apply(state, stream_text(session::TURN_STREAM_REQUEST_START, ""), now);
    EXPECT_TRUE(state.stream->request_in_flight);
    stream_event_apply(state, stream_text(session::TURN_STREAM_TEXT, "hello "), now);
    EXPECT_EQ(state.stream->activity_label, "writing");
    EXPECT_TRUE(state.transcript.empty());
    // The line feed ends the line begun by the earlier delta, so "hello " and "there" are filed
    // joined as one line. The colour escape is in the unfinished tail, which makes the same bytes
    // checkable both raw in live_answer and cleaned once filed.
    stream_event_apply(state, stream_text(session::TURN_STREAM_TEXT, "there\nsecond \x1b[31mline"), now);
    // The answer's block opens with a blank separator.
    ASSERT_EQ(state.transcript.size(), 2u);
    EXPECT_EQ(state.transcript[0], "");
    EXPECT_EQ(state.transcript[1], "hello there"); // a plain paragraph carries no escapes
    EXPECT_EQ(state.live_answer, "hello there\nsecond \x1b[31mline");
    stream_event_apply(state, stream_step_end(12, 5), now + 10ms);
    // The step's end keeps the answer open; the turn's end files it and signs the turn.
    EXPECT_EQ(state.transcript.size(), 2u);
    stream_turn_end(state, now + 20ms);
    EXPECT_TRUE(state.live_answer.empty());
    // Guards the indexing below: a blank line, "hello there", the line that was still open, and at
    // least the signature make four.
    ASSERT_GE(state.transcript.size(), 4u);
    // The escape byte must not reach the terminal from model text, so on filing it turns into the
    // two visible characters ^[ and the "[31m" after it stays as plain text.
    EXPECT_EQ(state.transcript[2].find("\x1b"), std::string::npos);
    EXPECT_NE(state.transcript[2].find("second ^[[31mline"), std::string::npos) << state.transcript[2];
    // The signature's figures come from the step's end applied before it, 12 input and 5 answer
    // tokens, and not from the text that was streamed.
    EXPECT_NE(state.transcript.back().find("input 12 \xc2\xb7 answer 5"), std::string::npos) << lines_from(state);
    // Both lines of the answer go into the log as a single item, although they were filed in the
    // transcript at different moments.
    ASSERT_EQ(state.output_log.items.size(), 1u);
    EXPECT_EQ(state.output_log.items[0].kind, render::TranscriptItemKind::Answer);
}

// The blank separator is added even though the transcript already holds text, so an answer never
// sticks to the line above it. The text ends in a line feed, so its line is filed without a turn
// end.
TEST(StreamApply, ATextAfterAToolCallOpensItsBlockWithABlankLine)
{
    app::AppState state = marked_stream_state();
    const auto now = Clock::now();
    stream_turn_begin(state, now);
    state.transcript.push_back("earlier");
    stream_event_apply(state, stream_text(session::TURN_STREAM_TEXT, "one\n"), now);
    EXPECT_EQ(lines_from(state), "earlier\n\none\n");
}

// The closing pair of stars is split between two deltas: the first ends in one star and the second
// begins with the other. Stripping each delta by itself would miss the pair, so the view has to
// remember or re-examine its tail when more text is appended.
TEST(StreamApply, ThinkingDeltasSplittingTwoStarsLeaveNone)
{
    std::string view;
    thinking_view_append(view, "**bold*");
    thinking_view_append(view, "* text");
    EXPECT_EQ(view, "bold text");
}

// The view is bounded to its newest 2048 bytes, and a cut prefers the start of a line so that no
// half line is left at the top.
TEST(StreamApply, ALongThinkingViewIsCutBackAfterALineFeed)
{
    std::string view;
    std::string text(3000, 'a');
    text += '\n';
    text += std::string(1999, 'b');
    // 5000 bytes: cut just past the first line feed at or after byte 2952.
    thinking_view_append(view, text);
    // The cut may start no earlier than 5000 - 2048 = 2952. The first line feed from there is at
    // index 3000, so the 1999 bytes after it stay, fewer than the limit allows.
    EXPECT_EQ(view, std::string(1999, 'b'));

    std::string flat;
    thinking_view_append(flat, std::string(5000, 'x'));
    // With no line feed to cut at, the view keeps exactly the last 2048 bytes and is not emptied.
    EXPECT_EQ(flat.size(), 2048u);
}

// The last call's end asks for a status snapshot when recaps are on, a tool ran and the last
// snapshot is unknown or old enough.
TEST(StreamApply, TheLastCallsEndAsksForAStatusSnapshotWhenARecapIsDue)
{
    using namespace std::chrono_literals;
    // One row of settings and history with the expected answer. The empty optionals matter: an
    // unset period falls back to a default, and an unset publishing time means that no snapshot is
    // known.
    struct Case {
        const char* what;
        std::optional<std::string> suggestions;
        std::optional<uint32_t> every;
        bool started; // the call's start was seen (a tool ran)
        std::optional<std::chrono::seconds> published_ago;
        bool due;
    };
    // The rows at 60s and 59s pin the default period to one minute with its edge included. A
    // period of 10 makes a snapshot 20 seconds old due, a period of 0 turns recaps off, and a
    // missing suggestions setting does the same even with no snapshot known.
    const std::vector<Case> cases = {
        {"never published", "on", std::nullopt, true, std::nullopt, true},
        {"published a minute ago", "on", std::nullopt, true, 60s, true},
        {"published lately", "on", std::nullopt, true, 59s, false},
        {"a shorter period", "on", 10, true, 20s, true},
        {"recaps off", "on", 0, true, std::nullopt, false},
        {"no suggestions setting", std::nullopt, std::nullopt, true, std::nullopt, false},
        {"no tool ran", "on", std::nullopt, false, std::nullopt, false},
    };
    for (const Case& c : cases) {
        app::AppState state = marked_stream_state(80, false);
        state.settings.suggestions = c.suggestions;
        state.settings.recap_every = c.every;
        // The same instant is used for the publishing time and for both events, so the age is
        // exactly 59 or 60 seconds. Reading the clock again for the events could push the 59
        // second row over the limit.
        const auto now = std::chrono::steady_clock::now();
        if (c.published_ago)
            state.stream->status_published_at = now - *c.published_ago;
        if (c.started)
            stream_event_apply(state, stream_tool_start("c1", "read", R"({"path":"a"})"), now);
        // The end is applied even when no start was, which is how the last row shows that an end
        // alone does not count as a tool having run.
        stream_event_apply(state, stream_tool_done("c1", "read", "x"), now);
        EXPECT_EQ(state.stream->status_publish_due, c.due) << c.what;
    }
}

// Only the list of recent commands is capped. The pending calls and live rows keep every call that
// has not ended, since each still needs its result matched to it.
TEST(StreamApply, ToolCallsAreLoggedAndRecentCommandsKeepSixteen)
{
    app::AppState state = marked_stream_state();
    const auto now = Clock::now();
    stream_turn_begin(state, now);
    // Seventeen starts without an end, c0 to c16, one more than the recent list holds.
    for (int i = 0; i < 17; ++i)
        stream_event_apply(state, stream_tool_start("c" + std::to_string(i), "bash",
                                                    R"({"command":"echo )" + std::to_string(i) + R"("})"),
                           now);
    ASSERT_EQ(state.stream->recent_commands.size(), 16u);
    // The oldest entry is the one dropped: c0 leaves and c1 becomes the front.
    EXPECT_EQ(state.stream->recent_commands.front().id, "c1");
    EXPECT_EQ(state.stream->pending_tool_calls.size(), 17u);
    EXPECT_EQ(state.live.tool_rows.size(), 17u);
    EXPECT_EQ(state.output_log.items.back().kind, render::TranscriptItemKind::ToolCall);
    EXPECT_NE(state.output_log.items.back().text.find("echo 16"), std::string::npos);
    // A command that succeeds with no output leaves an empty result line.
    stream_event_apply(state, stream_tool_done("c16", "bash", ""), now);
    ASSERT_TRUE(state.stream->recent_commands.back().result);
    // The result is a pair of success and text. An empty text is still a result, so the command
    // must not look as if it were running.
    EXPECT_TRUE(state.stream->recent_commands.back().result->first);
    EXPECT_EQ(state.stream->recent_commands.back().result->second, "");
    // Only c16 has ended, so 17 - 1 = 16 calls stay pending, c0 among them although it has left
    // the recent list.
    EXPECT_EQ(state.stream->pending_tool_calls.size(), 16u);
}

// The repository is looked at again after the calls that change it: soon after an edit, at once
// after a push, and GitHub's follower is then told of the push.
TEST(StreamApply, AnEditOrAPushAsksTheGitThreadToLookAgain)
{
    // One finished call and the job that it should post to the git thread, told apart by the index
    // of the alternative that the GitJob holds.
    struct Case {
        const char* tool;
        const char* args;
        bool failed;
        std::optional<size_t> job; // the GitJob kind posted; none: nothing
    };
    // The push is found inside a longer command line, after a commit. A failed push changed
    // nothing to look at, a status only reads, and a job_start ends when its command has merely
    // been started, so these three post nothing.
    const Case cases[] = {
        {"edit", R"({"path":"f.txt","old":"a","new":"b"})", false, 0},
        {"bash", R"({"command":"git commit -am x && git push -u origin topic"})", false, 2},
        {"bash", R"({"command":"git push"})", true, std::nullopt},
        {"bash", R"({"command":"git status"})", false, std::nullopt},
        {"job_start", R"({"command":"git push"})", false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        app::AppState state = marked_stream_state();
        // A fresh queue for each row, so a job left by one row cannot be taken for the next one's.
        // The state gets the sending end and the test keeps the receiving end, standing in for the
        // git thread.
        auto [sender, receiver] = tools::git::git_queue_new<tools::git::GitJob>(4);
        state.git_jobs->jobs = sender;
        const auto now = Clock::now();
        stream_turn_begin(state, now);
        stream_event_apply(state, stream_tool_start("c", c.tool, c.args), now);
        stream_event_apply(state, stream_tool_done("c", c.tool, c.failed ? "rejected" : "done", c.failed), now + 1s);
        std::optional<tools::git::GitJob> job;
        // Passing the present time keeps the rows that post nothing from holding up the test. The
        // job has already been posted by then, as stream_event_apply ran on this same thread.
        const tools::git::GitQueueWait waited = receiver.wait(Clock::now(), job);
        if (!c.job) {
            EXPECT_NE(waited, tools::git::GitQueueWait::Item);
            continue;
        }
        // Must be an assertion that stops the test, because the next line reads through the
        // optional, which is filled only when an item came.
        ASSERT_EQ(waited, tools::git::GitQueueWait::Item);
        EXPECT_EQ(job->index(), *c.job);
    }
}

// A background start that succeeds says nothing about how its command will end, so the tool's own
// "job 1 started" is replaced in the recent commands by a text that says so. Otherwise the entry
// would read like a finished command.
TEST(StreamApply, AJobStartThatSucceedsShowsItsResultUnknown)
{
    app::AppState state = marked_stream_state();
    const auto now = Clock::now();
    stream_turn_begin(state, now);
    stream_event_apply(state, stream_tool_start("j", "job_start", R"({"command":"sleep 9"})"), now);
    stream_event_apply(state, stream_tool_done("j", "job_start", "job 1 started"), now);
    ASSERT_TRUE(state.stream->recent_commands.back().result);
    EXPECT_EQ(state.stream->recent_commands.back().result->second, "started in the background, its result unknown");
    // No call is in flight: the turn waits for the model.
    EXPECT_FALSE(state.stream->request_in_flight);
    EXPECT_FALSE(state.stream->activity_since);
}

// The first call takes the banner at once. The second comes 2 seconds later, inside the ten that
// the first is held for, so it is kept in next with pending set and does not overwrite what is
// being read.
TEST(StreamApply, TheBannerHoldsASecondCallWithinTenSeconds)
{
    app::AppState state = marked_stream_state();
    const auto now = Clock::now();
    stream_event_apply(state, stream_tool_start("a", "read", R"({"path":"a.txt"})"), now);
    stream_event_apply(state, stream_tool_start("b", "read", R"({"path":"b.txt"})"), now + 2s);
    EXPECT_NE(state.stream->tool_banner.shown.find("a.txt"), std::string::npos);
    EXPECT_NE(state.stream->tool_banner.next.find("b.txt"), std::string::npos);
    EXPECT_TRUE(state.stream->tool_banner.pending);
}

// The same stop reason is applied twice and only the token count differs. With 0 answer tokens and
// no text there is no answer that could have been cut, so nothing is said; with 7 the notice
// appears and names the count.
TEST(StreamApply, TheOutputLimitNoticeNeedsTextOrTokens)
{
    app::AppState state = marked_stream_state();
    const auto now = Clock::now();
    stream_turn_begin(state, now);
    stream_event_apply(state, stream_step_end(10, 0, uint8_t(ai::StopReason::MaxTokens)), now);
    EXPECT_EQ(lines_from(state).find("output limit"), std::string::npos);
    stream_event_apply(state, stream_step_end(10, 7, uint8_t(ai::StopReason::MaxTokens)), now);
    EXPECT_NE(lines_from(state).find("the answer hit the output limit after 7 tokens"), std::string::npos)
        << lines_from(state);
}

// The order in the transcript and the log must be the order in which things happened, so a tool's
// start first files whatever is open. The answer has no line feed here, and without that step it
// would come out below the call that it introduces.
TEST(StreamApply, AToolStartClosesTheAnswerAndThinkingFirst)
{
    app::AppState state = marked_stream_state();
    const auto now = Clock::now();
    stream_turn_begin(state, now);
    stream_event_apply(state, stream_text(session::TURN_STREAM_THINKING, "pondering"), now);
    // The first answer text ends the thinking, so its length is the second between these two
    // events. The tool's start one second later does not lengthen it.
    stream_event_apply(state, stream_text(session::TURN_STREAM_TEXT, "Let me look."), now + 1s);
    stream_event_apply(state, stream_tool_start("r", "read", R"({"path":"x.txt"})"), now + 2s);
    const std::string lines = lines_from(state);
    EXPECT_NE(lines.find("pondering"), std::string::npos) << lines;
    EXPECT_NE(lines.find("\xe2\x88\x97 thought for 1.0s \xc2\xb7 Ctrl+O"), std::string::npos) << lines;
    EXPECT_NE(lines.find("\nLet me look.\n"), std::string::npos) << lines;
    // Thinking, answer and call are three separate items, in the order they arrived.
    ASSERT_EQ(state.output_log.items.size(), 3u);
    EXPECT_EQ(state.output_log.items[0].kind, render::TranscriptItemKind::Thinking);
    EXPECT_EQ(state.output_log.items[1].kind, render::TranscriptItemKind::Answer);
    EXPECT_EQ(state.output_log.items[2].kind, render::TranscriptItemKind::ToolCall);
    EXPECT_TRUE(state.live_answer.empty());
}

// The diff is built from the arguments kept since the call's start, as the result only says that
// the file was written. With no old text all lines are additions, numbered from 1.
TEST(StreamApply, AWriteCallEndsWithItsHeadLineAndNumberedDiff)
{
    app::AppState state = marked_stream_state();
    const auto now = Clock::now();
    stream_turn_begin(state, now);
    stream_event_apply(state, stream_tool_start("w", "write", R"({"path":"notes.txt","content":"alpha\nbeta\n"})"),
                       now);
    stream_event_apply(state, stream_tool_done("w", "write", "wrote notes.txt (2 lines)"), now + 1s);
    const std::string lines = lines_from(state);
    EXPECT_NE(lines.find("\xe2\x9c\x93 write"), std::string::npos) << lines;
    // The number and the text are marked separately, 6 for the number and 8 for an added line. The
    // numbers belong to the transcript alone; the log's copy has none.
    EXPECT_NE(lines.find("\n    <6>1 </><8>+ alpha</>\n    <6>2 </><8>+ beta</>"), std::string::npos) << lines;
    EXPECT_EQ(state.output_log.items.back().kind, render::TranscriptItemKind::Diff);
    // The log's copy is the plain diff, each line its mark and its text, which the sheet colours.
    EXPECT_EQ(state.output_log.items.back().text, "+alpha\n+beta");
    EXPECT_EQ(state.stream->edits, 1u);
    // The end moves the call from the live rows to the finished ones, so it is not shown both as
    // running and as done.
    EXPECT_TRUE(state.live.tool_rows.empty());
    EXPECT_EQ(state.stream->finished_tool_calls.size(), 1u);
}

// An edit is numbered from the line its result names, with its context lines; more than 20
// changed lines end in a note of the rest, while the log keeps every line.
TEST(StreamApply, AnEditIsNumberedFromItsResultsLineAndBudgeted)
{
    app::AppState state = marked_stream_state();
    const auto now = Clock::now();
    stream_turn_begin(state, now);
    stream_event_apply(state, stream_tool_start("e", "edit", R"({"path":"f.txt","old":"a\nb\nc\n","new":"a\nB\nc\n"})"),
                       now);
    stream_event_apply(state, stream_tool_done("e", "edit", "edited f.txt from line 40"), now + 1s);
    std::string lines = lines_from(state);
    EXPECT_NE(lines.find("<6>41 </><9>- b</>"), std::string::npos) << lines;
    EXPECT_NE(lines.find("<6>41 </><8>+ B</>"), std::string::npos) << lines;
    EXPECT_EQ(state.output_log.items.back().text, " a\n-b\n+B\n c") << state.output_log.items.back().text;

    std::string many;
    for (int i = 0; i < 25; ++i)
        many += "line " + std::to_string(i) + "\\n";
    stream_event_apply(state, stream_tool_start("w", "write", R"({"path":"m.txt","content":")" + many + R"("})"), now);
    stream_event_apply(state, stream_tool_done("w", "write", "wrote m.txt"), now + 1s);
    lines = lines_from(state);
    EXPECT_NE(lines.find("+ line 19"), std::string::npos) << lines;
    EXPECT_EQ(lines.find("+ line 20"), std::string::npos) << lines;
    EXPECT_NE(lines.find("5 more"), std::string::npos) << lines;
    EXPECT_NE(state.output_log.items.back().text.find("+line 23\n+line 24"), std::string::npos);
}

// A `todo` call shows the session's list under it: 11 rows and a line for the rest when two or
// more are left over, every row when only one would be; two or more done steps fold into one line.
TEST(StreamApply, ATodoCallShowsTheListUnderIt)
{
    // One list, given by its counts of open and done steps, with texts that must and must not be
    // found under the call.
    struct Case {
        size_t open;
        size_t done;
        std::vector<std::string> wanted;   // found in the lines
        std::vector<std::string> unwanted; // not found
    };
    // With 20 open steps, 11 rows and "9 more" add up to 20. With 12, a line for one leftover
    // would take as much room as the step itself, so all 12 are shown. Two done steps fold into "2
    // done" and lose their own rows, while a single done step keeps its row.
    const std::vector<Case> cases = {
        {20, 0, {"    <0>\xe2\x97\x8b #11 step 11</>", "    <6>\xe2\x80\xa6 9 more \xc2\xb7 /todo</>"}, {"step 12"}},
        {12, 0, {"    <0>\xe2\x97\x8b #12 step 12</>"}, {"more \xc2\xb7 /todo"}},
        {3, 2, {"    <6>\xe2\x97\x8f 2 done</>", "    <0>\xe2\x97\x8b #3 step 3</>"}, {"#1 ", "#2 "}},
        {3, 1, {"    <6>\xe2\x97\x8f #1 step 1</>", "#4 step 4</>"}, {" done</>"}},
    };
    for (const Case& c : cases) {
        app::AppState state = marked_stream_state();
        state.todo_list = std::make_shared<agent::TodoList>();
        // The done steps come first and ids count from 1, so with 1 done and 3 open the open steps
        // are #2 to #4.
        for (size_t i = 0; i < c.done + c.open; ++i) {
            agent::TodoStep step;
            step.id = uint32_t(i + 1);
            step.text = "step " + std::to_string(i + 1);
            step.state = i < c.done ? agent::TodoState::Done : agent::TodoState::Todo;
            state.todo_list->steps.push_back(std::move(step));
        }
        const auto now = Clock::now();
        stream_turn_begin(state, now);
        stream_event_apply(state, stream_tool_start("t", "todo", R"({"items":[]})"), now);
        stream_event_apply(state, stream_tool_done("t", "todo", "0/3 · step 1"), now);
        const std::string lines = lines_from(state);
        for (const std::string& text : c.wanted)
            EXPECT_NE(lines.find(text), std::string::npos) << c.open << "+" << c.done << " " << text << "\n" << lines;
        for (const std::string& text : c.unwanted)
            EXPECT_EQ(lines.find(text), std::string::npos) << c.open << "+" << c.done << " " << text << "\n" << lines;
    }
}

// The turn's note digest reads its edits: each file once with its lines summed, a failed edit not
// counted, and a new turn starting with none.
TEST(StreamApply, TheTurnsEditsAreKeptPerFileUntilTheNextTurn)
{
    app::AppState state = marked_stream_state();
    const auto now = Clock::now();
    stream_turn_begin(state, now);
    stream_event_apply(state, stream_tool_start("e1", "edit", R"({"path":"f.txt","old":"a\nb\n","new":"A\nB\nC\n"})"),
                       now);
    stream_event_apply(state, stream_tool_done("e1", "edit", "edited f.txt from line 1"), now + 1s);
    stream_event_apply(state, stream_tool_start("w", "write", R"({"path":"g.txt","content":"x\n"})"), now);
    stream_event_apply(state, stream_tool_done("w", "write", "wrote g.txt"), now + 1s);
    stream_event_apply(state, stream_tool_start("e2", "edit", R"({"path":"f.txt","old":"C\n","new":""})"), now);
    stream_event_apply(state, stream_tool_done("e2", "edit", "edited f.txt from line 3"), now + 1s);
    stream_event_apply(state, stream_tool_start("e3", "edit", R"({"path":"h.txt","old":"q","new":"r"})"), now);
    stream_event_apply(state, stream_tool_done("e3", "edit", "old text not found", true), now + 1s);
    // Four calls leave two entries: the second edit of f.txt is added to the first one's entry,
    // and the failed edit of h.txt leaves none.
    ASSERT_EQ(state.stream->turn_edits.size(), 2u);
    EXPECT_EQ(state.stream->turn_edits[0].path, "f.txt");
    // The first edit adds 3 lines and removes 2, the second adds none and removes 1, which gives 3
    // added and 3 removed. The entries stay in the order in which the files were first touched.
    EXPECT_EQ(state.stream->turn_edits[0].added, 3u);
    EXPECT_EQ(state.stream->turn_edits[0].removed, 3u);
    EXPECT_EQ(state.stream->turn_edits[1].path, "g.txt");
    EXPECT_EQ(state.stream->turn_edits[1].added, 1u);
    EXPECT_EQ(state.stream->turn_edits[1].removed, 0u);
    // Clearing happens at the next turn's start and not at a turn's end.
    stream_turn_begin(state, now + 5s);
    EXPECT_TRUE(state.stream->turn_edits.empty());
}

// A `question` call's answers show under it as label and answer, the answers in one column; a
// question left open and words of the person's own are marked; a failed call shows none.
TEST(StreamApply, AnsweredQuestionsShowAsLabelAndAnswer)
{
    // A narrow state of 40 columns, where a long label has to give way to the answers.
    app::AppState state = marked_stream_state(40);
    const auto now = Clock::now();
    stream_turn_begin(state, now);
    // Covers the three forms an answer can take: a plain one, one left open, and one in the
    // person's own words. The last line ends in a carriage return and a line feed, and the return
    // must not show up in the row.
    const std::string result = "The person answered:\n"
                               "1. [DB] Which database? \xE2\x86\x92 Postgres\n"
                               "2. [Deployment target] Where to? \xE2\x86\x92 not answered\n"
                               "3. [Notes] Anything else? \xE2\x86\x92 in their own words: keep it small\r\n";
    stream_event_apply(state, stream_tool_start("q", "question", R"({"questions":[]})"), now);
    // Taken after the call's start and before its end, so only the lines added by the end are
    // searched.
    const size_t before = state.transcript.size();
    stream_event_apply(state, stream_tool_done("q", "question", result), now + 1s);
    const std::string lines = lines_from(state, before);
    // The answers begin 14 columns after the indent: "Deployment target" is cut to its first 12
    // characters and two spaces follow, while "DB" is padded with 12 spaces and "Notes" with 9.
    EXPECT_NE(lines.find("\n    <6>DB</>            Postgres\n"), std::string::npos) << lines;
    EXPECT_NE(lines.find("\n    <6>Deployment t</>  \xE2\x80\x94 not answered\n"), std::string::npos) << lines;
    EXPECT_NE(lines.find("\n    <6>Notes</>         \xC2\xB6 keep it small\n"), std::string::npos) << lines;

    stream_event_apply(state, stream_tool_start("q2", "question", R"({"questions":[]})"), now);
    const size_t failed_from = state.transcript.size();
    // The same well-formed answers are passed with the failure flag set, so it is the flag and not
    // the text that keeps them from being shown.
    stream_event_apply(state, stream_tool_done("q2", "question", result, true, "the person closed it"), now + 1s);
    EXPECT_EQ(lines_from(state, failed_from).find("Postgres"), std::string::npos);
}

// The function gives a text only for messages it knows and nothing for others, which lets the
// caller tell a known refusal from any other error. A shared opening such as "not sent:" is not
// enough to match.
TEST(StreamApply, LetterRefusalsAreRecognisedWhole)
{
    EXPECT_TRUE(letter_refusal_text(
        "not sent: message is a cleared `<omitted:...B>` placeholder. Reread the original request or verify the "
        "fact before writing a new letter. If the source is unavailable, do not guess."));
    EXPECT_FALSE(letter_refusal_text("not sent: no such peer"));
    // A broadcast's summary is shown in the person's language (here English, unchanged).
    const std::string summary = "broadcast stopped at bob; not attempted: (none)\nnot sent to bob: full";
    EXPECT_EQ(letter_refusal_text(summary), summary);
}

TEST(StreamApply, ASteeredMessageClosesTheAnswerAndEchoes)
{
    app::AppState state = marked_stream_state();
    const auto now = Clock::now();
    stream_turn_begin(state, now);
    stream_event_apply(state, stream_text(session::TURN_STREAM_TEXT, "working on it"), now);
    // The update for a steered message carries only its text. The attached file's name is found in
    // this queue entry, which the event then takes out.
    state.live.steer_queue.push_back({1, "also this", {"shot.png"}});
    stream_event_apply(state, stream_text(session::TURN_STREAM_STEERED, "also this"), now);
    const std::string lines = lines_from(state);
    // The unfinished answer is filed first, so the person's words stand below what the model had
    // written by then. The echo ends with a blank line, which keeps it apart from what follows.
    EXPECT_NE(lines.find("\nworking on it\n\n"), std::string::npos) << lines;
    EXPECT_NE(lines.find("also this"), std::string::npos) << lines;
    EXPECT_NE(lines.find("shot.png"), std::string::npos) << lines;
    EXPECT_TRUE(state.live.steer_queue.empty());
    EXPECT_TRUE(state.transcript.back().empty());
}

// A command's output shows under its head line: its first lines, dim and indented, and a count of
// the rest that the transcript sheet (Ctrl+O) holds whole; a failed command shows its error text
// under the exit code, from its second line on.
TEST(StreamApply, ACommandsOutputShowsUnderItsHeadLine)
{
    app::AppState state = marked_stream_state();
    const auto now = Clock::now();
    stream_turn_begin(state, now);
    stream_event_apply(state, stream_tool_start("b", "bash", R"({"command":"ls -la"})"), now);
    session::TurnStreamUpdate done = stream_tool_done("b", "bash", "total 8\na\nb\nc\nd\n");
    // The update carries the output twice: detail holds the first three lines for the preview, and
    // lines the full count of 5. The note's number is the difference, 5 - 3 = 2.
    done.detail = "total 8\na\nb\n";
    done.lines = 5;
    stream_event_apply(state, std::move(done), now);
    // Comparing the whole transcript also shows that the call's start wrote nothing there; until
    // its end the call is only a live row. Start and end share one instant, so the time reads
    // "<1s".
    EXPECT_EQ(lines_from(state),
              "<6>\xe2\x9c\x93 bash ls -la \xc2\xb7 <1s</>\n"
              "    <6>total 8</>\n    <6>a</>\n    <6>b</>\n"
              "    <6>\xe2\x80\xa6 2 more lines \xc2\xb7 Ctrl+O</>\n");
    EXPECT_EQ(state.output_log.items.back().kind, render::TranscriptItemKind::ToolOutput);
    // The log takes the full result and not the preview in detail, with the last line feed
    // removed.
    EXPECT_EQ(state.output_log.items.back().text, "total 8\na\nb\nc\nd");

    const size_t before = state.transcript.size();
    stream_event_apply(state, stream_tool_start("f", "bash", R"({"command":"ls /nonexist"})"), now);
    stream_event_apply(state,
                       stream_tool_done("f", "bash", "exit code 2\n\nls: cannot access '/nonexist': No such file\n",
                                        true, "exit code 2"),
                       now);
    // The exit code is already in the head line, so the result's first line and the blank one
    // after it are left out below.
    EXPECT_EQ(lines_from(state, before), "<11>! bash ls /nonexist \xe2\x80\x94 exit code 2</>\n"
                                         "    <6>ls: cannot access '/nonexist': No such file</>\n");
    EXPECT_EQ(state.output_log.items.back().kind, render::TranscriptItemKind::ToolError);

    // The shell writes its exit code line last.
    const size_t shell = state.transcript.size();
    // The exit code line is dropped at the end of the text as well. Always skipping the first line
    // would lose "cc: error one" here.
    stream_event_apply(state, stream_tool_start("g", "bash", R"({"command":"make"})"), now);
    stream_event_apply(state, stream_tool_done("g", "bash", "cc: error one\ncc: error two\nexit code 2", true, "exit code 2"),
                       now);
    EXPECT_EQ(lines_from(state, shell), "<11>! bash make \xe2\x80\x94 exit code 2</>\n"
                                        "    <6>cc: error one</>\n    <6>cc: error two</>\n");
}

// In Russian a shell command's job notice is still told by its English words: its preview line
// names the job, and the transcript sheet holds the notice translated too; a refused ssh call
// says why in Russian.
TEST(StreamApply, RussianJobNoticesAndSshRefusalsAreShownTranslated)
{
    // The language is shared by the whole process, so the old one is saved here and put back
    // before the checks. Nothing in between may return early, or later tests would run in Russian.
    const state::UiLanguage before = state::ui_language();
    state::set_ui_language(state::UiLanguage::Russian);
    app::AppState state = marked_stream_state(120);
    const auto now = Clock::now();
    stream_turn_begin(state, now);
    const std::string notice = "the command still ran after 2m, so it goes on in the background as job 4 (process "
                               "group 99) and you will be told when it ends: go on with work that does not depend on "
                               "it. job_output 4 reads what it prints from here on, job_stop 4 stops it; a timeout_ms of your "
                               "own keeps a command in the foreground that long";
    const std::string notice_ru = "команда всё ещё выполняется спустя 2m, поэтому продолжается в фоне как задача 4 "
                                  "(группа процессов 99), и вам скажут, когда она закончится: продолжайте работу, "
                                  "которая от неё не зависит. job_output 4 читает, что она печатает дальше, job_stop 4 "
                                  "останавливает её; свой timeout_ms держит команду на переднем плане столько времени";
    stream_event_apply(state, stream_tool_start("b", "bash", R"({"command":"make"})"), now);
    // The notice follows a line of ordinary output. That line must stay as the command printed it,
    // while the notice is still recognised by its English wording and translated.
    session::TurnStreamUpdate done = stream_tool_done("b", "bash", "built\n" + notice);
    done.detail = "built\n" + notice;
    done.lines = 2;
    const size_t shell = state.transcript.size();
    stream_event_apply(state, std::move(done), now);
    const std::string shown = lines_from(state, shell);
    // Read before the ssh call below, whose own log items would otherwise be the last ones.
    const std::string log = state.output_log.items.back().text;

    stream_event_apply(state, stream_tool_start("s", "ssh_run", R"({"host":"a,a","command":"ls"})"), now);
    const size_t ssh = state.transcript.size();
    stream_event_apply(state,
                       stream_tool_done("s", "ssh_run", "not allowed: core: `host` names more than 16 hosts, or one of "
                                                        "them twice",
                                        true, "not allowed: core: `host` names more than 16 hosts, or one of them twice"),
                       now);
    const std::string refused = lines_from(state, ssh);
    state::set_ui_language(before);

    // substr counts bytes, and a Cyrillic letter takes two in UTF-8, so this compares only the
    // start of the notice. That keeps the check independent of where the preview line is cut to
    // fit the width.
    EXPECT_NE(shown.find("    <6>задача 4 \xc2\xb7 " + notice_ru.substr(0, 100)),
              std::string::npos)
        << shown;
    EXPECT_EQ(log, "built\n" + notice_ru);
    EXPECT_NE(refused.find("в `host` больше 16 хостов либо один назван дважды"), std::string::npos) << refused;
    EXPECT_EQ(refused.find("names more than"), std::string::npos) << refused;
}

// The decision stands beside what ran, never in its place: the person's approval after the
// command, a checker's label before it; a write keeps its file name above its diff.
TEST(StreamApply, AnApprovedCallKeepsItsToolAndSummary)
{
    app::AppState state = marked_stream_state(120);
    const auto now = Clock::now();
    stream_turn_begin(state, now);
    // Builds the update that reports a decision on a call. It is applied before the call's start
    // and is joined to it by the id, so the id here must match the one given to stream_tool_start.
    const auto decided = [&](std::string id, std::string by, std::optional<std::string> checker) {
        session::TurnStreamUpdate update;
        update.kind = session::TURN_STREAM_PERMISSION;
        update.progress = agent::ProgressEvent(agent::ProgressPermission{
            std::move(id), "bash", std::nullopt, true, std::move(by), 0, "allowed it", std::move(checker)});
        return update;
    };
    stream_event_apply(state, decided("h", "human", std::nullopt), now);
    stream_event_apply(state, stream_tool_start("h", "bash", R"({"command":"rm -rf build"})"), now);
    stream_event_apply(state, stream_tool_done("h", "bash", ""), now);
    // A decision by "human" is worded as "you" and stands between the command and the time.
    EXPECT_EQ(lines_from(state), "<6>\xe2\x9c\x93 bash rm -rf build \xe2\x88\x9a you: allowed it \xc2\xb7 <1s</>\n");

    size_t before = state.transcript.size();
    stream_event_apply(state, decided("j", "judge", "judge-model"), now);
    stream_event_apply(state, stream_tool_start("j", "bash", R"({"command":"make"})"), now);
    stream_event_apply(state, stream_tool_done("j", "bash", ""), now);
    // With a checker named, the approval label leads the line in a mark of its own, and the
    // checker's name and words follow the command.
    EXPECT_EQ(lines_from(state, before), "<3> \xe2\x88\x9a auto approved \xc2\xb7 </><6>bash make \xc2\xb7 [judge-model]: "
                                         "allowed it \xc2\xb7 <1s</>\n");

    before = state.transcript.size();
    stream_event_apply(state, decided("w", "human", std::nullopt), now);
    stream_event_apply(state, stream_tool_start("w", "write", R"({"path":"notes.txt","content":"alpha\n"})"), now);
    stream_event_apply(state, stream_tool_done("w", "write", "wrote notes.txt"), now);
    // The decision built above names "bash" for this call too, yet the line says write: the tool
    // and its summary come from the call's start. Only the first new line is compared, as the diff
    // follows it.
    EXPECT_EQ(state.transcript[before], "<6>\xe2\x9c\x93 write notes.txt \xe2\x88\x9a you: allowed it \xc2\xb7 <1s</>");
}

// The answer before a harness note that asks for another step is a block of its own, and the
// answer after it opens a new one; an answer cut at the output limit goes on in the same line.
TEST(StreamApply, AHarnessNoteEndsTheAnswerBeforeIt)
{
    app::AppState state = marked_stream_state();
    const auto now = Clock::now();
    stream_turn_begin(state, now);
    stream_event_apply(state, stream_text(session::TURN_STREAM_TEXT, "EDIT-DONE"), now);
    // A step that ends normally leaves the answer open, so it is the note after it that has to
    // close this block. Without that the two answers would run together as "EDIT-DONEok".
    stream_event_apply(state, stream_step_end(12, 5, 0), now);
    stream_event_apply(state, stream_text(session::TURN_STREAM_HARNESS, "code edited without a check (a.py)"), now);
    stream_event_apply(state, stream_text(session::TURN_STREAM_TEXT, "ok"), now);
    stream_event_apply(state, stream_step_end(12, 5, 0), now);
    stream_turn_end(state, now);
    std::string lines = lines_from(state);
    EXPECT_NE(lines.find("\nEDIT-DONE\n"), std::string::npos) << lines;
    EXPECT_NE(lines.find("code edited without a check (a.py)</>\n\nok\n"), std::string::npos) << lines;
    EXPECT_EQ(lines.find("EDIT-DONEok"), std::string::npos) << lines;

    // A new state for the second half, so that no open answer or stop reason carries over from the
    // first.
    state = marked_stream_state();
    stream_turn_begin(state, now);
    stream_event_apply(state, stream_text(session::TURN_STREAM_TEXT, "half an ans"), now);
    // Only the stop reason differs from the first half. It marks the answer as cut in mid-word, so
    // the note does not close it and "wer" completes "half an ans" to "half an answer".
    stream_event_apply(state, stream_step_end(12, 5, uint8_t(ai::StopReason::MaxTokens)), now);
    stream_event_apply(state, stream_text(session::TURN_STREAM_HARNESS, "the answer broke off at the output limit"), now);
    stream_event_apply(state, stream_text(session::TURN_STREAM_TEXT, "wer"), now);
    stream_turn_end(state, now);
    lines = lines_from(state);
    EXPECT_NE(lines.find("\nhalf an answer\n"), std::string::npos) << lines;
}

// A turn the person stopped says so between its answer and its signature.
TEST(StreamApply, AnInterruptedTurnIsMarkedAboveItsSignature)
{
    // Both values describe a turn under way, and 2 is the one for a turn that the person has
    // stopped. Running both through one comparison shows that the mark appears for 2 and is absent
    // for 1.
    for (const uint8_t running : {uint8_t(1), uint8_t(2)}) {
        app::AppState state = marked_stream_state();
        const auto now = Clock::now();
        stream_turn_begin(state, now);
        // Text alone is enough to get the turn signed: no request start or step end is applied
        // here.
        stream_event_apply(state, stream_text(session::TURN_STREAM_TEXT, "half"), now);
        state.turn_running = running;
        stream_turn_end(state, now);
        ASSERT_GE(state.transcript.size(), 3u);
        // The signature is the last line, so the mark has to be the one just before it. The size
        // check above keeps this index in range.
        const std::string& above = state.transcript[state.transcript.size() - 2];
        EXPECT_EQ(above == "<5>\xe2\xa8\xaf interrupted</>", running == 2) << lines_from(state);
        EXPECT_NE(state.transcript.back().find("\xe2\x94\x97 "), std::string::npos) << lines_from(state);
    }
}

// A turn of two minutes or more that leaves no signature ends with a dim done line counting its
// tool calls and edited files; a shorter or stopped one, or one that signs, gets none.
TEST(StreamApply, ALongTurnWithoutASignatureEndsWithItsDoneLine)
{
    // One turn's length, state and expected closing line. requested decides whether the model's
    // step end is applied, which earns the turn a signature and so rules out the done line.
    struct Case {
        const char* what;
        std::chrono::seconds took;
        uint8_t running;
        bool requested;
        const char* last_line; // nullptr: no done line
    };
    // 125 seconds is written as 2m5s, and 119 falls one second short of the limit. The steps are
    // the calls summed over all tools, 2 reads and 1 edit making 3, and not the number of
    // different tools.
    const Case cases[] = {
        {"two minutes and five seconds", 125s, 1, false, "<6>done \xc2\xb7 2m5s \xc2\xb7 3 steps \xc2\xb7 1 file</>"},
        {"just under two minutes", 119s, 1, false, nullptr},
        {"stopped by the person", 125s, 2, false, nullptr},
        {"signed instead", 125s, 1, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        app::AppState state = marked_stream_state();
        const auto now = Clock::now();
        stream_turn_begin(state, now);
        if (c.requested)
            stream_event_apply(state, stream_step_end(12, 5), now);
        // The counts are set directly instead of being built up from events. This has to come
        // after stream_turn_begin, which empties turn_edits.
        state.stream->calls = {{"read", 2}, {"edit", 1}};
        state.stream->turn_edits = {{"a.cpp", 3, 1}};
        state.turn_running = c.running;
        stream_turn_end(state, now + c.took);
        const std::string lines = lines_from(state);
        EXPECT_EQ(lines.find("done \xc2\xb7") != std::string::npos, c.last_line != nullptr) << lines;
        if (c.last_line) {
            ASSERT_FALSE(state.transcript.empty());
            EXPECT_EQ(state.transcript.back(), c.last_line);
        }
    }
}

// Answer lines wider than the transcript are filed as the screen shows them: broken between
// words, a list item's rows under its text, a code line's rows behind its bar.
TEST(StreamApply, WideAnswerLinesAreFiledInRowsThatHang)
{
    // A width of 20 columns, narrow enough for both the list item and the code line to break.
    app::AppState state = marked_stream_state(20, false);
    const auto now = Clock::now();
    stream_turn_begin(state, now);
    stream_event_apply(state, stream_text(session::TURN_STREAM_TEXT,
                                          "- one two three four five six\n```\nalpha beta gamma delta\n```\n"),
                       now);
    // The bullet, its space and "one two three four" fill exactly 20 columns, so "five six" moves
    // to a row indented by 2. The bar and "alpha beta gamma" take 18, and " delta" would make 24,
    // so it gets a row behind a bar of its own. All lines ended in a line feed, so no turn end is
    // needed.
    EXPECT_EQ(lines_from(state), "\n\xe2\x80\xa2 one two three four\n  five six\n"
                                 "\xe2\x95\xad\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\n"
                                 "\xe2\x94\x82 alpha beta gamma\n"
                                 "\xe2\x94\x82 delta\n"
                                 "\xe2\x95\xb0\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\n");
}

} // namespace
} // namespace quarnel::transcript

namespace quarnel::transcript {
namespace {

// The statistics outlive a turn: each signed turn adds its time, tokens, calls and retry waits to
// session_stats, while stream_turn_begin resets only what belongs to the turn.
TEST(StreamApply, SignedTurnsAddUpInTheSessionStatisticsWithTheirRetryWaits)
{
    app::AppState state = marked_stream_state();
    const auto now = std::chrono::steady_clock::now();
    for (int turn = 0; turn < 2; ++turn) {
        stream_turn_begin(state, now);
        // The wait is counted from the update's own wait_ms, so the total grows although no time
        // passes between the events.
        session::TurnStreamUpdate retry = stream_text(session::TURN_STREAM_RETRY, "overloaded");
        retry.attempt = 1;
        retry.attempts = 3;
        retry.wait_ms = 1500;
        stream_event_apply(state, std::move(retry), now);
        stream_event_apply(state, stream_tool_start("a", "read", R"({"path":"a.txt"})"), now);
        stream_event_apply(state, stream_tool_done("a", "read", "text"), now);
        stream_event_apply(state, stream_step_end(100, 5), now);
        stream_turn_end(state, now + std::chrono::milliseconds(600));
    }
    // A turn that never asked the model is not signed and adds nothing.
    stream_turn_begin(state, now);
    stream_turn_end(state, now);
    const app::SessionStats& stats = *state.session_stats;
    // Two equal turns double each figure: 2 x 600 ms of turn time, 2 x 100 input tokens, 2 x 1500
    // ms of waiting, and the two reads joined under one name. The third, unsigned turn is left out
    // of the count.
    EXPECT_EQ(stats.turns, 2u);
    EXPECT_EQ(stats.turn_ms, 1200u);
    EXPECT_EQ(stats.input, 200u);
    EXPECT_EQ(stats.totals.requests, 2u);
    EXPECT_EQ(stats.totals.wait_ms, 3000u);
    EXPECT_EQ(stats.totals.calls, (std::vector<std::pair<std::string, uint64_t>>{{"read", 2}}));
}

// A step's end that carries what the session's request sent is kept for the status line; one
// without it (a nested step) leaves the last record as it was.
TEST(StreamApply, TheStepsEndKeepsWhatTheRequestSent)
{
    app::AppState state = marked_stream_state();
    const auto now = Clock::now();
    stream_turn_begin(state, now);
    session::TurnStreamUpdate step = stream_step_end(12, 5);
    session::TurnStreamRequestSent sent;
    sent.model = "gpt-5";
    sent.account = "openai";
    // The effort comes as a number and a word. The status record turns the pair into the kind
    // Level with the word as its text, so a number of 0 must not be taken for no effort at all.
    sent.effort = 0;
    sent.effort_word = "low";
    sent.budget = 8192;
    step.sent = sent;
    stream_event_apply(state, std::move(step), now);
    ASSERT_TRUE(state.status.sent);
    EXPECT_EQ(state.status.sent->model, "gpt-5");
    EXPECT_EQ(state.status.sent->effort, app::SentEffort::Level);
    EXPECT_EQ(state.status.sent->effort_text, "low");
    EXPECT_EQ(state.status.sent->explicit_budget, 8192u);
    // This end carries no record of a request, and it must not wipe the one kept from the step
    // before.
    stream_event_apply(state, stream_step_end(1, 1), now + 1ms);
    ASSERT_TRUE(state.status.sent);
    EXPECT_EQ(state.status.sent->effort_text, "low");
}

} // namespace
} // namespace quarnel::transcript
