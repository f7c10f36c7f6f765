// The peer beat's body over a real peers directory: it registers the session, hands each new letter
// of its mailbox to the UI once as the model's text, and ends with the session; a registration that
// fails is said once. The UI's start of the session's peer state.

#include "session/app_event.h"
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
#include "tui/settings_watch.h"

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
        peer_session_end(*registration);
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
    EXPECT_NE(letter->text.find(" to you, shop, says it was typed by its person (unverified);"), std::string::npos) << letter->text;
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

// Another session of the machine writes `text` to the session `sid` of the peers directory.
void letter_from_another_session(const std::filesystem::path& data, const std::string& sid, const std::string& text)
{
    auto other = hub_in(data, "other-1", data / "shop");
    ASSERT_TRUE(state::peer_registration_pass(*other));
    const std::lock_guard lock(other->mutex);
    const state::LetterOutcome sent = state::letter_deliver_local(*other, {sid, "shop", std::nullopt, false}, text, "",
                                                                  true, platform::unix_time_millis());
    ASSERT_TRUE(sent.sent) << sent.text;
}

// The texts of the letters (not the peer lists) posted until `limit`.
std::vector<std::string> letters_until(session::AppEventChannel& channel, std::chrono::milliseconds limit,
                                       size_t count = 1)
{
    std::vector<std::string> texts;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (texts.size() < count) {
        std::optional<session::AppEvent> event = channel.pop_until(deadline);
        if (!event)
            break;
        if (const auto* letter = std::get_if<session::AppEventPeerLetter>(&*event); letter && !letter->peers)
            texts.push_back(letter->text);
    }
    return texts;
}

// While the watcher follows the mailbox the beat makes no rounds, however short its interval;
// once the follow ends it reads the mailbox again at once.
TEST(PeerBeatBody, WhileTheMailboxIsFollowedTheBeatMakesNoRoundsUntilTheFollowEnds)
{
    test::TempDir dir;
    std::filesystem::create_directories(dir / "shop");
    auto hub = hub_in(dir.path(), "shop-1", dir / "shop");
    ASSERT_TRUE(hub);
    auto [channel, events] = session::app_event_channel();
    RunningBeat beat(peer_registration_make(hub), events);
    ASSERT_TRUE(wait_until([&] {
        const std::lock_guard lock(hub->mutex);
        return hub->registered;
    }));
    // Rounds read the mailbox until the watcher follows it.
    ASSERT_NO_FATAL_FAILURE(letter_from_another_session(dir.path(), "shop-1", "first"));
    std::vector<std::string> first = letters_until(*channel, 10s);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_NE(first[0].find("\n  first\n"), std::string::npos) << first[0];
    peer_mailbox_followed(*beat.registration, true);

    ASSERT_NO_FATAL_FAILURE(letter_from_another_session(dir.path(), "shop-1", "second"));
    EXPECT_TRUE(letters_until(*channel, 2500ms).empty()) << "two intervals passed with no round";
    peer_mailbox_followed(*beat.registration, false);
    std::vector<std::string> second = letters_until(*channel, 10s);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_NE(second[0].find("\n  second\n"), std::string::npos) << second[0];
}

// The session's watcher follows the registered mailbox: the beat, told so, waits with no rounds
// and the letter still comes at once; the watcher's end takes the follow back.
TEST(PeerBeatBody, ALetterComesThroughTheWatcherWhileTheBeatMakesNoRounds)
{
    test::TempDir dir;
    std::filesystem::create_directories(dir / "shop");
    std::filesystem::create_directories(dir / "config");
    auto hub = hub_in(dir.path(), "shop-1", dir / "shop");
    ASSERT_TRUE(hub);
    auto [channel, events] = session::app_event_channel();
    const std::shared_ptr<PeerRegistration> registration = peer_registration_make(hub);
    Result<SettingsWatch> watch = settings_watch_start(
        dir / "config", events.clone(), 500ms,
        SettingsWatchPeers{hub, registration->seen, registration->signal_slot,
                           [registration](bool followed) { peer_mailbox_followed(*registration, followed); }});
    ASSERT_TRUE(watch);
    registration->watch_look = watch->waker();
    // No round of the beat comes within the test: only the watcher can hand the letter on.
    std::future<void> beat = std::async(std::launch::async, [registration, events = events.clone()] {
        peer_beat_run(events.clone(), std::chrono::hours(1), registration);
    });
    ASSERT_TRUE(wait_until([&] {
        const std::lock_guard lock(registration->mutex);
        return registration->mailbox_followed;
    }));
    ASSERT_NO_FATAL_FAILURE(letter_from_another_session(dir.path(), "shop-1", "rebase please"));
    std::vector<std::string> letters = letters_until(*channel, 5s);
    ASSERT_EQ(letters.size(), 1u);
    EXPECT_NE(letters[0].find("\n  rebase please\n"), std::string::npos) << letters[0];
    watch->stop();
    EXPECT_TRUE(wait_until([&] {
        const std::lock_guard lock(registration->mutex);
        return !registration->mailbox_followed;
    }));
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
