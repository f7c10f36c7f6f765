// The status line: its items in order under the width, the permission mode, the follow-ups
// gauge, the effort item with its budget, the rate and cache figures, the key hint, the cache of
// the finished line, and the view read out of the state.
#include <gtest/gtest.h>

#include <chrono>

#include "app/app_state.h"
#include "app/frame_state.h"
#include "app/models/model_label.h"
#include "screen/status_footer.h"
#include "state/settings/permission_mode.h"
#include "app/swarm_board_state.h"
#include "app/models/models_state.h"

namespace quarnel::screen {
namespace {

using namespace std::chrono_literals;

// The label takes 12 cells and the state 8, so every line starts with 20 cells in use. The default
// width is large enough that no item in these tests is dropped unless a test narrows it.
StatusView base_view(uint64_t width = 200)
{
    StatusView v;
    v.width = width;
    v.model_label = "gpt-5@openai";
    v.model_label_width = 12;
    v.state_label = " \u00b7 ready";
    return v;
}

// Default roles are empty strings, so the result is the bare text and can be compared directly.
std::string plain(const StatusView& view)
{
    std::string line;
    status_line_build(view, StatusRoles{}, line);
    return line;
}

// Readable markers stand in for the escape codes, so an expected line shows exactly where each
// style starts and ends.
StatusRoles status_colour_roles()
{
    StatusRoles roles;
    roles.heading = "<H>";
    roles.status = "<S>";
    roles.prompt = "<P>";
    roles.warn = "<W>";
    roles.error = "<E>";
    roles.dim = "<D>";
    roles.effort = {"<e1>", "<e2>", "<e3>", "<e4>", "<e5>"};
    roles.reset = "<R>";
    roles.fingerprint = 9;
    return roles;
}

TEST(StatusFooter, ModelAndStateLabelThenItemsInTheirOrder)
{
    StatusView v = base_view();
    v.rows_below = 12;
    v.permission = state::PermissionMode::Ask;
    v.queued = 2;
    v.auto_off = true;
    v.attached = 1;
    v.tokens = 12'345;
    v.key_hint = StatusKeyHint::Commands;
    EXPECT_EQ(plain(v), "gpt-5@openai \u00b7 ready \u00b7 \u2193 12 rows below \u00b7 PgDn \u00b7 permissions ask"
                        " \u00b7 queued 2 \u00b7 auto off \u00b7 attached 1 \u00b7 12.3k tokens"
                        " \u00b7 Ctrl+P commands \u00b7 F1 keys");
}

TEST(StatusFooter, AWidthForTheLabelsOnlyShowsNoItemAndNoSeparator)
{
    StatusView v = base_view(20);
    v.permission = state::PermissionMode::Auto;
    v.key_hint = StatusKeyHint::Commands;
    // The labels fill the 20 cells exactly, and no separator is left dangling for the items that
    // didn't fit.
    EXPECT_EQ(plain(v), "gpt-5@openai \u00b7 ready");
    // A narrower one cuts the labels themselves.
    v.width = 8;
    EXPECT_EQ(plain(v), "gpt-5@op");
}

TEST(StatusFooter, AnItemEndingPastTheWidthDropsEveryLaterItem)
{
    StatusView v = base_view();
    v.queued = 3;
    v.swarm_text = "swarm 2/3 running";
    v.attached = 4;
    const std::string whole = plain(v);
    ASSERT_EQ(whole, "gpt-5@openai \u00b7 ready \u00b7 queued 3 \u00b7 swarm 2/3 running \u00b7 attached 4");
    // Ends inside the swarm item: "attached 4" would fit in what is left, yet is not shown.
    v.width = 20 + 11 + 18;
    // The queue item takes 11 cells and leaves 18. The swarm item needs 20 with its separator,
    // while the attached item needs only 13. Stopping at the first item that doesn't fit keeps the
    // order fixed instead of filling gaps.
    EXPECT_EQ(plain(v), "gpt-5@openai \u00b7 ready \u00b7 queued 3");
}

TEST(StatusFooter, ARunningSwarmsLineIsAnItem)
{
    app::AppState state;
    state.content_width = 200;
    // An empty board line gives an empty text, which is how the view says there is no swarm item.
    EXPECT_EQ(status_view_from(state).swarm_text, "");
    state.swarm_board->status_line = "swarm \u00b7 2 working \u00b7 1 waiting \u00b7 3 posts \u00b7 /swarm board";
    const StatusView view = status_view_from(state);
    EXPECT_EQ(view.swarm_text, state.swarm_board->status_line);
    EXPECT_NE(plain(view).find(" \u00b7 swarm \u00b7 2 working \u00b7 1 waiting \u00b7 3 posts \u00b7 /swarm board"),
              std::string::npos)
        << plain(view);
}

TEST(StatusFooter, PermissionModesInColourAndWithout)
{
    StatusView v = base_view();
    const StatusRoles roles = status_colour_roles();
    struct Case {
        state::PermissionMode mode;
        std::string coloured;
        std::string plain;
    };
    // After each coloured value the status role is set again, since the reset would leave the rest
    // of the line unstyled. Yolo adds bold and reverse video around a padded word, and the padding
    // stays even without colours.
    const Case cases[] = {
        {state::PermissionMode::Ask, " \u00b7 permissions <R><P>ask<R><S>", " \u00b7 permissions ask"},
        {state::PermissionMode::Auto, " \u00b7 permissions <R><W>auto<R><S>", " \u00b7 permissions auto"},
        {state::PermissionMode::Yolo, " \u00b7 permissions \x1b[1m\x1b[7m<E> YOLO <R><S>", " \u00b7 permissions  YOLO "},
    };
    for (const Case& c : cases) {
        v.permission = c.mode;
        std::string line;
        status_line_build(v, roles, line);
        EXPECT_EQ(line, "\x1b[1m<H>gpt-5@openai<R><S> \u00b7 ready" + c.coloured + "<R>");
        EXPECT_EQ(plain(v), "gpt-5@openai \u00b7 ready" + c.plain);
    }
}

TEST(StatusFooter, FollowUpsGaugeBouncesOverFourCellsOrTwo)
{
    struct Case {
        uint64_t width;
        uint64_t elapsed;
        std::string gauge;
    };
    // The mark moves one cell every 125 ms and turns back at the end: 624 ms is step 4, still on
    // the last cell, and 875 ms is step 7, on the first again. Below 40 columns the gauge has two
    // cells instead of four.
    const Case cases[] = {
        {40, 0, "\u25b0\u25b1\u25b1\u25b1"},
        {40, 124, "\u25b0\u25b1\u25b1\u25b1"},
        {40, 125, "\u25b1\u25b0\u25b1\u25b1"},
        {40, 375, "\u25b1\u25b1\u25b1\u25b0"},
        {40, 624, "\u25b1\u25b1\u25b1\u25b0"},
        {40, 875, "\u25b0\u25b1\u25b1\u25b1"},
        {39, 0, "\u25b0\u25b1"},
        {39, 375, "\u25b1\u25b0"},
    };
    for (const Case& c : cases) {
        StatusView v = base_view(c.width);
        v.model_label = "m";
        v.followups_elapsed_ms = c.elapsed;
        EXPECT_EQ(plain(v), "m \u00b7 ready \u00b7 " + c.gauge + " follow-ups\u2026") << c.width << " " << c.elapsed;
    }
}

TEST(StatusFooter, EffortItemWithItsBudgetAndMarks)
{
    struct Case {
        uint32_t budget;
        std::string shown;
    };
    // Exact multiples of 1024 are counted in 1024s, others in thousands: 65536 gives 64k and
    // 1048576 gives 1M, but 32000 gives 32k and 34048 gives 34k. Below a thousand the number is
    // shown as it is.
    const Case budgets[] = {{65536, "/64k"}, {32000, "/32k"}, {34048, "/34k"}, {1048576, "/1M"}, {999, "/999"}};
    for (const Case& c : budgets) {
        StatusView v = base_view();
        v.effort.level = 3;
        v.effort.budget = c.budget;
        EXPECT_EQ(plain(v), "gpt-5@openai \u00b7 ready \u00b7 effort: high" + c.shown);
    }
    StatusView v = base_view();
    // The two flags are separate marks: the first puts a star after the level, the second after
    // the budget. The sent text differs from the level, so an arrow shows it.
    v.effort = {2, true, "off", 32000, true};
    EXPECT_EQ(plain(v), "gpt-5@openai \u00b7 ready \u00b7 effort: medium*\u2192off/32k*");
    std::string line;
    status_line_build(v, status_colour_roles(), line);
    // The level counts from 1 and the colours from 0, so level 2 takes the second one. Only the
    // level's name is coloured; the star after it is back in the status role.
    EXPECT_NE(line.find("effort: <R><e2>medium<R><S>*"), std::string::npos) << line;
    // The same level sent shows no arrow; no level shows no item, no budget, no mark.
    v.effort.sent_text = "medium";
    EXPECT_EQ(plain(v), "gpt-5@openai \u00b7 ready \u00b7 effort: medium*/32k*");
    // Level zero removes the whole item, though the budget, the sent text and both marks are still
    // set.
    v.effort.level = 0;
    EXPECT_EQ(plain(v), "gpt-5@openai \u00b7 ready");
}

// The note on how the level reached the provider is shown where it fits whole; where it does not,
// it is left out and the level with its budget stays, but no later item takes the note's place.
TEST(StatusFooter, AnEffortNoteThatDoesNotFitLeavesTheLevelShown)
{
    StatusView v = base_view();
    v.effort.level = 2;
    v.effort.sent_text = "default";
    v.effort.budget = 32000;
    v.effort.note = "not sent: the provider's levels are unknown";
    v.key_hint = StatusKeyHint::Commands;
    const std::string level = "gpt-5@openai \u00b7 ready \u00b7 effort: medium\u2192default/32k";
    const std::string note = " (not sent: the provider's levels are unknown)";
    EXPECT_EQ(plain(v), level + note + " \u00b7 Ctrl+P commands \u00b7 F1 keys");
    // 49 cells for the level, 46 for the note, 28 for the hint.
    v.width = 95;
    // 49 and 46 cells make 95, so the note fits to the last cell and nothing is left for the hint.
    EXPECT_EQ(plain(v), level + note);
    v.width = 94;
    // One cell less drops the whole note. The 45 cells left could hold the hint's 28, but it stays
    // out, so that an item doesn't appear just because the one before it was dropped.
    EXPECT_EQ(plain(v), level);
    v.width = 60;
    EXPECT_EQ(plain(v), level);
}

TEST(StatusFooter, RateAndCacheFigures)
{
    StatusView v = base_view();
    v.model_label = "m";
    v.rate = 41.5f;
    // The rate is rounded to a whole number, and the half goes up: 41.5 becomes 42.
    EXPECT_EQ(plain(v), "m \u00b7 ready \u00b7 42 tps");
    v.rate_estimated = true;
    v.rate = -3.0f;
    // A negative rate is shown as zero, and the tilde marks it as an estimate.
    EXPECT_EQ(plain(v), "m \u00b7 ready \u00b7 ~0 tps");
    v.rate.reset();
    v.cache_last = 50;
    v.cache_samples = 1;
    v.cache_sum = 50;
    // With one sample the average would only repeat the last figure, so it is left out.
    EXPECT_EQ(plain(v), "m \u00b7 ready \u00b7 cache 50%");
    v.cache_samples = 2;
    v.cache_sum = 101; // 50 and 51: the half goes up
    EXPECT_EQ(plain(v), "m \u00b7 ready \u00b7 cache 50% (avg 51%)");
    v.cache_last = 0;
    v.cache_sum = 0;
    // Two samples are still counted, but with both the last figure and the sum at zero there is
    // nothing worth showing and the item goes.
    EXPECT_EQ(plain(v), "m \u00b7 ready");
}

TEST(StatusFooter, PeerLettersHeldOrTurnsRanOut)
{
    StatusView v = base_view();
    v.model_label = "m";
    v.peer_pending = 3;
    v.peer_turns_out = true;
    EXPECT_EQ(plain(v), "m \u00b7 ready \u00b7 \u22a0 3 \u00b7 peer turns ran out");
    v.peer_held = 1;
    // Held letters take precedence over the turns having run out, though that flag is still set.
    // The number stays the 3 pending ones; the held count changes only the wording.
    EXPECT_EQ(plain(v), "m \u00b7 ready \u00b7 \u22a0 3 held");
}

TEST(StatusFooter, TheSidePanelLeavesOnlyTheQuotaOfTheFiguresAndTheCostRowTakesTheContext)
{
    StatusView v = base_view();
    v.model_label = "m";
    v.context = {12'300, 200'000, app::COMPACTION_THRESHOLD_BUILT_IN};
    v.tokens = 5'000;
    v.quota_left_percent = 40;
    v.rate = 10.0f;
    // 12,300 of 200,000 is 6.15 percent, shown as 6%.
    EXPECT_EQ(plain(v), "m \u00b7 ready \u00b7 context 12.3k/200k \u00b7 6% \u00b7 5.0k tokens \u00b7 left 40% \u00b7 10 tps");
    v.cost_row_shown = true;
    // The cost row already shows the context, so that item alone is dropped here; tokens, quota
    // and rate stay.
    EXPECT_EQ(plain(v), "m \u00b7 ready \u00b7 5.0k tokens \u00b7 left 40% \u00b7 10 tps");
    v.side_panel = true;
    // With the side panel shown, the tokens and the rate leave the line too, and only the quota
    // remains of the figures.
    EXPECT_EQ(plain(v), "m \u00b7 ready \u00b7 left 40%");
}

TEST(StatusFooter, RotationAndItsNextEntryWhenItFits)
{
    StatusView v = base_view();
    v.model_label = "m";
    // Positions count from zero in the view and from one on the screen: 0 of 3 is shown as 1/3,
    // and the next position, 1, as 2/3.
    v.rotation = std::pair<uint64_t, uint64_t>(0, 3);
    v.rotation_next = 1;
    v.rotation_next_entry = "opus@claude";
    EXPECT_EQ(plain(v), "m \u00b7 ready \u00b7 rotation 1/3 \u00b7 \u2192 2/3 opus@claude");
    v.width = 43; // the entry's 11 cells are not below the 11 cells left
    // The line up to 2/3 takes 32 cells and leaves 11. The entry needs 12 with the space before
    // it, so it is left out while the position of the next one stays.
    EXPECT_EQ(plain(v), "m \u00b7 ready \u00b7 rotation 1/3 \u00b7 \u2192 2/3");
}

TEST(StatusFooter, ExtraTextsAreMadeSafeAndTheKeyHintComesLast)
{
    StatusView v = base_view();
    v.model_label = "m";
    // The text carries an escape sequence that would set the terminal's title if it were printed
    // as it is.
    const std::vector<std::string> extra{"index \x1b]0;x\x07ready"};
    v.extra_texts = extra;
    v.key_hint = StatusKeyHint::Interrupt;
    const std::string line = plain(v);
    EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
    EXPECT_TRUE(line.ends_with(" \u00b7 Esc interrupt")) << line;
    v.key_hint = StatusKeyHint::StopCycle;
    EXPECT_TRUE(plain(v).ends_with(" \u00b7 /stop stops the cycle"));
}

// ---- the view read out of the state, and the cache ----

struct StatusFooterState : testing::Test {
    app::AppState state;

