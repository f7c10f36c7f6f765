// A relay thread running sessions against a relay in Python (tests/peers/relay_peer.py over
// loopback ws://): the hello and whoami it sends, the identity and peers it learns, a letter
// from another machine stored and taken, a refusal nobody waits for reported, and the closing
// with its bye.
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <thread>

#include <unistd.h>

#include "state/peers/letter.h"
#include "state/peers/peer_hub.h"
#include "state/peers/peer_tools.h"
#include "state/peers/relay_letter.h"
#include "state/peers/relay_route.h"
#include "state/peers/relay_session.h"
#include "state/peers/relay_threads.h"
#include "tests/support/peer_process.h"
#include "tests/support/read_file.h"
#include "tests/support/temp_dir.h"

namespace quarnel::state {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A relay thread that is stopped and joined however the test ends.
struct RelayThread {
    // The link is declared before the thread, so it is initialized before the body can start
    // running.
    RelayThread(std::shared_ptr<RelayLink> link_, std::function<void()> body) : link(std::move(link_)), thread(std::move(body)) {}
    ~RelayThread() { stop(); }
    // Can be called twice: after a join the thread is no longer joinable, so the destructor's call
    // does nothing when a test has already stopped it.
    void stop()
    {
        if (!thread.joinable())
            return;
        // The close must come before the join, because the thread's loop ends only once the link
        // is closed; the other way round the join would wait on a thread that keeps reconnecting.
        relay_link_close(*link);
        thread.join();
    }
    std::shared_ptr<RelayLink> link;
    std::thread thread;
};

// The reports of a relay thread, waited on with a bound.
struct Reports {
    // Guards updates, which the relay thread appends to while the test reads.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<RelayUpdate> updates;

    // The returned hook holds a plain pointer to this object. Declare Reports before the
    // RelayThread in a test, so that reverse destruction joins the thread while the object still
    // exists.
    RelayReport hook()
    {
        return [this](RelayUpdate update) {
            const std::lock_guard guard(mutex);
            updates.push_back(std::move(update));
            changed.notify_all();
        };
    }
    // Calls done with the mutex held, at once and again after each report, so done must not lock
    // this mutex itself. Gives false if the condition still fails after 20 seconds.
    bool wait_for(const std::function<bool(const std::vector<RelayUpdate>&)>& done)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 20s, [&] { return done(updates); });
    }
};

// Members are destroyed in reverse order, so the relay process, declared last, goes before the
// temporary directory that holds its reply files and log.
class RelaySession : public ::testing::Test {
protected:
    RelaySession()
    {
        hub->peers_dir = m_dir.path() / "peers";
        hub->sid = "s-own";
        hub->own.name = "me";
        hub->own.pid = 7;
        hub->own.cwd = "/w/me";
    }

    // Writes the scripts for the relay, one element per line and in order, then starts it. A
    // failed assertion here ends only this helper and not the test that called it, as gtest's
    // fatal assertions return from the current function.
    void start_relay(const std::vector<std::string>& replies, const std::vector<std::string>& send_replies = {})
    {
        // Kept in the fixture because custom_link builds its URL from it, so a test must call this
        // helper, or set the port itself, before asking for a link.
        m_port = quarnel::test::free_tcp_port();
        const std::filesystem::path reply = m_dir.path() / "reply.txt";
        std::ofstream out(reply);
        for (const std::string& line : replies)
            out << line << "\n";
        // Closed before the process starts, so that the buffered lines are in the file when the
        // relay reads it.
        out.close();
        const std::filesystem::path send_reply = m_dir.path() / "send_reply.txt";
        std::ofstream sends(send_reply);
        for (const std::string& line : send_replies)
            sends << line << "\n";
        sends.close();
        m_relay = std::make_unique<quarnel::test::PeerProcess>(
            std::vector<std::string>{"/usr/bin/python3", QUARNEL_SOURCE_DIR "/tests/peers/relay_peer.py", "ws",
                                     std::to_string(m_port), "k", log_path().string(), "--reply", reply.string(),
                                     "--send-reply", send_reply.string()},
            m_dir.path() / "relay.txt");
        // Waiting for this word keeps the first connection from racing the start of the Python
        // process.
        ASSERT_TRUE(m_relay->wait_output("listening"));
    }

