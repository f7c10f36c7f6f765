// A model's levels in the session: the ladder stepped back, the session's output limit and speed
// tier (the Claude price warning), and saving the session's level and limit as the model's own.

#include <gtest/gtest.h>

#include "app/models/request_settings.h"
#include "keys/key_outcomes.h"
#include "keys/model_levels.h"
#include "app/models/models_state.h"

namespace quarnel::keys {
namespace {

using ai::EffortLevel;

// The order of the arguments is the order of the ladder: stepping and wrapping go by position in
// the list.
ai::EffortList ml_ladder(std::initializer_list<EffortLevel> levels)
{
    ai::EffortList list;
    for (EffortLevel level : levels)
        list.push(level);
    return list;
}

app::AppState ml_state(std::string account = "openai")
{
    app::AppState state;
    // The current model is held as MODEL@ACCOUNT, while the settings entries and limits checked
    // below are keyed by the bare model name, big-model.
    state.current_model = "big-model@" + account;
    state.current_account = account;
    return state;
}

bool ml_notice_shown(const app::AppState& state)
{
    // Matches the exact wording of the notice, so rewording it means changing this text too;
    // otherwise the cases that expect a warning fail.
    for (const std::string& line : state.transcript)
        if (line.find("fast mode on: billed above the standard rate") != std::string::npos)
            return true;
    return false;
}

TEST(ModelLevels, ThePreviousLevelWrapsAndAnUnlistedLevelGoesToTheLast)
{
    // Medium is left out on purpose, to give the cases below a level that is not on the ladder.
    const ai::EffortList ladder = ml_ladder({EffortLevel::Low, EffortLevel::High, EffortLevel::Max});
    struct Case {
        EffortLevel from;
        EffortLevel to;
    };
    // Going back, High gives Low, Low wraps to Max, and Medium, which has no place on this ladder,
    // also lands on Max.
    for (const Case c : {Case{EffortLevel::High, EffortLevel::Low}, Case{EffortLevel::Max, EffortLevel::High},
                         Case{EffortLevel::Low, EffortLevel::Max}, Case{EffortLevel::Medium, EffortLevel::Max}})
        EXPECT_EQ(effort_ladder_previous(c.from, ladder), c.to) << int(c.from);
    EXPECT_EQ(ai::effort_list_next(EffortLevel::Max, ladder), EffortLevel::Low) << "its partner wraps the other way";
}

TEST(ModelLevels, TheSessionOutputLimitIsForTheCurrentModel)
{
    app::AppState state = ml_state();
    const app::KeyOutcome out = session_output_limit_set(state, 65536);
    EXPECT_EQ(out.variant, OUTCOME_SESSION_OUTPUT_LIMIT_SET);
    EXPECT_EQ(out.numbers, (std::vector<int64_t>{65536}));
    // Stops before the dereference below if no override was made.
    ASSERT_TRUE(state.models->output_limit_override);
    EXPECT_EQ(*state.models->output_limit_override, (std::pair<std::string, uint32_t>{"big-model", 65536}));
    EXPECT_TRUE(state.settings.model_output_limits.empty()) << "the file's entry waits for a save";
}

TEST(ModelLevels, ASpeedTierGoesIntoBothCopiesAndAClaudeAccountIsWarned)
{
    struct Case {
        std::string account;
        std::string tier;
        bool warned;
    };
    // The warning needs both a Claude account, in either address form, and a tier that is not
    // empty: turning the tier off there, or choosing priority on openai, stays quiet.
    for (const Case& c : {Case{"claude-code/me", "priority", true}, Case{"anthropic", "priority", true},
                          Case{"claude-code/me", "", false}, Case{"openai", "priority", false}}) {
        app::AppState state = ml_state(c.account);
        const app::KeyOutcome out = session_speed_tier_set(state, c.tier);
        EXPECT_EQ(out.variant, OUTCOME_SESSION_SPEED_TIER_SET);
        EXPECT_EQ(out.texts, (std::vector<std::string>{c.tier}));
        // The tier is written to the live settings and to the copy kept as saved. If one were
        // missed, the two would disagree about this model.
        EXPECT_EQ(state.settings.model_tiers, state.models->follow.settings_saved.model_tiers) << c.account;
        // With an empty tier the number of entries is left open; that case checks the agreement of
        // the copies alone.
        if (!c.tier.empty()) {
            ASSERT_EQ(state.settings.model_tiers.size(), 1u) << c.account;
            EXPECT_EQ(state.settings.model_tiers[0].key, "big-model");
        }
        EXPECT_EQ(ml_notice_shown(state), c.warned) << c.account << " " << c.tier;
    }
}

TEST(ModelLevels, SavingMakesTheSessionLevelAndLimitTheModelsOwn)
{
    app::AppState state = ml_state();
    state.effort_level = EffortLevel::High;
    // Two session entries: the one for the current model must go once its level is saved, and the
    // one for the other model must survive.
    state.models->model_efforts = {{"other", EffortLevel::Low}, {"big-model", EffortLevel::Medium}};
    session_output_limit_set(state, 32768);
    EXPECT_EQ(effort_save_as_model_own(state).variant, OUTCOME_SAVE_WITH_LEVELS);
    ASSERT_EQ(state.settings.model_efforts.size(), 1u);
    EXPECT_EQ(state.settings.model_efforts[0].key, "big-model");
    // The saved level is the session's High, not the Medium from the model's earlier entry.
    EXPECT_EQ(state.settings.model_efforts[0].value, EffortLevel::High);
    ASSERT_EQ(state.models->model_efforts.size(), 1u);
    EXPECT_EQ(state.models->model_efforts[0].base, "other");
    ASSERT_EQ(state.settings.model_output_limits.size(), 1u);
    EXPECT_EQ(state.settings.model_output_limits[0].value, 32768u);
    // Once the limit is in the settings the override has done its work and is cleared.
    EXPECT_FALSE(state.models->output_limit_override);

    // A level the person did not change and a limit set for another model stay out of the file.
    app::AppState quiet = ml_state();
    // The override names a model that is not the current one, so saving must not write it under
    // big-model. It is still cleared.
    quiet.models->output_limit_override = std::pair<std::string, uint32_t>{"another", 8192};
    effort_save_as_model_own(quiet);
    EXPECT_TRUE(quiet.settings.model_efforts.empty());
    EXPECT_TRUE(quiet.settings.model_output_limits.empty());
    EXPECT_FALSE(quiet.models->output_limit_override);
}

// The window's cursor on the model row of `reference` (MODEL@ACCOUNT).
void ml_select(app::AppState& state, const std::string& reference)
{
    app::AccountsModelRow record;
    record.reference = reference;
    // Splits at the last @, so an earlier @ would stay part of the model's name.
    record.account = reference.substr(reference.rfind('@') + 1);
    record.model = reference.substr(0, reference.rfind('@'));
    state.models->accounts_models = {record};
    // The one row points at index 0 of the list just replaced. A second call therefore moves the
    // cursor to another model and leaves nothing of the first.
    state.models->rows = {{app::AccountsRowKind::Model, 0}};
    state.models->selected_row = 0;
}

TEST(ModelLevels, AHelperRoleLevelGoesRoundTheLadderAndUnset)
{
    app::AppState state = ml_state();
    ml_select(state, "ultramarine-1-pro@openai");
    // The advisor is the very model under the cursor, which is what allows its role level to be
    // stepped.
    state.settings.advisor = "ultramarine-1-pro@openai";
    std::vector<std::optional<EffortLevel>> seen;
    // Four steps up from unset make a full round: the three levels of this model, then unset
    // again.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(accounts_step_effort(state, 1, 1).variant, OUTCOME_REDRAW);
        seen.push_back(state.settings.advisor_effort);
    }
    EXPECT_EQ(seen, (std::vector<std::optional<EffortLevel>>{EffortLevel::Low, EffortLevel::High, EffortLevel::Max,
                                                              std::nullopt}));
    // The last argument is the direction: 1 goes up, 0 goes down. The round is closed, so going
    // down from unset reaches Max.
    accounts_step_effort(state, 1, 0);
    EXPECT_EQ(state.settings.advisor_effort, EffortLevel::Max) << "down from unset: the last level";
}

TEST(ModelLevels, TheCheckerLevelOfAModelThatIsNotTheCheckerIsRefusedWithANotice)
{
    app::AppState state = ml_state();
    ml_select(state, "ultramarine-1-pro@openai");
    // The second argument chooses whose level is stepped: 0 the model's own, 1 the advisor's, 2
    // the checker's. No checker is set yet, so the answer is a redraw for the notice and the level
    // stays unset.
    EXPECT_EQ(accounts_step_effort(state, 2, 1).variant, OUTCOME_REDRAW);
    EXPECT_FALSE(state.settings.checker_effort);
    ASSERT_FALSE(state.transcript.empty());
    EXPECT_NE(state.transcript.back().find(
                  "the level here is the checker's: give this model the role first \u2014 Enter"),
              std::string::npos);

    state.settings.checker = "ultramarine-1-pro@openai";
    const KeyOutcome out = accounts_step_effort(state, 2, 1);
    // Unlike the advisor's step, which answers with a redraw, this one hands on the checker's
    // reference and its new level. From unset the first step up is Low.
    EXPECT_EQ(out.variant, OUTCOME_CHECKER_SET);
    EXPECT_EQ(out.texts, (std::vector<std::string>{"ultramarine-1-pro@openai"}));
    EXPECT_EQ(out.numbers, (std::vector<int64_t>{int64_t(EffortLevel::Low)}));
}

TEST(ModelLevels, AnotherModelsOwnLevelGoesIntoItsSettingsEntry)
{
    app::AppState state = ml_state();
    ml_select(state, "ultramarine-1-pro@openai");
    state.settings.model_efforts = {{"ultramarine-1-pro", EffortLevel::High}};
    EXPECT_EQ(accounts_step_effort(state, 0, 1).variant, OUTCOME_REDRAW);
    ASSERT_EQ(state.settings.model_efforts.size(), 1u);
    EXPECT_EQ(state.settings.model_efforts[0].value, EffortLevel::Max);
    accounts_step_effort(state, 0, 1);
    // A model's own level has no unset step in its round: after Max comes Low directly, where a
    // role's level would become unset.
    EXPECT_EQ(state.settings.model_efforts[0].value, EffortLevel::Low) << "up from the last wraps";
    EXPECT_EQ(state.effort_level, EffortLevel::Medium) << "the session's own level is not touched";
}

TEST(ModelLevels, TheModelsRoundMaximumTakesThePlaceOfTheStepAboveIt)
{
    // The steps are 0 for unset, then doublings from 8192 to 1048576. 128000 lies between 65536
    // and 131072, so it replaces 131072 and the count stays at nine.
    EXPECT_EQ(output_limit_steps(128000),
              (std::vector<uint64_t>{0, 8192, 16384, 32768, 65536, 128000, 262144, 524288, 1048576}));
    EXPECT_EQ(output_limit_steps(0).size(), 9u);
    // This maximum is a step already, so the list is the same as with no maximum known.
    EXPECT_EQ(output_limit_steps(1048576), output_limit_steps(0));
    EXPECT_EQ(output_limit_steps(2000000).back(), 2000000u) << "a maximum above every step comes last";
    // Nothing lies above 2000000 for it to replace, so it is added at the end and makes ten.
    EXPECT_EQ(output_limit_steps(2000000).size(), 10u);
}

TEST(ModelLevels, AnotherModelsLimitStepsStopAtItsCatalogMaximum)
{
    app::AppState state = ml_state();
    accounts::CatalogAccount openai;
    openai.address = "openai";
    openai.models = {"small"};
    // Maximums are matched to the models by position, so this list needs as many entries as the
    // one above.
    openai.room = {100000};
    state.models->catalog_accounts = {openai};
    ml_select(state, "small@openai");
    state.settings.model_output_limits = {{"small", 65536}};
    EXPECT_EQ(accounts_step_output_limit(state, 1).variant, OUTCOME_REDRAW);
    ASSERT_EQ(state.settings.model_output_limits.size(), 1u);
    // From 65536 the next step would be 131072; the maximum of 100000 has taken its place.
    EXPECT_EQ(state.settings.model_output_limits[0].value, 100000u) << "the maximum stands in for 128k";
}

TEST(ModelLevels, AnotherModelsSpeedTiersFollowItsCatalogRow)
{
    app::AppState state = ml_state();
    accounts::CatalogAccount openai;
    openai.address = "openai";
    openai.models = {"small", "slow", "plain"};
    openai.tiers = {1, 3, 0}; // small: priority only; slow: both; plain: none named
    state.models->catalog_accounts = {openai};
    ml_select(state, "small@openai");
    std::vector<std::string> ring;
    // The ring has two places here, priority and the empty standard tier, so the third step is
    // back at priority.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(accounts_step_speed_tier(state, 1).variant, OUTCOME_REDRAW);
        ring.push_back(std::string(app::service_tier_for_account(state, "small", "openai")));
    }
    EXPECT_EQ(ring, (std::vector<std::string>{"priority", "", "priority"})) << "ultrafast is not on the row";

