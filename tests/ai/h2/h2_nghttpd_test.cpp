// HTTP/2 over TLS against nghttpd, a real HTTP/2 server, with certificates made for the test:
// the opening with ALPN h2, the answer with its trailer through flow control, and refusals.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "ai/connect_headers.h"
#include "ai/h2/open.h"
#include "ai/http/tls_config.h"
#include "tests/ai/http/tls_test_root.h"
#include "tests/ai/http_peers.h"

namespace quarnel::ai::h2 {
namespace {

using quarnel::test::PeerProcess;

// nghttpd serving the files of its own directory (or echoing what was uploaded), with a
// trailer after every body. It answers once the request side ends, which the test does itself
// with an empty DATA frame: the client never ends its side on its own.
class NghttpdPeer {
public:
    NghttpdPeer()
        : m_port(quarnel::test::free_tcp_port())
    {
        std::filesystem::create_directories(m_dir / "certs");
        std::filesystem::create_directories(root());
        m_certs = quarnel::test::make_test_certificates(m_dir / "certs", "DNS:localhost,IP:127.0.0.1");
        EXPECT_TRUE(http::tls_trust_test_root(m_certs.ca_pem).has_value());
    }
    std::filesystem::path root() const { return m_dir / "root"; }
    uint16_t port() const { return m_port; }
    void start(const std::vector<std::string>& extra = {})
    {
        std::vector<std::string> argv = {"nghttpd", "--trailer=x-end: done", "--address=127.0.0.1", "-d", root().string()};
        argv.insert(argv.end(), extra.begin(), extra.end());
        argv.insert(argv.end(), {std::to_string(m_port), m_certs.leaf_key.string(), m_certs.leaf_cert.string()});
        m_process = std::make_unique<PeerProcess>(argv, m_dir / "output.txt");
        ASSERT_TRUE(m_process->wait_listening(m_port));
    }

private:
    quarnel::test::TempDir m_dir;
    uint16_t m_port;
    quarnel::test::TestCertificates m_certs;
    std::unique_ptr<PeerProcess> m_process;
};

http::HttpUrl origin(const char* host, uint16_t port) { return {.host = host, .path = "/", .port = port, .tls = true}; }

struct Answer {
    std::optional<uint16_t> status;
    std::string body;
    std::vector<std::string> trailers;
};

// One request on a fresh connection, read to its end.
http::HttpResult<Answer> fetch(const char* host, uint16_t port, const std::string& path, const std::string& message)
{
    H2Connection connection = QUARNEL_TRY(http_connect(origin(host, port), nullptr));
    const auto headers = connect_request_headers("application/proto", "secret-token");
    QUARNEL_TRY(h2_open_request(connection, path, std::string(host) + ":" + std::to_string(port), headers));
    QUARNEL_TRY(h2_send_message(connection, message));
    QUARNEL_TRY(h2_frame_write(connection, FrameType::Data, FLAG_END_STREAM, ""));
    Answer answer;
    bool head_seen = false;
    // A bounded number of events: the largest body is 3 MiB in frames of at least 1 byte.
    for (int i = 0; i < 4000000; ++i) {
        const H2Event event = QUARNEL_TRY(h2_receive(connection));
        if (event.kind == H2EventKind::Ended)
            return answer;
        if (event.kind == H2EventKind::Data)
            answer.body += event.data;
        if (event.kind == H2EventKind::Headers && !head_seen) {
            head_seen = true;
            answer.status = h2_response_status(connection);
        } else if (event.kind == H2EventKind::Headers) {
            for (size_t f = 0; f < connection.hpack.headers.size(); ++f)
                answer.trailers.push_back(std::string(connection.hpack.headers.field(f).name) + ": "
                                          + std::string(connection.hpack.headers.field(f).value));
        }
    }
    return std::unexpected(http::TransportError::network("too many events"));
}

TEST(H2Nghttpd, AnswersThroughFlowControlWithTheirTrailer)
{
    NghttpdPeer server;
    std::string large(3 * 1048576 + 123, '\0');
    for (size_t i = 0; i < large.size(); ++i)
        large[i] = static_cast<char>('a' + (i * 31 + i / 4099) % 26);
    quarnel::test::write_file(server.root() / "hello.txt", "hello over h2\n");
    quarnel::test::write_file(server.root() / "large.bin", large);
    server.start();
    struct Case {
        const char* host;
        const char* path;
        uint16_t status;
        const std::string* body;
    };
    const std::string hello = "hello over h2\n";
    const Case cases[] = {
        {"localhost", "/hello.txt", 200, &hello},
        {"127.0.0.1", "/hello.txt", 200, &hello},
        // Three times the receive windows: it only arrives if every frame is returned to them.
        {"localhost", "/large.bin", 200, &large},
        {"localhost", "/missing", 404, nullptr},
    };
    for (const Case& c : cases) {
        const auto answer = fetch(c.host, server.port(), c.path, "a message the server reads and drops");
        ASSERT_TRUE(answer.has_value()) << c.path << ": " << answer.error().text;
        EXPECT_EQ(answer->status, c.status) << c.path;
        if (c.body) {
            EXPECT_TRUE(answer->body == *c.body) << c.path << ": " << answer->body.size() << " bytes";
            EXPECT_EQ(answer->trailers, (std::vector<std::string>{"x-end: done"})) << c.path;
        }
    }
}

TEST(H2Nghttpd, SentMessagesComeBackEchoedAsConnectEnvelopes)
{
    NghttpdPeer server;
    server.start({"--echo-upload"});
    for (const std::string& message : {std::string("hi"), std::string(60000, 'm'), std::string()}) {
        const auto answer = fetch("localhost", server.port(), "/echo", message);
        ASSERT_TRUE(answer.has_value()) << answer.error().text;
        EXPECT_EQ(answer->status, 200);
        const std::string envelope = std::string(1, '\0') + char(message.size() >> 24) + char(message.size() >> 16)
                                     + char(message.size() >> 8) + char(message.size()) + message;
        EXPECT_TRUE(answer->body == envelope) << message.size() << ": " << answer->body.size();
    }
}

TEST(H2Nghttpd, ServerWithoutH2IsRefusedAfterTheHandshake)
{
    quarnel::test::TempDir dir;
    const auto certs = quarnel::test::make_test_certificates(dir.path(), "DNS:localhost,IP:127.0.0.1");
    ASSERT_TRUE(http::tls_trust_test_root(certs.ca_pem).has_value());
    // A server that selects no protocol completes the handshake, and is refused by us.
    quarnel::test::TlsServerPeer silent(certs, {});
    const auto opened = http_connect(origin("localhost", silent.port()), nullptr);
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error(), http::TransportError::network("Cursor TLS did not negotiate the required h2 protocol"));
    // One that insists on http/1.1 ends the handshake itself with an alert.
    quarnel::test::TlsServerPeer http1(certs, {"-alpn", "http/1.1"});
    const auto refused = http_connect(origin("localhost", http1.port()), nullptr);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), http::TransportError::network("tlsv1 alert no application protocol"));
}

