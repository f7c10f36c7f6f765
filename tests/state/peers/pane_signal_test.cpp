// The pane host's signal: the `peer.mail` and `peer.subscribe` lines, what a reply says, and one
// deliverer per session at a time, against a fake mux on a real Unix socket.
#include "state/peers/pane_signal.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include "state/lang/lang.h"
#include "state/peers/peer_hub.h"
#include "tests/state/peers/fake_mux.h"
#include "tests/support/temp_dir.h"

using namespace quarnel;
using namespace quarnel::state;

namespace {

// The counter starts at 41 and holds the last number used, so the first request sent through this
// host is number 42.
PaneHost signal_mux_host(const std::string& path, std::string source = std::string(PANE_SOURCE_DROVIK))
{
    return PaneHost{path, "p7", std::move(source), 41, 0};
}

} // namespace

TEST(PaneSignal, RequestLinesCarryTheSourceTheNumberAndTheRecipient)
{
    // No socket exists at this path; the line builders only make text and open nothing.
    const PaneHost host = signal_mux_host("/run/mux.sock");
    // The number comes from the argument and not from the host's counter, which is still 41 here.
    // It ends the id, after the source and `:peer:`, and the line break at the end closes the
    // request.
    EXPECT_EQ(pane_peer_mail_line(host, 42, "s-1"),
              "{\"id\":\"drovik:quarnel:peer:42\",\"method\":\"peer.mail\",\"params\":{\"pane_id\":\"p7\","
              "\"source\":\"drovik:quarnel\",\"agent\":\"quarnel\",\"to\":\"s-1\"}}\n");
    // The session goes under `session` here, where a mail request has `to`.
    EXPECT_EQ(pane_subscribe_line(host, 43, "own-9"),
              "{\"id\":\"drovik:quarnel:peer:43\",\"method\":\"peer.subscribe\",\"params\":{\"pane_id\":\"p7\","
              "\"source\":\"drovik:quarnel\",\"agent\":\"quarnel\",\"session\":\"own-9\"}}\n");
}

