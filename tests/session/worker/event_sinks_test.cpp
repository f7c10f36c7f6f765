// Event sinks: the reusable call posts each time, `once` posts one event and lets go of its
// sender, and a post after the UI has gone answers so and leaves nothing behind.
#include "session/worker/event_sinks.h"
#include "session/app_event.h"

#include <gtest/gtest.h>

namespace event_sinks_test {

using namespace quarnel;
using namespace quarnel::session;

TEST(EventSinks, ReusableAndOnceEntryPoints)
{
    auto [channel, sender] = app_event_channel();
    auto sink = event_sink(sender, [](std::string text) { return AppEventNotice{std::move(text)}; });
    std::optional<AppEventSender> first(std::move(sender));
    first.reset();
    EXPECT_FALSE(sink("one"));
    EXPECT_FALSE(sink("two"));
    EXPECT_TRUE(channel->has_senders());
    EXPECT_FALSE(sink.once("three"));
    // The sink's clone was the last sender.
    EXPECT_FALSE(channel->has_senders());
    EXPECT_TRUE(sink("late"));
    std::vector<std::string> texts;
    while (std::optional<AppEvent> event = channel->try_pop())
        texts.push_back(std::get<AppEventNotice>(*event).text);
    EXPECT_EQ(texts, (std::vector<std::string>{"one", "two", "three"}));
}

TEST(EventSinks, AfterTheUiHasGoneNothingIsLeft)
{
    auto [channel, sender] = app_event_channel();
    auto sink = event_sink(sender, [](AppEventTaskProgress event) { return event; });
    channel->close();
    EXPECT_TRUE(sink(AppEventTaskProgress{7, "label", "text", false}));
    EXPECT_TRUE(app_event_post(sender, AppEventNotice{"gone"}));
    EXPECT_FALSE(channel->try_pop());
}

} // namespace event_sinks_test