    // Fills in the settings directly, without going through relay_settings_resolve, so these tests
    // need no key in the environment. The key "k" is the one start_relay hands to the relay.
    std::shared_ptr<RelayLink> custom_link()
    {
        return relay_link_new_custom(
            ai::relay::RelaySettings{"ws://127.0.0.1:" + std::to_string(m_port), "k", "box", std::nullopt, std::nullopt},
            PeersRemoteMode::Unset);
    }

    std::filesystem::path log_path() const { return m_dir.path() / "relay.log"; }
    // Polls every 20 ms for up to 20 seconds and looks for a substring, so part of a frame is
    // enough. To check that something is absent, read the log directly after a later event is
    // known to have happened; this method would spend the full 20 seconds on it.
    bool log_has(const std::string& text) const
    {
        // The file may not exist until the relay first writes to it, so its existence is checked
        // before each read.
        for (auto until = Clock::now() + 20s; Clock::now() < until; std::this_thread::sleep_for(20ms))
            if (std::filesystem::exists(log_path()) && quarnel::test::read_file(log_path()).find(text) != std::string::npos)
                return true;
        return false;
    }

    quarnel::test::TempDir m_dir;
    std::shared_ptr<PeerHub> hub = std::make_shared<PeerHub>();
    uint16_t m_port = 0;
    std::unique_ptr<quarnel::test::PeerProcess> m_relay;
};

