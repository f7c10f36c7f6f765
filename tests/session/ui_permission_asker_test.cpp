// The terminal UI's permission asker: cancelled turns, answers, and a UI that goes away.
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "session/app_event.h"
#include "session/ui_permission_asker.h"

namespace quarnel::session {
namespace {

using namespace std::chrono_literals;
using Kind = agent::PermissionAnswer::Kind;

std::shared_ptr<PermissionReplyCell> take_cell(AppEventChannel& channel)
{
    auto event = channel.pop_until(std::chrono::steady_clock::now() + 5s);
    if (!event)
        return nullptr;
    auto* ask = std::get_if<AppEventPermissionAsk>(&*event);
    return ask ? ask->reply : nullptr;
}

TEST(UiPermissionAsker, CancelledTurnPostsNothing)
{
    auto [channel, sender] = app_event_channel();
    EXPECT_EQ(tui_ask_permission(sender, {}, [] { return true; }), agent::PermissionAnswer::deny());
    EXPECT_FALSE(channel->try_pop());
}

TEST(UiPermissionAsker, GoneUiIsADeny)
{
    auto [channel, sender] = app_event_channel();
    channel->close();
    EXPECT_EQ(tui_ask_permission(sender, {}, [] { return false; }), agent::PermissionAnswer::deny());
}

TEST(UiPermissionAsker, AnswerComesBackAtOnce)
{
    auto [channel, sender] = app_event_channel();
    auto asked = std::async(std::launch::async, [sender = sender] {
        const auto start = std::chrono::steady_clock::now();
        auto answer = tui_ask_permission(sender, {}, [] { return false; });
        return std::pair{answer, std::chrono::steady_clock::now() - start};
    });
    auto cell = take_cell(*channel);
    ASSERT_TRUE(cell);
    EXPECT_TRUE(cell->answer(agent::PermissionAnswer{Kind::AllowAuto, {}}));
    cell.reset();
    ASSERT_EQ(asked.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(asked.get().first.kind, Kind::AllowAuto);
}

TEST(UiPermissionAsker, DroppedQuestionIsADeny)
{
    auto [channel, sender] = app_event_channel();
    auto asked = std::async(std::launch::async,
                            [sender = sender] { return tui_ask_permission(sender, {}, [] { return false; }); });
    auto cell = take_cell(*channel);
    ASSERT_TRUE(cell);
    cell.reset(); // the UI's end released unanswered
    ASSERT_EQ(asked.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(asked.get(), agent::PermissionAnswer::deny());
}

TEST(UiPermissionAsker, CancelWhileWaitingStopsWithinAPeriod)
{
    auto [channel, sender] = app_event_channel();
    std::atomic<bool> cancelled = false;
    auto asked = std::async(std::launch::async, [sender = sender, &cancelled] {
        return tui_ask_permission(sender, {}, [&] { return cancelled.load(); });
    });
    auto cell = take_cell(*channel);
    ASSERT_TRUE(cell);
    cancelled = true;
    ASSERT_EQ(asked.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(asked.get(), agent::PermissionAnswer::deny());
    // An answer after the cancel is dropped.
    EXPECT_FALSE(cell->answer(agent::PermissionAnswer{Kind::Allow, {}}));
}

} // namespace
} // namespace quarnel::session
