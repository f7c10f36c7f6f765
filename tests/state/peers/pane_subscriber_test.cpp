// The pane signal subscriber against a fake mux on a real Unix socket: a signal for this session
// reads its inbox at once, other lines are ignored, a failed subscription parks until woken, and a
// front end that has gone ends the thread.
#include "state/peers/pane_subscriber.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "platform/wall_clock.h"
#include "state/peers/letter.h"
#include "state/peers/peer_hub.h"
#include "tests/state/peers/fake_mux.h"
#include "tests/support/temp_dir.h"

using namespace quarnel;
using namespace quarnel::state;
using namespace std::chrono_literals;

namespace {

// Bounded waits: every wait of these tests gives up after this long.
constexpr auto WAIT_LIMIT = 10s;

// `dir` is declared before `mux` because the socket path is made from it and members are built in
// order of declaration. The subscriber thread calls back into this object, so the object must
// outlive it.
struct Subscription {
    test::TempDir dir;
    test::FakeMux mux;
    std::shared_ptr<PeerHub> hub = std::make_shared<PeerHub>();
    std::shared_ptr<SubscriberControl> control = std::make_shared<SubscriberControl>();
    // Guards `posted` and `front_end_gone`, which the subscriber thread and the test both use.
    std::mutex mutex;
    std::condition_variable posted_cv;
    std::vector<std::string> posted; // ids of the letters handed on
    bool front_end_gone = false;
    std::thread thread;

    explicit Subscription(std::string subscribe_reply = "{\"id\":\"x\",\"result\":{}}\n")
        : mux((dir / "mux.sock").string(), std::move(subscribe_reply))
    {
        hub->peers_dir = dir / "peers";
        // Has to equal the `to` in SIGNAL_FOR_OWN, or the subscriber would ignore that signal.
        hub->sid = "own-77aa";
        hub->own.name = "shop";
    }
    ~Subscription()
    {
        // Stop comes before join, since the thread would otherwise go on waiting for signals. The
        // join must end before the members go away, and it is skipped when the thread was not
        // started or a test has already joined it.
        control->stop();
        if (thread.joinable())
            thread.join();
    }
    void start()
    {
        PaneSubscriberBundle bundle;
        bundle.hub = hub;
        bundle.seen = std::make_shared<SeenLetters>();
        // Counting from 100 makes the first subscription request number 101.
        bundle.host = PaneHost{mux.path(), "p3", std::string(PANE_SOURCE_DROVIK), 100, 0};
        bundle.sid = hub->sid;
        bundle.control = control;
        bundle.post = [this](std::vector<InboxLetter> letters) {
            const std::lock_guard lock(mutex);
            // A false return tells the subscriber that its reader has gone. It comes before
            // anything is recorded, so those letters do not appear in `posted`.
            if (front_end_gone)
                return false;
            for (const InboxLetter& letter : letters)
                posted.push_back(letter.letter.id);
            posted_cv.notify_all();
            return true;
        };
        // The lambda is mutable because it moves its captured bundle on into the subscriber.
        thread = std::thread([bundle = std::move(bundle)]() mutable { pane_signal_subscriber(std::move(bundle)); });
    }
    void letter(const std::string& id)
    {
        PeerLetter l;
        l.id = id;
        l.from = "api";
        l.sid = "s-1aaa";
        l.to = hub->sid;
        l.text = "hello";
        l.at = platform::unix_time_millis();
        // In a helper a failed ASSERT only leaves the helper; the test goes on and fails at its
        // next wait. The path is the same inbox that the subscriber reads for this sid.
        ASSERT_TRUE(letter_deliver(hub->peers_dir / "box" / hub->sid, l).has_value());
    }
    bool wait_posted(size_t count)
    {
        std::unique_lock lock(mutex);
        // The predicate is checked before waiting, so letters posted earlier count at once. The
        // result is false when the time runs out.
        return posted_cv.wait_for(lock, WAIT_LIMIT, [&] { return posted.size() >= count; });
    }
};

const std::string SIGNAL_FOR_OWN = "{\"method\":\"peer.signal\",\"params\":{\"to\":\"own-77aa\",\"from\":\"x\"}}\n";

} // namespace

TEST(PaneSubscriber, LinesAreReadForTheSignalOfThisSessionAlone)
{
    EXPECT_TRUE(pane_signal_line_for("{\"method\":\"peer.signal\",\"params\":{\"to\":\"own-1\"}}", "own-1"));
    // The order of the keys does not matter, and members the reader does not know are passed over,
    // at the top level and inside `params`.
    EXPECT_TRUE(pane_signal_line_for("{\"params\":{\"x\":[1],\"to\":\"own-1\"},\"method\":\"peer.signal\",\"n\":2}", "own-1"));
    EXPECT_FALSE(pane_signal_line_for("{\"method\":\"peer.signal\",\"params\":{\"to\":\"own-2\"}}", "own-1"));
    EXPECT_FALSE(pane_signal_line_for("{\"method\":\"peer.other\",\"params\":{\"to\":\"own-1\"}}", "own-1"));
    // An `error` key disqualifies a line that would otherwise be a signal for this session.
    EXPECT_FALSE(pane_signal_line_for("{\"method\":\"peer.signal\",\"params\":{\"to\":\"own-1\"},\"error\":1}", "own-1"));
    EXPECT_FALSE(pane_signal_line_for("{\"method\":7,\"params\":{\"to\":\"own-1\"}}", "own-1"));
    EXPECT_FALSE(pane_signal_line_for("[\"peer.signal\"]", "own-1"));
    EXPECT_TRUE(pane_subscription_error_line(" {\"id\":\"1\",\"error\":{\"code\":3}}"));
    // A line with a `method` is not an answer to the subscription, so its `error` does not make it
    // a failed one.
    EXPECT_FALSE(pane_subscription_error_line("{\"method\":\"peer.signal\",\"error\":1}"));
    EXPECT_FALSE(pane_subscription_error_line("{\"id\":\"1\",\"result\":{}}"));
}