TEST(H2Open, CancelWhileTheServerStallsTheHandshakeStopsIt)
{
    // A listener that accepts and never answers the client hello.
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    socklen_t size = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
    auto cancel = std::make_shared<std::atomic<bool>>(true);
    const auto opened = http_connect(origin("127.0.0.1", ntohs(address.sin_port)), cancel);
    close(listener);
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error(), http::TransportError::network("stopped during the TLS handshake"));
}

TEST(H2Open, OriginTextCarriesOnlyANonDefaultPort)
{
    struct Case {
        http::HttpUrl url;
        const char* text;
    };
    const Case cases[] = {
        {{.host = "api.example.test", .port = 443, .tls = true}, "https://api.example.test"},
        {{.host = "api.example.test", .port = 8443, .tls = true}, "https://api.example.test:8443"},
        {{.host = "api.example.test", .port = 80, .tls = false}, "http://api.example.test"},
        {{.host = "api.example.test", .port = 443, .tls = false}, "http://api.example.test:443"},
        {{.host = "::1", .port = 8443, .tls = true}, "https://[::1]:8443"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(h2_origin_text(c.url), c.text);
    const auto bad = http_connect({.host = "bad host", .port = 443, .tls = true}, nullptr);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error(), http::TransportError::bad_address("https://bad host"));
}

} // namespace
} // namespace quarnel::ai::h2
