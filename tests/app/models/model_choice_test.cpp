// A model choice applied: what goes with the old model, the effort fitted to the new one, the
// antigravity suffix, the label with its rotation mark and display name, the usage table's
// account in use.

#include "app/models/model_choice.h"
#include "app/app_state.h"
#include "app/models/model_label.h"
#include "app/confirm_state.h"
#include "app/models/models_state.h"
#include "app/errand_state.h"
#include "accounts/usage/usage_refresh.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>

namespace quarnel::app {
namespace {

using ai::EffortLevel;

// The levels are pushed one at a time in the order written; the calls in these tests write them
// from the lowest to the highest.
ai::EffortList mc_list(std::initializer_list<EffortLevel> levels)
{
    ai::EffortList list;
    for (EffortLevel level : levels)
        list.push(level);
    return list;
}

// The set starts from EFFORT_SET_KNOWN and not from zero, so even a call without levels gives a
// set that carries this mark.
ai::EffortSet mc_set(std::initializer_list<EffortLevel> levels)
{
    ai::EffortSet set = ai::EFFORT_SET_KNOWN;
    // Each level sets the bit at its own numeric value, so a level of value 3 adds 1 << 3 = 8. The
    // bits are joined with OR, so a level named twice changes nothing.
    for (EffortLevel level : levels)
        set |= ai::EffortSet(1u << uint8_t(level));
    return set;
}

// Each test starts from the pair old@openai, written straight into the state and not through a
// choice. Nothing that a choice would do, such as marking the usage row, has happened yet when the
// test body begins.
struct ModelChoiceTest : ::testing::Test {
    AppState state;
    // A fixed time in place of the clock, so that a time derived from it can be compared exactly.
    Instant now = Instant(std::chrono::seconds(100));
    void SetUp() override
    {
        state.current_model = "old";
        state.current_account = "openai";
    }
};

// High is the one wanted level that moves up here: the list has no High but has Xhigh, so Xhigh is
// taken. The others go to the highest level that is not above them, so Medium falls to Low and Max
// to Xhigh.
TEST(EffortFit, HighTakesXhighElseTheHighestLevelBelow)
{
    // The list has gaps at Medium and High and ends below Max, so three of the four cases have to
    // move, while Low is accepted as it is.
    const ai::EffortList off_low_xhigh = mc_list({EffortLevel::Off, EffortLevel::Low, EffortLevel::Xhigh});
    struct Case {
        EffortLevel wanted;
        EffortLevel fitted;
    };
    for (const Case c : {Case{EffortLevel::High, EffortLevel::Xhigh}, Case{EffortLevel::Medium, EffortLevel::Low},
                         Case{EffortLevel::Low, EffortLevel::Low}, Case{EffortLevel::Max, EffortLevel::Xhigh}})
        EXPECT_EQ(effort_fit(c.wanted, off_low_xhigh), c.fitted) << int(c.wanted);
    // Off is the result although the list does not hold it, so the fallback does not depend on the
    // model offering Off.
    EXPECT_EQ(effort_fit(EffortLevel::Low, mc_list({EffortLevel::High})), EffortLevel::Off) << "none below: Off";
}

TEST_F(ModelChoiceTest, AWantedLevelIsFittedToTheNewModel)
{
    // The same three levels as in the EffortFit test, this time given through the settings under
    // the model's name. The results therefore match: High becomes Xhigh and Medium becomes Low.
    state.settings.model_levels = {{"narrow", mc_set({EffortLevel::Off, EffortLevel::Low, EffortLevel::Xhigh})}};
    app_apply_model_choice(state, {"narrow", "openai", "", EffortLevel::High}, ModelChoiceCause::Person, now);
    EXPECT_EQ(state.effort_level, EffortLevel::Xhigh);
    // The pair narrow@openai is already in use at this point, so this also shows that an asked
    // level is applied when neither the model nor the account changes.
    app_apply_model_choice(state, {"narrow", "openai", "", EffortLevel::Medium}, ModelChoiceCause::Person, now);
    EXPECT_EQ(state.effort_level, EffortLevel::Low);
}

// With nothing asked and nothing set, the new model gets its own default level, fitted to what it
// takes; a level set for the model wins over it.
TEST_F(ModelChoiceTest, WithNothingAskedTheModelsOwnDefaultIsTaken)
{
    struct Case {
        std::string model;
        std::string account;
        std::optional<EffortLevel> configured;
        EffortLevel level;
    };
    // The narrow row shows the fitting of a default: its Xhigh is what a default of High becomes
    // on a model that takes Off, Low and Xhigh. In the last row the level comes from the name's
    // suffix, and the account is an antigravity one.
    const Case cases[] = {
        {"new", "openai", std::nullopt, EffortLevel::High},
        {"vendor/ultramarine-1-large", "openai", std::nullopt, EffortLevel::Max},
        {"k3.1-pro", "kimi/work", std::nullopt, EffortLevel::Max},
        {"narrow", "openai", std::nullopt, EffortLevel::Xhigh},
        {"new", "openai", EffortLevel::Low, EffortLevel::Low},
        {"gemini-pro-low", "antigravity/me", std::nullopt, EffortLevel::Low},
    };
    for (const Case& c : cases) {
        // The rows share the fixture's state, so the settings are written anew for each. Without
        // the clear, a level configured for one row would still be there for the rows after it.
        state.settings.model_levels = {{"narrow", mc_set({EffortLevel::Off, EffortLevel::Low, EffortLevel::Xhigh})}};
        state.settings.model_efforts.clear();
        if (c.configured)
            state.settings.model_efforts.push_back({c.model, *c.configured});
        // No row expects Medium, so a choice that left the level untouched would fail in every
        // row.
        state.effort_level = EffortLevel::Medium;
        app_apply_model_choice(state, {c.model, c.account, "", std::nullopt}, ModelChoiceCause::Person, now);
        EXPECT_EQ(state.effort_level, c.level) << c.model << "@" << c.account;
    }
}

TEST_F(ModelChoiceTest, AChangeDropsWhatBelongedToTheOldModel)
{
    state.open_question = NextStepCard{};
    // The card and the sheet that shows it are set up together, because the change has to drop the
    // first and close the second.
    state.sheet_view.open = true;
    state.sheet_view.kind = uint8_t(SheetKind::NextStep);
    state.confirm_windows->effort.open = true;
    // Model and account both change in the one choice below, yet the generation may move by one
    // step only, so it is compared with the value read here.
    const uint64_t generation = state.models->model_generation;
    app_apply_model_choice(state, {"new", "anthropic", "", std::nullopt}, ModelChoiceCause::Person, now);
    EXPECT_EQ(state.models->model_before, "old@openai");
    EXPECT_EQ(state.current_model, "new");
    EXPECT_EQ(state.current_account, "anthropic");
    EXPECT_FALSE(state.open_question);
    EXPECT_FALSE(state.sheet_view.open);
    EXPECT_FALSE(state.confirm_windows->effort.open);
    EXPECT_EQ(state.models->model_generation, generation + 1);
    // An ASSERT, because back() on an empty transcript would be undefined behaviour.
    ASSERT_FALSE(state.transcript.empty());
    EXPECT_NE(state.transcript.back().find("model new @ anthropic"), std::string::npos) << state.transcript.back();
}

TEST_F(ModelChoiceTest, TheSameModelAgainDropsNothingButRebuildsTheLabel)
{
    // The value differs from the pair in use on purpose: had the choice written old@openai here
    // again, the check below would see it.
    state.models->model_before = "earlier@x";
    state.open_question = NextStepCard{};
    state.status.model_label = "stale";
    app_apply_model_choice(state, {"old", "openai", "", std::nullopt}, ModelChoiceCause::Person, now);
    EXPECT_EQ(state.models->model_before, "earlier@x");
    EXPECT_TRUE(state.open_question);
    EXPECT_EQ(state.status.model_label, "old@openai");
    EXPECT_TRUE(state.transcript.empty()) << "nothing to announce";
}

// The usage table follows the pair in use: a new pair without a fresh reading is read two seconds
// on; the same pair again only keeps its row current.
TEST_F(ModelChoiceTest, TheUsageTableMarksTheAccountInUseAndReadsANewPairSoon)
{
    // Taken by reference, so the checks below see what each choice writes into the state's own
    // table.
    accounts::UsageTable& table = state.errands->usage;
    // Bit 1 of roles marks the account in use. It is set by hand because the fixture names openai
    // without applying a choice, and the first choice must have a mark to take away.
    accounts::usage_row_for_model(table, "openai").roles = 1;
    app_apply_model_choice(state, {"new", "anthropic", "", std::nullopt}, ModelChoiceCause::Person, now);
    const accounts::UsageRefreshRow& fresh = accounts::usage_row_for_model(table, "anthropic");
    EXPECT_EQ(fresh.roles & 1, 1);
    // With now at 100 s, the reading is due at 102 s.
    EXPECT_EQ(fresh.forced_at, now + std::chrono::seconds(2));
    EXPECT_EQ(accounts::usage_row_for_model(table, "openai").roles & 1, 0);

    // The time left by the first choice is cleared, so a value found after the second one could
    // only have been set by it.
    accounts::usage_row_for_model(table, "anthropic").forced_at.reset();
    app_apply_model_choice(state, {"new", "anthropic", "", std::nullopt}, ModelChoiceCause::Person, now);
    EXPECT_EQ(accounts::usage_row_for_model(table, "anthropic").roles & 1, 1);
    EXPECT_FALSE(accounts::usage_row_for_model(table, "anthropic").forced_at);

    // With scheduled readings off, nothing is asked.
    state.settings.usage_refresh = 0;
    // A pair not used before, like anthropic above, so the missing time comes from the setting and
    // not from a repeated pair.
    app_apply_model_choice(state, {"other", "deepseek", "", std::nullopt}, ModelChoiceCause::Person, now);
    EXPECT_FALSE(accounts::usage_row_for_model(table, "deepseek").forced_at);
}

TEST_F(ModelChoiceTest, AnAntigravityNameLosesItsSuffixWhichSuggestsTheLevel)
{
    // The name splits into gemini-pro and the suffix high, and no level is asked for, so the
    // suffix decides. The cause is Announced, which is why the transcript stays empty although the
    // model changes; a Person choice that changes the model adds a line.
    app_apply_model_choice(state, {"gemini-pro-high", "antigravity/me", "", std::nullopt}, ModelChoiceCause::Announced,
                           now);
    EXPECT_EQ(state.current_model, "gemini-pro");
    EXPECT_EQ(state.effort_level, EffortLevel::High);
    EXPECT_TRUE(state.transcript.empty()) << "announced already";
}

TEST_F(ModelChoiceTest, TheLabelHistoryTakesEachNewLabelOnce)
{
    state.models->label_history_kept = true;
    app_apply_model_choice(state, {"a", "openai", "", std::nullopt}, ModelChoiceCause::AfterFailure, now);
    // The label is a@openai again, so no second entry is added. The entry already there also keeps
    // its after_failure mark, though this choice has another cause.
    app_apply_model_choice(state, {"a", "openai", "", std::nullopt}, ModelChoiceCause::Person, now);
    ASSERT_EQ(state.models->label_history.size(), 1u);
    EXPECT_EQ(state.models->label_history[0].label, "a@openai");
    EXPECT_TRUE(state.models->label_history[0].after_failure);
}

// A new account drops what was asked for under the old one: the role draft (its job told to
// stop) with its review, and the next-step card with its request.
TEST_F(ModelChoiceTest, AnotherAccountDropsTheDraftAndTheNextStep)
{
    // The test keeps its own share of each cancel flag. The job and the card that hold the other
    // share are gone after the switch, and the flag could not be read through them any more.
    auto draft_cancel = std::make_shared<std::atomic<bool>>(false);
    auto step_cancel = std::make_shared<std::atomic<bool>>(false);
    state.role_state.draft_job = RoleDraftJob{};
    state.role_state.draft_job->cancel = draft_cancel;
    state.open_question = NextStepCard{};
    state.open_question->cancel = step_cancel;
    state.sheet_view.open = true;
    state.sheet_view.kind = uint8_t(SheetKind::NextStep);
    const uint64_t generation = state.models->model_generation;
    // Only the account is given; the model stays old, as the label old@custom/b shows. The switch
    // still counts as one new generation, as a model choice does.
    tui_set_account(state, "custom/b");
    EXPECT_EQ(state.current_account, "custom/b");
    EXPECT_FALSE(state.role_state.draft_job);
    EXPECT_TRUE(draft_cancel->load());
    EXPECT_FALSE(state.open_question);
    EXPECT_TRUE(step_cancel->load());
    EXPECT_FALSE(state.sheet_view.open);
    EXPECT_EQ(state.models->model_generation, generation + 1);
    EXPECT_EQ(state.status.model_label, "old@custom/b");

    // The account already in use: nothing is dropped, the label is rebuilt.
    state.role_state.draft_job = RoleDraftJob{};
    state.status.model_label = "stale";
    tui_set_account(state, "custom/b");
    EXPECT_TRUE(state.role_state.draft_job);
    // Still one above the value read at the start: the second call, with the account unchanged,
    // added nothing.
    EXPECT_EQ(state.models->model_generation, generation + 1);
    EXPECT_EQ(state.status.model_label, "old@custom/b");
}

// An antigravity account takes the model name's effort suffix as the session's effort (when the
// effort is Off) and fits the effort to the levels the model accepts (here off to high).
TEST_F(ModelChoiceTest, AnAntigravityAccountFitsTheEffortToTheModel)
{
    struct Case {
        const char* model;
        EffortLevel effort;
        const char* stripped;
        EffortLevel fitted;
    };
    // The second row cuts the suffix but keeps Low, since an effort other than Off wins over the
    // suffix. In the third, the suffix first suggests Max, which is then fitted down to High, the
    // top level this model accepts.
    const Case cases[] = {
        {"gem-high", EffortLevel::Off, "gem", EffortLevel::High},
        {"gem-high", EffortLevel::Low, "gem", EffortLevel::Low},
        {"gem-max", EffortLevel::Off, "gem", EffortLevel::High},
        {"gem", EffortLevel::Medium, "gem", EffortLevel::Medium},
    };
    for (const Case& c : cases) {
        // The account is put back before each row. Otherwise it would already be antigravity/me
        // from the second row on, and the call would no longer be a change of account.
        state.current_account = "openai";
        state.current_model = c.model;
        state.effort_level = c.effort;
        tui_set_account(state, "antigravity/me");
        EXPECT_EQ(state.current_model, c.stripped) << c.model;
        EXPECT_EQ(state.effort_level, c.fitted) << c.model << " " << int(c.effort);
    }
}

TEST(ModelLabel, TheShortLabelNamesTheAccountOrItsDisplayName)
{
    struct Case {
        std::string model;
        std::string account;
        std::string display;
        std::optional<std::string> rotation;
        std::string label;
        std::string title;
    };
    // A display name stands in for the account, even for an empty one. The third row is the
    // exception: openai as the display name of openai/work would give gpt-5@openai, the same label
    // as the first row, so the full account is shown. The title leaves the account out but keeps
    // the rotation mark, and without a model it is empty while the label carries a hint.
    for (const Case& c : {
             Case{"gpt-5", "openai", "", std::nullopt, "gpt-5@openai", "gpt-5"},
             Case{"gpt-5", "openai/work", "Work", std::nullopt, "gpt-5@Work", "gpt-5"},
             Case{"gpt-5", "openai/work", "openai", std::nullopt, "gpt-5@openai/work", "gpt-5"},
             Case{"gpt-5", "", "Mine", std::nullopt, "gpt-5@Mine", "gpt-5"},
             Case{"gpt-5", "", "", std::nullopt, "gpt-5", "gpt-5"},
             Case{"gpt-5", "openai", "", "team", "\u2756 team \u00B7 gpt-5@openai", "\u2756 team \u00B7 gpt-5"},
             Case{"", "openai", "", std::nullopt, "no model \u2014 /accounts", ""},
         }) {
        // A new state for each row, so no display name or rotation is left over from the row
        // before.
        AppState state;
        state.current_model = c.model;
        state.current_account = c.account;
        state.models->account_display = c.display;
        state.accounts_panel.selected_label = c.rotation;
        app_model_label(state);
        EXPECT_EQ(state.model_title.label, c.label);
        EXPECT_EQ(state.model_title.title, c.title);
        EXPECT_EQ(state.status.model_label, c.label);
        EXPECT_GT(state.status.model_label_width, 0u);
    }
}

} // namespace
} // namespace quarnel::app
