// The quit guard: each kind of loss refuses the first quit once with what would be lost, in the
// order settings, schedules, jobs and subagents; a change of the running jobs is named again.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "app/app_state.h"
#include "app/at_rest.h"
#include "keys/prompt_keys.h"
#include "state/lang/lang.h"
#include "tools/fronts/schedule_tools.h"
#include "tools/jobs/job_table.h"
#include "app/background_windows_state.h"
#include "app/running_keys_state.h"

namespace quarnel::keys {
namespace {

// One session's state with its job table; a fixture of its own for each table case.
struct QuitBench {
    app::AppState state;
    std::shared_ptr<tools::JobTable> table = std::make_shared<tools::JobTable>();
    // The sinks that registration returns are held here, so they live as long as the bench and its
    // table.
    std::vector<tools::JobSink> sinks;

    QuitBench()
    {
        table->log_dir_state = tools::JobTable::LogDirState::None;
        // The state and the bench share one table, so a job registered through job() is one that
        // the guard can see.
        state.jobs_window->table = table;
    }
    void job(uint32_t id) { sinks.push_back(tools::job_register(table, id, "sleep 60", 0, false, std::nullopt)); }
    void subagents(size_t live)
    {
        // The guard counts live subagents only when this flag is set; a subagent that is merely
        // live does not hold the quit. The flag goes in together with the entries.
        state.running_keys->subagents_let_go = std::make_shared<std::atomic<bool>>(true);
        for (size_t i = 0; i < live; ++i)
            state.live.subagents.emplace_back();
    }
    void schedules(size_t armed, size_t paused)
    {
        state.scheduler = std::make_shared<tools::ScheduleService>();
        for (size_t i = 0; i < armed + paused; ++i) {
            agent::ScheduleEntry entry;
            // The first `armed` entries are armed and the rest paused: schedules(1, 2) gives one
            // armed and two paused.
            entry.status = i < armed ? agent::ScheduleStatus::Armed : agent::ScheduleStatus::Paused;
            state.scheduler->list.schedules.push_back(entry);
        }
    }
    // The quit's outcome and the last transcript line it left.
    std::pair<uint8_t, std::string> quit()
    {
        // The size before the call shows whether this quit added a line. Without it an old notice
        // would be returned as if it were new.
        const size_t before = state.transcript.size();
        const KeyOutcome out = quit_guard_check(state);
        return {out.variant, state.transcript.size() > before ? state.transcript.back() : std::string()};
    }
};

// The fixture is itself a bench, so simple tests call its helpers directly, while the table tests
// build a separate bench for each case.
struct QuitGuard : ::testing::Test, QuitBench {};

TEST_F(QuitGuard, NothingToLoseQuitsAtOnce)
{
    EXPECT_EQ(quit().first, OUTCOME_QUIT);
}

TEST_F(QuitGuard, SettingsThenTheJobThenTheQuit)
{
    // Both losses are present from the start, yet each quit names only one. Two refusals come
    // before the quit goes through.
    state.settings_unsaved = true;
    job(1);
    auto [first, said] = quit();
    EXPECT_EQ(first, OUTCOME_REDRAW);
    EXPECT_NE(said.find("the settings edits are not written"), std::string::npos) << said;
    std::tie(first, said) = quit();
    EXPECT_EQ(first, OUTCOME_REDRAW);
    EXPECT_NE(said.find("1 background job is running: quit again to stop it (/jobs shows it)"), std::string::npos)
        << said;
    EXPECT_EQ(quit().first, OUTCOME_QUIT);
}

TEST_F(QuitGuard, AnEditAfterTheSettingsWarningIsWarnedAboutAgain)
{
    state.settings_unsaved = true;
    EXPECT_EQ(quit().first, OUTCOME_REDRAW);
    // An edit withdraws the warning already given, so the sequence is warning, edit, warning,
    // quit.
    app::settings_edit_made(state);
    EXPECT_EQ(quit().first, OUTCOME_REDRAW) << "the later edit is warned about before it is dropped";
    EXPECT_EQ(quit().first, OUTCOME_QUIT);
}

TEST_F(QuitGuard, TheNoticeCountsJobsAndSubagentsLetGo)
{
    // The verb and the pronoun follow the total, not each part: one job with three subagents still
    // reads "are" and "them".
    const struct {
        size_t jobs;
        size_t subagents;
        const char* notice;
    } cases[] = {
        {2, 0, "2 background jobs are running: quit again to stop them (/jobs shows them)"},
        {0, 1, "1 subagent let go is running: quit again to stop it (/agents shows it)"},
        {0, 3, "3 subagents let go are running: quit again to stop them (/agents shows them)"},
        {1, 3, "1 background job and 3 subagents let go are running: quit again to stop them (/jobs and /agents show them)"},
    };
    for (const auto& c : cases) {
        // The guard remembers in the state what it has warned about, so a bench reused from the
        // case before could change what this one is told.
        QuitBench fresh;
        for (uint32_t id = 1; id <= c.jobs; ++id)
            fresh.job(id);
        if (c.subagents > 0)
            fresh.subagents(c.subagents);
        const auto [first, said] = fresh.quit();
        EXPECT_EQ(first, OUTCOME_REDRAW);
        EXPECT_NE(said.find(c.notice), std::string::npos) << said;
        // Jobs and subagents share a single notice, so one refusal covers both and the second quit
        // goes through.
        EXPECT_EQ(fresh.quit().first, OUTCOME_QUIT);
    }
}

// In a Russian UI the notice that names both kinds is Russian, each count followed by the form
// of its word that Russian takes for that number (one, few, many; 21 takes the singular).
TEST_F(QuitGuard, TheNoticeOfJobsAndSubagentsTogetherIsRussianInTheRussianUi)
{
    // The counts pick out each word form: 1 and 21 take the singular, 2 and 3 the few form, 5 and
    // 12 the many form. 12 ends in 2 but still belongs with the many.
    const struct {
        size_t jobs;
        size_t subagents;
        const char* notice;
    } cases[] = {
        {1, 1, "в фоне идут 1 задача и 1 субагент: выйдите ещё раз"},
        {2, 5, "в фоне идут 2 задачи и 5 субагентов: выйдите ещё раз"},
        {5, 3, "в фоне идут 5 задач и 3 субагента: выйдите ещё раз"},
        {21, 12, "в фоне идут 21 задача и 12 субагентов: выйдите ещё раз"},
    };
    for (const auto& c : cases) {
        QuitBench fresh;
        for (uint32_t id = 1; id <= c.jobs; ++id)
            fresh.job(id);
        fresh.subagents(c.subagents);
        // The language is switched for the one call and put back before the checks, since it is
        // not part of the bench and would carry over into later tests.
        state::set_ui_language(state::UiLanguage::Russian);
        const std::string said = fresh.quit().second;
        state::set_ui_language(state::UiLanguage::English);
        EXPECT_NE(said.find(c.notice), std::string::npos) << said;
        // Neither English phrase may appear, which catches a notice that joins a Russian half to
        // an English one.
        EXPECT_EQ(said.find("background"), std::string::npos) << said;
        EXPECT_EQ(said.find("let go"), std::string::npos) << said;
    }
}

TEST_F(QuitGuard, SubagentsInTheForegroundDoNotHoldTheQuit)
{
    state.live.subagents.emplace_back();
    EXPECT_EQ(quit().first, OUTCOME_QUIT);
}

TEST_F(QuitGuard, AJobThatEndsBetweenTheQuitsIsNamedAgainWhileAnotherRuns)
{
    job(1);
    job(2);
    EXPECT_EQ(quit().first, OUTCOME_REDRAW);
    // The warning was given for jobs 1 and 2 together. With job 1 ended the running set has
    // changed, so the next quit warns again, now with a count of one.
    tools::job_mark_ended(*table, 1, 0);
    const auto [again, said] = quit();
    EXPECT_EQ(again, OUTCOME_REDRAW);
    EXPECT_NE(said.find("1 background job is running"), std::string::npos) << said;
    EXPECT_EQ(quit().first, OUTCOME_QUIT);
}

TEST_F(QuitGuard, ArmedSchedulesAreNamedOnceWithTheirCount)
{
    // Three entries are in the list but only the armed one is counted, so the notice says 1 and
    // uses the singular.
    schedules(1, 2);
    auto [first, said] = quit();
    EXPECT_EQ(first, OUTCOME_REDRAW);
    EXPECT_NE(said.find("\xe2\x86\xbb 1 armed schedule will not run once the session ends"), std::string::npos) << said;
    EXPECT_EQ(quit().first, OUTCOME_QUIT);

    // A second bench, because the first has already given its warning and would quit without a
    // word.
    QuitBench two;
    two.schedules(2, 0);
    std::tie(first, said) = two.quit();
    EXPECT_NE(said.find("2 armed schedules will not run"), std::string::npos) << said;
}

} // namespace
} // namespace quarnel::keys
