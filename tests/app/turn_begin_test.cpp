/*
 * Checks what is gathered when a turn starts and what is cleared when it is over. Settings are
 * read along two paths: turn_settings_read turns unset keys into defaults, and
 * turn_settings_intake builds the record the session takes, where a zero that was set must not
 * turn into a default. app_turn_begin makes the job and stamps the activity time;
 * app_clear_turn_handles drops the turn's marks but spares shell rows and the timer of a side job.
 * The spending figure comes from the account's usage windows and the current model.
 */
#include "app/turn_begin.h"
#include "app/app_state.h"
#include "app/errand_state.h"
#include "app/running_keys_state.h"
#include "app/stream_state.h"

#include <gtest/gtest.h>

using namespace quarnel;
using namespace quarnel::app;

namespace {

// Counts from the clock's epoch, so a test compares exact instants without reading the real clock.
Instant at(int seconds)
{
    return Instant{} + std::chrono::seconds(seconds);
}

} // namespace

TEST(TurnBegin, UnsetKeysReadAsTheirDefaults)
{
    const TurnSettings unset = turn_settings_read(state::Settings{});
    EXPECT_EQ(unset, (TurnSettings{120'000, 20, 1'800, 32'768, 120'000, {}, std::nullopt, std::nullopt,
                                   state::VerifyEdits::Unset, state::SettingToggle::Unset}));
    // Every value differs, so two fields read in each other's place would fail the comparison.
    state::Settings set;
    set.clear_tools = 5;
    set.compact_keep = 7;
    set.bash_timeout = 9;
    set.tool_output_bytes = 11;
    set.inject_tokens = 13;
    EXPECT_EQ(turn_settings_read(set), (TurnSettings{5, 7, 9, 11, 13, {}, std::nullopt, std::nullopt,
                                                     state::VerifyEdits::Unset, state::SettingToggle::Unset}));
}

TEST(TurnBegin, TheRecordCarriesThePromptAndMarksTheAppBusy)
{
    AppState state;
    state.turn_running = 0;
    TurnJob first = app_turn_begin(state, "one", {"a.png"}, at(1));
    EXPECT_EQ(first.message, "one");
    EXPECT_EQ(first.attachments, std::vector<std::string>{"a.png"});
    EXPECT_EQ(state.running_keys->continue_mark, 4);
    EXPECT_EQ(state.activity_started_at, at(1));
}

TEST(TurnBegin, TheSessionTakesTheTurnSettingsAsTheyStand)
{
    const turn::TurnSettingsIntake unset = turn_settings_intake(state::Settings{});
    EXPECT_EQ(unset, turn::TurnSettingsIntake{}) << "unset keys give the built-in values";
    EXPECT_EQ(unset.verify_edits, uint8_t(state::VerifyEdits::Unset));
    EXPECT_EQ(unset.adaptive_effort, uint8_t(state::SettingToggle::Unset));
    state::Settings set;
    set.compact_at = 0;
    set.context_max = 50000;
    set.verify_edits = state::VerifyEdits::Off;
    set.adaptive_effort = state::SettingToggle::On;
    set.clear_tools = 0;
    set.compact_keep = 40;
    set.bash_timeout = 0;
    set.tool_output_bytes = 1024;
    set.inject_tokens = 2000;
    set.rotation = {"m1@a", "m2@b"};
    // A ring brings no list of its own; the chain comes from the rotation above. Further down, a
    // list replaces the rotation, and Off gives an empty chain even with a model still listed.
    set.fallback = state::ModelFallback{state::FallbackKind::Ring, {}};
    turn::TurnSettingsIntake taken = turn_settings_intake(set);
    EXPECT_EQ(taken.compact_at, std::optional<uint8_t>(0)) << "off stays off, not the default";
    EXPECT_EQ(taken.context_max, std::optional<uint64_t>(50000));
    EXPECT_EQ(taken.verify_edits, uint8_t(state::VerifyEdits::Off));
    EXPECT_EQ(taken.adaptive_effort, uint8_t(state::SettingToggle::On));
    EXPECT_EQ(taken.clear_tools, 0u) << "never, not the default";
    EXPECT_EQ(taken.compact_keep, 40u);
    EXPECT_EQ(taken.bash_timeout_s, 0u) << "no limit, not the default";
    EXPECT_EQ(taken.tool_output_bytes, 1024u);
    EXPECT_EQ(taken.inject_tokens, 2000u);
    EXPECT_EQ(taken.fallback_chain, set.rotation) << "ring: the rotation as it stands";
    set.fallback = state::ModelFallback{state::FallbackKind::List, {"m3@c"}};
    EXPECT_EQ(turn_settings_intake(set).fallback_chain, std::vector<std::string>{"m3@c"});
    set.fallback = state::ModelFallback{state::FallbackKind::Off, {"m3@c"}};
    EXPECT_TRUE(turn_settings_intake(set).fallback_chain.empty());
}

TEST(TurnBegin, SpendingWordAndTheCodexCheck)
{
    AppState state;
    state.current_model = "openai/codex";
    state.current_account = "work";
    EXPECT_FALSE(turn_spending_word(state)) << "no figures reported for the account yet";
    state.errands->usage.refresh_rows.push_back(accounts::UsageRefreshRow{.account = "work"});
    accounts::UsageSnapshot row;
    row.account = "work";
    // The fullest window decides: 75, not 40 or the sum.
    row.windows = {accounts::UsageWindow{.utilization = 40}, accounts::UsageWindow{.utilization = 75}};
    state.errands->usage.snapshots.push_back(row);
    EXPECT_EQ(turn_spending_word(state), 75u);
    state.current_model = "gpt-x";
    state.errands->usage.refresh_rows.clear();
    EXPECT_EQ(turn_spending_word(state), 75u) << "only codex waits for the figures";
    // A window past its reset holds nothing back, and a window of another model family counts
    // nothing for this one.
    state.errands->usage.snapshots.back().windows = {
        accounts::UsageWindow{.has_reset = true, .reset_at = 1, .label = "5h", .utilization = 990},
        accounts::UsageWindow{.label = "7d Opus", .utilization = 900},
        accounts::UsageWindow{.label = "7d", .utilization = 30}};
    // The 990 belongs to a window whose reset time, 1, is long past, and the 900 to one labelled
    // for Opus while the model is gpt-x, so only the 30 is left to count.
    EXPECT_EQ(turn_spending_word(state), 30u);
}

TEST(TurnBegin, ClearingHandlesKeepsShellRowsAndDropsTheTurns)
{
    AppState state;
    state.turn_running = 1;
    state.stream->retry_pending = true;
    state.busy_since = at(1);
    state.stream->pending_tool_calls.emplace_back();
    state.live.tool_rows.push_back(ToolCallRow{.id = "call_1"});
    // The id "!" marks a shell row, which the clearing leaves in place; call_1 belongs to the turn
    // and goes.
    state.live.tool_rows.push_back(ToolCallRow{.id = "!"});
    app_clear_turn_handles(state);
    EXPECT_EQ(state.turn_running, 0);
    EXPECT_FALSE(state.stream->retry_pending);
    EXPECT_FALSE(state.busy_since);
    EXPECT_TRUE(state.stream->pending_tool_calls.empty());
    ASSERT_EQ(state.live.tool_rows.size(), 1u);
    EXPECT_EQ(state.live.tool_rows[0].id, "!");
    // A side job keeps the idle timer.
    state.side_job_running = true;
    // The first call dropped busy_since with no side job running; the same call must now leave it.
    state.busy_since = at(2);
    app_clear_turn_handles(state);
    EXPECT_EQ(state.busy_since, at(2));
}
