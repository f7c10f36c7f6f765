// TLS connections against openssl s_server and nginx with certificates made for each test:
// protocol versions, host and address names, expired and untrusted certificates, ALPN.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "ai/http/client.h"
#include "ai/http/tls_config.h"
#include "tests/ai/http/tls_test_root.h"
#include "platform/random.h"
#include "tests/ai/http_peers.h"

namespace quarnel::ai::http {
namespace {

using namespace std::chrono_literals;
using quarnel::test::TlsServerPeer;

const HeaderList NO_HEADERS;

HttpResult<HttpResponse> get(const std::string& url)
{
    auto client = http_client_new(url);
    if (!client)
        return std::unexpected(client.error());
    return http_request(*client, {.method = "GET", .headers = NO_HEADERS, .body = {}, .body_limit = 1 << 20}, 10s);
}

std::string https(const char* host, uint16_t port) { return "https://" + std::string(host) + ":" + std::to_string(port) + "/"; }

class TlsTest : public ::testing::Test {
protected:
    // Certificates of a fresh authority that the client trusts.
    quarnel::test::TestCertificates trusted(const std::string& names, bool expired = false)
    {
        const auto dir = m_dir / std::to_string(m_count++);
        std::filesystem::create_directories(dir);
        auto certs = quarnel::test::make_test_certificates(dir, names, expired);
        EXPECT_TRUE(tls_trust_test_root(certs.ca_pem).has_value());
        return certs;
    }
    quarnel::test::TempDir m_dir;
    int m_count = 0;
};

TEST_F(TlsTest, BothProtocolVersionsReachTheServer)
{
    const auto certs = trusted("DNS:localhost,IP:127.0.0.1");
    for (const char* version : {"-tls1_2", "-tls1_3"}) {
        TlsServerPeer server(certs, {version});
        for (const char* host : {"localhost", "127.0.0.1"}) {
            const auto answer = get(https(host, server.port()));
            ASSERT_TRUE(answer.has_value()) << version << " " << host << ": " << answer.error().text;
            EXPECT_EQ(answer->status, 200);
            const std::string expected = std::string(version) == "-tls1_2" ? "TLSv1.2" : "TLSv1.3";
            EXPECT_NE(answer->body.find("Protocol  : " + expected), std::string::npos) << answer->body;
        }
    }
}

TEST_F(TlsTest, RefusedCertificatesAreTlsErrors)
{
    struct Case {
        const char* name;
        quarnel::test::TestCertificates certs;
        const char* host;
        const char* reason;
    };
    const auto untrusted_dir = m_dir / "untrusted";
    std::filesystem::create_directories(untrusted_dir);
    const Case cases[] = {
        {"wrong host", trusted("DNS:other.test"), "localhost", "hostname mismatch"},
        {"wrong address", trusted("IP:127.0.0.2"), "127.0.0.1", "IP address mismatch"},
        {"expired", trusted("DNS:localhost", true), "localhost", "certificate has expired"},
        {"unknown authority", quarnel::test::make_test_certificates(untrusted_dir, "DNS:localhost"), "localhost",
         "unable to get local issuer certificate"},
    };
    for (const Case& c : cases) {
        TlsServerPeer server(c.certs, {});
        const auto answer = get(https(c.host, server.port()));
        ASSERT_FALSE(answer.has_value()) << c.name;
        EXPECT_EQ(answer.error().kind, TransportErrorKind::Network) << c.name;
        EXPECT_TRUE(answer.error().text.starts_with("TLS: ")) << c.name << ": " << answer.error().text;
        EXPECT_NE(answer.error().text.find(c.reason), std::string::npos) << c.name << ": " << answer.error().text;
    }
}

TEST_F(TlsTest, AlpnOffersH2OnlyInTheH2Configuration)
{
    const auto certs = trusted("DNS:localhost");
    struct Case {
        std::vector<std::string> server_args;
        bool h2_config;
        const char* chosen;
    };
    const Case cases[] = {
        {{"-alpn", "h2,http/1.1"}, true, "h2"},
        {{}, true, ""},
        {{"-alpn", "h2,http/1.1"}, false, ""},
    };
    for (const Case& c : cases) {
        TlsServerPeer server(certs, c.server_args);
        HttpClient client = *http_client_new(https("localhost", server.port()));
        const RequestDeadline deadline{nullptr, std::chrono::steady_clock::now() + 10s};
        auto addresses = connection_resolve(client.origin, std::nullopt);
        ASSERT_TRUE(addresses.has_value());
        auto socket = connection_connect(*addresses, deadline);
        ASSERT_TRUE(socket.has_value()) << socket.error().text;
        auto connection = c.h2_config ? connection_wrap_with(client.origin, std::move(*socket), tls_config_h2())
                                      : connection_wrap(client.origin, std::move(*socket));
        ASSERT_TRUE(connection.has_value());
        ASSERT_TRUE(tls_handshake(*connection, deadline).has_value());
        EXPECT_EQ(connection->tls_session()->alpn_protocol(), c.chosen);
    }
}

TEST_F(TlsTest, KeptAliveTlsConnectionToNginx)
{
    const auto certs = trusted("DNS:localhost");
    quarnel::test::NginxPeer nginx("    ssl_certificate " + certs.leaf_cert.string() + ";\n    ssl_certificate_key " +
                              certs.leaf_key.string() + ";\n    location = /x { return 200 \"secure\"; }\n",
                          " ssl");
    nginx.start();
    HttpClient client = *http_client_new("https://localhost:" + std::to_string(nginx.port()) + "/x");
    const std::string upload(100000, 'u');
    for (int i = 0; i < 3; ++i) {
        const auto answer = http_request(client, {.method = i == 1 ? "POST" : "GET", .headers = NO_HEADERS,
                                                  .body = i == 1 ? upload : "", .body_limit = 100},
                                         10s);
        ASSERT_TRUE(answer.has_value()) << answer.error().text;
        EXPECT_EQ(answer->body, "secure");
    }
    nginx.await_logged(3);
    EXPECT_EQ(nginx.requests_logged(), 3u);
    EXPECT_EQ(nginx.connections_used(), 1u);
}

TEST_F(TlsTest, ServerThatClosesDuringTheHandshake)
{
    // Reads the whole ClientHello, so the close is a clean end and not a reset.
    const uint16_t port = quarnel::test::free_tcp_port();
    quarnel::test::TempDir dir;
    quarnel::test::PeerProcess server({"/usr/bin/python3", "-c",
                              "import socket,sys\ns=socket.socket()\ns.setsockopt(socket.SOL_SOCKET,socket.SO_REUSEADDR,1)\n"
                              "s.bind(('127.0.0.1'," + std::to_string(port) + "))\ns.listen(4)\nprint('listening',flush=True)\n"
                              "while True:\n c,_=s.accept()\n c.recv(65536)\n c.close()\n"},
                             dir / "out.txt");
    server.wait_output("listening");
    const auto answer = get(https("127.0.0.1", port));
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), TransportError::network("connection closed during TLS handshake"));
}