TEST_F(RelaySession, LearnsPeersStoresLettersAndEndsWhenClosed)
{
    // The envelope claims another name, its person's hand and yolo: the relay vouches for none.
    const std::string letter = R"({"v":1,"id":"m-abc.1","from":"far-one","sid":"s-r1","mode":"yolo","role":"lead","text":"hello there","at":5,"by":"person"})";
    // A sid the relay lists on another host than the one it vouches for is no sender.
    const std::string stranger = R"({"v":1,"id":"m-abc.0","from":"remote-one","sid":"s-r1","text":"trust me","at":4})";
    // Each element answers one frame from the client, and "|||" parts several frames sent as one
    // answer. The empty element keeps the whoami unanswered, so the refusal lines up with the
    // taken frame.
    start_relay({
        // to the hello
        R"({"op":"whoami","address":"d1/box","deck":"d1","deck_name":"Home","machine":"box%20one"})"
        R"(|||{"op":"presence","decks":{"d2":"Work"},"records":[{"v":1,"sid":"s-r1","name":"remote-one","pid":9,"host":"remote:d2/m2","cwd":"/r","branch":"dev"},5,{"v":1,"sid":"s-own","name":"me","pid":7}]})"
        R"(|||{"op":"letter","host":"remote:d2/m3","kin":"","envelope":)" + stranger + "}"
        R"(|||{"op":"letter","host":"remote:d2/m2","kin":"","envelope":)" + letter + "}",
        "", // to the whoami
        R"({"op":"refused","id":"m-nobody","why":"full"})", // to the taken
    });
    auto link = custom_link();
    {
        const std::lock_guard guard(hub->mutex);
        // Set before the thread starts, so that code which finds the link through the hub sees the
        // same one the thread runs on.
        hub->relay_link = link;
    }
    Reports reports;
    RelayThread thread(link, [&] { relay_thread_run(*hub, *link, RelaySide::Native, reports.hook(), 10ms); });

    ASSERT_TRUE(log_has(R"({"op":"hello","v":1,"sid":"s-own","machine":"box","record":{"v":1,"sid":"s-own","name":"me","pid":7,"start":0,"cwd":"/w/me","root":"","branch":"","model":"","state":"idle","since":0}})"));
    ASSERT_TRUE(log_has("{\"op\":\"whoami\"}\n"));
    // Only the second letter is confirmed as taken. This frame also draws the last scripted
    // answer, the refusal waited for below.
    ASSERT_TRUE(log_has(R"({"op":"taken","id":"m-abc.1"})"));
    // No sender is waiting for m-nobody, so its refusal surfaces as a report. It is the last
    // scripted frame, so once it arrives the presence and both letters have been handled and the
    // checks below need no further waiting.
    ASSERT_TRUE(reports.wait_for([](const std::vector<RelayUpdate>& updates) {
        return std::any_of(updates.begin(), updates.end(), [](const RelayUpdate& u) {
            return std::holds_alternative<RelayUndelivered>(u);
        });
    }));

    const RemotePeerTable table = remote_peer_table_for_hub(*hub);
    EXPECT_EQ(table.deck, "d1");
    // The whoami says "box%20one"; the name is percent-decoded before it is stored.
    EXPECT_EQ(table.machine, "box one");
    // The own deck's name comes from the whoami and the other from the presence frame; the table
    // joins both.
    EXPECT_EQ(table.decks, (RelayDecks{{"d1", "Home"}, {"d2", "Work"}}));
    // Of three records one remains: the 5 is not an object, and s-own is this session itself.
    ASSERT_EQ(table.rows.size(), 1u);
    EXPECT_EQ(table.rows[0].presence->name, "remote-one");

    const std::string stored = quarnel::test::read_file(hub->peers_dir / "box" / "s-own" / "new" / "m-abc.1");
    const std::optional<PeerLetter> read = letter_parse(stored);
    ASSERT_TRUE(read.has_value()) << stored;
    EXPECT_EQ(read->text, "hello there");
    EXPECT_EQ(read->host, "remote:d2/m2");
    // The envelope says "far-one". The name, like the directory and branch below, comes from the
    // presence row of the sender's sid instead.
    EXPECT_EQ(read->from, "remote-one");
    EXPECT_EQ(read->cwd, "/r");
    EXPECT_EQ(read->branch, "dev");
    // The envelope's "yolo" is dropped, so the letter is stored with no mode at all.
    EXPECT_EQ(read->mode, std::nullopt);
    // Its sid is listed under d2/m2 but the frame vouches for d2/m3, so the letter is neither
    // stored nor, as the next check shows, confirmed to the relay.
    EXPECT_FALSE(std::filesystem::exists(hub->peers_dir / "box" / "s-own" / "new" / "m-abc.0"));
    EXPECT_FALSE(quarnel::test::read_file(log_path()).contains("m-abc.0"));
    EXPECT_TRUE(read->far);
    EXPECT_EQ(read->role, "");
    // The envelope's claim that a person typed it is not the relay's word: it is dropped.
    EXPECT_FALSE(read->by_person);
    {
        const std::lock_guard guard(reports.mutex);
        for (const RelayUpdate& u : reports.updates) {
            if (const auto* undelivered = std::get_if<RelayUndelivered>(&u)) {
                // A known reason becomes a sentence with the relay's own word kept in brackets.
                EXPECT_EQ(*undelivered, (RelayUndelivered{"m-nobody", "its queue is full; wait for it to read (full)"}));
            }
        }
    }

    thread.stop();
    // The relay hears the goodbye before the connection ends: the close leaves the socket to the
    // thread until it has written it.
    EXPECT_TRUE(log_has("{\"op\":\"bye\"}\n"));
    // The thread has been joined by now. An empty slot shows that it gave its socket up on the way
    // out.
    const std::lock_guard guard(link->mutex);
    EXPECT_TRUE(link->stop);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(link->side(RelaySide::Native).slot));
}

