// Output previews, the no-progress poll recogniser, the poll feed and todo rows, as exact text.

#include "transcript/job_lines.h"
#include "transcript/todo_row.h"

#include <gtest/gtest.h>

#include "agent/harness_notes.h"
#include "tests/transcript/transcript_test_support.h"
#include "tools/fronts/job_tools.h"

namespace quarnel::transcript {
namespace {

using Lines = std::vector<std::string>;

// Poll results are recognised by exact wording, so the cases below are built from this sentence
// and the notes that can follow it.
const std::string NOTHING = "(nothing new since the last read)";
const std::string FIVE(tools::JOBTOOL_FIVE_MINUTE_NOTE);
const std::string TEN(tools::JOBTOOL_TEN_MINUTE_NOTE);
const std::string N1(agent::stall_note::SHORT_JOB_POLLS);
const std::string N2(agent::stall_note::JOB_TIMED_OUT_TWICE);

// Builds the note for a job that waits for a lock. The job's number is part of the sentence, and
// the recogniser compares it with the job that was asked about.
std::string in_line(uint32_t job)
{
    return "the job stands in line (standing in line for the build lock): nothing of it moves until the holder lets "
           "go. Wait in one call \u2014 job_output "
           + std::to_string(job)
           + " with wait_ms 600000 and until \"end\" \u2014 rather than polling it, reading logs it has not written "
             "yet, or redoing work meanwhile";
}

TEST(ToolOutputPreview, DimIndentedLinesWithJobNumbersAndACount)
{
    const app::AppState state = marked_app(80);
    // When bash moves a command to the background, its output holds this sentence. The preview
    // takes the number 4 out of it and puts "job 4" in front, so the row names the job at its
    // start.
    const std::string notice =
        "the command still ran after 2m, so it goes on in the background as job 4 (process group 99): /jobs";
    // The third argument is the full number of output lines. Two are shown out of 10, so the last
    // row counts 8 more; in the grep case 4 - 3 = 1 gives the singular "line".
    EXPECT_EQ(tool_output_preview("bash", "one\n" + notice, 10, state.theme, 200),
              (Lines{"    <6>one</>", "    <6>job 4 \u00B7 " + notice + "</>", "    <6>\u2026 8 more lines \u00B7 Ctrl+O</>"}));
    EXPECT_EQ(tool_output_preview("grep", "a\nb\nc", 4, state.theme, 80).back(), "    <6>\u2026 1 more line \u00B7 Ctrl+O</>");
    // The same line from another tool is not a job notice.
    EXPECT_EQ(tool_output_preview("grep", notice, 1, state.theme, 200), (Lines{"    <6>" + notice + "</>"}));
}

TEST(ToolOutputPreview, QuietToolsAndEmptyOutputShowNothingLongLinesAreCut)
{
    const app::AppState state = marked_app(80);
    // These tools give no preview rows even when the total is 200 lines, so not even the count of
    // the rest appears.
    for (const char* tool : {"read", "edit", "todo", "question", "write"})
        EXPECT_TRUE(tool_output_preview(tool, "a\nb", 200, state.theme, 80).empty()) << tool;
    EXPECT_TRUE(tool_output_preview("bash", "", 3, state.theme, 80).empty());
    // Of the 8 cells the indent takes 4, which leaves three letters and the ellipsis. The cut
    // comes before the tab and the escape byte, so neither reaches the row.
    EXPECT_EQ(tool_output_preview("bash", "abcdefgh\tx\x1b", 1, state.theme, 8), (Lines{"    <6>abc\u2026</>"}));
    EXPECT_EQ(tool_output_preview("bash", "a\x1b[2Jb", 1, state.theme, 80), (Lines{"    <6>a^[[2Jb</>"}));
}

TEST(JobPollRest, RecognisesOnlyResultsWithoutProgress)
{
    struct Case {
        std::string text;
        uint32_t job;
        std::optional<std::string> rest;
    };
    // An empty rest and no value mean different things: "" is a poll with nothing to add, while
    // nullopt says the result is no bare poll. The separator before the first note is dropped, two
    // characters for N1 and N2 and one for FIVE and TEN, but a second note keeps its own. One
    // extra blank, a further line or another job's number is enough for nullopt.
    const Case cases[] = {
        {NOTHING, 3, ""},
        {NOTHING + N1, 3, N1.substr(2)},
        {NOTHING + N2, 3, N2.substr(2)},
        {NOTHING + FIVE, 3, FIVE.substr(1)},
        {NOTHING + TEN + N1, 3, TEN.substr(1) + N1},
        {NOTHING + FIVE + " ", 3, std::nullopt},
        {NOTHING + FIVE + "\nmore", 3, std::nullopt},
        {NOTHING + "\n" + in_line(12), 12, in_line(12)},
        {NOTHING + "\n" + in_line(12), 13, std::nullopt},
        {NOTHING + "\n" + in_line(12) + FIVE, 12, in_line(12) + FIVE},
        {NOTHING + "\n" + in_line(12) + "\nsomething", 12, std::nullopt},
        {NOTHING + "\n" + in_line(4294967295u), 4294967295u, in_line(4294967295u)},
        {"output\n" + NOTHING, 3, std::nullopt},
        {NOTHING + "x", 3, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(job_poll_rest(c.text, c.job), c.rest) << c.text;
    // A number past 32 bits names no job.
    const std::string huge = in_line(0);
    std::string overflow = huge;
    // "job_output " is 11 characters long, so the replacement hits the digit 0. The new number is
    // 2^32 + 3, which cut to 32 bits would be 3, the very job asked about; the recogniser must
    // refuse it and not wrap.
    overflow.replace(overflow.find("job_output 0") + 11, 1, "4294967299");
    EXPECT_EQ(job_poll_rest(NOTHING + "\n" + overflow, 3), std::nullopt);
    // The line check expects the note as job_poll_rest returns it, without the separator in front.
    EXPECT_TRUE(job_check_line_matches(FIVE.substr(1)));
    EXPECT_FALSE(job_check_line_matches(FIVE));
}

TEST(JobPollFeed, CountsPollsShowsNewTextOnceAndCommitsOnDrop)
{
    app::AppState state = marked_app(80);
    // All three calls count as polls, including the one without text and the one that repeats it.
    // The text is printed when it first appears and not again, so the transcript holds one notice
    // with its two lines.
    job_poll_feed_update(state, 7, "");
    job_poll_feed_update(state, 7, "still waiting\nsecond");
    job_poll_feed_update(state, 7, "still waiting\nsecond");
    ASSERT_EQ(state.job_poll_feeds.size(), 1u);
    EXPECT_EQ(state.job_poll_feeds[0].text, "job 7 \u00B7 waiting \u00B7 polls: 3 \u00B7 Ctrl+O");
    EXPECT_EQ(state.transcript, (Lines{"Notice \u00B7 job 7 \u00B7 Ctrl+O", "    still waiting", "    second"}));
    job_poll_feed_update(state, 9, "");
    // The running count is kept in the feed, outside the transcript, until the drop writes its
    // last state as a row. Job 8 has no feed, so dropping it changes nothing, and job 9 keeps its
    // own.
    job_poll_feed_drop(state, 7);
    job_poll_feed_drop(state, 8);
    ASSERT_EQ(state.job_poll_feeds.size(), 1u);
    EXPECT_EQ(state.job_poll_feeds[0].job, 9u);
    EXPECT_EQ(state.transcript.back(), "job 7 \u00B7 waiting \u00B7 polls: 3 \u00B7 Ctrl+O");
    // A later poll starts a new feed.
    job_poll_feed_update(state, 7, "");
    EXPECT_EQ(state.job_poll_feeds.back().polls, 1u);
    // Passing true as the first argument picks the Russian wording.
    EXPECT_EQ(job_poll_feed_text(true, 7, 2), "Задача №7 \u00B7 ожидание \u00B7 опросов: 2 \u00B7 Ctrl+O");
    EXPECT_EQ(job_ref_prefix(true, "4"), "задача 4 \u00B7 ");
}

TEST(TodoRow, LabelsLineUpAndTheAfterPartGoesWhenItDoesNotFit)
{
    const app::AppState state = marked_app(80);
    TodoView view;
    // Numbers are padded to three digits so that the step texts start in the same column: "#7"
    // gets two blanks to match "#123".
    view.number_width = 3;
    view.rows = {{TodoMark::Doing, 7, "build the parser", ""},
                 {TodoMark::Waiting, 123, "write tests", "7, 12"},
                 {TodoMark::Blocked, 12, "a long step text that goes on", "7"}};
    struct Case {
        size_t row;
        uint64_t width;
        std::string line;
        uint64_t cells;
    };
    // Mark, number and blanks take 7 cells, and "  after 7" takes 9. At width 30 that leaves 14
    // for row 2, thirteen characters and the ellipsis; at width 40 it leaves 24. A row that fits
    // is not padded, so row 0 takes 7 + 16 = 23 cells.
    const Case cases[] = {
        {0, 80, "<3>\u25D0 #7   build the parser", 23},
        {1, 80, "<6>\u25CC #123 write tests<6>  after 7, 12", 31},
        // 30 cells: 23 for the text, too few for 12 of it beside "  after 7, 12".
        {1, 30, "<6>\u25CC #123 write tests", 18},
        {2, 30, "<6>\u2298 #12  a long step t\u2026<6>  after 7", 30},
        {2, 40, "<6>\u2298 #12  a long step text that g\u2026<6>  after 7", 40},
    };
    for (const Case& c : cases) {
        std::string out;
        // The return value counts visible cells, so the style tags in the text are left out of it.
        // The row ends without a reset.
        EXPECT_EQ(todo_row_render(view, state.theme, c.width, c.row, out), c.cells) << c.row << " " << c.width;
        EXPECT_EQ(out, c.line) << c.row << " " << c.width;
    }
}

} // namespace
} // namespace quarnel::transcript
