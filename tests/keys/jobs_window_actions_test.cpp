// The jobs window's keys over a real job table with real shell jobs: Enter shows a job's output,
// k or Delete stops a running job and removes an ended one with its log.
#include "keys/jobs_window_actions.h"
#include "app/app_state.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "app/job_view_sync.h"
#include "keys/background_window_keys.h"
#include "keys/key_outcomes.h"
#include "keys/prompt_keys.h"
#include "tests/support/temp_dir.h"
#include "tools/dispatch/exec_tool_call.h"
#include "tools/jobs/job_table.h"
#include "tools/jobs/job_threads.h"
#include "transcript/job_output_sheet.h"
#include "app/background_windows_state.h"

namespace quarnel::keys {
namespace {

using console::KeyCode;
using console::KeyEvent;
using console::KeyTag;

KeyEvent jobs_plain(KeyTag tag) { return KeyEvent{KeyCode::plain(tag)}; }
KeyEvent jobs_letter(char32_t ch) { return KeyEvent{KeyCode::character(ch)}; }

struct JobsWindowKeys : ::testing::Test {
    quarnel::test::TempDir dir;
    quarnel::test::TempDir runtime;
    tools::ToolContext context;
    app::AppState state;

    void SetUp() override
    {
        ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
        context.working_dir = dir.path();
        context.jobs = std::make_shared<tools::JobTable>();
        context.job_scope = "jobs-window-test";
        state.jobs_window->table = context.jobs;
    }
    void TearDown() override { tools::jobs_wind_down(context.jobs); }