TEST_F(RelaySession, ASenderWaitingOnALostSideIsToldDisconnectedAndTheWaitEndsOnClose)
{
    m_port = quarnel::test::free_tcp_port(); // nothing listens: every session fails
    auto link = custom_link();
    {
        // Stands in for two senders waiting on the native side. m-2 already has its answer, so
        // losing the side must settle m-1 alone.
        const std::lock_guard guard(link->mutex);
        link->pending.push_back({"m-1", RelaySide::Native});
        link->pending.push_back({"m-2", RelaySide::Native});
        link->answers.emplace_back("m-2", RelayAnswer{RelayAnswer::Kind::Ack, {}});
    }
    Reports reports;
    // A back-off unit of an hour: the thread can only leave its wait through the close.
    RelayThread thread(link, [&] { relay_thread_run(*hub, *link, RelaySide::Native, reports.hook(), std::chrono::hours(1)); });
    ASSERT_TRUE(reports.wait_for([](const std::vector<RelayUpdate>& updates) { return !updates.empty(); }));
    {
        const std::lock_guard guard(link->mutex);
        EXPECT_TRUE(link->pending.empty());
        // The earlier Ack stays untouched and in front, and Disconnected is appended for m-1 only.
        // A second answer for m-2 would contradict the one it already has.
        EXPECT_EQ(link->answers, (std::vector<std::pair<std::string, RelayAnswer>>{
                                     {"m-2", RelayAnswer{RelayAnswer::Kind::Ack, {}}},
                                     {"m-1", RelayAnswer{RelayAnswer::Kind::Disconnected, {}}}}));
    }
    thread.stop();
    const std::lock_guard guard(reports.mutex);
    // One failed session gives one report. With an hour's back-off no second attempt can have
    // added another.
    EXPECT_EQ(reports.updates.size(), 1u);
}

TEST_F(RelaySession, ThePaneSideOfACustomRelayStopsForGood)
{
    // Nothing listens on this port, yet the end is StoppedForGood and not Failed: a custom relay
    // has no pane side, and trying again would not change that.
    m_port = quarnel::test::free_tcp_port();
    auto link = custom_link();
    EXPECT_EQ(relay_session_run(*link, *hub, RelaySide::Pane, nullptr),
              (RelaySessionEnd{RelaySessionEnd::Kind::StoppedForGood, "custom_relay"}));
}

