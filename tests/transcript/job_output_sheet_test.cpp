// The job output window over a real job table: lines as a terminal shows them, the partial last
// line, bytes lost from the ring, and opening it on a job.
#include "transcript/job_output_sheet.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/job_view_sync.h"
#include "tools/jobs/job_table.h"

namespace quarnel::transcript {
namespace {

std::vector<std::string> job_sheet_texts(const app::SheetState& sheet)
{
    std::vector<std::string> out;
    for (const app::SheetEntry& entry : sheet.entries)
        out.push_back(entry.text);
    return out;
}

TEST(SheetAppendOutput, LinesAreWhatATerminalWouldShow)
{
    struct Case {
        std::string bytes;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"10%\r20%\r30%\n", {"30%"}},
        {"done\r\n", {"done"}},
        {"\x1b[31mred\x1b[0m plain\n", {"red plain"}},
        {"bad \xff byte\n", {"bad \xEF\xBF\xBD byte"}},
        {"a\n\nb", {"a", "", "b"}},
        {"\r\n", {""}},
        {"", {}},
    };
    for (const Case& c : cases) {
        app::SheetState sheet;
        sheet_append_output(sheet, c.bytes);
        EXPECT_EQ(job_sheet_texts(sheet), c.lines) << c.bytes;
    }
}

TEST(SheetTruncateLines, KeepsTheFirstLinesAndTheScrollInside)
{
    app::SheetState sheet;
    sheet_append_output(sheet, "1\n2\n3\n4\n");
    sheet.first_row = 4;
    sheet_truncate_lines(sheet, 2);
    EXPECT_EQ(job_sheet_texts(sheet), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(sheet.first_row, 2u);
    sheet_truncate_lines(sheet, 5); // fewer lines than asked: nothing changes
    EXPECT_EQ(sheet.entries.size(), 2u);
}

// The first shown row is a row of the wrapped lines: cutting the window back keeps it inside the
// rows the kept lines take (one for a line not counted yet), not inside their number.
TEST(SheetTruncateLines, TheScrollStaysAmongTheRowsOfWrappedLines)
{
    const struct {
        std::vector<uint64_t> counted;
        uint64_t first_row;
        uint64_t kept_first_row;
    } cases[] = {
        {{4, 4, 4, 4}, 9, 9},
        {{4, 4, 4, 4}, 15, 12},
        {{4, 4}, 9, 9},
        {{4, 4}, 10, 9},
    };
    for (const auto& c : cases) {
        app::SheetState sheet;
        sheet_append_output(sheet, "1\n2\n3\n4\n");
        sheet.row_counts = c.counted;
        sheet.first_row = c.first_row;
        sheet_truncate_lines(sheet, 3);
        EXPECT_EQ(sheet.entries.size(), 3u);
        EXPECT_EQ(sheet.first_row, c.kept_first_row) << c.first_row;
    }
}

struct JobOutputWindow : ::testing::Test {
    std::shared_ptr<tools::JobTable> table = std::make_shared<tools::JobTable>();
    app::JobView view;
    app::SheetState sheet;
    tools::JobSink sink;
    void SetUp() override
    {
        table->log_dir_state = tools::JobTable::LogDirState::None;
        view.table = table;
        sink = tools::job_register(table, 3, "make\nsecond line", 0, false, std::nullopt);
        app::job_view_sync(view);
    }
};

TEST_F(JobOutputWindow, OpensOnAKnownJobAndFollowsItsOutput)
{
    tools::job_output_append(sink, "first\nhalf");
    view.open = true;
    job_output_open(view, 3, sheet);
    EXPECT_TRUE(sheet.open);
    EXPECT_EQ(sheet.kind, app::SHEET_VIEW_KIND_JOB_OUTPUT);
    EXPECT_EQ(sheet.title, "job 3 \u00B7 make");
    EXPECT_TRUE(sheet.follow_end);
    EXPECT_FALSE(view.open);
    ASSERT_TRUE(view.follow);
    EXPECT_TRUE(view.follow->from_jobs_window);
    EXPECT_EQ(job_sheet_texts(sheet), (std::vector<std::string>{"first", "half"}));

    // The partial line is replaced by its completed form, never shown twice.
    tools::job_output_append(sink, " done\nnext");
    job_output_follow(view, sheet);
    EXPECT_EQ(job_sheet_texts(sheet), (std::vector<std::string>{"first", "half done", "next"}));
    job_output_follow(view, sheet); // nothing new
    EXPECT_EQ(sheet.entries.size(), 3u);
    tools::job_output_append(sink, "\n");
    job_output_follow(view, sheet);
    EXPECT_EQ(job_sheet_texts(sheet), (std::vector<std::string>{"first", "half done", "next"}));
}

TEST_F(JobOutputWindow, BytesLostFromTheRingAreCountedExactly)
{
    tools::job_output_append(sink, "start\n");
    job_output_open(view, 3, sheet);
    ASSERT_EQ(sheet.entries.size(), 1u);
    const std::string line(99, 'y');
    const size_t chunks = tools::JOB_WINDOW_BYTES / 100 + 10;
    for (size_t i = 0; i < chunks; ++i)
        tools::job_output_append(sink, line + "\n");
    job_output_follow(view, sheet);
    const uint64_t written = chunks * 100;
    const uint64_t lost = written - tools::JOB_WINDOW_BYTES;
    ASSERT_GE(sheet.entries.size(), 2u);
    EXPECT_EQ(sheet.entries[0].text, "start");
    EXPECT_EQ(sheet.entries[1].text, "\u2026 " + std::to_string(lost) +
                                         " bytes before this are no longer kept here; the job's log has them");
    EXPECT_EQ(sheet.entries[1].role, JOB_OUTPUT_SKIPPED_STYLE);
    // Then every line the ring still holds, its first one cut at the ring's start.
    EXPECT_EQ(sheet.entries.size(), 2 + (tools::JOB_WINDOW_BYTES + 99) / 100);
}

TEST_F(JobOutputWindow, PastTheLineCeilingTheWindowOpensAfreshAndKeepsItsWayBack)
{
    tools::job_output_append(sink, "old\n");
    view.open = true;
    job_output_open(view, 3, sheet);
    ASSERT_TRUE(view.follow);
    view.follow->lines_at_append = JOB_OUTPUT_MAX_LINES + 1;
    tools::job_output_append(sink, "new\n");
    job_output_follow(view, sheet);
    ASSERT_TRUE(view.follow);
    EXPECT_TRUE(view.follow->from_jobs_window); // Esc still goes back to the list
    EXPECT_EQ(view.follow->offset, 8u);
    EXPECT_EQ(job_sheet_texts(sheet), (std::vector<std::string>{"old", "new"}));
}

TEST_F(JobOutputWindow, UnknownJobLeavesEverythingAndAClosedSheetDropsTheFollow)
{
    sheet.title = "before";
    view.open = true;
    job_output_open(view, 99, sheet);
    EXPECT_FALSE(sheet.open);
    EXPECT_EQ(sheet.title, "before");
    EXPECT_TRUE(view.open);
    EXPECT_FALSE(view.follow);

    job_output_open(view, 3, sheet);
    ASSERT_TRUE(view.follow);
    sheet.open = false;
    job_output_follow(view, sheet);
    EXPECT_FALSE(view.follow);
}

} // namespace
} // namespace quarnel::transcript
