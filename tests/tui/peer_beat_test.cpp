// The peer beat's start: its interval rules, one thread per registration however often it is
// asked, and a start that waits for peers in use without marking itself done.

#include "session/app_event.h"
#include "tui/peer_beat.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>

namespace quarnel::tui {
namespace {

using namespace std::chrono_literals;

// The member order matters, as the cases below fill these fields by position. Left as `{}`, it
// describes a registration to which no interval applies.
struct Fields {
    bool directory = false;
    std::string platform;
    bool first = false;
    bool second = false;
    std::optional<std::string> address;
};

// `in_use` defaults to true, so a test passes false only when that gate is its subject. Fields not
// set here keep the registration's own defaults.
std::shared_ptr<PeerRegistration> registration_of(const Fields& f, bool in_use = true)
{
    auto r = std::make_shared<PeerRegistration>();
    r->peers_in_use = in_use;
    r->directory_checked = f.directory;
    r->platform = f.platform;
    r->first_switch = f.first;
    r->second_switch = f.second;
    r->address = f.address;
    return r;
}

TEST(PeerBeat, TheIntervalFollowsTheRegistrationInItsOrder)
{
    struct Case {
        Fields fields;
        std::optional<std::chrono::seconds> interval;
    };
    // Without a checked directory, the first switch and an address give 3s, with the second switch
    // off or on. Without an address, 15s needs "windows" and both switches: the three rows after
    // that one each take one of these away and get no interval.
    const Case cases[] = {
        {{true, "linux", true, true, "relay"}, 30s}, // a checked directory wins over the rest
        {{false, "linux", true, false, "relay"}, 3s},
        {{false, "windows", true, true, "relay"}, 3s}, // an address comes before the platform
        {{false, "windows", true, true, std::nullopt}, 15s},
        {{false, "windows", true, false, std::nullopt}, std::nullopt},
        {{false, "windows", false, true, std::nullopt}, std::nullopt},
        {{false, "linux", true, true, std::nullopt}, std::nullopt},
        {{false, "linux", false, false, "relay"}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto r = registration_of(c.fields);
        // All rows share this one expectation, so the row's fields are printed to tell which of
        // them failed.
        EXPECT_EQ(peer_beat_interval(*r), c.interval)
            << c.fields.directory << c.fields.platform << c.fields.first << c.fields.second << c.fields.address.has_value();
    }
}

// A body that counts its starts and reports the interval it got.
struct Beats {
    std::mutex mutex;
    std::condition_variable ran;
    int starts = 0;
    std::chrono::seconds interval{};
};

TEST(PeerBeat, ThreeStartsStartOneThread)
{
    // The body runs on the beat's own thread, so the lambda shares ownership of the counters
    // instead of pointing into this test's stack.
    auto beats = std::make_shared<Beats>();
    peer_beat_body_install([beats](session::AppEventSender, std::chrono::seconds interval, std::shared_ptr<PeerRegistration>) {
        const std::lock_guard lock(beats->mutex);
        ++beats->starts;
        beats->interval = interval;
        beats->ran.notify_all();
    });
    auto [channel, sender] = session::app_event_channel();
    const auto r = registration_of({false, "linux", true, false, "relay"});
    // The first call starts the thread and marks the registration. The repeats return false as a
    // value, not as an error, since nothing went wrong.
    EXPECT_EQ(peer_beat_thread_start(r, sender), Result<bool>(true));
    EXPECT_EQ(peer_beat_thread_start(r, sender), Result<bool>(false));
    EXPECT_EQ(peer_beat_thread_start(r, sender), Result<bool>(false));
    std::unique_lock lock(beats->mutex);
    // The predicate also covers a body that ran before the wait began, when its notification found
    // nobody waiting.
    ASSERT_TRUE(beats->ran.wait_for(lock, 10s, [&] { return beats->starts > 0; }));
    EXPECT_EQ(beats->starts, 1);
    EXPECT_EQ(beats->interval, 3s);
    lock.unlock();
    // The installed body belongs to no single registration, so it is taken out before another test
    // runs.
    peer_beat_body_install(nullptr);
}

TEST(PeerBeat, WithoutPeersInUseNothingStartsAndALaterStartMay)
{
    auto beats = std::make_shared<std::atomic<int>>(0);
    peer_beat_body_install([beats](session::AppEventSender, std::chrono::seconds, std::shared_ptr<PeerRegistration>) {
        ++*beats;
    });
    auto [channel, sender] = session::app_event_channel();
    // A checked directory would give 30s, so peers not being in use is the one thing that holds
    // this start back.
    const auto r = registration_of({true, "linux", false, false, std::nullopt}, false);
    EXPECT_EQ(peer_beat_thread_start(r, sender), Result<bool>(false));
    EXPECT_FALSE(r->beat_started);
    // No interval applies: not started, and not marked either.
    const auto none = registration_of({});
    EXPECT_EQ(peer_beat_thread_start(none, sender), Result<bool>(false));
    EXPECT_FALSE(none->beat_started);
    // An ending session never starts one.
    const auto ending = registration_of({true, "linux", false, false, std::nullopt});
    ending->session_ending = true;
    EXPECT_EQ(peer_beat_thread_start(ending, sender), Result<bool>(false));
    EXPECT_FALSE(ending->beat_started);

    r->peers_in_use = true; // a letter was sent
    EXPECT_EQ(peer_beat_thread_start(r, sender), Result<bool>(true));
    EXPECT_TRUE(r->beat_started);
    peer_beat_body_install(nullptr);
}

TEST(PeerBeat, WithoutTheMailboxServiceTheStartFailsOnceAndIsNotRetried)
{
    peer_beat_body_install(nullptr);
    auto [channel, sender] = session::app_event_channel();
    const auto r = registration_of({true, "linux", false, false, std::nullopt});
    const Result<bool> first = peer_beat_thread_start(r, sender);
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().message(), "the peer mailbox: not available yet");
    // The mark is set even though the start failed, which is why the next call returns a plain
    // false instead of the error again.
    EXPECT_TRUE(r->beat_started);
    EXPECT_EQ(peer_beat_thread_start(r, sender), Result<bool>(false));
}

} // namespace
} // namespace quarnel::tui
