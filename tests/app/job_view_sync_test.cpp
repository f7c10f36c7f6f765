// The jobs view against a real job table: new rows on top, states, tails, checks, the selection.
#include "app/job_view_sync.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tools/jobs/job_table.h"

namespace quarnel::app {
namespace {

// The view shares the table with the test, which registers, edits and ends jobs there and then
// calls job_view_sync to see what the rows take over.
struct JobViewSync : ::testing::Test {
    std::shared_ptr<tools::JobTable> table = std::make_shared<tools::JobTable>();
    JobView view;
    void SetUp() override
    {
        table->log_dir_state = tools::JobTable::LogDirState::None;
        view.table = table;
    }
    // Gives back the job's sink, which a test needs only when it appends output.
    tools::JobSink add(uint32_t id, std::string command)
    {
        return tools::job_register(table, id, std::move(command), 0, false, std::nullopt);
    }
    // Moves a job's start into the past, under the table's lock because the records are shared.
    // Call it before the first sync that sees the job, since the check's due time is derived from
    // the start. An id not in the table changes nothing.
    void started_ago(uint32_t id, std::chrono::seconds ago)
    {
        const std::lock_guard hold(table->lock);
        for (tools::JobRecord& record : table->records)
            if (record.id == id)
                record.started_at = tools::JobClock::now() - ago;
    }
};

TEST_F(JobViewSync, NewJobsGoOnTopWithTheirFirstCommandLineAndACheckFiveMinutesAfterTheStart)
{
    add(1, "make all\nand more");
    started_ago(1, std::chrono::seconds(10));
    EXPECT_TRUE(job_view_sync(view));
    ASSERT_EQ(view.jobs.size(), 1u);
    EXPECT_EQ(view.jobs[0].command, "make all");
    EXPECT_EQ(view.jobs[0].status, 0u);
    EXPECT_TRUE(view.jobs[0].started.known());
    EXPECT_EQ(view.running, 1u);
    ASSERT_EQ(view.checks.size(), 1u);
    // Five minutes after a start 10 s ago leaves 290 s at most; the lower bound of 280 allows for
    // the time the test itself takes.
    const auto due = view.checks[0].next - tools::JobClock::now();
    EXPECT_GT(due, std::chrono::seconds(280));
    EXPECT_LE(due, std::chrono::seconds(290));

    add(2, "npm run dev\x1b[31m");
    EXPECT_TRUE(job_view_sync(view));
    ASSERT_EQ(view.jobs.size(), 2u);
    EXPECT_EQ(view.jobs[0].number, 2u); // newest first
    EXPECT_EQ(view.jobs[0].command.find('\x1b'), std::string::npos);
    EXPECT_FALSE(job_view_sync(view)); // nothing added
    EXPECT_EQ(view.checks.size(), 2u);

    tools::job_mark_ended(*table, 1, 3);
    // The return value tells of added rows, not of changed ones: job 1's end updates its row, yet
    // the sync returns false.
    EXPECT_FALSE(job_view_sync(view));
    // Job 1 is at index 1 because job 2 was put above it.
    EXPECT_EQ(view.jobs[1].status, 1u);
    EXPECT_EQ(view.jobs[1].exit_code, 3);
    EXPECT_TRUE(view.jobs[1].ended_untold);
    EXPECT_EQ(view.running, 1u);
    ASSERT_EQ(view.checks.size(), 1u); // the ended job's check is dropped
    EXPECT_EQ(view.checks[0].job, 2u);
}

TEST_F(JobViewSync, EndStatesFollowTheTable)
{
    struct Case {
        bool stop_requested;
        std::optional<int32_t> code;
        uint32_t status;
        tools::RootWaited waited = tools::RootWaited::Yes;
    };
    // An exit code gives status 1 and none gives 2, or 3 when the root was not waited for. A
    // requested stop outranks all of these: it gives 4 even with code 9.
    const Case cases[] = {{false, 0, 1},
                          {false, std::nullopt, 2},
                          {true, std::nullopt, 4},
                          {true, 9, 4},
                          {false, std::nullopt, 3, tools::RootWaited::No}, // killed or not is not known
                          {true, std::nullopt, 4, tools::RootWaited::No}};
    uint32_t id = 0;
    for (const Case& c : cases) {
        add(++id, "job");
        {
            // The flag is set before the job is marked ended, as the end state depends on it. The
            // inner block gives the lock up before that call.
            const std::lock_guard hold(table->lock);
            table->records.back().stop_requested = c.stop_requested;
        }
        tools::job_mark_ended(*table, id, c.code, c.waited);
        job_view_sync(view);
        // The job just added is the newest, so its row is at index 0 in every round.
        EXPECT_EQ(view.jobs[0].status, c.status) << "job " << id;
    }
    EXPECT_EQ(view.running, 0u);
    EXPECT_TRUE(view.checks.empty());
}

TEST_F(JobViewSync, TailsAreFetchedWhenTheOutputMovedAndMadeSafe)
{
    const tools::JobSink sink = add(1, "build");
    job_view_sync(view);
    EXPECT_TRUE(view.jobs[0].tail.empty());
    // Colour sequences are removed while line breaks stay.
    tools::job_output_append(sink, "step 1\n\x1b[32mok\x1b[0m\n");
    job_view_sync(view);
    EXPECT_EQ(view.jobs[0].tail, "step 1\nok\n");
    // This one append is enough to fill the whole tail, so nothing of the earlier steps may remain
    // in it.
    tools::job_output_append(sink, std::string(5000, 'x'));
    job_view_sync(view);
    EXPECT_EQ(view.jobs[0].tail, std::string(JOB_TAIL_BYTES, 'x'));
    // Equal versions mark the tail as current for the output seen so far.
    EXPECT_EQ(view.jobs[0].tail_version, view.jobs[0].output_version);
}

TEST_F(JobViewSync, RowsOutliveTheTableAndTheSelectionIsHeldOnTheList)
{
    for (uint32_t id = 1; id <= 3; ++id)
        add(id, "job " + std::to_string(id));
    job_view_sync(view);
    {
        const std::lock_guard hold(table->lock);
        // Emptying the table must not take the rows away: the view keeps its own copies.
        table->records.clear();
    }
    // Past the end of three rows, so it is pulled back to the last index, 2. Once the list is
    // empty it becomes 0.
    view.selected = 7;
    job_view_sync(view);
    EXPECT_EQ(view.jobs.size(), 3u);
    EXPECT_EQ(view.selected, 2u);
    view.jobs.clear();
    job_view_sync(view);
    EXPECT_EQ(view.selected, 0u);
    EXPECT_EQ(view.first_visible, 0u);
}

// Even without a table the sync tidies up the view: selection 3 falls to 0 for the single row, and
// that row, whose status was left at its default, is counted as running.
TEST(JobViewSyncNoTable, AViewWithoutATableKeepsWhatItHas)
{
    JobView view;
    view.jobs.push_back(JobRow{.number = 4});
    view.selected = 3;
    EXPECT_FALSE(job_view_sync(view));
    EXPECT_EQ(view.jobs.size(), 1u);
    EXPECT_EQ(view.selected, 0u);
    EXPECT_EQ(view.running, 1u);
}

} // namespace
} // namespace quarnel::app
