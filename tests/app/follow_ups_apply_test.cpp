// The follow-up lists the worker sends back: the awaited request's only, shown with their stars,
// a refresh keeping the marked choices, and the replies that keep the list as it was.
#include <gtest/gtest.h>

#include "app/follow_ups_apply.h"
#include "app_fixture.h"

namespace quarnel::app {
namespace {

using app_test::AppFixture;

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

TEST(FollowUpsApply, TheListUnderAnAnswerIsShownForTheCurrentKeyOnly)
{
    struct Case {
        uint64_t key;
        std::vector<std::string> items;
        bool shown;
    };
    const Case cases[] = {
        {5, {"** run the tests", "\xE2\x98\x85 commit", "push"}, true},
        {4, {"run the tests", "commit", "push"}, false}, // an earlier request's list is late
        {5, {}, false},                                  // a failed request: nothing to show
    };
    for (const Case& c : cases) {
        AppFixture f;
        f.state().follow_ups.generation = 5;
        f.state().followups_running = true;
        f.apply(session::AppEventFollowUpsList{c.items, c.key});
        EXPECT_FALSE(f.state().transcript.size() > 0 && transcript_has(f.state(), "not available yet"));
        ASSERT_EQ(f.state().follow_ups.held.has_value(), c.shown) << c.key;
        if (!c.shown)
            continue;
        const FollowUpsState& held = *f.state().follow_ups.held;
        EXPECT_EQ(held.choices, (std::vector<std::string>{"run the tests", "commit", "push"}));
        EXPECT_EQ(held.ratings, (std::vector<uint8_t>{2, 1, 0}));
        EXPECT_EQ(held.marked, 0);
        EXPECT_FALSE(f.state().followups_running);
    }
}

TEST(FollowUpsApply, AListReplacesTheOneShownAndKeepsAtMostEight)
{
    AppFixture f;
    f.state().follow_ups.held = held_of({"old one", "old two", "old three"}, 0b101);
    std::vector<std::string> ten;
    for (int i = 0; i < 10; ++i)
        ten.push_back("choice " + std::to_string(i));
    follow_ups_list_apply(f.state(), 0, ten);
    const FollowUpsState& held = *f.state().follow_ups.held;
    ASSERT_EQ(held.choices.size(), 8u);
    EXPECT_EQ(held.choices[7], "choice 7");
    EXPECT_EQ(held.marked, 0) << "the marks belonged to the old list";
}

TEST(FollowUpsApply, ARefreshReplacesTheUnmarkedChoicesOrKeepsTheList)
{
    struct Case {
        std::string_view name;
        uint64_t key;
        bool refreshing;
        uint8_t marked;
        session::RequestAnswer answer;
        std::vector<std::string> choices; // after the reply
        uint8_t marked_after;
        std::string_view notice;
    };
    const std::vector<std::string> old = {"a", "b", "c"};
    const std::vector<std::string> eight = {"1", "2", "3", "4", "5", "6", "7", "8"};
    const Case cases[] = {
        {"replace", 9, true, 0, {9, false, "", {"d", "e", "f"}}, {"d", "e", "f"}, 0, ""},
        {"marked stay first", 9, true, 0b100, {9, false, "", {"d", "c", "e"}}, {"c", "d", "e"}, 0b1, ""},
        {"stale key", 8, true, 0, {8, false, "", {"d", "e", "f"}}, old, 0, ""},
        {"not refreshing", 9, false, 0, {9, false, "", {"d", "e", "f"}}, old, 0, ""},
        {"nothing new", 9, true, 0b1, {9, false, "", {"a", "** b", "c"}}, old, 0b1, FOLLOW_UPS_NOTHING_NEW},
        {"empty reply", 9, true, 0, {9, false, "", {}}, old, 0, FOLLOW_UPS_NOTHING_NEW},
        {"failure", 9, true, 0b10, {9, true, "the model did not answer", {}}, old, 0b10, "the model did not answer"},
    };
    for (const Case& c : cases) {
        AppFixture f;
        FollowUpsView& view = f.state().follow_ups;
        view.held = held_of(old, c.marked);
        view.generation = 9;
        view.refreshing = c.refreshing;
        view.refresh_cancel = std::make_shared<std::atomic<bool>>(false);
        f.state().flash_text = std::string(FOLLOW_UPS_REFRESHING);
        f.apply(session::AppEventFollowUpsReady{c.answer});
        ASSERT_TRUE(view.held) << c.name;
        EXPECT_EQ(view.held->choices, c.choices) << c.name;
        EXPECT_EQ(view.held->marked, c.marked_after) << c.name;
        const bool taken = c.key == 9 && c.refreshing;
        EXPECT_EQ(view.refreshing, c.refreshing && !taken) << c.name;
        EXPECT_EQ(f.state().flash_text.empty(), taken) << c.name;
        if (!c.notice.empty())
            EXPECT_TRUE(transcript_has(f.state(), c.notice)) << c.name;
        else
            EXPECT_TRUE(f.state().transcript.empty()) << c.name;
    }
}

TEST(FollowUpsApply, AllEightMarkedKeepTheList)
{
    AppFixture f;
    FollowUpsView& view = f.state().follow_ups;
    view.held = held_of({"1", "2", "3", "4", "5", "6", "7", "8"}, 0xFF);
    view.generation = 2;
    view.refreshing = true;
    follow_ups_ready_apply(f.state(), 2, session::RequestAnswer{2, false, "", {"new", "newer", "newest"}});
    EXPECT_EQ(view.held->choices.front(), "1");
    EXPECT_EQ(view.held->marked, 0xFF);
    EXPECT_FALSE(view.refreshing);
    EXPECT_TRUE(transcript_has(f.state(), FOLLOW_UPS_ALL_SELECTED));
}

TEST(FollowUpsApply, StarsOfAKeptChoiceSurviveTheRefresh)
{
    AppFixture f;
    FollowUpsView& view = f.state().follow_ups;
    view.held = held_of({"a", "b", "c"}, 0b10);
    view.held->ratings = {0, 3, 1};
    view.held->as_goal = true;
    view.generation = 1;
    view.refreshing = true;
    follow_ups_ready_apply(f.state(), 1, session::RequestAnswer{1, false, "", {"* x", "y", "z"}});
    EXPECT_EQ(view.held->choices, (std::vector<std::string>{"b", "x", "y", "z"}));
    EXPECT_EQ(view.held->ratings, (std::vector<uint8_t>{3, 1, 0, 0}));
    EXPECT_TRUE(view.held->as_goal);
}

} // namespace
} // namespace quarnel::app
