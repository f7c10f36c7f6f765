// The connection warm-up against loopback servers: a delivered connection carries the first
// exchange (one accept), a warm-up still in its handshake is thrown away, unreachable hosts
// queue nothing, and the cases where no warm-up starts.
#include <gtest/gtest.h>

#include "ai/http/streaming.h"
#include "ai/http/tls_config.h"
#include "tests/ai/http/tls_test_root.h"
#include "ai/provider/exchange.h"
#include "ai/provider/warmup.h"
#include "tests/ai/http_peers.h"

namespace quarnel::ai::provider {
namespace {

using namespace std::chrono_literals;
using quarnel::test::ScriptPeer;
using quarnel::test::ScriptStep;

// Waits until every sending side has let go of the slot. The bound only guards against a hang:
// the warm-up's own budgets end it long before.
bool wait_warmup_over(const WarmupSlotHandle& slot)
{
    std::unique_lock guard(slot->lock);
    return slot->wake.wait_for(guard, 90s, [&] { return slot->closed; });
}

// Takes the slot's lock because the warm-up may still be filling the queue. The count is final
// only after wait_warmup_over has returned true.
size_t queued(const WarmupSlotHandle& slot)
{
    std::lock_guard guard(slot->lock);
    return slot->queue.size();
}

// The closing [DONE] marker is not handed on as data, so an exchange over these events yields
// exactly one piece.
const std::string EVENTS = "data: {\"n\":1}\n\ndata: [DONE]\n\n";
// Built from EVENTS during static initialisation, so it must stay below it: globals of one file
// are set up in the order they are written.
const std::string ANSWER = "HTTP/1.1 200 OK\r\ncontent-type: text/event-stream\r\ncontent-length: " +
                           std::to_string(EVENTS.size()) + "\r\n\r\n" + EVENTS;

// Gives a plain chat config for the url, without any connection or warm-up yet. The result is
// moved out even after a failed check, so the url must be one the factory accepts.
RequestConfig warmup_chat_config(const std::string& url)
{
    auto config = request_config_chat("", url);
    EXPECT_TRUE(config.has_value());
    return std::move(*config);
}

// Runs one exchange and answers the event data it handed on.
std::vector<std::string> exchange(RequestConfig& config)
{
    std::vector<std::string> data;
    const auto done = provider_exchange(config, "{}", [&](std::string_view bytes) { data.emplace_back(bytes); });
    // The error text is only evaluated when the check fails, so a successful result is never asked
    // for its error.
    EXPECT_TRUE(done.has_value()) << done.error().text;
    return data;
}

TEST(ConnectionWarmup, DeliveredConnectionCarriesTheFirstExchange)
{
    ScriptPeer peer({{ScriptStep{.reply = ANSWER}}});
    RequestConfig config = warmup_chat_config(peer.url("/v1/chat/completions"));
    spawn_connection_warmup(config);
    // The exchange clears config.warmup, so the test keeps its own handle to go on looking at the
    // slot.
    const WarmupSlotHandle slot = config.warmup;
    ASSERT_TRUE(slot);
    ASSERT_TRUE(wait_warmup_over(slot));
    // The connection waits in the queue; nothing has put it into the client yet.
    EXPECT_EQ(queued(slot), 1u);

    EXPECT_EQ(exchange(config), std::vector<std::string>{"{\"n\":1}"});
    EXPECT_FALSE(config.warmup);
    // A single accept shows that the exchange adopted the queued connection and opened none of its
    // own. Connection numbers start at 0, so the request must have come in on number 0.
    EXPECT_EQ(peer.accepts(), 1);
    ASSERT_EQ(peer.requests().size(), 1u);
    EXPECT_EQ(peer.requests()[0].conn, 0);
}

TEST(ConnectionWarmup, NoWarmupWhereItIsOfNoUse)
{
    // A silent peer is enough here, since no case sends a request; only the third one connects at
    // all.
    ScriptPeer peer({{ScriptStep{.silent = true}}});
    struct Case {
        const char* name;
        RequestConfig config;
    };
    std::vector<Case> cases;
    cases.push_back({"Gemini Interactions", *request_config_gemini_interactions("key", "")});
    cases.push_back({"Cursor agent session", *request_config_cursor("key", peer.url())});
    RequestConfig connected = warmup_chat_config(peer.url());
    // The connection is made before the spawn, which is the whole point of this case: the client
    // has nothing left to warm up.
    ASSERT_TRUE(http::http_client_ensure_connected(connected.client, 10s).has_value());
    cases.push_back({"client already holds a connection", std::move(connected)});
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        spawn_connection_warmup(c.config);
        // No slot may exist at all, which is stricter than an empty one: the exchange then has
        // nothing to look at.
        EXPECT_FALSE(c.config.warmup);
    }
}

TEST(ConnectionWarmup, PendingWarmupIsNotStartedTwice)
{
    ScriptPeer peer({{ScriptStep{.silent = true}}});
    RequestConfig config = warmup_chat_config(peer.url());
    spawn_connection_warmup(config);
    const WarmupSlotHandle first = config.warmup;
    ASSERT_TRUE(first);
    spawn_connection_warmup(config);
    // Same handle, same slot: the second call must not replace it, or the first connection would
    // be delivered to a slot the config no longer holds.
    EXPECT_EQ(config.warmup, first);
    ASSERT_TRUE(wait_warmup_over(first));
    // One warm-up, one connection. (The peer may not have counted its accept yet: the kernel
    // completes the handshake before the peer's accept returns.)
    EXPECT_EQ(queued(first), 1u);
    // Adopting moves the delivered connection from the slot into the client without sending a
    // request.
    warmup_adopt(config);
    EXPECT_TRUE(config.client.connection);
}

TEST(ConnectionWarmup, UnreachableHostsQueueNothing)
{
    // The two hosts fail in different ways. The first attempt ends at once, while the second gets
    // no answer and ends only when the warm-up's own time budget runs out.
    const std::string cases[] = {
        "http://127.0.0.1:" + std::to_string(quarnel::test::free_tcp_port()) + "/", // refused at once
        "http://192.0.2.1:9/",                                                  // documentation range: no answer
    };
    for (const std::string& url : cases) {
        SCOPED_TRACE(url);
        RequestConfig config = warmup_chat_config(url);
        spawn_connection_warmup(config);
        const WarmupSlotHandle slot = config.warmup;
        ASSERT_TRUE(slot);
        // A failed warm-up must still close its slot, otherwise this wait would run its full 90
        // seconds and fail.
        ASSERT_TRUE(wait_warmup_over(slot));
        EXPECT_EQ(queued(slot), 0u);
        // Adopting from a closed, empty slot is allowed and leaves the client without a
        // connection, so the next exchange would have to connect by itself.
        warmup_adopt(config);
        EXPECT_FALSE(config.client.connection);
    }
}

TEST(ConnectionWarmup, PrewarmReplacesAConnectionThatRestedTooLong)
{
    struct Case {
        std::chrono::seconds idle;
        bool replaced;
    };
    // The two ages lie on either side of the rest limit: 61 seconds must be too long, 30 seconds
    // must not be.
    for (const Case c : {Case{61s, true}, Case{30s, false}}) {
        SCOPED_TRACE(c.idle.count());
        ScriptPeer peer({{ScriptStep{.reply = ANSWER}}});
        RequestConfig config = warmup_chat_config(peer.url("/v1/chat/completions"));
        ASSERT_TRUE(http::http_client_ensure_connected(config.client, 10s).has_value());
        // The idle start is moved into the past instead of sleeping, so the connection itself is
        // fresh and only its recorded age differs.
        config.client.idle_since = std::chrono::steady_clock::now() - c.idle;
        connection_prewarm(config);
        // Dropping the old connection and starting a warm-up go together. A connection that is
        // kept gets no slot.
        EXPECT_EQ(!config.client.connection, c.replaced);
        EXPECT_EQ(bool(config.warmup), c.replaced);
        // Without the wait the exchange could find the warm-up unfinished and connect by itself,
        // which would upset the accept count below.
        if (config.warmup) {
            ASSERT_TRUE(wait_warmup_over(config.warmup));
        }
        EXPECT_EQ(exchange(config), std::vector<std::string>{"{\"n\":1}"});
        ASSERT_EQ(peer.requests().size(), 1u);
        // When replaced, the request travels on the second connection, number 1, after two
        // accepts. When kept, it is number 0 after one.
        EXPECT_EQ(peer.requests()[0].conn, c.replaced ? 1 : 0);
        EXPECT_EQ(peer.accepts(), c.replaced ? 2 : 1);
    }
}

// The TLS peer that logs accepts, handshakes and requests.
class WarmupTlsPeer {
public:
    // Starts the Python peer and returns only once it reports that it listens, so a test may
    // connect straight away. The mode is passed on to the script and decides how it treats the
    // connections.
    WarmupTlsPeer(const quarnel::test::TestCertificates& certs, const char* mode)
        : m_port(quarnel::test::free_tcp_port())
    {
        m_process = std::make_unique<quarnel::test::PeerProcess>(
            std::vector<std::string>{"/usr/bin/python3", QUARNEL_SOURCE_DIR "/tests/peers/warmup_tls_peer.py",
                                     std::to_string(m_port), certs.leaf_cert.string(), certs.leaf_key.string(), mode},
            m_dir.path() / "log.txt");
        EXPECT_TRUE(m_process->wait_output("listening"));
    }
    // The host must be localhost and not the numeric address, because the fixture's certificates
    // are made for that DNS name.
    std::string url() const { return "https://localhost:" + std::to_string(m_port) + "/v1/chat/completions"; }
    // Blocks until the text turns up in the peer's output, which is how the tests order their
    // steps against another process.
    bool wait(const std::string& text) const { return m_process->wait_output(text); }
    std::string log() const { return quarnel::test::read_file(m_dir.path() / "log.txt"); }

private:
    // Declared before the process so that the log's directory is there when the peer starts and is
    // removed only after the process object is gone.
    quarnel::test::TempDir m_dir;
    uint16_t m_port;
    std::unique_ptr<quarnel::test::PeerProcess> m_process;
};

// Supplies certificates for the TLS tests. Their files live in the fixture's directory, which
// stays until the test ends and so outlasts the peers that read them.
class ConnectionWarmupTls : public ::testing::Test {
protected:
    // With trusted set, the new authority is added to the roots the client accepts; otherwise it
    // stays unknown and verification has to fail.
    quarnel::test::TestCertificates certificates(bool trusted)
    {
        // The counter gives each call its own directory (0, 1 and so on), so a second set in the
        // same test does not overwrite the first.
        const auto dir = m_dir.path() / std::to_string(m_count++);
        std::filesystem::create_directories(dir);
        auto certs = quarnel::test::make_test_certificates(dir, "DNS:localhost");
        if (trusted) {
            EXPECT_TRUE(http::tls_trust_test_root(certs.ca_pem).has_value());
        }
        return certs;
    }
    quarnel::test::TempDir m_dir;
    int m_count = 0;
};

TEST_F(ConnectionWarmupTls, ConnectRunsTheHandshakeToItsEnd)
{
    struct Case {
        const char* name;
        bool trusted;
        const char* failure; // empty: connected
    };
    // The trusted case runs first, so the second also shows that accepting one test authority does
    // not let another one through.
    const Case cases[] = {
        {"trusted", true, ""},
        {"unknown authority", false, "unable to get local issuer certificate"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WarmupTlsPeer peer(certificates(c.trusted), "serve");
        auto client = http::http_client_new(peer.url());
        ASSERT_TRUE(client.has_value());
        const auto connected = connection_warmup_connect(*client);
        if (*c.failure == '\0') {
            ASSERT_TRUE(connected.has_value()) << connected.error().text;
            ASSERT_TRUE(client->connection && client->connection->is_tls());
            // An open socket is not enough: the handshake must be over, so that the first exchange
            // can send its request at once.
            EXPECT_FALSE(client->connection->tls_session()->is_handshaking());
            EXPECT_TRUE(peer.wait("handshake 1"));
            // Held already: nothing more is done.
            EXPECT_TRUE(connection_warmup_connect(*client).has_value());
        } else {
            ASSERT_FALSE(connected.has_value());
            // The prefix marks the stage that failed, and the library's own reason has to follow
            // it so the user can tell an untrusted certificate from other TLS trouble.
            EXPECT_TRUE(connected.error().text.starts_with("TLS: ")) << connected.error().text;
            EXPECT_NE(connected.error().text.find(c.failure), std::string::npos) << connected.error().text;
            // A failed handshake must leave nothing in the client, or a later call would take the
            // connection as held already and do nothing.
            EXPECT_FALSE(client->connection);
        }
    }
}

TEST_F(ConnectionWarmupTls, DeliveredConnectionCarriesTheFirstExchange)
{
    WarmupTlsPeer peer(certificates(true), "serve");
    RequestConfig config = warmup_chat_config(peer.url());
    spawn_connection_warmup(config);
    const WarmupSlotHandle slot = config.warmup;
    ASSERT_TRUE(slot);
    ASSERT_TRUE(wait_warmup_over(slot));
    EXPECT_EQ(queued(slot), 1u);
    // The answer differs from the plain-text tests because the Python peer writes its own event.
    EXPECT_EQ(exchange(config), std::vector<std::string>{"{\"ok\":true}"});
    // The request went over the warm-up's connection, the first one accepted.
    EXPECT_TRUE(peer.wait("request 1")) << peer.log();
}

TEST_F(ConnectionWarmupTls, WarmupStillConnectingIsThrownAway)
{
    // The server holds the warm-up's handshake until the exchange's own connection is answered.
    WarmupTlsPeer peer(certificates(true), "hold-first");
    RequestConfig config = warmup_chat_config(peer.url());
    spawn_connection_warmup(config);
    const WarmupSlotHandle slot = config.warmup;
    ASSERT_TRUE(slot);
    // The exchange must not start before the warm-up's connection is accepted. That fixes the
    // numbering: 1 is the warm-up, 2 is the exchange.
    ASSERT_TRUE(peer.wait("accept 1"));

    // This call can only finish if it does not wait for the warm-up, since the server answers the
    // held handshake after this exchange and not before.
    EXPECT_EQ(exchange(config), std::vector<std::string>{"{\"ok\":true}"});
    EXPECT_FALSE(config.warmup);

    // The handle taken earlier keeps the abandoned slot reachable. The warm-up still closes it,
    // but must not queue its late connection there, where nobody would fetch it.
    ASSERT_TRUE(wait_warmup_over(slot));
    EXPECT_EQ(queued(slot), 0u);
    // The handshake does complete in the end, so the empty queue comes from throwing the
    // connection away and not from a failed connect.
    EXPECT_TRUE(peer.wait("handshake 1"));
    EXPECT_TRUE(peer.wait("closed 1")) << peer.log();
    // Read after the close of connection 1 was seen, so a request on that connection would already
    // be in the log.
    const std::string log = peer.log();
    EXPECT_NE(log.find("request 2\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("request 1\n"), std::string::npos) << log;
}

} // namespace
} // namespace quarnel::ai::provider
