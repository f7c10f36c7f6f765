// The restart blockers: the first that applies for each kind of restart, and what the AppState
// says of them.

#include "app/restart_blockers.h"

#include <gtest/gtest.h>

namespace quarnel::app {
namespace {

using B = RestartBlocker;
using M = RestartCheckMode;
using K = RestartVerdictKind;

RestartBlockers only(std::initializer_list<B> set)
{
    RestartBlockers blockers;
    for (B b : set)
        blockers.set(b);
    return blockers;
}

TEST(RestartBlockers, TheFirstRuleThatAppliesDecides)
{
    struct Case {
        std::initializer_list<B> set;
        M mode;
        RestartVerdict want;
    };
    const Case cases[] = {
        {{}, M::Now, {}},
        {{B::BackgroundJobs}, M::Now, {}},
        {{B::BackgroundJobs}, M::Idle, {K::WaitFor, "the running jobs"}},
        {{B::QueuedMessages}, M::SeamlessBoundary, {}},
        {{B::QueuedMessages}, M::Now, {K::WaitFor, "the queued messages"}},
        {{B::SteeringNotTaken}, M::SeamlessBoundary, {K::WaitFor, "the queued messages"}},
        {{B::TurnRunning, B::SettingsUnsaved}, M::Now, {K::WaitFor, "the turn"}},
        {{B::SettingsUnsaved}, M::SeamlessIdle, {K::WaitFor, "what would be lost"}},
        {{B::SettingsUnsaved}, M::Now,
         {K::Refused, "the settings edits are not written: Ctrl+S writes them, then /restart"}},
        {{B::InputAttachments}, M::Now,
         {K::Refused, "the input holds attachments a restart would drop: send or detach them first"}},
        {{B::SessionNotWritten}, M::Now,
         {K::Refused, "this session is not written to the disk (--no-session): a restart would lose it"}},
        {{B::UiInUse}, M::Idle, {K::WaitFor, "the open window"}},
        {{B::UiInUse}, M::Now, {}},
        {{B::CycleWork}, M::Now, {K::WaitFor, "the Ultra cycle"}},
        {{B::CycleWork}, M::SeamlessIdle, {}},
        {{B::FoldRow, B::ShellCommandRow}, M::Now, {K::WaitFor, "/compact"}},
        {{B::ShellCommandRow}, M::Now, {K::WaitFor, "the `!` command"}},
        {{B::PermissionQuestion, B::QuestionCard}, M::Now, {K::WaitFor, "the permission question"}},
        {{B::SignIn}, M::SeamlessBoundary, {K::WaitFor, "the sign-in"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(restart_blockers_message(only(c.set), c.mode), c.want) << c.want.text;
}

TEST(RestartBlockers, CollectedFromTheState)
{
    AppState state;
    EXPECT_EQ(restart_collect_blockers(state).flags, RestartBlockers{}.flags);
    state.turn_running = 1;
    state.settings_unsaved = true;
    state.attachments.push_back("/tmp/x.png");
    state.input.text = "typed";
    state.running_jobs.push_back(JobRecord{"!make", "", std::nullopt, false, std::nullopt, ""});
    const RestartBlockers b = restart_collect_blockers(state);
    EXPECT_TRUE(b.has(B::TurnRunning));
    EXPECT_TRUE(b.has(B::SettingsUnsaved));
    EXPECT_TRUE(b.has(B::InputAttachments));
    EXPECT_TRUE(b.has(B::UiInUse));
    EXPECT_TRUE(b.has(B::ShellCommandRow));
    EXPECT_FALSE(b.has(B::FoldRow));
}

} // namespace
} // namespace quarnel::app
