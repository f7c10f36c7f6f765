// A typed message at rest: whether it takes a paused goal up again and whether it starts now or
// waits, by the goal's status, the ultra cycle's phase and what waits already.
#include <gtest/gtest.h>

#include "agent/journal/records/goal_state.h"
#include "app/app_state.h"
#include "keys/message_queue.h"
#include "state/settings/settings.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace quarnel::keys {
namespace {

using GoalKind = agent::GoalStatus::Kind;
using Why = agent::GoalStopReason::Kind;

// A fixed moment passed in as the time of submission, so the results do not depend on the clock.
const app::Instant SUBMIT_AT = app::Instant{} + std::chrono::hours(1);

// Looks for the words anywhere within a transcript line, so decoration around a notice does not
// matter.
bool submit_told(const app::AppState& state, std::string_view text)
{
    for (const std::string& line : state.transcript)
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

TEST(SubmitUserMessage, PausedGoalsResumeOnlyWhenTheMessageMayCarryThemOn)
{
    struct Case {
        std::string name;
        // Each case has to give a goal, because the loop dereferences this without a check.
        std::optional<agent::GoalStatus> goal;
        std::string message;
        bool ultra = false;
        bool auto_off = false;
        GoalKind after = GoalKind::Running;
        bool notice = false;
    };
    // This and the next status are both paused and differ in the reason alone: a pause that was
    // asked for is lifted by a message, while one that came from resuming is left as it is.
    const agent::GoalStatus paused{GoalKind::Paused, agent::GoalStopReason{Why::Asked, {}}};
    const agent::GoalStatus on_resume{GoalKind::Paused, agent::GoalStopReason{Why::Resumed, {}}};
    const agent::GoalStatus stopped{GoalKind::Stopped, agent::GoalStopReason{Why::Judge, {}}};
    // The third and fourth cases differ only in the message: in ultra mode "commit and push"
    // leaves the goal paused, while words about the work take it up again. With automatic turns
    // off, even an asked pause stays.
    const std::vector<Case> cases = {
        {"paused by the person", paused, "look at the lexer", false, false, GoalKind::Running, true},
        {"paused on resume", on_resume, "look at the lexer", false, false, GoalKind::Paused, false},
        {"a shipping errand in ultra mode", paused, "commit and push", true, false, GoalKind::Paused, false},
        {"other words in ultra mode", paused, "look at the lexer", true, false, GoalKind::Running, true},
        {"automatic turns off", paused, "look at the lexer", false, true, GoalKind::Paused, false},
        {"stopped", stopped, "look at the lexer", false, false, GoalKind::Stopped, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        app::AppState state;
        agent::GoalView goal;
        goal.text = "the parser handles empty input";
        goal.status = *c.goal;
        state.goal_state.active = goal;
        if (c.ultra)
            state.settings.ultra_mode = state::SettingToggle::On;
        state.auto_turns.off = c.auto_off;
        const KeyOutcome out = tui_submit_user_message(state, {c.message, {}, std::nullopt}, SUBMIT_AT);
        ASSERT_TRUE(state.goal_state.active);
        EXPECT_EQ(state.goal_state.active->status.kind, c.after);
        // The notice is tied to the change itself: it is expected where a paused goal becomes
        // running and must be absent where the status stays.
        EXPECT_EQ(submit_told(state, "goal resumed by your message"), c.notice);
        // The message starts in every case: nothing runs and nothing waits.
        ASSERT_TRUE(outcome_is(out, OUTCOME_START_TURN));
        ASSERT_TRUE(out.job);
        EXPECT_EQ(out.job->message, c.message);
        EXPECT_TRUE(state.queued_messages.empty());
    }
}

TEST(SubmitUserMessage, TheCyclesPhaseAndWhatWaitsDecideWhetherItStartsNow)
{
    struct Case {
        std::string name;
        uint8_t phase;
        std::optional<GoalKind> goal;
        bool pending_prompt = false;
        bool queued_before = false;
        bool running = false;
        // No default here, but a case that left it out would still compile and get false, so each
        // one spells it out.
        bool starts;
    };
    // A message waits while a turn runs, while others wait, while the cycle is asking or
    // approving, and while it works on a running goal. A goal already met no longer holds it back,
    // unless the cycle has a prompt of its own pending, as in the last case.
    const std::vector<Case> cases = {
        {"no cycle", app::ULTRA_OFF, std::nullopt, false, false, false, true},
        {"a turn runs", app::ULTRA_OFF, std::nullopt, false, false, true, false},
        {"others wait", app::ULTRA_OFF, std::nullopt, false, true, false, false},
        {"asking", app::ULTRA_ASKING, std::nullopt, false, false, false, false},
        {"approving", app::ULTRA_APPROVING, std::nullopt, false, false, false, false},
        {"working on a running goal", app::ULTRA_WORKING, GoalKind::Running, false, false, false, false},
        {"working, the goal met", app::ULTRA_WORKING, GoalKind::Met, false, false, false, true},
        {"judging, no goal", app::ULTRA_JUDGING, std::nullopt, false, false, false, true},
        {"working, the cycle's prompt waits", app::ULTRA_WORKING, GoalKind::Met, true, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        app::AppState state;
        state.cycle_state.phase = c.phase;
        if (c.pending_prompt)
            state.cycle_state.pending_prompt = app::UltraPrompt{"go on", std::nullopt, false};
        // Cases without a goal leave the active goal empty, which is a different state from a goal
        // that is met.
        if (c.goal) {
            agent::GoalView goal;
            goal.text = "the parser handles empty input";
            goal.status = {*c.goal, std::nullopt};
            state.goal_state.active = goal;
        }
        // No turn runs in this case, yet the new message may not overtake the one typed earlier.
        if (c.queued_before)
            state.queued_messages.push_back({"typed first", {}, std::nullopt});
        state.turn_running = c.running ? 1 : 0;
        // The attachment is there so that both ways, the started job and the queue entry, can be
        // checked for carrying it along.
        const KeyOutcome out = tui_submit_user_message(state, {"the new words", {"a.png"}, std::nullopt}, SUBMIT_AT);
        EXPECT_EQ(outcome_is(out, OUTCOME_START_TURN), c.starts);
        // A started message has its job checked here and skips the queue checks, which hold for
        // waiting messages.
        if (c.starts) {
            ASSERT_TRUE(out.job);
            EXPECT_EQ(out.job->message, "the new words");
            EXPECT_EQ(out.job->attachments, std::vector<std::string>{"a.png"});
            continue;
        }
        // Queued behind what waited already, attachments and all.
        ASSERT_FALSE(state.queued_messages.empty());
        EXPECT_EQ(state.queued_messages.back().text, "the new words");
        EXPECT_EQ(state.queued_messages.back().attachments, std::vector<std::string>{"a.png"});
        if (c.queued_before) {
            // The earlier message is still at the front, so the new one was added behind it.
            EXPECT_EQ(state.queued_messages.front().text, "typed first");
        }
    }
}

} // namespace
} // namespace quarnel::keys
