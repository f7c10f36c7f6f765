/*
 * Checks how a model's accepted effort levels are worked out, and how the level in use, the
 * context window and the fold point follow from settings, account reports, observations and
 * probes. Most tests write their inputs straight into an AppState, call app_apply_model_limits to
 * derive the results, and read them back from the same state. That call has to come after each
 * change of model or settings, since the stored ladder is what app_effort_levels falls back on
 * when no matching probe holds a set. Steps within a test share one state, so later expectations
 * build on earlier ones.
 */
#include "app/models/effort_rules.h"
#include "app/models/request_settings.h"
#include "app/models/models_state.h"

#include <gtest/gtest.h>

namespace quarnel::app {
namespace {

using ai::EffortLevel;
using L = ai::EffortLevel;

// Starts from the known mark, so even an empty list of levels gives a set that differs from 0,
// which stands for nothing known.
constexpr ai::EffortSet bits(std::initializer_list<EffortLevel> levels)
{
    ai::EffortSet set = ai::EFFORT_SET_KNOWN;
    for (EffortLevel l : levels)
        set |= ai::EffortSet(1u << uint8_t(l));
    return set;
}

// Copies the levels into a vector that owns them, so the result can be compared after a temporary
// list is gone.
std::vector<EffortLevel> levels(const ai::EffortList& list)
{
    return {list.levels().begin(), list.levels().end()};
}

TEST(EffortRules, LevelsOfAModel)
{
    // An unknown set gives the four default levels, but a known set without levels gives Off
    // alone.
    EXPECT_EQ(levels(effort_levels_for("m", 0)), (std::vector<L>{L::Off, L::Low, L::Medium, L::High}));
    EXPECT_EQ(levels(effort_levels_for("m", ai::EFFORT_SET_KNOWN)), (std::vector<L>{L::Off}));
    EXPECT_EQ(levels(effort_levels_for("m", bits({L::Low, L::Max}))), (std::vector<L>{L::Low, L::Max}));
    // These names have a fixed ladder that overrides the set passed in: Off is given, yet Low,
    // High and Max come back. A vendor prefix or a trailing addition does not prevent the match.
    for (std::string_view m : {"ultramarine-1", "ultramarine-1-preview-0612", "vendor/ultramarine-1x"})
        EXPECT_EQ(levels(effort_levels_for(m, bits({L::Off}))), (std::vector<L>{L::Low, L::High, L::Max})) << m;
    // Here the name stands before the slash instead of after it, so the fixed ladder does not
    // apply and the four defaults return.
    EXPECT_EQ(levels(effort_levels_for("ultramarine-1/other", 0)).size(), 4u);

    struct Fit {
        EffortLevel wanted;
        std::vector<L> list;
        EffortLevel fitted;
    };
    // Without an exact match the fit usually goes down, as Medium goes to Low rather than High.
    // High prefers Xhigh over Low when both are listed. A level below the whole list takes its
    // lowest entry, and an empty list gives Off.
    const Fit fits[] = {
        {L::Medium, {L::Low, L::High, L::Max}, L::Low},
        {L::High, {L::Off, L::Low, L::Xhigh}, L::Xhigh},
        {L::Off, {L::Low, L::High}, L::Low},
        {L::Max, {}, L::Off},
    };
    for (const Fit& f : fits) {
        ai::EffortList list;
        for (L l : f.list)
            list.push(l);
        EXPECT_EQ(ai::effort_list_nearest(f.wanted, list), f.fitted);
    }
}

// Each test starts at High, so a different level afterwards shows that the code under test changed
// it.
struct EffortState : ::testing::Test {
    AppState state;
    void SetUp() override
    {
        state.current_model = "m";
        state.current_account = "openai";
        state.effort_level = L::High;
    }
    // Appends without replacing, so the entries of earlier steps stay in the settings and the
    // newest is at the back.
    void ladder(std::string key, ai::EffortSet set) { state.settings.model_levels.push_back({std::move(key), set}); }
};

TEST_F(EffortState, ASingleListedLevelIsForcedUnlessAConfiguredExtraMayStay)
{
    ladder("m", bits({L::Low}));
    app_apply_model_limits(state);
    EXPECT_EQ(state.effort_level, L::Low);

    // A "-fast" model may take levels beyond its list: a configured Max stays.
    state.current_model = "m-fast";
    ladder("m-fast", bits({L::Low}));
    state.effort_level = L::Max;
    // The configured effort must be in the settings before the limits are applied, or the single
    // listed Low would be the only level to go by.
    state.settings.model_efforts.push_back({"m-fast", L::Max});
    app_apply_model_limits(state);
    EXPECT_EQ(state.effort_level, L::Max);
    // The same level is allowed or not depending on the list passed in. The exception covers just
    // the configured level: Medium is neither listed nor configured, so it stays refused.
    EXPECT_TRUE(effort_level_allowed(state, L::Max, state.settings.model_efforts));
    EXPECT_FALSE(effort_level_allowed(state, L::Max, {})) << "not configured";
    EXPECT_FALSE(effort_level_allowed(state, L::Medium, state.settings.model_efforts));

    // A ladder of Off alone forces nothing.
    state.current_model = "n";
    ladder("n", bits({L::Off}));
    state.effort_level = L::Medium;
    app_apply_model_limits(state);
    EXPECT_EQ(state.effort_level, L::Medium);
}

TEST_F(EffortState, AntigravityRefitsOtherAccountsKeepTheLevel)
{
    // The account carries a part after the slash and still gets the refit. Medium is missing from
    // Low and High, and the level moves to Low.
    state.current_account = "antigravity/me";
    state.current_model = "alpha-low";
    ladder("alpha-low", bits({L::Low, L::High}));
    state.effort_level = L::Medium;
    app_apply_model_limits(state);
    EXPECT_EQ(state.effort_level, L::Low) << "the reference's own suffix takes part";

    // The same ladder and the same Medium under another account: the level stays although the
    // ladder lacks it. Code that reads effort_level can therefore not assume that it is a listed
    // level.
    state.current_account = "openai";
    state.current_model = "beta";
    ladder("beta", bits({L::Low, L::High}));
    state.effort_level = L::Medium;
    app_apply_model_limits(state);
    EXPECT_EQ(state.effort_level, L::Medium);
}

TEST_F(EffortState, ProbesOfAnotherPairAreIgnored)
{
    ladder("m", bits({L::Low, L::High}));
    app_apply_model_limits(state);
    // The probe is stored directly, past effort_probe_apply and its check, so this tests the
    // readers: they compare the probe's model themselves. Once renamed to "m", its Max replaces
    // Low and High and is not merged with them.
    state.models->effort_probe = EffortProbe{EffortProbeState::HoldsSet, bits({L::Max}), false, {}, "x", "openai", 0};
    EXPECT_EQ(levels(app_effort_levels(state)), (std::vector<L>{L::Low, L::High}));
    state.models->effort_probe->model = "m";
    EXPECT_EQ(levels(app_effort_levels(state)), (std::vector<L>{L::Max}));
    // 0 is a real stored tier mode here and must not be confused with the unknown value.
    EXPECT_EQ(effort_probe_tier_mode(state, "openai", "m"), 0);
    EXPECT_EQ(effort_probe_tier_mode(state, "openai", "x"), TIER_MODE_UNKNOWN);
    // The set still contains Max, but the state decides whether it is read, so the settings'
    // ladder returns.
    state.models->effort_probe->state = EffortProbeState::HoldsNoSet;
    EXPECT_EQ(levels(app_effort_levels(state)), (std::vector<L>{L::Low, L::High}));
}

TEST_F(EffortState, WindowsFromSettingsReportsAndObservations)
{
    state.models->account_limits["anthropic"] = {400'000, 64'000};
    app_apply_model_limits(state);
    EXPECT_FALSE(state.context_window_known) << "a report for another account changes nothing";
    state.models->account_limits["openai"] = {200'000, 32'000};
    app_apply_model_limits(state);
    EXPECT_EQ(state.context_window, 200'000u);
    EXPECT_TRUE(state.models->context_window_explicit);
    EXPECT_EQ(state.models->output_limit, 32'000u);

    // The flag is cleared by hand, so what the next calls leave there comes from the observation
    // and not from the report before it.
    state.models->account_limits.clear();
    state.context_window_known = false;
    state.models->observed_window = ObservedWindow{"other", "openai", 150'000};
    app_apply_model_limits(state);
    EXPECT_FALSE(state.context_window_known);
    state.models->observed_window = ObservedWindow{"m", "openai", 150'000};
    app_apply_model_limits(state);
    EXPECT_EQ(state.context_window, 150'000u);
    // An observed window is used but not marked explicit, unlike the reported one above.
    EXPECT_FALSE(state.models->context_window_explicit);
}

TEST_F(EffortState, RefreshRefitsOnlyAChangedLadder)
{
    ladder("m", bits({L::Low, L::Medium, L::High}));
    app_apply_model_limits(state);
    // The set is saved before the ladder changes, because the refresh detects a change by
    // comparing this value with the newly applied ladder.
    const ai::EffortSet before = state.models->effort_ladder.set;
    app_effort_levels_refresh(state, before);
    EXPECT_FALSE(state.models->pending_effort_update) << "unchanged ladder: nothing queued";

    state.settings.effort = L::High;
    // Edits the entry in place. The limits must be applied before the refresh, or the stored
    // ladder would still equal the saved set and nothing would be queued.
    state.settings.model_levels.back().value = bits({L::Low, L::Xhigh});
    app_apply_model_limits(state);
    app_effort_levels_refresh(state, before);
    EXPECT_EQ(state.effort_level, L::Xhigh) << "High fits to Xhigh when the ladder has it";
    ASSERT_TRUE(state.models->pending_effort_update);
    EXPECT_EQ(state.models->pending_effort_update->model, "m");
    EXPECT_EQ(state.models->pending_effort_update->level, L::Xhigh);

    // The 0 passed in differs from the last ladder, yet without a current model there is nothing
    // to queue an update for.
    state.current_model.clear();
    state.models->pending_effort_update.reset();
    app_effort_levels_refresh(state, 0);
    EXPECT_FALSE(state.models->pending_effort_update);
}

TEST_F(EffortState, EffortDiffersOnlyWithThisSessionsChoice)
{
    // The level in use is High and the saved one Low, but that alone does not raise the flag. It
    // takes a session entry for the model whose level differs from the saved one, and an entry of
    // Low clears it again.
    state.models->follow.settings_saved.effort = L::Low;
    app_refresh_request_settings(state);
    EXPECT_FALSE(state.models->effort_differs);
    state.models->model_efforts.push_back({"m", L::High});
    app_refresh_request_settings(state);
    EXPECT_TRUE(state.models->effort_differs);
    state.models->model_efforts.back().level = L::Low;
    app_refresh_request_settings(state);
    EXPECT_FALSE(state.models->effort_differs);
}

TEST_F(EffortState, AccountsWindowSets)
{
    // The extra references are keyed as model@account. A level suffix is dropped in the
    // antigravity lookup, so "alpha-high" finds "alpha", and a model found in neither list gives
    // 0.
    state.models->accounts_models = {{"openai", "m", bits({L::Low})}, {"antigravity", "alpha", bits({L::Max})}};
    state.models->accounts_extra_refs = {{"x@openai", bits({L::High})}};
    EXPECT_EQ(accounts_window_effort_set(*state.models, "openai", "m"), bits({L::Low}));
    EXPECT_EQ(accounts_window_effort_set(*state.models, "antigravity", "alpha-high"), bits({L::Max}));
    EXPECT_EQ(accounts_window_effort_set(*state.models, "openai", "x"), bits({L::High}));
    EXPECT_EQ(accounts_window_effort_set(*state.models, "openai", "y"), 0);
}

} // namespace
// The Codex home's config.toml gives the session's account its window and fold point as the
// run's set-up takes them: after the settings' own window; its fold point unless the settings
// name a percentage, and never past the settings' token ceiling.
TEST(CodexLimits, WindowAndFoldPointAsTheRunTakesThem)
{
    // This bit marks a threshold as a token count. A percentage is instead packed into the low
    // eight bits below a token count, so 60 with 250'000 gives 64'000'060.
    constexpr uint64_t ABSOLUTE = COMPACTION_ABSOLUTE_BIT;
    struct Case {
        const char* what;
        std::string limits_account;
        accounts::CodexConfigLimits limits;
        std::optional<uint64_t> settings_window;
        std::optional<uint8_t> compact_at;
        std::optional<uint64_t> context_max;
        std::optional<uint64_t> window; // none: not known
        uint64_t threshold;
    };
    // The window and the fold point are settled separately: a settings window of 50'000 leaves the
    // fold point at 100'000, and a fold point can be set while the window is unknown. The ceiling
    // takes the smaller value, 300'000 instead of 400'000. Limits read for "codex/work" do not
    // count for "codex".
    const Case cases[] = {
        {"the home's window and fold point", "codex", {123'456, 100'000}, std::nullopt, std::nullopt, std::nullopt,
         123'456, 100'000 | ABSOLUTE},
        {"the settings' window comes first", "codex", {123'456, 100'000}, 50'000, std::nullopt, std::nullopt, 50'000,
         100'000 | ABSOLUTE},
        {"a percentage in the settings wins", "codex", {123'456, 100'000}, std::nullopt, 60, std::nullopt, 123'456,
         (uint64_t(250'000) << 8) | 60},
        {"the token ceiling caps the fold point", "codex", {std::nullopt, 400'000}, std::nullopt, std::nullopt, 300'000,
         std::nullopt, 300'000 | ABSOLUTE},
        {"another account's home", "codex/work", {123'456, 100'000}, std::nullopt, std::nullopt, std::nullopt,
         std::nullopt, COMPACTION_THRESHOLD_BUILT_IN},
        {"a home that names nothing", "codex", {}, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
         COMPACTION_THRESHOLD_BUILT_IN},
    };
    for (const Case& c : cases) {
        // A new state for each case keeps one case's window or threshold from reaching the next.
        AppState state;
        state.current_model = "gpt-4.1";
        state.current_account = "codex";
        if (c.settings_window)
            state.settings.model_windows.push_back({"gpt-4.1", *c.settings_window});
        state.settings.compact_at = c.compact_at;
        state.settings.context_max = c.context_max;
        state.models->codex_limits = CodexLimitsSeen{c.limits_account, c.limits};
        app_apply_model_limits(state);
        EXPECT_EQ(state.context_window_known, c.window.has_value()) << c.what;
        if (c.window) {
            EXPECT_EQ(state.context_window, *c.window) << c.what;
        }
        EXPECT_EQ(state.status.compaction_threshold, c.threshold) << c.what;
    }
}

} // namespace quarnel::app
