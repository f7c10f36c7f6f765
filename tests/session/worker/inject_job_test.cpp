// The snapshot messages of `/inject` in the history, and the job's line through a real project.
#include "session/worker/inject_job.h"

#include "state/lang/lang.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using namespace quarnel;
using namespace quarnel::session;

// Checks how inject messages are found, dropped and named, then runs the whole job on a temporary
// project. The history tests build messages by hand, with this helper making the plain case of one
// user text block. The job tests look at both the returned line and the agent's history, since a
// run may add a message or leave the history alone.
ai::ChatMessage user_text(std::string text) { return {ai::Role::User, {ai::TextBlock{std::move(text)}}}; }

TEST(InjectJob, TheNewestFullSnapshotIsFoundWhereverItStands)
{
    const std::vector<ai::ChatMessage> history = {
        user_text("<project-inject scope=\".\">old</project-inject>"),
        {ai::Role::User, {ai::ToolResultBlock{"c1", "\n  <project-inject scope=\".\">tool</project-inject>", false}}},
        {ai::Role::User, {ai::ToolResultBlock{"c2", "<project-inject scope=\".\">error</project-inject>", true}}},
        user_text("<project-inject-update>changes</project-inject-update>"),
    };
    // Searching from the end, the update and the error result are skipped, so the tool result at
    // index 1 wins over the older text at index 0.
    EXPECT_EQ(history_find_inject_snapshot(history), "\n  <project-inject scope=\".\">tool</project-inject>")
        << "updates and error results are passed over; leading white space is not";
    EXPECT_EQ(history_find_inject_snapshot({user_text("hello")}), std::nullopt);
}

TEST(InjectJob, OnlyMessagesOfOneMatchingTextBlockAreDropped)
{
    agent::AgentState agent;
    agent.history = {
        user_text("<project-inject>a</project-inject>"),
        {ai::Role::User, {ai::TextBlock{"<project-inject>b</project-inject>"}, ai::TextBlock{"and more"}}},
        user_text("keep me"),
        user_text("  <project-inject-update>c</project-inject-update>"),
    };
    // One update goes and four messages become three; then one snapshot goes and two are left. The
    // message with two blocks stays at index 0, because dropping it would lose its second text,
    // and "keep me" moves to index 1.
    EXPECT_EQ(history_drop_where(agent, is_inject_update), 1u);
    EXPECT_EQ(agent.history.size(), 3u);
    EXPECT_EQ(history_drop_where(agent, is_inject_snapshot), 1u);
    ASSERT_EQ(agent.history.size(), 2u);
    EXPECT_EQ(agent.history[1], user_text("keep me"));
}

TEST(InjectJob, LeftOutSectionsAreNamedInThePersonsLanguage)
{
    const std::vector<std::string> left_out = {"map", "memory", "README"};
    EXPECT_EQ(inject_left_out_names(left_out), left_out);
    // The language is shared by the whole process, so it is put back for the tests that follow.
    const state::UiLanguage before = state::ui_language();
    state::set_ui_language(state::UiLanguage::Russian);
    // README has no translation and passes through unchanged.
    EXPECT_EQ(inject_left_out_names(left_out), (std::vector<std::string>{"карта", "память", "README"}));
    state::set_ui_language(before);
}

TEST(InjectJob, ASecondInjectWithNoChangeSendsNothing)
{
    quarnel::test::TempDir dir;
    std::ofstream(dir / "README.md") << "# demo\n\nA small project.\n";
    agent::AgentState agent;
    const std::string first = inject_job_run(agent, dir.path(), std::nullopt, 0);
    EXPECT_TRUE(first.starts_with("inject (.): ~")) << first;
    ASSERT_EQ(agent.history.size(), 1u);
    const std::vector<ai::ChatMessage> after_first = agent.history;
    // The first run's snapshot in the history is what the second compares against, so the same
    // agent must be used for both.
    EXPECT_EQ(inject_job_run(agent, dir.path(), std::nullopt, 0),
              "inject (.): nothing changed since the snapshot above, nothing sent");
    EXPECT_EQ(agent.history, after_first);
}

TEST(InjectJob, AScopeOutsideTheProjectIsRefusedAndTheHistoryKept)
{
    quarnel::test::TempDir dir;
    agent::AgentState agent;
    agent.history = {user_text("hello")};
    const std::string line = inject_job_run(agent, dir.path(), std::string("../elsewhere"), 0);
    // A successful run's line begins with "inject (" and the scope; a refusal is told by the lack
    // of that beginning.
    EXPECT_FALSE(line.starts_with("inject (")) << line;
    EXPECT_EQ(agent.history.size(), 1u);
}

} // namespace
