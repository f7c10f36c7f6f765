// Small app helpers: the accounts window's lists replaced on a reload (the removal question
// dropped, the cursor kept), recent model choices, the cached working directory, the session's
// notices and the result slot a worker waits on.

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "tests/support/temp_dir.h"

#include "app/models/model_lists.h"
#include "keys/app_helpers.h"

namespace quarnel::keys {
namespace {

app::AppState ah_window()
{
    app::AppState state;
    state.accounts_window.open = true;
    state.models.list_states = {{"anthropic"}, {"openai"}};
    app::AccountsModelRow a;
    a.account = "anthropic";
    a.model = "opus";
    a.reference = "opus@anthropic";
    app::AccountsModelRow b;
    b.account = "openai";
    b.model = "gpt-5";
    b.reference = "gpt-5@openai";
    state.models.accounts_models = {a, b};
    app::accounts_rows_rebuild(state);
    return state;
}

TEST(AppHelpers, AReloadWhileARemovalWaitsCancelsItAndKeepsTheCursor)
{
    app::AppState state = ah_window();
    ASSERT_TRUE(app::accounts_window_select_key(state, "gpt-5@openai"));
    state.models.pending_question = 2;
    accounts_list_replace(state, {{"openai", {}, true, false, false}},
                          {{"zeta", {}, false, false, false}, {"alpha", {}, false, false, false}});
    EXPECT_FALSE(state.models.pending_question);
    EXPECT_EQ(state.accounts_window.status_line, "List changed; removal cancelled");
    ASSERT_TRUE(state.models.selected_row);
    const app::AccountsRow row = state.models.rows[*state.models.selected_row];
    ASSERT_EQ(row.kind, app::AccountsRowKind::Model);
    EXPECT_EQ(state.models.accounts_models[row.index].reference, "gpt-5@openai");
    EXPECT_EQ(state.models.signed_out_hint, "\u2192 Sign in the signed out (1)");
    ASSERT_EQ(state.models.second_account_rows.size(), 2u);
    EXPECT_EQ(state.models.second_account_rows[0].name, "alpha");
}

TEST(AppHelpers, AClosedWindowDropsTheNewLists)
{
    app::AppState state;
    accounts_list_replace(state, {{"openai", {}, false, false, false}}, {});
    EXPECT_TRUE(state.models.account_rows.empty());
    EXPECT_TRUE(state.accounts_window.status_line.empty());
}

TEST(AppHelpers, ARememberedChoiceMovesToTheEndWithItsNewTime)
{
    app::AppState state;
    model_choice_remember(state, "gpt-5", "openai", 100);
    model_choice_remember(state, "opus", "", 150);
    model_choice_remember(state, "gpt-5", "openai", 200);
    ASSERT_EQ(state.models.recent_model_choices.size(), 2u);
    EXPECT_EQ(state.models.recent_model_choices[0].label, "opus");
    EXPECT_EQ(state.models.recent_model_choices[1].label, "gpt-5@openai");
    EXPECT_EQ(state.models.recent_model_choices[1].last_used, 200u);
    EXPECT_EQ(state.models.model_choice_rows,
              (std::vector<app::ModelChoiceRow>{{"opus", "opus"}, {"gpt-5", "gpt-5@openai"}}));
    for (uint64_t i = 0; i < 40; ++i)
        model_choice_remember(state, "m" + std::to_string(i), "x", 300 + i);
    EXPECT_EQ(state.models.recent_model_choices.size(), RECENT_MODEL_CHOICES_MAX);
    EXPECT_EQ(state.models.recent_model_choices.back().model, "m39");
}

TEST(AppHelpers, TheWorkingDirectoryIsReadOnce)
{
    app::AppState state;
    const std::string first = cached_working_dir(state);
    EXPECT_FALSE(first.empty());
    state.working_dir = "/elsewhere";
    EXPECT_EQ(cached_working_dir(state), "/elsewhere");
}

TEST(AppHelpers, TheSessionsNoticeIsNeverMerged)
{
    app::AppState state;
    app_push_notice_via_session(state, "peer joined");
    app_push_notice_via_session(state, "peer joined");
    EXPECT_EQ(state.transcript.size(), 2u);
}

TEST(AppHelpers, TheResultSlotWakesItsWaiter)
{
    auto slot = std::make_shared<ResultSlot>();
    std::optional<std::pair<std::string, int>> seen;
    std::thread waiter([&] {
        std::unique_lock guard(slot->lock);
        slot->ready.wait_for(guard, std::chrono::seconds(10), [&] { return slot->value.has_value(); });
        seen = slot->value;
    });
    result_slot_set(slot, "done", 3);
    waiter.join();
    EXPECT_EQ(seen, (std::pair<std::string, int>{"done", 3}));
    result_slot_set(nullptr, "dropped", 1); // no slot: nothing to do
}

TEST(AppHelpers, APathIsAttachedOnceAgainstTheWorkingDirectory)
{
    test::TempDir dir;
    std::ofstream(dir / "shot.png", std::ios::binary) << std::string("\x89PNG\r\n\x1a\n", 8) << std::string(32, '\0');
    std::ofstream(dir / "notes.txt") << "plain words";
    app::AppState state;
    state.working_dir = dir.path().string();
    attach_path_with_notice(state, "shot.png");
    ASSERT_EQ(state.attachments.size(), 1u);
    EXPECT_EQ(state.attachments[0], (dir / "shot.png").string());
    EXPECT_TRUE(state.transcript.empty());

    attach_path_with_notice(state, "  'shot.png' ");
    ASSERT_FALSE(state.transcript.empty());
    EXPECT_NE(state.transcript.back().find((dir / "shot.png").string() + ": already attached"), std::string::npos);
    const size_t lines = state.transcript.size();
    attach_path_with_notice(state, "shot.png");
    EXPECT_EQ(state.transcript.size(), lines) << "an equal notice is merged";

    attach_path_with_notice(state, "notes.txt");
    EXPECT_NE(state.transcript.back().find("notes.txt: not a readable image or document"), std::string::npos);
    attach_path_with_notice(state, "");
    EXPECT_NE(state.transcript.back().find("nothing to attach: give a file's path"), std::string::npos);

    state.attachments.assign(20, "x");
    attach_path_with_notice(state, "shot.png");
    EXPECT_NE(state.transcript.back().find("there are already 20 attachments \u2014 no more can go on one message"),
              std::string::npos);
    EXPECT_EQ(state.attachments.size(), 20u);
}

} // namespace
} // namespace quarnel::keys