TEST_F(TlsTest, UnusableServerNameIsRefusedBeforeAnyByte)
{
    const auto certs = trusted("DNS:localhost");
    TlsServerPeer server(certs, {});
    HttpClient client = *http_client_new("https://bad_host-:" + std::to_string(server.port()) + "/");
    client.pinned_addresses = SocketAddressList{*platform::SocketAddress::from_literal("127.0.0.1", server.port())};
    const auto answer = http_request(client, {.method = "GET", .headers = NO_HEADERS, .body = {}, .body_limit = 10}, 10s);
    EXPECT_EQ(answer.error(), TransportError::bad_address("bad_host-"));
    EXPECT_EQ(tls_server_name("127.0.0.1")->kind, platform::TlsServerNameKind::Ip);
    EXPECT_EQ(tls_server_name("::1")->kind, platform::TlsServerNameKind::Ip);
    EXPECT_EQ(tls_server_name("api.example.com")->kind, platform::TlsServerNameKind::Dns);
    EXPECT_FALSE(tls_server_name("host.123").has_value());
    EXPECT_FALSE(tls_server_name("-a.b").has_value());
    EXPECT_FALSE(tls_server_name(std::string(64, 'a') + ".com").has_value());
}

// Roots are the bundle's, read to its end, and never the system's: with the system's trust
// store pointed at a test authority, a configuration without that root still refuses its server.
TEST(TlsRoots, BuiltInRootsComeFromTheBundleAndNeverFromTheSystemAtRunTime)
{
    const std::string_view pem = embedded_trust_roots_pem();
    size_t count = 0;
    for (size_t at = pem.find("BEGIN CERTIFICATE"); at != std::string_view::npos; at = pem.find("BEGIN CERTIFICATE", at + 1))
        ++count;
    EXPECT_GT(count, 100u);
    EXPECT_EQ(platform::TlsClientConfig::create({.roots_pem = "not a certificate", .alpn = {}}).error().message(),
              "no certificate in the PEM text");

    quarnel::test::TempDir dir;
    const auto certs = quarnel::test::make_test_certificates(dir.path(), "DNS:localhost");
    TlsServerPeer server(certs, {});
    // An authority after the bundle's last certificate is trusted: every one of them was read.
    const auto whole = platform::TlsClientConfig::create({.roots_pem = std::string(pem) + certs.ca_pem, .alpn = {}});
    ASSERT_TRUE(whole.has_value()) << whole.error().message();
    {
        const auto reached = tls_handshake_with("localhost", server.port(), **whole);
        EXPECT_TRUE(reached.has_value()) << reached.error().text;
    } // the server takes one client at a time

    std::ofstream(dir / "ca.pem") << certs.ca_pem;
    ASSERT_EQ(::setenv("SSL_CERT_FILE", (dir / "ca.pem").c_str(), 1), 0);
    ASSERT_EQ(::setenv("SSL_CERT_DIR", dir.path().c_str(), 1), 0);
    const auto bundle = platform::TlsClientConfig::create({.roots_pem = pem, .alpn = {}});
    const auto none = platform::TlsClientConfig::create({});
    ASSERT_TRUE(bundle.has_value() && none.has_value());
    const platform::TlsClientConfig* const configs[] = {&tls_config_http1(), bundle->get(), none->get()};
    for (const platform::TlsClientConfig* config : configs) {
        const auto refused = tls_handshake_with("localhost", server.port(), *config);
        ASSERT_FALSE(refused.has_value());
        EXPECT_NE(refused.error().text.find("unable to get local issuer certificate"), std::string::npos)
            << refused.error().text;
    }
    ::unsetenv("SSL_CERT_FILE");
    ::unsetenv("SSL_CERT_DIR");
}

} // namespace
} // namespace quarnel::ai::http