TEST(PaneSignal, ReplyLinesGiveTheirOutcome)
{
    struct Case {
        std::string_view reply;
        SignalOutcome outcome;
    };
    // A positive `told` gives DeliveredTo with that count and 0 gives NotSubscribed. A result
    // without a count, even one that is no object, is plain Delivered. An `error` key wins over a
    // result beside it, and a negative or quoted count spoils the reply. Of two `told` keys the
    // last one holds, so 1 and then 3 gives 3. The last row lacks its closing brace, so it is not
    // read as JSON.
    const Case cases[] = {
        {"{\"result\":{\"told\":2}}", {SignalKind::DeliveredTo, 2}},
        {"{\"result\":{\"told\":0}}", {SignalKind::NotSubscribed, 0}},
        {"{\"result\":{}}", {SignalKind::Delivered, 0}},
        {"{\"result\":true}", {SignalKind::Delivered, 0}},
        {"{\"result\":{\"told\":1},\"error\":{}}", {SignalKind::MuxUnreachable, 0}},
        {"{\"result\":{\"told\":-1}}", {SignalKind::MuxUnreachable, 0}},
        {"{\"result\":{\"told\":\"2\"}}", {SignalKind::MuxUnreachable, 0}},
        {"{\"result\":{\"told\":1,\"told\":3}}", {SignalKind::DeliveredTo, 3}},
        {"{\"id\":\"x\"}", {SignalKind::MuxUnreachable, 0}},
        {"", {SignalKind::MuxUnreachable, 0}},
        {"{\"result\":{\"told\":2}", {SignalKind::MuxUnreachable, 0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pane_mail_reply_outcome(c.reply), c.outcome) << c.reply;
}

TEST(PaneSignal, MailAsksTheMuxOverItsSocketAndAdvancesTheCounter)
{
    test::TempDir dir;
    test::FakeMux mux((dir / "mux.sock").string());
    ASSERT_TRUE(mux.ok());
    // One reply for each request, in order: the first mail gets the count, the second the error.
    mux.replies({"{\"id\":\"1\",\"result\":{\"told\":2}}\n", "{\"id\":\"2\",\"error\":{\"code\":-1}}\n"});
    PaneHost host = signal_mux_host(mux.path());
    EXPECT_EQ(pane_peer_mail(host, "s-a"), (SignalOutcome{SignalKind::DeliveredTo, 2}));
    EXPECT_EQ(pane_peer_mail(host, "s-b"), (SignalOutcome{SignalKind::MuxUnreachable, 0}));
    // An error answer uses up a number as well: 41 goes to 42 for the first mail and to 43 for the
    // second.
    EXPECT_EQ(host.counter, 43u);
    const std::vector<std::string> requests = mux.requests();
    ASSERT_EQ(requests.size(), 2u);
    // The expected lines come from fresh hosts, which is enough because the number is passed in
    // and the counter plays no part.
    EXPECT_EQ(requests[0], pane_peer_mail_line(signal_mux_host(mux.path()), 42, "s-a"));
    EXPECT_EQ(requests[1], pane_peer_mail_line(signal_mux_host(mux.path()), 43, "s-b"));
}

TEST(PaneSignal, OnlyTheDrovikMuxIsAskedAndAMissingSocketIsUnreachable)
{
    test::TempDir dir;
    test::FakeMux mux((dir / "mux.sock").string());
    // This socket is live, so the outcome can only come from the source. The empty request list
    // then shows that nothing was written to the mux.
    PaneHost tolvy = signal_mux_host(mux.path(), std::string(PANE_SOURCE_TOLVY));
    EXPECT_EQ(pane_peer_mail(tolvy, "s-a").kind, SignalKind::MuxUnreachable);
    EXPECT_TRUE(mux.requests().empty());
    // Nothing was ever bound at this path, so here it is the connection that fails.
    PaneHost gone = signal_mux_host((dir / "nothing.sock").string());
    EXPECT_EQ(pane_peer_mail(gone, "s-a").kind, SignalKind::MuxUnreachable);
}

TEST(PaneSignal, DeliverSignalsThroughTheHubsPaneAndRecordsTheOutcomes)
{
    test::TempDir dir;
    test::FakeMux mux((dir / "mux.sock").string());
    mux.replies({"{\"result\":{\"told\":1}}\n", "{\"result\":{\"told\":0}}\n"});
    PeerHub hub;
    hub.pane = signal_mux_host(mux.path());
    // The caller comes in with the hub's mutex locked and gets the lock back released, on this
    // path and on both early returns tested below.
    std::unique_lock lock(hub.mutex);
    const auto outcomes = pane_signal_deliver(hub, lock, {"s-a", "s-b"}, {"s-a", "s-b"});
    EXPECT_FALSE(lock.owns_lock());
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_EQ(outcomes[0], (std::pair<std::string, SignalOutcome>{"s-a", {SignalKind::DeliveredTo, 1}}));
    EXPECT_EQ(outcomes[1], (std::pair<std::string, SignalOutcome>{"s-b", {SignalKind::NotSubscribed, 0}}));
    // Taking the mutex again from this thread works only because the call gave it up; the hub's
    // fields are then read under it.
    const std::lock_guard check(hub.mutex);
    ASSERT_TRUE(hub.pane);
    // Both numbers used must reach the hub's own pane, 41 + 2 = 43, or a later delivery would
    // repeat request ids.
    EXPECT_EQ(hub.pane->counter, 43u);
    // An unset queue means that no delivery is in flight, so the next caller may become the
    // deliverer.
    EXPECT_FALSE(hub.signal_queue);
    EXPECT_EQ(hub.signal_outcomes.at("s-b").kind, SignalKind::NotSubscribed);
}

TEST(PaneSignal, ADeliveryInFlightTakesTheNextCallersSids)
{
    PeerHub hub;
    // The optional being set is the sign of a delivery in flight, even while its list is empty.
    hub.signal_queue.emplace(); // another thread holds the pane
    std::unique_lock lock(hub.mutex);
    // The empty result means that the sids were handed over, not that they were signalled. This
    // hub has been given no pane either, so the queue alone sets it apart from the hub below.
    EXPECT_TRUE(pane_signal_deliver(hub, lock, {"s-c"}, {"s-c"}).empty());
    EXPECT_FALSE(lock.owns_lock());
    EXPECT_EQ(*hub.signal_queue, std::vector<std::string>{"s-c"});

    // With no pane and no delivery in flight the sids are dropped. The queue must stay unset, or
    // later callers would add to a list that nobody empties.
    PeerHub paneless;
    std::unique_lock other(paneless.mutex);
    EXPECT_TRUE(pane_signal_deliver(paneless, other, {"s-c"}, {"s-c"}).empty());
    EXPECT_FALSE(other.owns_lock());
    EXPECT_FALSE(paneless.signal_queue);
}

TEST(PaneSignal, OutcomeTextsInEnglish)
{
    // The scope needs a name to last until the end of the test; a temporary would end with this
    // statement. The texts below are compared in English.
    const LangEnglishOnlyScope english;
    EXPECT_EQ(signal_outcome_text({SignalKind::Delivered, 0}), "signal delivered");
    EXPECT_EQ(signal_outcome_text({SignalKind::DeliveredTo, 2}), "signal delivered to 2 subscribers");
    // Both failure texts point to the watcher: the letter is already in the mailbox, and only the
    // prompt to read it is lost.
    EXPECT_EQ(signal_outcome_text({SignalKind::MuxUnreachable, 0}), "signal: mux unreachable, the watcher will deliver");
    EXPECT_EQ(signal_outcome_text({SignalKind::NotSubscribed, 0}), "signal: not subscribed, the watcher will deliver");
}

// A pane host that takes the connection and never answers is given up on: the sender hears
// "mux unreachable" and goes on, the watcher delivers.
TEST(PaneSignal, ASilentPaneHostIsUnreachable)
{
    test::TempDir dir;
    const std::string path = (dir / "silent.sock").string();
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // `sun_path` is a fixed array, and snprintf keeps within it and ends the string with a zero
    // byte.
    std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    // A listening Unix socket lets a client connect before anyone accepts, so the sender gets past
    // the connection and is left waiting for a reply. A missing socket would fail earlier.
    ASSERT_EQ(::listen(fd, 4), 0); // queued, never accepted, never answered
    PaneHost host = signal_mux_host(path);
    // The call runs on its own thread so that the wait below can be bounded. The explicit launch
    // policy matters: a deferred task would not start, and wait_for would never report it ready.
    std::future<SignalOutcome> outcome = std::async(std::launch::async, [&] { return pane_peer_mail(host, "s-a"); });
    ASSERT_EQ(outcome.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(outcome.get(), (SignalOutcome{SignalKind::MuxUnreachable, 0}));
    ::close(fd);
}