    StatusFooterState()
    {
        // With the reset and every style emptied, the drawn lines are plain text that the tests
        // can compare in full.
        state.theme.reset.clear(); // no colours
        for (std::string& style : state.theme.styles)
            style.clear();
        state.current_model = "gpt-5@openai";
        state.current_account = "openai";
        state.effort_level = ai::EffortLevel::Off;
        state.frame->fullscreen = true;
        state.term_cols = state.content_width = 120;
        // The mode lives in a shared cell that is read for each line; the value 0 is the ask mode,
        // as the first test shows.
        state.models->permission_mode = std::make_shared<state::PermissionModeCell>(0);
        // Must come after the model and the account are set: the label is built from them and
        // stored, and the line uses the stored one.
        app::app_model_label(state);
    }
};

// Goes through the state and its line cache, unlike the helper above that builds a line straight
// from a view. Two calls on one state therefore also test when the cache is dropped.
std::string drawn(app::AppState& state)
{
    std::string line;
    status_footer_draw(state, line);
    return line;
}

// The documented window of the model (400k) is known before any turn.
TEST_F(StatusFooterState, ShowsTheLiveModeAndItsChangesAtOnce)
{
    // The dash stands for the used context, which is unknown until a turn has run, while the size
    // of the window can be shown already.
    EXPECT_EQ(drawn(state), "gpt-5@openai \u00b7 ready \u00b7 permissions ask \u00b7 context \u2013/400k \u00b7 Ctrl+P "
                            "commands \u00b7 F1 keys");
    // Only the shared cell changes here, so the second draw also proves that the mode is part of
    // what decides whether the cached line still holds.
    state.models->permission_mode->choose(state::PermissionMode::Auto);
    EXPECT_EQ(drawn(state), "gpt-5@openai \u00b7 ready \u00b7 permissions auto \u00b7 context \u2013/400k \u00b7 Ctrl+P "
                            "commands \u00b7 F1 keys");
}

// The model's speed tier in the status line: fast or ultrafast; the standard tier, which the
// settings keep for a model as "standard", shows nothing.
TEST_F(StatusFooterState, TheSpeedTierShowsOnlyWhenFaster)
{
    struct Case {
        std::string tier;
        std::string_view shown;
    };
    for (const Case& c : {Case{"priority", "fast"}, Case{"ultrafast", "ultrafast"}, Case{"standard", ""}}) {
        // The tier is kept under the model's name without its account.
        state.settings.model_tiers = {{"gpt-5", c.tier}};
        const std::string line = drawn(state);
        if (c.shown.empty())
            EXPECT_EQ(line.find("fast"), std::string::npos) << line;
        else
            EXPECT_NE(line.find(std::string(" \u00b7 ") + std::string(c.shown) + " \u00b7 "), std::string::npos) << line;
    }
}

TEST_F(StatusFooterState, StateLabelsByPrecedence)
{
    EXPECT_EQ(status_state_label(state), " \u00b7 ready");
    // From here each condition is added without clearing the ones before it, so each new label
    // shows that its condition outranks all the earlier ones.
    state.turn_running = 1;
    EXPECT_EQ(status_state_label(state), " \u00b7 working");
    state.turn_running = 2;
    EXPECT_EQ(status_state_label(state), " \u00b7 interrupting");
    state.bottom_view = app::BOTTOM_VIEW_QUESTION;
    EXPECT_EQ(status_state_label(state), " \u00b7 awaiting your answer");
    state.pending_permission.emplace();
    EXPECT_EQ(status_state_label(state), " \u00b7 awaiting your decision");
}

TEST_F(StatusFooterState, TypedTextDuringATurnOffersQueueAndSteerInsteadOfAHint)
{
    state.turn_running = 1;
    state.input.text = "also this";
    const std::string line = drawn(state);
    // Typed text replaces the key hint with what Enter would do now. These items come before the
    // context, so the context ends the line.
    EXPECT_TRUE(line.ends_with(" \u00b7 Enter queue \u00b7 Ctrl+Enter steer \u00b7 context \u2013/400k")) << line;
    state.input.text.clear();
    EXPECT_TRUE(drawn(state).ends_with(" \u00b7 Esc interrupt"));
    // The turn is still running, so this also shows that the cycle's hint wins over the interrupt
    // hint.
    state.auto_turn_mode = 2;
    EXPECT_TRUE(drawn(state).ends_with(" \u00b7 /stop stops the cycle"));
}

TEST_F(StatusFooterState, EscAgainRewindShowsFor800Milliseconds)
{
    const app::Instant t0 = std::chrono::steady_clock::now();
    state.input_keys.last_esc_at = t0;
    // The frame's clock is set by hand, so the limit is tested to the millisecond without waiting:
    // 799 is still inside, 800 is not.
    state.frame->now = t0 + 799ms;
    EXPECT_NE(drawn(state).find("Esc again \u2014 rewind"), std::string::npos);
    state.frame->now = t0 + 800ms;
    EXPECT_EQ(drawn(state).find("Esc again \u2014 rewind"), std::string::npos);
    state.frame->now = t0 + 10ms;
    state.turn_running = 1;
    // Only 10 ms have passed, well inside the limit, so it is the running turn that hides the
    // hint: Esc then interrupts instead.
    EXPECT_EQ(drawn(state).find("Esc again \u2014 rewind"), std::string::npos);
}

TEST_F(StatusFooterState, TheSameStateTwiceReusesTheCachedLine)
{
    const std::string first = drawn(state);
    ASSERT_TRUE(state.status.cache.valid);
    // A text planted in the cache under the same key is what the next frame shows: no rebuild.
    state.status.cache.text = "cached";
    EXPECT_EQ(drawn(state), "cached");
    // A queued message changes what the line shows, so the planted text must be thrown away and a
    // real line built again.
    state.queued_messages.emplace_back();
    EXPECT_NE(drawn(state), "cached");
    EXPECT_NE(drawn(state).find("queued 1"), std::string::npos);
}

// The budget a request asks for at the shown effort, within the catalog's largest output: a model
// outside the Claude and Gemini families keeps 32000 below high effort and climbs from there.
TEST_F(StatusFooterState, OutputBudgetFromOverrideSettingsCatalogAndTheSentRequest)
{
    state.models->output_limit = 64'000;
    EXPECT_EQ(output_budget_tokens(state), 32'000u);
    state.effort_level = ai::EffortLevel::High;
    // The budget rises with the effort but stays below the catalog's 64,000.
    EXPECT_EQ(output_budget_tokens(state), 56'576u);
    state.effort_level = ai::EffortLevel::Off;
    // The sent request counts only while its model and account are both the current ones. It then
    // lowers the budget to the 16,000 it carried; with another account, as below, it is ignored.
    state.status.sent = app::SentRequest{"gpt-5", "openai", app::SentEffort::Default, {}, 16'000};
    EXPECT_EQ(output_budget_tokens(state), 16'000u);
    state.status.sent->account = "other";
    EXPECT_EQ(output_budget_tokens(state), 32'000u);
    // A probe that reported no largest output leaves the family's own figure, which the budget the
    // request carried lowers.
    state.models->effort_probe = app::EffortProbe{};
    state.models->effort_probe->model = state.current_model;
    state.models->effort_probe->account = state.current_account;
    // The sent request still names the other account here, so this is the family's figure with
    // nothing to lower it.
    EXPECT_EQ(output_budget_tokens(state), 32'000u);
    state.status.sent->account = "openai";
    EXPECT_EQ(output_budget_tokens(state), 16'000u);
    state.models->effort_probe.reset();
    state.settings.model_output_limits = {{"gpt-5", 8'000'000'000ull}};
    // The setting of eight billion doesn't fit in 32 bits and is held at the largest value instead
    // of wrapping round. The sent request matches again but does not lower it, so the setting
    // outranks it.
    EXPECT_EQ(output_budget_tokens(state), UINT32_MAX);
    state.models->output_limit_override = std::pair<std::string, uint32_t>("gpt-5", 4'096);
    // The override names the model too and wins over the setting, which is still in place.
    EXPECT_EQ(output_budget_tokens(state), 4'096u);
}

TEST_F(StatusFooterState, QuotaLeftIsTheSmallerWindowOfTheCurrentAccount)
{
    state.status.quota_account = "openai";
    // Each window holds what is left and its total: 30 of 100 is 30 percent and 900 of 1000 is 90,
    // so the tighter one is reported.
    state.status.quota = {app::QuotaWindow{30, 100}, app::QuotaWindow{900, 1000}};
    EXPECT_EQ(status_quota_left(state), 30u);
    // A total of zero would mean dividing by zero, so that window is skipped and the other one
    // alone decides.
    state.status.quota[0].total = 0; // not counted
    EXPECT_EQ(status_quota_left(state), 90u);
    state.status.quota_account = "claude";
    // Figures of another account say nothing about the current one, so there is no value at all
    // rather than a zero.
    EXPECT_EQ(status_quota_left(state), std::nullopt);
}

TEST(ModelLabel, ModelAtAccountOrTheInvitationToChooseOne)
{
    app::AppState state;
    state.current_model = "gpt-5";
    state.current_account = "openai/work";
    // The label is stored in the state, so it must be built again after each change to the model,
    // the account or the rotation, as each step below does.
    app::app_model_label(state);
    EXPECT_EQ(state.status.model_label, "gpt-5@openai/work");
    // Five cells for the model, one for the sign and eleven for the account.
    EXPECT_EQ(state.status.model_label_width, 17u);
    // The composite in use names the rotation before the model; the account stays.
    state.accounts_panel.selected_label = "pool";
    app::app_model_label(state);
    EXPECT_EQ(state.status.model_label, "\u2756 pool \u00B7 gpt-5@openai/work");
    state.current_model.clear();
    app::app_model_label(state);
    // With no model the invitation replaces the whole label, even though an account and a rotation
    // are still selected.
    EXPECT_EQ(state.status.model_label, "no model \u2014 /accounts");
}

} // namespace
} // namespace quarnel::screen