    // The three steps now visit both fast tiers and end on the empty one, where the ring began.
    ml_select(state, "slow@openai");
    ring.clear();
    for (int i = 0; i < 3; ++i) {
        accounts_step_speed_tier(state, 1);
        ring.push_back(std::string(app::service_tier_for_account(state, "slow", "openai")));
    }
    EXPECT_EQ(ring, (std::vector<std::string>{"priority", "ultrafast", ""}));

    // A row that names no fast tier offers none, as Ctrl+F finds it.
    ml_select(state, "plain@openai");
    // With nothing to choose between, the answer is no action at all rather than a redraw.
    EXPECT_EQ(accounts_step_speed_tier(state, 1).variant, OUTCOME_NOTHING);
    EXPECT_EQ(app::service_tier_for_account(state, "plain", "openai"), "");
}

TEST(ModelLevels, ALimitThatIsNotAStepGoesToTheNearestStepEachWay)
{
    struct Case {
        uint8_t direction;
        int64_t limit;
    };
    // 100000 lies between two steps: up goes to 131072 and down to 65536, without counting a step
    // from a rounded value.
    for (const Case c : {Case{1, 131072}, Case{0, 65536}}) {
        app::AppState state = ml_state();
        // A maximum equal to the last step replaces nothing, so 131072 stays on the list for the
        // upward case.
        state.models->output_limit = 1048576;
        // The cursor is on the session's current model, so the step changes the session's override
        // and is reported as such, not written to the settings.
        ml_select(state, "big-model@openai");
        state.models->output_limit_override = std::pair<std::string, uint32_t>{"big-model", 100000};
        const KeyOutcome out = accounts_step_output_limit(state, c.direction);
        EXPECT_EQ(out.variant, OUTCOME_SESSION_OUTPUT_LIMIT_SET);
        EXPECT_EQ(out.numbers, (std::vector<int64_t>{c.limit}));
    }
    // Another model: its settings entry, removed when the step is 0.
    app::AppState other = ml_state();
    ml_select(other, "small@openai");
    other.settings.model_output_limits = {{"small", 1048576}};
    EXPECT_EQ(accounts_step_output_limit(other, 1).variant, OUTCOME_REDRAW);
    // The round closes through 0, and 0 is kept as the absence of an entry. Stepping down from
    // there therefore creates the entry again with the last step.
    EXPECT_TRUE(other.settings.model_output_limits.empty()) << "after the last: 0, unset";
    accounts_step_output_limit(other, 0);
    ASSERT_EQ(other.settings.model_output_limits.size(), 1u);
    EXPECT_EQ(other.settings.model_output_limits[0].value, 1048576u);
}

