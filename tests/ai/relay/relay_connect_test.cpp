// relay_connect against a relay in Python (tests/peers/relay_peer.py) speaking JSON lines over
// TLS and WebSocket frames over TLS and in the clear: the certificate policy with its pin, the
// upgrade, the challenge and the proof the relay checks with its own HMAC.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "ai/relay/connect.h"
#include "platform/digest.h"
#include "tests/ai/http_peers.h"
#include "tests/support/peer_process.h"
#include "tests/support/read_file.h"
#include "tests/support/temp_dir.h"
#include "text/base64.h"
#include "text/hex.h"

namespace quarnel::ai::relay {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The same key goes to the relay's command line and into the client's settings, so the relay can
// recompute the proof.
constexpr const char* KEY = "relay-secret";

// The SHA-256 of a PEM certificate's DER bytes.
RelayPin certificate_digest(const std::filesystem::path& pem_path)
{
    const std::string pem = quarnel::test::read_file(pem_path);
    std::string body;
    // The base64 body starts on the line after the first BEGIN marker, so a file with several
    // certificates gives the digest of its first one.
    const size_t begin = pem.find('\n', pem.find("-----BEGIN CERTIFICATE-----")) + 1;
    // Line breaks are dropped because the decoder is strict.
    for (size_t at = begin; at < pem.find("-----END CERTIFICATE-----"); ++at)
        if (pem[at] != '\n' && pem[at] != '\r')
            body += pem[at];
    return platform::sha256(text::base64_decode_strict(body).value_or(""));
}

// Each test starts its own relay process with start(), connects with settings() and then reads the
// relay's log to see what arrived at the other side. A second start() replaces the port and the
// process, so both helpers refer to the latest relay.
class RelayConnect : public ::testing::Test {
protected:
    // The certificate names both hosts, since tests reach the relay as localhost and as 127.0.0.1.
    void SetUp() override { m_certs = quarnel::test::make_test_certificates(m_dir.path(), "DNS:localhost,IP:127.0.0.1"); }

    // Starts the relay; `scheme` is tls, wss or ws.
    void start(const std::string& scheme, std::vector<std::string> options = {})
    {
        m_port = quarnel::test::free_tcp_port();
        std::vector<std::string> argv = {"/usr/bin/python3", QUARNEL_SOURCE_DIR "/tests/peers/relay_peer.py", scheme,
                                         std::to_string(m_port), KEY, log_path().string(),
                                         "--cert", m_certs.leaf_cert.string(), "--key-file", m_certs.leaf_key.string()};
        // Extra options go after the fixed arguments.
        argv.insert(argv.end(), options.begin(), options.end());
        // The output file carries the port in its name, so relays started one after another in a
        // test write to separate files.
        m_peer = std::make_unique<quarnel::test::PeerProcess>(argv, m_dir.path() / ("peer" + port() + ".txt"));
        ASSERT_TRUE(m_peer->wait_output("listening"));
    }

    RelaySettings settings(const std::string& url) const
    {
        // By default the test authority is given as the CA and no pin is set. Tests that need
        // other trust change the copy they get.
        return RelaySettings{url, KEY, "box-1", m_certs.ca_pem, std::nullopt};
    }

    std::filesystem::path log_path() const { return m_dir.path() / "relay.log"; }
    std::string log() const
    {
        // The relay may not have created the log yet, and that reads as an empty one.
        return std::filesystem::exists(log_path()) ? quarnel::test::read_file(log_path()) : std::string();
    }
    // Waits (bounded) until the relay's log holds the text.
    bool log_has(const std::string& text) const
    {
        // The whole log is read again on each round, so text from an earlier connection also
        // matches unless the test removes the log first.
        for (auto until = Clock::now() + 10s; Clock::now() < until; std::this_thread::sleep_for(20ms))
            if (log().find(text) != std::string::npos)
                return true;
        return false;
    }
    std::string port() const { return std::to_string(m_port); }

