// The peer start over a real peers directory and a fake drovik mux: the mux's pane kept in the hub
// and one subscriber started; a tolvy pane neither; a failed registration said once and nothing
// started.
#include "session/app_event.h"
#include "tui/peer_start.h"

#include <gtest/gtest.h>

#include <fstream>

#include "state/peers/pane_signal.h"
#include "tests/state/peers/fake_mux.h"
#include "tests/support/temp_dir.h"

namespace quarnel::tui {
namespace {

using namespace std::chrono_literals;

// The member order matters: the mux's socket lies in `dir`, so the folder must be made first and,
// as members are destroyed in reverse, it goes last.
struct Start {
    quarnel::test::TempDir dir;
    quarnel::test::FakeMux mux{(dir / "mux.sock").string()};
    PeerStartInputs inputs;
    std::shared_ptr<session::AppEventChannel> channel;
    std::optional<session::AppEventSender> sender;

    Start()
    {
        auto hub = std::make_shared<state::PeerHub>();
        hub->peers_dir = dir / "peers";
        hub->sid = "own-3c";
        hub->working_dir = dir / "shop";
        hub->own.cwd = (dir / "shop").string();
        hub->permission = std::make_shared<state::PermissionModeCell>(static_cast<uint8_t>(state::PermissionMode::Ask));
        std::filesystem::create_directories(dir / "shop");
        inputs.hub = std::move(hub);
        inputs.seen = std::make_shared<state::SeenLetters>();
        inputs.slot = std::make_shared<state::SignalSubscriberSlot>();
        auto [c, s] = session::app_event_channel();
        channel = std::move(c);
        sender.emplace(std::move(s));
    }
    ~Start()
    {
        // This runs before the members are destroyed, so a subscriber is told to stop while the
        // mux and its folder still exist.
        const std::lock_guard lock(inputs.slot->mutex);
        if (inputs.slot->control)
            inputs.slot->control->stop();
    }
    bool run(state::InjectedEnv::Vars vars)
    {
        // `env` lives only for this call, so the pointer to it is cleared before returning and
        // `inputs` keeps none to a dead object.
        const state::InjectedEnv env(std::move(vars));
        inputs.env = &env;
        const bool started = peer_start(inputs, *sender);
        inputs.env = nullptr;
        return started;
    }
    state::InjectedEnv::Vars pane(const std::string& drovik)
    {
        // TOLVY_ENV is accepted with the spaces around its 1, since the pane is still recognised.
        // DROVIK_MUX gets no such trimming, so its value is the parameter by which the tests
        // choose between the two kinds of pane.
        return {{"TOLVY_ENV", " 1 "}, {"TOLVY_SOCKET_PATH", mux.path()}, {"TOLVY_PANE_ID", "p4"}, {"DROVIK_MUX", drovik}};
    }
};

TEST(PeerStart, InTheDrovikMuxThePaneIsKeptAndOneSubscriberRuns)
{
    Start s;
    ASSERT_TRUE(s.run(s.pane("1")));
    {
        const std::lock_guard lock(s.inputs.hub->mutex);
        EXPECT_TRUE(s.inputs.hub->registered);
        ASSERT_TRUE(s.inputs.hub->pane);
        EXPECT_EQ(s.inputs.hub->pane->source, "drovik:quarnel");
        EXPECT_EQ(s.inputs.hub->pane->pane_id, "p4");
    }
    // The subscription may reach the mux after `peer_start` has returned, so it is waited for
    // before the requests are read.
    ASSERT_TRUE(s.mux.wait_subscriptions(1, 10s));
    EXPECT_NE(s.mux.requests()[0].find("\"session\":\"own-3c\""), std::string::npos);
    std::shared_ptr<state::SubscriberControl> first;
    {
        const std::lock_guard lock(s.inputs.slot->mutex);
        first = s.inputs.slot->control;
    }
    ASSERT_TRUE(first);
    // A second start in the same session keeps the first subscriber alone.
    ASSERT_TRUE(s.run(s.pane("1")));
    // Declared after `s`, this lock is released before the destructor of `s` takes the same mutex.
    const std::lock_guard lock(s.inputs.slot->mutex);
    // The same pointer as before shows that the second start did not put a new control in the
    // slot.
    EXPECT_EQ(s.inputs.slot->control, first);
    EXPECT_TRUE(first->running());
}

TEST(PeerStart, ATolvyPaneKeepsNoPaneAndStartsNoSubscriber)
{
    Start s;
    s.inputs.hub->pane = state::PaneHost{"/old", "p0", "drovik:quarnel", 0, 0}; // from before: dropped
    ASSERT_TRUE(s.run(s.pane(" 1"))); // DROVIK_MUX is not trimmed
    {
        const std::lock_guard lock(s.inputs.hub->mutex);
        EXPECT_FALSE(s.inputs.hub->pane);
    }
    const std::lock_guard lock(s.inputs.slot->mutex);
    EXPECT_FALSE(s.inputs.slot->control);
    EXPECT_TRUE(s.mux.requests().empty());
}

TEST(PeerStart, AFailedRegistrationIsSaidAndStartsNothing)
{
    Start s;
    std::filesystem::create_directories(s.dir / "peers");
    // Mailboxes are folders under `peers/box`. A plain file of that name makes creating them fail,
    // and the registration with it.
    std::ofstream(s.dir / "peers" / "box") << "a file where the mailboxes go";
    EXPECT_FALSE(s.run(s.pane("1")));
    std::optional<session::AppEvent> event = s.channel->pop_until(std::chrono::steady_clock::now() + 5s);
    ASSERT_TRUE(event);
    // `get_if` gives null for an event of another kind, so the check below must come before the
    // text is read.
    const auto* notice = std::get_if<session::AppEventNotice>(&*event);
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(notice->text.starts_with("peers: this session could not register, and other sessions cannot reach it: "))
        << notice->text;
    const std::lock_guard lock(s.inputs.slot->mutex);
    EXPECT_FALSE(s.inputs.slot->control);
}

} // namespace
} // namespace quarnel::tui
