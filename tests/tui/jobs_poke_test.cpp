// The run loop's jobs step: the view follows the session's job table, and a job started since
// the quit guard named the running ones makes the next quit name them again.
#include "tui/jobs_poke.h"
#include "app/app_state.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "app/background_windows_state.h"
#include "keys/key_outcomes.h"
#include "keys/prompt_keys.h"
#include "tools/jobs/job_table.h"

namespace quarnel::tui {
namespace {

TEST(JobsPoke, AJobStartedSinceTheQuitWarningMakesTheNextQuitWarnAgain)
{
    app::AppState state;
    const std::shared_ptr<tools::JobTable> table = std::make_shared<tools::JobTable>();
    table->log_dir_state = tools::JobTable::LogDirState::None;
    state.jobs_window->table = table;
    std::vector<tools::JobSink> sinks;
    sinks.push_back(tools::job_register(table, 1, "sleep 60", 0, false, std::nullopt));
    EXPECT_TRUE(tui_jobs_poke(state));
    EXPECT_EQ(keys::quit_guard_check(state).variant, keys::OUTCOME_REDRAW) << "the running job is named";
    EXPECT_FALSE(tui_jobs_poke(state)) << "nothing changed";

    // A job comes and goes before the next quit: the one running is the same, yet it is named
    // again, then the quit goes through.
    sinks.push_back(tools::job_register(table, 2, "make", 0, false, std::nullopt));
    tools::job_mark_ended(*table, 2, 0);
    EXPECT_TRUE(tui_jobs_poke(state));
    ASSERT_EQ(state.jobs_window->jobs.size(), 2u);
    // (A notice equal to the last one would be merged into it.)
    state.last_notice.reset();
    const size_t lines = state.transcript.size();
    EXPECT_EQ(keys::quit_guard_check(state).variant, keys::OUTCOME_REDRAW);
    ASSERT_GT(state.transcript.size(), lines);
    EXPECT_NE(state.transcript.back().find("1 background job is running"), std::string::npos) << state.transcript.back();
    EXPECT_EQ(keys::quit_guard_check(state).variant, keys::OUTCOME_QUIT);
}

} // namespace
} // namespace quarnel::tui