    // Members are destroyed in reverse order, so the relay process object goes before the
    // directory that holds its log and certificates.
    quarnel::test::TempDir m_dir;
    quarnel::test::TestCertificates m_certs;
    uint16_t m_port = 0;
    std::unique_ptr<quarnel::test::PeerProcess> m_peer;
};

TEST_F(RelayConnect, EverySchemeAuthenticatesAndCarriesMessages)
{
    const std::pair<const char*, std::string> cases[] = {
        {"tls", "tls://localhost:"}, {"wss", "wss://localhost:"}, {"ws", "ws://127.0.0.1:"}};
    for (const auto& [scheme, prefix] : cases) {
        SCOPED_TRACE(scheme);
        // The three schemes share one log path. Without this, lines from the previous scheme could
        // satisfy the checks below.
        std::filesystem::remove(log_path());
        const std::filesystem::path reply = m_dir.path() / "reply.txt";
        std::ofstream(reply) << R"({"op":"echo","n":1})" << "\n";
        start(scheme, {"--reply", reply.string(), "--ping-first"});
        const std::string path = std::string(scheme) == "tls" ? "" : "/relay/v1";
        auto connection = relay_connect(settings(prefix + port() + path), 10);
        ASSERT_TRUE(connection.has_value()) << connection.error().message();
        EXPECT_EQ(connection->websocket, std::string(scheme) != "tls");
        // proof_ok is the relay's own verdict on the HMAC, and the key list also fixes the order
        // in which the client writes the fields.
        ASSERT_TRUE(log_has("auth machine=box-1 proof_ok=True keys=op,proof,machine\n")) << log();
        // The relay was told to ping first, so this is read without waiting: the answer should be
        // in the log by the time the auth line is. It shows that pings are answered while
        // authentication is still going on.
        EXPECT_NE(log().find("pong\n"), std::string::npos) << log();
        ASSERT_TRUE(relay_send_text(*connection, R"({"op":"whoami"})").has_value());
        auto answer = relay_read_message(*connection, Clock::now() + 10s);
        ASSERT_TRUE(answer.has_value()) << answer.error().message();
        EXPECT_EQ(*answer, R"({"op":"echo","n":1})");
        EXPECT_TRUE(log_has("{\"op\":\"whoami\"}\n"));
        if (std::string(scheme) != "tls") {
            EXPECT_NE(log().find("upgrade GET /relay/v1 HTTP/1.1\n"), std::string::npos) << log();
            // The Host header must keep the port along with the name as written in the address.
            EXPECT_NE(log().find("Host: " + std::string(std::string(scheme) == "ws" ? "127.0.0.1:" : "localhost:") + port()),
                      std::string::npos)
                << log();
        }
        relay_close(*connection);
        // The process object is destroyed here and not by the next start(), which runs after the
        // log has been removed.
        m_peer.reset();
    }
}

TEST_F(RelayConnect, APinAloneDecidesAndAMismatchShowsTheActualDigest)
{
    start("tls");
    // The digest is computed from the certificate file, apart from the client's code, so the pin
    // and the error text are checked against an independent value.
    const RelayPin actual = certificate_digest(m_certs.leaf_cert);
    RelaySettings pinned = settings("tls://localhost:" + port());
    pinned.ca.reset(); // the test root is not trusted: only the pin vouches
    pinned.pin = actual;
    auto connection = relay_connect(pinned, 10);
    ASSERT_TRUE(connection.has_value()) << connection.error().message();
    relay_close(*connection);

    // A wrong pin fails with and without the right CA, so a valid chain does not make up for a
    // mismatch.
    for (const bool with_ca : {false, true}) {
        RelaySettings wrong = pinned;
        wrong.pin = RelayPin{};
        if (with_ca)
            wrong.ca = m_certs.ca_pem;
        auto refused = relay_connect(wrong, 10);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().message(), "TLS handshake failed: peer relay certificate SHA-256 pin mismatch (got sha256:"
                                                 + text::hex_encode(std::span<const uint8_t>(actual)) + ")");
    }
}

TEST_F(RelayConnect, CaFileReplacesTheRootsAndMustHoldACertificate)
{
    start("tls");
    RelaySettings untrusted = settings("tls://localhost:" + port());
    // With neither a CA nor a pin the built-in roots decide, and the test authority is not among
    // them.
    untrusted.ca.reset();
    auto refused = relay_connect(untrusted, 10);
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().message().starts_with("TLS handshake failed: ")) << refused.error().message();

    RelaySettings keyless = untrusted;
    // A private key file is valid PEM but holds no certificate. The error has no "TLS handshake
    // failed" prefix, since the CA text itself is what is refused.
    keyless.ca = quarnel::test::read_file(m_certs.leaf_key);
    auto bad = relay_connect(keyless, 10);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().message(), "CA PEM file contained no certificates");
}

TEST_F(RelayConnect, UpgradeAndAuthenticationFaultsAreNamed)
{
    struct Case {
        const char* scheme;
        std::vector<std::string> options;
        std::string message;
        ErrorKind kind;
    };
    // An empty nonce is treated like a wrong op, because no proof can be made from either. The
    // reason for a rejection is looked for in order: the text of the rejection, then the reason
    // given with the challenge, then a plain message. With "nope" and "first say hello" both
    // present, "nope" is reported. Rejections have the kind PermissionDenied, protocol faults the
    // kind Invalid.
    const Case cases[] = {
        {"ws", {"--upgrade-status", "HTTP/1.1 403 Forbidden"}, "WebSocket upgrade rejected: HTTP/1.1 403 Forbidden",
         ErrorKind::Invalid},
        {"ws", {"--bad-accept"}, "invalid Sec-WebSocket-Accept header", ErrorKind::Invalid},
        {"ws", {"--challenge-op", "hello"}, "expected auth_challenge from peer relay", ErrorKind::Invalid},
        {"tls", {"--nonce", ""}, "expected auth_challenge from peer relay", ErrorKind::Invalid},
        {"tls", {"--reject", "nope"}, "peer relay rejected authentication: nope", ErrorKind::PermissionDenied},
        {"wss", {"--reject", "", "--challenge-why", "first say hello"}, "first say hello", ErrorKind::PermissionDenied},
        {"tls", {"--reject", "nope", "--challenge-why", "first say hello"}, "peer relay rejected authentication: nope",
         ErrorKind::PermissionDenied},
        {"tls", {"--reject", ""}, "peer relay rejected authentication", ErrorKind::PermissionDenied},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        start(c.scheme, c.options);
        const std::string url = std::string(c.scheme) == "ws" ? "ws://localhost:" : std::string(c.scheme) + "://localhost:";
        auto got = relay_connect(settings(url + port()), 10);
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error().message(), c.message);
        EXPECT_EQ(got.error().kind(), c.kind);
        m_peer.reset();
    }
}