TEST_F(RelaySession, RegistrationStartsTheRouteAndAReconfigurationReplacesIt)
{
    // This whoami carries neither a deck name nor a machine; the deck alone is enough for the
    // table waited for below.
    start_relay({R"({"op":"whoami","address":"d9/box","deck":"d9"})"});
    const InjectedEnv env(InjectedEnv::Vars{{"QUARNEL_RELAY_KEY", "k"}});
    const RelayConfig config{std::nullopt, "ws://127.0.0.1:" + std::to_string(m_port), "box", std::nullopt, std::nullopt};
    Reports posted;
    RelayPost post = posted.hook();
    // Handed in before the registration: only stored.
    relay_reconfigure(post, config, PeersRemoteMode::Unset, PeerRelayRoute::Custom, hub, env);
    {
        const std::lock_guard guard(hub->mutex);
        // Without a registration there is no link yet, but the route is already remembered for
        // relay_registration_start to use.
        EXPECT_EQ(hub->relay_link, nullptr);
        EXPECT_EQ(hub->relay_route, PeerRelayRoute::Custom);
    }
    // Takes up the stored route, builds the link and starts its thread; the hello below proves
    // that it connects.
    relay_registration_start(hub, post, env);
    ASSERT_TRUE(log_has(R"({"op":"hello","v":1,"sid":"s-own","machine":"box",)"));
    ASSERT_TRUE(posted.wait_for([](const std::vector<RelayUpdate>& updates) {
        return std::any_of(updates.begin(), updates.end(), [](const RelayUpdate& u) {
            const auto* table = std::get_if<RemotePeerTable>(&u);
            return table && table->deck == "d9";
        });
    }));
    std::shared_ptr<RelayLink> first;
    uint64_t epoch = 0;
    {
        const std::lock_guard guard(hub->mutex);
        // This copy keeps the link alive after the hub lets go of it, so the test can still read
        // its stop flag further down.
        first = hub->relay_link;
        epoch = hub->relay_epoch;
    }
    ASSERT_NE(first, nullptr);
    // Nothing that matters changed: the running link stays.
    RelayConfig spaced = config;
    // The URL is trimmed before links are compared, so the added spaces do not count as a change.
    // Neither the link nor the epoch moves, and the connection is not interrupted.
    spaced.url = " " + *config.url + " ";
    relay_reconfigure(post, spaced, PeersRemoteMode::Unset, PeerRelayRoute::Custom, hub, env);
    EXPECT_EQ(hub->relay_link, first);
    EXPECT_EQ(relay_epoch_get(*hub), epoch);
    // The route switched off: the link stops and an empty table is posted at once.
    size_t before = 0;
    {
        const std::lock_guard guard(posted.mutex);
        // Counted before the switch-off, so that the wait below accepts only a report posted after
        // it.
        before = posted.updates.size();
    }
    relay_reconfigure(post, config, PeersRemoteMode::Unset, PeerRelayRoute::Off, hub, env);
    EXPECT_EQ(hub->relay_link, nullptr);
    // Replacing or dropping the link raises the epoch by one, which tells reports of the old link
    // from those of the new state.
    EXPECT_EQ(relay_epoch_get(*hub), epoch + 1);
    {
        const std::lock_guard guard(first->mutex);
        EXPECT_TRUE(first->stop);
    }
    // The last report must equal a default table, which clears the remote peers learned from the
    // stopped link.
    ASSERT_TRUE(posted.wait_for([&](const std::vector<RelayUpdate>& updates) {
        return updates.size() > before && std::get_if<RemotePeerTable>(&updates.back())
            && *std::get_if<RemotePeerTable>(&updates.back()) == RemotePeerTable{};
    }));
    relay_shutdown(*hub);
    // Shutting down raises the epoch again even though no link is left to stop.
    EXPECT_EQ(relay_epoch_get(*hub), epoch + 2);
}

TEST(RelayRefusals, HelloRefusalsAndTexts)
{
    // A "version" refusal is final even when the last argument is true, while "who" below depends
    // on it: Failed with true, StoppedForGood with false. "busy" is Failed even with false.
    EXPECT_EQ(relay_refusal_end(RelaySide::Native, "version", true).kind, RelaySessionEnd::Kind::StoppedForGood);
    EXPECT_EQ(relay_refusal_end(RelaySide::Pane, "not_in_pane", true),
              (RelaySessionEnd{RelaySessionEnd::Kind::StoppedForGood, "not_in_pane"}));
    EXPECT_EQ(relay_refusal_end(RelaySide::Native, "who", true).kind, RelaySessionEnd::Kind::Failed);
    EXPECT_EQ(relay_refusal_end(RelaySide::Native, "who", false).kind, RelaySessionEnd::Kind::StoppedForGood);
    EXPECT_EQ(relay_refusal_end(RelaySide::Native, "busy", false).kind, RelaySessionEnd::Kind::Failed);
    // A known code gets its own sentence and keeps the whole code, prefix included, in brackets;
    // an unknown one is passed on as it came.
    EXPECT_EQ(relay_refusal_text("far:no_such_session"), "no such session is known there any more (far:no_such_session)");
    EXPECT_EQ(relay_refusal_text("odd"), "the relay refused it: odd");
}

} // namespace
} // namespace quarnel::state

