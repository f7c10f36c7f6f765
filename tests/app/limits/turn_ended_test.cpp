/*
 * Pins what the end of a turn does to the application state. Most tests set turn_running by hand,
 * 1 for a running turn and 2 for one the person stopped, call app_turn_ended with an optional
 * error and optional suggestions, then read the state back. That one call writes the transcript
 * lines, plans a retry or a sign-in offer, files away a shown fold, sets up follow-ups and arms
 * the restart timer. Time is an argument, so due times are exact sums.
 */
#include "app/app_hooks.h"
#include "app/auto_turn_state.h"
#include "app/fold_notices.h"
#include "app/live_turn_state.h"
#include "app/limits/turn_ended.h"
#include "app/turn_begin.h"
#include "app/limits/turn_finish.h"
#include "tests/app/models/app_fixture.h"
#include "app/followups_state.h"
#include "app/models/models_state.h"

#include <gtest/gtest.h>

namespace quarnel::app {
namespace {

// The wording limit_reset_decorate looks for and replaces once the account's own reset count is
// known.
constexpr std::string_view GENERIC = "; a limit reset, if the plan holds one: /usage reset";

TEST(TurnEnded, LimitResetHints)
{
    struct Case {
        const char* what;
        std::string account;
        std::optional<UsageWindowRow> row;
        std::string text;
        std::string expected;
    };
    const std::string hit = "You hit your limit";
    // A row counts only if it is for the current account and its resets are known. Then none left
    // removes every copy of the generic hint, and a count above zero replaces it in place or,
    // where the text has no hint, is added on a new line. The word "limit" is found in any letter
    // case.
    const Case cases[] = {
        {"no limit words", "openai", std::nullopt, "network: down", "network: down"},
        {"no row", "openai", std::nullopt, hit + std::string(GENERIC), hit + std::string(GENERIC)},
        {"resets not known", "openai", UsageWindowRow{"openai", false, 3}, hit, hit},
        {"none left", "openai", UsageWindowRow{"openai", true, 0}, hit + std::string(GENERIC) + " x" + std::string(GENERIC),
         hit + " x"},
        {"one left, replacing", "openai", UsageWindowRow{"openai", true, 1}, hit + std::string(GENERIC),
         hit + "; 1 limit reset available: /usage reset uses it"},
        {"three left, appended", "openai", UsageWindowRow{"openai", true, 3}, "Weekly LIMIT reached",
         "Weekly LIMIT reached\n3 limit resets available: /usage reset uses one"},
        {"another account's row", "openai", UsageWindowRow{"openai/b", true, 3}, hit, hit},
    };
    for (const Case& c : cases) {
        // A fresh state per case, because decorating also sets limit_met, which would otherwise
        // carry into the next case.
        AppState state;
        state.current_account = c.account;
        if (c.row)
            state.models->usage_panel.windows.push_back(*c.row);
        EXPECT_EQ(limit_reset_decorate(state, c.text), c.expected) << c.what;
        // The expected value hangs on the case's name: renaming the first case breaks this check.
        EXPECT_EQ(state.models->usage_panel.limit_met, std::string(c.what) != "no limit words") << c.what;
    }
    // No usage row is needed here: an account under "anthropic/" gets its own wording. Only the
    // start of the text is pinned.
    AppState claude;
    claude.current_account = "anthropic/work";
    EXPECT_TRUE(limit_reset_decorate(claude, "usage limit").starts_with(
        "usage limit\nClaude's limit resets, where the plan holds them, are used at "));
}

TEST(TurnEnded, AFailureWritesItsLinesAndSchedulesTheWait)
{
    AppCtx ctx;
    AppState& state = *ctx.state;
    state.current_account = "openai";
    state.turn_running = 1;
    const Instant now = Instant(std::chrono::seconds(100));
    // The raw string ends before the newline, so the error has two real lines; the JSON in the
    // first one gives the reset time.
    AppEffect effect = app_turn_ended(ctx, std::string(R"(usage limit reached {"resets_in_seconds": 600})" "\nsecond line"),
                                      std::nullopt, now, 1'700'000'000);
    EXPECT_TRUE(effect_is(effect, AppEffectKind::None));
    const auto lines = test::plain_lines(state);
    // Exactly two lines: the "error: " prefix goes on the first only, and no reset hint is added
    // since no usage row is known.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], R"(error: usage limit reached {"resets_in_seconds": 600})");
    EXPECT_EQ(lines[1], "second line");
    EXPECT_TRUE(state.models->last_turn_failed);
    EXPECT_EQ(state.turn_running, 0);
    ASSERT_TRUE(state.models->retry.retry_wait);
    EXPECT_EQ(state.models->retry.retry_wait->retry_class, RetryClass::Limit);
    // 600 s to the reset plus the 5 s margin; the notice still reads 10m.
    EXPECT_EQ(state.models->retry.retry_wait->due, now + std::chrono::seconds(605));
    EXPECT_EQ(state.models->retry.retry_wait->text, "↻ limit resets in 10m — continuing then (Esc cancels)");
    // The account had no entry before; meeting the limit creates one stamped with the time the
    // turn ended.
    ASSERT_EQ(state.models->usage_panel.accounts.size(), 1u);
    EXPECT_EQ(state.models->usage_panel.accounts[0].limit_met_at, now);

    // The next turn that ends without an error clears the wait and the limit mark.
    (void)app_turn_begin(state, "again", {}, now);
    EXPECT_FALSE(state.models->last_turn_failed);
    // Set by hand so that the call below ends a running turn.
    state.turn_running = 1;
    app_turn_ended(ctx, std::nullopt, std::nullopt, now, 1'700'000'000);
    EXPECT_FALSE(state.models->retry.retry_wait);
    EXPECT_EQ(state.models->retry.retry_attempts, 0u);
    EXPECT_FALSE(state.models->usage_panel.limit_met);
}

// A failed turn's continuation is an automatic turn: after the most automatic turns in a row,
// none is promised; one fewer, or the person having spoken, and the wait is scheduled.
TEST(TurnEnded, NoWaitIsScheduledOnceTheAutomaticTurnsInARowAreSpent)
{
    struct Case {
        const char* what;
        std::string failure;
        uint32_t in_a_row;
        bool waits;
    };
    // The two sides of the bound: at AUTO_TURNS_IN_A_ROW_MOST nothing is scheduled for either kind
    // of failure, and one below it the wait still is.
    const Case cases[] = {
        {"a limit, the run spent", R"(usage limit reached {"resets_in_seconds": 600})", AUTO_TURNS_IN_A_ROW_MOST, false},
        {"the network, the run spent", "the provider is unreachable", AUTO_TURNS_IN_A_ROW_MOST, false},
        {"a limit, one turn left", R"(usage limit reached {"resets_in_seconds": 600})", AUTO_TURNS_IN_A_ROW_MOST - 1, true},
        {"the network, none in a row", "the provider is unreachable", 0, true},
    };
    for (const Case& c : cases) {
        AppCtx ctx;
        AppState& state = *ctx.state;
        state.current_account = "openai";
        state.turn_running = 1;
        state.auto_turns.in_a_row = c.in_a_row;
        const Instant now = Instant(std::chrono::seconds(100));
        (void)app_turn_ended(ctx, c.failure, std::nullopt, now, 1'700'000'000);
        EXPECT_EQ(state.models->retry.retry_wait.has_value(), c.waits) << c.what;
        // The turn is over whether or not a wait follows.
        EXPECT_EQ(state.turn_running, 0) << c.what;
    }
}

TEST(TurnEnded, SignInOfferAndItsFailedResumption)
{
    AppCtx ctx;
    AppState& state = *ctx.state;
    state.current_account = "anthropic";
    auto hooks = std::make_shared<AppHooks>();
    // Stands in for the provider's own reading of a refusal. It answers for a 401 only, and its
    // text, separator included, leads the offer line.
    hooks->provider_refusal_hint = [](AppState&, std::string_view error) -> std::optional<std::string> {
        if (error.find("401") == std::string_view::npos)
            return std::nullopt;
        return std::string("the key was refused · ");
    };
    // Must be in place before the turn ends, as the hook is asked during that call.
    ctx.hooks = hooks;
    const Instant now{};
    app_turn_ended(ctx, std::string("anthropic answered 401\nkey not accepted — `/login`"), std::nullopt, now, 0);
    auto lines = test::plain_lines(state);
    // The error's second line is not printed: the offer takes its place, so there are still two
    // lines.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "error: anthropic answered 401");
    EXPECT_EQ(lines[1], "  the key was refused · Enter (or Ctrl+L) sign in to anthropic · F2 another model · the turn waits");
    EXPECT_EQ(state.sign_in_wait_account, "anthropic");
    // Together with the account name above, this records that the stopped turn should go on after
    // sign-in.
    EXPECT_TRUE(state.models->sign_in_resume_turn);
    EXPECT_FALSE(state.models->retry.retry_wait) << "a person must act";

    // The same refusal on a resumed turn must not offer sign-in again, or the offer could repeat
    // without end. The waiting account and this flag are both cleared.
    state.models->turn_is_resumption = true;
    app_turn_ended(ctx, std::string("anthropic answered 401"), std::nullopt, now, 0);
    lines = test::plain_lines(state);
    EXPECT_EQ(lines.back(), "  sign-in did not take: the turn stays where it stopped");
    EXPECT_FALSE(state.sign_in_wait_account);
    EXPECT_FALSE(state.models->turn_is_resumption);
}

TEST(TurnEnded, InterruptedRestartTimerAndWindowEffects)
{
    AppCtx ctx;
    AppState& state = *ctx.state;
    state.turn_running = 2;
    // An installed version alone is not enough: the timer also needs an update source, and the
    // installed version must not be the one already restarted for.
    state.update_banner.installed_version = "2.0";
    const Instant now = Instant(std::chrono::seconds(7));
    app_turn_ended(ctx, std::nullopt, std::nullopt, now, 0);
    EXPECT_EQ(test::plain_lines(state).back(), "⨯ interrupted");
    EXPECT_FALSE(state.update_banner.idle_restart_at) << "updates unset: no restart";
    state.settings.updates = state::UpdateSource::Site;
    app_turn_ended(ctx, std::nullopt, std::nullopt, now, 0);
    // Turn end at 7 s plus 3 s of idling gives 10 s.
    EXPECT_EQ(state.update_banner.idle_restart_at, now + std::chrono::seconds(3));
    // Now equal to the installed version, so the timer armed by the call before is taken away, not
    // just left unset.
    state.update_banner.restart_done_version = "2.0";
    app_turn_ended(ctx, std::nullopt, std::nullopt, now, 0);
    EXPECT_FALSE(state.update_banner.idle_restart_at);

    UiAction a;
    // The numbers are positions: 43 maps to effect 55 and 50 to effect 62, both 12 higher. Adding
    // or moving an alternative in either type shifts them. An action with no window effect, such
    // as 7, comes back as it was.
    a.variant = 43;
    a.texts = {"x"};
    MappedAction m = ui_action_to_window_effect(a);
    ASSERT_TRUE(std::holds_alternative<AppEffect>(m));
    EXPECT_EQ(std::get<AppEffect>(m).index(), 55u);
    a.variant = 50;
    EXPECT_EQ(std::get<AppEffect>(ui_action_to_window_effect(a)).index(), 62u);
    a.variant = 7;
    EXPECT_TRUE(std::holds_alternative<UiAction>(ui_action_to_window_effect(a)));
}

// A fold still shown when its turn ends goes with it, however the turn ended: its live item is
// filed among the finished ones and nothing shows a fold any more.
TEST(TurnEnded, AFoldStillShownGoesWithItsTurn)
{
    // The three ways a turn can end take different paths through app_turn_ended, and each must
    // clear the fold.
    const struct {
        const char* what;
        uint8_t running;
        std::optional<std::string> failure;
    } cases[] = {
        {"ended", 1, std::nullopt},
        {"interrupted", 2, std::nullopt},
        {"failed", 1, "the provider answered 500"},
    };
    for (const auto& c : cases) {
        AppCtx ctx;
        AppState& state = *ctx.state;
        state.turn_running = c.running;
        const Instant now = Instant(std::chrono::seconds(70));
        (void)fold_notice_begin(state, FoldReason::MidTurn, 5'000, now - std::chrono::seconds(3));
        // Beginning the notice and showing its row are separate steps; both are needed for a live
        // row to exist when the turn ends.
        fold_row_show(state, now);
        app_turn_ended(ctx, c.failure, std::nullopt, now, 0);
        EXPECT_EQ(state.live.fold.reason, FOLD_REASON_NONE) << c.what;
        EXPECT_TRUE(state.running_jobs.empty()) << c.what;
        // An assertion, not an expectation, because the next line reads the last element.
        ASSERT_FALSE(state.spare_jobs.empty()) << c.what;
        EXPECT_EQ(state.spare_jobs.back().log, "folding the history mid-turn into a summary") << c.what;
        EXPECT_TRUE(state.live.tool_rows.empty()) << c.what;
    }
}

TEST(TurnEnded, TheAnswersFollowUpsBecomeTheCardAndAStoppedTurnAsksForNone)
{
    struct Case {
        std::string_view name;
        uint8_t running;
        std::optional<std::string> failure;
        std::optional<std::vector<std::string>> suggestions;
        bool card;
        bool armed;
    };
    // The middle entry is marked with "**". On the card it comes first and loses the mark, so "fix
    // it" leads although it was listed second.
    const std::vector<std::string> three = {"check it", "** fix it", "ship it"};
    // Suggestions from the answer make the card at once, and their absence after a clean end posts
    // one request to the worker. A stopped turn gets neither, even with suggestions in hand, and
    // nor does a failed one.
    const Case cases[] = {
        {"the answer's block", 1, std::nullopt, three, true, false},
        {"no block: the worker is asked", 1, std::nullopt, std::nullopt, false, true},
        {"stopped by the person", 2, std::nullopt, three, false, false},
        {"failed", 1, std::string("the provider is unreachable"), std::nullopt, false, false},
    };
    for (const Case& c : cases) {
        AppCtx ctx;
        AppState& state = *ctx.state;
        state.turn_running = c.running;
        app_turn_ended(ctx, c.failure, c.suggestions, Instant(std::chrono::seconds(7)), 0);
        // Checked before the card is read, since held is empty in the other cases.
        ASSERT_EQ(state.follow_ups->held.has_value(), c.card) << c.name;
        if (c.card) {
            EXPECT_EQ(state.follow_ups->held->choices.front(), "fix it") << c.name;
        }
        EXPECT_EQ(state.follow_ups->posts.size(), c.armed ? 1u : 0u) << c.name;
    }
}

TEST(TurnEnded, DoneLine)
{
    // The fields are seconds, steps and files. Zero files are left out while zero steps are still
    // named, and a count of one is singular. From an hour on seconds are dropped: 3725 s is 1h02m.
    EXPECT_EQ(turn_done_text({125, 12, 3}), "done · 2m5s · 12 steps · 3 files");
    EXPECT_EQ(turn_done_text({3725, 1, 0}), "done · 1h02m · 1 step");
    EXPECT_EQ(turn_done_text({120, 0, 1}), "done · 2m0s · 0 steps · 1 file");
}

} // namespace
} // namespace quarnel::app
