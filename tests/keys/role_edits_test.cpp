// Roles given to and taken from the model under the accounts window's cursor: the slots, the
// rotation and council lists, the default with Ctrl+O, rotation moves and the composite bindings
// a single model displaces.

#include <gtest/gtest.h>

#include "app/app_state.h"
#include "app/models/model_ref_rules.h"
#include "keys/key_outcomes.h"
#include "keys/role_edits.h"
#include "state/lang/lang.h"
#include "text/ascii.h"
#include "app/models/models_state.h"

#include <algorithm>

namespace quarnel::keys {
namespace {

using Strings = std::vector<std::string>;

// A window whose cursor is on the model row of `reference`.
app::AppState re_state(std::string reference = "gpt-5@openai")
{
    app::AppState state;
    // Another model than the one under the cursor, so that a switch to the cursor's model is a
    // real change.
    state.current_model = "other@openai";
    state.current_account = "openai";
    app::AccountsModelRow record;
    record.account = "openai";
    // Cuts at the last '@', so an '@' inside the model's name would stay with the name:
    // "gpt-5@openai" gives "gpt-5". Without an '@' the whole reference is the name.
    record.model = reference.substr(0, reference.rfind('@'));
    record.reference = reference;
    state.models->accounts_models.push_back(record);
    state.models->rows = {{app::AccountsRowKind::Account, 0}, {app::AccountsRowKind::Model, 0}};
    // Row 1 is the model's row. Row 0 is the account's, where the cursor has no model to give a
    // role to.
    state.models->selected_row = 1;
    // Starts as true so that both outcomes show: an edit resets it, while a refused or empty
    // action leaves it set.
    state.settings_edit_noted = true;
    return state;
}

// The toggle has three results. An empty slot takes the model, a slot that already holds it is
// emptied, and a slot with another model is overwritten without passing through empty.
TEST(RoleEdits, AOneModelSlotIsFilledEmptiedOrRewritten)
{
    struct Case {
        std::optional<std::string> before;
        std::optional<std::string> after;
    };
    for (const Case& c : {Case{std::nullopt, "gpt-5@openai"}, Case{"gpt-5@openai", std::nullopt},
                          Case{"other@openai", "gpt-5@openai"}}) {
        std::optional<std::string> slot = c.before;
        Strings spare;
        role_slot_toggle(slot, "gpt-5@openai", spare);
        EXPECT_EQ(slot, c.after) << c.before.value_or("none");
    }
}

// The slot and the spare list hand one string buffer back and forth. The first toggle finds no
// spare and fills the slot, the second empties the slot and leaves its cleared string in the list,
// and the third takes that string out again to hold the reference.
TEST(RoleEdits, TogglingBackAndForthReusesTheSpareBuffers)
{
    std::optional<std::string> slot;
    Strings spare;
    role_slot_toggle(slot, "gpt-5@openai", spare);
    role_slot_toggle(slot, "gpt-5@openai", spare);
    ASSERT_EQ(spare.size(), 1u);
    // The parked string must be empty, or old text could show up in the next slot that takes it.
    EXPECT_TRUE(spare[0].empty());
    role_slot_toggle(slot, "gpt-5@openai", spare);
    EXPECT_TRUE(spare.empty()) << "the spare buffer was taken again";
    EXPECT_EQ(slot, "gpt-5@openai");
}

// Removal stops at the first match, so one toggle takes one seat. Of "gpt-5@openai", "b",
// "gpt-5@openai" the last two stay in their order, and the model still sits on the council.
TEST(RoleEdits, ACouncilWithTheModelTwiceLosesOnlyTheFirstEntry)
{
    Strings council{"gpt-5@openai", "b", "gpt-5@openai"};
    Strings spare;
    model_list_toggle(council, "gpt-5@openai", spare);
    EXPECT_EQ(council, (Strings{"b", "gpt-5@openai"}));
    Strings empty;
    // The same spare list is passed on from the removal, so whatever it holds by now must not leak
    // into the newly added entry.
    model_list_toggle(empty, "gpt-5@openai", spare);
    EXPECT_EQ(empty, (Strings{"gpt-5@openai"}));
}

// Covers the roles that live in a single optional slot. Rotation and council are lists and have
// tests of their own. Most of these roles only ask for a redraw, while checker and compactor
// answer with their own outcome so that the caller can act on the change.
TEST(RoleEdits, EachRoleWritesItsSlotAndAnswersItsOutcome)
{
    struct Case {
        uint16_t role;
        std::optional<std::string> state::Settings::*slot;
        uint8_t outcome;
    };
    for (const Case& c : {Case{app::ROLE_DEFAULT, &state::Settings::default_model, OUTCOME_REDRAW},
                          Case{app::ROLE_ADVISOR, &state::Settings::advisor, OUTCOME_REDRAW},
                          Case{app::ROLE_CHECKER, &state::Settings::checker, OUTCOME_CHECKER_SET},
                          Case{app::ROLE_SUGGESTIONS, &state::Settings::suggestions, OUTCOME_REDRAW},
                          Case{app::ROLE_COMPACTOR, &state::Settings::compactor, OUTCOME_COMPACTOR_CHANGED},
                          Case{app::ROLE_JUDGE, &state::Settings::judge, OUTCOME_REDRAW}}) {
        app::AppState state = re_state();
        const KeyOutcome out = accounts_toggle_role(state, c.role);
        EXPECT_EQ(out.variant, c.outcome) << c.role;
        EXPECT_EQ(state.settings.*c.slot, "gpt-5@openai") << c.role;
        EXPECT_FALSE(state.settings_edit_noted) << "the reminder is due again";
        // An exact comparison, not a bit test: the model must hold this role and no other.
        EXPECT_EQ(app::settings_model_roles(state.settings, "gpt-5@openai"), c.role);
    }
}

// The checker's outcome carries its data along: the model as text and the effort as a number,
// where High is 3. Taking the role back gives an outcome with an empty text, which stands for no
// checker.
TEST(RoleEdits, TheCheckerOutcomeCarriesTheModelAndItsEffort)
{
    app::AppState state = re_state();
    state.settings.checker_effort = ai::EffortLevel::High;
    KeyOutcome out = accounts_toggle_role(state, app::ROLE_CHECKER);
    EXPECT_EQ(out.texts, (Strings{"gpt-5@openai"}));
    EXPECT_EQ(out.numbers, (std::vector<int64_t>{3}));
    out = accounts_toggle_role(state, app::ROLE_CHECKER);
    EXPECT_EQ(out.texts, (Strings{""})) << "taken back: no checker";
    EXPECT_FALSE(state.settings.checker);
}

// With the cursor on an account row, toggling a role still asks for a redraw, while a move in the
// rotation answers that nothing happened. Neither edits the settings, so the noted flag stays set.
TEST(RoleEdits, WithoutAModelUnderTheCursorNothingChanges)
{
    app::AppState state = re_state();
    state.models->selected_row = 0; // the account row
    EXPECT_EQ(accounts_toggle_role(state, app::ROLE_ADVISOR).variant, OUTCOME_REDRAW);
    EXPECT_FALSE(state.settings.advisor);
    EXPECT_TRUE(state.settings_edit_noted);
    EXPECT_EQ(accounts_move_in_rotation(state, 1).variant, OUTCOME_NOTHING);
}

// Leaving the rotation also clears the default mark, but only if the default is spelled exactly
// like the entry that left. The two halves of the test differ just in that spelling.
TEST(RoleEdits, LeavingTheRotationTakesTheDefaultOfTheVeryTextOnly)
{
    app::AppState state = re_state();
    state.settings.rotation = {"gpt-5@openai", "b"};
    state.settings.default_model = "gpt-5@openai";
    accounts_toggle_role(state, app::ROLE_ROTATION);
    EXPECT_EQ(state.settings.rotation, (Strings{"b"}));
    EXPECT_FALSE(state.settings.default_model);

    // "gpt-5" alone is the same model in another spelling: its default mark stays.
    app::AppState other = re_state();
    other.settings.rotation = {"gpt-5@openai"};
    other.settings.default_model = "gpt-5";
    accounts_toggle_role(other, app::ROLE_ROTATION);
    EXPECT_TRUE(other.settings.rotation.empty());
    EXPECT_EQ(other.settings.default_model, "gpt-5");
}

// Giving a role to a single model removes the bindings that gave the same role to a composite,
// comparing role names without regard to case. Both "Advisor" and "advisor" go, whichever
// composite they name. The checker binding stays, although it belongs to "team" like one of those
// removed.
TEST(RoleEdits, GivingARoleDropsTheCompositeBindingsOfThatRoleInAnyCase)
{
    app::AppState state = re_state();
    state.models->pool_roles = {{"Advisor", "team"}, {"advisor", "crew"}, {"checker", "team"}};
    accounts_toggle_role(state, app::ROLE_ADVISOR);
    ASSERT_EQ(state.models->pool_roles.size(), 1u);
    EXPECT_EQ(state.models->pool_roles[0].role, "checker");
    EXPECT_TRUE(state.models->pools_changed);

    // The compactor is not a role a composite can hold, so giving it searches no bindings: even
    // one with the very name "compactor" is left alone and the pools are not marked as changed.
    app::AppState compactor = re_state();
    compactor.models->pool_roles = {{"compactor", "team"}};
    accounts_toggle_role(compactor, app::ROLE_COMPACTOR);
    EXPECT_EQ(compactor.models->pool_roles.size(), 1u) << "no composite holds the compactor role";
    EXPECT_FALSE(compactor.models->pools_changed);
}

// Marking a new default does three things in one key press: it sets the slot, appends the model at
// the end of the rotation if it is missing there, and asks the caller to switch the session to it.
TEST(RoleEdits, CtrlOOnANewModelJoinsTheRotationAndSwitchesToIt)
{
    app::AppState state = re_state();
    state.settings.rotation = {"b"};
    const KeyOutcome out = accounts_toggle_default(state);
    EXPECT_EQ(state.settings.default_model, "gpt-5@openai");
    EXPECT_EQ(state.settings.rotation, (Strings{"b", "gpt-5@openai"}));
    EXPECT_EQ(out.variant, OUTCOME_SWITCH_MODEL);
    EXPECT_EQ(out.texts, (Strings{"gpt-5@openai"}));
}

// Taking the mark off undoes only the mark. The rotation keeps the model in its place and no
// switch is asked for, so the session goes on with its current model.
TEST(RoleEdits, CtrlOOnTheDefaultTakesTheMarkOffAndLeavesTheRotation)
{
    app::AppState state = re_state();
    state.settings.rotation = {"gpt-5@openai", "b"};
    state.settings.default_model = "gpt-5@openai";
    const KeyOutcome out = accounts_toggle_default(state);
    EXPECT_EQ(out.variant, OUTCOME_REDRAW);
    EXPECT_FALSE(state.settings.default_model);
    EXPECT_EQ(state.settings.rotation, (Strings{"gpt-5@openai", "b"}));
}

// Direction 1 moves the model towards the front and 0 towards the back, by swapping it with its
// neighbour. From "a", "gpt-5@openai", "c", direction 1 swaps it with "a" and 0 with "c". At
// either end there is no neighbour and the list does not wrap round. The last two cases have no
// entry to move: the model is missing, or the list is empty.
TEST(RoleEdits, MovingInTheRotationStopsAtBothEnds)
{
    struct Case {
        Strings rotation;
        uint8_t direction;
        uint8_t outcome;
        Strings after;
    };
    for (const Case& c : {Case{{"gpt-5@openai", "b"}, 1, OUTCOME_NOTHING, {"gpt-5@openai", "b"}},
                          Case{{"a", "gpt-5@openai"}, 0, OUTCOME_NOTHING, {"a", "gpt-5@openai"}},
                          Case{{"a", "gpt-5@openai", "c"}, 1, OUTCOME_REDRAW, {"gpt-5@openai", "a", "c"}},
                          Case{{"a", "gpt-5@openai", "c"}, 0, OUTCOME_REDRAW, {"a", "c", "gpt-5@openai"}},
                          Case{{"a", "c"}, 0, OUTCOME_NOTHING, {"a", "c"}}, Case{{}, 0, OUTCOME_NOTHING, {}}}) {
        app::AppState state = re_state();
        state.settings.rotation = c.rotation;
        EXPECT_EQ(accounts_move_in_rotation(state, c.direction).variant, c.outcome);
        EXPECT_EQ(state.settings.rotation, c.after);
    }
}

// A role has one holder, be it a model or a composite. Giving it to a composite therefore empties
// the model's slot and replaces the bindings to other composites.
TEST(RoleEdits, AGivenCompositeReplacesEveryOtherHolderOfTheRole)
{
    const struct {
        uint16_t role;
        std::optional<std::string> state::Settings::*slot;
        const char* name;
    } cases[] = {
        {app::ROLE_DEFAULT, &state::Settings::default_model, "default"},
        {app::ROLE_ADVISOR, &state::Settings::advisor, "advisor"},
        {app::ROLE_CHECKER, &state::Settings::checker, "checker"},
        {app::ROLE_SUGGESTIONS, &state::Settings::suggestions, "suggestions"},
        {app::ROLE_JUDGE, &state::Settings::judge, "judge"},
    };
    for (const auto& c : cases) {
        app::AppState state = re_state();
        state.settings.*c.slot = "gpt-5@openai";
        // Two bindings of the same role in different case, so that replacing just the first match
        // would leave "crew" behind, and one of an unrelated role.
        state.models->pool_roles = {{"ADVISOR", "crew"}, {c.name, "crew"}, {"other", "crew"}};
        ASSERT_TRUE(composite_role_give(state, c.role, "team")) << c.name;
        EXPECT_FALSE(state.settings.*c.slot) << c.name;
        // The count compares whole bindings, so the new one must carry the role's lower-case name,
        // and exactly one may exist even though two were replaced.
        const auto held = std::count(state.models->pool_roles.begin(), state.models->pool_roles.end(),
                                     accounts::RoleBinding{c.name, "team"});
        EXPECT_EQ(held, 1) << c.name;
        for (const accounts::RoleBinding& binding : state.models->pool_roles)
            EXPECT_FALSE(binding.composite == "crew" && text::ascii_equal_nocase(binding.role, c.name)) << c.name;
        EXPECT_TRUE(state.models->pools_changed) << c.name;
        EXPECT_FALSE(state.settings_edit_noted) << c.name;
    }
}

// Rotation, compactor and council are refused for a composite with false and no change. Picking
// the composite that already holds a role returns true but changes nothing either.
TEST(RoleEdits, ACompositeHoldsOnlyItsRolesAndPickingItsHolderChangesNothing)
{
    for (uint16_t role : {app::ROLE_ROTATION, app::ROLE_COMPACTOR, app::ROLE_COUNCIL}) {
        app::AppState state = re_state();
        EXPECT_FALSE(composite_role_give(state, role, "team")) << role;
        EXPECT_TRUE(state.models->pool_roles.empty());
        EXPECT_FALSE(state.models->pools_changed);
    }
    app::AppState state = re_state();
    // The stored name has a mark and a space in front and the role is capitalised, yet this counts
    // as "team" holding the judge role. The binding keeps its spelling.
    state.models->pool_roles = {{"Judge", "\xE2\x9D\x96 team"}};
    state.settings.judge = "gpt-5@openai";
    ASSERT_TRUE(composite_role_give(state, app::ROLE_JUDGE, "team"));
    EXPECT_EQ(state.models->pool_roles, (std::vector<accounts::RoleBinding>{{"Judge", "\xE2\x9D\x96 team"}}));
    // The judge slot keeps its model, which shows that the call returns before it gets to clearing
    // the slot.
    EXPECT_EQ(state.settings.judge, "gpt-5@openai");
    EXPECT_FALSE(state.models->pools_changed);
}

// settings.toml keeps no model reference with a bracket, quote, comma, equals sign or backslash
// (Claude Code names its long-context models "opus[1m]"): such a model is refused every role at
// once, with one line that says why, instead of holding it until the save drops it.
TEST(RoleEdits, AModelTheSettingsFileCannotKeepIsRefusedEveryRole)
{
    for (const uint16_t role : {app::ROLE_DEFAULT, app::ROLE_ROTATION, app::ROLE_ADVISOR, app::ROLE_CHECKER,
                                app::ROLE_SUGGESTIONS, app::ROLE_COMPACTOR, app::ROLE_COUNCIL, app::ROLE_JUDGE}) {
        app::AppState state = re_state("opus[1m]@claude-code");
        accounts_toggle_role(state, role);
        // The mask must be empty, which covers the single slots as well as the two lists.
        EXPECT_EQ(app::settings_model_roles(state.settings, "opus[1m]@claude-code"), 0) << role;
        EXPECT_TRUE(state.settings_edit_noted) << "nothing was edited: " << role;
        ASSERT_TRUE(state.last_notice) << role;
        EXPECT_EQ(state.last_notice->text, "opus[1m]@claude-code cannot take a role: a model name in settings.toml "
                                           "cannot contain \" , = [ ] or \\")
            << role;
    }

    // Ctrl+O neither crowns nor switches to it; the line speaks the UI language.
    const uint8_t before = state::UI_LANGUAGE.load();
    // UI_LANGUAGE is shared by the whole process, so the old value is kept and put back. That
    // happens right after the call and before the checks, because a failing ASSERT leaves the test
    // at once and would let later tests run in Russian.
    state::UI_LANGUAGE.store(uint8_t(state::UiLanguage::Russian));
    app::AppState state = re_state("opus[1m]@claude-code");
    accounts_toggle_default(state);
    state::UI_LANGUAGE.store(before);
    EXPECT_FALSE(state.settings.default_model);
    EXPECT_TRUE(state.settings.rotation.empty());
    ASSERT_TRUE(state.last_notice);
    // The language is already restored here, so this also shows that the notice is stored as
    // finished text, put into words at the time of the key press.
    EXPECT_EQ(state.last_notice->text, "opus[1m]@claude-code \u043D\u0435 \u043C\u043E\u0436\u0435\u0442 "
                                       "\u043F\u043E\u043B\u0443\u0447\u0438\u0442\u044C \u0440\u043E\u043B\u044C: "
                                       "\u0432 \u0438\u043C\u0435\u043D\u0438 \u043C\u043E\u0434\u0435\u043B\u0438 "
                                       "\u0432 settings.toml \u043D\u0435 \u043C\u043E\u0436\u0435\u0442 "
                                       "\u0431\u044B\u0442\u044C \" , = [ ] \u0438\u043B\u0438 \\");
}

// The refusal covers only giving a role, not taking it back. The settings are filled directly,
// since the toggle would not accept this reference. If removal were refused too, the user could
// not get such a model out of a role it already holds.
TEST(RoleEdits, AnUnsaveableModelHeldInTheSessionCanStillBeTakenOff)
{
    app::AppState state = re_state("opus[1m]@claude-code");
    state.settings.checker = "opus[1m]@claude-code";
    state.settings.council = {"opus[1m]@claude-code", "b"};
    accounts_toggle_role(state, app::ROLE_CHECKER);
    accounts_toggle_role(state, app::ROLE_COUNCIL);
    EXPECT_FALSE(state.settings.checker);
    EXPECT_EQ(state.settings.council, (Strings{"b"}));
    EXPECT_FALSE(state.last_notice);
}
} // namespace
} // namespace quarnel::keys
