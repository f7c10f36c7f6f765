// The relay's TLS configuration against openssl s_server: both protocol versions, verification
// that stays on, no ALPN offered, and trust kept apart from the provider connections'.
#include <gtest/gtest.h>

#include "ai/http/connection.h"
#include "ai/http/tls_config.h"
#include "ai/relay/tls_config.h"
#include "tests/ai/http_peers.h"

namespace quarnel::ai::relay {
namespace {

using namespace std::chrono_literals;
using quarnel::test::TlsServerPeer;

// Connects to the server with the relay configuration and runs the handshake; the connection
// when it succeeded.
http::HttpResult<http::HttpConnection> relay_handshake(const std::string& host, uint16_t port)
{
    auto origin = http::http_url_parse("https://" + host + ":" + std::to_string(port) + "/");
    if (!origin)
        return std::unexpected(origin.error());
    const http::RequestDeadline deadline{nullptr, std::chrono::steady_clock::now() + 20s};
    auto addresses = http::connection_resolve(*origin, std::nullopt);
    if (!addresses)
        return std::unexpected(addresses.error());
    auto socket = http::connection_connect(*addresses, deadline);
    if (!socket)
        return std::unexpected(socket.error());
    auto connection = http::connection_wrap_with(*origin, std::move(*socket), tls_config_relay());
    if (!connection)
        return std::unexpected(connection.error());
    if (auto done = http::tls_handshake(*connection, deadline); !done)
        return std::unexpected(done.error());
    return connection;
}

class RelayTls : public ::testing::Test {
protected:
    quarnel::test::TestCertificates certificates(const std::string& names, bool expired = false)
    {
        const auto dir = m_dir.path() / std::to_string(m_count++);
        std::filesystem::create_directories(dir);
        return quarnel::test::make_test_certificates(dir, names, expired);
    }
    quarnel::test::TempDir m_dir;
    int m_count = 0;
};

TEST_F(RelayTls, BothVersionsWithoutAlpnOnceTheRootIsTrusted)
{
    const auto certs = certificates("DNS:localhost,IP:127.0.0.1");
    ASSERT_TRUE(relay_trust_test_root(certs.ca_pem).has_value());
    for (const char* version : {"-tls1_2", "-tls1_3"}) {
        TlsServerPeer server(certs, {version, "-alpn", "h2,http/1.1"});
        for (const char* host : {"localhost", "127.0.0.1"}) {
            auto connection = relay_handshake(host, server.port());
            ASSERT_TRUE(connection.has_value()) << version << " " << host << ": " << connection.error().text;
            EXPECT_EQ(connection->tls_session()->protocol_version(),
                      std::string(version) == "-tls1_2" ? "TLSv1.2" : "TLSv1.3");
            EXPECT_EQ(connection->tls_session()->alpn_protocol(), "");
        }
    }
}

TEST_F(RelayTls, VerificationRefusesWhatTheRootsDoNotVouchFor)
{
    struct Case {
        const char* name;
        quarnel::test::TestCertificates certs;
        bool trust;
        const char* host;
        const char* reason;
    };
    const Case cases[] = {
        {"unknown authority", certificates("DNS:localhost"), false, "localhost", "unable to get local issuer certificate"},
        {"wrong host", certificates("DNS:other.test"), true, "localhost", "hostname mismatch"},
        {"expired", certificates("DNS:localhost", true), true, "localhost", "certificate has expired"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.trust) {
            ASSERT_TRUE(relay_trust_test_root(c.certs.ca_pem).has_value());
        }
        TlsServerPeer server(c.certs, {});
        const auto connection = relay_handshake(c.host, server.port());
        ASSERT_FALSE(connection.has_value());
        EXPECT_TRUE(connection.error().text.starts_with("TLS: ")) << connection.error().text;
        EXPECT_NE(connection.error().text.find(c.reason), std::string::npos) << connection.error().text;
    }
}

TEST_F(RelayTls, ARootTrustedForProvidersIsNotTrustedByTheRelay)
{
    const auto certs = certificates("DNS:localhost");
    ASSERT_TRUE(http::tls_trust_test_root(certs.ca_pem).has_value());
    TlsServerPeer server(certs, {});
    const auto refused = relay_handshake("localhost", server.port());
    ASSERT_FALSE(refused.has_value());
    EXPECT_NE(refused.error().text.find("unable to get local issuer certificate"), std::string::npos)
        << refused.error().text;

    ASSERT_TRUE(relay_trust_test_root(certs.ca_pem).has_value());
    const auto accepted = relay_handshake("localhost", server.port());
    EXPECT_TRUE(accepted.has_value()) << accepted.error().text;
}

TEST(RelayTlsConfig, BuiltOnceWithTheEmbeddedRoots)
{
    EXPECT_EQ(&tls_config_relay(), &tls_config_relay());
    EXPECT_NE(&tls_config_relay(), &http::tls_config_http1());
    EXPECT_GT(tls_config_relay().root_count(), 100u);
}

} // namespace
} // namespace quarnel::ai::relay