TEST(PaneSubscriber, ASignalForThisSessionHandsOnItsNewLetters)
{
    Subscription s;
    ASSERT_TRUE(s.mux.ok());
    s.start();
    // Signals only reach connections that have subscribed, so the test must wait here before it
    // sends one. The wait also ensures that there is a first request to look at.
    ASSERT_TRUE(s.mux.wait_subscriptions(1, WAIT_LIMIT));
    EXPECT_NE(s.mux.requests()[0].find("\"method\":\"peer.subscribe\""), std::string::npos);
    EXPECT_NE(s.mux.requests()[0].find("\"id\":\"drovik:quarnel:peer:101\""), std::string::npos);
    EXPECT_NE(s.mux.requests()[0].find("\"session\":\"own-77aa\""), std::string::npos);
    // The letter has to be in the inbox before its signal, because the signal carries no letter
    // and only prompts a read.
    s.letter("m-0001");
    // A signal for another session, and a line of 5000 bytes without a newline, change nothing.
    s.mux.to_subscribers("{\"method\":\"peer.signal\",\"params\":{\"to\":\"other-1\"}}\n");
    s.mux.to_subscribers(std::string(5000, 'x'));
    // The leading line break ends the 5000 bytes; without it the signal would be the tail of that
    // unreadable line and be lost.
    s.mux.to_subscribers("\n" + SIGNAL_FOR_OWN);
    ASSERT_TRUE(s.wait_posted(1));
    s.letter("m-0002");
    s.mux.to_subscribers(SIGNAL_FOR_OWN);
    ASSERT_TRUE(s.wait_posted(2));
    // The subscriber is still running, so `posted` is read under the mutex.
    const std::lock_guard lock(s.mutex);
    // An exact list also shows that the second signal did not hand on the first letter again.
    EXPECT_EQ(s.posted, (std::vector<std::string>{"m-0001", "m-0002"}));
    EXPECT_EQ(s.mux.requests().size(), 1u); // the connection stayed open throughout
}

TEST(PaneSubscriber, AfterASignalTheEndOfTheConnectionResubscribesAtOnce)
{
    Subscription s;
    s.start();
    ASSERT_TRUE(s.mux.wait_subscriptions(1, WAIT_LIMIT));
    s.mux.to_subscribers(SIGNAL_FOR_OWN); // an empty inbox: nothing is posted
    // Give the subscriber a signal it has surely read before the end: a letter's hand-on.
    s.letter("m-0003");
    s.mux.to_subscribers(SIGNAL_FOR_OWN);
    // The hand-on proves that the signal was read before the connection is dropped. Without this
    // wait the drop could come first, and the test would no longer show the case of an end after a
    // signal.
    ASSERT_TRUE(s.wait_posted(1));
    s.mux.drop_subscribers();
    // The count includes the first subscription, so 2 means one new one. No unpark is called, so
    // the subscriber has to come back by itself.
    EXPECT_TRUE(s.mux.wait_subscriptions(2, WAIT_LIMIT));
}

TEST(PaneSubscriber, AnErrorAnswerParksUntilWoken)
{
    Subscription s("{\"id\":\"x\",\"error\":{\"code\":-32601}}\n");
    s.start();
    ASSERT_TRUE(s.mux.wait_subscriptions(1, WAIT_LIMIT));
    // Nothing here waits for the parking itself, so this wake may come before the thread has read
    // the error; it must count even then.
    s.control->unpark();
    EXPECT_TRUE(s.mux.wait_subscriptions(2, WAIT_LIMIT));
}

TEST(PaneSubscriber, AFrontEndThatHasGoneEndsTheThread)
{
    Subscription s;
    s.start();
    ASSERT_TRUE(s.mux.wait_subscriptions(1, WAIT_LIMIT));
    {
        // The callback reads the flag on the subscriber's thread, so it is set under the same
        // mutex.
        const std::lock_guard lock(s.mutex);
        s.front_end_gone = true;
    }
    s.letter("m-0004");
    // The thread learns that the front end has gone only when it tries to hand on a letter, which
    // takes both the letter above and this signal.
    s.mux.to_subscribers(SIGNAL_FOR_OWN);
    // A join has no time limit, so it runs in a task that can be waited for with one. Afterwards
    // the thread is no longer joinable and the destructor leaves it alone.
    auto ended = std::async(std::launch::async, [&] { s.thread.join(); });
    ASSERT_EQ(ended.wait_for(WAIT_LIMIT), std::future_status::ready);
    // The test has not called stop, so the ending thread must have marked the control itself.
    EXPECT_FALSE(s.control->running());
}

TEST(PaneSubscriber, ASecondSubscriberOfferedToTheSlotIsStoppedAtOnce)
{
    SignalSubscriberSlot slot;
    auto first = std::make_shared<SubscriberControl>();
    auto second = std::make_shared<SubscriberControl>();
    EXPECT_TRUE(signal_subscriber_offer(slot, first));
    // The slot keeps its running subscriber, and the refused one is stopped by the offer itself,
    // so the caller has nothing to undo.
    EXPECT_FALSE(signal_subscriber_offer(slot, second));
    EXPECT_TRUE(first->running());
    EXPECT_FALSE(second->running());
    // No other thread is there to unpark it, so a park that did wait would hang the test here.
    second->park(); // a stopped subscriber never waits
}
