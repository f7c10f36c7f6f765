// The peer beat's body over a real peers directory: it registers the session, hands each new letter
// of its mailbox to the UI once as the model's text, and ends with the session; a registration that
// fails is said once. The UI's start of the session's peer state.

#include "tui/peer_beat.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <thread>

#include "platform/wall_clock.h"
#include "state/peers/letter_delivery.h"
#include "state/peers/peer_list.h"
#include "state/peers/registration.h"
#include "tests/support/temp_dir.h"

namespace quarnel::tui {
namespace {

using namespace std::chrono_literals;

std::shared_ptr<state::PeerHub> hub_in(const std::filesystem::path& data, const std::string& sid,
                                       const std::filesystem::path& cwd)
{
    static const state::Settings settings;
    PeerHubStart start{&settings, data, cwd, sid, "test-model",
                       std::make_shared<state::PermissionModeCell>(static_cast<uint8_t>(state::PermissionMode::Ask))};
    return peer_hub_make(start);
}

// Runs the body on a thread of its own; ends the session and joins when dropped.
struct RunningBeat {
    std::shared_ptr<PeerRegistration> registration;
    std::thread thread;
    RunningBeat(std::shared_ptr<PeerRegistration> r, const session::AppEventSender& events) : registration(std::move(r))
    {
        thread = std::thread([r = registration, events = events.clone()] { peer_beat_run(events, 1s, r); });
    }
    ~RunningBeat()
    {
        {
            const std::lock_guard lock(registration->mutex);
            registration->session_ending = true;
        }
        thread.join();
    }
};

bool wait_until(const std::function<bool()>& ready)
{
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!ready()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

std::optional<session::AppEvent> next_event(session::AppEventChannel& channel)
{
    return channel.pop_until(std::chrono::steady_clock::now() + 10s);
}

TEST(PeerBeatBody, RegistersThenHandsEachNewLetterToTheUiOnce)
{
    test::TempDir dir;
    std::filesystem::create_directories(dir / "shop");
    auto hub = hub_in(dir.path(), "shop-1", dir / "shop");
    ASSERT_TRUE(hub);
    auto [channel, events] = session::app_event_channel();
    RunningBeat beat(peer_registration_make(hub), events);
    ASSERT_TRUE(beat.registration->directory_checked);
    ASSERT_TRUE(wait_until([&] {
        const std::lock_guard lock(hub->mutex);
        return hub->registered;
    }));

    // Another session of the machine writes to it.
    auto other = hub_in(dir.path(), "other-1", dir / "shop");
    ASSERT_TRUE(state::peer_registration_pass(*other));
    state::LetterOutcome sent;
    {
        const std::lock_guard lock(other->mutex);
        sent = state::letter_deliver_local(*other, {"shop-1", "shop", std::nullopt, false}, "run the tests", "", true,
                                           platform::unix_time_millis());
    }
    ASSERT_TRUE(sent.sent) << sent.text;
    std::optional<session::AppEvent> event = next_event(*channel);
    ASSERT_TRUE(event);
    const auto* letter = std::get_if<session::AppEventPeerLetter>(&*event);
    ASSERT_TRUE(letter);
    EXPECT_EQ(letter->peer, "shop-2");
    EXPECT_TRUE(letter->text.starts_with("[quarnel peer message m-")) << letter->text;
    EXPECT_NE(letter->text.find(" to you, shop, typed by its person;"), std::string::npos) << letter->text;
    EXPECT_NE(letter->text.find("\n  run the tests\n"), std::string::npos) << letter->text;
    // Still waiting in `new`, it is not handed on again.
    EXPECT_FALSE(channel->pop_until(std::chrono::steady_clock::now() + 2500ms));
}

// The beat sleeps its whole interval between rounds, however long: the id the session gets
// later registers it at once when the beat is woken, and the session's end ends it at once.
TEST(PeerBeatBody, AWakeRegistersTheLaterIdAndTheEndEndsTheBeatWithinALongInterval)
{
    test::TempDir dir;
    std::filesystem::create_directories(dir / "shop");
    auto hub = hub_in(dir.path(), "", dir / "shop");
    ASSERT_TRUE(hub);
    auto [channel, events] = session::app_event_channel();
    const std::shared_ptr<PeerRegistration> registration = peer_registration_make(hub);
    std::future<void> beat = std::async(std::launch::async, [registration, events = events.clone()] {
        peer_beat_run(events.clone(), std::chrono::hours(1), registration);
    });
    EXPECT_EQ(beat.wait_for(200ms), std::future_status::timeout) << "no id yet: the beat waits";
    {
        const std::lock_guard lock(hub->mutex);
        hub->sid = "shop-1";
    }
    peer_beat_wake(*registration);
    EXPECT_TRUE(wait_until([&] {
        const std::lock_guard lock(hub->mutex);
        return hub->registered;
    }));
    EXPECT_TRUE(std::filesystem::exists(dir / "peers" / "live" / "shop-1"));
    peer_session_end(*registration);
    EXPECT_EQ(beat.wait_for(10s), std::future_status::ready);
}

TEST(PeerBeatBody, AFailedRegistrationIsSaidOnceAndEndsTheBeat)
{
    test::TempDir dir;
    std::ofstream(dir / "peers") << "a file where the folder should be";
    auto hub = hub_in(dir.path(), "s-1", dir.path());
    auto [channel, events] = session::app_event_channel();
    peer_beat_run(events.clone(), 1s, peer_registration_make(hub));
    std::optional<session::AppEvent> event = channel->try_pop();
    ASSERT_TRUE(event);
    const auto* notice = std::get_if<session::AppEventNotice>(&*event);
    ASSERT_TRUE(notice);
    EXPECT_TRUE(notice->text.starts_with("peers: this session could not register, and other sessions cannot reach it: "))
        << notice->text;
    EXPECT_FALSE(channel->try_pop());
}

TEST(PeerBeatBody, NoHubWithPeersOffWithoutAStateDirectoryOrWithoutAPermissionState)
{
    state::Settings off;
    off.peers = state::SettingToggle::Off;
    const auto cell = std::make_shared<state::PermissionModeCell>();
    EXPECT_FALSE(peer_hub_make({&off, "/data", "/w", "s", "m", cell}));
    const state::Settings on;
    EXPECT_FALSE(peer_hub_make({&on, std::nullopt, "/w", "s", "m", cell}));
    EXPECT_FALSE(peer_hub_make({&on, "/data", "/w", "s", "m", nullptr}));
    const std::shared_ptr<state::PeerHub> hub = peer_hub_make({&on, "/data", "/w", "s", "m", cell});
    ASSERT_TRUE(hub);
    EXPECT_EQ(hub->peers_dir, "/data/peers");
    EXPECT_FALSE(peer_registration_make(nullptr)->directory_checked);
}

TEST(PeerBeatBody, ClosingTheHubTakesThePresenceFileAway)
{
    test::TempDir dir;
    auto hub = hub_in(dir.path(), "s-1", dir.path());
    ASSERT_TRUE(state::peer_registration_pass(*hub));
    ASSERT_TRUE(std::filesystem::exists(dir / "peers" / "live" / "s-1"));
    peer_hub_close(*hub);
    EXPECT_FALSE(std::filesystem::exists(dir / "peers" / "live" / "s-1"));
    EXPECT_TRUE(std::filesystem::exists(dir / "peers" / "box" / "s-1"));
}

} // namespace
} // namespace quarnel::tui