TEST(ModelLevels, TheSpeedTierRingHoldsOnlyTheTiersTaken)
{
    // The flags stand for priority and ultrafast in that order, so this ring is the empty tier
    // followed by ultrafast.
    const SpeedTiers only_ultra{false, true};
    EXPECT_EQ(speed_tier_step("", only_ultra, true), "ultrafast");
    EXPECT_EQ(speed_tier_step("ultrafast", only_ultra, true), "");
    EXPECT_EQ(speed_tier_step("", only_ultra, false), "ultrafast");
    // A tier the ring does not hold has no neighbours, so the direction decides which end to enter
    // at: up gives the empty tier, down gives ultrafast.
    EXPECT_EQ(speed_tier_step("priority", only_ultra, true), "") << "outside the ring: the first";
    EXPECT_EQ(speed_tier_step("priority", only_ultra, false), "ultrafast") << "outside the ring: the last";
    const SpeedTiers both{true, true};
    EXPECT_EQ(speed_tier_step("", both, true), "priority");
    EXPECT_EQ(speed_tier_step("priority", both, true), "ultrafast");
}

TEST(ModelLevels, WithoutAModelRowTheStepsDoNothing)
{
    // ml_state leaves the window without rows, so there is no model under the cursor and each step
    // has to return before looking one up.
    app::AppState state = ml_state();
    EXPECT_EQ(accounts_step_effort(state, 0, 1).variant, OUTCOME_NOTHING);
    EXPECT_EQ(accounts_step_output_limit(state, 1).variant, OUTCOME_NOTHING);
    EXPECT_EQ(accounts_step_speed_tier(state, 1).variant, OUTCOME_NOTHING);
}

} // namespace
} // namespace quarnel::keys