    void start(std::string_view command)
    {
        const tools::ToolOutcome started =
            tools::exec_tool_call(context, "job_start", R"({"command":")" + std::string(command) + R"("})");
        ASSERT_FALSE(started.is_error) << started.text;
    }
    KeyOutcome press(KeyEvent key) { return prompt_key_dispatch(state, key, std::chrono::steady_clock::now()); }
    app::JobRow* row(uint32_t id)
    {
        for (app::JobRow& r : state.jobs_window->jobs)
            if (r.number == id)
                return &r;
        return nullptr;
    }
    // Syncs until the job has ended; false after ten seconds.
    bool wait_ended(uint32_t id)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            app::job_view_sync(*state.jobs_window);
            // A stopped row shows the stop when it is asked for; the job ends a moment later.
            const std::optional<tools::JobSnapshot> snap = tools::job_snapshot(*context.jobs, id);
            if (row(id) && row(id)->status != 0 && (!snap || snap->ended_at))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    std::optional<std::filesystem::path> log_of(uint32_t id)
    {
        const std::optional<tools::JobSnapshot> snap = tools::job_snapshot(*context.jobs, id);
        return snap ? snap->log_path : std::nullopt;
    }
};

TEST_F(JobsWindowKeys, KStopsARunningJobThenRemovesItWithItsLog)
{
    start("sleep 30");
    jobs_window_open(state);
    ASSERT_EQ(state.jobs_window->jobs.size(), 1u);
    EXPECT_EQ(state.jobs_window->jobs[0].status, 0u);
    const std::optional<std::filesystem::path> log = log_of(1);
    ASSERT_TRUE(log);
    ASSERT_TRUE(std::filesystem::exists(*log));

    press(jobs_letter(U'k'));
    EXPECT_EQ(state.flash_text, "stopping the job");
    EXPECT_EQ(state.jobs_window->jobs.size(), 1u); // the row stays until the table reports the end
    ASSERT_TRUE(wait_ended(1));
    EXPECT_EQ(row(1)->status, 4u);

    press(jobs_letter(U'k'));
    EXPECT_EQ(state.flash_text, "the job is removed");
    EXPECT_TRUE(state.jobs_window->jobs.empty());
    EXPECT_EQ(state.jobs_window->selected, 0u);
    EXPECT_FALSE(tools::job_snapshot(*context.jobs, 1));
    EXPECT_TRUE(tools::job_was_removed(*context.jobs, 1));
    EXPECT_FALSE(std::filesystem::exists(*log));
    app::job_view_sync(*state.jobs_window); // a later sync does not bring it back
    EXPECT_TRUE(state.jobs_window->jobs.empty());
}

TEST_F(JobsWindowKeys, DeleteOnAJobAnotherActionAlreadyRemovedSaysItHasEnded)
{
    start("true");
    jobs_window_open(state);
    ASSERT_TRUE(wait_ended(1));
    {
        const std::lock_guard hold(context.jobs->lock);
        context.jobs->records.clear();
    }
    press(jobs_plain(KeyTag::Delete));
    EXPECT_EQ(state.flash_text, "the job has ended already");
    EXPECT_EQ(state.jobs_window->jobs.size(), 1u);
    // An id the list does not hold says the same.
    jobs_window_stop_or_remove(state, 77);
    EXPECT_EQ(state.flash_text, "the job has ended already");
}

TEST_F(JobsWindowKeys, EnterShowsTheOutputAndRemovingItThereReturnsToTheList)
{
    for (const char* command : {"echo one", "echo two; echo more", "echo three"})
        start(command);
    jobs_window_open(state);
    for (uint32_t id = 1; id <= 3; ++id)
        ASSERT_TRUE(wait_ended(id));
    // Rows newest first: 3, 2, 1; the cursor on job 2.
    press(jobs_plain(KeyTag::Down));
    ASSERT_EQ(state.jobs_window->jobs[state.jobs_window->selected].number, 2u);
    press(jobs_plain(KeyTag::Enter));
    const app::SheetState& sheet = state.sheet_view;
    ASSERT_TRUE(sheet.open);
    EXPECT_EQ(sheet.kind, app::SHEET_VIEW_KIND_JOB_OUTPUT);
    EXPECT_FALSE(state.jobs_window->open);
    ASSERT_GE(sheet.entries.size(), 2u);
    EXPECT_EQ(sheet.entries[0].text, "two");
    EXPECT_EQ(sheet.entries[1].text, "more");

    // Esc goes back to the list.
    press(jobs_plain(KeyTag::Esc));
    EXPECT_FALSE(sheet.open);
    EXPECT_TRUE(state.jobs_window->open);

    // k in the output removes the job shown and returns to the list, the cursor on the row that
    // took its place.
    press(jobs_plain(KeyTag::Enter));
    ASSERT_TRUE(sheet.open);
    press(jobs_letter(U'k'));
    EXPECT_EQ(state.flash_text, "the job is removed");
    EXPECT_FALSE(sheet.open);
    EXPECT_FALSE(state.jobs_window->follow);
    EXPECT_TRUE(state.jobs_window->open);
    ASSERT_EQ(state.jobs_window->jobs.size(), 2u);
    EXPECT_EQ(state.jobs_window->jobs[state.jobs_window->selected].number, 1u);

    // Removing the last row leaves the cursor on the new last row, then an empty list at 0.
    press(jobs_plain(KeyTag::Delete));
    EXPECT_EQ(state.jobs_window->jobs.size(), 1u);
    EXPECT_EQ(state.jobs_window->selected, 0u);
    press(jobs_plain(KeyTag::Delete));
    EXPECT_TRUE(state.jobs_window->jobs.empty());
    EXPECT_EQ(state.jobs_window->selected, 0u);
}

TEST_F(JobsWindowKeys, TheOutputWindowFollowsARunningJob)
{
    start("echo first; sleep 0.3; echo second; sleep 30");
    jobs_window_open(state);
    press(jobs_plain(KeyTag::Enter));
    const app::SheetState& sheet = state.sheet_view;
    ASSERT_TRUE(sheet.open);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline && sheet.entries.size() < 2) {
        transcript::job_output_follow(*state.jobs_window, state.sheet_view);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(sheet.entries.size(), 2u);
    EXPECT_EQ(sheet.entries[0].text, "first");
    EXPECT_EQ(sheet.entries[1].text, "second");
}

TEST(JobsWindowNoTable, StopAndRemoveWithoutATableChangeNothing)
{
    app::AppState state;
    state.jobs_window->jobs.push_back(app::JobRow{.number = 1, .status = 0});
    state.jobs_window->jobs.push_back(app::JobRow{.number = 2, .status = 1});
    jobs_window_stop_or_remove(state, 1);
    EXPECT_EQ(state.flash_text, "stopping the job");
    jobs_window_stop_or_remove(state, 2);
    EXPECT_EQ(state.flash_text, "the job has ended already");
    EXPECT_EQ(state.jobs_window->jobs.size(), 2u);
}

} // namespace
} // namespace quarnel::keys
