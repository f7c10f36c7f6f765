// WebSocket pieces of the relay: the accept value and SHA-1 against Python's hashlib, client frames
// byte for byte, and frames read by a Python RFC 6455 server over TLS with the relay configuration.
#include <gtest/gtest.h>
#include <set>

#include "ai/http/stall_io.h"
#include "ai/relay/sha1.h"
#include "ai/relay/connect.h"
#include "ai/relay/tls_config.h"
#include "ai/relay/websocket.h"
#include "tests/ai/codec_peer.h"
#include "tests/ai/http_peers.h"
#include "tests/support/hex.h"
#include "text/base64.h"

namespace quarnel::ai::relay {
namespace {

using namespace std::chrono_literals;
using quarnel::test::to_hex;

std::string digest_hex(std::string_view bytes)
{
    const auto digest = sha1_digest(bytes);
    return to_hex(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

TEST(RelaySha1, MatchesHashlibAcrossBlockBoundaries)
{
    // Every length around one and two blocks, where the padding takes one block or two.
    std::string input;
    std::vector<std::string> ours;
    for (size_t length = 0; length <= 200; ++length) {
        std::string message;
        for (size_t i = 0; i < length; ++i)
            message.push_back(static_cast<char>(i * 31 + length));
        input += to_hex(message) + "\n";
        ours.push_back(digest_hex(message));
    }
    const auto theirs = ai::test::python_lines("import sys, hashlib\n"
                                               "for line in sys.stdin:\n"
                                               "    print(hashlib.sha1(bytes.fromhex(line.strip())).hexdigest())\n",
                                               input);
    EXPECT_EQ(theirs, ours);
    EXPECT_EQ(digest_hex(std::string(1000000, 'a')), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

TEST(WebSocketAcceptValue, RfcExampleWithAndWithoutSurroundingSpace)
{
    for (const char* key : {"dGhlIHNhbXBsZSBub25jZQ==", "  dGhlIHNhbXBsZSBub25jZQ==\t ", "\r\ndGhlIHNhbXBsZSBub25jZQ==\r\n"})
        EXPECT_EQ(websocket_accept_value(key), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=") << key;
}

TEST(WebSocketFrames, HeadsAndMaskingByteForByte)
{
    constexpr std::array<uint8_t, 4> KEY = {0x37, 0xfa, 0x21, 0x3d};
    struct Case {
        const char* name;
        WebSocketOpcode opcode;
        size_t length; // a payload of this many zero bytes, unless text is set
        const char* text;
        const char* head_hex; // first byte, length bytes and key
    };
    const Case cases[] = {
        {"empty close", WebSocketOpcode::Close, 0, nullptr, "8880" "37fa213d"},
        {"125 bytes: length in the head", WebSocketOpcode::Binary, 125, nullptr, "82fd" "37fa213d"},
        {"126 bytes: 16-bit length", WebSocketOpcode::Binary, 126, nullptr, "82fe007e" "37fa213d"},
        {"65535 bytes: 16-bit length", WebSocketOpcode::Text, 65535, nullptr, "81feffff" "37fa213d"},
        {"65536 bytes: 64-bit length", WebSocketOpcode::Binary, 65536, nullptr, "82ff0000000000010000" "37fa213d"},
        {"ping", WebSocketOpcode::Ping, 0, nullptr, "8980" "37fa213d"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string payload(c.length, '\0');
        std::string out = "kept";
        websocket_frame_encode_with_key(c.opcode, payload, KEY, out);
        const std::string head = std::string("kept") + quarnel::test::from_hex(c.head_hex);
        ASSERT_EQ(out.size(), head.size() + c.length);
        EXPECT_EQ(to_hex(out.substr(0, head.size())), to_hex(head));
        // Zero bytes masked are the key repeated.
        for (size_t i = 0; i < c.length; ++i)
            ASSERT_EQ(static_cast<uint8_t>(out[head.size() + i]), KEY[i % 4]) << i;
    }
    // The masked "Hello" of RFC 6455.
    std::string hello;
    websocket_frame_encode_with_key(WebSocketOpcode::Text, "Hello", KEY, hello);
    EXPECT_EQ(to_hex(hello), "818537fa213d7f9f4d5158");
}

TEST(WebSocketFrames, MaskingKeysComeFromTheRandomSource)
{
    std::set<std::string> keys;
    for (int i = 0; i < 4; ++i) {
        std::string frame;
        websocket_frame_encode(WebSocketOpcode::Binary, "x", frame);
        ASSERT_EQ(frame.size(), 7u);
        keys.insert(frame.substr(2, 4));
    }
    EXPECT_GT(keys.size(), 1u);
}

TEST(WebSocketFrames, ClockKeyIsTheNanosecondsWithinTheSecond)
{
    using namespace std::chrono;
    using Clock = system_clock;
    struct Case {
        Clock::time_point now;
        const char* hex;
    };
    const Case cases[] = {
        {Clock::time_point(duration_cast<Clock::duration>(seconds(1700000000) + nanoseconds(123456789))), "075bccbc"},
        {Clock::time_point(duration_cast<Clock::duration>(milliseconds(1500))), "1dcd6500"},
        {Clock::time_point(duration_cast<Clock::duration>(seconds(5) + nanoseconds(999999999))), "3b9ac99c"},
        {Clock::time_point(duration_cast<Clock::duration>(seconds(-3))), "00000000"},
        {Clock::time_point(duration_cast<Clock::duration>(nanoseconds(-1))), "00000000"},
    };
    for (const Case& c : cases) {
        const auto key = websocket_clock_mask_key(c.now);
        EXPECT_EQ(to_hex(std::string_view(reinterpret_cast<const char*>(key.data()), 4)), c.hex);
    }
}

// A TLS connection to the Python server, opened with the relay's configuration.
class WebSocketPeerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_certs = quarnel::test::make_test_certificates(m_dir.path(), "DNS:localhost");
        // The test server's authority, trusted as the relay's CA file is.
        Result<std::shared_ptr<platform::TlsClientConfig>> config = relay_tls_config(m_certs.ca_pem, std::nullopt);
        ASSERT_TRUE(config.has_value()) << config.error().message();
        m_config = *config;
        m_port = quarnel::test::free_tcp_port();
        m_peer = std::make_unique<quarnel::test::PeerProcess>(
            std::vector<std::string>{"/usr/bin/python3", QUARNEL_SOURCE_DIR "/tests/peers/websocket_peer.py",
                                     std::to_string(m_port), m_certs.leaf_cert.string(), m_certs.leaf_key.string()},
            m_dir.path() / "peer.txt");
        ASSERT_TRUE(m_peer->wait_output("listening"));

        auto origin = http::http_url_parse("https://localhost:" + std::to_string(m_port) + "/relay");
        ASSERT_TRUE(origin.has_value());
        const http::RequestDeadline deadline{nullptr, std::chrono::steady_clock::now() + 30s};
        auto addresses = http::connection_resolve(*origin, std::nullopt);
        ASSERT_TRUE(addresses.has_value());
        auto socket = http::connection_connect(*addresses, deadline);
        ASSERT_TRUE(socket.has_value()) << socket.error().text;
        auto connection = http::connection_wrap_with(*origin, std::move(*socket), *m_config);
        ASSERT_TRUE(connection.has_value()) << connection.error().text;
        ASSERT_TRUE(http::tls_handshake(*connection, deadline).has_value());
        m_connection.emplace(std::move(*connection));
    }

    void send(std::string_view bytes)
    {
        const auto written = http::h2_write_all(
            *m_connection, m_watch, std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
        ASSERT_TRUE(written.has_value()) << written.error().text;
    }

    std::string read_exact(size_t count)
    {
        std::string bytes(count, '\0');
        const auto read = http::h2_read_exact(*m_connection, m_watch,
                                              std::span(reinterpret_cast<uint8_t*>(bytes.data()), bytes.size()));
        EXPECT_TRUE(read.has_value()) << read.error().text;
        return bytes;
    }

    // The head of the server's answer to the opening handshake.
    std::string read_head()
    {
        std::string head;
        while (!head.ends_with("\r\n\r\n") && head.size() < 4096)
            head += read_exact(1);
        return head;
    }

    // One unmasked server frame: its opcode and payload.
    std::pair<int, std::string> read_frame()
    {
        const std::string head = read_exact(2);
        uint64_t length = static_cast<uint8_t>(head[1]) & 0x7f;
        if (length >= 126) {
            const std::string extended = read_exact(length == 126 ? 2 : 8);
            length = 0;
            for (char c : extended)
                length = length << 8 | static_cast<uint8_t>(c);
        }
        return {static_cast<uint8_t>(head[0]) & 0x0f, read_exact(length)};
    }

    quarnel::test::TempDir m_dir;
    quarnel::test::TestCertificates m_certs;
    uint16_t m_port = 0;
    std::unique_ptr<quarnel::test::PeerProcess> m_peer;
    std::shared_ptr<platform::TlsClientConfig> m_config; // outlives the connection made with it
    std::optional<http::HttpConnection> m_connection;
    http::StallWatch m_watch{.cancel = nullptr, .limit = 30s};
};

TEST_F(WebSocketPeerTest, ServerAcceptsTheKeyAndReadsEveryFrameForm)
{
    std::array<uint8_t, 16> nonce;
    ASSERT_TRUE(tls_random_fill(nonce).has_value());
    std::string key;
    text::base64_encode(key, std::string_view(reinterpret_cast<const char*>(nonce.data()), nonce.size()));
    send("GET /relay HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Key: " + key + "\r\nSec-WebSocket-Version: 13\r\n\r\n");
    const std::string head = read_head();
    ASSERT_TRUE(head.starts_with("HTTP/1.1 101 ")) << head;
    EXPECT_NE(head.find("\r\nSec-WebSocket-Accept: " + websocket_accept_value(key) + "\r\n"), std::string::npos) << head;

    struct Case {
        WebSocketOpcode opcode;
        size_t length;
    };
    const Case cases[] = {
        {WebSocketOpcode::Text, 0},       {WebSocketOpcode::Binary, 1},      {WebSocketOpcode::Binary, 125},
        {WebSocketOpcode::Binary, 126},   {WebSocketOpcode::Text, 65535},    {WebSocketOpcode::Binary, 65536},
        {WebSocketOpcode::Binary, 200003}, {WebSocketOpcode::Ping, 4},       {WebSocketOpcode::Pong, 125},
        {WebSocketOpcode::Close, 2},
    };
    ai::test::TestRandom random(3107);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        const std::string payload = random.bytes(c.length);
        std::string frame;
        websocket_frame_encode(c.opcode, payload, frame);
        send(frame);
        const auto [opcode, answer] = read_frame();
        EXPECT_EQ(opcode, 2);
        const std::string report = "fin=1 rsv=0 opcode=" + std::to_string(static_cast<int>(c.opcode)) +
                                   " masked=1 minimal=1 length=" + std::to_string(c.length) + "\n";
        ASSERT_EQ(answer.substr(0, answer.find('\n') + 1), report);
        EXPECT_TRUE(answer.substr(report.size()) == payload) << "payload differs after unmasking";
    }
    // The close frame ends the exchange with the server's own close.
    EXPECT_EQ(read_frame().first, 8);
}

} // namespace
} // namespace quarnel::ai::relay