TEST_F(RelayConnect, TheAcceptHeaderNameIsReadInAnyCase)
{
    // HTTP header names ignore case, so an odd spelling must not fail the upgrade.
    start("ws", {"--accept-header", "sec-WEBSOCKET-accept"});
    auto connection = relay_connect(settings("ws://localhost:" + port()), 10);
    ASSERT_TRUE(connection.has_value()) << connection.error().message();
}

TEST_F(RelayConnect, ASilentRelayTimesOutAtTheDeadline)
{
    start("tls", {"--no-challenge"});
    // The clock starts once the relay is listening, so launching it does not count towards the
    // second.
    const auto started = Clock::now();
    auto got = relay_connect(settings("tls://localhost:" + port()), 1);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().kind(), ErrorKind::TimedOut);
    // Just a lower bound is checked, so a slow machine does not fail the test.
    EXPECT_GE(Clock::now() - started, 1s);
}

TEST(RelayTcp, PlainWebSocketNeverLeavesLoopback)
{
    // The address is a literal, so no name lookup is needed. PermissionDenied, and not a timeout,
    // shows that the rule refused it.
    auto got = relay_tcp_connect("192.0.2.1", 7427, 3, true);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().kind(), ErrorKind::PermissionDenied);
    EXPECT_EQ(got.error().message(), "plaintext ws:// resolved to non-loopback address 192.0.2.1:7427");
}

TEST(RelayAuth, FramesKeepOnlyTheirStringKeys)
{
    // A repeated key takes its last value, so "op" ends as "x". The number under "why" leaves that
    // field empty, and the unknown nested object is skipped.
    EXPECT_EQ(relay_auth_frame_parse(R"({"op":"auth_challenge","nonce":"n","why":7,"op":"x","extra":{"a":1}})"),
              (RelayAuthFrame{"x", "n", ""}));
    // Reading stops at the broken value `nul`: what came before it is kept, and the later "why" is
    // not seen.
    EXPECT_EQ(relay_auth_frame_parse(R"({"op":"auth_ok","nonce":"n","why":nul,"why":"w"})"), (RelayAuthFrame{"auth_ok", "n", ""}));
    EXPECT_EQ(relay_auth_frame_parse("[1]"), RelayAuthFrame{});
    // The proof is the hex HMAC-SHA256, under the shared key, of a fixed prefix followed by the
    // nonce. The relay must build the same text.
    EXPECT_EQ(relay_auth_proof("k", "n"), text::hex_encode(std::span<const uint8_t>(platform::hmac_sha256("k", "quarnel-relay-v1:n"))));
}

} // namespace
} // namespace quarnel::ai::relay

namespace quarnel::ai::relay {
namespace {

// The pin against openssl s_server (TLS 1.2 and 1.3): a matching pin lets the handshake through
// (the server then never sends a challenge), another pin stops it with the actual digest.
TEST_F(RelayConnect, OpensslServerIsCheckedByThePinOnBothVersions)
{
    const RelayPin actual = certificate_digest(m_certs.leaf_cert);
    for (const char* version : {"-tls1_2", "-tls1_3"}) {
        SCOPED_TRACE(version);
        quarnel::test::TlsServerPeer server(m_certs, {version});
        // There is no CA here, so the pin is the one thing that can accept this server.
        RelaySettings pinned{"tls://127.0.0.1:" + std::to_string(server.port()), KEY, "m", std::nullopt, actual};
        auto through = relay_connect(pinned, 1);
        ASSERT_FALSE(through.has_value());
        // A timeout is the sign of success: a refused pin would have ended the attempt with
        // another error before the wait for the challenge.
        EXPECT_EQ(through.error().kind(), ErrorKind::TimedOut) << through.error().message();
        // Flipping the bits of one byte always gives a different pin, whatever the digest is.
        pinned.pin->at(0) ^= 0xff;
        auto refused = relay_connect(pinned, 5);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().message(), "TLS handshake failed: peer relay certificate SHA-256 pin mismatch (got sha256:"
                                                 + text::hex_encode(std::span<const uint8_t>(actual)) + ")");
    }
}

} // namespace
} // namespace quarnel::ai::relay
