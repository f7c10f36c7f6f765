// The goal options of a one-shot run: refusals in their order, the settings under the options,
// a resumed goal and the goal line.
#include "session/oneshot/goal_options.h"

#include <gtest/gtest.h>

namespace quarnel::session {
namespace {

// Leaves every goal option other than the text unset, so a test sees the settings or the defaults
// wherever it sets nothing itself.
Invocation oneshot_goal_invocation(std::optional<std::string> goal)
{
    Invocation invocation;
    invocation.kind = InvocationKind::Print;
    invocation.goal = std::move(goal);
    return invocation;
}

// The first row sets all three options and each later row drops the one refused before it, so the
// next refusal in the order comes to light: check, then final check, then audit.
TEST(OneshotGoalOptions, OptionsWithoutAGoalAreRefusedInTheirOrder)
{
    struct Case {
        std::optional<std::string> check;
        std::optional<std::string> final_check;
        bool audit;
        std::string message; // empty: no goal and no refusal
    };
    const Case cases[] = {
        {"make test", "make lint", true, "--check needs --goal"},
        {std::nullopt, "make lint", true, "--final-check needs --goal"},
        {std::nullopt, std::nullopt, true, "--audit needs --goal"},
        {std::nullopt, std::nullopt, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        Invocation invocation = oneshot_goal_invocation(std::nullopt);
        invocation.goal_check = c.check;
        invocation.goal_final_check = c.final_check;
        invocation.goal_audit = c.audit;
        // Three outcomes are possible: an error for a refusal, a success holding an empty optional
        // when no goal was asked for, and a success holding the setup. The branches below tell the
        // first two apart.
        const auto goal = oneshot_goal_options(invocation, {}, nullptr);
        if (c.message.empty()) {
            ASSERT_TRUE(goal);
            EXPECT_FALSE(goal->has_value());
        } else {
            ASSERT_FALSE(goal);
            EXPECT_EQ(goal.error().message(), c.message);
        }
    }
}

// An option replaces its setting one by one, not as a group: the second invocation gives turns,
// minutes and both checks but no dollars, so the 250 cents of the settings remain in its ceilings.
TEST(OneshotGoalOptions, ANewGoalTakesTheOptionsOverTheSettings)
{
    state::Settings settings;
    settings.goal_turns = 10;
    settings.goal_minutes = 90;
    settings.goal_dollars = 250;
    settings.goal_default_check = "make test";
    settings.goal_final_check = "make release";
    settings.goal_audit = state::SettingToggle::On;

    // The spaces and the line feed around the text are there to be trimmed; the request and the
    // goal line both carry the bare words.
    Invocation bare = oneshot_goal_invocation("  all tests pass\n");
    const auto from_settings = oneshot_goal_options(bare, settings, nullptr);
    ASSERT_TRUE(from_settings && from_settings->has_value());
    const OneshotGoalSetup& a = **from_settings;
    EXPECT_EQ(a.request.text, "all tests pass");
    EXPECT_EQ(a.request.turns, 10u);
    EXPECT_EQ(a.request.minutes, 90u);
    EXPECT_EQ(a.request.dollars_cents, 250u);
    EXPECT_EQ(a.request.check, "make test");
    EXPECT_EQ(a.final_check, "make release");
    EXPECT_TRUE(a.audit);
    // The ceilings are turned into readable units: 90 minutes become 1 h 30 min and 250 cents
    // become $2.50.
    EXPECT_EQ(oneshot_goal_line(a), "goal set \u00b7 all tests pass \u00b7 10 turns \u00b7 1 h 30 min \u00b7 $2.50");

    Invocation given = oneshot_goal_invocation("ship it");
    given.goal_turns = 1;
    // Chosen for the wording: 120 minutes are exactly 2 h, with no minutes part, and one turn is
    // written in the singular.
    given.goal_minutes = 120;
    given.goal_check = "true";
    given.goal_final_check = "false";
    const auto from_options = oneshot_goal_options(given, settings, nullptr);
    ASSERT_TRUE(from_options && from_options->has_value());
    EXPECT_EQ((*from_options)->request.turns, 1u);
    EXPECT_EQ((*from_options)->request.check, "true");
    EXPECT_EQ((*from_options)->final_check, "false");
    EXPECT_EQ(goal_ceilings_text((*from_options)->request), "1 turn \u00b7 2 h \u00b7 $2.50");

    // Nothing set anywhere: no ceiling, no check, and a judge weighs each turn.
    const auto plain = oneshot_goal_options(oneshot_goal_invocation("ship it"), {}, nullptr);
    ASSERT_TRUE(plain && plain->has_value());
    EXPECT_EQ((*plain)->request.check, std::nullopt);
    EXPECT_FALSE((*plain)->audit);
    EXPECT_EQ(oneshot_goal_line(**plain), "goal set \u00b7 ship it \u00b7 no ceiling");
}

// Blank text is refused as if it were missing, since trimming leaves nothing. The length limit is
// inclusive: GOAL_TEXT_MAX characters pass and one more is refused.
TEST(OneshotGoalOptions, GoalTextsThatAreRefused)
{
    const std::string long_text(GOAL_TEXT_MAX + 1, 'x');
    struct Case {
        std::string text;
        std::string message;
    };
    const Case cases[] = {
        {"   \n", "a goal needs its condition: `/goal all tests in crates/auth pass`"},
        {long_text, "a goal is a condition, not a spec: at most 4 KiB"},
    };
    for (const Case& c : cases) {
        const auto goal = oneshot_goal_options(oneshot_goal_invocation(c.text), {}, nullptr);
        ASSERT_FALSE(goal);
        EXPECT_EQ(goal.error().message(), c.message);
    }
    EXPECT_TRUE(oneshot_goal_options(oneshot_goal_invocation(std::string(GOAL_TEXT_MAX, 'x')), {}, nullptr));
}

// The word resume in place of a text takes the held goal's text and check. The new turns replace
// the old ones, 5 for 20, and the final check, which the held goal lacks, comes from the settings.
TEST(OneshotGoalOptions, ResumeTakesTheSessionsGoalWithTheNewCeilings)
{
    // The spaces around the word show that it is trimmed before it is compared. The null pointer
    // means a session without a goal, which is refused and not taken as a new goal named resume.
    EXPECT_EQ(oneshot_goal_options(oneshot_goal_invocation(" resume "), {}, nullptr).error().message(),
              "--goal resume: the session has no goal (continue one with -c or -r)");

    SessionGoal held;
    held.goal.request.text = "tests pass";
    held.goal.request.turns = 20;
    held.goal.request.check = "make test";
    state::Settings settings;
    settings.goal_final_check = "make release";
    Invocation invocation = oneshot_goal_invocation("resume");
    invocation.goal_turns = 5;
    invocation.goal_audit = true;
    const auto resumed = oneshot_goal_options(invocation, settings, &held);
    ASSERT_TRUE(resumed && resumed->has_value());
    EXPECT_EQ((*resumed)->request.turns, 5u);
    EXPECT_EQ((*resumed)->request.check, "make test");
    EXPECT_EQ((*resumed)->final_check, "make release");
    EXPECT_TRUE((*resumed)->audit);
    // The line says resumed, not set, and lists the turns alone, because neither the held goal,
    // the settings nor the options give minutes or dollars.
    EXPECT_EQ(oneshot_goal_line(**resumed), "goal resumed \u00b7 tests pass \u00b7 5 turns");

    // A held goal with a stop reason cannot be resumed, and the reason itself is the error
    // message. The invocation and settings are those that succeeded above, so nothing else can
    // cause the refusal.
    held.stop_reason = "the goal is met";
    EXPECT_EQ(oneshot_goal_options(invocation, settings, &held).error().message(), "the goal is met");
}

} // namespace
} // namespace quarnel::session