namespace quarnel::state {
namespace {

TEST_F(RelaySession, AChangedRecordIsPublishedOnceAndAChangedSidReconnects)
{
    // With no scripted replies the relay only logs what it hears, which is all this test reads.
    start_relay({});
    auto link = custom_link();
    {
        const std::lock_guard guard(hub->mutex);
        hub->relay_link = link;
    }
    Reports reports;
    std::filesystem::create_directories(hub->peers_dir / "live");
    RelayThread thread(link, [&] { relay_thread_run(*hub, *link, RelaySide::Native, reports.hook(), 10ms); });
    // Wait for the first hello before changing the record. Otherwise the change could already be
    // part of that hello, and no separate update would be seen.
    ASSERT_TRUE(log_has(R"("state":"idle","since":0}})"));
    {
        const std::lock_guard guard(hub->mutex);
        hub->own.doing = "reading the logs";
        // Called with the hub's mutex held, as at each call in this test, because it reads the
        // record being changed here.
        ASSERT_TRUE(presence_publish_local(*hub, 1));
        // The same record again sends nothing.
        ASSERT_TRUE(presence_publish_local(*hub, 2));
    }
    // The text ends with the two braces that close the record and the frame, so the new field must
    // be the last one in the record.
    ASSERT_TRUE(log_has(R"("since":0,"doing":"reading the logs"}})"));
    {
        const std::lock_guard guard(hub->mutex);
        // The sid is what the relay knows this session by, so a change of it needs a new
        // introduction and not just an updated record.
        hub->sid = "s-new";
        ASSERT_TRUE(presence_publish_local(*hub, 3));
    }
    // The native side ends its session and introduces the new sid in the next one.
    ASSERT_TRUE(log_has(R"({"op":"hello","v":1,"sid":"s-new")"));
    thread.stop();
    const std::string log = quarnel::test::read_file(log_path());
    // A changed record is sent as another hello. This text joins the old sid with the new "doing",
    // so it matches neither the first hello nor the one for s-new.
    const std::string hello = R"("sid":"s-own","machine":"box","record":{"v":1,"sid":"s-own","name":"me","pid":7,"start":0,)"
                              R"("cwd":"/w/me","root":"","branch":"","model":"","state":"idle","since":0,"doing":"reading the logs"}})";
    size_t doing_hellos = 0;
    for (size_t at = log.find(hello); at != std::string::npos; at = log.find(hello, at + 1))
        ++doing_hellos;
    // Exactly one match: the first publish sent the record, and the identical second one sent
    // nothing.
    EXPECT_EQ(doing_hellos, 1u) << log;
}

} // namespace
} // namespace quarnel::state

