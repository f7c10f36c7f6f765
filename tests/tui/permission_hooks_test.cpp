// The UI as the session's permission asker: a question asked through the state's asker slot
// reaches the UI's event channel and its answer comes back; without a channel it is a deny.

#include "session/app_event.h"
#include "tui/permission_hooks.h"

#include <gtest/gtest.h>

#include <future>

#include "session/host_services.h"

namespace quarnel::tui::permission_hooks_tests {

using namespace std::chrono_literals;

struct SenderReset {
    ~SenderReset() { session::host_event_sender_store(std::nullopt); }
};

TEST(PermissionHooks, QuestionsTravelThroughTheCurrentChannel)
{
    SenderReset reset;
    UiContext ui;
    tui_permission_hooks_install(ui);
    const std::shared_ptr<agent::SharedAskerSlot> slot = ui.app.state->permission_ui.asker_slot;
    ASSERT_TRUE(slot->installed());
    EXPECT_TRUE(slot->can_ask());

    // Before the channel runs nobody can answer.
    session::host_event_sender_store(std::nullopt);
    EXPECT_EQ(agent::shared_asker_ask(*slot, {}, [] { return false; }), agent::PermissionAnswer::deny());

    auto [channel, sender] = session::app_event_channel();
    session::host_event_sender_store(sender.clone());
    agent::PermissionQuestion question;
    question.name = "bash";
    question.summary = "make";
    auto asked = std::async(std::launch::async, [slot, question] {
        return agent::shared_asker_ask(*slot, question, [] { return false; });
    });
    std::optional<session::AppEvent> event = channel->pop_until(std::chrono::steady_clock::now() + 5s);
    ASSERT_TRUE(event);
    auto* posted = std::get_if<session::AppEventPermissionAsk>(&*event);
    ASSERT_TRUE(posted);
    EXPECT_EQ(posted->question.summary, "make");
    EXPECT_TRUE(posted->reply->answer({agent::PermissionAnswer::Kind::AllowAuto, {}}));
    ASSERT_EQ(asked.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(asked.get().kind, agent::PermissionAnswer::Kind::AllowAuto);
}

} // namespace quarnel::tui::permission_hooks_tests
