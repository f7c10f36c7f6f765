/*
 * Checks how one account's model list is described, cleaned, extended and merged into the records
 * of the accounts window. Cases that need application state make a new AppState and read the
 * results back from it. Lists arrive through app_model_list_change, while the picker cases write
 * accounts_models by hand and set pending_model_label and picker_sync_due before app_picker_sync.
 * State carries over between the steps of a case, so their order matters. The interface language
 * lives outside AppState, and the case that changes it puts it back.
 */
#include "app/models/model_lists.h"
#include "app/models/request_settings.h"
#include "tests/app/models/app_fixture.h"
#include "app/models/models_state.h"

#include <gtest/gtest.h>

#include "state/lang/lang.h"

namespace quarnel::app {
namespace {

// Every entry gets the source "recent" and number 0, which later expectations rely on. A days
// value of 0 reads as taken today, while nullopt means the account was never asked.
ModelListResult list_of(std::vector<std::string> ids, std::optional<uint64_t> days = 0)
{
    ModelListResult list;
    for (std::string& id : ids)
        list.models.push_back({std::move(id), "recent", 0});
    list.fetched_days = days;
    return list;
}

TEST(ModelLists, StateTexts)
{
    struct Case {
        ModelListResult list;
        const char* text;
        bool empty;
    };
    // Apart from the flag this equals the first table row, an empty list with 0 days, so the row
    // shows that loading wins over the empty text and clears the empty mark.
    ModelListResult loading = list_of({});
    loading.loading = true;
    ModelListResult sub = list_of({"a"});
    sub.subscription = true;
    const Case cases[] = {
        {list_of({}), "no models yet", true},          {loading, "loading models…", false},
        {list_of({"a"}, 0), "taken today", false},     {list_of({"a"}, 1), "taken 1 d. ago", false},
        {list_of({"a"}, std::nullopt), "not asked yet", false}, {sub, "the subscription's own", false},
    };
    for (const Case& c : cases) {
        std::vector<ModelListState> states(1);
        model_list_state_text(states, 0, c.list);
        EXPECT_EQ(states[0].text, c.text);
        EXPECT_EQ(states[0].empty, c.empty) << c.text;
        model_list_state_text(states, 5, c.list); // past the end: nothing
    }
}

TEST(ModelLists, SanitizeAndDisplayNames)
{
    // A control byte in an id costs the whole entry, while one in the source word is only removed
    // and the entry stays.
    ModelListResult list = list_of({"good", "bad\x1b[31m"});
    // The literal is in two pieces because a hex escape takes every hex digit after it: joined,
    // the b and e of bell would become part of the escape.
    list.models[0].source = "from\x07" "bell";
    list = model_list_sanitize(std::move(list));
    ASSERT_EQ(list.models.size(), 1u);
    EXPECT_EQ(list.models[0].source.find('\x07'), std::string::npos);

    EXPECT_EQ(model_entry_display_name("claude-code/me", {"opus", "team", 0}), "opus · team");
    EXPECT_EQ(model_entry_display_name("claude-code", {"opus", "recent", 0}), "opus");
    EXPECT_EQ(model_entry_display_name("anthropic", {"opus", "team", 0}), "opus");
}

// The ids and source words of one gathered list.
std::vector<std::pair<std::string, std::string>> entries_of(const AccountModelList& list)
{
    std::vector<std::pair<std::string, std::string>> out;
    for (const ModelListEntry& e : list.list.models)
        out.emplace_back(e.id, e.source);
    return out;
}

TEST(ModelLists, AddingAModelRecordsItOncePerAccount)
{
    using Entries = std::vector<std::pair<std::string, std::string>>;
    std::vector<AccountModelList> lists;
    lists.push_back({"openai", list_of({"gpt-a"})});

    accounts_list_add_model(lists, "gpt-b", "openai", "current");
    accounts_list_add_model(lists, "gpt-a", "openai", "current"); // listed already: kept as it was
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(entries_of(lists[0]), (Entries{{"gpt-a", "recent"}, {"gpt-b", "current"}}));
    EXPECT_EQ(lists[0].list.models[1].number, 0u);

    // An account without a list gets one; the name must match exactly.
    accounts_list_add_model(lists, "gpt-a", "openai/work", "added");
    ASSERT_EQ(lists.size(), 2u);
    EXPECT_EQ(lists[1].account, "openai/work");
    EXPECT_EQ(entries_of(lists[1]), (Entries{{"gpt-a", "added"}}));

    // Antigravity lists the base model: its effort suffix goes, and a second level is the same model.
    accounts_list_add_model(lists, "gemini-3-pro-high", "antigravity/me", "current");
    // Both names reduce to gemini-3-pro: the first call stores the base with "current", the second
    // finds it there and leaves that word alone instead of writing "recent".
    accounts_list_add_model(lists, "gemini-3-pro-low", "antigravity/me", "recent");
    ASSERT_EQ(lists.size(), 3u);
    EXPECT_EQ(entries_of(lists[2]), (Entries{{"gemini-3-pro", "current"}}));
    // Elsewhere a name that looks suffixed is a model of its own.
    accounts_list_add_model(lists, "gemini-3-pro-high", "google", "recent");
    EXPECT_EQ(entries_of(lists[3]), (Entries{{"gemini-3-pro-high", "recent"}}));
}

TEST(ModelLists, ChangeReplacesTheAccountsRecordsAndKeepsTheCurrentFirst)
{
    AppState state;
    state.current_model = "b";
    state.current_account = "openai";
    state.models->list_states = {{"openai"}, {"anthropic"}};
    // Zero is a question in progress here, not the lack of one: the arriving list cancels it, as
    // the status line then says.
    state.models->pending_question = 0;
    app_model_list_change(state, list_of({"a", "b", "c"}), "openai");
    EXPECT_EQ(state.accounts_window.status_line, "List changed; removal cancelled");
    EXPECT_EQ(state.models->current_model_key, "b@openai");
    ASSERT_EQ(state.models->accounts_models.size(), 3u);
    // b came second in the list but leads the records, since the current model is put first.
    EXPECT_EQ(state.models->accounts_models[0].reference, "b@openai");
    EXPECT_EQ(state.models->list_states[0].text, "taken today");

    app_model_list_change(state, list_of({"x"}), "anthropic");
    EXPECT_EQ(state.models->current_model_key, "b@openai") << "another account leaves the key";
    app_model_list_change(state, list_of({"d"}), "openai");
    // The three openai records give way to d, and x of anthropic stays: 1 + 1 = 2. The current
    // model b is no longer listed and gets no record of its own.
    ASSERT_EQ(state.models->accounts_models.size(), 2u);
}

// An arriving list works out the request fields of its own account's records (and the current
// account's) only: every record ends as a refresh of all of them would leave it.
TEST(ModelLists, AnArrivingListLeavesEveryRecordAsAFullRefreshWould)
{
    AppState state;
    state.current_model = "b";
    state.current_account = "openai";
    state.effort_level = ai::EffortLevel::High;
    // The settings name models of all three accounts, so a record the partial update missed would
    // differ from what the full refresh writes. w is named before any list has it: it comes only
    // with the second anthropic list.
    state.settings.rotation = {"x@anthropic", "a@openai"};
    state.settings.default_model = "z@xai";
    state.settings.model_efforts = {{"y", ai::EffortLevel::Low}};
    state.settings.model_output_limits = {{"w", 4096}};
    state.models->list_states = {{"openai"}, {"anthropic"}, {"xai"}};
    // Flattens the compared fields of each record into one string, so that two moments compare as
    // plain vectors and a mismatch prints readably. A missing effort becomes -1 to keep it apart
    // from the levels.
    const auto fields = [&state] {
        std::vector<std::string> out;
        for (const AccountsModelRow& r : state.models->accounts_models)
            out.push_back(r.reference + " " + std::to_string(r.marks) + " " + std::to_string(r.rotation_position) + " " +
                          std::to_string(r.shown_effort ? int(*r.shown_effort) : -1) + " " +
                          std::to_string(r.effort_configured) + " " + std::to_string(r.output_limit) + " " +
                          std::to_string(r.warnings) + " " + std::to_string(r.speed_offered) + " " +
                          std::string(r.service_tier) + " " + std::to_string(r.ladder.set));
        return out;
    };
    const std::pair<const char*, std::vector<std::string>> arrivals[] = {
        {"openai", {"a", "b", "c"}}, {"anthropic", {"x", "y"}}, {"xai", {"z"}},
        {"anthropic", {"x", "y", "w"}}, {"openai", {"a", "b"}}, {"xai", {}},
    };
    for (const auto& [account, ids] : arrivals) {
        app_model_list_change(state, list_of(ids), account);
        // Taken before the full refresh, which works on the same records; afterwards there would
        // be nothing left to compare with. The refresh also means that the next arrival starts
        // from fully updated records.
        const std::vector<std::string> arrived = fields();
        app_refresh_request_settings(state);
        EXPECT_EQ(arrived, fields()) << "after the list of " << account;
    }
}

TEST(ModelLists, PickerSyncAppliesATypedLabel)
{
    AppState state;
    state.current_model = "m";
    state.current_account = "openai";
    state.models->list_states = {{"openai"}, {"anthropic"}, {"xai"}};
    state.models->accounts_models = {
        {"openai", "shared", 0, "shared@openai", "shared", "", 0},
        {"anthropic", "shared", 0, "shared@anthropic", "shared", "", 0},
        {"anthropic", "twin", 0, "twin@anthropic", "twin", "", 0},
        {"xai", "twin", 0, "twin@xai", "twin", "", 0},
    };
    accounts_rows_rebuild(state);

    // While a list loads the label waits.
    state.models->list_states[2].loading = true;
    state.models->pending_model_label = "SHARED";
    state.models->picker_sync_due = true;
    app_picker_sync(state);
    EXPECT_TRUE(state.models->pending_model_label);
    state.models->list_states[2].loading = false;
    app_picker_sync(state);
    ASSERT_TRUE(state.models->queued_model_switch);
    EXPECT_EQ(state.models->queued_model_switch->texts.at(0), "shared@openai") << "the one on the current account";
    EXPECT_FALSE(state.accounts_window.open);

    // Two hits elsewhere: the window stays filtered, no notice, no switch.
    state.models->queued_model_switch.reset();
    state.models->list_states = {{"openai"}, {"anthropic"}, {"xai"}};
    state.models->accounts_models = {{"anthropic", "twin", 0, "twin@anthropic", "twin", "", 0},
                                    {"xai", "twin", 0, "twin@xai", "twin", "", 0}};
    state.models->pending_model_label = "twin";
    state.models->picker_sync_due = true;
    app_picker_sync(state);
    EXPECT_FALSE(state.models->queued_model_switch);
    EXPECT_EQ(state.models->filter, "twin");
    EXPECT_TRUE(state.transcript.empty());

    // Nothing anywhere: the notice, with the filter set.
    state.models->pending_model_label = "nowhere";
    state.models->picker_sync_due = true;
    app_picker_sync(state);
    EXPECT_EQ(state.models->filter, "nowhere");
    EXPECT_EQ(test::plain_lines(state).back(),
              "no list knows a model «nowhere»: `/model nowhere@ACCOUNT` takes it as typed");
}

TEST(ModelLists, AntigravityLabelsRememberTheirEffort)
{
    AppState state;
    state.current_account = "antigravity";
    state.models->list_states = {{"antigravity"}};
    state.models->accounts_models = {{"antigravity", "alpha", 0, "alpha@antigravity", "alpha", "", 0}};
    accounts_rows_rebuild(state);
    EXPECT_TRUE(model_record_matches_label("alpha-high", state.models->accounts_models[0]));
    // A key loses its effort suffix on antigravity just as a label does. With no model before the
    // @ it names the account, which is found for antigravity and not for openai, an account
    // without a list here.
    EXPECT_TRUE(accounts_window_select_key(state, "alpha-max@antigravity"));
    EXPECT_TRUE(accounts_window_select_key(state, "@antigravity"));
    EXPECT_FALSE(accounts_window_select_key(state, "@openai"));
    state.models->pending_model_label = "alpha-high";
    state.models->picker_sync_due = true;
    app_picker_sync(state);
    ASSERT_TRUE(state.models->queued_model_switch);
    EXPECT_EQ(state.models->queued_model_switch->texts.at(0), "alpha@antigravity");
    ASSERT_EQ(state.models->model_efforts.size(), 1u);
    EXPECT_EQ(state.models->model_efforts[0].base, "alpha");
    EXPECT_EQ(state.models->model_efforts[0].level, ai::EffortLevel::High);
}

TEST(ModelLists, FetchedStatusLine)
{
    struct Case {
        state::UiLanguage language;
        int64_t now;
        std::string line;
    };
    // 1'796'306'700 seconds are 20'790 whole days and 50'700 seconds, which is 14 h 5 min: the
    // time is printed in UTC and without seconds. Only the word before it follows the language.
    const Case cases[] = {
        {state::UiLanguage::English, 1'796'306'700, "3 models (fetched 2026-12-03 14:05 UTC)"},
        {state::UiLanguage::English, 0, "3 models (fetched 1970-01-01 00:00 UTC)"},
        {state::UiLanguage::Russian, 1'796'306'700, "3 models (\xD0\xBF\xD0\xBE\xD0\xBB\xD1\x83\xD1\x87\xD0\xB5\xD0\xBD\xD0\xBE 2026-12-03 14:05 UTC)"},
    };
    const state::UiLanguage before = state::ui_language();
    for (const Case& c : cases) {
        state::set_ui_language(c.language);
        AppState state;
        accounts_status_fetched(state, "3 models", c.now);
        // EXPECT lets the loop run on after a failure, so the language is put back below even
        // then; an ASSERT here would return first and leave later tests in the wrong language.
        EXPECT_EQ(state.accounts_window.status_line, c.line) << int(c.language);
    }
    state::set_ui_language(before);
}

} // namespace
} // namespace quarnel::app