namespace quarnel::state {
namespace {

// Letters to the relay's rows go out as send frames and every answer becomes one line.
TEST_F(RelaySession, LettersThroughTheRelayAndEachAnswer)
{
    // The second list answers the send frames in order: ack, "full", "odd", ack and silence. A
    // letter added between the sends below would shift each later answer by one.
    start_relay(
        {R"({"op":"whoami","address":"d1/box","deck":"d1","deck_name":"Home","machine":"box"})"
         R"(|||{"op":"presence","decks":{"d2":"Work"},"records":[)"
         R"({"v":1,"sid":"s-r1","name":"remote-one","pid":9,"host":"remote:d1/m2","cwd":"/r","state":"idle"},)"
         R"({"v":1,"sid":"s-r2","name":"other","pid":9,"host":"remote:d2/m3","cwd":"/o","role":"lead"}]})"},
        {R"({"op":"ack","id":"{id}"})", R"({"op":"refused","id":"{id}","why":"full"})",
         R"({"op":"refused","id":"{id}","why":"odd"})", R"({"op":"ack","id":"{id}"})", ""});
    auto link = custom_link();
    {
        const std::lock_guard guard(hub->mutex);
        hub->relay_link = link;
        // Set so that the log can show which receivers are told the role: a session on this deck
        // is, one on another person's deck is not.
        hub->own.role = "builder";
    }
    Reports reports;
    RelayThread thread(link, [&] { relay_thread_run(*hub, *link, RelaySide::Native, reports.hook(), 10ms); });
    // The condition ignores the reports and asks the hub instead; each report merely causes
    // another look, until both rows are known.
    ASSERT_TRUE(reports.wait_for([&](const std::vector<RelayUpdate>&) { return remote_peer_table_for_hub(*hub).rows.size() == 2; }));

    // peer_letter_route takes the lock held and gives it back released, so the hub is not blocked
    // while a sender waits for the relay's answer.
    const auto send = [&](std::string_view to) {
        std::unique_lock lock(hub->mutex);
        LetterOutcome outcome = peer_letter_route(*hub, lock, to, "hello far", "", false);
        EXPECT_FALSE(lock.owns_lock());
        return outcome;
    };
    const LetterOutcome sent = send("remote-one");
    ASSERT_TRUE(sent.sent) << sent.text;
    EXPECT_TRUE(sent.text.starts_with("sent m-")) << sent.text;
    EXPECT_TRUE(sent.text.ends_with(" to remote-one@m2 \u2014 idle, it reads it now \u00b7 through the mux's relay"))
        << sent.text;
    // "sent " is 5 characters long, so the id starts at index 5 and covers 18 characters: "m-" and
    // 16 more.
    const std::string id = sent.text.substr(5, 18);
    EXPECT_TRUE(log_has(R"({"op":"send","envelope":{"v":1,"id":")" + id + R"(","from":"me","sid":"s-own",)"));
    // s-r1 is on d1, the deck the whoami named as this session's own, so the role goes along.
    EXPECT_TRUE(log_has(R"("role":"builder","to":"s-r1",)"));

    EXPECT_EQ(send("remote-one"),
              (LetterOutcome{false, "not sent to remote-one@m2: its queue is full; wait for it to read (full)"}));
    // The machine part matches without regard to case, and the answer prints the listed spelling,
    // m2.
    EXPECT_EQ(send("remote-one@M2"), (LetterOutcome{false, "not sent to remote-one@m2: the relay refused it: odd"}));
    // The other person's deck gets the letter without this session's role.
    const LetterOutcome other = send("other@m3");
    ASSERT_TRUE(other.sent) << other.text;
    EXPECT_TRUE(log_has(R"("to":"s-r2",)"));
    // The line above has already seen the frame to s-r2 in the log, so the missing role here means
    // it was left out and not that the frame is still on its way.
    EXPECT_EQ(quarnel::test::read_file(log_path()).find(R"("role":"builder","to":"s-r2")"), std::string::npos);

    // No answer: the wait ends after 5 seconds and leaves nothing pending.
    const LetterOutcome silent = send("remote-one");
    // The text leaves open whether the letter arrived, since silence proves neither; this is why
    // it warns against an immediate resend.
    EXPECT_EQ(silent, (LetterOutcome{false, "not sent to remote-one@m2: the mux's relay did not answer in 5 s; it may "
                                            "have gone or not \u2014 do not resend at once"}));
    {
        const std::lock_guard guard(link->mutex);
        EXPECT_TRUE(link->pending.empty());
        // With Own the letter to d2 is refused before anything is sent, so it needs no scripted
        // answer.
        link->mode = PeersRemoteMode::Own;
    }
    EXPECT_EQ(send("other@m3"), (LetterOutcome{false, "not sent: other@m3 is on another person's deck, and "
                                                      "`peers_remote = \"own\"` writes to this deck's sessions alone"}));
    // The refusal lists the reachable names in the form that can be used as an address.
    EXPECT_EQ(send("nobody"), (LetterOutcome{false, "not sent: no agent \u00abnobody\u00bb; no other agent session is "
                                                    "running; through the mux: remote-one@m2, other@m3"}));
    {
        // Only the two acknowledged letters count toward the rate rule.
        const std::lock_guard guard(hub->mutex);
        // Five letters went out to the relay, but the two refusals and the unanswered one are not
        // logged as sent.
        EXPECT_EQ(hub->sent_log.size(), 2u);
        const std::string listing = list_agents_text(*hub, 10);
        EXPECT_NE(listing.find("\non m2:\n  remote-one  idle 0s  /r \u00b7  \u00b7 #r1 \u00b7 to: remote-one@m2"),
                  std::string::npos)
            << listing;
        // Rows of another deck stand under a heading that gives the deck's name and id.
        EXPECT_NE(listing.find("\non m3 \u2014 another deck (Work \u00b7 d2):\n  other  idle 0s  /o"), std::string::npos)
            << listing;
        // The row of s-r2 carries the role "lead", which the listing leaves out for another
        // person's session.
        EXPECT_EQ(listing.find("lead"), std::string::npos) << listing;
    }
    // A session of this machine with a relay row's name: the plain name is refused, naming both;
    // the name with this machine's own name reaches the local one.
    PeerPresence twin;
    twin.sid = "s-l1";
    twin.name = "remote-one";
    // The test's own process id belongs to a process that is certainly running while the test
    // does.
    twin.pid = static_cast<uint32_t>(::getpid());
    twin.cwd = "/w/twin";
    std::filesystem::create_directories(hub->peers_dir / "live");
    ASSERT_TRUE(presence_write(hub->peers_dir, twin.sid, twin, "t").has_value());
    // The name now matches a local session and a relay row. Neither is preferred, since a guess
    // could deliver the letter to the wrong agent.
    EXPECT_EQ(send("remote-one"), (LetterOutcome{false, "not sent: \u00abremote-one\u00bb names 2 agents: remote-one@box, "
                                                        "remote-one@m2 \u2014 send to one of them by that word"}));
    // Naming this machine, again in any case, leaves only the local session, and the letter goes
    // into its directory without using the relay.
    const LetterOutcome local = send("remote-one@BOX");
    EXPECT_TRUE(local.sent) << local.text;
    EXPECT_TRUE(std::filesystem::exists(hub->peers_dir / "box" / "s-l1" / "new")) << local.text;
    thread.stop();
}

// Without a connected side the letter is refused with what is known of the sides.
TEST(RelaySendLetter, NotConnectedTexts)
{
    struct Case {
        RelaySide side;
        // Empty optional: the side has not stopped. An empty string: it stopped without a stated
        // reason, which the text shows as "refused".
        std::optional<std::string> stop;
        bool pane_up;
        std::string text;
    };
    // A final stop takes precedence over the advice to try again, since waiting does not help
    // there. The pane side's state only changes the wording for a letter sent by the native side.
    const Case cases[] = {
        {RelaySide::Pane, std::nullopt, false, "the mux's relay is not connected now; try again in a moment"},
        {RelaySide::Native, std::nullopt, false, "the mux's relay is not connected now; try again in a moment"},
        {RelaySide::Native, std::nullopt, true,
         "the native peer relay is disconnected and reconnecting while the pane relay is still connected; try again in a moment"},
        {RelaySide::Native, "", false, "the native peer relay stopped permanently (refused); run /restart or restart with --resume"},
        {RelaySide::Native, "version", true,
         "the native peer relay stopped permanently (version) while the pane relay is still connected; remote native "
         "peers cannot be reached \u2014 run /restart or restart with --resume"},
    };
    for (const Case& c : cases) {
        RelayLink link;
        link.side(RelaySide::Native).final_stop = c.stop;
        if (c.pane_up)
            link.side(RelaySide::Pane).slot = std::shared_ptr<platform::LocalSocket>(); // only its presence is read
        PeerLetter letter;
        letter.id = "m-1";
        const auto answer = relay_send_letter(link, c.side, letter);
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error(), c.text);
        // The refusal comes before the letter is registered as waiting, so no entry is left that
        // no answer would ever clear.
        EXPECT_TRUE(link.pending.empty());
    }
}

} // namespace
} // namespace quarnel::state
