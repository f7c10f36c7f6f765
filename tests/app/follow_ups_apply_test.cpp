// The follow-up lists that reach the card: the one asked for with /follow-ups replaces it, the
// automatic one shows only for its own token and when no card shows, more prompts merge with the
// selected ones; and the turn's end shows the answer's block or arms the automatic request.
#include <gtest/gtest.h>

#include "app/follow_ups_apply.h"
#include "app_fixture.h"
#include "session/app_event.h"
#include "state/lang/lang.h"
#include "app/notices.h"
#include "app/followups_state.h"

namespace quarnel::app {
namespace {

using app_test::AppFixture;

const std::string S1 = "\xE2\x98\x85";
const std::string S2 = S1 + S1;
const std::string S3 = S2 + S1;

bool transcript_has(const AppState& state, std::string_view text)
{
    for (const std::string& line : state.transcript)
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

FollowUpsState held_of(std::vector<std::string> choices, uint8_t marked)
{
    FollowUpsState held;
    held.ratings.assign(choices.size(), 0);
    held.choices = std::move(choices);
    held.marked = marked;
    return held;
}

session::RequestAnswer list_answer(uint64_t request, std::vector<std::string> items)
{
    return {request, false, "", std::move(items)};
}

TEST(FollowUpsCard, RowsKeepTheFirstPromptsAndOrderTheRestByRank)
{
    const std::vector<std::string> prompts = {"keep me", "* low", "***  top", "plain", S2 + " middle", "** also middle"};
    const FollowUpsRows rows = followups_card_rows(prompts, 1);
    EXPECT_EQ(rows.texts, (std::vector<std::string>{"keep me", "top", "middle", "also middle", "low", "plain"}));
    EXPECT_EQ(rows.ranks, (std::vector<uint8_t>{0, 3, 2, 2, 1, 0}));
    EXPECT_EQ(rows.written[1], "***  top");
    EXPECT_EQ(rows.highest, 3);

    // A text that is not terminal-safe is shown made visible; the card keeps it as written.
    const FollowUpsRows unsafe = followups_card_rows({"run \x1b[31mred"}, 0);
    EXPECT_EQ(unsafe.texts[0], "run \x1b[31mred");
    EXPECT_EQ(unsafe.visible[0].find('\x1b'), std::string::npos) << unsafe.visible[0];
}

TEST(FollowUpsCard, InstallReplacesTheCardAndRecordsTheOffer)
{
    AppFixture f;
    AppState& state = f.state();
    state.follow_ups->held = held_of({"old", "older", "oldest"}, 0b11);
    state.status.followups_requested_at = std::chrono::steady_clock::now();
    std::vector<std::string> ten;
    for (int i = 0; i < 10; ++i)
        ten.push_back("choice " + std::to_string(i));
    followups_card_install(state, ten, 2, true);
    const FollowUpsState& held = *state.follow_ups->held;
    ASSERT_EQ(held.choices.size(), FOLLOW_UPS_MOST);
    EXPECT_EQ(held.marked, 0b11);
    EXPECT_TRUE(held.requested);
    EXPECT_FALSE(held.answered);
    EXPECT_FALSE(state.status.followups_requested_at);
    ASSERT_EQ(state.follow_ups->offered.size(), 1u);
    EXPECT_EQ(state.follow_ups->offered[0].size(), FOLLOW_UPS_MOST);
}

TEST(FollowUpsApply, ARequestedListReplacesTheCardUnlessItCannotShow)
{
    struct Case {
        std::string_view name;
        std::vector<std::string> items;
        uint8_t turn_running;
        bool shown;
    };
    const Case cases[] = {
        {"shown", {S3 + " run the tests", "commit", S1 + " push"}, 0, true},
        {"a blank prompt", {"run the tests", "  ", "push"}, 0, false},
        {"empty", {}, 0, false},
        {"a turn runs", {"run the tests", "commit", "push"}, 1, false},
    };
    for (const Case& c : cases) {
        AppFixture f;
        AppState& state = f.state();
        state.follow_ups->held = held_of({"a", "b", "c"}, 0b1);
        state.status.followups_by_command = true;
        state.turn_running = c.turn_running;
        followups_auto_job_arm(state);
        const auto auto_flag = state.follow_ups->auto_cancel;
        state.follow_ups->refreshing = true;
        state.follow_ups->generation = 4;
        f.apply(session::AppEventFollowUpsResult{list_answer(0, c.items)});
        EXPECT_FALSE(state.status.followups_by_command) << c.name;
        EXPECT_TRUE(auto_flag->load()) << c.name << ": the automatic request is dropped";
        EXPECT_FALSE(state.follow_ups->auto_cancel) << c.name;
        EXPECT_FALSE(state.follow_ups->refreshing) << c.name;
        EXPECT_EQ(state.follow_ups->generation, 5u) << c.name << ": a late more-prompts list is ignored";
        ASSERT_EQ(state.follow_ups->held.has_value(), c.shown) << c.name;
        if (!c.shown)
            continue;
        EXPECT_EQ(state.follow_ups->held->choices, (std::vector<std::string>{"run the tests", "push", "commit"}));
        EXPECT_TRUE(state.follow_ups->held->requested);
        EXPECT_EQ(state.follow_ups->held->marked, 0);
    }
}

TEST(FollowUpsApply, ARequestedErrorIsANoticeAndTheCardStays)
{
    AppFixture f;
    AppState& state = f.state();
    state.follow_ups->held = held_of({"a", "b", "c"}, 0b1);
    state.status.followups_by_command = true;
    f.apply(session::AppEventFollowUpsResult{{0, true, "the model did not return 3\xE2\x80\x93" "8 follow-up prompts", {}}});
    EXPECT_FALSE(state.status.followups_by_command);
    EXPECT_TRUE(transcript_has(state, "the model did not return"));
    ASSERT_TRUE(state.follow_ups->held);
    EXPECT_EQ(state.follow_ups->held->choices.front(), "a");
}

TEST(FollowUpsApply, TheAutomaticListShowsForItsOwnTokenWhenNoCardShows)
{
    struct Case {
        std::string_view name;
        int token_offset; // from the armed token
        bool card_before;
        bool by_command;
        std::vector<std::string> items;
        bool shown;
    };
    const std::vector<std::string> three = {"** run the tests", S1 + " commit", "push"};
    const Case cases[] = {
        {"shown", 0, false, false, three, true},
        {"late: the token moved on", -1, false, false, three, false},
        {"a card shows", 0, true, false, three, false},
        {"a requested list is on its way", 0, false, true, three, false},
        {"empty (the request failed)", 0, false, false, {}, false},
    };
    for (const Case& c : cases) {
        AppFixture f;
        AppState& state = f.state();
        followups_auto_job_arm(state);
        if (c.card_before)
            state.follow_ups->held = held_of({"x", "y", "z"}, 0);
        state.status.followups_by_command = c.by_command;
        const uint64_t token = state.follow_ups->auto_token + c.token_offset;
        f.apply(session::AppEventFollowUpsList{c.items, token});
        const bool taken = c.token_offset == 0;
        EXPECT_EQ(state.followups_running, !taken) << c.name;
        EXPECT_EQ(state.follow_ups->auto_cancel == nullptr, taken) << c.name;
        if (c.card_before) {
            EXPECT_EQ(state.follow_ups->held->choices.front(), "x") << c.name;
            continue;
        }
        ASSERT_EQ(state.follow_ups->held.has_value(), c.shown) << c.name;
        if (!c.shown)
            continue;
        EXPECT_EQ(state.follow_ups->held->choices, (std::vector<std::string>{"run the tests", "commit", "push"}));
        EXPECT_EQ(state.follow_ups->held->ratings, (std::vector<uint8_t>{2, 1, 0}));
        EXPECT_FALSE(state.follow_ups->held->requested);
    }
}

TEST(FollowUpsApply, AnAutomaticListAfterARequestedOneIsDropped)
{
    AppFixture f;
    AppState& state = f.state();
    followups_auto_job_arm(state);
    const uint64_t token = state.follow_ups->auto_token;
    f.apply(session::AppEventFollowUpsResult{list_answer(0, {"asked one", "asked two", "asked three"})});
    f.apply(session::AppEventFollowUpsList{{"auto one", "auto two", "auto three"}, token});
    ASSERT_TRUE(state.follow_ups->held);
    EXPECT_EQ(state.follow_ups->held->choices.front(), "asked one");
}

TEST(FollowUpsApply, MorePromptsMergeWithTheSelectedOnes)
{
    struct Case {
        std::string_view name;
        uint64_t token;
        bool refreshing;
        uint8_t marked;
        session::RequestAnswer answer;
        std::vector<std::string> choices; // after the reply
        uint8_t marked_after;
        std::string_view notice;
    };
    const std::vector<std::string> old = {"a", "b", "c"};
    const Case cases[] = {
        {"nothing selected: the new ones by rank", 9, true, 0, list_answer(9, {"d", "** e", "f"}), {"e", "d", "f"}, 0, ""},
        {"selected stay first", 9, true, 0b100, list_answer(9, {"d", "C", "e"}), {"c", "d", "e"}, 0b1, ""},
        {"stale token", 8, true, 0, list_answer(8, {"d", "e", "f"}), old, 0, ""},
        {"not refreshing", 9, false, 0, list_answer(9, {"d", "e", "f"}), old, 0, ""},
        {"only repeats of the selected", 9, true, 0b1, list_answer(9, {"A", "** a", " a "}), old, 0b1,
         FOLLOW_UPS_NOTHING_NEW},
        {"empty reply", 9, true, 0, list_answer(9, {}), old, 0, FOLLOW_UPS_NOTHING_NEW},
        {"failure", 9, true, 0b10, {9, true, "the model did not answer", {}}, old, 0b10, "the model did not answer"},
    };
    for (const Case& c : cases) {
        AppFixture f;
        FollowUpsView& view = *f.state().follow_ups;
        view.held = held_of(old, c.marked);
        view.held->requested = true;
        view.generation = 9;
        view.refreshing = c.refreshing;
        view.refresh_cancel = std::make_shared<std::atomic<bool>>(false);
        f.state().flash_text = ui_text(FOLLOW_UPS_REFRESHING);
        f.apply(session::AppEventFollowUpsReady{c.answer});
        ASSERT_TRUE(view.held) << c.name;
        EXPECT_EQ(view.held->choices, c.choices) << c.name;
        EXPECT_EQ(view.held->marked, c.marked_after) << c.name;
        EXPECT_TRUE(view.held->requested) << c.name << ": a merge keeps the card's flags";
        const bool taken = c.token == 9 && c.refreshing;
        EXPECT_EQ(view.refreshing, c.refreshing && !taken) << c.name;
        if (!c.notice.empty())
            EXPECT_TRUE(transcript_has(f.state(), c.notice)) << c.name;
        else
            EXPECT_TRUE(f.state().transcript.empty()) << c.name;
    }
}

TEST(FollowUpsApply, ThreeSelectedAndTenNewKeepTheFiveBestRanked)
{
    AppFixture f;
    FollowUpsView& view = *f.state().follow_ups;
    view.held = held_of({"one", "two", "three", "four"}, 0b1011);
    view.held->ratings = {3, 0, 1, 2};
    view.generation = 1;
    view.refreshing = true;
    std::vector<std::string> ten;
    for (int i = 0; i < 10; ++i)
        ten.push_back((i == 6 ? "*** " : i == 8 ? "** " : "") + std::string("new ") + std::to_string(i));
    followups_apply_more(f.state(), 1, list_answer(1, ten));
    ASSERT_TRUE(view.held);
    EXPECT_EQ(view.held->choices,
              (std::vector<std::string>{"one", "two", "four", "new 6", "new 8", "new 0", "new 1", "new 2"}));
    EXPECT_EQ(view.held->ratings, (std::vector<uint8_t>{3, 0, 2, 3, 2, 0, 0, 0}));
    EXPECT_EQ(view.held->marked, 0b111);
}

TEST(FollowUpsApply, AllEightSelectedKeepTheCard)
{
    AppFixture f;
    FollowUpsView& view = *f.state().follow_ups;
    view.held = held_of({"1", "2", "3", "4", "5", "6", "7", "8"}, 0xFF);
    view.generation = 2;
    view.refreshing = true;
    followups_apply_more(f.state(), 2, list_answer(2, {"new", "newer", "newest"}));
    EXPECT_EQ(view.held->choices.front(), "1");
    EXPECT_EQ(view.held->marked, 0xFF);
    EXPECT_FALSE(view.refreshing);
    EXPECT_TRUE(transcript_has(f.state(), FOLLOW_UPS_ALL_SELECTED));
    EXPECT_EQ(f.state().flash_text, ui_text(FOLLOW_UPS_ALL_SELECTED));
}

TEST(FollowUpsApply, TheCardsNoticesFollowARussianUi)
{
    const state::UiLanguage before = state::ui_language();
    state::set_ui_language(state::UiLanguage::Russian);
    AppFixture f;
    FollowUpsView& view = *f.state().follow_ups;
    view.held = held_of({"a", "b", "c"}, 0b1);
    view.generation = 3;
    view.refreshing = true;
    followups_apply_more(f.state(), 3, list_answer(3, {"A"}));
    state::set_ui_language(before);
    EXPECT_TRUE(transcript_has(f.state(), "\xD0\xBD\xD0\xBE\xD0\xB2\xD1\x8B\xD1\x85")) // "новых"
        << (f.state().transcript.empty() ? std::string() : f.state().transcript.back());
    EXPECT_FALSE(transcript_has(f.state(), FOLLOW_UPS_NOTHING_NEW));
}

TEST(FollowUpsApply, DueShowsTheProgressOfTheHeldRequestOnly)
{
    const Instant now = std::chrono::steady_clock::now();
    for (const bool current : {true, false}) {
        AppFixture f;
        AppState& state = f.state();
        followups_auto_job_arm(state);
        const uint64_t token = state.follow_ups->auto_token + (current ? 0 : 1);
        f.apply(session::AppEventFollowUpsDue{{std::to_string(token)}});
        EXPECT_EQ(state.status.followups_after_turn, current);
        EXPECT_EQ(state.status.followups_requested_at.has_value(), current);
    }
    (void)now;
}

TEST(FollowUpsTurnEnd, TheAnswersBlockOrTheAutomaticRequest)
{
    struct Case {
        std::string_view name;
        std::optional<std::vector<std::string>> block;
        bool answered;
        std::string_view input;
        state::SettingToggle setting;
        bool card;
        bool armed;
    };
    const std::vector<std::string> three = {"* check", "*** fix", "ship"};
    const Case cases[] = {
        {"the block becomes the card", three, true, "", state::SettingToggle::Unset, true, false},
        {"a blank prompt: ask instead", std::vector<std::string>{"a", " ", "c"}, true, "", state::SettingToggle::Unset,
         false, true},
        {"no block: ask", std::nullopt, true, "", state::SettingToggle::Unset, false, true},
        {"the turn failed", std::nullopt, false, "", state::SettingToggle::Unset, false, false},
        {"follow-ups off", three, true, "", state::SettingToggle::Off, false, false},
        {"text in the input: the block still shows", three, true, "draft", state::SettingToggle::Unset, true, false},
    };
    for (const Case& c : cases) {
        AppFixture f;
        AppState& state = f.state();
        state.settings.follow_ups = c.setting;
        state.follow_ups->held = held_of({"previous", "answer's", "card"}, 0b1);
        state.input.text = std::string(c.input);
        followups_turn_closed(state, c.block, c.answered);
        followups_turn_end(state, std::chrono::steady_clock::now());
        EXPECT_EQ(state.follow_ups->held.has_value(), c.card) << c.name;
        if (c.card) {
            EXPECT_EQ(state.follow_ups->held->choices, (std::vector<std::string>{"fix", "check", "ship"})) << c.name;
        }
        ASSERT_EQ(state.follow_ups->posts.size(), c.armed ? 1u : 0u) << c.name;
        EXPECT_EQ(state.followups_running, c.armed) << c.name;
        if (!c.armed)
            continue;
        const FollowUpsPost& post = state.follow_ups->posts[0];
        EXPECT_EQ(post.kind, FollowUpsPost::Kind::Auto);
        EXPECT_EQ(post.token, state.follow_ups->auto_token);
        EXPECT_EQ(post.cancel, state.follow_ups->auto_cancel);
    }
}

TEST(FollowUpsTurnEnd, ATurnAlreadyRunningAgainTakesNothing)
{
    AppFixture f;
    AppState& state = f.state();
    followups_turn_closed(state, std::vector<std::string>{"a", "b", "c"}, true);
    state.turn_running = 1;
    followups_turn_end(state, std::chrono::steady_clock::now());
    EXPECT_FALSE(state.follow_ups->held);
    EXPECT_TRUE(state.follow_ups->posts.empty());
    EXPECT_FALSE(state.follow_ups->pending_block);
}

TEST(FollowUpsGenerate, TheRequestGoesWithTheShownPromptsAndEndsTheOthers)
{
    AppFixture f;
    AppState& state = f.state();
    state.follow_ups->held = held_of({"a", "b", "c"}, 0);
    followups_auto_job_arm(state);
    const auto auto_flag = state.follow_ups->auto_cancel;
    follow_ups_generate_now(state, uint8_t(5), std::chrono::steady_clock::now());
    EXPECT_TRUE(auto_flag->load());
    EXPECT_TRUE(state.status.followups_by_command);
    EXPECT_EQ(state.flash_text, ui_text(FOLLOW_UPS_GENERATING));
    ASSERT_EQ(state.follow_ups->posts.size(), 1u);
    const FollowUpsPost& post = state.follow_ups->posts[0];
    EXPECT_EQ(post.kind, FollowUpsPost::Kind::Requested);
    EXPECT_EQ(post.count, std::optional<uint8_t>(5));
    EXPECT_EQ(post.shown, (std::vector<std::string>{"a", "b", "c"}));
}

} // namespace
} // namespace quarnel::app
