// The Models list's order and its groups: one row per model key whatever the number of accounts
// offering it, the member a choice of the row runs on (the first whose account can run now), the
// member whose catalog figure the row shows, the unfolded group found again after a reload, and
// the rows the section lists with and without a search.
#include "app/models/model_groups.h"
#include "app/errand_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "accounts/usage/limit_registry.h"
#include "accounts/usage/pools.h"
#include "app/models/model_lists.h"
#include "app/models/settings_window.h"
#include "tests/accounts/usage/limit_registry_reset.h"

namespace quarnel::app {
namespace {

// A fixed time passed both to the limit registry and to the rebuild. Limits are written as offsets
// from it, so whether one is still in force does not depend on when the test runs.
constexpr uint64_t GROUPS_NOW = 1'800'000'000;

// The limit registry is reached without an AppState, so a limit recorded in one test would outlive
// that test's state. It is cleared before and after each test to keep one test's limits from
// changing which member serves a group in another.
class ModelGroups : public ::testing::Test {
protected:
    void SetUp() override { quarnel::test::limit_registry_reset(); }
    void TearDown() override { quarnel::test::limit_registry_reset(); }
};

// Builds one row of the model list. In the calls below, marks is a set of bits: 1 for the default
// model, 2 for a place in the ring, with the place itself in ring, and 16 for another role.
AccountsModelRow record(std::string account, std::string model, uint16_t marks = 0, uint8_t ring = 0,
                        std::string source = {})
{
    AccountsModelRow row;
    row.account = std::move(account);
    row.model = std::move(model);
    // Built from the row's fields and not from the parameters, because those have been moved from
    // by now.
    row.reference = row.model + "@" + row.account;
    row.marks = marks;
    row.rotation_position = ring;
    row.source = std::move(source);
    return row;
}

// An account takes two entries: the credential row, which tells whether it is signed out, and the
// list state, whose account name the Account and Typed rows refer to by index. A model may still
// name an account that was never added here; one test relies on that.
void add_account(AppState& state, std::string name, bool subscription = false, bool signed_out = false)
{
    accounts::CredentialSource row;
    row.address = name;
    row.subscription = subscription;
    row.signed_out = signed_out;
    state.models->credential_rows.push_back(row);
    ModelListState list;
    // The name is moved only here, after the credential row has taken its copy; the other way
    // round, the address would be read from a moved-from string.
    list.account = std::move(name);
    state.models->list_states.push_back(std::move(list));
}

// The groups as "key:serving-account/shown-account×count".
std::vector<std::string> group_words(const AppState& state)
{
    std::vector<std::string> words;
    const ModelsState& m = *state.models;
    // Two kinds of index meet here. The group's first points into group_members, whose entries are
    // in turn indices into accounts_models, while serving and shown point into accounts_models
    // directly. The x before the count is a plain separator, so m:custom/x/custom/xx2 reads as key
    // m, served by custom/x, shown for custom/x, two members.
    for (const ModelGroup& group : m.model_groups)
        words.push_back(m.accounts_models[m.group_members[group.first]].model + ":" +
                        m.accounts_models[group.serving].account + "/" + m.accounts_models[group.shown].account + "x" +
                        std::to_string(group.count));
    return words;
}

// The Models rows as short words: "g:KEY" a group, "m:MODEL@ACCOUNT" a model, "a:ACCOUNT".
std::vector<std::string> model_row_words(const AppState& state)
{
    std::vector<std::string> words;
    const ModelsState& m = *state.models;
    for (const AccountsRow& row : m.rows) {
        // What the row's index refers to depends on its kind: model_groups for a group,
        // accounts_models for a model, list_states for an account or a typed name. Reading it
        // against the wrong list would name another entry or run past the end.
        switch (row.kind) {
        case AccountsRowKind::Group:
            words.push_back("g:" + m.accounts_models[m.model_groups[row.index].serving].model);
            break;
        case AccountsRowKind::Model: words.push_back("m:" + m.accounts_models[row.index].reference); break;
        case AccountsRowKind::Account: words.push_back("a:" + m.list_states[row.index].account); break;
        case AccountsRowKind::Composite: words.push_back("composite"); break;
        case AccountsRowKind::AskUsage: words.push_back("usage"); break;
        case AccountsRowKind::AddAccount: words.push_back("add"); break;
        case AccountsRowKind::Typed: words.push_back("typed:" + m.list_states[row.index].account); break;
        case AccountsRowKind::NothingFound: words.push_back("nothing"); break;
        case AccountsRowKind::SignInSignedOut: words.push_back("sign-in"); break;
        case AccountsRowKind::Import: words.push_back("import"); break;
        }
    }
    return words;
}

TEST(ModelItemOrder, TheSessionsModelComesFirstThenTheDefaultTheRingByPlaceOtherRolesAndRecentModels)
{
    struct Case {
        AccountsModelRow row;
        uint8_t rank;
    };
    // A lower rank comes earlier in the list. The ringed row stands at place 3 but still has rank
    // 2, so the place is not part of the rank.
    const Case cases[] = {
        {record("openai", "current-model", 1), 0}, // the session's model outranks the default it holds too
        {record("openai", "crowned", 1), 1},
        {record("openai", "ringed", 2, 3), 2},
        {record("openai", "checker", 16), 3},
        {record("openai", "unsaved-only", RECORD_MARK_UNSAVED), 5}, // an unsaved edit is no role
        {record("openai", "recent", 0, 0, "recent"), 4},
        {record("openai", "plain", 0, 0, "added"), 5},
    };
    for (const Case& c : cases)
        EXPECT_EQ(model_item_rank(c.row, "current-model"), c.rank) << c.row.model;
    // The row carries no marks and no source, so it ends at 5 like any plain model.
    EXPECT_EQ(model_item_rank(record("openai", "current-model"), ""), 5) << "no current model, no rank 0";

    AppState state;
    state.current_model = "current-model";
    // The session's model is offered by the account other and stands near the end, yet it must
    // come first: the rank goes by the model's name, whichever account offers it. The two ring
    // models are given in reverse, place 2 before place 1.
    state.models->accounts_models = {record("openai", "plain"),          record("openai", "ring-two", 2, 2),
                                    record("openai", "recent", 0, 0, "recent"), record("openai", "ring-one", 2, 1),
                                    record("openai", "crowned", 1),    record("other", "current-model"),
                                    record("openai", "plain-too")};
    // Within rank 2 the ring place decides, which turns ring-two, ring-one into ring-one,
    // ring-two. The two plain models share rank 5 and have no place, so they stay as they were
    // given.
    model_items_sort(state);
    std::vector<std::string> order;
    for (const AccountsModelRow& row : state.models->accounts_models)
        order.push_back(row.model);
    // Equal ranks keep their order: the sort is stable.
    EXPECT_EQ(order, (std::vector<std::string>{"current-model", "crowned", "ring-one", "ring-two", "recent", "plain",
                                               "plain-too"}));
}

TEST_F(ModelGroups, AGroupIsServedByItsFirstMemberWhoseAccountCanRunNow)
{
    struct Case {
        const char* what;
        bool first_signed_out;
        bool first_limited;
        bool second_limited;
        const char* serving;
    };
    // The last row is the fallback: when no member can run, the first one serves, so a group has a
    // serving member even then.
    const Case cases[] = {
        {"both usable: the first", false, false, false, "openai/a"},
        {"the first signed out: the second, though it comes second", true, false, false, "openai/b"},
        {"the first spent: the second", false, true, false, "openai/b"},
        {"both spent: the first", false, true, true, "openai/a"},
    };
    for (const Case& c : cases) {
        // SetUp runs once for the whole test, not once per row, so limits recorded for one row
        // have to be cleared here before the next.
        quarnel::test::limit_registry_reset();
        AppState state;
        add_account(state, "openai/a", true, c.first_signed_out);
        add_account(state, "openai/b");
        state.models->accounts_models = {record("openai/a", "gpt-x"), record("openai/b", "gpt-x")};
        // The limit ends an hour after GROUPS_NOW, so it is in force at the rebuild below, which
        // is given GROUPS_NOW as its time.
        if (c.first_limited)
            accounts::limit_registry_record_hit("openai/a", "", GROUPS_NOW + 3600, GROUPS_NOW);
        if (c.second_limited)
            accounts::limit_registry_record_hit("openai/b", "", GROUPS_NOW + 3600, GROUPS_NOW);
        model_groups_rebuild(state, GROUPS_NOW);
        // An ASSERT, because the next two checks read element 0.
        ASSERT_EQ(state.models->model_groups.size(), 1u) << c.what;
        // A member that cannot run now still counts; it only loses its turn to serve.
        EXPECT_EQ(state.models->model_groups[0].count, 2u) << c.what;
        EXPECT_EQ(state.models->accounts_models[state.models->model_groups[0].serving].account, c.serving) << c.what;
    }
}

TEST_F(ModelGroups, AnAccountSignedOutInThisSessionOrUnknownToTheWindowIsJudgedAsTheRegistrySays)
{
    AppState state;
    add_account(state, "claude/sub", true);
    // The credential row added above says the account is signed in. This list of the session's own
    // sign-outs has to count as well, or claude/sub would serve as the first member.
    state.errands->signed_out = {"claude/sub"};
    // "custom/x" has no account row: only the limit registry judges it.
    state.models->accounts_models = {record("claude/sub", "m"), record("custom/x", "m")};
    model_groups_rebuild(state, GROUPS_NOW);
    EXPECT_EQ(group_words(state), (std::vector<std::string>{"m:custom/x/custom/xx2"}));
    // Now neither member can run, one signed out and the other limited for 60 seconds more, so
    // serving goes back to claude/sub. The shown member stays custom/x, since a limit has no say
    // in which figure is shown.
    accounts::limit_registry_record_hit("custom/x", "", GROUPS_NOW + 60, GROUPS_NOW);
    model_groups_rebuild(state, GROUPS_NOW);
    EXPECT_EQ(group_words(state), (std::vector<std::string>{"m:claude/sub/custom/xx2"}))
        << "none usable: the first member serves";
}

TEST_F(ModelGroups, TheRowShowsTheFirstMemberWithAFigureAndTheLastWhenNoneHasOne)
{
    AppState state;
    add_account(state, "openai/a");
    add_account(state, "openai/b");
    add_account(state, "openai/c");
    state.models->accounts_models = {record("openai/a", "gpt-x"), record("openai/b", "gpt-x"),
                                    record("openai/c", "gpt-x")};
    // No catalog yet, so the two choices fall on opposite ends of the group: openai/a serves as
    // the first member, and openai/c is shown as the last.
    model_groups_rebuild(state, GROUPS_NOW);
    EXPECT_EQ(group_words(state), (std::vector<std::string>{"gpt-x:openai/a/openai/cx3"}));
    accounts::CatalogAccount catalog;
    catalog.address = "openai/b";
    catalog.models = {"gpt-x"};
    // The windows run parallel to the models: the entry at index 0 is the figure of the model at
    // index 0.
    catalog.windows = {200000};
    state.models->catalog_accounts = {catalog};
    model_groups_rebuild(state, GROUPS_NOW);
    // Only openai/b has a figure, so the shown member moves from openai/c to it, while openai/a
    // goes on serving.
    EXPECT_EQ(group_words(state), (std::vector<std::string>{"gpt-x:openai/a/openai/bx3"}));
}

TEST_F(ModelGroups, GroupsFollowTheModelListAndMembersKeepItsOrderWithinTheirKey)
{
    AppState state;
    add_account(state, "openai");
    add_account(state, "openai/b");
    // The list order (as sorted): zeta first, then alpha twice and beta.
    state.models->accounts_models = {record("openai/b", "zeta"), record("openai/b", "alpha"),
                                    record("openai", "beta"), record("openai", "alpha")};
    // The records stand at 0 zeta, 1 alpha, 2 beta and 3 alpha. A group takes the place of its
    // key's first record, so alpha comes before beta although its second record stands after it.
    // Nothing is sorted here; the order is the one written above.
    model_groups_rebuild(state, GROUPS_NOW);
    EXPECT_EQ(group_words(state), (std::vector<std::string>{"zeta:openai/b/openai/bx1", "alpha:openai/b/openaix2",
                                                            "beta:openai/openaix1"}));
    // A group's members lie side by side in group_members, beginning at first, even when their
    // records do not: alpha's two entries are the record indices 1 and 3.
    const ModelGroup& alpha = state.models->model_groups[1];
    EXPECT_EQ(state.models->group_members[alpha.first], 1u);
    EXPECT_EQ(state.models->group_members[alpha.first + 1], 3u);
}

TEST_F(ModelGroups, TheUnfoldedGroupIsFoundAgainByItsKeyAfterAReloadMovedIt)
{
    AppState state;
    add_account(state, "openai");
    state.models->accounts_models = {record("openai", "alpha"), record("openai", "beta")};
    accounts_rows_rebuild(state);
    state.models->selected_row = 1; // beta's row
    ASSERT_TRUE(model_group_expand(state));
    ASSERT_EQ(state.models->expanded_group, 1u);
    // A reload brings a model ahead of both (the records replaced, so the old indices point at
    // other models now): beta's group moves to index 2 and stays unfolded.
    state.models->accounts_models.insert(state.models->accounts_models.begin(), record("openai", "first"));
    // The result gives the group's new place. The records are now first, alpha and beta, each with
    // its own key, so beta has moved from 1 to 2. The test stores that place in expanded_group
    // itself before it rebuilds again.
    ModelGroupsFound found = model_groups_rebuild(state, GROUPS_NOW);
    ASSERT_TRUE(found.found);
    EXPECT_EQ(found.group, 2u);
    // A reload without it leaves no group unfolded.
    state.models->expanded_group = found.group;
    // Removes beta, the last record, and with it the only member of the unfolded group.
    state.models->accounts_models.pop_back();
    found = model_groups_rebuild(state, GROUPS_NOW);
    EXPECT_FALSE(found.found);
    state.models->expanded_group.reset();
    EXPECT_FALSE(model_groups_rebuild(state, GROUPS_NOW).found) << "nothing unfolded, nothing found";
}

TEST(ModelReference, AReferenceMatchesTheIdOrAnAntigravityKeyWithItsEffortAndAccount)
{
    struct Case {
        AccountsModelRow row;
        const char* reference;
        bool matches;
    };
    // The antigravity rows hold the key without an effort, while a reference may carry one, so
    // gemini-4-high and gemini-4 both match gemini-4. The rest stays exact: the account must be
    // the same, a name such as antigravityx that merely begins alike gets no such treatment, and a
    // reference without an account does not match even when the model does.
    const Case cases[] = {
        {record("openai", "gpt-x"), "gpt-x@openai", true},
        {record("openai", "gpt-x"), "gpt-x", false},
        {record("openai", "gpt-x"), "gpt-x-high@openai", false}, // only antigravity drops an effort
        {record("antigravity/w", "gemini-4"), "gemini-4-high@antigravity/w", true},
        {record("antigravity/w", "gemini-4"), "gemini-4@antigravity/w", true},
        {record("antigravity/w", "gemini-4"), "gemini-4-high@antigravity/other", false},
        {record("antigravityx", "gemini-4"), "gemini-4-high@antigravityx", false},
        {record("antigravity/w", "gemini-4"), "gemini-5-high@antigravity/w", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(model_matches_reference(c.row, c.reference), c.matches) << c.reference << " vs " << c.row.reference;
}

// The Models list ends in the same action rows as Accounts: the sign-in of the signed-out ones
// while there are any, the import while another installation was found; a search keeps only "add".
TEST_F(ModelGroups, TheActionRowsOfTheModelsListFollowTheAccountsAndTheOtherInstallation)
{
    AppState state;
    add_account(state, "openai");
    // This account has no models and is signed out, so it accounts for two rows: its own account
    // row and the sign-in row.
    add_account(state, "claude", true, true);
    state.models->accounts_models = {record("openai", "gpt-x")};
    state.accounts_window.section = SETTINGS_MODELS;
    // A label that is not empty stands for the installation found and brings the import row.
    state.accounts_window.import_label = "Windows";
    accounts_rows_rebuild(state);
    EXPECT_EQ(model_row_words(state),
              (std::vector<std::string>{"g:gpt-x", "a:claude", "usage", "sign-in", "add", "import"}));
    // The settings window gives the same six rows in the same places, so the sign-in is at 3 and
    // the import at 5, just as in the words above.
    const std::vector<SettingsRow> rows = settings_rows(state);
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows[3].kind, SettingsRowKind::SignInSignedOut);
    EXPECT_EQ(rows[5].kind, SettingsRowKind::Import);
    // Only the last row is compared after the search: it was the import and is now the add row.
    state.models->filter = "gpt";
    accounts_rows_rebuild(state);
    EXPECT_EQ(model_row_words(state).back(), "add");
}

TEST_F(ModelGroups, WithoutASearchTheSectionListsGroupsTheUnfoldedOnesMembersAndAccountsWithoutModels)
{
    AppState state;
    add_account(state, "openai");
    add_account(state, "openai/b");
    add_account(state, "deepseek");
    state.models->accounts_models = {record("openai", "gpt-x"), record("openai/b", "gpt-x"), record("openai", "gpt-y")};
    state.accounts_window.section = SETTINGS_MODELS;
    accounts_rows_rebuild(state);
    EXPECT_EQ(model_row_words(state), (std::vector<std::string>{"g:gpt-x", "g:gpt-y", "a:deepseek", "usage", "add"}));
    // Three records but two keys: without a search or a role to give, the label counts the groups,
    // so gpt-x is counted once for its two accounts.
    EXPECT_EQ(settings_count_label(state), "2 models");

    // Right on the first group: its members' rows, the serving member selected.
    state.models->selected_row = 0;
    // The group at row 0 stays and its two members are put in below it, which moves gpt-y from row
    // 1 to row 3. The selection goes to row 1, the member on openai, which serves because it is
    // first and can run.
    ASSERT_TRUE(model_group_expand(state));
    EXPECT_EQ(model_row_words(state), (std::vector<std::string>{"g:gpt-x", "m:gpt-x@openai", "m:gpt-x@openai/b",
                                                                "g:gpt-y", "a:deepseek", "usage", "add"}));
    EXPECT_EQ(state.models->selected_row, 1u);
    // Left folds it and selects its row again.
    state.models->selected_row = 2;
    // The selection stood on the second member's row, which disappears with the fold, so it has to
    // move to the group's own row at 0. The list goes from seven rows back to five.
    ASSERT_TRUE(model_group_collapse(state));
    EXPECT_EQ(model_row_words(state).size(), 5u);
    EXPECT_EQ(state.models->selected_row, 0u);
    EXPECT_FALSE(model_group_collapse(state)) << "nothing left to fold";
    state.models->selected_row = 2; // an account row
    // Row 2 is now deepseek's account row, which belongs to no group, so there is nothing to
    // unfold.
    EXPECT_FALSE(model_group_expand(state));

    // A search lists each account that has a model it finds, the account's row before its
    // models; only the add row follows.
    state.models->filter = "gpt-y";
    accounts_rows_rebuild(state);
    // No group rows appear during a search. Only openai has gpt-y, so it gets its account row and
    // the model; the other two are offered the searched text as a typed name.
    EXPECT_EQ(model_row_words(state),
              (std::vector<std::string>{"a:openai", "m:gpt-y@openai", "typed:openai/b", "typed:deepseek", "add"}));
    // Giving a role lists every account's models too, and counts the records.
    state.models->filter.clear();
    state.accounts_window.role_picker = uint16_t(16);
    accounts_rows_rebuild(state);
    // Grouping is off here: gpt-x appears once under each of its accounts, and deepseek is listed
    // though it has no model. The usage and add rows are left out as well.
    EXPECT_EQ(model_row_words(state),
              (std::vector<std::string>{"a:openai", "m:gpt-x@openai", "m:gpt-y@openai", "a:openai/b", "m:gpt-x@openai/b",
                                        "a:deepseek"}));
    EXPECT_EQ(settings_count_label(state), "3 models");
}

TEST(ModelTypedRows, ASearchUsableAsAModelNameOffersItToEveryAccountThatLacksIt)
{
    struct Case {
        const char* text;
        bool usable;
    };
    // Several of the refused characters have a meaning elsewhere: @ separates the model from the
    // account in a reference, so a name holding it could not be split clearly. The bytes C2 85 are
    // the UTF-8 form of the control character U+0085, refused like the plain control byte before
    // it, whereas Cyrillic letters pass, so names are not limited to ASCII.
    const Case cases[] = {
        {"gpt-9", true},   {"-gpt", false},  {"gpt 9", false}, {"gpt,9", false}, {"a@b", false},
        {"x=y", false},    {"[1m]", false},  {"#x", false},    {"q\"", false},    {"b\\s", false},
        {"\x01x", false}, {"\xC2\x85x", false}, {"модель", true}, {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(model_text_usable(c.text), c.usable) << c.text;

    AppState state;
    add_account(state, "openai");
    add_account(state, "openai/b");
    add_account(state, "antigravity");
    state.models->accounts_models = {record("openai", "gpt-x"), record("antigravity", "gemini-4")};
    state.models->filter = "gpt-x";
    accounts_rows_rebuild(state);
    // Collects just the accounts of the typed rows, so the check does not depend on the other rows
    // of the list.
    std::vector<std::string> typed;
    for (const AccountsRow& row : state.models->rows)
        if (row.kind == AccountsRowKind::Typed)
            typed.push_back(state.models->list_states[row.index].account);
    EXPECT_EQ(typed, (std::vector<std::string>{"openai/b", "antigravity"})) << "openai lists gpt-x already";
    // On antigravity the effort suffix is no part of the key.
    state.models->filter = "gemini-4-high";
    accounts_rows_rebuild(state);
    typed.clear();
    for (const AccountsRow& row : state.models->rows)
        if (row.kind == AccountsRowKind::Typed)
            typed.push_back(state.models->list_states[row.index].account);
    // This time antigravity is the account left out: without its suffix the text is gemini-4,
    // which it lists already. The openai accounts get the text offered, since neither has such a
    // model.
    EXPECT_EQ(typed, (std::vector<std::string>{"openai", "openai/b"}));
    // Giving a role offers no typed model; a text that cannot be a name offers none either.
    state.accounts_window.role_picker = uint16_t(4);
    accounts_rows_rebuild(state);
    // The search is still gemini-4-high, which gave two typed rows just before, so their absence
    // is due to the role being given.
    EXPECT_TRUE(std::none_of(state.models->rows.begin(), state.models->rows.end(),
                             [](const AccountsRow& row) { return row.kind == AccountsRowKind::Typed; }));
    // The picker has to go first, because while it is set there are no typed rows for any text,
    // and the check of the unusable name would pass for the wrong reason.
    state.accounts_window.role_picker.reset();
    state.models->filter = "two words";
    accounts_rows_rebuild(state);
    EXPECT_TRUE(std::none_of(state.models->rows.begin(), state.models->rows.end(),
                             [](const AccountsRow& row) { return row.kind == AccountsRowKind::Typed; }));
}

TEST_F(ModelGroups, ListingLeavesOutAnEmptyCompositeThatASearchStillFinds)
{
    AppState state;
    add_account(state, "openai");
    state.models->accounts_models = {record("openai", "gpt-x")};
    accounts::CompositeAccount crew;
    crew.name = "crew";
    // One source is enough to make crew a composite that is listed; the other one gets none.
    crew.sources.push_back({});
    crew.sources[0].account = "openai";
    accounts::CompositeAccount empty;
    empty.name = "empty";
    state.models->composites = {crew, empty};
    state.accounts_panel.composites = {"crew", "empty"};
    accounts_rows_rebuild(state);
    // For a composite row the index points into composites, so crew is 0.
    ASSERT_EQ(state.models->rows[0], (AccountsRow{AccountsRowKind::Composite, 0}));
    EXPECT_EQ(model_row_words(state), (std::vector<std::string>{"composite", "g:gpt-x", "usage", "add"}));
    state.models->filter = "empty";
    accounts_rows_rebuild(state);
    // The word empty is also usable as a model name, so beside the composite it finds, the search
    // offers it to openai as a typed model.
    EXPECT_EQ(model_row_words(state), (std::vector<std::string>{"composite", "typed:openai", "add"}));
    // The row is first in the list but its index is 1: it still names the composite's place in
    // composites, not its place among the rows found.
    EXPECT_EQ(state.models->rows[0], (AccountsRow{AccountsRowKind::Composite, 1}));
}

TEST_F(ModelGroups, AKeyOrAnAccountSelectsItsModelsGroupWhileItIsFolded)
{
    AppState state;
    add_account(state, "openai");
    add_account(state, "openai/b");
    state.models->accounts_models = {record("openai", "gpt-x"), record("openai/b", "gpt-y")};
    state.accounts_window.section = SETTINGS_MODELS;
    accounts_rows_rebuild(state);
    // A key is written either as model@account or as @account alone. The groups are folded, so
    // gpt-y@openai/b has no row of its own, and the row of its group, the second one, is selected
    // instead.
    ASSERT_TRUE(accounts_window_select_key(state, "gpt-y@openai/b"));
    EXPECT_EQ(state.models->selected_row, 1u);
    ASSERT_TRUE(accounts_window_select_key(state, "@openai"));
    EXPECT_EQ(state.models->selected_row, 0u);
    // A key that matches nothing gives false and leaves the selection where it was; the record
    // read below is still the one of gpt-x.
    EXPECT_FALSE(accounts_window_select_key(state, "gpt-z@openai"));
    // The selection of a group leads to its serving member.
    const AccountsModelRow* selected = accounts_selected_record(*state.models);
    // An ASSERT, because the next check reads through the pointer.
    ASSERT_NE(selected, nullptr);
    EXPECT_EQ(selected->reference, "gpt-x@openai");
}

} // namespace
} // namespace quarnel::app
